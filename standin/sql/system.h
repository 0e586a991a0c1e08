/*
 * system.h --
 *
 *	The system tables clients read (sysobjects, syscolumns, systypes,
 *	sysusers, sysindexes, sysreferences) as read-only views over SQLite's
 *	own catalog, kept in every database, and the catalog procedures
 *	(sp_help, sp_tables, sp_columns, sp_pkeys, sp_fkeys,
 *	sp_datatype_info, sp_who), written in the stand-in's Transact-SQL over
 *	those views and run like any stored procedure, by exec or by RPC.
 */

#pragma once

#include "engine.h"

#include <sqlite3.h>

#include <string>

namespace standin {

/* Creates (or brings up to date) the system views of database `dbname`
 * on `db`; false, with SQLite's error in `error`, when it cannot. */
bool install_system_views(
        sqlite3 *db, const std::string &dbname, std::string &error);

/* Registers kes_typeinfo() and index_col() on `db`, for `session`. */
void register_system_functions(sqlite3 *db, Session *session);

/* The type of column `name` of the INFORMATION_SCHEMA views, which SQLite
 * does not keep for a view's computed columns; false for another name. */
bool schema_column_type(const std::string &name, Column &col);

/* The source of catalog procedure `name` (sp_help, ...) on `server`, or
 * false when there is none of that name. It describes database `db` (its
 * SQL name, attached to the connection), or the current one when `db` is
 * empty. sp_who's lists the connections open as it is called. */
bool system_procedure_source(const Server &server, const std::string &name,
        const std::string &db, std::string &source);

} // namespace standin
