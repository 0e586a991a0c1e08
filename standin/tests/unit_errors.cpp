/*
 * unit_errors.cpp --
 *
 *	The messages the stand-in sends for the common failures, with the
 *	real server's number, severity, state and wording, and the mapping of
 *	SQLite's failures onto them.
 */

#include "sql/errors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace standin {
namespace {

struct Want {
    Message got;
    int32_t number;
    int severity;
    int state;
    const char *text;
};

void
expect_all(const std::vector<Want> &cases)
{
    for (const Want &w : cases) {
        EXPECT_EQ(w.got.number, w.number) << w.text;
        EXPECT_EQ(w.got.severity, w.severity) << w.text;
        EXPECT_EQ(w.got.state, w.state) << w.text;
        EXPECT_EQ(w.got.text, w.text);
    }
}

TEST(Messages, NumbersSeveritiesStatesAndTexts)
{
    const char *const sp_help = " not found. Specify owner.objectname or use "
                                "sp_help to check whether the object exists "
                                "(sp_help may produce lots of output).";
    std::string t208 = std::string("nothere") + sp_help;
    std::string t2812 = std::string("Stored procedure 'nop'") + sp_help;
    expect_all({
            {syntax_error(kSybaseFamily, "x", 1), 102, 15, 181,
                    "Incorrect syntax near 'x'."},
            {syntax_error(kSybaseFamily, "FROM", 1), 156, 15, 2,
                    "Incorrect syntax near the keyword 'FROM'."},
            {invalid_column(kSybaseFamily, "c", 1), 207, 16, 4,
                    "Invalid column name 'c'."},
            {invalid_object(kSybaseFamily, "nothere", 1), 208, 16, 1,
                    t208.c_str()},
            {object_exists(kSybaseFamily, "t", 1), 2714, 16, 1,
                    "There is already an object named 't' in the database."},
            {unknown_database(kSybaseFamily, "nodb", 1), 911, 11, 2,
                    "Attempt to locate entry in sysdatabases for database "
                    "'nodb' by name failed - no entry found under that name. "
                    "Make sure that name is entered properly."},
            {unknown_procedure(kSybaseFamily, "nop", 1), 2812, 16, 5,
                    t2812.c_str()},
            {must_declare(kSybaseFamily, "@v", 1), 137, 15, 2,
                    "Must declare variable '@v'."},
            {make_message(kSybaseFamily, kMsgDbChanged,
                     "Changed database context to 'm'.", 1),
                    5701, 10, 1, "Changed database context to 'm'."},
            {make_message(kSybaseFamily, kMsgPrint, "hello", 1), 0, 0, 1,
                    "hello"},
            {make_message(kSybaseFamily, 50001, "mine", 1), 50001, 16, 1,
                    "mine"},
    });
}

/* The same messages from the SQL Server family: its numbers, severities,
 * states and words. */
TEST(Messages, TheSqlServerFamilysOwn)
{
    const Family &f = kMsSqlFamily;
    expect_all({
            {syntax_error(f, "x", 1), 102, 15, 1, "Incorrect syntax near 'x'."},
            {syntax_error(f, "FROM", 1), 156, 15, 1,
                    "Incorrect syntax near the keyword 'FROM'."},
            {invalid_column(f, "c", 1), 207, 16, 1, "Invalid column name 'c'."},
            {invalid_object(f, "nothere", 1), 208, 16, 1,
                    "Invalid object name 'nothere'."},
            {object_exists(f, "t", 1), 2714, 16, 6,
                    "There is already an object named 't' in the database."},
            {unknown_database(f, "nodb", 1), 911, 16, 1,
                    "Database 'nodb' does not exist. Make sure that the name "
                    "is entered correctly."},
            {unknown_procedure(f, "nop", 1), 2812, 16, 62,
                    "Could not find stored procedure 'nop'."},
            {must_declare(f, "@v", 1), 137, 15, 2,
                    "Must declare the scalar variable \"@v\"."},
            {make_message(
                     f, kMsgDbChanged, "Changed database context to 'm'.", 1),
                    5701, 0, 1, "Changed database context to 'm'."},
            {make_message(f, kMsgNoSuchMessage, {"50001", "16", "2"}, 1), 18054,
                    16, 1,
                    "Error 50001, severity 16, state 2 was raised, but no "
                    "message with that error number was found in "
                    "sys.messages. If error is larger than 50000, make sure "
                    "the user-defined message is added using "
                    "sp_addmessage."},
            {make_message(f, kMsgConvertInteger,
                     {"explicit", "VARCHAR", "x", "INT", "varchar", "int"}, 1),
                    245, 16, 1,
                    "Conversion failed when converting the varchar value 'x' "
                    "to data type int."},
            {make_message(kSybaseFamily, kMsgConvertInteger,
                     {"explicit", "VARCHAR", "x", "INT", "varchar", "int"}, 1),
                    249, 16, 1,
                    "Syntax error during explicit conversion of VARCHAR value "
                    "'x' to a INT field."},
            {map_sqlite_error(f, SQLITE_ERROR, "2 values for 1 columns", 1),
                    213, 16, 1,
                    "Column name or number of supplied values does not match "
                    "table definition."},
            {make_message(f, 50001, "mine", 1), 50001, 16, 1, "mine"},
    });
}

/* What unit_translate.cpp's mapping cases leave out: keywords, the token
 * to blame at the end of the input, an insert of the wrong width. */
TEST(Messages, MoreSqliteFailures)
{
    expect_all({
            {map_sqlite_error(kSybaseFamily, SQLITE_ERROR,
                     "near \"where\": syntax error", 1),
                    156, 15, 2, "Incorrect syntax near the keyword 'where'."},
            {map_sqlite_error(kSybaseFamily, SQLITE_ERROR,
                     "near \"(\": syntax error", 1),
                    102, 15, 181, "Incorrect syntax near '('."},
            {map_sqlite_error(
                     kSybaseFamily, SQLITE_ERROR, "incomplete input", 1, "1"),
                    102, 15, 181, "Incorrect syntax near '1'."},
            {map_sqlite_error(kSybaseFamily, SQLITE_ERROR,
                     "table t has 2 columns but 3 values were supplied", 1),
                    213, 16, 1,
                    "Insert error: column name or number of supplied values "
                    "does not match table definition."},
            {map_sqlite_error(
                     kSybaseFamily, SQLITE_ERROR, "2 values for 1 columns", 1),
                    213, 16, 1,
                    "Insert error: column name or number of supplied values "
                    "does not match table definition."},
    });
}

/* Constraint failures name the objects as the real server does: the
 * table with its database and owner, the unique index by its name. */
TEST(Messages, ConstraintFailuresNameTheirObjects)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                      "CREATE TABLE t (a int NOT NULL, b int, c int);"
                      "CREATE UNIQUE INDEX t_bc ON t (b, c);"
                      "CREATE UNIQUE INDEX t_b ON t (b);",
                      nullptr, nullptr, nullptr),
            SQLITE_OK);
    auto named = [db](const std::string &msg) {
        return name_constraint_objects(kSybaseFamily, db, "shop", msg,
                map_sqlite_error(kSybaseFamily, SQLITE_CONSTRAINT, msg, 2),
                "update");
    };
    expect_all({
            {named("NOT NULL constraint failed: t.a"), 515, 16, 1,
                    "Attempt to insert NULL value into column 'a', table "
                    "'shop.dbo.t'; column does not allow nulls. Update "
                    "fails."},
            {named("NOT NULL constraint failed: #w.x"), 515, 16, 1,
                    "Attempt to insert NULL value into column 'x', table "
                    "'tempdb.dbo.#w'; column does not allow nulls. Update "
                    "fails."},
            {named("UNIQUE constraint failed: t.b, t.c"), 2601, 14, 1,
                    "Attempt to insert duplicate key row in object 't' with "
                    "unique index 't_bc'"},
            {named("UNIQUE constraint failed: t.b"), 2601, 14, 1,
                    "Attempt to insert duplicate key row in object 't' with "
                    "unique index 't_b'"},
    });
    sqlite3_close(db);
}

} // namespace
} // namespace standin
