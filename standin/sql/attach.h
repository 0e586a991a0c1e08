/*
 * attach.h --
 *
 *	Other databases a statement names (db..table, db.owner.table, and
 *	the same forms inside a string such as object_id('db..t')): each is
 *	attached to the session's SQLite connection under its own name
 *	before the statement runs. Only names of existing databases that
 *	pass the database-name check are attached; the file is always the
 *	server's own NAME.db, never a path from the statement.
 */

#pragma once

#include "sql/lexer.h"
#include "sql/session.h"

#include <string>
#include <vector>

namespace standin {

/* Attaches every other database `toks` names that exists and is not
 * attached yet. A name that is no database is left for the statement to
 * fail on (208). */
void attach_named_databases(Session &s, const std::vector<Token> &toks);

/* Splits "db..name", "db.owner.name", "owner.name" or "name" into the
 * database (empty when none is given) and the object name. */
void split_object_name(
        const std::string &full, std::string &db, std::string &name);

/* The SQLite schema that holds objects of database `db` (empty: the
 * current one) for session connection `conn`: "main" for the current
 * database, `db` when it is attached, empty when it is neither. */
std::string schema_of(
        sqlite3 *conn, const std::string &current, const std::string &db);

/* For the SQL functions that look an object up by name (object_id,
 * index_col), whose user data is the Session: answers `ctx` with the first
 * column of the first row of `sql`, run with `$schema` replaced by the
 * schema holding the database `full` names (temp for a #name), ?1 bound to
 * the bare name and
 * ?2 ... to `extra`; NULL when there is no such database or row. */
void answer_lookup(sqlite3_context *ctx, const std::string &full,
        const std::string &sql, sqlite3_value **extra, int nextra);

} // namespace standin
