/*
 * translate.h --
 *
 *	Rewrites one Transact-SQL statement into the SQLite statement that
 *	does the same: '...' and "..." strings become SQLite strings, [names]
 *	and #temp names quoted identifiers, @variables and @@globals bound
 *	parameters; convert, isnull, len, charindex and their kin become
 *	SQLite calls or the stand-in's own functions; `name = expr` select
 *	items become aliases; `select @v = ...` assignments, `top N` and
 *	`compute` clauses are taken off and described beside the SQL.
 */

#pragma once

#include "engine.h"
#include "sql/lexer.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

struct sqlite3;

namespace standin {

/* What the statement itself says about a result column's type, when its
 * value alone would not tell: convert(money, x), getdate(), a lone
 * @variable. */
struct TypeHint {
    enum Kind { None, Type, Var } kind = None;
    Column col;      /* Kind::Type */
    std::string var; /* Kind::Var: the variable's name */
};

/* One aggregate of a compute clause, before it is matched to a column. */
struct ComputeAgg {
    int op = 0;      /* 0x4b count ... 0x52 max */
    std::string arg; /* the argument as written, normalised */
};

struct ComputeSpec {
    std::vector<ComputeAgg> aggs;
    std::vector<std::string> by; /* normalised column texts */
};

struct Translation {
    std::string sql;                 /* the SQLite statement */
    std::vector<std::string> params; /* ?1, ?2 ...: "@v" or "@@spid" */
    std::vector<TypeHint> hints;     /* per select-list item */
    std::vector<std::string> items;  /* per item: normalised text */
    std::vector<std::string> names;  /* per item: alias or column name */
    std::vector<std::string> assign; /* select @v = ...: the variables */
    std::vector<ComputeSpec> computes;
    int64_t top = -1;    /* select top N */
    size_t list_end = 0; /* where the select list ends in `sql` */
    std::vector<std::pair<size_t, size_t>> spans; /* each item's expression
                                                   * in `sql` */
    bool grouped = false; /* distinct, group by or union: the rows are not
                           * rows of a table */
    bool is_select = false;
    bool schema_view = false; /* reads an INFORMATION_SCHEMA view */
    bool ok = true;
    std::string error_near; /* a syntax error near this text */
    int error_number = 0;   /* or this message instead (2715, 257) */
    std::string error_text;
    /* Where each piece of `sql` came from: its offset and the index of the
     * token it stands for, or npos for text the translation added. */
    std::vector<std::pair<size_t, size_t>> origins;
};

/* The declared type of a variable ("@v"), or of a column ("name") of a
 * table the statement names, or of the Nth column ("=N", from 0) of the
 * table an insert names, for `+` between strings, for type hints and for
 * the types comparisons and inserts check. Returns false when unknown. */
using VarTypeFn = std::function<bool(const std::string &, Column &)>;

/* Translates toks[from, to) (a whole statement, or the part that is an
 * expression or a select). Under the SQL Server family character data
 * compared with, combined with or written to a number is converted to the
 * number's type, where the Sybase family refuses it (257). */
Translation translate(const std::vector<Token> &toks, size_t from, size_t to,
        const VarTypeFn &var_type);

/* The token of `toks` (those translated into `tr`) that the text at byte
 * `offset` of tr.sql stands for; for text the translation added, the next
 * token it wrote. Null when no token follows. */
const Token *source_token(
        const Translation &tr, const std::vector<Token> &toks, int offset);

/* The token at which SQLite's last error on `db`, preparing tr.sql,
 * stopped: source_token at SQLite's error offset, or the last of `toks`
 * when SQLite stopped at the end. `toks` is not empty. */
const Token &error_token(
        sqlite3 *db, const Translation &tr, const std::vector<Token> &toks);

/* The text of toks[from, to) joined by single blanks, lower-cased words:
 * how compute arguments and select items are compared. */
std::string normalise(const std::vector<Token> &toks, size_t from, size_t to);

/* The type written in toks[from, to) ("numeric(10,2)", "double
 * precision"): the words joined by one blank. */
std::string type_text(const std::vector<Token> &toks, size_t from, size_t to);
/* The first word among `words` outside parentheses in toks[from, to), or
 * `to`. */
size_t find_top(const std::vector<Token> &toks, size_t from, size_t to,
        std::initializer_list<const char *> words);

/* toks[from, to) split at the commas outside parentheses: no parts for an
 * empty span. */
std::vector<std::pair<size_t, size_t>> split_commas(
        const std::vector<Token> &toks, size_t from, size_t to);

/* Index of the token closing the parenthesis opened at toks[open], or
 * `to` when it is not closed. */
size_t match_paren(const std::vector<Token> &toks, size_t open, size_t to);

} // namespace standin
