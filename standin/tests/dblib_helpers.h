/*
 * dblib_helpers.h --
 *
 *	What the DB-Library test programs share: running a batch whose
 *	results do not matter, and a column's value as DB-Library converts
 *	it to text.
 */

#pragma once

#include <sybfront.h>
#include <sybdb.h>

#include <string>

namespace {

/* Runs a batch and throws away its results; returns dbsqlexec's code. */
inline RETCODE
run(DBPROCESS *dbproc, const std::string &sql)
{
    dbcmd(dbproc, sql.c_str());
    RETCODE rc = dbsqlexec(dbproc);
    if (rc == SUCCEED) {
        while (dbresults(dbproc) != NO_MORE_RESULTS) {
            while (dbnextrow(dbproc) != NO_MORE_ROWS) {
            }
        }
    }
    return rc;
}

/* The value of column `col` of the current row as text. */
inline std::string
text_of(DBPROCESS *dbproc, int col)
{
    BYTE *data = dbdata(dbproc, col);
    if (data == nullptr) {
        return "NULL";
    }
    char buf[512];
    DBINT n = dbconvert(dbproc, dbcoltype(dbproc, col), data,
            dbdatlen(dbproc, col), SYBCHAR, (BYTE *)buf, sizeof buf - 1);
    if (n < 0) {
        return "?";
    }
    buf[n] = '\0';
    return buf;
}

} // namespace
