/*
 * mssql_dblib.cpp --
 *
 *	kestrin-standin --family mssql through FreeTDS DB-Library at TDS 7.4
 *	(and the lower versions a client may ask for): the login and its
 *	messages, every type's dbcoltype and value, NULLs, messages and
 *	errors, procedures with output parameters by RPC and by language
 *	batch, text pointers, and cancel in the middle of a large result.
 */

/* DB-Library's SUCCEED is a value; GoogleTest's would be a macro call. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <algorithm>
#include <gtest/gtest.h>

#include <sybfront.h>
#include <sybdb.h>

#include "dblib_helpers.h"
#include "standin_process.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

StandinProcess g_server;

struct Msg {
    int number;
    int state;
    int severity;
    std::string text;
    std::string proc;
    int line;
};
std::mutex g_mu;
std::vector<Msg> g_msgs;
std::vector<int> g_errors;

extern "C" int
on_message(DBPROCESS *, DBINT no, int state, int sev, char *text, char *,
        char *proc, int line)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_msgs.push_back(
            {int(no), state, sev, text ? text : "", proc ? proc : "", line});
    return 0;
}

extern "C" int
on_error(DBPROCESS *, int, int dberr, int, char *, char *)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_errors.push_back(dberr);
    return INT_CANCEL;
}

/* "number/severity text" of the messages since the last call. */
std::vector<std::string>
take_messages()
{
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::string> out;
    for (const auto &m : g_msgs) {
        out.push_back(std::to_string(m.number) + "/"
                      + std::to_string(m.severity) + " " + m.text);
    }
    g_msgs.clear();
    g_errors.clear();
    return out;
}

/* "number/severity/state [proc P] line L: text" of the messages since the
 * last call. */
std::vector<std::string>
take_full_messages()
{
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::string> out;
    for (const auto &m : g_msgs) {
        out.push_back(std::to_string(m.number) + "/"
                      + std::to_string(m.severity) + "/"
                      + std::to_string(m.state)
                      + (m.proc.empty() ? "" : " proc " + m.proc) + " line "
                      + std::to_string(m.line) + ": " + m.text);
    }
    g_msgs.clear();
    g_errors.clear();
    return out;
}

class ServerEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        unsetenv("TDSVER");
        std::string error;
        ASSERT_TRUE(g_server.start({"--family", "mssql"}, error)) << error;
        ASSERT_EQ(dbinit(), SUCCEED);
        dbmsghandle(on_message);
        dberrhandle(on_error);
        dbsetifile(const_cast<char *>(g_server.ifile.c_str()));
    }
    void TearDown() override
    {
        dbexit();
        EXPECT_TRUE(g_server.stop()) << "the server did not exit cleanly";
    }
};

/* Logs in; `version` 0 keeps the interfaces file's 7.4. */
DBPROCESS *
connect(const char *password = nullptr, BYTE version = 0,
        const char *database = nullptr)
{
    LOGINREC *login = dblogin();
    DBSETLUSER(login, "sa");
    DBSETLPWD(login, password ? password : g_server.password.c_str());
    DBSETLAPP(login, "standin-mssql");
    DBSETLCHARSET(login, "UTF-8");
    if (version != 0) {
        dbsetlversion(login, version);
    }
    if (database != nullptr) {
        DBSETLDBNAME(login, database);
    }
    DBPROCESS *dbproc = dbopen(login, "STANDIN");
    dbloginfree(login);
    return dbproc;
}

/* Every row of every result set of the current command, columns joined
 * by "|". */
std::vector<std::string>
all_rows(DBPROCESS *dbproc)
{
    std::vector<std::string> rows;
    while (dbresults(dbproc) == SUCCEED) {
        while (dbnextrow(dbproc) == REG_ROW) {
            std::string r;
            for (int c = 1; c <= dbnumcols(dbproc); c++) {
                r += (c > 1 ? "|" : "") + text_of(dbproc, c);
            }
            rows.push_back(r);
        }
    }
    return rows;
}

class Mssql : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db = connect();
        ASSERT_NE(db, nullptr);
        take_messages();
    }
    void TearDown() override
    {
        if (db != nullptr) {
            dbclose(db);
        }
    }
    DBPROCESS *db = nullptr;
};

} // namespace

TEST(Login, VersionsMessagesAndRefusals)
{
    /* Each version a client may ask for is served as asked. */
    const struct {
        BYTE asked;
        int tds;
    } versions[] = {{DBVERSION_74, DBTDS_7_4}, {DBVERSION_73, DBTDS_7_3},
            {DBVERSION_72, DBTDS_7_2}, {DBVERSION_71, DBTDS_7_1},
            {DBVERSION_70, DBTDS_7_0}};
    for (const auto &v : versions) {
        take_messages();
        DBPROCESS *ok = connect(nullptr, v.asked);
        ASSERT_NE(ok, nullptr) << int(v.asked);
        EXPECT_EQ(dbtds(ok), v.tds);
        EXPECT_STREQ(dbname(ok), "master");
        EXPECT_EQ(take_messages(),
                (std::vector<std::string>{
                        "5701/0 Changed database context to 'master'.",
                        "5703/0 Changed language setting to us_english."}));
        /* Character data in the code page the login announced. */
        dbcmd(ok, "select 'caf\xc3\xa9 \xe2\x82\xac', 1");
        ASSERT_EQ(dbsqlexec(ok), SUCCEED);
        EXPECT_EQ(all_rows(ok),
                (std::vector<std::string>{"caf\xc3\xa9 \xe2\x82\xac|1"}));
        dbclose(ok);
    }

    take_messages();
    EXPECT_EQ(connect("wrong"), nullptr);
    EXPECT_EQ(take_messages(),
            (std::vector<std::string>{"18456/14 Login failed for user 'sa'."}));

    /* A database named in the login: made current, or the login fails. */
    DBPROCESS *admin = connect();
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(run(admin, "create database mssql_login"), SUCCEED);
    dbclose(admin);
    DBPROCESS *in_db = connect(nullptr, 0, "mssql_login");
    ASSERT_NE(in_db, nullptr);
    EXPECT_STREQ(dbname(in_db), "mssql_login");
    dbclose(in_db);
    take_messages();
    EXPECT_EQ(connect(nullptr, 0, "no_such_db"), nullptr);
    EXPECT_EQ(take_messages(),
            (std::vector<std::string>{
                    "4060/11 Cannot open database \"no_such_db\" requested by "
                    "the login. The login failed.",
                    "18456/14 Login failed for user 'sa'."}));
}

