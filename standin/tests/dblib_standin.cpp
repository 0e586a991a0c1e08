/*
 * dblib_standin.cpp --
 *
 *	kestrin-standin through FreeTDS DB-Library: a private server is
 *	started for the program (KESTRIN_STANDIN names the binary) and every
 *	test talks to it as a client application would: logins, every type's
 *	value and dbcoltype, result sets and counts, messages, use, cancel,
 *	many connections, and requests no client library would send.
 */

/* DB-Library's SUCCEED is a value; GoogleTest's would be a macro call. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>

#include <sybfront.h>
#include <sybdb.h>

#include "dblib_helpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;      /* the server's private directory */
std::string g_ifile;    /* its interfaces file */
std::string g_password; /* made up for this run */
int g_port = 0;
pid_t g_pid = -1;

struct Msg {
    DBPROCESS *dbproc;
    int number;
    int severity;
    std::string text;
    std::string proc;
    int line;
};
std::mutex g_mu;
std::vector<Msg> g_msgs;
std::vector<int> g_errors;

extern "C" int
on_message(DBPROCESS *dbproc, DBINT no, int, int sev, char *text, char *,
        char *proc, int line)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_msgs.push_back(
            {dbproc, int(no), sev, text ? text : "", proc ? proc : "", line});
    return 0;
}

extern "C" int
on_error(DBPROCESS *, int, int dberr, int, char *, char *)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_errors.push_back(dberr);
    return INT_CANCEL;
}

/* Messages received for `dbproc` (any, if null) since the last call, then
 * forgotten. */
std::vector<Msg>
take_messages(DBPROCESS *dbproc)
{
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<Msg> mine, rest;
    for (auto &m : g_msgs) {
        (dbproc == nullptr || m.dbproc == dbproc ? mine : rest).push_back(m);
    }
    g_msgs = rest;
    return mine;
}

