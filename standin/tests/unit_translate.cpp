/*
 * unit_translate.cpp --
 *
 *	Transact-SQL to SQLite rewriting, and the mapping of SQLite errors to
 *	the real server's messages.
 */

#include "sql/catalog.h"
#include "sql/errors.h"
#include "sql/lexer.h"
#include "sql/translate.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

Translation
tr(const std::string &sql)
{
    std::vector<Token> toks;
    LexError err;
    EXPECT_TRUE(lex(sql, toks, err)) << sql;
    VarTypeFn vt = [](const std::string &name, Column &c) {
        if (name == "@s") {
            c.type = SybType::VarChar;
            c.length = 10;
            return true;
        }
        if (name == "@i" || name == "a" || name == "b") {
            c.type = SybType::Int; /* columns a and b are ints */
            return true;
        }
        if (name == "m") {
            c.type = SybType::Money; /* column m is money */
            return true;
        }
        if (name == "d" || name == "@d") {
            c.type = SybType::DateTime2; /* column d is datetime2(3) */
            c.scale = 3;
            return true;
        }
        return false;
    };
    return translate(toks, 0, toks.size(), vt);
}

TEST(Translate, Rewrites)
{
    struct Case {
        const char *tsql;
        const char *sqlite;
    } cases[] = {
            {"select \"dq\", 'sq'", "select 'dq' , 'sq'"},
            {"select [a b] from #t", "select \"a b\" from \"#t\""},
            {"select isnull(a, 0), len(b) from dbo.t",
                    "select ifnull ( a , 0 ) , length ( b ) from t"},
            {"select * from db..t", "select * from \"db\". t"},
            {"select * from db.dbo.t", "select * from \"db\". t"},
            {"delete [my db].guest.[t]", "delete from \"my db\". \"t\""},
            {"select convert(varchar(10), x, 112)",
                    "select kes_convert('varchar(10)', x , 112 )"},
            {"select charindex('b', s)", "select instr( s , 'b' )"},
            {"select @i + 1, @@spid, @i",
                    "select kes_plus( ?1 , 1 ) , ?2 , ?1"},
            {"select 'a' + @s, @s + @s",
                    "select kes_plus( 'a' , ?1 ) , kes_plus( ?1 , ?1 )"},
            /* Arithmetic keeps its precedence and associativity. */
            {"select a - b + c * 2, -a + 1, (a + b) * c from t",
                    "select kes_plus( kes_sub( a , b ) , kes_mul( c , 2 ) ) , "
                    "kes_plus( kes_neg( a ) , 1 ) , kes_mul( ( kes_plus( a , b "
                    ") ) , c ) from t"},
            /* A constant with a point is exact; a negative one is one
             * constant. */
            {"select 1.5, -2.25 * 3, 1e3, -5",
                    "select kes_dec('1.5') , kes_mul( kes_dec('-2.25') , 3 ) , "
                    "1e3 , -5"},
            /* Exact values, and values of a type not known beforehand,
             * compare through kes_cmp; ints compare as SQLite compares. */
            {"select 1 from t where m = 1.5 and a < b and c <> 2 and a !> 1",
                    "select 1 from t where kes_cmp( m , kes_dec('1.5') ) = 0 "
                    "and a < b and kes_cmp( c , 2 ) <> 0 and a <= 1"},
            {"select cast(a as numeric(5,2)), cast('x' as varchar(3))",
                    "select kes_convert('numeric(5,2)', a ) , "
                    "kes_convert('varchar(3)', 'x' )"},
            /* between and in lists compare as kes_cmp when exact; a
             * subquery stays SQLite's. */
            {"select 1 from t where m not between 1 and 2 and m in (1.5, 2) "
             "and a in (1, 2) and a in (select b from u)",
                    "select 1 from t where not kes_between( m , 1 , 2 ) and "
                    "kes_in( m , kes_dec('1.5') , 2 ) and a in ( 1 , 2 ) and a "
                    "in ( select b from u )"},
            /* A keyword before a parenthesis is still a keyword. */
            {"select 1 from t where a = 1 and (b = 2 or not (a = b)) and "
             "exists (select 1)",
                    "select 1 from t where a = 1 and ( b = 2 or not ( a = b ) "
                    ") and exists ( select 1 )"},
            {"select sum(m), avg(distinct a) from t",
                    "select kes_sum ( m ) , kes_avg ( distinct a ) from t"},
            {"select 1 from t where a + 1 = b and c like 'x' + '%'",
                    "select 1 from t where kes_plus( a , 1 ) = b and c like "
                    "kes_plus( 'x' , '%' )"},
            {"select x = 1, 2 y", "select 1 as \"x\" , 2 as \"y\""},
            {"select case when a = 1 then 2 else 3 end, b is null from t",
                    "select case when a = 1 then 2 else 3 end , b is null "
                    "from t"},
            {"select 0xAB1", "select X'0AB1'"},
            {"insert t values (1)", "insert into t values ( 1 )"},
            {"delete t where a !< 2", "delete from t where a >= 2"},
            {"create table #t (a int, b bit null, c int null)",
                    "create temp table \"#t\" ( a int not null , b bit not "
                    "null , c int null )"},
            {"create table t (id numeric(10,0) identity, a int)",
                    "create table t ( id INTEGER PRIMARY KEY AUTOINCREMENT , "
                    "a int not null )"},
            {"create table t (v varchar(5), s sysname null, "
             "c char(2) collate nocase)",
                    "create table t ( v varchar ( 5 ) collate rtrim not null , "
                    "s sysname null collate rtrim , c char ( 2 ) collate "
                    "nocase "
                    "not null )"},
            {"create table t (a int default null, b int not null default 1, "
             "primary key (a), unique (b), constraint c check (a > 0))",
                    "create table t ( a int default null not null , b int not "
                    "null default 1 , primary key ( a ) , unique ( b ) , "
                    "constraint c check ( a > 0 ) )"},
            {"create unique clustered index i on t (a)",
                    "create unique index i on t ( a )"},
            {"create table t (b bit not null)",
                    "create table t ( b bit not null )"},
            {"select a into #c from t",
                    "create temp table \"#c\" as select a from t"},
            /* * / % fold left to right, signs and dotted names with their
             * operand. */
            {"select a / b * c, a % -t.b, (a + 1) / f(b) - 1 from t",
                    "select kes_mul( kes_div( a , b ) , c ) , kes_mod( a , "
                    "kes_neg( t . b ) ) , kes_sub( kes_div( ( kes_plus( a , 1 "
                    ") ) , f ( b ) ) , 1 ) from t"},
            {"select a / (b - 1) / 2 from t",
                    "select kes_div( kes_div( a , ( kes_sub( b , 1 ) ) ) , 2 ) "
                    "from t"},
            /* An operator whose operand lies past a keyword stays as
             * written. */
            {"select a * case when b = 1 then 2 end from t",
                    "select a * case when b = 1 then 2 end from t"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tr(c.tsql).sql, c.sqlite) << c.tsql;
    }
}