TEST(Login, BeyondTheConnectionLimitRefusedWith17809)
{
    StandinProcess limited;
    std::string error;
    ASSERT_TRUE(limited.start(
            {"--family", "mssql", "--max-connections", "1"}, error))
            << error;
    dbsetifile(const_cast<char *>(limited.ifile.c_str()));
    LOGINREC *login = dblogin();
    DBSETLUSER(login, "sa");
    DBSETLPWD(login, limited.password.c_str());
    DBPROCESS *first = dbopen(login, "STANDIN");
    take_messages();
    DBPROCESS *second = dbopen(login, "STANDIN");
    dbloginfree(login);
    dbsetifile(const_cast<char *>(g_server.ifile.c_str()));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    auto msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].rfind("17809/20 Could not connect because the maximum "
                            "number of user connections",
                      0),
            0u)
            << msgs[0];
    if (first != nullptr) {
        dbclose(first);
    }
    if (second != nullptr) {
        dbclose(second);
    }
    EXPECT_TRUE(limited.stop());
}

TEST_F(Mssql, SpidComesFromThePacketHeader)
{
    dbcmd(db, "select @@spid");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    /* User sessions are numbered from 51, as SQL Server numbers them. */
    EXPECT_GE(dbspid(db), 51);
    EXPECT_EQ(text_of(db, 1), std::to_string(dbspid(db)));
    while (dbnextrow(db) != NO_MORE_ROWS) {
    }
}

/* What dbcoltype says of a uniqueidentifier; sybdb.h has no name for it. */
constexpr int kSybUnique = 36;

TEST_F(Mssql, EveryTypeValueAndColtype)
{
    struct Case {
        const char *decl;
        const char *literal;
        int coltype;      /* what dbcoltype reports */
        const char *text; /* the value converted to text by DB-Library */
    };
    const Case cases[] = {
            {"tinyint", "255", SYBINT1, "255"},
            {"smallint", "-32768", SYBINT2, "-32768"},
            {"int", "2147483647", SYBINT4, "2147483647"},
            {"bigint", "-9000000000", SYBINT8, "-9000000000"},
            /* A bit can be NULL in this family. */
            {"bit", "1", SYBBIT, "1"},
            {"real", "1.5", SYBREAL, "1.5"},
            {"float", "-2.25", SYBFLT8, "-2.25"},
            {"money", "1234.5678", SYBMONEY, "1234.5678"},
            {"money", "-99.99", SYBMONEY, "-99.9900"},
            {"smallmoney", "-214748.3648", SYBMONEY4, "-214748.3648"},
            {"datetime", "'2024-02-29 13:45:30.500'", SYBDATETIME,
                    "Feb 29 2024  1:45:30:500PM"},
            {"smalldatetime", "'2024-02-29 13:45'", SYBDATETIME4,
                    "Feb 29 2024  1:45:00:000PM"},
            {"numeric(10,2)", "-1234.5", SYBNUMERIC, "-1234.50"},
            {"decimal(20,4)", "123456789012.3456", SYBDECIMAL,
                    "123456789012.3456"},
            {"numeric(38,0)", "-12345", SYBNUMERIC, "-12345"},
            {"numeric(28,0)", "123456789012345678", SYBNUMERIC,
                    "123456789012345678"},
            {"char(5)", "'ab'", SYBCHAR, "ab   "},
            {"varchar(20)", "'caf\xc3\xa9 \xe2\x82\xac'", SYBCHAR,
                    "caf\xc3\xa9 \xe2\x82\xac"},
            /* A character the code page cannot hold becomes '?'. */
            {"varchar(20)", "'\xe2\x88\x9e'", SYBCHAR, "?"},
            {"binary(4)", "0x0102", SYBBINARY, "01020000"},
            {"varbinary(8)", "0xdeadbeef", SYBBINARY, "deadbeef"},
            /* A varchar length counts characters of the code page. */
            {"varchar(3)", "'\xc3\xa9t\xc3\xa9x'", SYBCHAR,
                    "\xc3\xa9t\xc3\xa9"},
            /* The national types travel in UTF-16, so every character
             * of an N'...' constant arrives; DB-Library reports them as
             * char and text. */
            {"nchar(3)", "N'\xc3\xa9'", SYBCHAR, "\xc3\xa9  "},
            {"nvarchar(10)", "N'caf\xc3\xa9 \xe4\xb8\xad'", SYBCHAR,
                    "caf\xc3\xa9 \xe4\xb8\xad"},
            {"nvarchar(2)",
                    "N'\xe4\xb8\xad"
                    "ab'",
                    SYBCHAR,
                    "\xe4\xb8\xad"
                    "a"},
            {"nvarchar(max)", "N'\xe2\x88\x9e'", SYBCHAR, "\xe2\x88\x9e"},
            {"ntext", "N'\xe2\x88\x9e \xc3\xa9'", SYBTEXT,
                    "\xe2\x88\x9e \xc3\xa9"},
            {"text", "'some text'", SYBTEXT, "some text"},
            {"image", "0x00ff", SYBIMAGE, "00ff"},
            /* The family's own date and time types, each at its scale
             * (rounded half up to it), and uniqueidentifier; DB-Library
             * shows a datetimeoffset's local time. */
            {"date", "'20240229'", SYBMSDATE, "Feb 29 2024 12:00:00:AM"},
            {"time", "'13:45:30.1234567'", SYBMSTIME,
                    "Jan  1 1900  1:45:30:1234567PM"},
            {"time(0)", "'13:45:30.5'", SYBMSTIME, "Jan  1 1900  1:45:31:PM"},
            {"time(3)", "'1:45:30.1235PM'", SYBMSTIME,
                    "Jan  1 1900  1:45:30:124PM"},
            {"datetime2", "'2024-02-29T13:45:30.1234567'", SYBMSDATETIME2,
                    "Feb 29 2024  1:45:30:1234567PM"},
            {"datetime2(2)", "'0001-01-01 00:00:00.005'", SYBMSDATETIME2,
                    "Jan  1 1 12:00:00:01AM"},
            {"datetimeoffset", "'2024-02-29 13:45:30.1234567 +01:00'",
                    SYBMSDATETIMEOFFSET, "Feb 29 2024  1:45:30:1234567PM"},
            {"datetimeoffset(0)", "'9999-12-31 23:59:59 -08:00'",
                    SYBMSDATETIMEOFFSET, "Dec 31 9999 11:59:59:PM"},
            {"uniqueidentifier", "'12345678-1234-5678-0102-030405060708'",
                    kSybUnique, "12345678-1234-5678-0102-030405060708"},
            {"uniqueidentifier", "'{abcdef01-2345-6789-abcd-ef0123456789}'",
                    kSybUnique, "ABCDEF01-2345-6789-ABCD-EF0123456789"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.decl + std::string(" ") + c.literal);
        std::string t = "#t" + std::to_string(n++);
        ASSERT_EQ(run(db, "create table " + t + " (v " + c.decl + " null)"),
                SUCCEED);
        ASSERT_EQ(run(db, "insert " + t + " values (" + c.literal + ")"),
                SUCCEED);
        ASSERT_EQ(run(db, "insert " + t + " values (null)"), SUCCEED);
        dbcmd(db, ("select v from " + t).c_str());
        ASSERT_EQ(dbsqlexec(db), SUCCEED);
        ASSERT_EQ(dbresults(db), SUCCEED);
        EXPECT_EQ(dbcoltype(db, 1), c.coltype);
        ASSERT_EQ(dbnextrow(db), REG_ROW);
        EXPECT_EQ(text_of(db, 1), c.text);
        ASSERT_EQ(dbnextrow(db), REG_ROW);
        EXPECT_EQ(text_of(db, 1), "NULL");
        EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
        EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
    }
}

