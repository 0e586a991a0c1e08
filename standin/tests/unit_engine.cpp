/*
 * unit_engine.cpp --
 *
 *	The statement layer as the wire layer sees it: batches run through
 *	run_batch into a FakeSink, compared token by token.
 */

#include "engine.h"
#include "unit_fake_sink.h"

#include <gtest/gtest.h>

#include <cstring>

namespace standin {
namespace {

class Engine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ServerOptions opts;
        opts.server_name = "UNIT";
        opts.user = "sa";
        std::string error;
        server_ = open_server(opts, error);
        ASSERT_TRUE(server_) << error;
        session_ = open_session(*server_, 11);
    }

    std::string run(const std::string &sql)
    {
        FakeSink sink;
        run_batch(*session_, sql, sink);
        return sink.log;
    }

    ServerPtr server_;
    SessionPtr session_;
};

struct Case {
    const char *sql;
    const char *want;
};

void
check(Engine &, const std::function<std::string(const std::string &)> &run,
        const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.sql), c.want) << c.sql;
    }
}

#define RUN_CASES(...)                                                         \
    check(                                                                     \
            *this, [this](const std::string &s) { return run(s); },            \
            __VA_ARGS__)

TEST_F(Engine, SimpleBatches)
{
    RUN_CASES({
            {"select 1", "FMT :int null\nROW 1\nDONE count 1\n"},
            {"select @@spid ", "FMT :int null\nROW 11\nDONE count 1\n"},
            {"select 1 select 'a', 2.5",
                    "FMT :int null\nROW 1\nDONE more count 1\n"
                    "FMT :varchar(1) null :numeric(2,1) null\nROW 'a' '2.5'\n"
                    "DONE count 1\n"},
            {"select ''", "FMT :varchar(1) null\nROW ' '\nDONE count 1\n"},
            {"", "DONE\n"},
            {"-- only a comment", "DONE\n"},
            {"print 'hi %1!', 42", "MSG 0 sev 0 line 1: hi 42\nDONE\n"},
            /* The login is sa, the database owner dbo. */
            {"select @@servername, db_name(), user_name(), suser_name()",
                    "FMT :varchar(255) null :varchar(255) null "
                    ":varchar(255) null :varchar(255) null\n"
                    "ROW 'UNIT' 'master' 'dbo' 'sa'\nDONE count 1\n"},
    });
}

TEST_F(Engine, TablesAndTypes)
{
    RUN_CASES({
            {"create table t (i int not null, v varchar(10) null, "
             "c char(4) null, f float null, r real null, m money null, "
             "sm smallmoney null, d datetime null, sd smalldatetime null, "
             "n numeric(10,2) null, b bit, ti tinyint null, "
             "si smallint null, vb varbinary(4) null)",
                    "DONE\n"},
            {"insert t values (1, 'one', 'ab', 1.5, 2.5, 1234.5678, -1.5, "
             "'2024-02-29 13:45:30.123', 'Feb 29 2024 1:45PM', 12.35, 1, "
             "255, -2, 0x0102)\n"
             "insert into t (i, b) values (2, 0)",
                    "DONE more count 1\nDONE count 1\n"},
            {"select * from t order by i",
                    "FMT i:int v:varchar(10) null c:char(4) null f:float null "
                    "r:real null m:money null sm:smallmoney null "
                    "d:datetime null sd:smalldatetime null "
                    "n:numeric(10,2) null b:bit ti:tinyint null "
                    "si:smallint null vb:varbinary(4) null\n"
                    "ROW 1 'one' 'ab  ' 1.5 2.5 12345678 -15000 45349/14859037 "
                    "45349/825 '12.35' 1 255 -2 0102\n"
                    "ROW 2 NULL NULL NULL NULL NULL NULL NULL NULL NULL 0 NULL "
                    "NULL NULL\n"
                    "DONE count 2\n"},
            {"update t set v = 'two' where i = 2 delete t where i > 5",
                    "DONE more count 1\nDONE count 0\n"},
            {"select v + '!', v + c, i + 2, d + 1 from t where i = 1",
                    "FMT :varchar(255) null :varchar(255) null :int null "
                    ":varchar(255) null\n"
                    "ROW 'one!' 'oneab' 3 '2024-03-01 13:45:30.123'\n"
                    "DONE count 1\n"},
            {"select count(*), max(i) from t",
                    "FMT :int null :int null\nROW 2 2\nDONE count 1\n"},
            {"select convert(bit, null), convert(bit, 5)",
                    "FMT :bit :bit\nROW 0 1\nDONE count 1\n"},
            {"select convert(money, 1.23456), getdate() from t where i = 9",
                    "FMT :money null :datetime null\nDONE count 0\n"},
            {"drop table t select * from t",
                    "DONE more\nMSG 208 sev 16 line 1: t not found. Specify "
                    "owner.objectname or use sp_help to check whether the "
                    "object exists (sp_help may produce lots of output).\n"
                    "DONE error\n"},
    });
}

TEST_F(Engine, Errors)
{
    RUN_CASES({
            {"create table e (a int)\ncreate table e (b int)",
                    "DONE more\nMSG 2714 sev 16 line 2: There is already an "
                    "object named 'e' in the database.\nDONE error\n"},
            {"select nope from e", "MSG 207 sev 16 line 1: Invalid column "
                                   "name 'nope'.\nDONE error\n"},
            /* A syntax error stops the batch before anything runs. */
            {"insert e values (1)\nselect from where",
                    "MSG 156 sev 15 line 2: Incorrect syntax near the keyword "
                    "'from'.\n"
                    "DONE error\n"},
            {"select count(*) from e", "FMT :int null\nROW 0\nDONE count 1\n"},
            /* A bare placeholder is a syntax error, however SQLite would
             * take it; inside a string it is a character. */
            {"insert e values (1)\nselect a from e where a = ?",
                    "MSG 102 sev 15 line 2: Incorrect syntax near '?'.\n"
                    "DONE error\n"},
            {"select '?'", "FMT :varchar(1) null\nROW '?'\nDONE count 1\n"},
            {"select 'open", "MSG 105 sev 15 line 1: Unclosed quote before "
                             "the character string 'open'.\nDONE error\n"},
            {"raiserror 50001 'bad %1!', 7 select @@error",
                    "MSG 50001 sev 16 line 1: bad 7\nDONE more error\n"
                    "FMT :int null\nROW 50001\nDONE count 1\n"},
            {"select @undeclared", "MSG 137 sev 15 line 1: Must declare "
                                   "variable '@undeclared'.\nDONE error\n"},
            {"commit tran", "MSG 3902 sev 16 line 1: The COMMIT TRANSACTION "
                            "request has no corresponding BEGIN "
                            "TRANSACTION.\nDONE error\n"},
            {"select convert(int, 'abc')",
                    "MSG 249 sev 16 line 1: Syntax error during explicit "
                    "conversion of VARCHAR value 'abc' to a INT field.\n"
                    "DONE error\n"},
            /* A batch may start with a procedure name, nothing else. */
            {"frobnicate now", "MSG 2812 sev 16 line 1: Stored procedure "
                               "'frobnicate' not found. Specify "
                               "owner.objectname or use sp_help to check "
                               "whether the object exists (sp_help may "
                               "produce lots of output).\nDONE error\n"},
    });
}