/* Starts the server and waits for its "listening on" line. */
void
start_server()
{
    const char *bin = std::getenv("KESTRIN_STANDIN");
    ASSERT_NE(bin, nullptr) << "KESTRIN_STANDIN is not set";
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
            + "/standin-dblib-XXXXXX";
    ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
    g_dir = tmpl;
    g_ifile = g_dir + "/interfaces";
    g_password = "pw" + std::to_string(getpid()) + "x";
    std::string pwfile = g_dir + "/password";
    FILE *f = std::fopen(pwfile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s\n", g_password.c_str());
    std::fclose(f);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    g_pid = fork();
    ASSERT_GE(g_pid, 0);
    if (g_pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        unsetenv("KESTRIN_STANDIN_PASSWORD");
        /* Its temporary folder goes inside ours, which TearDown removes
         * however the server ended. */
        setenv("TMPDIR", g_dir.c_str(), 1);
        execl(bin, bin, "--password-file", pwfile.c_str(), "--interfaces",
                g_ifile.c_str(), "--name", "STANDIN", (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    ASSERT_EQ(
            std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &g_port), 1)
            << "the server said: " << line;
}

class ServerEnv : public ::testing::Environment {
  public:
    void SetUp() override
    {
        unsetenv("TDSVER");
        start_server();
        ASSERT_EQ(dbinit(), SUCCEED);
        dbmsghandle(on_message);
        dberrhandle(on_error);
        dbsetifile(const_cast<char *>(g_ifile.c_str()));
    }
    void TearDown() override
    {
        dbexit();
        if (g_pid > 0) {
            kill(g_pid, SIGTERM);
            int status = 0;
            waitpid(g_pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << "the server did not exit cleanly";
        }
        std::string cmd = "rm -rf '" + g_dir + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "could not remove %s\n", g_dir.c_str());
        }
    }
};

DBPROCESS *
connect(const char *user = "sa", const char *password = nullptr)
{
    LOGINREC *login = dblogin();
    DBSETLUSER(login, user);
    DBSETLPWD(login, password ? password : g_password.c_str());
    DBSETLAPP(login, "standin-dblib");
    DBSETLCHARSET(login, "UTF-8");
    DBPROCESS *dbproc = dbopen(login, "STANDIN");
    dbloginfree(login);
    return dbproc;
}

class Standin : public ::testing::Test {
  protected:
    void SetUp() override
    {
        db = connect();
        ASSERT_NE(db, nullptr);
        take_messages(db);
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

TEST(Login, AcceptedAndRefused)
{
    DBPROCESS *ok = connect();
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(dbname(ok), "master");
    EXPECT_STREQ(dbservcharset(ok), "utf8");
    dbclose(ok);

    struct {
        const char *user;
        const char *password;
    } refused[] = {{"sa", "wrong"}, {"nobody", nullptr}, {"sa", ""}};
    for (const auto &r : refused) {
        take_messages(nullptr);
        EXPECT_EQ(connect(r.user, r.password), nullptr) << r.user;
        bool saw = false;
        for (const auto &m : take_messages(nullptr)) {
            if (m.number == 4002 && m.severity == 14
                    && m.text == "Login failed.") {
                saw = true;
            }
        }
        EXPECT_TRUE(saw) << "no 4002 for " << r.user;
    }
}

TEST_F(Standin, SpidAndPacketSize)
{
    dbcmd(db, "select @@spid");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_GT(std::atoi(text_of(db, 1).c_str()), 0);
    EXPECT_EQ(dbspid(db), std::atoi(text_of(db, 1).c_str()));
    while (dbnextrow(db) != NO_MORE_ROWS) {
    }

    /* A larger packet size is granted and used for a long reply. */
    LOGINREC *login = dblogin();
    DBSETLUSER(login, "sa");
    DBSETLPWD(login, g_password.c_str());
    DBSETLPACKET(login, 4096);
    DBPROCESS *big = dbopen(login, "STANDIN");
    dbloginfree(login);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(dbgetpacket(big), 4096);
    std::string sql = "select '" + std::string(200, 'x') + "'";
    for (int i = 0; i < 60; i++) {
        sql += " union all select '" + std::string(200, 'x') + "'";
    }
    dbcmd(big, sql.c_str());
    ASSERT_EQ(dbsqlexec(big), SUCCEED);
    ASSERT_EQ(dbresults(big), SUCCEED);
    int rows = 0;
    while (dbnextrow(big) == REG_ROW) {
        rows++;
    }
    EXPECT_EQ(rows, 61);
    dbclose(big);
}

TEST_F(Standin, EveryTypeValueAndColtype)
{
    struct Case {
        const char *decl;
        const char *literal;
        int coltype;      /* what dbcoltype reports for a nullable column */
        const char *text; /* the value converted to text by DB-Library */
    };
    const Case cases[] = {
            {"tinyint", "255", SYBINT1, "255"},
            {"smallint", "-32768", SYBINT2, "-32768"},
            {"int", "2147483647", SYBINT4, "2147483647"},
            {"real", "1.5", SYBREAL, "1.5"},
            {"float", "-2.25", SYBFLT8, "-2.25"},
            {"double precision", "0.125", SYBFLT8, "0.125"},
            {"money", "1234.5678", SYBMONEY, "1234.5678"},
            {"money", "-99.99", SYBMONEY, "-99.9900"},
            {"smallmoney", "-214748.3648", SYBMONEY4, "-214748.3648"},
            {"datetime", "'2024-02-29 13:45:30.500'", SYBDATETIME,
                    "Feb 29 2024  1:45:30:500PM"},
            {"smalldatetime", "'2024-02-29 13:45'", SYBDATETIME4,
                    "Feb 29 2024  1:45:00:000PM"},
            {"char(5)", "'abc'", SYBCHAR, "abc  "},
            {"varchar(10)", "'abc'", SYBCHAR, "abc"},
            {"varchar(10)", "''", SYBCHAR, " "},
            {"binary(2)", "0x0102", SYBBINARY, "0102"},
            {"varbinary(4)", "0xff", SYBBINARY, "ff"},
            {"numeric(10,2)", "12345678.91", SYBNUMERIC, "12345678.91"},
            {"decimal(18,4)", "-1234.5678", SYBDECIMAL, "-1234.5678"},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.decl) + " " + c.literal);
        std::string t = "#t" + std::to_string(i++);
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
        EXPECT_EQ(dbdata(db, 1), nullptr);
        EXPECT_EQ(dbdatlen(db, 1), 0);
        EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
        EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
    }

    /* Not-null columns use the fixed types; bit is never nullable. */
    ASSERT_EQ(run(db, "create table #f (i int not null, b bit, m money not "
                      "null, d datetime not null)"),
            SUCCEED);
    ASSERT_EQ(run(db, "insert #f values (7, 1, 2.5, '1900-01-01')"), SUCCEED);
    dbcmd(db, "select i, b, m, d from #f");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    const int fixed[] = {SYBINT4, SYBBIT, SYBMONEY, SYBDATETIME};
    for (int col = 1; col <= 4; col++) {
        EXPECT_EQ(dbcoltype(db, col), fixed[col - 1]) << col;
    }
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(*(DBINT *)dbdata(db, 1), 7);
    EXPECT_EQ(*(DBBIT *)dbdata(db, 2), 1);
    DBMONEY *m = (DBMONEY *)dbdata(db, 3);
    EXPECT_EQ((int64_t(m->mnyhigh) << 32) | m->mnylow, 25000);
    DBDATETIME *d = (DBDATETIME *)dbdata(db, 4);
    EXPECT_EQ(d->dtdays, 0);
    EXPECT_EQ(d->dttime, 0);
    while (dbnextrow(db) != NO_MORE_ROWS) {
    }
}

namespace {

/* A result column's type as the real server's name for it: "int",
 * "money", "numeric(10,2)", "char(3)" (DB-Library reports varchar as
 * char). */
std::string
col_type(DBPROCESS *db, int col)
{
    DBTYPEINFO *ti = dbcoltypeinfo(db, col);
    switch (dbcoltype(db, col)) {
    case SYBINT4:
        return "int";
    case SYBFLT8:
        return "float";
    case SYBMONEY:
        return "money";
    case SYBMONEY4:
        return "smallmoney";
    case SYBCHAR:
        return "char(" + std::to_string(dbcollen(db, col)) + ")";
    case SYBNUMERIC:
    case SYBDECIMAL:
        return std::string(
                       dbcoltype(db, col) == SYBNUMERIC ? "numeric" : "decimal")
               + "(" + std::to_string(ti->precision) + ","
               + std::to_string(ti->scale) + ")";
    default:
        return "type " + std::to_string(dbcoltype(db, col));
    }
}

/* The rows of the last result set of `sql` as "type text|type text...",
 * and the numbers and texts of the messages it drew, "257 Implicit ...". */
std::vector<std::string>
typed_rows(DBPROCESS *db, const std::string &sql)
{
    std::vector<std::string> rows;
    dbcmd(db, sql.c_str());
    /* A batch whose first statement fails still has the others' results
     * to read. */
    dbsqlexec(db);
    {
        RETCODE rc;
        for (int n = 0; n < 100 && (rc = dbresults(db)) != NO_MORE_RESULTS
                        && !dbdead(db);
                n++) {
            if (rc != SUCCEED) {
                continue;
            }
            while (dbnextrow(db) == REG_ROW) {
                std::string r;
                for (int c = 1; c <= dbnumcols(db); c++) {
                    r += (c > 1 ? "|" : "") + col_type(db, c) + " "
                         + text_of(db, c);
                }
                rows.push_back(r);
            }
        }
    }
    for (const auto &m : take_messages(db)) {
        rows.push_back(std::to_string(m.number) + " " + m.text);
    }
    return rows;
}

/* A batch and the rows and messages typed_rows gives for it. */
struct RowsCase {
    std::string sql;
    std::vector<std::string> rows;
};

void
expect_rows(DBPROCESS *db, const std::vector<RowsCase> &cases)
{
    for (const RowsCase &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(typed_rows(db, c.sql), c.rows);
    }
}

const std::string kOverflow = "3606 Arithmetic overflow occurred.";
const std::string kInsertCount = "213 Insert error: column name or number of "
                                 "supplied values does not match table "
                                 "definition.";
const std::string k38 = "99999999999999999999999999999999999999";

} // namespace

/* Money is a 64-bit count of ten-thousandths, numeric exact to 38 digits:
 * each end of each range goes in and comes out unchanged through a
 * column, convert and a variable, and one step beyond fails. */
TEST_F(Standin, ExactValuesAtTheEndsOfTheirRanges)
{
    struct Case {
        const char *type;
        std::string literal;
        std::string text; /* as DB-Library prints it; "" for overflow */
    };
    const Case cases[] = {
            {"money", "922337203685477.5807", "922337203685477.5807"},
            {"money", "-922337203685477.5808", "-922337203685477.5808"},
            {"money", "900000000000000.1234", "900000000000000.1234"},
            {"money", "922337203685477.5808", ""},
            {"money", "-922337203685477.5809", ""},
            {"smallmoney", "214748.3647", "214748.3647"},
            {"smallmoney", "-214748.3648", "-214748.3648"},
            {"smallmoney", "214748.3648", ""},
            {"smallmoney", "-214748.3649", ""},
            {"numeric(38,0)", k38, k38},
            {"numeric(38,0)", "-" + k38, "-" + k38},
            {"numeric(38,0)", "1" + k38.substr(1) + "0", ""},
            {"numeric(38,38)", "0." + k38, "0." + k38},
            {"numeric(38,38)", "-0." + k38, "-0." + k38},
            {"numeric(38,38)", "1.0", ""},
            {"numeric(20,4)", "1234567890123456.7891", "1234567890123456.7891"},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.literal);
        std::string t = "#e" + std::to_string(k++);
        ASSERT_EQ(run(db, "create table " + t + " (v " + c.type + " null)"),
                SUCCEED);
        take_messages(db);
        std::string want_type = c.type;
        std::vector<std::string> want = {want_type + " " + c.text};
        if (c.text.empty()) {
            want = {kOverflow};
        }
        EXPECT_EQ(typed_rows(db, "insert " + t + " values (" + c.literal
                                         + ") select v from " + t),
                c.text.empty() ? want : std::vector<std::string>{want[0]});
        EXPECT_EQ(typed_rows(db, "select convert(" + std::string(c.type) + ", "
                                         + c.literal + ")"),
                want);
        /* The failed assignment leaves the variable as it was; the batch goes
         * on (see the differences in the README). */
        if (c.text.empty()) {
            want.insert(want.begin(), want_type + " NULL");
        }
        EXPECT_EQ(typed_rows(db, "declare @v " + std::string(c.type)
                                         + " select @v = " + c.literal
                                         + " select @v"),
                want);
    }
}

/* + - * / follow the real server's precision and scale; comparisons,
 * ordering, grouping and aggregates of exact values are exact. */
TEST_F(Standin, ExactArithmeticComparisonAndAggregates)
{
    expect_rows(db,
            {
                    {"select 1.5 + 2.25, 1.5 - 2.25",
                            {"numeric(4,2) 3.75|numeric(4,2) "
                             "-0.75"}},
                    {"select 1.5 * 2.25, 1.0 / 3",
                            {"numeric(6,3) 3.375|numeric(13,12) "
                             "0.333333333333"}},
                    {"select convert(numeric(20,4), 1234567890123456.7891) * "
                     "10",
                            {"numeric(31,4) 12345678901234567.8910"}},
                    {"select convert(money, 2.5) * 3, convert(money, 10) / 4",
                            {"money 7.5000|money 2.5000"}},
                    {"select convert(money, 900000000000000.1234) + 0.0001",
                            {"numeric(20,4) 900000000000000.1235"}},
                    {"select convert(numeric(38,0), " + k38 + ") + 1",
                            {kOverflow}},
                    {"select convert(money, 922337203685477.5807) + "
                     "convert(money, "
                     "0.0001)",
                            {kOverflow}},
                    {"select -convert(money, -922337203685477.5808)",
                            {kOverflow}},
                    {"select 1.5 / 0", {"3607 Divide by zero occurred."}},
                    {"create table #x (k numeric(30,10) not null, m money "
                     "null)\n"
                     "insert #x values (12345678901234567890.0000000001, 1.1)\n"
                     "insert #x values (12345678901234567890.0000000002, 2.2)\n"
                     "insert #x values (12345678901234567890.0000000001, 3.3)\n"
                     "insert #x values (-1, 900000000000000.0001)\n"
                     "select k, count(*), sum(m) from #x group by k order by k",
                            {"numeric(30,10) -1.0000000000|int 1|money "
                             "900000000000000.0001",
                                    "numeric(30,10) "
                                    "12345678901234567890.0000000001|int "
                                    "2|money "
                                    "4.4000",
                                    "numeric(30,10) "
                                    "12345678901234567890.0000000002|int "
                                    "1|money "
                                    "2.2000"}},
                    {"select count(*) from #x where k = "
                     "12345678901234567890.0000000001",
                            {"int 2"}},
                    {"select count(distinct k), min(k), max(m) from #x",
                            {"int 3|numeric(30,10) -1.0000000000|money "
                             "900000000000000.0001"}},
                    {"select count(*) from #x where m > 2 and m < "
                     "900000000000000.0001",
                            {"int 2"}},
                    {"select avg(m) from #x where k > 0", {"money 2.2000"}},
                    {"select count(*) from #x where m between 1.1 and 2.2 or m "
                     "in "
                     "(3.3, 7)",
                            {"int 3"}},
                    {"select count(*) from #x where m not between 2 and 4 and "
                     "m not "
                     "in (1.1)",
                            {"int 1"}},
                    {"select abs(convert(money, -2.5)), "
                     "round(convert(numeric(10,3), "
                     "2.345), 2), round(-2.5, 0)",
                            {"money 2.5000|numeric(10,3) 2.350|numeric(2,1) "
                             "-3.0"}},
            });
    /* Equal values are one key, whatever digits they were written with. */
    std::vector<std::string> got =
            typed_rows(db, "create table #u (k numeric(5,2) not null unique)\n"
                           "insert #u values (1.5)\ninsert #u values (1.50)");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 5), "2601 ");
}

/* convert and cast keep the type they name. A conversion that drops
 * scale truncates, as the real server's explicit conversions do; money
 * rounds to its four places; an implicit one that would lose digits is
 * refused with 241. */
TEST_F(Standin, ConvertAndCastKeepTheirTypes)
{
    expect_rows(db,
            {
                    {"select convert(numeric(10,2), 1.234), "
                     "convert(numeric(10,2), "
                     "1.235), convert(numeric(10,2), -1.239)",
                            {"numeric(10,2) 1.23|numeric(10,2) "
                             "1.23|numeric(10,2) "
                             "-1.23"}},
                    {"select convert(numeric(5,2), '3.14159'), "
                     "convert(decimal(6,3), "
                     "2.5)",
                            {"numeric(5,2) 3.14|decimal(6,3) 2.500"}},
                    {"select convert(money, 1.23456), convert(money, 1.23455)",
                            {"money 1.2346|money 1.2346"}},
                    {"select cast('abcdef' as varchar(3)), cast(2 as "
                     "numeric(5,1))",
                            {"char(3) abc|numeric(5,1) 2.0"}},
                    {"declare @d numeric(10,2) select @d = 1.25\n"
                     "select cast(@d * 2 as numeric(20,10))",
                            {"numeric(20,10) 2.5000000000"}},
                    {"select cast(1.5 as float), cast('12' as int)",
                            {"float 1.5|int 12"}},
                    {"declare @n numeric(10,2) select @n = 1.235",
                            {"241 Scale error during implicit conversion of "
                             "NUMERIC "
                             "value '1.235' to a NUMERIC field."}},
            });
}