TEST_F(Mssql, CatalogKnowsTheDateTypes)
{
    /* syscolumns numbers them by their TDS types, at their lengths;
     * systypes lists them. */
    ASSERT_EQ(run(db, "create table ms_dates (d date null, t time(3) null, "
                      "d2 datetime2 null, o datetimeoffset(0), "
                      "g uniqueidentifier)"),
            SUCCEED);
    dbcmd(db, "select name, type, length from syscolumns where id = "
              "object_id('ms_dates') order by colid");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"d|40|3", "t|41|4",
                                    "d2|42|8", "o|43|8", "g|36|16"}));
    dbcmd(db, "select name from systypes where type in (36, 40, 41, 42, 43) "
              "order by type");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(
            all_rows(db), (std::vector<std::string>{"uniqueidentifier", "date",
                                  "time", "datetime2", "datetimeoffset"}));
}

TEST_F(Mssql, RowsWithNullsAmongValues)
{
    /* NBCROW: the bitmap says which of many columns are NULL. */
    std::string cols, vals, nulls;
    for (int i = 0; i < 11; i++) {
        cols += std::string(i ? ", " : "") + "c" + std::to_string(i)
                + " int null";
        vals += std::string(i ? ", " : "") + std::to_string(i);
        nulls += std::string(i ? ", " : "") + (i % 3 == 1 ? "null" : "7");
    }
    ASSERT_EQ(run(db, "create table #n (" + cols + ")"), SUCCEED);
    ASSERT_EQ(run(db, "insert #n values (" + vals + ")"), SUCCEED);
    ASSERT_EQ(run(db, "insert #n values (" + nulls + ")"), SUCCEED);
    dbcmd(db, "select * from #n");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"0|1|2|3|4|5|6|7|8|9|10",
                                    "7|NULL|7|7|NULL|7|7|NULL|7|7|NULL"}));
}

TEST_F(Mssql, ResultSetsCountsMessagesAndErrors)
{
    ASSERT_EQ(run(db, "create table #c (a int)"), SUCCEED);
    dbcmd(db, "insert #c values (1) insert #c values (2)\n"
              "print 'hello'\n"
              "select a from #c order by a\n"
              "update #c set a = a + 1");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    std::vector<DBINT> counts;
    std::vector<std::string> rows;
    RETCODE rc;
    while ((rc = dbresults(db)) == SUCCEED) {
        while (dbnextrow(db) == REG_ROW) {
            rows.push_back(text_of(db, 1));
        }
        counts.push_back(DBCOUNT(db));
    }
    EXPECT_EQ(rc, NO_MORE_RESULTS);
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(counts, (std::vector<DBINT>{1, 1, -1, 2, 2}));
    EXPECT_EQ(take_messages(), (std::vector<std::string>{"0/0 hello"}));

    /* An error fails its statement; the batch goes on after it. */
    dbcmd(db, "select * from nothere");
    EXPECT_EQ(dbsqlexec(db), FAIL);
    auto msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].rfind("208/16 ", 0), 0u) << msgs[0];
    dbcmd(db, "select 5\nraiserror('it failed', 16, 1)\nselect 6");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"5"}));
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"6"}));
    EXPECT_EQ(
            take_messages(), (std::vector<std::string>{"50000/16 it failed"}));
}

/* Each message as DB-Library receives it at TDS 7.4: number, severity,
 * state, procedure, line and text; the rows the batch still returns. */
TEST_F(Mssql, MessagesErrorsAndTryCatch)
{
    ASSERT_EQ(run(db, "create table ms_m (a int primary key)\n"
                      "insert ms_m values (1)\n"
                      "create procedure ms_fails as\n"
                      "select 1\n"
                      "raiserror('in %s, line %d', 16, 7, 'ms_fails', 5)"),
            SUCCEED);
    take_messages();
    const struct {
        const char *sql;
        std::vector<std::string> rows;
        std::vector<std::string> msgs;
    } cases[] = {
            {"select * from nothere", {},
                    {"208/16/1 line 1: Invalid object name 'nothere'."}},
            {"select nope from ms_m", {},
                    {"207/16/1 line 1: Invalid column name 'nope'."}},
            {"select a a a from ms_m", {},
                    {"102/15/1 line 1: Incorrect syntax near 'a'."}},
            {"exec ms_nothere", {},
                    {"2812/16/62 line 1: Could not find stored procedure "
                     "'ms_nothere'."}},
            {"insert ms_m values (1)", {},
                    {"2627/14/1 line 1: Violation of PRIMARY KEY constraint "
                     "'PK__ms_m__C5A0726436E2323A'. Cannot insert duplicate "
                     "key in object 'dbo.ms_m'."}},
            {"select 1/0", {},
                    {"8134/16/1 line 1: Divide by zero error encountered."}},
            {"select convert(int, 'x')", {},
                    {"245/16/1 line 1: Conversion failed when converting the "
                     "varchar value 'x' to data type int."}},
            {"exec ms_fails", {"1"},
                    {"50000/16/7 proc ms_fails line 3: in ms_fails, line 5"}},
            {"raiserror(50404, 16, 2)", {},
                    {"18054/16/1 line 1: Error 50404, severity 16, state 2 "
                     "was raised, but no message with that error number was "
                     "found in sys.messages. If error is larger than 50000, "
                     "make sure the user-defined message is added using "
                     "sp_addmessage."}},
            {"raiserror 50001 'old form'", {},
                    {"102/15/1 line 1: Incorrect syntax near '50001'."}},
            {"select 1 from ms_m compute count(a)", {},
                    {"156/15/1 line 1: Incorrect syntax near the keyword "
                     "'compute'."}},
            {"throw 50010, 'thrown', 4\nselect 'not run'", {},
                    {"50010/16/4 line 1: thrown"}},
            /* The caught error is not sent; the catch block tells it. */
            {"begin try\n  exec ms_fails\nend try\nbegin catch\n"
             "  select error_number(), error_severity(), error_state(),\n"
             "      error_procedure(), error_line(), error_message()\n"
             "end catch",
                    {"1", "50000|16|7|ms_fails|3|in ms_fails, line 5"}, {}},
            {"begin try raiserror('informs', 10, 1) end try\n"
             "begin catch select 'caught' end catch",
                    {}, {"50000/10/1 line 1: informs"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        dbcmd(db, c.sql);
        dbsqlexec(db);
        EXPECT_EQ(all_rows(db), c.rows);
        EXPECT_EQ(take_full_messages(), c.msgs);
    }
    /* The connection goes on after each. */
    dbcmd(db, "select 2");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"2"}));
}