TEST_F(Engine, VariablesAndOptions)
{
    RUN_CASES({
            {"create table v (a int) insert v values (1) insert v values (2) "
             "insert v values (3)",
                    "DONE more\nDONE more count 1\nDONE more count 1\n"
                    "DONE count 1\n"},
            {"declare @n int, @s varchar(3)\n"
             "select @n = count(*), @s = 'abcdef' from v\n"
             "select @n, @s, @@rowcount",
                    "DONE more count 1\n"
                    "FMT :int null :varchar(3) null :int null\n"
                    "ROW 3 'abc' 1\nDONE count 1\n"},
            {"set rowcount 2 select a from v order by a set rowcount 0",
                    "DONE more\nFMT a:int\nROW 1\nROW 2\n"
                    "DONE more count 2\nDONE\n"},
            {"select top 1 a from v order by a desc",
                    "FMT a:int\nROW 3\nDONE count 1\n"},
            {"set nocount on select a from v where a = 1 set nocount off",
                    "DONE more\nFMT a:int\nROW 1\nDONE more\nDONE\n"},
            {"begin tran delete v rollback tran select count(*) from v",
                    "DONE more\nDONE more count 3\nDONE more\n"
                    "FMT :int null\nROW 3\nDONE count 1\n"},
            {"waitfor delay '00:00:01.5'", "DONE\n"},
            {"create table #mine (x int) insert #mine values (5) "
             "select x from #mine",
                    "DONE more\nDONE more count 1\nFMT x:int\nROW 5\n"
                    "DONE count 1\n"},
    });
}

/* What the real server does where a generic SQL engine would differ: no
 * DONE for a declare, NOT NULL columns unless declared null, set rowcount
 * for updates and deletes, datetimes in ticks of 1/300 s, @@version in
 * its slash-separated form. A batch of declares alone produces nothing here;
 * the wire layer ends the reply with its DONE. */
TEST_F(Engine, AsTheRealServerDoes)
{
    RUN_CASES({
            {"declare @x int", ""},
            {"select 1 declare @y int select @y = 2",
                    "FMT :int null\nROW 1\nDONE more count 1\n"
                    "DONE count 1\n"},
            {"create procedure dp as\ndeclare @z int\nselect @z = 1\n"
             "return 3",
                    "DONE\n"},
            {"declare @st int exec @st = dp",
                    "DONEINPROC more count 1\nSTATUS 3\nDONEPROC\n"},
            {"create table nn (a int, b int null, c bit)", "DONE\n"},
            {"insert nn (b) values (1)",
                    "MSG 233 sev 16 line 1: The column a in table nn may not "
                    "be null.\nDONE error\n"},
            {"insert nn values (1, null, 0) insert nn values (2, 5, 1) "
             "insert nn values (3, 6, 1) select * from nn where a = 1",
                    "DONE more count 1\nDONE more count 1\nDONE more count 1\n"
                    "FMT a:int b:int null c:bit\nROW 1 NULL 0\nDONE count 1\n"},
            {"set rowcount 2 update nn set b = 7 delete nn where b = 7 "
             "set rowcount 0 select count(*) from nn",
                    "DONE more\nDONE more count 2\nDONE more count 2\n"
                    "DONE more\nFMT :int null\nROW 1\nDONE count 1\n"},
            /* Datetimes keep 1/300 s: .124 is .123, .125 is .126, .999 the
             * next second, whichever form they were written in. */
            {"create table dd (d datetime) "
             "insert dd values ('2024-01-01 10:00:00.124') "
             "insert dd values ('Jan  1 2024 10:00:00:125AM') "
             "insert dd values ('2024-01-01 23:59:59.999')",
                    "DONE more\nDONE more count 1\nDONE more count 1\n"
                    "DONE count 1\n"},
            {"select * from dd where d > '2024-01-01 10:00:00.123' "
             "select convert(varchar(30), d, 109) from dd",
                    "FMT d:datetime\nROW 45290/10800038\nROW 45291/0\n"
                    "DONE more count 2\nFMT :varchar(30) null\n"
                    "ROW 'Jan  1 2024 10:00:00:123AM'\n"
                    "ROW 'Jan  1 2024 10:00:00:126AM'\n"
                    "ROW 'Jan  2 2024 12:00:00:000AM'\nDONE count 3\n"},
            /* Character columns ignore trailing blanks when compared; like
             * tells case. */
            {"create table cmp (v varchar(10), c char(4)) "
             "insert cmp values ('ab', 'Ab') "
             "select count(*) from cmp where v = 'ab  ' and c = 'Ab' "
             "select count(*) from cmp where c like 'a%'",
                    "DONE more\nDONE more count 1\n"
                    "FMT :int null\nROW 1\nDONE more count 1\n"
                    "FMT :int null\nROW 0\nDONE count 1\n"},
            /* Scripts take the version out of the second field. */
            {"select substring(@@version, charindex('/', @@version) + 1, 6)",
                    "FMT :varchar(255) null\nROW '15.0.7'\nDONE count 1\n"},
    });
}

/* set rowcount limits the rows an insert ... select takes, not an insert
 * of values with a subquery in them. */
TEST_F(Engine, RowcountLimitsInsertSelect)
{
    RUN_CASES({
            {"create table rs (a int) create table rd (a int) "
             "insert rs values (1) insert rs values (2) insert rs values (3)",
                    "DONE more\nDONE more\nDONE more count 1\n"
                    "DONE more count 1\nDONE count 1\n"},
            {"set rowcount 2 insert rd select a from rs order by a desc "
             "insert rd (a) select a from rs union select 9 "
             "insert rd values ((select max(a) from rs)) set rowcount 0",
                    "DONE more\nDONE more count 2\nDONE more count 2\n"
                    "DONE more count 1\nDONE\n"},
            {"select a from rd",
                    "FMT a:int\nROW 3\nROW 2\nROW 1\nROW 2\nROW 3\n"
                    "DONE count 5\n"},
            {"insert rd select a from rs", "DONE count 3\n"},
    });
}