/* A type the real server does not have is refused wherever it is named. */
TEST_F(Standin, UnknownTypeNamesAreRefused)
{
    struct Case {
        const char *sql;
        const char *type;
    };
    const Case cases[] = {
            {"create table #w (a nosuchtype null)", "nosuchtype"},
            {"create table #w (a sql_variant null)", "sql_variant"},
            {"select cast('x' as datetimeoffset)", "datetimeoffset"},
            {"select cast('<a/>' as xml)", "xml"},
            {"select convert(nosuchtype, '12')", "nosuchtype"},
            {"select convert(xml, '<a/>') from sysobjects where 1 = 0", "xml"},
            {"declare @v sql_variant", "sql_variant"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(typed_rows(db, c.sql),
                std::vector<std::string>{
                        "2715 Can't find type '" + std::string(c.type) + "'."});
    }
}

/* A declare inside a loop declares once for the batch or procedure: it
 * sends nothing and raises no 134 on the later passes. */
TEST_F(Standin, DeclareInsideALoop)
{
    EXPECT_EQ(typed_rows(db, "declare @i int select @i = 0\n"
                             "while @i < 3 begin\n"
                             "    declare @x int\n"
                             "    select @x = @i, @i = @i + 1\n"
                             "end\n"
                             "select @i, @x"),
            (std::vector<std::string>{"int 3|int 2"}));
    ASSERT_EQ(run(db, "create procedure s4_loop as\n"
                      "declare @n int select @n = 0\n"
                      "while @n < 2 begin declare @y varchar(5) select @n = "
                      "@n + 1 end\n"
                      "select @n"),
            SUCCEED);
    EXPECT_EQ(typed_rows(db, "s4_loop"), (std::vector<std::string>{"int 2"}));
    EXPECT_EQ(typed_rows(db, "exec s4_loop"),
            (std::vector<std::string>{"int 2"}));
    EXPECT_EQ(typed_rows(db, "declare @a int declare @a int select 1"),
            (std::vector<std::string>{
                    "134 The variable name '@a' has already been declared. "
                    "Variable names must be unique within a query batch or "
                    "stored procedure."}));
}

/* Character data is not turned into a number unasked: comparisons,
 * inserts, updates, assignments and arithmetic refuse it with 257. */
TEST_F(Standin, ImplicitCharacterToNumberIsRefused)
{
    ASSERT_EQ(run(db, "create table #n (id int, m money null, c char(4) null, "
                      "v varchar(9) null)\n"
                      "insert #n values (5, 1.5, 'ab', 'x')"),
            SUCCEED);
    take_messages(db);
    auto refused = [](const char *from, const char *to) {
        return std::vector<std::string>{
                std::string("257 Implicit conversion from datatype '") + from
                + "' to '" + to
                + "' is not allowed.  Use the CONVERT function to run this "
                  "query."};
    };
    expect_rows(db,
            {
                    {"select id from #n where id = '5'",
                            refused("VARCHAR", "INT")},
                    {"select id from #n where '5' = id",
                            refused("VARCHAR", "INT")},
                    {"select id from #n where m > '1'",
                            refused("VARCHAR", "MONEY")},
                    {"select id from #n where c = 5", refused("CHAR", "INT")},
                    {"select id from #n where v <> id",
                            refused("VARCHAR", "INT")},
                    {"insert #n (id) values ('123')",
                            refused("VARCHAR", "INT")},
                    {"insert #n values (6, '2.5', 'a', 'b')",
                            refused("VARCHAR", "MONEY")},
                    {"update #n set id = '7'", refused("VARCHAR", "INT")},
                    {"declare @i int select @i = 'x'",
                            refused("VARCHAR", "INT")},
                    {"declare @m money set @m = '1'",
                            refused("VARCHAR", "MONEY")},
                    {"select 1 + '2'", refused("VARCHAR", "INT")},
                    {"select id * v from #n", refused("VARCHAR", "INT")},
                    /* What is allowed: convert, and numbers against numbers. */
                    {"select id from #n where id = convert(int, '5') and m = "
                     "1.5",
                            {"int 5"}},
                    {"select convert(int, rtrim(c) + '1') from #n",
                            {"249 Syntax error during explicit conversion of "
                             "VARCHAR "
                             "value 'ab1' to a INT field."}},
            });
}

/* An insert that names no columns gives the values of the columns other
 * than the identity column, in order, from values or a select; the
 * identity column numbers the rows. */
TEST_F(Standin, InsertWithoutColumnsSkipsTheIdentityColumn)
{
    ASSERT_EQ(run(db, "create table #idt (id numeric(10,0) identity, a int, "
                      "b varchar(5) null)\n"
                      "create table idp (id int identity, a int)\n"
                      "create table #dv (id int identity, c int null)\n"
                      "create table #src (x int, y varchar(5))\n"
                      "insert #src values (7, 'seven')"),
            SUCCEED);
    take_messages(db);
    expect_rows(db,
            {
                    {"insert #idt values (1, 'one')\n"
                     "insert into #idt values (2, null)\n"
                     "insert #idt select x, y from #src\n"
                     "insert #idt (a) values (4)\n"
                     "select id, a, b from #idt order by id",
                            {"int 1|int 1|char(5) one",
                                    "int 2|int 2|char(5) NULL",
                                    "int 3|int 7|char(5) seven",
                                    "int 4|int 4|char(5) NULL"}},
                    {"insert idp values (5) insert master..idp values (6) "
                     "insert master.dbo.idp values (7) select id, a from idp",
                            {"int 1|int 5", "int 2|int 6", "int 3|int 7"}},
                    {"insert #dv default values select id, c from #dv",
                            {"int 1|int NULL"}},
                    /* too few values, or the identity column's too */
                    {"insert #idt values (1)", {kInsertCount}},
                    {"insert #idt select * from #idt", {kInsertCount}},
            });
}

TEST_F(Standin, SeveralResultSetsAndCounts)
{
    ASSERT_EQ(run(db, "create table #r (a int, b varchar(10))"), SUCCEED);
    dbcmd(db, "insert #r values (1, 'one') insert #r values (2, 'two')\n"
              "insert #r values (3, 'three')\n"
              "select a from #r where a < 3 order by a\n"
              "select b, a from #r order by a desc\n"
              "update #r set b = 'x' where a > 1\n"
              "select a from #r where a > 100");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(dbresults(db), SUCCEED);
        EXPECT_EQ(dbnumcols(db), 0);
        EXPECT_EQ(dbcount(db), 1);
    }
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnumcols(db), 1);
    int rows = 0;
    while (dbnextrow(db) == REG_ROW) {
        rows++;
    }
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(dbcount(db), 2);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnumcols(db), 2);
    EXPECT_STREQ(dbcolname(db, 1), "b");
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(text_of(db, 1), "three");
    EXPECT_EQ(text_of(db, 2), "3");
    while (dbnextrow(db) == REG_ROW) {
    }
    EXPECT_EQ(dbcount(db), 3);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbcount(db), 2);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
    EXPECT_EQ(dbcount(db), 0);
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
}

TEST_F(Standin, MessagesAndErrors)
{
    ASSERT_EQ(run(db, "print 'hello'"), SUCCEED);
    auto msgs = take_messages(db);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].number, 0);
    EXPECT_EQ(msgs[0].severity, 0);
    EXPECT_EQ(msgs[0].text, "hello");

    /* A long message crosses several packets. */
    std::string longtext(1500, 'm');
    ASSERT_EQ(run(db, "print '" + longtext + "'"), SUCCEED);
    msgs = take_messages(db);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].text, longtext);

    EXPECT_EQ(run(db, "raiserror 50001 'boom'"), FAIL);
    msgs = take_messages(db);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].number, 50001);
    EXPECT_EQ(msgs[0].severity, 16);
    EXPECT_EQ(msgs[0].text, "boom");

    /* An error in the second statement fails that statement only. */
    dbcmd(db, "select 1\nselect * from no_such_table\nselect 2");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(dbresults(db), SUCCEED);
    while (dbnextrow(db) == REG_ROW) {
    }
    EXPECT_EQ(dbresults(db), FAIL);
    EXPECT_EQ(dbresults(db), SUCCEED);
    while (dbnextrow(db) == REG_ROW) {
    }
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
    msgs = take_messages(db);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].number, 208);
    EXPECT_EQ(msgs[0].line, 2);
}

TEST_F(Standin, UseDatabase)
{
    ASSERT_EQ(run(db, "create database s1db"), SUCCEED);
    EXPECT_EQ(dbuse(db, "s1db"), SUCCEED);
    EXPECT_STREQ(dbname(db), "s1db");
    bool context = false;
    for (const auto &m : take_messages(db)) {
        context |= m.number == 5701;
    }
    EXPECT_TRUE(context);
    EXPECT_EQ(dbuse(db, "no_such_db"), FAIL);
    EXPECT_STREQ(dbname(db), "s1db");
    auto msgs = take_messages(db);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0].number, 911);
    EXPECT_EQ(dbuse(db, "master"), SUCCEED);
    EXPECT_STREQ(dbname(db), "master");
}