TEST_F(Mssql, UseChangesTheDatabase)
{
    ASSERT_EQ(run(db, "create database mssql_use"), SUCCEED);
    take_messages();
    ASSERT_EQ(dbuse(db, "mssql_use"), SUCCEED);
    EXPECT_STREQ(dbname(db), "mssql_use");
    auto msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].substr(0, 5), "5701/");
    EXPECT_EQ(dbuse(db, "no_such_database"), FAIL);
    EXPECT_STREQ(dbname(db), "mssql_use");
}

TEST_F(Mssql, ProcedureOutputParametersByRpc)
{
    ASSERT_EQ(run(db, "create procedure ms_rpc @i int, @v varchar(20),\n"
                      "    @o int output, @s varchar(30) output,\n"
                      "    @m money output\n"
                      "as\n"
                      "select @i * 2, @v\n"
                      "select @o = @o + @i, @s = @v + '!', @m = 2.5\n"
                      "return 3"),
            SUCCEED);
    DBINT i = 20, o = 1;
    char v[] = "it's";
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("ms_rpc"), 0), SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@i"), 0, SYBINT4, -1, -1,
                      (BYTE *)&i),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@v"), 0, SYBVARCHAR, -1,
                      DBINT(std::strlen(v)), (BYTE *)v),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@o"), DBRPCRETURN, SYBINT4, -1,
                      -1, (BYTE *)&o),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@s"), DBRPCRETURN, SYBVARCHAR,
                      30, 0, nullptr),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@m"), DBRPCRETURN, SYBMONEY,
                      -1, 0, nullptr),
            SUCCEED);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"40|it's"}));
    ASSERT_TRUE(dbhasretstat(db));
    EXPECT_EQ(dbretstatus(db), 3);
    ASSERT_EQ(dbnumrets(db), 3);
    const struct {
        const char *name;
        const char *text;
    } rets[] = {{"@o", "21"}, {"@s", "it's!"}, {"@m", "2.5000"}};
    for (int k = 0; k < 3; k++) {
        EXPECT_STREQ(dbretname(db, k + 1), rets[k].name);
        char buf[64];
        DBINT n = dbconvert(db, dbrettype(db, k + 1), dbretdata(db, k + 1),
                dbretlen(db, k + 1), SYBCHAR, (BYTE *)buf, sizeof buf - 1);
        ASSERT_GE(n, 0);
        buf[n] = '\0';
        EXPECT_STREQ(buf, rets[k].text) << rets[k].name;
    }
    EXPECT_EQ(dbrettype(db, 1), SYBINT4);

    /* Parameters by position: the output comes back unnamed, in its
     * place. */
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("ms_rpc"), 0), SUCCEED);
    ASSERT_EQ(dbrpcparam(db, nullptr, 0, SYBINT4, -1, -1, (BYTE *)&i), SUCCEED);
    ASSERT_EQ(dbrpcparam(db, nullptr, 0, SYBVARCHAR, -1, DBINT(std::strlen(v)),
                      (BYTE *)v),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, nullptr, DBRPCRETURN, SYBINT4, -1, -1, (BYTE *)&o),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, nullptr, DBRPCRETURN, SYBVARCHAR, 30, 0, nullptr),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, nullptr, DBRPCRETURN, SYBMONEY, -1, 0, nullptr),
            SUCCEED);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"40|it's"}));
    EXPECT_EQ(dbretstatus(db), 3);
    ASSERT_EQ(dbnumrets(db), 3);
    EXPECT_STREQ(dbretname(db, 1), "");
    EXPECT_EQ(*(DBINT *)dbretdata(db, 1), 21);

    /* An unknown procedure fails the call; the connection goes on. */
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("ms_nothere"), 0), SUCCEED);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    dbsqlok(db);
    all_rows(db);
    auto msgs = take_messages();
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0].rfind("2812/", 0), 0u) << msgs[0];
    dbcmd(db, "select 1");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"1"}));
}

TEST_F(Mssql, Datetime2AsAnRpcParameter)
{
    /* DB-Library sends a datetime2 as its own type, every digit kept, and
     * it comes back as an output parameter of that type. (DB-Library
     * refuses date and uniqueidentifier parameters itself; tedious sends
     * every one of the types.) */
    ASSERT_EQ(run(db, "create procedure ms_dt2_rpc @d2 datetime2(7), "
                      "@od2 datetime2(7) output as\n"
                      "select convert(varchar(30), @d2)\n"
                      "select @od2 = @d2"),
            SUCCEED);
    DBDATETIMEALL d2;
    std::memset(&d2, 0, sizeof d2);
    d2.date = 45349; /* 2024-02-29 */
    d2.time = 495301234567ull;
    d2.time_prec = 7;
    d2.has_date = 1;
    d2.has_time = 1;
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("ms_dt2_rpc"), 0), SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@d2"), 0, SYBMSDATETIME2, -1,
                      sizeof d2, (BYTE *)&d2),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@od2"), DBRPCRETURN,
                      SYBMSDATETIME2, -1, 0, nullptr),
            SUCCEED);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    EXPECT_EQ(all_rows(db),
            (std::vector<std::string>{"2024-02-29 13:45:30.1234567"}));
    ASSERT_EQ(dbnumrets(db), 1);
    EXPECT_EQ(dbrettype(db, 1), SYBMSDATETIME2);
    char buf[64];
    DBINT n = dbconvert(db, dbrettype(db, 1), dbretdata(db, 1), dbretlen(db, 1),
            SYBCHAR, (BYTE *)buf, sizeof buf - 1);
    ASSERT_GE(n, 0);
    buf[n] = '\0';
    EXPECT_STREQ(buf, "Feb 29 2024  1:45:30:1234567PM");
}

/* sp_prepare, sp_execute and sp_unprepare called by name, as CT-Library
 * calls them: the handle comes back as the first (output) parameter,
 * after the description of the result, which has no rows; a statement
 * runs by its handle as often as asked, and a handle unprepared fails
 * with 8179. */
