/*
 * unit_lexer.cpp --
 *
 *	The Transact-SQL tokenizer and the batch splitter.
 */

#include "sql/batch.h"
#include "sql/charset.h"
#include "sql/lexer.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

/* The tokens of `sql` as "kind:text" words. */
std::string
tokens(const std::string &sql)
{
    std::vector<Token> toks;
    LexError err;
    if (!lex(sql, toks, err)) {
        return "error " + std::to_string(err.number) + " line "
               + std::to_string(err.line);
    }
    static const char *const kinds[] = {
            "w", "n", "s", "num", "hex", "var", "glob", "tmp", "op"};
    std::string r;
    for (const Token &t : toks) {
        if (!r.empty()) {
            r += ' ';
        }
        r += std::string(kinds[static_cast<int>(t.kind)]) + ":" + t.text;
    }
    return r;
}

TEST(Lexer, Tokens)
{
    struct Case {
        const char *sql;
        const char *want;
    } cases[] = {
            {"select 1", "w:select num:1"},
            {"SELECT a,b FROM t", "w:SELECT w:a op:, w:b w:FROM w:t"},
            {"'it''s' \"say \"\"hi\"\"\"", "s:it's s:say \"hi\""},
            {"[my col] #tmp ##g", "n:my col tmp:#tmp tmp:##g"},
            {"@v @@spid 0x0aFF 1.5e3 .5", "var:@v glob:@@spid hex:0aFF "
                                          "num:1.5e3 num:.5"},
            {"a<>b a!=b a<=b a>=b a!<b", "w:a op:<> w:b w:a op:!= w:b w:a "
                                         "op:<= w:b w:a op:>= w:b w:a op:!< "
                                         "w:b"},
            {"select 1 -- note\nselect 2", "w:select num:1 w:select num:2"},
            {"a /* one /* nested */ still */ b", "w:a w:b"},
            {"'a -- not a comment'", "s:a -- not a comment"},
            {"x = 'unclosed", "error 105 line 1"},
            {"\n\n/* open", "error 113 line 3"},
            {"[open", "error 105 line 1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tokens(c.sql), c.want) << c.sql;
    }
}

TEST(Lexer, LineContinuationsOfTheSqlServerFamily)
{
    /* The SQL Server family drops a backslash that ends a line inside a
     * string or binary constant; the Sybase family keeps it. */
    struct Case {
        const char *sql;
        const char *sybase;
        const char *mssql;
    } cases[] = {
            {"'ab\\\ncd' x", "s:ab\\\ncd w:x", "s:abcd w:x"},
            {"'ab\\\r\ncd'", "s:ab\\\r\ncd", "s:abcd"},
            {"N'a\\\nb'", "s:a\\\nb", "s:ab"},
            {"'a\\b' 'c\\'", "s:a\\b s:c\\", "s:a\\b s:c\\"},
            {"0x01\\\n02", "hex:01 op:\\ num:02", "hex:0102"},
    };
    /* The dialect is the process's: another test may have left it. */
    for (const Case &c : cases) {
        set_dialect(kSybaseFamily);
        EXPECT_EQ(tokens(c.sql), c.sybase) << c.sql;
        set_dialect(kMsSqlFamily);
        EXPECT_EQ(tokens(c.sql), c.mssql) << c.sql;
        set_dialect(kSybaseFamily);
    }
    /* The lines still count for messages. */
    std::vector<Token> toks;
    LexError err;
    set_dialect(kMsSqlFamily);
    ASSERT_TRUE(lex("'a\\\nb'\nx", toks, err));
    set_dialect(kSybaseFamily);
    ASSERT_EQ(toks.size(), 2u);
    EXPECT_EQ(toks[1].line, 3);
}

TEST(Lexer, LinesCountNewlinesInsideStringsAndComments)
{
    std::vector<Token> toks;
    LexError err;
    ASSERT_TRUE(lex("a\n'x\ny'\n/*\n*/ b", toks, err));
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_EQ(toks[0].line, 1);
    EXPECT_EQ(toks[1].line, 2);
    EXPECT_EQ(toks[2].line, 5);
}

/* The statements of a batch, their texts joined by " | ". */
std::string
statements(const std::string &sql)
{
    std::vector<Token> toks;
    LexError err;
    if (!lex(sql, toks, err)) {
        return "lex error";
    }
    std::string r;
    for (const Statement &st : split_batch(sql, toks)) {
        if (!r.empty()) {
            r += " | ";
        }
        r += st.text + "@" + std::to_string(st.line);
    }
    return r;
}

TEST(Batch, Splits)
{
    struct Case {
        const char *sql;
        const char *want;
    } cases[] = {
            {"select 1 select 2", "select 1@1 | select 2@1"},
            {"select 1; select 2;", "select 1@1 | select 2@1"},
            {"select 1\nprint 'x'\nselect 3",
                    "select 1@1 | print 'x'@2 | select 3@3"},
            {"insert t select * from u", "insert t select * from u@1"},
            {"insert t select a from u\nselect 2",
                    "insert t select a from u@1 | select 2@2"},
            {"insert t select a from u union select b from v select 3",
                    "insert t select a from u union select b from v@1 | "
                    "select 3@1"},
            {"insert t values (1) select 2",
                    "insert t values (1)@1 | select 2@1"},
            {"insert into t (a) select a from u where a in (select b from v)",
                    "insert into t (a) select a from u where a in (select b "
                    "from v)@1"},
            {"update t set a = 1 where b = 2 set nocount on",
                    "update t set a = 1 where b = 2@1 | set nocount on@1"},
            {"select a from t union all select b from u",
                    "select a from t union all select b from u@1"},
            {"declare @x int select @x = 1 print 'a'",
                    "declare @x int@1 | select @x = 1@1 | print 'a'@1"},
            {"begin tran insert t values (1) commit tran",
                    "begin tran@1 | insert t values (1)@1 | commit tran@1"},
            {"create procedure p @a int as select @a select 2",
                    "create procedure p @a int as select @a select 2@1"},
            {"create proc a as select 1 create procedure b as return 2",
                    "create proc a as select 1@1 | create procedure b as "
                    "return 2@1"},
            {"create table t (a int) insert t values (1)",
                    "create table t (a int)@1 | insert t values (1)@1"},
            {"select 1 -- c\n/* x */ select 2", "select 1@1 | select 2@2"},
            {";;", ""},
            {"exec p 1, 2 select 3", "exec p 1, 2@1 | select 3@1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(statements(c.sql), c.want) << c.sql;
        /* Read one at a time, a batch splits the same. */
        const std::string sql = c.sql;
        StatementReader reader(sql);
        std::string one_by_one;
        Statement st;
        while (reader.next(st)) {
            if (!one_by_one.empty()) {
                one_by_one += " | ";
            }
            one_by_one += st.text + "@" + std::to_string(st.line);
        }
        EXPECT_EQ(one_by_one, c.want) << c.sql;
        EXPECT_EQ(reader.error().number, 0) << c.sql;
    }
}

TEST(Batch, ReaderStopsAtAnUnreadableText)
{
    const std::string sql = "select 1\nselect 2 select 'open";
    StatementReader reader(sql);
    Statement st;
    ASSERT_TRUE(reader.next(st));
    EXPECT_EQ(st.text, "select 1");
    /* The statement before the unclosed quote is not given out whole. */
    EXPECT_FALSE(reader.next(st));
    EXPECT_EQ(reader.error().number, 105);
    EXPECT_EQ(reader.error().line, 2);
}

/* For each statement of a batch: its nesting depth, a "+" when the
 * statements so far make whole constructs, and a "!" when it nests too
 * deeply. */
std::string
structure(const std::string &sql)
{
    BlockTracker blocks;
    StatementReader reader(sql);
    Statement st;
    std::string r;
    while (reader.next(st)) {
        bool ok = blocks.add(st);
        r += std::to_string(st.depth) + (blocks.at_top() ? "+" : "")
             + (ok ? "" : "!") + " ";
    }
    return r;
}

TEST(Batch, BlocksAndNesting)
{
    struct Case {
        std::string sql;
        const char *want;
    } cases[] = {
            {"select 1 select (2) select ((3))", "0+ 1+ 2+ "},
            {"select case when 1 = 1 then (2) end", "2+ "},
            {"if 1 = 1 select 1 select 2", "0 0+ 0+ "},
            {"if 1 = 1 select 1 else select 2 select 3", "0 0+ 0 0+ 0+ "},
            {"while 1 = 0 begin select 1 select 2 end select 3",
                    "0 0 0 0 0+ 0+ "},
            {"if 1 = 1 if 2 = 2 select 1 else select 2 else select 3",
                    "0 0 0 0 0+ 0 0+ "},
            /* The end is the if's statement, as the runner takes it; the
             * begin stays open. */
            {"begin if 1 = 1 end", "0 0 0 "},
            {"else end", "0+ 0+ "},
            {"select " + std::string(100, '(') + "1" + std::string(100, ')'),
                    "100+ "},
            {"select " + std::string(101, '(') + "1" + std::string(101, ')'),
                    "101+! "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(structure(c.sql), c.want) << c.sql;
    }
    /* 100 blocks are the most there may be: the 101st begin is refused. */
    for (int blocks : {100, 101}) {
        std::string sql;
        for (int i = 0; i < blocks; i++) {
            sql = "begin\n" + sql + "end\n";
        }
        std::string r = structure(sql);
        size_t refused = r.find('!');
        if (blocks == 100) {
            EXPECT_EQ(refused, std::string::npos);
        } else {
            ASSERT_NE(refused, std::string::npos);
            /* "0 " for each begin before it */
            EXPECT_EQ(refused, 100u * 2 + 1);
        }
    }
}

} // namespace
} // namespace standin