TEST_F(Standin, CancelInTheMiddleOfALargeResult)
{
    ASSERT_NO_FATAL_FAILURE(cancel_in_a_large_result(db));

    /* The connection is usable at once, and a cancel after a complete but
     * unread reply is answered too. */
    dbcmd(db, "select count(*) from #big");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(text_of(db, 1), "262144");
    EXPECT_EQ(dbcancel(db), SUCCEED);
    dbcmd(db, "select 1 select 2");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    EXPECT_EQ(dbcancel(db), SUCCEED);
    dbcmd(db, "select 42");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(text_of(db, 1), "42");
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
}

TEST(Connections, SixtyFourAtOnce)
{
    const int n = 64;
    std::vector<DBPROCESS *> procs;
    for (int i = 0; i < n; i++) {
        DBPROCESS *p = connect();
        ASSERT_NE(p, nullptr) << "connection " << i;
        procs.push_back(p);
    }
    std::vector<std::string> got(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) {
        threads.emplace_back([&, i] {
            DBPROCESS *p = procs[size_t(i)];
            std::string sql = "select " + std::to_string(i) + ", @@spid";
            dbcmd(p, sql.c_str());
            if (dbsqlexec(p) == SUCCEED && dbresults(p) == SUCCEED
                    && dbnextrow(p) == REG_ROW) {
                got[size_t(i)] = text_of(p, 1) + "/" + text_of(p, 2);
                while (dbnextrow(p) != NO_MORE_ROWS) {
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    std::vector<std::string> spids;
    for (int i = 0; i < n; i++) {
        std::string want = std::to_string(i) + "/";
        ASSERT_EQ(got[size_t(i)].compare(0, want.size(), want), 0)
                << got[size_t(i)];
        spids.push_back(got[size_t(i)].substr(want.size()));
    }
    std::sort(spids.begin(), spids.end());
    EXPECT_EQ(std::unique(spids.begin(), spids.end()), spids.end());
    for (auto *p : procs) {
        dbclose(p);
    }
}

namespace {

/* A raw TCP connection to the server, for requests no library sends. */
class Raw {
  public:
    Raw()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(g_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, (struct sockaddr *)&a, sizeof a) == 0;
        struct timeval tv = {10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Raw() { close(fd_); }
    bool ok() const { return ok_; }

    void send_packet(uint8_t type, const std::string &payload, bool last = true,
            int claimed = -1)
    {
        send_all(packet(type, payload, last, claimed));
    }

    /* One-packet messages, all in a single write. */
    void send_packets(const std::vector<std::pair<uint8_t, std::string>> &msgs)
    {
        std::string all;
        for (const auto &m : msgs) {
            all += packet(m.first, m.second, true, -1);
        }
        send_all(all);
    }

    /* The payload of one reply message, or "" once the server closed; at
     * most about `limit` bytes of it. */
    std::string reply(size_t limit = size_t(-1))
    {
        std::string data;
        while (data.size() < limit) {
            uint8_t h[8];
            if (!read_n(h, 8)) {
                return data;
            }
            size_t len = (size_t(h[2]) << 8) | h[3];
            std::string body(len - 8, '\0');
            if (!read_n(&body[0], body.size())) {
                return data;
            }
            data += body;
            if (h[1] & 1) {
                return data;
            }
        }
        return data;
    }

    /* True if the server closed the connection. */
    bool closed()
    {
        char c;
        return recv(fd_, &c, 1, 0) == 0;
    }

    void login(const std::string &password)
    {
        std::string r(603, '\0');
        auto put = [&](size_t off, size_t width, const std::string &s) {
            std::memcpy(&r[off], s.data(), s.size());
            r[off + width] = char(s.size());
        };
        put(31, 30, "sa");
        put(62, 30, password);
        put(171, 30, "STANDIN");
        r[458] = 5;
        put(557, 6, "512");
        send_packet(0x02, r.substr(0, 512), false);
        send_packet(0x02, r.substr(512));
    }

  private:
    static std::string packet(
            uint8_t type, const std::string &payload, bool last, int claimed)
    {
        size_t len = claimed >= 0 ? size_t(claimed) : payload.size() + 8;
        std::string p;
        p += char(type);
        p += char(last ? 1 : 0);
        p += char(len >> 8);
        p += char(len);
        p.append(4, '\0');
        return p + payload;
    }
    void send_all(const std::string &p)
    {
        ASSERT_EQ(::send(fd_, p.data(), p.size(), MSG_NOSIGNAL),
                ssize_t(p.size()));
    }
    bool read_n(void *buf, size_t n)
    {
        char *p = static_cast<char *>(buf);
        while (n > 0) {
            ssize_t r = recv(fd_, p, n, 0);
            if (r <= 0) {
                return false;
            }
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace

TEST(Protocol, BadInputDropsThatConnectionOnly)
{
    DBPROCESS *bystander = connect();
    ASSERT_NE(bystander, nullptr);
    struct Case {
        const char *what;
        uint8_t type;
        std::string payload;
        int claimed; /* length in the header, -1 for the true one */
    };
    const Case cases[] = {
            {"pre-login", 0x12, std::string(40, '\0'), -1},
            {"language before login", 0x0F, "\x21\x01\0\0\0\0", -1},
            {"length below the header", 0x02, "", 3},
            {"truncated login", 0x02, std::string(100, 'x'), -1},
    };
    for (const auto &c : cases) {
        Raw raw;
        ASSERT_TRUE(raw.ok());
        raw.send_packet(c.type, c.payload, true, c.claimed);
        EXPECT_TRUE(raw.closed()) << c.what;
    }
    {
        /* A language token claiming more bytes than its request holds. */
        Raw raw;
        raw.login(g_password);
        ASSERT_NE(raw.reply().find("master"), std::string::npos);
        raw.send_packet(0x0F, std::string("\x21\xff\xff\0\0\0select 1", 11));
        EXPECT_TRUE(raw.closed());
    }
    dbcmd(bystander, "select 5");
    ASSERT_EQ(dbsqlexec(bystander), SUCCEED);
    ASSERT_EQ(dbresults(bystander), SUCCEED);
    ASSERT_EQ(dbnextrow(bystander), REG_ROW);
    EXPECT_EQ(text_of(bystander, 1), "5");
    dbclose(bystander);
}

TEST(Protocol, UnknownRequestsGetAnErrorAndTheConnectionGoesOn)
{
    Raw raw;
    raw.login(g_password);
    ASSERT_NE(raw.reply().find("master"), std::string::npos);
    struct Case {
        const char *what;
        uint8_t type;
        std::string payload;
    };
    const Case cases[] = {
            {"unknown token", 0x0F, std::string("\x99\x01\x02", 3)},
            {"unknown packet type", 0x0B, "abc"},
    };
    for (const auto &c : cases) {
        raw.send_packet(c.type, c.payload);
        std::string reply = raw.reply();
        ASSERT_GE(reply.size(), 9u) << c.what;
        EXPECT_EQ(uint8_t(reply[0]), 0xE5) << c.what; /* EED */
        std::string done = reply.substr(reply.size() - 9);
        EXPECT_EQ(uint8_t(done[0]), 0xFD) << c.what;
        EXPECT_EQ(uint8_t(done[1]), 0x02) << c.what; /* ERROR, no MORE */
    }
    /* An attention when idle is acknowledged with DONE(ATTN). */
    raw.send_packet(0x06, "");
    std::string ack = raw.reply();
    ASSERT_EQ(ack.size(), 9u);
    EXPECT_EQ(uint8_t(ack[0]), 0xFD);
    EXPECT_EQ(uint8_t(ack[1]), 0x20);
    /* Logout: DONE, then the server closes. */
    raw.send_packet(0x0F, std::string("\x71\x00", 2));
    EXPECT_EQ(raw.reply().size(), 9u);
    EXPECT_TRUE(raw.closed());
}

TEST_F(Standin, ProcedureReturnStatusAndOutputParameters)
{
    ASSERT_EQ(run(db, "create procedure s1_out @i int output, @v varchar(20) "
                      "output, @m money output, @f float output, @d datetime "
                      "output, @n numeric(10,2) output, @t tinyint output\n"
                      "as\n"
                      "select @i = @i + 1, @v = 'out', @m = 12.5, @f = 0.25,\n"
                      "    @d = '2024-02-29 13:45:30.500', @n = 3.14, @t = 9\n"
                      "select 'inside'\n"
                      "return 7"),
            SUCCEED);
    dbcmd(db, "declare @i int, @v varchar(20), @m money, @f float, "
              "@d datetime, @n numeric(10,2), @t tinyint\n"
              "select @i = 41\n"
              "exec s1_out @i output, @v output, @m output, @f output, "
              "@d output, @n output, @t output");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    bool saw_inside = false;
    RETCODE rc;
    while ((rc = dbresults(db)) == SUCCEED) {
        while (dbnextrow(db) == REG_ROW) {
            saw_inside |= text_of(db, 1) == "inside";
        }
    }
    EXPECT_EQ(rc, NO_MORE_RESULTS);
    EXPECT_TRUE(saw_inside);
    ASSERT_TRUE(dbhasretstat(db));
    EXPECT_EQ(dbretstatus(db), 7);
    struct {
        const char *name;
        int type;
        const char *text;
    } rets[] = {
            {"@i", SYBINT4, "42"},
            {"@v", SYBVARCHAR, "out"},
            {"@m", SYBMONEY, "12.5000"},
            {"@f", SYBFLT8, "0.25"},
            {"@d", SYBDATETIME, "Feb 29 2024  1:45:30:500PM"},
            {"@n", SYBNUMERIC, "3.14"},
            {"@t", SYBINT1, "9"},
    };
    ASSERT_EQ(dbnumrets(db), 7);
    for (int i = 1; i <= 7; i++) {
        const auto &r = rets[i - 1];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(dbretname(db, i), r.name);
        EXPECT_EQ(dbrettype(db, i), r.type);
        char buf[100];
        DBINT n = dbconvert(db, dbrettype(db, i), dbretdata(db, i),
                dbretlen(db, i), SYBCHAR, (BYTE *)buf, sizeof buf - 1);
        ASSERT_GE(n, 0);
        buf[n] = '\0';
        EXPECT_STREQ(buf, r.text);
    }

    /* Without output parameters: a status, and a failing procedure. */
    ASSERT_EQ(run(db, "create procedure s1_st as return -3"), SUCCEED);
    dbcmd(db, "exec s1_st");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    while (dbresults(db) == SUCCEED) {
    }
    EXPECT_EQ(dbretstatus(db), -3);
    EXPECT_EQ(dbnumrets(db), 0);
    take_messages(db);
    EXPECT_EQ(run(db, "exec s1_no_such_proc"), FAIL);
    auto msgs = take_messages(db);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].number, 2812);
}

TEST_F(Standin, ProcedureMessagesCarryItsNameAndLine)
{
    ASSERT_EQ(run(db, "create procedure s1_msg as\n"
                      "print 'first'\n"
                      "raiserror 50010 'second'\n"),
            SUCCEED);
    take_messages(db);
    dbcmd(db, "exec s1_msg");
    dbsqlexec(db);
    while (dbresults(db) != NO_MORE_RESULTS) {
    }
    auto msgs = take_messages(db);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].text, "first");
    EXPECT_EQ(msgs[0].proc, "s1_msg");
    EXPECT_EQ(msgs[0].line, 2);
    EXPECT_EQ(msgs[1].number, 50010);
    EXPECT_EQ(msgs[1].proc, "s1_msg");
    EXPECT_EQ(msgs[1].line, 3);
}


TEST_F(Standin, ComputeRowsWithAndWithoutBy)
{
    ASSERT_EQ(run(db, "create table #c (g varchar(5), v int)\n"
                      "insert #c values ('a', 1) insert #c values ('a', 2)\n"
                      "insert #c values ('b', 5)"),
            SUCCEED);
    dbcmd(db, "select g, v from #c order by g\n"
              "compute sum(v), max(v) by g\n"
              "compute count(v)");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    ASSERT_EQ(dbnumcompute(db), 2);
    EXPECT_EQ(dbnumalts(db, 1), 2);
    EXPECT_EQ(dbaltop(db, 1, 1), SYBAOPSUM);
    EXPECT_EQ(dbaltop(db, 1, 2), SYBAOPMAX);
    EXPECT_EQ(dbaltcolid(db, 1, 1), 2);
    int nby = 0;
    BYTE *by = dbbylist(db, 1, &nby);
    ASSERT_EQ(nby, 1);
    EXPECT_EQ(by[0], 1);
    EXPECT_EQ(dbnumalts(db, 2), 1);
    EXPECT_EQ(dbaltop(db, 2, 1), SYBAOPCNT);
    dbbylist(db, 2, &nby);
    EXPECT_EQ(nby, 0);
    std::vector<std::string> seen;
    STATUS st;
    while ((st = dbnextrow(db)) != NO_MORE_ROWS) {
        if (st == REG_ROW) {
            seen.push_back(text_of(db, 1) + text_of(db, 2));
            continue;
        }
        std::string alt = "c" + std::to_string(st) + ":";
        for (int col = 1; col <= dbnumalts(db, st); col++) {
            char buf[40];
            DBINT n = dbconvert(db, dbalttype(db, st, col),
                    dbadata(db, st, col), dbadlen(db, st, col), SYBCHAR,
                    (BYTE *)buf, sizeof buf - 1);
            buf[n < 0 ? 0 : n] = '\0';
            alt += std::string(col > 1 ? "," : "") + buf;
        }
        seen.push_back(alt);
    }
    const std::vector<std::string> expected = {
            "a1", "a2", "c1:3,2", "b5", "c1:5,5", "c2:3"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
}

namespace {

/* The text pointer and timestamp of `col` in the only row `sql` selects. */
bool
fetch_pointer(DBPROCESS *db, const std::string &sql, std::string &ptr,
        std::string &ts)
{
    dbcmd(db, sql.c_str());
    if (dbsqlexec(db) != SUCCEED || dbresults(db) != SUCCEED
            || dbnextrow(db) != REG_ROW) {
        return false;
    }
    DBBINARY *p = dbtxptr(db, 1);
    DBBINARY *t = dbtxtimestamp(db, 1);
    bool ok = p != nullptr && t != nullptr;
    if (ok) {
        ptr.assign((const char *)p, DBTXPLEN);
        ts.assign((const char *)t, DBTXTSLEN);
    }
    while (dbnextrow(db) != NO_MORE_ROWS) {
    }
    while (dbresults(db) != NO_MORE_RESULTS) {
    }
    return ok;
}

/* The value of the only column of the only row `sql` selects. */
std::string
fetch_bytes(DBPROCESS *db, const std::string &sql)
{
    std::string out = "<none>";
    dbcmd(db, sql.c_str());
    if (dbsqlexec(db) == SUCCEED && dbresults(db) == SUCCEED
            && dbnextrow(db) == REG_ROW) {
        BYTE *data = dbdata(db, 1);
        out = data ? std::string((const char *)data, size_t(dbdatlen(db, 1)))
                   : "NULL";
        while (dbnextrow(db) != NO_MORE_ROWS) {
        }
    }
    while (dbresults(db) != NO_MORE_RESULTS) {
    }
    return out;
}

/* Writes `data` through dbwritetext and dbmoretext in `piece` pieces. */
RETCODE
write_in_pieces(DBPROCESS *db, const char *obj, std::string &ptr,
        std::string &ts, const std::string &data, size_t piece)
{
    if (dbwritetext(db, const_cast<char *>(obj), (DBBINARY *)&ptr[0], DBTXPLEN,
                (DBBINARY *)&ts[0], FALSE, DBINT(data.size()), nullptr)
                    != SUCCEED
            || dbsqlok(db) != SUCCEED || dbresults(db) == FAIL) {
        return FAIL;
    }
    for (size_t off = 0; off < data.size(); off += piece) {
        size_t n = std::min(piece, data.size() - off);
        if (dbmoretext(db, DBINT(n), (const BYTE *)data.data() + off)
                != SUCCEED) {
            return FAIL;
        }
    }
    if (dbsqlok(db) != SUCCEED) {
        return FAIL;
    }
    RETCODE rc = dbresults(db);
    while (dbresults(db) != NO_MORE_RESULTS) {
    }
    return rc;
}

} // namespace

TEST_F(Standin, TextPointersWritetextAndReadtext)
{
    ASSERT_EQ(run(db, "create table s1_tx (id int, t text null)\n"
                      "insert s1_tx values (1, 'first')\n"
                      "insert s1_tx values (2, null)\n"
                      "insert s1_tx values (3, 'third')"),
            SUCCEED);
    std::string ptr, ts;
    /* A value inserted as NULL has no pointer until an update sets it. */
    EXPECT_FALSE(
            fetch_pointer(db, "select t from s1_tx where id = 2", ptr, ts));
    ASSERT_EQ(run(db, "update s1_tx set t = null where id = 2"), SUCCEED);
    ASSERT_TRUE(fetch_pointer(db, "select t from s1_tx where id = 2", ptr, ts));
    /* On the wire an initialised NULL is a pointer and length 0. */
    EXPECT_EQ(fetch_bytes(db, "select t from s1_tx where id = 2"), "");

    /* Whole, then in pieces. */
    std::string value = "written whole";
    ASSERT_EQ(dbwritetext(db, const_cast<char *>("s1_tx.t"),
                      (DBBINARY *)&ptr[0], DBTXPLEN, (DBBINARY *)&ts[0], TRUE,
                      DBINT(value.size()), (BYTE *)&value[0]),
            SUCCEED);
    EXPECT_EQ(fetch_bytes(db, "select t from s1_tx where id = 2"), value);
    std::string stale = ts;
    ASSERT_TRUE(fetch_pointer(db, "select t from s1_tx where id = 2", ptr, ts));
    EXPECT_NE(ts, stale);
    ASSERT_EQ(
            write_in_pieces(db, "s1_tx.t", ptr, ts, "abcdefghij", 4), SUCCEED);
    EXPECT_EQ(
            fetch_bytes(db, "select t from s1_tx where id = 2"), "abcdefghij");

    /* A stale timestamp fails and leaves the value alone. */
    take_messages(db);
    EXPECT_EQ(
            dbwritetext(db, const_cast<char *>("s1_tx.t"), (DBBINARY *)&ptr[0],
                    DBTXPLEN, (DBBINARY *)&stale[0], FALSE, 3, (BYTE *)"xyz"),
            FAIL);
    EXPECT_FALSE(take_messages(db).empty());
    EXPECT_EQ(
            fetch_bytes(db, "select t from s1_tx where id = 2"), "abcdefghij");

    /* dbreadtext over several rows, in small chunks. */
    dbcmd(db, "select t from s1_tx order by id");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    std::vector<std::string> rows(1);
    char buf[3];
    STATUS st;
    while ((st = dbreadtext(db, buf, sizeof buf)) != NO_MORE_ROWS) {
        ASSERT_GE(st, 0);
        if (st == 0) {
            rows.emplace_back();
        } else {
            rows.back().append(buf, size_t(st));
        }
    }
    rows.pop_back();
    EXPECT_EQ(rows, (std::vector<std::string>{"first", "abcdefghij", "third"}));
    dbcanquery(db);
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);

    /* textsize cuts values in results. */
    ASSERT_EQ(dbsetopt(db, DBTEXTSIZE, "4", 0), SUCCEED);
    EXPECT_EQ(fetch_bytes(db, "select t from s1_tx where id = 3"), "thir");
    ASSERT_EQ(run(db, "drop table s1_tx"), SUCCEED);
}

/* A table another connection made is there for every statement at once,
 * writetext included, though this connection read the schema before the
 * table existed. */
TEST_F(Standin, WritetextSeesATableAnotherConnectionMade)
{
    DBPROCESS *other = connect();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(run(other, "select 1"), SUCCEED);
    struct Case {
        const char *table;
        bool bulk; /* dbwritetext, or writetext with the data inline */
    } cases[] = {{"s4_bulk", true}, {"s4_inline", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        std::string t = c.table;
        ASSERT_EQ(run(db, "create table " + t
                                  + " (id int, i image null)\n"
                                    "insert "
                                  + t + " values (1, 0x01)"),
                SUCCEED);
        std::string ptr, ts;
        ASSERT_TRUE(fetch_pointer(
                db, "select i from " + t + " where id = 1", ptr, ts));
        take_messages(other);
        std::string obj = t + ".i";
        if (c.bulk) {
            EXPECT_EQ(dbwritetext(other, &obj[0], (DBBINARY *)&ptr[0], DBTXPLEN,
                              (DBBINARY *)&ts[0], TRUE, 3, (BYTE *)"abc"),
                    SUCCEED);
        } else {
            std::string hex = "0x";
            for (unsigned char b : ptr) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            EXPECT_EQ(run(other, "writetext " + obj + " " + hex + " 0x616263"),
                    SUCCEED);
        }
        EXPECT_TRUE(take_messages(other).empty());
        EXPECT_EQ(fetch_bytes(db, "select i from " + t), "abc");
    }
    dbclose(other);
    ASSERT_EQ(run(db, "drop table s4_bulk, s4_inline"), SUCCEED);
}

/* At TDS 5.0 an empty string in a text column is kept and sent as one
 * blank, as the real server does; an empty image stays empty. */
TEST_F(Standin, EmptyTextIsOneBlank)
{
    ASSERT_EQ(run(db, "create table #s6 (id int, t text null, "
                      "v varchar(5) null)\n"
                      "insert #s6 values (1, '', '')\n"
                      "insert #s6 values (2, 'x', 'x')\n"
                      "update #s6 set t = '' where id = 2"),
            SUCCEED);
    struct Case {
        const char *sql;
        const char *bytes;
    } cases[] = {
            {"select t from #s6 where id = 1", " "},
            {"select t from #s6 where id = 2", " "},
            {"select convert(varchar(5), datalength(t)) from #s6 where id = 1",
                    "1"},
            {"select convert(text, '')", " "},
            {"select v from #s6 where id = 1", " "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fetch_bytes(db, c.sql), c.bytes) << c.sql;
    }
}

namespace {

/* A reproducible byte pattern that is not a repetition of short runs. */
std::string
pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = char(x);
    }
    return s;
}

} // namespace

TEST_F(Standin, ImageRoundTripByteForByte)
{
    /* STANDIN_IMAGE_MIB raises the size for the separate large run. */
    const char *mib = std::getenv("STANDIN_IMAGE_MIB");
    size_t size = size_t(mib ? std::atol(mib) : 3) << 20;
    size += 12345; /* not a whole number of packets */
    ASSERT_EQ(run(db, "create table s1_img (id int, i image null)\n"
                      "insert s1_img values (1, null)\n"
                      "update s1_img set i = null"),
            SUCCEED);
    std::string ptr, ts;
    ASSERT_TRUE(fetch_pointer(db, "select i from s1_img", ptr, ts));
    std::string data = pattern(size);
    ASSERT_EQ(write_in_pieces(db, "s1_img.i", ptr, ts, data, 65536), SUCCEED);
    ASSERT_EQ(
            dbsetopt(db, DBTEXTSIZE, std::to_string(size).c_str(), 0), SUCCEED);
    std::string back = fetch_bytes(db, "select i from s1_img");
    EXPECT_EQ(back.size(), size);
    EXPECT_TRUE(back == data) << "the image came back changed";
    ASSERT_EQ(run(db, "drop table s1_img"), SUCCEED);
}

TEST_F(Standin, CancelDuringBulkDataKeepsTheOldValue)
{
    ASSERT_EQ(run(db, "create table s1_cb (id int, t text null)\n"
                      "insert s1_cb values (1, 'old value')"),
            SUCCEED);
    std::string ptr, ts;
    ASSERT_TRUE(fetch_pointer(db, "select t from s1_cb", ptr, ts));
    ASSERT_EQ(
            dbwritetext(db, const_cast<char *>("s1_cb.t"), (DBBINARY *)&ptr[0],
                    DBTXPLEN, (DBBINARY *)&ts[0], FALSE, 1000000, nullptr),
            SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    dbresults(db);
    std::string piece = pattern(20000);
    ASSERT_EQ(dbmoretext(db, DBINT(piece.size()), (const BYTE *)piece.data()),
            SUCCEED);
    EXPECT_EQ(dbcancel(db), SUCCEED);
    /* FreeTDS cannot read the acknowledgment while it is still sending:
     * it reads it, discarding everything before it, after its next
     * request, whose results are lost that way. The server puts it at the
     * end of that reply, so the connection stays in step. */
    dbcmd(db, "select 'lost'");
    dbsqlexec(db);
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
    EXPECT_EQ(fetch_bytes(db, "select t from s1_cb"), "old value");
    EXPECT_EQ(fetch_bytes(db, "select 'in step'"), "in step");
    ASSERT_EQ(run(db, "drop table s1_cb"), SUCCEED);
}

namespace {

/* Output parameter `i` of the last procedure call, as text. */
std::string
ret_text(DBPROCESS *db, int i)
{
    BYTE *data = dbretdata(db, i);
    if (data == nullptr || dbretlen(db, i) == 0) {
        return "NULL";
    }
    char buf[512];
    DBINT n = dbconvert(db, dbrettype(db, i), data, dbretlen(db, i), SYBCHAR,
            (BYTE *)buf, sizeof buf - 1);
    if (n < 0) {
        return "?";
    }
    buf[n] = '\0';
    return buf;
}

/* Every row of every result set of the current request, its columns
 * joined by "|". Stops at NO_MORE_RESULTS, a dead connection, or after
 * 100 results, so that a dbresults failing for ever cannot hang a test. */
std::vector<std::string>
all_rows(DBPROCESS *db)
{
    std::vector<std::string> rows;
    RETCODE rc;
    for (int n = 0;
            n < 100 && (rc = dbresults(db)) != NO_MORE_RESULTS && !dbdead(db);
            n++) {
        if (rc != SUCCEED) {
            continue;
        }
        while (dbnextrow(db) == REG_ROW) {
            std::string r;
            for (int c = 1; c <= dbnumcols(db); c++) {
                r += (c > 1 ? "|" : "") + text_of(db, c);
            }
            rows.push_back(r);
        }
    }
    return rows;
}

/* A client-side value converted from text by DB-Library itself. */
template <typename T>
T
converted(DBPROCESS *db, int type, const char *text, int precision = -1,
        int scale = -1)
{
    T v;
    std::memset(&v, 0, sizeof v);
    DBTYPEINFO ti = {precision, scale};
    EXPECT_GT(
            dbconvert_ps(db, SYBCHAR, (BYTE *)text, DBINT(std::strlen(text)),
                    type, (BYTE *)&v, sizeof v, precision < 0 ? nullptr : &ti),
            0)
            << text;
    return v;
}

} // namespace

TEST_F(Standin, RemoteProcedureCallThroughDbLibrary)
{
    ASSERT_EQ(run(db, "create procedure s4_rpc @i int, @v varchar(20), "
                      "@f float, @m money, @d datetime, @b varbinary(8),\n"
                      "    @n numeric(10,2), @z int, @o int output,\n"
                      "    @s varchar(30) output, @x numeric(10,2) output\n"
                      "as\n"
                      "select @i, @v, @f, @m, @d, @b, @n, @z\n"
                      "select @o = @o + @i, @s = @v + '!', @x = @n * 2\n"
                      "return 5"),
            SUCCEED);
    DBINT i = 41, o = 1, null_int = 0;
    char v[] = "it's";
    DBFLT8 f = 0.25;
    BYTE b[] = {0x01, 0x02, 0xff};
    auto m = converted<DBMONEY>(db, SYBMONEY, "12.5");
    auto d = converted<DBDATETIME>(db, SYBDATETIME, "2024-02-29 13:45:30.500");
    auto n = converted<DBNUMERIC>(db, SYBNUMERIC, "3.14", 10, 2);
    auto x = converted<DBNUMERIC>(db, SYBNUMERIC, "0", 10, 2);
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("s4_rpc"), 0), SUCCEED);
    struct Param {
        const char *name;
        BYTE status;
        int type;
        DBINT maxlen;
        DBINT datalen;
        void *value;
    } params[] = {
            {"@i", 0, SYBINT4, -1, -1, &i},
            {"@v", 0, SYBVARCHAR, -1, DBINT(std::strlen(v)), v},
            {"@f", 0, SYBFLT8, -1, -1, &f},
            {"@m", 0, SYBMONEY, -1, -1, &m},
            {"@d", 0, SYBDATETIME, -1, -1, &d},
            {"@b", 0, SYBVARBINARY, -1, DBINT(sizeof b), b},
            {"@n", 0, SYBNUMERIC, -1, DBINT(sizeof n), &n},
            {"@z", 0, SYBINTN, -1, 0, &null_int}, /* NULL */
            {"@o", DBRPCRETURN, SYBINT4, -1, -1, &o},
            {"@s", DBRPCRETURN, SYBVARCHAR, 30, 0, nullptr},
            {"@x", DBRPCRETURN, SYBNUMERIC, -1, DBINT(sizeof x), &x},
    };
    for (const auto &p : params) {
        ASSERT_EQ(dbrpcparam(db, const_cast<char *>(p.name), p.status, p.type,
                          p.maxlen, p.datalen, (BYTE *)p.value),
                SUCCEED)
                << p.name;
    }
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    EXPECT_EQ(all_rows(db),
            (std::vector<std::string>{"41|it's|0.25|12.5000|Feb 29 2024  "
                                      "1:45:30:500PM|0102ff|3.14|NULL"}));
    ASSERT_TRUE(dbhasretstat(db));
    EXPECT_EQ(dbretstatus(db), 5);
    struct {
        const char *name;
        int type;
        int len;
        const char *text;
    } rets[] = {
            {"@o", SYBINT4, 4, "42"},
            {"@s", SYBVARCHAR, 5, "it's!"},
            {"@x", SYBNUMERIC, -1, "6.28"},
    };
    ASSERT_EQ(dbnumrets(db), 3);
    for (int k = 1; k <= 3; k++) {
        const auto &r = rets[k - 1];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(dbretname(db, k), r.name);
        EXPECT_EQ(dbrettype(db, k), r.type);
        if (r.len >= 0) {
            EXPECT_EQ(dbretlen(db, k), r.len);
        }
        EXPECT_EQ(ret_text(db, k), r.text);
    }
    EXPECT_EQ(*(DBINT *)dbretdata(db, 1), 42);

    /* Parameters by position, an output parameter that comes back NULL,
     * and a procedure without rows, under each form of its name. */
    ASSERT_EQ(run(db, "create procedure s4_pos @a int, @b varchar(10) output,"
                      " @c int output as\n"
                      "select @b = @b + convert(varchar(10), @a), @c = null"),
            SUCCEED);
    const char *names[] = {"s4_pos", "dbo.s4_pos", "master.dbo.s4_pos",
            "master..s4_pos", "[dbo].[s4_pos]", "\"master\"..[s4_pos]"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        char pre[] = "n=";
        DBINT a = 7, c = 3;
        ASSERT_EQ(dbrpcinit(db, const_cast<char *>(name), 0), SUCCEED);
        ASSERT_EQ(dbrpcparam(db, nullptr, 0, SYBINT4, -1, -1, (BYTE *)&a),
                SUCCEED);
        ASSERT_EQ(dbrpcparam(db, nullptr, DBRPCRETURN, SYBVARCHAR, 10, 2,
                          (BYTE *)pre),
                SUCCEED);
        ASSERT_EQ(dbrpcparam(db, nullptr, DBRPCRETURN, SYBINT4, -1, -1,
                          (BYTE *)&c),
                SUCCEED);
        ASSERT_EQ(dbrpcsend(db), SUCCEED);
        ASSERT_EQ(dbsqlok(db), SUCCEED);
        EXPECT_TRUE(all_rows(db).empty());
        EXPECT_TRUE(take_messages(db).empty());
        EXPECT_EQ(dbretstatus(db), 0);
        ASSERT_EQ(dbnumrets(db), 2);
        EXPECT_STREQ(dbretname(db, 1), "@b");
        EXPECT_EQ(ret_text(db, 1), "n=7");
        EXPECT_STREQ(dbretname(db, 2), "@c");
        EXPECT_EQ(dbretlen(db, 2), 0);
    }
}

TEST_F(Standin, RemoteProcedureCallEveryTypeInAndOut)
{
    /* Each type goes in as an input parameter, comes back in a row and,
     * copied, as an output parameter. */
    DBTINYINT ti = 255;
    DBSMALLINT si = -32768;
    DBINT in = 2147483647;
    DBBIT bit = 1;
    DBREAL re = 1.5f;
    DBFLT8 fl = -2.25;
    auto mo = converted<DBMONEY>(db, SYBMONEY, "-99.99");
    auto sm = converted<DBMONEY4>(db, SYBMONEY4, "-214748.3648");
    auto dt = converted<DBDATETIME>(db, SYBDATETIME, "1899-12-31 23:59:59.997");
    auto sd = converted<DBDATETIME4>(db, SYBDATETIME4, "2079-06-06 23:59");
    auto nu = converted<DBNUMERIC>(db, SYBNUMERIC, "-12345678.91", 10, 2);
    auto de = converted<DBDECIMAL>(db, SYBDECIMAL, "0.0001", 18, 4);
    char ch[] = "ab";
    char vc[] = "a 'quoted'\nline";
    std::string lv(255, 'v');
    BYTE bi[] = {0x00, 0xff};
    struct Case {
        const char *decl;
        int type;
        DBINT len; /* -1 for fixed-length types */
        const void *value;
        const char *text; /* the value as DB-Library converts it */
        int rettype;
    };
    const Case cases[] = {
            {"tinyint", SYBINT1, -1, &ti, "255", SYBINT1},
            {"smallint", SYBINT2, -1, &si, "-32768", SYBINT2},
            {"int", SYBINT4, -1, &in, "2147483647", SYBINT4},
            {"bit", SYBBIT, -1, &bit, "1", SYBBIT},
            {"real", SYBREAL, -1, &re, "1.5", SYBREAL},
            {"float", SYBFLT8, -1, &fl, "-2.25", SYBFLT8},
            {"money", SYBMONEY, -1, &mo, "-99.9900", SYBMONEY},
            {"smallmoney", SYBMONEY4, -1, &sm, "-214748.3648", SYBMONEY4},
            {"datetime", SYBDATETIME, -1, &dt, "Dec 31 1899 11:59:59:997PM",
                    SYBDATETIME},
            {"smalldatetime", SYBDATETIME4, -1, &sd,
                    "Jun  6 2079 11:59:00:000PM", SYBDATETIME4},
            {"numeric(10,2)", SYBNUMERIC, DBINT(sizeof nu), &nu, "-12345678.91",
                    SYBNUMERIC},
            {"decimal(18,4)", SYBDECIMAL, DBINT(sizeof de), &de, "0.0001",
                    SYBDECIMAL},
            {"char(4)", SYBCHAR, 2, ch, "ab  ", SYBCHAR},
            {"varchar(20)", SYBVARCHAR, DBINT(std::strlen(vc)), vc, vc,
                    SYBVARCHAR},
            {"varchar(255)", SYBVARCHAR, DBINT(lv.size()), lv.data(),
                    lv.c_str(), SYBVARCHAR},
            {"binary(3)", SYBBINARY, 2, bi, "00ff00", SYBBINARY},
            {"varbinary(8)", SYBVARBINARY, 2, bi, "00ff", SYBVARBINARY},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.decl);
        std::string proc = "s4_ty" + std::to_string(k++);
        ASSERT_EQ(run(db, "create procedure " + proc + " @p " + c.decl + ", @o "
                                  + c.decl + " output as\n"
                                  + "select @o = @p\nselect @p"),
                SUCCEED);
        take_messages(db);
        ASSERT_EQ(dbrpcinit(db, const_cast<char *>(proc.c_str()), 0), SUCCEED);
        ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@p"), 0, c.type, -1, c.len,
                          (BYTE *)c.value),
                SUCCEED);
        ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@o"), DBRPCRETURN, c.type,
                          c.len < 0 ? -1 : 255, 0, nullptr),
                SUCCEED);
        ASSERT_EQ(dbrpcsend(db), SUCCEED);
        ASSERT_EQ(dbsqlok(db), SUCCEED);
        EXPECT_EQ(all_rows(db), (std::vector<std::string>{c.text}));
        ASSERT_EQ(dbnumrets(db), 1);
        EXPECT_EQ(dbrettype(db, 1), c.rettype);
        EXPECT_EQ(ret_text(db, 1), c.text);
        for (const auto &m : take_messages(db)) {
            ADD_FAILURE() << m.number << " " << m.text;
        }
    }
}