TEST_F(Mssql, PreparedStatementsByHandle)
{
    ASSERT_EQ(run(db, "create table #ph (a int, b varchar(10))\n"
                      "insert #ph values (1, 'one')\n"
                      "insert #ph values (2, 'it''s')"),
            SUCCEED);
    DBINT none = 0, options = 1;
    char decl[] = "@P1 int";
    char stmt[] = "select b, a from #ph where a = @P1";
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("sp_prepare"), 0), SUCCEED);
    dbrpcparam(db, nullptr, DBRPCRETURN, SYBINT4, -1, -1, (BYTE *)&none);
    dbrpcparam(db, nullptr, 0, SYBVARCHAR, -1, DBINT(std::strlen(decl)),
            (BYTE *)decl);
    dbrpcparam(db, nullptr, 0, SYBVARCHAR, -1, DBINT(std::strlen(stmt)),
            (BYTE *)stmt);
    dbrpcparam(db, nullptr, 0, SYBINT4, -1, -1, (BYTE *)&options);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnumcols(db), 2);
    EXPECT_STREQ(dbcolname(db, 1), "b");
    EXPECT_STREQ(dbcolname(db, 2), "a");
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
    EXPECT_TRUE(all_rows(db).empty());
    EXPECT_EQ(dbretstatus(db), 0);
    ASSERT_EQ(dbnumrets(db), 1);
    DBINT handle = *(DBINT *)dbretdata(db, 1);
    EXPECT_GT(handle, 0);

    auto execute = [this](const char *proc, DBINT h, const DBINT *a) {
        EXPECT_EQ(dbrpcinit(db, const_cast<char *>(proc), 0), SUCCEED);
        dbrpcparam(db, nullptr, 0, SYBINT4, -1, -1, (BYTE *)&h);
        if (a != nullptr) {
            dbrpcparam(db, nullptr, 0, SYBINT4, -1, -1, (BYTE *)a);
        }
        EXPECT_EQ(dbrpcsend(db), SUCCEED);
        dbsqlok(db);
        return all_rows(db);
    };
    const DBINT two = 2, one = 1;
    EXPECT_EQ(execute("sp_execute", handle, &two),
            (std::vector<std::string>{"it's|2"}));
    EXPECT_EQ(execute("sp_execute", handle, &one),
            (std::vector<std::string>{"one|1"}));
    EXPECT_TRUE(take_messages().empty());
    EXPECT_TRUE(execute("sp_unprepare", handle, nullptr).empty());
    EXPECT_EQ(dbretstatus(db), 0);
    EXPECT_TRUE(take_messages().empty());
    for (const char *proc : {"sp_execute", "sp_unprepare"}) {
        EXPECT_TRUE(execute(proc, handle, &one).empty());
        auto msgs = take_messages();
        ASSERT_FALSE(msgs.empty()) << proc;
        EXPECT_EQ(msgs[0],
                "8179/16 Could not find prepared statement with handle "
                        + std::to_string(handle) + ".")
                << proc;
    }
}

TEST_F(Mssql, ProcedureByLanguageBatchSetsItsVariables)
{
    ASSERT_EQ(run(db, "create procedure ms_batch @o int output as\n"
                      "select @o = 7\n"
                      "return 4"),
            SUCCEED);
    /* The variable is set and the status comes back; the output value
     * travels only in the variable, not as a RETURNVALUE. */
    dbcmd(db, "declare @x int\nexec ms_batch @x output\nselect @x");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
    EXPECT_TRUE(dbhasretstat(db));
    EXPECT_EQ(dbretstatus(db), 4);
    EXPECT_EQ(dbnumrets(db), 0);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"7"}));
}

TEST_F(Mssql, TextPointersAndWritetext)
{
    ASSERT_EQ(run(db, "create table ms_tx (id int, t text null, i image null)"),
            SUCCEED);
    ASSERT_EQ(run(db, "insert ms_tx values (1, 'abc', 0x0102)"), SUCCEED);
    ASSERT_EQ(run(db, "insert ms_tx values (2, null, null)"), SUCCEED);
    dbcmd(db, "select t, i from ms_tx order by id");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(text_of(db, 1), "abc");
    EXPECT_EQ(text_of(db, 2), "0102");
    ASSERT_NE(dbtxptr(db, 1), nullptr);
    ASSERT_NE(dbtxtimestamp(db, 1), nullptr);
    std::string ptr((const char *)dbtxptr(db, 1), DBTXPLEN);
    std::string ts((const char *)dbtxtimestamp(db, 1), DBTXTSLEN);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(text_of(db, 1), "NULL");
    EXPECT_EQ(text_of(db, 2), "NULL");
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);

    /* writetext through the pointer: the SQL batch, then the BULK data. */
    std::string value = "written over TDS 7";
    ASSERT_EQ(dbwritetext(db, const_cast<char *>("ms_tx.t"),
                      (DBBINARY *)&ptr[0], DBTXPLEN, (DBBINARY *)&ts[0], TRUE,
                      DBINT(value.size()), (BYTE *)&value[0]),
            SUCCEED);
    EXPECT_EQ(DBCOUNT(db), 1);
    dbcmd(db, "select t from ms_tx where id = 1");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), std::vector<std::string>{value});
    ASSERT_EQ(run(db, "drop table ms_tx"), SUCCEED);
}

/* The first row of a batch's first result set, columns joined by "|". */
std::string
first_row(DBPROCESS *db, const std::string &sql)
{
    dbcmd(db, sql.c_str());
    if (dbsqlexec(db) != SUCCEED) {
        return "(failed)";
    }
    std::vector<std::string> rows = all_rows(db);
    return rows.empty() ? "(no rows)" : rows[0];
}

/* The bytes writetext sends are in the column's own encoding: code page
 * 1252 for text, UTF-16LE for ntext (an odd last byte gets a zero high
 * byte), unchanged for image. Each case writes them into a fresh row and
 * reads the value and its stored length back. */
TEST_F(Mssql, WritetextTakesTheColumnsEncoding)
{
    const struct {
        const char *type;
        std::string bytes;
        const char *value;
        const char *length;
    } cases[] = {
            {"text", std::string("caf\xe9 \x80 \x9f"), "café € Ÿ", "8"},
            {"text", std::string("caf\xc3\xa9"), "cafÃ©", "5"},
            {"ntext", std::string("c\0a\0f\0\xe9\0 \0\xac\x20", 12), "café €",
                    "12"},
            {"ntext", std::string("\xa9\x03\x3d\xd8\x00\xde", 6), "Ω\U0001F600",
                    "6"},
            {"ntext", std::string("A\0B", 3), "AB", "4"},
            {"image", std::string("\0\xe9\xff", 3), "00e9ff", "3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        ASSERT_EQ(run(db, std::string("create table ms_enc (v ") + c.type
                                  + " null)\ninsert ms_enc values ("
                                  + (std::string(c.type) == "image" ? "0x00"
                                                                    : "'x'")
                                  + ")"),
                SUCCEED);
        dbcmd(db, "select v from ms_enc");
        ASSERT_EQ(dbsqlexec(db), SUCCEED);
        ASSERT_EQ(dbresults(db), SUCCEED);
        ASSERT_EQ(dbnextrow(db), REG_ROW);
        ASSERT_NE(dbtxptr(db, 1), nullptr);
        std::string ptr((const char *)dbtxptr(db, 1), DBTXPLEN);
        std::string ts((const char *)dbtxtimestamp(db, 1), DBTXTSLEN);
        while (dbnextrow(db) != NO_MORE_ROWS) {
        }
        std::string bytes = c.bytes;
        ASSERT_EQ(dbwritetext(db, const_cast<char *>("ms_enc.v"),
                          (DBBINARY *)&ptr[0], DBTXPLEN, (DBBINARY *)&ts[0],
                          TRUE, DBINT(bytes.size()), (BYTE *)&bytes[0]),
                SUCCEED);
        EXPECT_EQ(first_row(db, "select v, datalength(v) from ms_enc"),
                std::string(c.value) + "|" + c.length);
        ASSERT_EQ(run(db, "drop table ms_enc"), SUCCEED);
    }
}

