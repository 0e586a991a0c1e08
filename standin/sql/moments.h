/*
 * moments.h --
 *
 *	The SQL Server family's date, time, datetime2 and datetimeoffset
 *	types and uniqueidentifier: the text the stand-in stores them in,
 *	which is also their default character form on the real server
 *	('2024-02-29', '13:45:30.1234567', '2024-02-29 13:45:30.1234567',
 *	'2024-02-29 13:45:30.1234567 +01:00', upper-case 8-4-4-4-12), the
 *	forms a client may write them in, and their values for the wire.
 *	Stored at the column's scale, values of one column sort as text
 *	sorts.
 */

#pragma once

#include "engine.h"

#include <sqlite3.h>

#include <string>

namespace standin {

/* date, time, datetime2, datetimeoffset. */
bool is_moment_type(SybType t);
/* Those and uniqueidentifier. */
bool is_sqlserver_only_type(SybType t);

/* The bytes a value of the type takes on the real server (date 3,
 * time(7) 5, datetime2(7) 8, datetimeoffset(7) 10, uniqueidentifier
 * 16); `col.scale` is the fractional digits. */
int moment_length(const Column &col);

/* Converts `v` to the stored text of a value of `col` (a moment type or
 * uniqueidentifier). Returns 0, or the real server's message (errors.h)
 * with its text in `error`: kMsgConvertDate (241) for a character string
 * that is no date or time, 8169 for one that is no uniqueidentifier, 529 for a
 * value of a type that does not convert. A NULL gives 0 and sets `null`.
 * `stored`: `v` is what a column's numeric affinity kept of a text, so an
 * integer stands for its digits. */
int convert_moment(sqlite3_value *v, const Column &col, bool stored, bool &null,
        std::string &out, std::string &error);

/* Reads a stored value into `out` (see engine.h). */
void read_moment(const char *text, size_t n, const Column &col, Value &out);

/* The current local time as a value of `col`: sysdatetime() and
 * sysdatetimeoffset(). */
std::string moment_now(const Column &col);

/* A random (version 4) uniqueidentifier: newid(). */
std::string new_guid();

} // namespace standin