/* raiserror takes the numbers from 17000 up; below them it fails with
 * 2732 instead. The form with a text only is 50000. */
TEST_F(Engine, RaiserrorNumbers)
{
    RUN_CASES({
            {"raiserror 17000 'lowest %1!', 1",
                    "MSG 17000 sev 16 line 1: lowest 1\nDONE error\n"},
            {"raiserror 16999 'too low' select @@error",
                    "MSG 2732 sev 16 line 1: Error number 16999 is invalid. "
                    "The number must be from 17000 through 2147483647.\n"
                    "DONE more error\nFMT :int null\nROW 2732\n"
                    "DONE count 1\n"},
            {"declare @n int select @n = 5 raiserror @n",
                    "DONE more count 1\n"
                    "MSG 2732 sev 16 line 1: Error number 5 is invalid. The "
                    "number must be from 17000 through 2147483647.\n"
                    "DONE error\n"},
            {"raiserror('text only', 11, 2)",
                    "MSG 50000 sev 11 line 1: text only\nDONE error\n"},
    });
}

/* A NULL the insert shows, a NOT NULL column left out or given null, is
 * 233; one that turns up only as it runs is 515, naming db.dbo.table. */
TEST_F(Engine, NullIntoNotNullColumn)
{
    RUN_CASES({
            {"create table nv (a int, b int null, c varchar(3) default 'x') "
             "create table #nt (x int, y int null)",
                    "DONE more\nDONE\n"},
            {"insert nv (b) values (1)",
                    "MSG 233 sev 16 line 1: The column a in table nv may not "
                    "be null.\nDONE error\n"},
            {"insert into master.dbo.nv (b, a) values (2, NULL)",
                    "MSG 233 sev 16 line 1: The column a in table nv may not "
                    "be null.\nDONE error\n"},
            {"insert nv values (null, 1, 'y')",
                    "MSG 233 sev 16 line 1: The column a in table nv may not "
                    "be null.\nDONE error\n"},
            {"insert nv (b) select 1",
                    "MSG 233 sev 16 line 1: The column a in table nv may not "
                    "be null.\nDONE error\n"},
            {"insert #nt (y) values (1)",
                    "MSG 233 sev 16 line 1: The column x in table #nt may not "
                    "be null.\nDONE error\n"},
            {"declare @v int insert nv (a) values (@v)",
                    "MSG 515 sev 16 line 1: Attempt to insert NULL value into "
                    "column 'a', table 'master.dbo.nv'; column does not allow "
                    "nulls. Update fails.\nDONE error\n"},
            {"insert nv (a, b) select null, 1",
                    "MSG 515 sev 16 line 1: Attempt to insert NULL value into "
                    "column 'a', table 'master.dbo.nv'; column does not allow "
                    "nulls. Update fails.\nDONE error\n"},
            {"insert nv (a) values (1) update nv set a = null",
                    "DONE more count 1\n"
                    "MSG 515 sev 16 line 1: Attempt to insert NULL value into "
                    "column 'a', table 'master.dbo.nv'; column does not allow "
                    "nulls. Update fails.\nDONE error\n"},
    });
}

/* Dividing by zero fails the statement with 3607 wherever the zero comes
 * from; the batch goes on and @@error tells. */
TEST_F(Engine, DivideByZeroFails)
{
    RUN_CASES({
            /* 1.0 / 4 is numeric(2,1) / numeric(10,0): numeric(13,12). */
            {"select 7 / 2, 7 % 3, 1.0 / 4, 10 / -2 * 3, 1 / null",
                    "FMT :int null :int null :numeric(13,12) null :int null "
                    ":int null\nROW 3 1 '0.250000000000' -15 NULL\n"
                    "DONE count 1\n"},
            {"select 1 / 0",
                    "MSG 3607 sev 16 line 1: Divide by zero occurred.\n"
                    "DONE error\n"},
            {"select 5 % 0.0 select @@error",
                    "MSG 3607 sev 16 line 1: Divide by zero occurred.\n"
                    "DONE more error\nFMT :int null\nROW 3607\n"
                    "DONE count 1\n"},
            {"declare @d int select @d = 0 select 5 / @d",
                    "DONE more count 1\n"
                    "MSG 3607 sev 16 line 1: Divide by zero occurred.\n"
                    "DONE error\n"},
            {"create table dz (a int, b int null) insert dz values (4, 2) "
             "insert dz values (3, 0)",
                    "DONE more\nDONE more count 1\nDONE count 1\n"},
            /* The update changes no row when one of them fails. */
            {"update dz set a = a / b select sum(a) from dz",
                    "MSG 3607 sev 16 line 1: Divide by zero occurred.\n"
                    "DONE more error\nFMT :int null\nROW 7\n"
                    "DONE count 1\n"},
            {"select a / (b - 2) from dz where b = 2 or 0 = b",
                    "MSG 3607 sev 16 line 1: Divide by zero occurred.\n"
                    "DONE error\n"},
    });
}

/* Inside if and while the statement layer cannot tell which DONE is the
 * last; the wire layer settles the final MORE bit. */
TEST_F(Engine, ControlFlow)
{
    RUN_CASES({
            {"if object_id('cf') is not null drop table cf\n"
             "create table cf (a int)",
                    "DONE\n"},
            {"if exists (select 1 from sysobjects where name = 'cf' and "
             "type = 'U') print 'yes' else print 'no'",
                    "MSG 0 sev 0 line 1: yes\nDONE more\n"},
            {"if object_id('cf') is not null drop table cf", "DONE\n"},
            {"if object_id('cf') is null print 'gone' else begin\n"
             "print 'a'\nprint 'b'\nend",
                    "MSG 0 sev 0 line 1: gone\nDONE more\n"},
            {"declare @i int select @i = 0\n"
             "while @i < 10 begin\n"
             "  select @i = @i + 1\n"
             "  if @i = 2 continue\n"
             "  if @i > 3 break\n"
             "  print 'i=%1!', @i\n"
             "end\n"
             "select case when @i = 4 then 'four' else 'other' end",
                    "DONE more count 1\nDONE more count 1\n"
                    "MSG 0 sev 0 line 6: i=1\nDONE more\n"
                    "DONE more count 1\nDONE more count 1\n"
                    "MSG 0 sev 0 line 6: i=3\nDONE more\n"
                    "DONE more count 1\n"
                    "FMT :varchar(255) null\nROW 'four'\nDONE count 1\n"},
            {"break", "MSG 156 sev 15 line 1: Incorrect syntax near the "
                      "keyword 'break'.\nDONE more error\n"},
    });
}

