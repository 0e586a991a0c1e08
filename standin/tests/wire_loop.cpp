/*
 * wire_loop.cpp --
 *
 *	The wire layer on its own, through FreeTDS DB-Library: connections are
 *	served in this process by serve_connection over the scripted statement
 *	layer of fake_engine.cpp, so replies the SQL layer rarely produces (a
 *	value read from a source, a status followed by a message, a reply with
 *	no DONE, an exception) can be checked on a real client. Every test
 *	runs against both families: LOOP speaks TDS 5.0, LOOP7 TDS 7.4.
 */

/* DB-Library's SUCCEED is a value; GoogleTest's would be a macro call. */
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>

#include <sybfront.h>
#include <sybdb.h>

#include "engine.h"
#include "wire/wire.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_mu;
std::vector<std::string> g_msgs;

extern "C" int
on_message(DBPROCESS *, DBINT no, int, int sev, char *text, char *, char *, int)
{
    std::lock_guard<std::mutex> lock(g_mu);
    g_msgs.push_back(std::to_string(no) + "/" + std::to_string(sev) + " "
                     + (text ? text : ""));
    return 0;
}

extern "C" int
on_error(DBPROCESS *, int, int, int, char *, char *)
{
    return INT_CANCEL;
}

std::vector<std::string>
take_messages()
{
    std::lock_guard<std::mutex> lock(g_mu);
    std::vector<std::string> out;
    out.swap(g_msgs);
    return out;
}

/* A listening socket whose connections are served by threads of this
 * process. */
class LoopServer {
  public:
    /* Serves `family` under `name`, added to the interfaces file. */
    void start(const std::string &ifile, const char *name,
            const standin::Family &family)
    {
        std::string error;
        server_ = standin::open_server({}, error);
        cfg_.user = "sa";
        cfg_.password = "loop-pw";
        cfg_.server_name = name;
        cfg_.family = family;
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lfd_, (struct sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(lfd_, 16), 0);
        socklen_t len = sizeof a;
        getsockname(lfd_, (struct sockaddr *)&a, &len);
        FILE *f = std::fopen(ifile.c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%s\n\tquery tcp %s 127.0.0.1 %d\n", name,
                family.protocol == standin::Protocol::Tds7 ? "7.4" : "5.0",
                ntohs(a.sin_port));
        std::fclose(f);
        std::thread([this] {
            int spid = 1;
            for (;;) {
                int fd = accept(lfd_, nullptr, nullptr);
                if (fd < 0) {
                    return;
                }
                std::thread([this, fd, spid] {
                    standin::serve_connection(fd, *server_, cfg_, spid);
                    close(fd);
                }).detach();
                spid++;
            }
        }).detach();
    }

  private:
    standin::ServerPtr server_;
    standin::WireConfig cfg_;
    int lfd_ = -1;
};

LoopServer g_server;
LoopServer g_server7;
std::string g_ifile;

class Env : public ::testing::Environment {
  public:
    void SetUp() override
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl =
                std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
                + "/standin-loop-XXXXXX";
        int fd = mkstemp(&tmpl[0]);
        ASSERT_GE(fd, 0);
        close(fd);
        g_ifile = tmpl;
        g_server.start(g_ifile, "LOOP", standin::kSybaseFamily);
        g_server7.start(g_ifile, "LOOP7", standin::kMsSqlFamily);
        unsetenv("TDSVER");
        ASSERT_EQ(dbinit(), SUCCEED);
        dbmsghandle(on_message);
        dberrhandle(on_error);
        dbsetifile(const_cast<char *>(g_ifile.c_str()));
    }
    void TearDown() override { unlink(g_ifile.c_str()); }
};

/* The parameter is the server to log in to: LOOP or LOOP7. */
class Loop : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override
    {
        LOGINREC *login = dblogin();
        DBSETLUSER(login, "sa");
        DBSETLPWD(login, "loop-pw");
        DBSETLCHARSET(login, "UTF-8");
        db = dbopen(login, server());
        dbloginfree(login);
        ASSERT_NE(db, nullptr);
        take_messages();
    }
    void TearDown() override
    {
        if (db) {
            dbclose(db);
        }
    }
    virtual const char *server() { return GetParam(); }
    DBPROCESS *db = nullptr;
};

/* The TDS 7 family alone. */
class Loop7 : public Loop {
  protected:
    const char *server() override { return "LOOP7"; }
};

unsigned char
pattern_byte(int64_t i)
{
    return static_cast<unsigned char>(i * 7 + i / 251);
}

} // namespace