TEST_F(Mssql, CollationComparesWithoutCase)
{
    ASSERT_EQ(
            run(db, "create table #ci (id int, v varchar(10), n nvarchar(10))"),
            SUCCEED);
    ASSERT_EQ(run(db, "insert #ci values (1, 'abc', N'abc')\n"
                      "insert #ci values (2, 'ABC', N'ÉTÉ')\n"
                      "insert #ci values (3, 'b', N'été')\n"
                      "insert #ci values (4, 'é', N'e')"),
            SUCCEED);
    const struct {
        const char *sql;
        const char *row;
    } cases[] = {
            {"select case when 'a' = 'A' then 1 else 0 end", "1"},
            {"select case when 'é' = 'É' then 1 else 0 end", "1"},
            {"select case when 'e' = 'é' then 1 else 0 end", "0"},
            {"select case when 'ab' = 'ab  ' then 1 else 0 end", "1"},
            {"select count(*) from #ci where v = 'ABC'", "2"},
            {"select count(*) from #ci where v like 'a%'", "2"},
            {"select count(*) from #ci where n like N'ét_'", "2"},
            {"select count(*) from #ci where v like '[a-b]%'", "3"},
            {"select count(*) from #ci where v like '[^a]'", "2"},
            {"select count(*) from #ci where v like '%b%c'", "2"},
            {"select count(*) from #ci where v like 'a!%' escape '!'", "0"},
            {"select case when 'a%b' like 'A!%_' escape '!' then 1 end", "1"},
            {"select count(distinct v) from #ci", "3"},
            {"select count(*) from (select v from #ci group by v) g", "3"},
            {"select count(*) from #ci a join #ci b on a.v = b.v", "6"},
            /* e < é < f: letters first, then accents. */
            {"select min(v) + ',' + max(v) from #ci", "abc,é"},
            {"select top 1 id from #ci order by v desc, id", "4"},
            {"select charindex('B', 'abcb'), charindex('b', 'abcb', 3), "
             "charindex('É', 'café'), charindex('e', 'café')",
                    "2|4|4|0"},
            {"select upper('café ßx'), lower('ÉTÉ Ž')", "CAFÉ ßX|été ž"},
            {"declare @a varchar(5), @b varchar(5)\n"
             "select @a = 'x', @b = 'X'\n"
             "if @a = @b select 1 else select 0",
                    "1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(first_row(db, c.sql), c.row) << c.sql;
    }

    /* A character key is unique without regard to case. */
    ASSERT_EQ(run(db, "create table #uk (k varchar(10) primary key)"), SUCCEED);
    ASSERT_EQ(run(db, "insert #uk values ('Key')"), SUCCEED);
    take_messages();
    EXPECT_EQ(run(db, "insert #uk values ('KEY')"), FAIL);
    auto msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].find("duplicate key"), std::string::npos) << msgs[0];
    EXPECT_EQ(first_row(db, "select count(*) from #uk"), "1");
    /* Two values that code page 1252 makes one are one key. */
    ASSERT_EQ(run(db, "insert #uk values (N'\u4e2d')"), SUCCEED);
    EXPECT_EQ(run(db, "insert #uk values (N'\u65e5')"), FAIL);
    take_messages();
    EXPECT_EQ(first_row(db, "select count(*) from #uk where k = '?'"), "1");
    /* insert ... select goes through the code page too. */
    ASSERT_EQ(run(db, "create table #sel (v varchar(5) null)\n"
                      "insert #sel select N'a\u4e2d'"),
            SUCCEED);
    EXPECT_EQ(first_row(db, "select v from #sel"), "a?");
}