TEST_F(Engine, Databases)
{
    RUN_CASES({
            {"use nowhere",
                    "MSG 911 sev 11 line 1: Attempt to locate entry in "
                    "sysdatabases for database 'nowhere' by name failed - no "
                    "entry found under that name. Make sure that name is "
                    "entered properly.\nDONE error\n"},
            {"create database other use other select db_name()",
                    "DONE more\nENVDB other master\nMSG 5701 sev 10 line 1: "
                    "Changed database context to 'other'.\nDONE more\n"
                    "FMT :varchar(255) null\nROW 'other'\nDONE count 1\n"},
            {"create database other",
                    "MSG 1801 sev 16 line 1: Database 'other' already "
                    "exists. Choose a different database name.\n"
                    "DONE error\n"},
    });
}

TEST_F(Engine, Procedures)
{
    RUN_CASES({
            {"create procedure p @a int, @b varchar(20) output, "
             "@m money = 2 as\n"
             "select @a * @m\n"
             "print 'in p'\n"
             "select @b = 'got ' + convert(varchar(5), @a)\n"
             "return 42",
                    "DONE\n"},
            {"declare @out varchar(20), @st int\n"
             "exec @st = p 5, @out output\n"
             "select @st, @out",
                    "FMT :money null\nROW 100000\nDONEINPROC more count "
                    "1\n"
                    "MSG 0 sev 0 line 3 proc p: in p\nDONEINPROC more\n"
                    "DONEINPROC more count 1\nSTATUS 42\n"
                    "PARAMS @b:varchar(20) null='got 5'\nDONEPROC more\n"
                    "FMT :int null :varchar(20) null\nROW 42 'got 5'\n"
                    "DONE count 1\n"},
            {"exec p @a = 1, @b = 'x', @m = 3",
                    "FMT :money null\nROW 30000\nDONEINPROC more count 1\n"
                    "MSG 0 sev 0 line 3 proc p: in p\nDONEINPROC more\n"
                    "DONEINPROC more count 1\nSTATUS 42\nDONEPROC\n"},
            {"exec p", "MSG 201 sev 16 line 1: Procedure p expects parameter "
                       "@a, which was not supplied.\nDONE error\n"},
            {"exec nosuch", "MSG 2812 sev 16 line 1: Stored procedure "
                            "'nosuch' not found. Specify owner.objectname or "
                            "use sp_help to check whether the object exists "
                            "(sp_help may produce lots of output).\n"
                            "DONE error\n"},
            {"create procedure f as\nselect 1\nraiserror 50002 'inner'",
                    "DONE\n"},
            {"f\nselect 2",
                    "FMT :int null\nROW 1\nDONEINPROC more count 1\n"
                    "MSG 50002 sev 16 line 3 proc f: inner\n"
                    "DONEINPROC more error\nSTATUS -6\nDONEPROC more error\n"
                    "FMT :int null\nROW 2\nDONE count 1\n"},
            {"drop procedure f exec f",
                    "DONE more\nMSG 2812 sev 16 line 1: Stored procedure 'f' "
                    "not found. Specify owner.objectname or use sp_help to "
                    "check whether the object exists (sp_help may produce "
                    "lots of output).\nDONE error\n"},
    });
}

TEST_F(Engine, ComputeRows)
{
    RUN_CASES({
            {"create table s (name varchar(10), amount int, m money) "
             "insert s values ('a', 1, 1.5) insert s values ('a', 2, 2) "
             "insert s values ('b', 5, 1)",
                    "DONE more\nDONE more count 1\nDONE more count 1\n"
                    "DONE count 1\n"},
            {"select name, amount from s order by name "
             "compute sum(amount), max(amount) by name compute count(amount)",
                    "FMT name:varchar(10) amount:int\n"
                    "ALTFMT 1 4d@2:int null 52@2:int null by 1\n"
                    "ALTFMT 2 4b@2:int null by\n"
                    "ROW 'a' 1\nROW 'a' 2\nALTROW 1 3 2\nROW 'b' 5\n"
                    "ALTROW 1 5 5\nALTROW 2 3\nDONE count 3\n"},
            {"select m from s compute avg(m), min(m)",
                    "FMT m:money\nALTFMT 1 4f@1:money null 51@1:money "
                    "null by\nROW 15000\nROW 20000\nROW 10000\n"
                    "ALTROW 1 15000 10000\nDONE count 3\n"},
    });
}

/* BULK data from memory, optionally failing like an attention after
 * `fail_after` bytes. */
class MemReader : public BulkReader {
  public:
    MemReader(std::string data, long fail_after = -1)
        : data_(std::move(data)), fail_after_(fail_after)
    {
    }
    long read(void *buf, size_t n) override
    {
        if (fail_after_ >= 0 && static_cast<long>(pos_) >= fail_after_) {
            return -1;
        }
        size_t k = std::min(n, data_.size() - pos_);
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }
    int64_t declared_length() const override
    {
        return static_cast<int64_t>(data_.size());
    }

  private:
    std::string data_;
    long fail_after_;
    size_t pos_ = 0;
};

/* The 32 hex digits of the pointer and 16 of the timestamp in a ROW line
 * are not predictable; the FakeSink shows only whether there is one. */
TEST_F(Engine, TextAndImage)
{
    RUN_CASES({
            {"create table tx (id int, doc text null, pic image null) "
             "insert tx values (1, 'hello', 0x0102) "
             "insert tx (id) values (2) insert tx (id) values (3) "
             "update tx set doc = null where id = 2",
                    "DONE more\nDONE more count 1\nDONE more count 1\n"
                    "DONE more count 1\nDONE count 1\n"},
            {"select id, doc, pic from tx order by id",
                    "FMT id:int doc:text null pic:image null\n"
                    "ROW 1 ptr:68656c6c6f ptr:0102\nROW 2 NULL+ptr NULL\n"
                    "ROW 3 NULL NULL\nDONE count 3\n"},
            {"set textsize 2 select doc from tx where id = 1 "
             "set textsize 0",
                    "DONE more\nFMT doc:text null\nROW ptr:6865\n"
                    "DONE more count 1\nDONE\n"},
            {"writetext bulk tx.doc 0x00 timestamp = 0x0000000000000000",
                    "MSG 7123 sev 16 line 1: Invalid text pointer value "
                    "0x00.\nDONE error\n"},
            {"writetext bulk tx.nope 0x00",
                    "MSG 207 sev 16 line 1: Invalid column name 'nope'.\n"
                    "DONE error\n"},
    });
}