TEST_F(Standin, RemoteProcedureCallErrors)
{
    /* Calls that fail before the procedure runs: their messages are on
     * line 1 of the call, output parameters or not. */
    ASSERT_EQ(run(db, "create procedure s4_req @a int, @b int output as\n"
                      "select @b = @a"),
            SUCCEED);
    struct {
        const char *proc;
        const char *param; /* an int parameter, or null */
        BYTE status;
        int number;
    } calls[] = {
            {"s4_no_such_proc", nullptr, 0, 2812},
            {"s4_no_such_proc", "@b", DBRPCRETURN, 2812},
            {"s4_req", "@b", DBRPCRETURN, 201},
            {"s4_req", "@zz", 0, 8144},
    };
    std::vector<Msg> msgs;
    for (const auto &c : calls) {
        SCOPED_TRACE(std::string(c.proc) + " " + (c.param ? c.param : ""));
        DBINT value = 1;
        ASSERT_EQ(dbrpcinit(db, const_cast<char *>(c.proc), 0), SUCCEED);
        if (c.param != nullptr) {
            ASSERT_EQ(dbrpcparam(db, const_cast<char *>(c.param), c.status,
                              SYBINT4, -1, -1, (BYTE *)&value),
                    SUCCEED);
        }
        ASSERT_EQ(dbrpcsend(db), SUCCEED);
        EXPECT_EQ(dbsqlok(db), FAIL);
        EXPECT_TRUE(all_rows(db).empty());
        EXPECT_FALSE(dbhasretstat(db));
        msgs = take_messages(db);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].number, c.number);
        EXPECT_EQ(msgs[0].severity, 16);
        EXPECT_EQ(msgs[0].line, 1);
    }

    /* A procedure that raises an error goes on, and its status and output
     * parameters still come back; with rows dbsqlok succeeds, without it
     * fails. */
    ASSERT_EQ(run(db, "create procedure s4_rpc_err @rows int, @o int output\n"
                      "as\n"
                      "select @o = 7\n"
                      "raiserror 50020 'rpc boom'\n"
                      "if @rows = 1 select 'after'\n"
                      "return 3"),
            SUCCEED);
    struct {
        DBINT rows;
        RETCODE ok;
        std::vector<std::string> result;
    } cases[] = {{1, SUCCEED, {"after"}}, {0, FAIL, {}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.rows);
        DBINT o = 0;
        ASSERT_EQ(dbrpcinit(db, const_cast<char *>("s4_rpc_err"), 0), SUCCEED);
        ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@rows"), 0, SYBINT4, -1,
                          -1, (BYTE *)&c.rows),
                SUCCEED);
        ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@o"), DBRPCRETURN, SYBINT4,
                          -1, -1, (BYTE *)&o),
                SUCCEED);
        ASSERT_EQ(dbrpcsend(db), SUCCEED);
        EXPECT_EQ(dbsqlok(db), c.ok);
        EXPECT_EQ(all_rows(db), c.result);
        EXPECT_TRUE(dbhasretstat(db));
        EXPECT_EQ(dbretstatus(db), 3);
        ASSERT_EQ(dbnumrets(db), 1);
        EXPECT_EQ(ret_text(db, 1), "7");
        msgs = take_messages(db);
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(msgs[0].number, 50020);
        EXPECT_EQ(msgs[0].text, "rpc boom");
        EXPECT_EQ(msgs[0].proc, "s4_rpc_err");
        EXPECT_EQ(msgs[0].line, 4);
    }

    /* The connection is still in step. */
    EXPECT_EQ(fetch_bytes(db, "select 'in step'"), "in step");
}