TEST_F(Mssql, CollateClauseInAnExpression)
{
    ASSERT_EQ(run(db, "create table #bin (id int, v varchar(10))\n"
                      "insert #bin values (1, 'abc')\n"
                      "insert #bin values (2, 'ABC')"),
            SUCCEED);
    const struct {
        const char *sql;
        const char *row;
    } cases[] = {
            {"select case when 'a' collate Latin1_General_BIN2 = 'A' "
             "then 1 else 0 end",
                    "0"},
            {"select case when 'a' COLLATE latin1_general_bin2 = 'a' "
             "then 1 else 0 end",
                    "1"},
            /* Trailing blanks are ignored in the binary collation too. */
            {"select case when 'ab' collate Latin1_General_BIN2 = 'ab  ' "
             "then 1 else 0 end",
                    "1"},
            {"select case when 'a' collate SQL_Latin1_General_CP1_CI_AS "
             "= 'A' then 1 else 0 end",
                    "1"},
            {"select count(*) from #bin where v collate Latin1_General_BIN2 "
             "= 'abc'",
                    "1"},
            {"select count(*) from #bin where v = 'abc'", "2"},
            {"select count(*) from #bin where v = replace(N'AB~C' collate "
             "Latin1_General_BIN2, N'~', N'') collate database_default",
                    "2"},
            {"select replace((N'a~b' + N'~C~') collate Latin1_General_BIN2, "
             "N'~', N'')",
                    "abC"},
            {"select upper(N'x\\~\ny' collate Latin1_General_BIN2)", "X\\~\nY"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(first_row(db, c.sql), c.row) << c.sql;
    }

    EXPECT_EQ(run(db, "select 'x' collate Nonesuch_CI_AS"), FAIL);
    EXPECT_EQ(take_messages(),
            std::vector<std::string>{
                    "448/16 Invalid collation 'Nonesuch_CI_AS'."});
}

TEST_F(Mssql, CodePageOfNarrowAndNationalValues)
{
    ASSERT_EQ(run(db, "create table #cp (id int, v varchar(10) null, "
                      "n nvarchar(10) null, t text null, nt ntext null)"),
            SUCCEED);
    /* What reaches each column: code page 1252 keeps é and €, not ∞ or
     * 中; the national columns keep everything. */
    ASSERT_EQ(run(db, "insert #cp values (1, 'é€∞', N'é€∞', '中', N'中')\n"
                      "insert #cp values (2, N'é€∞', N'中', N'中', N'中')\n"
                      "insert #cp values (3, '', N'', '', N'')\n"
                      "update #cp set v = N'x中' where id = 3"),
            SUCCEED);
    dbcmd(db, "select v, n, t, nt from #cp order by id");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbcoltype(db, 1), SYBCHAR);
    EXPECT_EQ(dbcoltype(db, 2), SYBCHAR);
    /* DB-Library shows an empty value as blanks: its length tells. */
    const char *rows[][4] = {{"é€?", "é€∞", "?", "中"},
            {"é€?", "中", "?", "中"}, {"x?", "", "", ""}};
    for (const auto &r : rows) {
        ASSERT_EQ(dbnextrow(db), REG_ROW);
        for (int c = 0; c < 4; c++) {
            if (*r[c] == '\0') {
                EXPECT_EQ(dbdatlen(db, c + 1), 0) << "column " << c;
            } else {
                EXPECT_EQ(text_of(db, c + 1), r[c]) << r[0] << " column " << c;
            }
        }
    }
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
    while (dbresults(db) == SUCCEED) {
    }

    const struct {
        const char *sql;
        const char *row;
    } cases[] = {
            {"select convert(varbinary(8), 'é')", "e9"},
            {"select convert(varbinary(8), N'é')", "e900"},
            {"select cast(N'中' as varbinary(8))", "2d4e"},
            {"select cast('中' as varbinary(8))", "3f"},
            {"select convert(varchar(10), N'a中')", "a?"},
            {"select convert(nvarchar(10), N'a中')", "a中"},
            {"declare @v varchar(10), @n nvarchar(10)\n"
             "select @v = N'中', @n = N'中'\nselect @v, @n",
                    "?|中"},
            {"declare @v varchar(2), @n nvarchar(2)\n"
             "select @v = 'ééé', @n = N'中文字'\nselect @v, @n",
                    "éé|中文"},
            {"select datalength(''), len(''), datalength('é'), "
             "datalength(N'é')",
                    "0|0|1|2"},
            {"select len('ab  '), datalength('ab  '), len(N'é ')", "2|4|1"},
            {"select datalength(n), datalength(v) from #cp where id = 1",
                    "6|3"},
            {"select datalength(c.n), datalength(c.v) from #cp c "
             "where id = 2",
                    "2|3"},
            {"select '' + 'x' + ''", "x"},
            {"select '[' + v + ']' from #cp where id = 3", "[x?]"},
            /* A backslash at a line end joins the lines. */
            {"select 'ab\\\ncd', 0x01\\\n02", "abcd|0102"},
            {"select 'ab\\\r\ncd', 'a\\b'", "abcd|a\\b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(first_row(db, c.sql), c.row) << c.sql;
    }
    /* An empty value is empty, not one blank. */
    dbcmd(db, "select '', v from #cp where id = 3");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(dbdatlen(db, 1), 0);
    while (dbnextrow(db) != NO_MORE_ROWS) {
    }
}

/* The column names of the first result set of `sql`, joined by "|", and
 * its rows after them. */
std::vector<std::string>
names_and_rows(DBPROCESS *db, const std::string &sql)
{
    std::vector<std::string> out;
    dbcmd(db, sql.c_str());
    if (dbsqlexec(db) != SUCCEED || dbresults(db) != SUCCEED) {
        return {"(failed)"};
    }
    std::string names;
    for (int c = 1; c <= dbnumcols(db); c++) {
        names += (c > 1 ? "|" : "") + std::string(dbcolname(db, c));
    }
    out.push_back(names);
    while (dbnextrow(db) == REG_ROW) {
        std::string r;
        for (int c = 1; c <= dbnumcols(db); c++) {
            r += (c > 1 ? "|" : "") + text_of(db, c);
        }
        out.push_back(r);
    }
    while (dbresults(db) == SUCCEED) {
        while (dbnextrow(db) == REG_ROW) {
        }
    }
    return out;
}

TEST_F(Mssql, CatalogViewsAndProcedures)
{
    ASSERT_EQ(run(db, "create table ms_cat (id int primary key, "
                      "name nvarchar(20) null, code char(4) default 'x', "
                      "amount numeric(9,2) null, at datetime null)\n"
                      "create table ms_cat_ref (r int, "
                      "cat int references ms_cat (id))"),
            SUCCEED);
    using Rows = std::vector<std::string>;
    const struct {
        const char *sql;
        Rows rows; /* the column names, then the rows */
    } cases[] = {
            {"select * from INFORMATION_SCHEMA.TABLES "
             "where TABLE_NAME like 'MS[_]CAT%' order by TABLE_NAME",
                    {"TABLE_CATALOG|TABLE_SCHEMA|TABLE_NAME|TABLE_TYPE",
                            "master|dbo|ms_cat|BASE TABLE",
                            "master|dbo|ms_cat_ref|BASE TABLE"}},
            {"select COLUMN_NAME, ORDINAL_POSITION, COLUMN_DEFAULT, "
             "IS_NULLABLE, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
             "CHARACTER_OCTET_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, "
             "DATETIME_PRECISION, CHARACTER_SET_NAME, COLLATION_NAME "
             "from information_schema.columns where table_name = 'MS_CAT' "
             "order by ORDINAL_POSITION",
                    {"COLUMN_NAME|ORDINAL_POSITION|COLUMN_DEFAULT|IS_NULLABLE|"
                     "DATA_TYPE|CHARACTER_MAXIMUM_LENGTH|"
                     "CHARACTER_OCTET_LENGTH|NUMERIC_PRECISION|NUMERIC_SCALE|"
                     "DATETIME_PRECISION|CHARACTER_SET_NAME|COLLATION_NAME",
                            "id|1|NULL|NO|int|NULL|NULL|10|0|NULL|NULL|NULL",
                            "name|2|NULL|YES|nvarchar|20|40|NULL|NULL|NULL|"
                            "UNICODE|SQL_Latin1_General_CP1_CI_AS",
                            "code|3|'x'|NO|char|4|4|NULL|NULL|NULL|iso_1|"
                            "SQL_Latin1_General_CP1_CI_AS",
                            "amount|4|NULL|YES|numeric|NULL|NULL|9|2|NULL|"
                            "NULL|NULL",
                            "at|5|NULL|YES|datetime|NULL|NULL|NULL|NULL|3|"
                            "NULL|NULL"}},
            {"select o.name, o.type, c.name, c.xtype, c.isnullable, c.length "
             "from sysobjects o join syscolumns c on c.id = o.id "
             "where o.name = 'MS_CAT' and c.colid <= 2 order by c.colid",
                    {"name|type|name|xtype|isnullable|length",
                            "ms_cat|U|id|56|0|4", "ms_cat|U|name|231|1|40"}},
            {"select TABLE_NAME from master.information_schema.tables "
             "where TABLE_NAME = 'ms_cat'",
                    {"TABLE_NAME", "ms_cat"}},
            {"exec sp_tables 'ms_cat'",
                    {"TABLE_QUALIFIER|TABLE_OWNER|TABLE_NAME|TABLE_TYPE|"
                     "REMARKS",
                            "master|dbo|ms_cat|TABLE|NULL"}},
            {"exec sp_columns ms_cat, @column_name = 'name'",
                    {"TABLE_QUALIFIER|TABLE_OWNER|TABLE_NAME|COLUMN_NAME|"
                     "DATA_TYPE|TYPE_NAME|PRECISION|LENGTH|SCALE|RADIX|"
                     "NULLABLE|REMARKS|COLUMN_DEF|SQL_DATA_TYPE|"
                     "SQL_DATETIME_SUB|CHAR_OCTET_LENGTH|ORDINAL_POSITION|"
                     "IS_NULLABLE|SS_DATA_TYPE",
                            "master|dbo|ms_cat|name|-9|nvarchar|20|40|NULL|"
                            "NULL|1|NULL|NULL|-9|NULL|40|2|YES|39"}},
            {"exec sp_columns ms_cat, @column_name = 'id'",
                    {"TABLE_QUALIFIER|TABLE_OWNER|TABLE_NAME|COLUMN_NAME|"
                     "DATA_TYPE|TYPE_NAME|PRECISION|LENGTH|SCALE|RADIX|"
                     "NULLABLE|REMARKS|COLUMN_DEF|SQL_DATA_TYPE|"
                     "SQL_DATETIME_SUB|CHAR_OCTET_LENGTH|ORDINAL_POSITION|"
                     "IS_NULLABLE|SS_DATA_TYPE",
                            "master|dbo|ms_cat|id|4|int|10|4|0|10|0|NULL|NULL|"
                            "4|NULL|NULL|1|NO|56"}},
            {"exec sp_pkeys ms_cat",
                    {"TABLE_QUALIFIER|TABLE_OWNER|TABLE_NAME|COLUMN_NAME|"
                     "KEY_SEQ|PK_NAME",
                            "master|dbo|ms_cat|id|1|ms_cat_pk"}},
            {"exec sp_fkeys @pktable_name = 'ms_cat'",
                    {"PKTABLE_QUALIFIER|PKTABLE_OWNER|PKTABLE_NAME|"
                     "PKCOLUMN_NAME|FKTABLE_QUALIFIER|FKTABLE_OWNER|"
                     "FKTABLE_NAME|FKCOLUMN_NAME|KEY_SEQ|UPDATE_RULE|"
                     "DELETE_RULE|FK_NAME|PK_NAME|DEFERRABILITY",
                            "master|dbo|ms_cat|id|master|dbo|ms_cat_ref|cat|1|"
                            "1|1|ms_cat_ref_fk1|ms_cat_pk|7"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(names_and_rows(db, c.sql), c.rows) << c.sql;
    }
    ASSERT_EQ(run(db, "drop table ms_cat_ref, ms_cat"), SUCCEED);
}

TEST_F(Mssql, MaxTypesAndLongShortForms)
{
    /* varchar(max) and varbinary(max) go out as PLP, which DB-Library
     * reports as char and binary of length 2147483647; varchar(8000) is
     * the longest short form. Values arrive whole, cut by set textsize as
     * text and image are. */
    ASSERT_EQ(run(db, "create table ms_max (vc varchar(max) null, "
                      "vb varbinary(max) null, v8 varchar(8000) null)"),
            SUCCEED);
    std::string vc(100000, 'a');
    std::string v8(8000, 'b');
    std::string hex;
    for (int i = 0; i < 9000; i++) {
        hex += "ab";
    }
    ASSERT_EQ(run(db, "insert ms_max values ('" + vc + "', 0x" + hex + ", '"
                              + v8 + "')"),
            SUCCEED);
    for (int textsize : {200000, 5000}) {
        ASSERT_EQ(run(db, "set textsize " + std::to_string(textsize)), SUCCEED);
        dbcmd(db, "select vc, vb, v8 from ms_max");
        ASSERT_EQ(dbsqlexec(db), SUCCEED);
        ASSERT_EQ(dbresults(db), SUCCEED);
        EXPECT_EQ(dbcoltype(db, 1), SYBCHAR);
        EXPECT_EQ(dbcoltype(db, 2), SYBBINARY);
        EXPECT_EQ(dbcoltype(db, 3), SYBCHAR);
        EXPECT_EQ(dbcollen(db, 1), 2147483647);
        EXPECT_EQ(dbcollen(db, 2), 2147483647);
        ASSERT_EQ(dbnextrow(db), REG_ROW);
        std::size_t shown = static_cast<std::size_t>(textsize);
        EXPECT_EQ(dbdatlen(db, 1),
                static_cast<DBINT>(std::min(shown, vc.size())));
        EXPECT_EQ(dbdatlen(db, 2),
                static_cast<DBINT>(std::min(shown, hex.size() / 2)));
        EXPECT_EQ(dbdatlen(db, 3), 8000);
        EXPECT_EQ(std::string(
                          reinterpret_cast<const char *>(dbdata(db, 3)), 8000),
                v8);
        EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
        EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
    }
    /* Beyond 8000 a length needs max; the Sybase family keeps 255. */
    EXPECT_EQ(run(db, "create table ms_long (v varchar(8001))"), FAIL);
    ASSERT_EQ(run(db, "drop table ms_max"), SUCCEED);
}

TEST_F(Mssql, TextSizeCountsCharactersOfTheCodePage)
{
    /* Text travels in code page 1252, one byte a character, so set
     * textsize cuts after that many characters, never inside one; ntext
     * travels in UTF-16, two bytes a character. */
    ASSERT_EQ(
            run(db, "create table ms_ts (t text null, n ntext null)"), SUCCEED);
    ASSERT_EQ(run(db, "insert ms_ts values ('abcdefghi\xc3\xa9z', "
                      "'abcdefghi\xc3\xa9z')"),
            SUCCEED);
    const struct {
        const char *textsize;
        const char *shown;
    } cases[] = {{"9", "abcdefghi|abcd"}, {"10", "abcdefghi\xc3\xa9|abcde"},
            {"11", "abcdefghi\xc3\xa9z|abcde"},
            {"20", "abcdefghi\xc3\xa9z|abcdefghi\xc3\xa9"},
            {"22", "abcdefghi\xc3\xa9z|abcdefghi\xc3\xa9z"}};
    for (const auto &c : cases) {
        ASSERT_EQ(run(db, std::string("set textsize ") + c.textsize), SUCCEED);
        dbcmd(db, "select t, n from ms_ts");
        ASSERT_EQ(dbsqlexec(db), SUCCEED);
        EXPECT_EQ(all_rows(db), std::vector<std::string>{c.shown})
                << "textsize " << c.textsize;
    }
    ASSERT_EQ(run(db, "drop table ms_ts"), SUCCEED);
}

TEST_F(Mssql, CancelInTheMiddleOfALargeResult)
{
    ASSERT_NO_FATAL_FAILURE(cancel_in_a_large_result(db));

    /* The connection is usable at once, and a cancel after a complete but
     * unread reply is answered too. */
    dbcmd(db, "select count(*) from #big");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"262144"}));
    dbcmd(db, "select 1 select 2");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(dbcancel(db), SUCCEED);
    dbcmd(db, "select 42");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"42"}));
}

int
main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnv);
    return RUN_ALL_TESTS();
}