/* The pointer and timestamp of tx.doc in row `id`, as writetext wants
 * them: "0x<ptr> timestamp = 0x<ts>". */
class Capture : public FakeSink {
  public:
    Value last;
    void row(const std::vector<Value> &values) override
    {
        last = values[0];
        FakeSink::row(values);
    }
};

std::string
hex(const uint8_t *b, size_t n)
{
    std::string r = "0x";
    char buf[4];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        r += buf;
    }
    return r;
}

TEST_F(Engine, WritetextStreamsBulkDataAndChecksTheTimestamp)
{
    run("create table w (id int, doc text null) insert w values (1, 'old')");
    auto pointer = [this]() {
        Capture c;
        run_batch(*session_, "select doc from w", c);
        return hex(c.last.txptr.data(), 16)
               + " timestamp = " + hex(c.last.timestamp.data(), 8);
    };
    std::string ptr = pointer();

    /* An attention during BULK keeps the old value. */
    EXPECT_EQ(run("writetext bulk w.doc " + ptr), "DONE\n");
    {
        FakeSink sink;
        MemReader data(std::string(200000, 'x'), 70000);
        run_bulk(*session_, data, sink);
        EXPECT_EQ(sink.log, "");
    }
    EXPECT_EQ(run("select convert(varchar(10), doc) from w"),
            "FMT :varchar(10) null\nROW 'old'\nDONE count 1\n");

    EXPECT_EQ(run("writetext bulk w.doc " + ptr + " with log"), "DONE\n");
    {
        FakeSink sink;
        MemReader data(std::string(100000, 'y') + "end");
        run_bulk(*session_, data, sink);
        EXPECT_EQ(sink.log, "DONE count 1\n");
    }
    EXPECT_EQ(run("select datalength(doc), right(doc, 4) from w"),
            "FMT :int null :varchar(255) null\nROW 100003 'yend'\n"
            "DONE count 1\n");

    /* The old timestamp is stale now. */
    std::string stale = run("writetext bulk w.doc " + ptr);
    EXPECT_EQ(stale.rfind("MSG 7134 sev 16", 0), 0u) << stale;
    EXPECT_NE(pointer(), ptr);
}

TEST_F(Engine, AttentionStopsAStreamQuickly)
{
    run("create table big (a int)");
    EXPECT_EQ(run("insert big with recursive c(x) as (select 1 union all "
                  "select x + 1 from c where x < 200000) select x from c"),
            "DONE count 200000\n");
    FakeSink sink;
    sink.attn_after = 1000;
    run_batch(*session_, "select a from big select 1", sink);
    EXPECT_LT(sink.rows, 1300);
    EXPECT_EQ(sink.log.find("DONE"), std::string::npos);
}

} // namespace
} // namespace standin

namespace standin {
namespace {

/* The sink of the SQL Server family's cases: messages with their state. */
class StateSink : public FakeSink {
  public:
    void message(const Message &m) override
    {
        log += "MSG " + std::to_string(m.number) + "/"
               + std::to_string(m.severity) + "/" + std::to_string(m.state)
               + " line " + std::to_string(m.line)
               + (m.proc.empty() ? "" : " proc " + m.proc) + ": " + m.text
               + "\n";
    }
};

/* The statement layer serving the SQL Server family. */
class MsSqlEngine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ServerOptions opts;
        opts.family = kMsSqlFamily;
        opts.server_name = "UNIT";
        opts.user = "sa";
        std::string error;
        server_ = open_server(opts, error);
        ASSERT_TRUE(server_) << error;
        session_ = open_session(*server_, 51);
    }

    std::string run(const std::string &sql)
    {
        StateSink sink;
        run_batch(*session_, sql, sink);
        return sink.log;
    }

    void run_cases(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            EXPECT_EQ(run(c.sql), c.want) << c.sql;
        }
    }

    ServerPtr server_;
    SessionPtr session_;
};