/* What the translation itself refuses, before SQLite sees anything. */
TEST(Translate, RefusedBeforeRunning)
{
    struct Case {
        const char *tsql;
        int number;
        const char *text;
    } cases[] = {
            {"select cast('x' as datetimeoffset)", 2715,
                    "Can't find type 'datetimeoffset'."},
            {"select convert(xml, x) from t", 2715, "Can't find type 'xml'."},
            {"create table w (a sql_variant null, b int)", 2715,
                    "Can't find type 'sql_variant'."},
            {"select 1 from t where a = '5'", 257,
                    "Implicit conversion from datatype 'VARCHAR' to 'INT' is "
                    "not allowed.  Use the CONVERT function to run this "
                    "query."},
            {"select 1 from t where @s > m", 257,
                    "Implicit conversion from datatype 'VARCHAR' to 'MONEY' is "
                    "not allowed.  Use the CONVERT function to run this "
                    "query."},
            {"update t set a = 'x' where b = 1", 257,
                    "Implicit conversion from datatype 'VARCHAR' to 'INT' is "
                    "not allowed.  Use the CONVERT function to run this "
                    "query."},
            {"insert t (m) values ('1.5')", 257,
                    "Implicit conversion from datatype 'VARCHAR' to 'MONEY' is "
                    "not allowed.  Use the CONVERT function to run this "
                    "query."},
            {"select 1 from t where a = convert(int, '5') and c = '5'", 0, ""},
    };
    for (const Case &c : cases) {
        Translation t = tr(c.tsql);
        EXPECT_EQ(t.ok, c.number == 0) << c.tsql;
        EXPECT_EQ(t.error_number, c.number) << c.tsql;
        EXPECT_EQ(t.error_text, c.text) << c.tsql;
    }
}

TEST(Translate, PlaceholderInABatchIsASyntaxError)
{
    for (const char *tsql : {"select ?", "select 1 where 2 = ? ",
                 "insert t (a) values (1), (?)"}) {
        Translation t = tr(tsql);
        EXPECT_FALSE(t.ok) << tsql;
        EXPECT_EQ(t.error_near, "?") << tsql;
    }
    Translation quoted = tr("select '?', [?]");
    EXPECT_TRUE(quoted.ok);
}

