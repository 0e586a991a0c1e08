/*
 * exec_control.cpp --
 *
 *	Control flow: if, while, begin ... end, begin try ... end try begin
 *	catch ... end catch, break, continue and waitfor.
 */

#include "sql/runner.h"

#include "sql/attach.h"
#include "sql/errors.h"

#include <ctime>
#include <sys/time.h>

namespace standin {

/* The index just past the statement or block that starts at i. */
size_t
Runner::skip(size_t i) const
{
    const std::vector<Statement> &st = *stmts_;
    if (i >= st.size()) {
        return i;
    }
    const std::string &v = st[i].verb();
    if (v == "if") {
        size_t j = skip(i + 1);
        if (j < st.size() && st[j].verb() == "else" && st[j].toks.size() == 1) {
            j = skip(j + 1);
        }
        return j;
    }
    if (v == "while") {
        return skip(i + 1);
    }
    if (sql_server_dialect(fam()) && is_block_word(st[i], "begin", "try")) {
        size_t j = block_end(i, "try");
        if (j < st.size() && is_block_word(st[j], "begin", "catch")) {
            j = block_end(j, "catch");
        }
        return j;
    }
    if (v == "begin" && st[i].toks.size() == 1) {
        size_t j = i + 1;
        while (j < st.size() && st[j].verb() != "end") {
            j = skip(j);
        }
        return j < st.size() ? j + 1 : j;
    }
    return i + 1;
}

/* The index just past the `end WORD` that closes the `begin WORD` at i
 * (the statements' end when it is missing). */
size_t
Runner::block_end(size_t i, const char *word) const
{
    const std::vector<Statement> &st = *stmts_;
    size_t j = i + 1;
    while (j < st.size() && !is_block_word(st[j], "end", word)) {
        j = skip(j);
    }
    return j < st.size() ? j + 1 : j;
}

/* Runs begin try ... end try begin catch ... end catch at i: the try
 * block, and the catch block when an error of severity 11 to 19 stopped
 * it. The error is not sent; the catch block's error functions tell it. */
Runner::Flow
Runner::try_catch(size_t i)
{
    const std::vector<Statement> &stmts = *stmts_;
    size_t end_try = block_end(i, "try");
    if (end_try >= stmts.size()
            || !is_block_word(stmts[end_try - 1], "end", "try")
            || !is_block_word(stmts[end_try], "begin", "catch")) {
        /* A try block must be followed at once by a catch block. */
        const Statement &at =
                end_try < stmts.size() ? stmts[end_try] : stmts.back();
        fail(syntax_error(fam(), at.toks.back().text, line_of(at)));
        return Flow::Normal;
    }
    size_t end_catch = block_end(end_try, "catch");
    if (!is_block_word(stmts[end_catch - 1], "end", "catch")) {
        fail(syntax_error(
                fam(), stmts.back().toks.back().text, line_of(stmts.back())));
        return Flow::Normal;
    }
    Flow flow = Flow::Normal;
    s_.try_depth++;
    for (size_t j = i + 1; j + 1 < end_try && flow == Flow::Normal;) {
        flow = node(j, j);
    }
    s_.try_depth--;
    if (!s_.unwinding || cancelled(s_)) {
        return flow;
    }
    s_.unwinding = false;
    s_.handling.push_back(s_.caught);
    flow = Flow::Normal;
    for (size_t j = end_try + 1; j + 1 < end_catch && flow == Flow::Normal;) {
        flow = node(j, j);
    }
    s_.handling.pop_back();
    return flow;
}

/* The truth of an if or while condition, toks[1...]; false after a
 * failure (which has been reported). */
bool
Runner::condition(const Statement &st, bool &ok)
{
    int line = line_of(st);
    ok = false;
    attach_named_databases(s_, st.toks);
    if (st.toks.size() < 2) {
        fail(syntax_error(fam(), st.toks[0].text, line));
        return false;
    }
    std::vector<Token> c;
    auto word = [&c](const char *w) {
        Token t;
        t.kind = Tok::Word;
        t.text = t.lower = w;
        c.push_back(t);
    };
    word("case");
    word("when");
    c.insert(c.end(), st.toks.begin() + 1, st.toks.end());
    word("then");
    Token one;
    one.kind = Tok::Number;
    one.text = "1";
    c.push_back(one);
    word("else");
    one.text = "0";
    c.push_back(one);
    word("end");
    SqlValue v;
    if (!eval(c, 0, c.size(), line, v)) {
        return false;
    }
    ok = true;
    return v.cls == SQLITE_INTEGER && v.i != 0;
}

/* Runs the statement or block at i; `next` receives the index after it. */
Runner::Flow
Runner::node(size_t i, size_t &next)
{
    const std::vector<Statement> &stmts = *stmts_;
    next = skip(i);
    if (stopped() || f_.returned) {
        return Flow::Stop;
    }
    const Statement &st = stmts[i];
    const std::string &v = st.verb();
    if (v == "if") {
        bool ok = false;
        bool yes = condition(st, ok);
        size_t then_end = skip(i + 1);
        bool has_else = then_end < stmts.size()
                        && stmts[then_end].verb() == "else"
                        && stmts[then_end].toks.size() == 1;
        size_t dummy;
        if (!ok) {
            return stopped() ? Flow::Stop : Flow::Normal;
        }
        if (yes) {
            return i + 1 < stmts.size() ? node(i + 1, dummy) : Flow::Normal;
        }
        if (has_else && then_end + 1 < stmts.size()) {
            return node(then_end + 1, dummy);
        }
        return Flow::Normal;
    }
    if (v == "while") {
        for (;;) {
            bool ok = false;
            if (!condition(st, ok) || !ok) {
                return stopped() ? Flow::Stop : Flow::Normal;
            }
            size_t dummy;
            Flow f = i + 1 < stmts.size() ? node(i + 1, dummy) : Flow::Normal;
            if (f == Flow::Stop) {
                return f;
            }
            if (f == Flow::Break) {
                return Flow::Normal;
            }
            if (stopped()) {
                return Flow::Stop;
            }
        }
    }
    if (sql_server_dialect(fam()) && is_block_word(st, "begin", "try")) {
        return try_catch(i);
    }
    if (v == "begin" && st.toks.size() == 1) {
        size_t j = i + 1;
        while (j < stmts.size() && stmts[j].verb() != "end") {
            size_t after;
            Flow f = node(j, after);
            if (f != Flow::Normal) {
                return f;
            }
            j = after;
        }
        if (j >= stmts.size()) {
            fail(syntax_error(fam(), "begin", line_of(st)));
        }
        return Flow::Normal;
    }
    if (v == "break" || v == "continue") {
        if (st.toks.size() != 1) {
            fail(syntax_error(fam(), st.toks[1].text, line_of(st)));
            return Flow::Normal;
        }
        return v == "break" ? Flow::Break : Flow::Continue;
    }
    if ((v == "end" || v == "else") && st.toks.size() == 1) {
        fail(syntax_error(fam(), st.toks[0].text, line_of(st)));
        return Flow::Normal;
    }
    more_ = !(last_ && i + 1 == stmts.size());
    first_ = i == 0 && !f_.started;
    f_.started = true;
    failed_ = false;
    count_ = -1;
    verb_ = v;
    statement(st);
    return stopped() || f_.returned ? Flow::Stop : Flow::Normal;
}

void
Runner::waitfor(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() < 3 || (!t[1].is("delay") && !t[1].is("time"))
            || (t[2].kind != Tok::String && t[2].kind != Tok::Variable)) {
        fail(syntax_error(
                fam(), t.size() > 1 ? t.back().text : "waitfor", line));
        return;
    }
    std::string when = t[2].text;
    if (t[2].kind == Tok::Variable) {
        SqlValue v;
        if (!eval(t, 2, 3, line, v)) {
            return;
        }
        when = v.s;
    }
    /* hh:mm[:ss[.mmm]] */
    int h = 0, m = 0, sec = 0, ms = 0;
    char sep = 0;
    int got =
            std::sscanf(when.c_str(), "%d:%d:%d%c%d", &h, &m, &sec, &sep, &ms);
    if (got < 2 || h < 0 || m < 0 || m > 59 || sec < 0 || sec > 59) {
        fail(make_message(fam(), kMsgBackend,
                "Invalid time '" + when + "' for waitfor.", line));
        return;
    }
    if (got >= 5) {
        /* scale the fraction to milliseconds */
        size_t dot = when.find_first_of(
                ".:", when.rfind(':') == std::string::npos
                              ? 0
                              : when.find(':', when.find(':') + 1) + 1);
        std::string frac = dot == std::string::npos ? "" : when.substr(dot + 1);
        while (frac.size() < 3) {
            frac += '0';
        }
        ms = std::atoi(frac.substr(0, 3).c_str());
    }
    int64_t total = ((static_cast<int64_t>(h) * 60 + m) * 60 + sec) * 1000 + ms;
    if (t[1].is("time")) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        struct tm tm;
        localtime_r(&tv.tv_sec, &tm);
        int64_t now = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000
                      + tv.tv_usec / 1000;
        total = total - now;
        if (total < 0) {
            total += 86400000;
        }
    }
    if (sink_.wait_for_attention(total)) {
        s_.cancelled = true;
        return;
    }
    done(false, -1);
}

} // namespace standin