TEST_F(Standin, ProcedureBodiesLoopsBranchesAndNestedCalls)
{
    /* s4_sq squares its argument into an output parameter, refusing
     * negative numbers; s4_sum adds the squares of 1..@k in a loop,
     * skipping @skip, hands its own output parameter on to s4_sq, and
     * returns from inside a branch. */
    ASSERT_EQ(run(db, "create procedure s4_sq @n int, @sq int output as\n"
                      "if @n < 0\n"
                      "begin\n"
                      "    raiserror 50030 'negative'\n"
                      "    return -1\n"
                      "end\n"
                      "else\n"
                      "begin\n"
                      "    select @sq = @n * @n\n"
                      "    print 'squared'\n"
                      "end\n"
                      "return 1"),
            SUCCEED);
    ASSERT_EQ(run(db, "create procedure s4_sum @k int, @skip int,\n"
                      "    @total int output, @last int output as\n"
                      "declare @i int, @sq int, @rc int\n"
                      "select @i = 0, @total = 0\n"
                      "while @i < @k\n"
                      "begin\n"
                      "    select @i = @i + 1\n"
                      "    if @i = @skip continue\n"
                      "    exec @rc = s4_sq @i, @sq output\n"
                      "    select @total = @total + @sq\n"
                      "end\n"
                      "exec s4_sq @k, @last output\n"
                      "select @i, @total\n"
                      "if @k > 2\n"
                      "    return 10\n"
                      "else\n"
                      "begin\n"
                      "    exec @rc = s4_sq -1, @sq output\n"
                      "    return @rc\n"
                      "end\n"
                      "return 99"),
            SUCCEED);
    struct Case {
        int k, skip;
        const char *sum_row;    /* what s4_sum selects: @i, @total */
        const char *caller_row; /* the caller's @st, @t, @l */
        int squared;            /* 'squared' messages */
        bool negative;          /* the nested call's error */
    };
    const Case cases[] = {
            {4, 2, "4|26", "10|26|16", 4, false}, /* 1 + 9 + 16 */
            {2, 0, "2|5", "-1|5|4", 3, true},
            {0, 0, "0|0", "-1|0|0", 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.k);
        take_messages(db);
        std::string sql = "declare @st int, @t int, @l int\n"
                          "exec @st = s4_sum "
                          + std::to_string(c.k) + ", " + std::to_string(c.skip)
                          + ", @t output, @l output\n"
                            "select @st, @t, @l";
        dbcmd(db, sql.c_str());
        ASSERT_EQ(dbsqlexec(db), SUCCEED);
        EXPECT_EQ(all_rows(db),
                (std::vector<std::string>{c.sum_row, c.caller_row}));
        int squared = 0;
        bool negative = false;
        for (const auto &m : take_messages(db)) {
            if (m.text == "squared") {
                squared++;
                EXPECT_EQ(m.proc, "s4_sq");
                EXPECT_EQ(m.line, 10);
            } else if (m.number == 50030) {
                negative = true;
                EXPECT_EQ(m.proc, "s4_sq");
                EXPECT_EQ(m.line, 4);
            } else {
                ADD_FAILURE() << m.number << " " << m.text;
            }
        }
        EXPECT_EQ(squared, c.squared);
        EXPECT_EQ(negative, c.negative);
    }

    /* The same through a remote procedure call: its output parameters
     * pass through s4_sum into s4_sq and back. */
    DBINT k = 4, skip = 2, total = 0;
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("s4_sum"), 0), SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@k"), 0, SYBINT4, -1, -1,
                      (BYTE *)&k),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@skip"), 0, SYBINT4, -1, -1,
                      (BYTE *)&skip),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@total"), DBRPCRETURN, SYBINT4,
                      -1, -1, (BYTE *)&total),
            SUCCEED);
    ASSERT_EQ(dbrpcparam(db, const_cast<char *>("@last"), DBRPCRETURN, SYBINT4,
                      -1, 0, nullptr),
            SUCCEED);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    ASSERT_EQ(dbsqlok(db), SUCCEED);
    EXPECT_EQ(all_rows(db), (std::vector<std::string>{"4|26"}));
    EXPECT_EQ(dbretstatus(db), 10);
    ASSERT_EQ(dbnumrets(db), 2);
    EXPECT_STREQ(dbretname(db, 1), "@total");
    EXPECT_EQ(ret_text(db, 1), "26");
    EXPECT_STREQ(dbretname(db, 2), "@last");
    EXPECT_EQ(ret_text(db, 2), "16");
    auto msgs = take_messages(db);
    EXPECT_EQ(msgs.size(), 4u);
    for (const auto &m : msgs) {
        EXPECT_EQ(m.proc, "s4_sq");
        EXPECT_EQ(m.line, 10);
    }
}