/* The common failures as SQL Server numbers, grades and words them. */
TEST_F(MsSqlEngine, MessagesAsSqlServerWordsThem)
{
    run_cases({
            {"select * from nothere",
                    "MSG 208/16/1 line 1: Invalid object name 'nothere'.\n"
                    "DONE error\n"},
            {"create table m1 (a int)\nselect nope from m1",
                    "DONE more\nMSG 207/16/1 line 2: Invalid column name "
                    "'nope'.\nDONE error\n"},
            {"select a a a from m1",
                    "MSG 102/15/1 line 1: Incorrect syntax near 'a'.\n"
                    "DONE error\n"},
            {"select * from m1 where",
                    "MSG 156/15/1 line 1: Incorrect syntax near the keyword "
                    "'where'.\nDONE error\n"},
            {"select 'open",
                    "MSG 105/15/1 line 1: Unclosed quotation mark after the "
                    "character string 'open'.\nDONE error\n"},
            {"exec nothere",
                    "MSG 2812/16/62 line 1: Could not find stored procedure "
                    "'nothere'.\nDONE error\n"},
            {"create table m1 (b int)",
                    "MSG 2714/16/6 line 1: There is already an object named "
                    "'m1' in the database.\nDONE error\n"},
            {"create table nn (a int not null) insert nn values (null)",
                    "DONE more\nMSG 515/16/2 line 1: Cannot insert the value "
                    "NULL into column 'a', table 'master.dbo.nn'; column "
                    "does not allow nulls. INSERT fails.\nDONE error\n"},
            {"insert nn values (1) update nn set a = null",
                    "DONE more count 1\nMSG 515/16/2 line 1: Cannot insert "
                    "the value NULL into column 'a', table 'master.dbo.nn'; "
                    "column does not allow nulls. UPDATE fails.\n"
                    "DONE error\n"},
            {"create table pk (a int primary key, b int unique) "
             "insert pk values (1, 1) insert pk values (1, 2)",
                    "DONE more\nDONE more count 1\nMSG 2627/14/1 line 1: "
                    "Violation of PRIMARY KEY constraint "
                    "'PK__pk__D47CBD3BEC4ED02F'. Cannot insert duplicate key "
                    "in object 'dbo.pk'.\nDONE error\n"},
            {"insert pk values (2, 1)",
                    "MSG 2627/14/1 line 1: Violation of UNIQUE KEY constraint "
                    "'UQ__pk__D47CBE3BEC4ED1E2'. Cannot insert duplicate key "
                    "in object 'dbo.pk'.\nDONE error\n"},
            {"create unique index ix on m1 (a) insert m1 values (1) "
             "insert m1 values (1)",
                    "DONE more\nDONE more count 1\nMSG 2601/14/1 line 1: "
                    "Cannot insert duplicate key row in object 'dbo.m1' with "
                    "unique index 'ix'.\nDONE error\n"},
            {"select 1/0", "MSG 8134/16/1 line 1: Divide by zero error "
                           "encountered.\nDONE error\n"},
            {"use nodb", "MSG 911/16/1 line 1: Database 'nodb' does not exist. "
                         "Make sure that the name is entered correctly.\n"
                         "DONE error\n"},
            {"select @x",
                    "MSG 137/15/2 line 1: Must declare the scalar variable "
                    "\"@x\".\nDONE error\n"},
            {"commit",
                    "MSG 3902/16/1 line 1: The COMMIT TRANSACTION request has "
                    "no corresponding BEGIN TRANSACTION.\nDONE error\n"},
            {"save tran x",
                    "MSG 628/16/0 line 1: Cannot issue SAVE TRANSACTION when "
                    "there is no active transaction.\nDONE error\n"},
            {"select convert(int, 'abc')",
                    "MSG 245/16/1 line 1: Conversion failed when converting "
                    "the varchar value 'abc' to data type int.\n"
                    "DONE error\n"},
            {"select convert(numeric(5,2), 'abc')",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to numeric.\nDONE error\n"},
            {"select convert(decimal(5,2), 'abc')",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to numeric.\nDONE error\n"},
            {"select cast('x' as float)",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to float.\nDONE error\n"},
            {"select convert(datetime, 'abc')",
                    "MSG 241/16/1 line 1: Conversion failed when converting "
                    "date and/or time from character string.\nDONE error\n"},
            {"select convert(tinyint, 300)",
                    "MSG 220/16/2 line 1: Arithmetic overflow error for data "
                    "type tinyint, value = 300.\nDONE error\n"},
            {"select convert(int, 3000000000)",
                    "MSG 8115/16/2 line 1: Arithmetic overflow error "
                    "converting expression to data type int.\nDONE error\n"},
            {"select convert(numeric(3,0), 1000)",
                    "MSG 8115/16/2 line 1: Arithmetic overflow error "
                    "converting int to data type numeric.\nDONE error\n"},
            {"drop table nothere",
                    "MSG 3701/11/5 line 1: Cannot drop the table 'nothere', "
                    "because it does not exist or you do not have "
                    "permission.\nDONE error\n"},
            {"create procedure pp @a int as select @a", "DONE\n"},
            {"exec pp",
                    "MSG 201/16/4 line 1: Procedure or function 'pp' expects "
                    "parameter '@a', which was not supplied.\nDONE error\n"},
            {"exec pp 1, 2",
                    "MSG 8144/16/2 line 1: Procedure or function pp has too "
                    "many arguments specified.\nDONE error\n"},
            {"exec pp @b = 1",
                    "MSG 8145/16/2 line 1: @b is not a parameter for "
                    "procedure pp.\nDONE error\n"},
            /* A procedure's message names it, and its line counts from
             * the create procedure. */
            {"create procedure pe as\nselect 1\nselect * from nothere",
                    "DONE\n"},
            {"exec pe", "FMT :int null\nROW 1\nDONEINPROC more count 1\n"
                        "MSG 208/16/1 line 3 proc pe: Invalid object name "
                        "'nothere'.\nDONEINPROC more error\nSTATUS -6\n"
                        "DONEPROC error\n"},
    });
}

/* raiserror with parentheses: a text with printf-style arguments is
 * 50000; a number is the message sp_addmessage added, or 18054. Severity
 * 10 and below informs and fails nothing. The Sybase form is refused
 * before the batch runs. */
TEST_F(MsSqlEngine, RaiserrorForms)
{
    run_cases({
            {"raiserror('text %s %d|%5d|%-3s|%x|%%', 16, 1, 'a', 5, 42, 'b', "
             "255)",
                    "MSG 50000/16/1 line 1: text a 5|   42|b  |ff|%\n"
                    "DONE error\n"},
            {"declare @m varchar(20) select @m = 'from %s' "
             "raiserror(@m, 11, 4, 'var')",
                    "DONE more count 1\nMSG 50000/11/4 line 1: from var\n"
                    "DONE error\n"},
            {"raiserror(50001, 16, 1)",
                    "MSG 18054/16/1 line 1: Error 50001, severity 16, state 1 "
                    "was raised, but no message with that error number was "
                    "found in sys.messages. If error is larger than 50000, "
                    "make sure the user-defined message is added using "
                    "sp_addmessage.\nDONE error\n"},
            {"exec sp_addmessage 50001, 16, 'mine %s'",
                    "DONEINPROC more count 1\nSTATUS 0\nDONEPROC\n"},
            {"raiserror(50001, 16, 2, 'x')",
                    "MSG 50001/16/2 line 1: mine x\nDONE error\n"},
            {"exec sp_addmessage 50001, 16, 'again'",
                    "MSG 15043/16/1 line 6 proc sp_addmessage: You must "
                    "specify 'REPLACE' to overwrite an existing message.\n"
                    "DONEINPROC more error\nSTATUS 0\nDONEPROC error\n"},
            {"exec sp_addmessage @msgnum = 50001, @severity = 16, "
             "@msgtext = 'again %d', @replace = 'replace'",
                    "DONEINPROC more count 1\nSTATUS 0\nDONEPROC\n"},
            {"raiserror(50001, 15, 3, 7)",
                    "MSG 50001/15/3 line 1: again 7\nDONE error\n"},
            {"exec sp_addmessage 500, 16, 'low'",
                    "MSG 15040/16/1 line 6 proc sp_addmessage: User-defined "
                    "error messages must have an ID greater than 50000.\n"
                    "DONEINPROC more error\nSTATUS 0\nDONEPROC error\n"},
            {"raiserror('grave', 19, 1)",
                    "MSG 2754/16/1 line 1: Error severity levels greater "
                    "than 18 can only be specified by members of the sysadmin "
                    "role, using the WITH LOG option.\nDONE error\n"},
            {"raiserror('grave', 19, 1) with log",
                    "MSG 50000/19/1 line 1: grave\nDONE error\n"},
            {"raiserror(100, 16, 1)",
                    "MSG 2732/16/1 line 1: Error number 100 is invalid. The "
                    "number must be from 13000 through 2147483647 and it "
                    "cannot be 50000.\nDONE error\n"},
            {"raiserror('info', 10, 1) select @@error",
                    "MSG 50000/10/1 line 1: info\nDONE more\n"
                    "FMT :int null\nROW 0\nDONE count 1\n"},
            {"raiserror('info', 10, 1) with seterror select @@error",
                    "MSG 50000/10/1 line 1: info\nDONE more\n"
                    "FMT :int null\nROW 50000\nDONE count 1\n"},
            {"select 1 raiserror 50001 'text'",
                    "MSG 102/15/1 line 1: Incorrect syntax near '50001'.\n"
                    "DONE error\n"},
    });
}

/* throw: severity 16 always, numbers from 50000, and the batch ends; a
 * throw alone belongs in a catch block. */
TEST_F(MsSqlEngine, Throw)
{
    run_cases({
            {"throw 50001, 'thrown', 3\nselect 1",
                    "MSG 50001/16/3 line 1: thrown\nDONE more error\n"},
            {"throw 49999, 'x', 1",
                    "MSG 35100/16/10 line 1: Error number 49999 in the THROW "
                    "statement is outside the valid range. Specify an error "
                    "number in the valid range of 50000 to 2147483647.\n"
                    "DONE error\n"},
            {"throw", "MSG 10704/15/1 line 1: To rethrow an error, a THROW "
                      "statement must be used inside a CATCH block. Insert the "
                      "THROW statement inside a CATCH block, or add error "
                      "parameters to the THROW statement.\nDONE error\n"},
    });
}

/* An error of severity 11 and up in a try block is not sent: the block
 * stops and the catch block runs, its error functions telling the error;
 * outside one they are NULL. */
TEST_F(MsSqlEngine, TryCatch)
{
    run_cases({
            {"begin try\nselect 1/0\nselect 'not run'\nend try\n"
             "begin catch\nselect error_number(), error_message(), "
             "error_severity(), error_state(), error_line(), "
             "error_procedure(), @@error\nend catch\nselect 'after'",
                    "FMT :int null :varchar(255) null :int null :int null "
                    ":int null :int null :int null\n"
                    "ROW 8134 'Divide by zero error encountered.' 16 1 2 NULL "
                    "8134\nDONE more count 1\nFMT :varchar(5) null\n"
                    "ROW 'after'\nDONE count 1\n"},
            {"begin try raiserror('low', 10, 1) select 'after' end try "
             "begin catch select 'caught' end catch",
                    "MSG 50000/10/1 line 1: low\nDONE more\n"
                    "FMT :varchar(5) null\nROW 'after'\nDONE more count 1\n"},
            /* From a procedure: its name and line; it stops there. */
            {"create procedure tp as\nselect 1\nselect * from nothere\n"
             "select 'not run'",
                    "DONE\n"},
            {"begin try\nexec tp\nend try\nbegin catch\n"
             "select error_number(), error_line(), error_procedure()\n"
             "end catch",
                    "FMT :int null\nROW 1\nDONEINPROC more count 1\n"
                    "FMT :int null :int null :varchar(255) null\n"
                    "ROW 208 3 'tp'\nDONE more count 1\n"},
            /* throw alone raises the error being handled again. */
            {"begin try raiserror('inner', 16, 5) end try "
             "begin catch throw end catch select 'no'",
                    "MSG 50000/16/5 line 1: inner\nDONE more error\n"},
            {"begin try begin try throw 50002, 'deep', 1 end try "
             "begin catch select 'inner', error_number() throw end catch "
             "end try begin catch select 'outer', error_message() end catch",
                    "FMT :varchar(5) null :int null\nROW 'inner' 50002\n"
                    "DONE more count 1\n"
                    "FMT :varchar(5) null :varchar(255) null\n"
                    "ROW 'outer' 'deep'\nDONE more count 1\n"},
            {"select error_number(), error_message()",
                    "FMT :int null :int null\nROW NULL NULL\n"
                    "DONE count 1\n"},
            /* A try ... catch is one statement to if, else and while. */
            {"if 1 = 1 begin try select 'in if' end try "
             "begin catch select 'c' end catch else select 'else'",
                    "FMT :varchar(5) null\nROW 'in if'\n"
                    "DONE more count 1\n"},
            {"declare @i int select @i = 0 while @i < 2 begin "
             "begin try select 1/@i end try "
             "begin catch select 'div', @i end catch select @i = @i + 1 end",
                    "DONE more count 1\nFMT :varchar(3) null :int null\n"
                    "ROW 'div' 0\nDONE more count 1\nDONE more count 1\n"
                    "FMT :int null\nROW 1\nDONE more count 1\n"
                    "DONE more count 1\n"},
            {"begin try select 1 end try",
                    "MSG 102/15/1 line 1: Incorrect syntax near 'try'.\n"
                    "DONE more error\n"},
    });
}

/* What SQL Server 2012 and later refuse before the batch runs: a compute
 * clause. What the family answers as SQL Server does: @@version's shape,
 * scope_identity(), the session statements. */
TEST_F(MsSqlEngine, DialectAndSession)
{
    run_cases({
            {"create table m1 (a int)", "DONE\n"},
            {"select 1\nselect a from m1 compute count(a) by a",
                    "MSG 156/15/1 line 2: Incorrect syntax near the keyword "
                    "'compute'.\nDONE error\n"},
            {"create procedure pc as\nselect a from m1 compute sum(a)",
                    "MSG 156/15/1 line 2: Incorrect syntax near the keyword "
                    "'compute'.\nDONE error\n"},
            {"create procedure pr as\nraiserror 50001 'old'",
                    "MSG 102/15/1 line 2: Incorrect syntax near '50001'.\n"
                    "DONE error\n"},
            {"select case when @@version like 'kestrin-standin 2022 (RTM) - "
             "16.0.4000.0 (X64) %' then 1 else 0 end",
                    "FMT :int null\nROW 1\nDONE count 1\n"},
            {"select scope_identity()",
                    "FMT :int null\nROW NULL\nDONE count 1\n"},
            {"insert m1 (a) values (4) insert m1 (a) values (5) "
             "select scope_identity(), @@identity",
                    "DONE more count 1\nDONE more count 1\n"
                    "FMT :int null :int null\nROW 2 2\nDONE count 1\n"},
            {"select top 1 a from m1 order by a desc",
                    "FMT a:int\nROW 5\nDONE count 1\n"},
            {"set nocount on select a from m1 where a = 4 set nocount off",
                    "DONE more\nFMT a:int\nROW 4\nDONE more\nDONE\n"},
            {"set textsize 10 set transaction isolation level read "
             "committed begin tran select @@trancount commit "
             "select @@trancount",
                    "DONE more\nDONE more\nDONE more\nFMT :int null\nROW 1\n"
                    "DONE more count 1\nDONE more\nFMT :int null\nROW 0\n"
                    "DONE count 1\n"},
            {"print 'p' waitfor delay '00:00:00.1'",
                    "MSG 0/0/1 line 1: p\nDONE more\nDONE\n"},
    });
}

/* Character data beside a number converts to the number's type, by data
 * type precedence, where the Sybase family refuses it with 257: in
 * comparisons (which compare numbers, not SQLite's storage classes), in
 * arithmetic, in inserts, updates and variables; a value that does not
 * convert fails as SQL Server words it for each type. */
TEST_F(MsSqlEngine, CharacterDataConvertsBesideNumbers)
{
    run_cases({
            {"create table cv (i int, n numeric(6,2) null, f float null, "
             "m money null, s varchar(10) null)",
                    "DONE\n"},
            {"insert cv (i) values ('12')", "DONE count 1\n"},
            {"insert cv values ('9', '1.25', '2.5', '3.5', '10')",
                    "DONE count 1\n"},
            {"select i, n, f, m from cv where i = 9",
                    "FMT i:int n:numeric(6,2) null f:float null m:money null\n"
                    "ROW 9 '1.25' 2.5 35000\nDONE count 1\n"},
            {"select i from cv where i = '12'",
                    "FMT i:int\nROW 12\nDONE count 1\n"},
            {"select i from cv where '9' = i",
                    "FMT i:int\nROW 9\nDONE count 1\n"},
            /* as numbers: '10' is above 9, not below it as a string */
            {"select i from cv where i < '10'",
                    "FMT i:int\nROW 9\nDONE count 1\n"},
            {"select i from cv where s > 9",
                    "FMT i:int\nROW 9\nDONE count 1\n"},
            {"select i from cv where i in ('9', '13') and '10' between 9 and "
             "11",
                    "FMT i:int\nROW 9\nDONE count 1\n"},
            {"select case when '10' in (9, 10) then 1 else 0 end",
                    "FMT :int null\nROW 1\nDONE count 1\n"},
            /* two strings still join */
            {"select 5 % '3', 'abc' + 'd'",
                    "FMT :int null :varchar(255) null\nROW 2 'abcd'\n"
                    "DONE count 1\n"},
            {"select case when '10' > 9 then 1 else 0 end",
                    "FMT :int null\nROW 1\nDONE count 1\n"},
            {"select i from cv where n = '1.25' and m = '3.5'",
                    "FMT i:int\nROW 9\nDONE count 1\n"},
            {"select 1 + '2', '2' * 3, '10' - 1.5, '7' / 2.0e0",
                    "FMT :int null :int null :numeric(4,1) null :float null\n"
                    "ROW 3 6 '8.5' 3.5\nDONE count 1\n"},
            /* '1' + '2' joins the strings first */
            {"select '1' + '2' + 3", "FMT :int null\nROW 15\nDONE count 1\n"},
            {"select 'abc' + 1",
                    "MSG 245/16/1 line 1: Conversion failed when converting "
                    "the varchar value 'abc' to data type int.\nDONE error\n"},
            {"select i from cv where i = 'abc'",
                    "MSG 245/16/1 line 1: Conversion failed when converting "
                    "the varchar value 'abc' to data type int.\nDONE error\n"},
            {"select i from cv where i = '1.5'",
                    "MSG 245/16/1 line 1: Conversion failed when converting "
                    "the varchar value '1.5' to data type int.\nDONE error\n"},
            {"select 1.5 + 'x'",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to numeric.\nDONE error\n"},
            {"select 2.5e0 + 'x'",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to float.\nDONE error\n"},
            {"select convert(money, 1) + 'x'",
                    "MSG 235/16/0 line 1: Cannot convert a char value to "
                    "money.  The char value has incorrect syntax.\n"
                    "DONE error\n"},
            {"select convert(smallmoney, 'x')",
                    "MSG 293/16/0 line 1: Cannot convert a char value to "
                    "smallmoney.  The char value has incorrect syntax.\n"
                    "DONE error\n"},
            {"insert cv (i) values ('abc')",
                    "MSG 245/16/1 line 1: Conversion failed when converting "
                    "the varchar value 'abc' to data type int.\nDONE error\n"},
            {"insert cv (i, f) values (1, 'abc')",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to float.\nDONE error\n"},
            {"insert cv (i, n) values (1, 'abc')",
                    "MSG 8114/16/5 line 1: Error converting data type "
                    "varchar to numeric.\nDONE error\n"},
            {"update cv set i = '13' where i = 12", "DONE count 1\n"},
            {"update cv set m = 'abc'",
                    "MSG 235/16/0 line 1: Cannot convert a char value to "
                    "money.  The char value has incorrect syntax.\n"
                    "DONE error\n"},
            {"select i from cv order by i",
                    "FMT i:int\nROW 9\nROW 13\nDONE count 2\n"},
            {"declare @i int, @n numeric(5,1) set @i = '5' "
             "select @n = '2.5' select @i + 1, @n",
                    "DONE more\nDONE more count 1\n"
                    "FMT :int null :numeric(5,1) null\nROW 6 '2.5'\n"
                    "DONE count 1\n"},
            {"declare @i int set @i = 'five'",
                    "MSG 245/16/1 line 1: Conversion failed when converting "
                    "the varchar value 'five' to data type int.\nDONE error\n"},
    });
}

/* An insert that names no columns skips the identity column, from values
 * or a select; the identity column numbers the rows. */
TEST_F(MsSqlEngine, InsertWithoutColumnsSkipsTheIdentityColumn)
{
    run_cases({
            {"create table idt (id int identity, a int, b varchar(5) null) "
             "create table #src (x int, y varchar(5))",
                    "DONE more\nDONE\n"},
            {"insert idt values (1, 'one') "
             "insert into dbo.idt values (2, null) "
             "insert #src values (7, 'seven') "
             "insert idt select x, y from #src "
             "insert master..idt values (8, 'eight')",
                    "DONE more count 1\nDONE more count 1\nDONE more count 1\n"
                    "DONE more count 1\nDONE count 1\n"},
            {"select convert(int, id), a, b from idt order by id",
                    "FMT :int null a:int b:varchar(5) null\nROW 1 1 'one'\n"
                    "ROW 2 2 NULL\nROW 3 7 'seven'\nROW 4 8 'eight'\n"
                    "DONE count 4\n"},
            {"insert idt values (1)",
                    "MSG 213/16/1 line 1: Column name or number of supplied "
                    "values does not match table definition.\nDONE error\n"},
    });
}

} // namespace
} // namespace standin
