/*
 * batch_splitter.cpp --
 *
 *	Fuzz target for the stand-in's reading of a language batch: the
 *	lexer and the statement splitter on any text. Tokens must lie inside
 *	the batch in order; the statements must hold every token in order
 *	except top-level semicolons, each with its own source text and line.
 */

#include "sql/batch.h"
#include "sql/lexer.h"

#include "fuzz_check.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string sql(reinterpret_cast<const char *>(data), size);
    std::vector<standin::Token> toks;
    standin::LexError err;
    if (!standin::lex(sql, toks, err)) {
        FUZZ_CHECK(err.number != 0);
        FUZZ_CHECK(err.line >= 1);
        return 0;
    }
    size_t last_end = 0;
    int last_line = 1;
    for (const standin::Token &t : toks) {
        FUZZ_CHECK(t.begin >= last_end && t.begin < t.end && t.end <= size);
        FUZZ_CHECK(t.line >= last_line);
        last_end = t.end;
        last_line = t.line;
    }

    std::vector<standin::Statement> statements =
            standin::split_batch(sql, toks);
    size_t next = 0;
    for (const standin::Statement &s : statements) {
        FUZZ_CHECK(!s.toks.empty());
        for (const standin::Token &t : s.toks) {
            /* Only semicolons between statements are dropped. */
            while (next < toks.size() && toks[next].begin != t.begin) {
                FUZZ_CHECK(toks[next].op(";"));
                next++;
            }
            FUZZ_CHECK(next < toks.size());
            next++;
        }
        size_t b = s.toks.front().begin;
        size_t e = s.toks.back().end;
        FUZZ_CHECK(s.text == sql.substr(b, e - b));
        FUZZ_CHECK(s.line == s.toks.front().line);
    }
    for (; next < toks.size(); next++) {
        FUZZ_CHECK(toks[next].op(";"));
    }
    return 0;
}