TEST(Protocol, AnAttentionThatArrivesWithTheRequestStopsIt)
{
    /* An endless loop, asked for and cancelled in one write, so that the
     * server reads the attention together with the request. */
    DBPROCESS *db = connect();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(run(db, "create procedure s4_spin as\n"
                      "declare @n int select @n = 0\n"
                      "while 1 = 1 select @n = @n + 1"),
            SUCCEED);
    dbclose(db);
    auto u16 = [](size_t n) { return std::string{char(n), char(n >> 8)}; };
    auto u32 = [&](size_t n) { return u16(n) + u16(n >> 16); };
    std::string sql = "while 1 = 1 print 'again'";
    std::string name = "s4_spin";
    struct Case {
        const char *what;
        std::string request;
    } cases[] = {
            {"language", "\x21" + u32(1 + sql.size()) + '\0' + sql},
            {"rpc", "\xE6" + u16(3 + name.size()) + char(name.size()) + name
                            + std::string(2, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Raw raw;
        raw.login(g_password);
        ASSERT_NE(raw.reply().find("master"), std::string::npos);
        raw.send_packets({{0x0F, c.request}, {0x06, ""}});
        std::string reply = raw.reply(size_t(1) << 20);
        ASSERT_GE(reply.size(), 9u);
        std::string done = reply.substr(reply.size() - 9);
        EXPECT_EQ(uint8_t(done[0]), 0xFD);
        EXPECT_EQ(uint8_t(done[1]) & 0x20, 0x20); /* ATTN */
    }
    if (::testing::Test::HasFailure()) {
        return; /* the cancel below would wait for ever */
    }

    /* The same through DB-Library: a remote procedure call cancelled at
     * once, and the connection in step after it. */
    db = connect();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(dbrpcinit(db, const_cast<char *>("s4_spin"), 0), SUCCEED);
    ASSERT_EQ(dbrpcsend(db), SUCCEED);
    EXPECT_EQ(dbcancel(db), SUCCEED);
    EXPECT_EQ(fetch_bytes(db, "select 'in step'"), "in step");
    dbclose(db);
}

int
main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnv);
    return RUN_ALL_TESTS();
}