TEST(Translate, ComparisonWithADateTypeConvertsTheOtherSide)
{
    /* The stored texts compare once both sides are of the column's type:
     * d = '20240229' must find '2024-02-29 00:00:00.000'. */
    const struct {
        const char *tsql;
        const char *sql;
    } cases[] = {
            {"select 1 from t where d = '20240229'",
                    "d=kes_convert('datetime2(3)','20240229')"},
            {"select 1 from t where '20240229' < d",
                    "kes_convert('datetime2(3)','20240229')<d"},
            {"select 1 from t where d >= @s",
                    "d>=kes_convert('datetime2(3)',?"},
    };
    for (const auto &c : cases) {
        Translation t = tr(c.tsql);
        ASSERT_TRUE(t.ok) << c.tsql;
        std::string compact;
        for (char ch : t.sql) {
            if (ch != ' ') {
                compact += ch;
            }
        }
        EXPECT_NE(compact.find(c.sql), std::string::npos) << t.sql;
    }
    /* The same type on both sides compares as it is. */
    Translation same = tr("select 1 from t where d = @d");
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.sql.find("kes_convert"), std::string::npos) << same.sql;
}

TEST(Translate, SqliteParameterFormsAreSyntaxErrors)
{
    /* `:name` and `$name` would be SQLite parameters, bound to NULL; the
     * real server's parser refuses them where it finds the ':' or '$'. */
    const struct {
        const char *tsql;
        const char *near;
    } cases[] = {{"select :a", ":"}, {"select 1 where 2 = :b", ":"},
            {"insert t (a) values (:a)", ":"}, {"select $a", "$"},
            {"update t set a = $b", "$"}, {"select 1 + $c", "$"}};
    for (const auto &c : cases) {
        Translation t = tr(c.tsql);
        EXPECT_FALSE(t.ok) << c.tsql;
        EXPECT_EQ(t.error_near, c.near) << c.tsql;
        EXPECT_EQ(t.sql.find_first_of(":$"), std::string::npos) << t.sql;
    }
    /* Inside strings and names they are characters like any other, and
     * a name may hold a '$' after its first character. */
    Translation kept = tr("select ':a', '$b', [:c], a$b from t");
    EXPECT_TRUE(kept.ok);
}

TEST(Translate, SelectListIsDescribed)
{
    Translation t = tr("select top 5 @i, getdate(), convert(money, 1), "
                       "t.c, x = 2 from t");
    EXPECT_EQ(t.top, 5);
    ASSERT_EQ(t.hints.size(), 5u);
    EXPECT_EQ(t.hints[0].kind, TypeHint::Var);
    EXPECT_EQ(t.hints[1].col.type, SybType::DateTime);
    EXPECT_EQ(t.hints[2].col.type, SybType::Money);
    EXPECT_EQ(t.hints[3].kind, TypeHint::None);
    EXPECT_EQ(t.names[3], "c");
    EXPECT_EQ(t.names[4], "x");

    Translation a = tr("select @i = count(*), @s = max(b) from t");
    EXPECT_EQ(a.assign, (std::vector<std::string>{"@i", "@s"}));
}

TEST(Translate, ComputeClausesAreCutOff)
{
    Translation t = tr("select name, amount from s order by name "
                       "compute sum(amount), max(amount) by name "
                       "compute count(amount)");
    EXPECT_EQ(t.sql, "select name , amount from s order by name");
    ASSERT_EQ(t.computes.size(), 2u);
    ASSERT_EQ(t.computes[0].aggs.size(), 2u);
    EXPECT_EQ(t.computes[0].aggs[0].op, 0x4d);
    EXPECT_EQ(t.computes[0].aggs[1].op, 0x52);
    EXPECT_EQ(t.computes[0].aggs[0].arg, "amount");
    EXPECT_EQ(t.computes[0].by, (std::vector<std::string>{"name"}));
    EXPECT_EQ(t.computes[1].aggs[0].op, 0x4b);
    EXPECT_TRUE(t.computes[1].by.empty());

    EXPECT_FALSE(tr("select a from t compute median(a)").ok);
}

