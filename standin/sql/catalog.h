/*
 * catalog.h --
 *
 *	What SQLite does not keep for us: the Sybase meaning of a declared
 *	column type ("varchar(10)", "money", "numeric(10,2)"), the way each
 *	type's values are read out of SQLite into engine.h's Value, and the
 *	datetime text format the stand-in stores.
 */

#pragma once

#include "engine.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace standin {

/* Parses a declared type such as "varchar(10)" or "double precision" into
 * `col` (type, length, precision, scale). Returns false for a type the
 * stand-in does not know. */
bool parse_type(const std::string &decl, Column &col);

/* The type a value of SQLite storage class `cls` (SQLITE_INTEGER, ...)
 * gets when nothing declares it: int (bigint when it does not fit), float,
 * varchar(255) or text, varbinary(255) or image. */
Column column_for_value(sqlite3_value *v);

/* Reads `v` into `out` in the representation of `col` (see engine.h).
 * Character values are padded (char) or cut (varchar) to the column's
 * length; text and image are cut to `textsize` bytes when it is > 0. */
void read_value(
        sqlite3_value *v, const Column &col, int64_t textsize, Value &out);

/* The length a varchar(max), nvarchar(max) or varbinary(max) column has. */
constexpr int kMaxTypeLength = 2147483647;

/* The family whose types the statement layer knows: the longest char(n)
 * and binary(n), whether the (max) types exist, and whether `set
 * textsize` counts characters of a text value (the family sends text in a
 * one-byte code page) rather than its bytes of UTF-8; the rest of the
 * family's dialect with set_dialect (charset.h). Set once, as the server
 * opens: one server plays one family. */
void set_type_family(const Family &family);

/* Whether a bit can be NULL: in the SQL Server family, not on TDS 5.0. */
bool bit_is_nullable();

/* How many bytes of a stored text to read so that `textsize` of it can be
 * sent, and the cut of such a read to `textsize`, in whole characters
 * where textsize counts characters. */
int64_t textsize_read_bytes(int64_t textsize);
void cut_to_textsize(std::string &bytes, int64_t textsize);

/* The text size that applies to a value of `col`: `set textsize` counts
 * bytes on the wire, two for each character of a national type. */
int64_t column_textsize(const Column &col, int64_t textsize);

/* Cuts a value to its column's length; `unbounded` (text, image) is never
 * cut, and `padded` (char, binary) is filled up to the length with `pad`. */
void fit_to_column(std::string &s, const Column &col, SybType unbounded,
        SybType padded, char pad);

/* A point in time as the stand-in keeps it: days since 1900-01-01 and
 * milliseconds since midnight. */
struct DateTime {
    int32_t days = 0;
    int32_t ms = 0;
};

/* Pieces of the date parsers: the month a name starts with (1-12, or 0)
 * with p past the name's letters; up to `max` digits at p as `value`,
 * returning how many were read; p past blanks and tabs; whether y-m-d is
 * a day of the calendar (years 1 to 9999). */
int read_month_name(const char *&p);
int read_digits(const char *&p, int max, int &value);
void skip_blanks(const char *&p);
bool calendar_day(int y, int m, int d);

/* Parses the date forms a client writes: 2024-02-29 13:45:30.500,
 * 20240229, 02/29/2024 1:45PM, Feb 29 2024 1:45:30:500PM, a time alone. */
bool parse_datetime(const std::string &s, DateTime &dt);

/* Ticks of 1/300 s in a day. */
constexpr int64_t kTicksPerDay = 25920000;

/* "YYYY-MM-DD HH:MM:SS.mmm": the stored form, which sorts in time order;
 * the time is rounded to 1/300 s as the real server keeps it. */
std::string format_datetime(const DateTime &dt);

/* The real server's ticks of 1/300 s for `ms` milliseconds, rounded to the
 * nearest tick as it rounds (.123 stays .123 when read back). */
int32_t ms_to_ticks(int32_t ms);

/* The calendar date of `days` since 1900-01-01. */
void civil_from_days(int32_t days, int &y, int &m, int &d);
int32_t days_from_civil(int y, int m, int d);

/* The decimal text of `x` at `scale` digits, with no "-0". */
std::string format_decimal(double x, int scale);

/* A type's name as the real server prints it: "int", "varchar(10)". */
std::string type_name(const Column &col);

} // namespace standin
