/*
 * decimal.h --
 *
 *	Exact numbers: money (a 64-bit count of ten-thousandths), smallmoney
 *	and numeric/decimal up to 38 digits, as the real server keeps them.
 *	A value is a sign, a magnitude below 10^38 in a 128-bit integer and a
 *	scale. Inside SQLite such a value is a TEXT in an order-preserving
 *	form that ends with its type, so SQLite's own comparisons (order by,
 *	group by, distinct, min/max, unique keys) order the values of one
 *	column as numbers, and an expression's type can be read off its value.
 */

#pragma once

#include "engine.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace standin {

/* The type of an exact value: Money, SmallMoney, Numeric or Decimal, with
 * its precision and scale (money is 19,4 and smallmoney 10,4). */
struct DecType {
    SybType type = SybType::Numeric;
    int precision = 18;
    int scale = 0;
};

struct Decimal {
    bool negative = false;
    unsigned __int128 mag = 0; /* the digits, below 10^38 */
    int scale = 0;             /* digits after the point */
};

/* Parses "-123.4500", "1e5", "$12" (leading and trailing blanks allowed);
 * false when the text is not a number or needs more than 38 digits. */
bool parse_decimal(const std::string &text, Decimal &out);

/* The value as the real server prints it: "-123.45", "0.50". */
std::string format_decimal(const Decimal &d);

/* The value at `scale` digits after the point, rounded half away from zero
 * or truncated; false when it needs more than 38 digits. */
bool rescale(const Decimal &d, int scale, bool round, Decimal &out);

/* True when `d` fits type `t` (its digits before the point, or the money
 * ranges). `d` must already be at the type's scale. */
bool fits(const Decimal &d, const DecType &t);

/* -1, 0, 1. */
int compare(const Decimal &a, const Decimal &b);

/* The exact type of a column type (Money, SmallMoney, Numeric, Decimal);
 * false for any other. */
bool dec_type_of(const Column &col, DecType &out);

/* Money as its count of ten-thousandths, and back. */
int64_t money_units(const Decimal &d);
Decimal money_decimal(int64_t units);

/* The SQLite text form of `d` as a value of type `t`, and back. */
std::string encode_decimal(const Decimal &d, const DecType &t);
bool decode_decimal(const char *s, size_t n, Decimal &d, DecType &t);
bool decode_decimal(sqlite3_value *v, Decimal &d, DecType &t);

/* An exact number from any SQLite value: the text form above, an integer,
 * a float (its shortest exact decimal text) or, with `text_ok`, a numeric
 * string. `t` receives the value's own type (an integer is numeric(10,0)
 * or (19,0)). False for NULL and for what holds no number. */
bool value_decimal(sqlite3_value *v, bool text_ok, Decimal &d, DecType &t);

/* Converts `v` to type `t` for convert() (explicit: numeric scale is
 * truncated, as the real server does) or for a column, variable or
 * parameter (implicit: a numeric that would lose scale is refused with
 * 241). Money rounds to its four places either way. On failure returns
 * the message number (3606 overflow, 241 scale, 249 not a number) and its
 * text; 0 on success. */
int convert_decimal(sqlite3_value *v, const DecType &t, bool implicit,
        bool text_ok, std::string &out, std::string &error);

/* The real server's name of a type in conversion messages: "INT",
 * "VARCHAR", "MONEY", "NUMERIC". */
std::string upper_type_name(const Column &col);

/* The text of 257 for those names: "Implicit conversion from datatype
 * 'VARCHAR' to 'INT' is not allowed.  Use the CONVERT function to run this
 * query." */
std::string implicit_conversion_text(
        const std::string &from, const std::string &to);

/* Registers kes_dec(), the exact arithmetic (kes_sub, kes_mul, kes_div,
 * kes_mod, kes_neg, and the numeric half of kes_plus), kes_cmp(),
 * kes_store() and the kes_sum()/kes_avg() aggregates on `db`. */
void register_decimal_functions(sqlite3 *db);

/* kes_plus(a, b) when either side is exact; false when neither is, so the
 * caller adds or joins as before. */
bool decimal_plus(sqlite3_context *ctx, sqlite3_value *a, sqlite3_value *b);

} // namespace standin
