/*
 * dblib_helpers.h --
 *
 *	What the DB-Library test programs share: running a batch whose
 *	results do not matter, a column's value as DB-Library converts it to
 *	text, and a cancel in the middle of a large result.
 */

#pragma once

#include <gtest/gtest.h>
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

/* Fills #big with 2^18 = 262144 rows, doubled up from one, selects 200,000
 * of them, reads 1000 and cancels the rest. */
inline void
cancel_in_a_large_result(DBPROCESS *db)
{
    ASSERT_EQ(run(db, "create table #big (id int, name varchar(20))"), SUCCEED);
    ASSERT_EQ(run(db, "insert #big values (1, 'row')"), SUCCEED);
    for (int i = 0; i < 18; i++) {
        ASSERT_EQ(run(db, "insert #big select id + " + std::to_string(1 << i)
                                  + ", name from #big"),
                SUCCEED);
    }
    dbcmd(db, "select id, name from #big where id <= 200000");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    int rows = 0;
    while (rows < 1000 && dbnextrow(db) == REG_ROW) {
        rows++;
    }
    EXPECT_EQ(rows, 1000);
    EXPECT_EQ(dbcancel(db), SUCCEED);
}

} // namespace
