/*
 * charset.h --
 *
 *	The character rules of the SQL Server family's dialect: its collation
 *	SQL_Latin1_General_CP1_CI_AS (case-insensitive, accent-sensitive,
 *	trailing blanks ignored), the code page 1252 that char, varchar and
 *	text hold, and the UTF-16 of nchar, nvarchar and ntext. The Sybase
 *	family keeps its binary order and stores what it is given.
 */

#pragma once

#include "engine.h"

#include <string>

struct sqlite3;

namespace standin {

/* The parts of the dialect that differ by family. One server process
 * plays one family, so they are set once, when the server opens. */
struct Dialect {
    bool mssql = false; /* the SQL Server family's forms below */
};

const Dialect &dialect();
void set_dialect(const Family &family);

/* The collation's name, as SQLite knows it too: the character columns of
 * the SQL Server family are declared with it and its string constants
 * carry it, so that every comparison of text uses it (where, joins, order
 * by, group by, distinct, unique keys). */
constexpr const char *kCollationName = "SQL_Latin1_General_CP1_CI_AS";

/* Registers the collation on `db` (in both families, so that a database
 * kept with --data opens in either), and in the SQL Server family makes
 * like, upper, lower and kes_charindex (charindex) follow it. */
void install_collation(sqlite3 *db);

/* -1, 0 or 1 as the collation orders two UTF-8 texts. */
int compare_collated(const char *a, size_t na, const char *b, size_t nb);

/* `utf8` with each character code page 1252 cannot hold replaced by
 * '?', as a narrow character value keeps it. */
std::string narrow_text(const std::string &utf8);

/* True when `utf8` has a character code page 1252 cannot hold. */
bool needs_narrowing(const std::string &utf8);

/* The bytes of a character value as the server holds it: code page 1252
 * for a narrow value, UTF-16LE for a national one. */
std::string stored_bytes(const std::string &utf8, bool national);

/* The UTF-8 text of bytes in the server's encoding of a character
 * column, the reverse of stored_bytes: each byte one code page 1252
 * character for a narrow value, UTF-16LE for a national one (an odd last
 * byte is taken with a zero high byte, as a binary value converted to a
 * national type is). */
std::string text_of_bytes(const std::string &bytes, bool national);

/* Registers kes_narrow(x), kes_wide_chars(x) and kes_bytes(x, national)
 * (text to the bytes stored_bytes gives; anything else as it is). */
void register_charset_functions(sqlite3 *db);

} // namespace standin
