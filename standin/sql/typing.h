/*
 * typing.h --
 *
 *	The type an expression has by its form, before it runs: a constant,
 *	a variable, a column of a table the statement names, convert() or
 *	cast(), a few functions, arithmetic over those. The translator uses it
 *	where SQLite's own comparison would be wrong (exact values) or too
 *	lenient (a character value compared with a number, which the real
 *	server refuses).
 */

#pragma once

#include "sql/translate.h"

#include <string>
#include <vector>

namespace standin {

struct StaticType {
    bool known = false; /* col holds the type */
    bool null = false;  /* the constant null: compares with anything */
    Column col;
};

/* The type of toks[from, to). Columns and variables are looked up through
 * `lookup` (a name with '@' is a variable, any other a column). */
StaticType static_type(const std::vector<Token> &toks, size_t from, size_t to,
        const VarTypeFn &lookup);

bool is_exact_type(const Column &col); /* money, smallmoney, numeric */
bool is_number_type(const Column &col);
bool is_char_type(const Column &col);

/* 257: "Implicit conversion from datatype 'VARCHAR' to 'INT' is not
 * allowed.  Use the CONVERT function to run this query." */
std::string implicit_conversion(const Column &from, const Column &to);

/* True (and the text of 257 in `error`) when a value of type `value` may
 * not be written to or compared with a value of type `target` without
 * convert: character data against a number. */
bool refuses_implicit(
        const StaticType &value, const StaticType &target, std::string &error);

} // namespace standin