TEST_P(Loop, ValueFromASourceArrivesWhole)
{
    const int64_t n = 3 * 1000 * 1000 + 17;
    dbcmd(db, ("bigimage " + std::to_string(n)).c_str());
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbcoltype(db, 1), SYBIMAGE);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    ASSERT_EQ(dbdatlen(db, 1), n);
    const BYTE *data = dbdata(db, 1);
    int64_t bad = -1;
    for (int64_t i = 0; i < n && bad < 0; i++) {
        if (data[i] != pattern_byte(i)) {
            bad = i;
        }
    }
    EXPECT_EQ(bad, -1) << "first wrong byte";
    EXPECT_NE(dbtxptr(db, 1), nullptr);
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);
}

TEST_P(Loop, CancelWhileAValueIsBeingSent)
{
    dbcmd(db, "bigimage 20000000");
    ASSERT_EQ(dbsqlsend(db), SUCCEED);
    EXPECT_EQ(dbcancel(db), SUCCEED);
    dbcmd(db, "rows 2");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    int rows = 0;
    while (dbnextrow(db) == REG_ROW) {
        rows++;
    }
    EXPECT_EQ(rows, 2);
}

TEST_P(Loop, StatusStaysNextToItsDoneproc)
{
    dbcmd(db, "statusmsg");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    while (dbresults(db) == SUCCEED) {
    }
    EXPECT_TRUE(dbhasretstat(db));
    EXPECT_EQ(dbretstatus(db), 5);
    EXPECT_EQ(
            take_messages(), std::vector<std::string>{"0/0 after the status"});
}

TEST_P(Loop, RepliesAreAlwaysEnded)
{
    /* No DONE from the statement layer: the reply still ends. */
    dbcmd(db, "nodone");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
    EXPECT_EQ(dbresults(db), NO_MORE_RESULTS);

    /* An exception becomes an error of the batch. */
    dbcmd(db, "throw");
    EXPECT_EQ(dbsqlexec(db), FAIL);
    auto msgs = take_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(
            msgs[0], "7201/16 Internal error in the server: thrown on purpose");

    dbcmd(db, "rows 1");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnextrow(db), REG_ROW);
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
}

TEST_P(Loop, WaitEndsEarlyOnCancel)
{
    dbcmd(db, "wait 60000");
    ASSERT_EQ(dbsqlsend(db), SUCCEED);
    EXPECT_EQ(dbcancel(db), SUCCEED);
    dbcmd(db, "rows 1");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbnextrow(db), REG_ROW);
}

TEST_P(Loop, TextFromASourceArrivesWhole)
{
    const int64_t n = 200000;
    dbcmd(db, ("bigtext " + std::to_string(n)).c_str());
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    EXPECT_EQ(dbcoltype(db, 1), SYBTEXT);
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    ASSERT_EQ(dbdatlen(db, 1), n);
    const BYTE *data = dbdata(db, 1);
    int64_t bad = -1;
    for (int64_t i = 0; i < n && bad < 0; i++) {
        if (data[i] != 'a' + i % 26) {
            bad = i;
        }
    }
    EXPECT_EQ(bad, -1) << "first wrong byte";
    EXPECT_NE(dbtxptr(db, 1), nullptr);
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
}

TEST_F(Loop7, NationalColumnsInUtf16)
{
    dbcmd(db, "national");
    ASSERT_EQ(dbsqlexec(db), SUCCEED);
    ASSERT_EQ(dbresults(db), SUCCEED);
    const int types[] = {SYBCHAR, SYBCHAR, SYBTEXT};
    for (int c = 1; c <= 3; c++) {
        EXPECT_EQ(dbcoltype(db, c), types[c - 1]) << c;
    }
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    const char *want[] = {
            "\xe2\x82\xac \xe4\xb8\xad", "\xc3\xa9  ", "n\xc3\xbc"};
    for (int c = 1; c <= 3; c++) {
        std::string got(reinterpret_cast<const char *>(dbdata(db, c)),
                size_t(dbdatlen(db, c)));
        EXPECT_EQ(got, want[c - 1]) << c;
    }
    ASSERT_EQ(dbnextrow(db), REG_ROW);
    for (int c = 1; c <= 3; c++) {
        EXPECT_EQ(dbdata(db, c), nullptr) << c;
    }
    EXPECT_EQ(dbnextrow(db), NO_MORE_ROWS);
}

INSTANTIATE_TEST_SUITE_P(Families, Loop, ::testing::Values("LOOP", "LOOP7"));

int
main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Env);
    return RUN_ALL_TESTS();
}