TEST(Types, DeclaredTypes)
{
    struct Case {
        const char *decl;
        SybType type;
        int length, precision, scale;
    } cases[] = {
            {"int", SybType::Int, 4, 0, 0},
            {"INTEGER", SybType::Int, 4, 0, 0},
            {"tinyint", SybType::TinyInt, 1, 0, 0},
            {"double precision", SybType::Float, 8, 0, 0},
            {"float(10)", SybType::Real, 4, 0, 0},
            {"varchar(10)", SybType::VarChar, 10, 0, 0},
            {"char( 5 )", SybType::Char, 5, 0, 0},
            {"numeric(10,2)", SybType::Numeric, 6, 10, 2},
            {"decimal(18, 4)", SybType::Decimal, 9, 18, 4},
            {"smallmoney", SybType::SmallMoney, 4, 0, 0},
            {"varbinary(8)", SybType::VarBinary, 8, 0, 0},
            {"text", SybType::Text, 2147483647, 0, 0},
    };
    for (const Case &c : cases) {
        Column col;
        ASSERT_TRUE(parse_type(c.decl, col)) << c.decl;
        EXPECT_EQ(col.type, c.type) << c.decl;
        EXPECT_EQ(col.length, c.length) << c.decl;
        EXPECT_EQ(col.precision, c.precision) << c.decl;
        EXPECT_EQ(col.scale, c.scale) << c.decl;
    }
    Column col;
    for (const char *bad : {"varchar(300)", "numeric(40,2)", "blob", ""}) {
        EXPECT_FALSE(parse_type(bad, col)) << bad;
    }
}

TEST(Types, Datetimes)
{
    struct Case {
        const char *text;
        int32_t days, ms;
    } cases[] = {
            {"1900-01-01", 0, 0},
            {"2024-02-29 13:45:30.500", 45349, 49530500},
            {"20240229", 45349, 0},
            {"Feb 29 2024 1:45PM", 45349, 49500000},
            {"Feb 29 2024  1:45:30:500PM", 45349, 49530500},
            {"02/29/2024 13:45", 45349, 49500000},
            {"1753-01-01", -53690, 0},
            {"12:00:01", 0, 43201000},
    };
    for (const Case &c : cases) {
        DateTime dt;
        ASSERT_TRUE(parse_datetime(c.text, dt)) << c.text;
        EXPECT_EQ(dt.days, c.days) << c.text;
        EXPECT_EQ(dt.ms, c.ms) << c.text;
    }
    DateTime dt;
    for (const char *bad : {"2023-02-29", "yesterday", "13:61", "1700-01-01"}) {
        EXPECT_FALSE(parse_datetime(bad, dt)) << bad;
    }
    dt.days = 45349;
    dt.ms = 49530123;
    EXPECT_EQ(format_datetime(dt), "2024-02-29 13:45:30.123");
    /* 1/300 s ticks, rounded so that .123 reads back as .123 */
    EXPECT_EQ(ms_to_ticks(49530500), 14859150);
    EXPECT_EQ(ms_to_ticks(123), 37);
    EXPECT_EQ(ms_to_ticks(2), 1);
}

TEST(Errors, SqliteMessagesMapToServerNumbers)
{
    struct Case {
        const char *msg;
        int rc;
        int32_t number;
        int severity;
        const char *text;
    } cases[] = {
            {"no such table: main.foo", SQLITE_ERROR, 208, 16,
                    "foo not found. Specify owner.objectname or use sp_help "
                    "to check whether the object exists (sp_help may produce "
                    "lots of output)."},
            {"no such column: x", SQLITE_ERROR, 207, 16,
                    "Invalid column name 'x'."},
            {"near \"form\": syntax error", SQLITE_ERROR, 102, 15,
                    "Incorrect syntax near 'form'."},
            {"incomplete input", SQLITE_ERROR, 102, 15,
                    "Incorrect syntax near the end of the statement."},
            {"table t already exists", SQLITE_ERROR, 2714, 16,
                    "There is already an object named 't' in the database."},
            {"NOT NULL constraint failed: t.a", SQLITE_CONSTRAINT, 515, 16,
                    "Attempt to insert NULL value into column 'a', table 't'; "
                    "column does not allow nulls. Update fails."},
            {"UNIQUE constraint failed: t.a", SQLITE_CONSTRAINT, 2601, 14,
                    "Attempt to insert duplicate key row in object 't' with "
                    "unique index 't.a'"},
            {"disk I/O error", SQLITE_IOERR, kMsgBackend, 16,
                    "The back end failed: disk I/O error (disk I/O error)."},
    };
    for (const Case &c : cases) {
        Message m = map_sqlite_error(kSybaseFamily, c.rc, c.msg, 3);
        EXPECT_EQ(m.number, c.number) << c.msg;
        EXPECT_EQ(m.severity, c.severity) << c.msg;
        EXPECT_EQ(m.text, c.text) << c.msg;
        EXPECT_EQ(m.line, 3);
    }
}

} // namespace
} // namespace standin
