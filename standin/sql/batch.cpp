/*
 * batch.cpp --
 *
 *	The batch splitter (see batch.h).
 */

#include "sql/batch.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

/* Words that begin a statement wherever they appear at the top level,
 * unless the statement under way claims them (see claims()). */
bool
starts_statement(const Token &t)
{
    static const char *const verbs[] = {"select", "insert", "update", "delete",
            "create", "drop", "alter", "truncate", "print", "raiserror",
            "declare", "set", "use", "waitfor", "begin", "commit", "rollback",
            "save", "exec", "execute", "return", "writetext", "readtext", "if",
            "throw", "while", "else", "end", "break", "continue", "grant",
            "revoke", "checkpoint", "dbcc", "dump", "load", nullptr};
    if (t.kind != Tok::Word) {
        return false;
    }
    for (int i = 0; verbs[i] != nullptr; i++) {
        if (t.lower == verbs[i]) {
            return true;
        }
    }
    return false;
}

/* True when `t`, a statement-starting word at the top level, still belongs
 * to the statement under way. */
bool
claims(const SplitState &u, const Token &t)
{
    if (u.verb.empty()) {
        return true;
    }
    if (t.lower == "select") {
        if (u.prev == "union" || u.prev == "all") {
            return true;
        }
        if (u.verb == "insert" && !u.seen_values && !u.seen_select) {
            return true;
        }
        if (u.verb == "create" && u.prev == "as") {
            return true; /* create view v as select */
        }
        return false;
    }
    if (t.lower == "set") {
        return u.verb == "update" && !u.seen_set;
    }
    if (t.lower == "exec" || t.lower == "execute") {
        return u.verb == "insert" && !u.seen_values
               && (u.prev != "" && u.prev != "values");
    }
    if (t.lower == "update" || t.lower == "delete" || t.lower == "insert") {
        return u.prev == "for"; /* select ... for update */
    }
    if (t.lower == "print" || t.lower == "raiserror") {
        return false;
    }
    return false;
}

} // namespace

bool
Splitter::close(Statement &done)
{
    bool ended = !cur_.toks.empty();
    if (ended) {
        size_t b = cur_.toks.front().begin;
        size_t e = cur_.toks.back().end;
        cur_.text = sql_.substr(b, e - b);
        cur_.line = cur_.toks.front().line;
        done = std::move(cur_);
    }
    cur_ = Statement();
    u_ = SplitState();
    return ended;
}

bool
Splitter::add(const Token &t, const Token *next, Statement &done)
{
    bool ended = false;
    if (u_.body) {
        /* A procedure cannot create another, so a second create
         * procedure starts a statement of its own. */
        bool next_proc = t.is("create") && next != nullptr
                         && (next->is("procedure") || next->is("proc"));
        if (!next_proc) {
            cur_.toks.push_back(t);
            return false;
        }
        ended = close(done);
    }
    if (t.op(";") && u_.parens == 0) {
        return close(done) || ended;
    }
    bool in_case = u_.cases > 0 && (t.is("else") || t.is("end"));
    if (u_.parens == 0 && !in_case && starts_statement(t) && !claims(u_, t)
            && close(done)) {
        ended = true;
    }
    if (t.is("case")) {
        u_.cases++;
    } else if (t.is("end") && u_.cases > 0) {
        u_.cases--;
    }
    if (t.op("(")) {
        u_.parens++;
    } else if (t.op(")") && u_.parens > 0) {
        u_.parens--;
    }
    if (cur_.toks.empty() && t.kind == Tok::Word) {
        u_.verb = t.lower;
    }
    if (t.kind == Tok::Word && u_.parens == 0) {
        if (t.lower == "values") {
            u_.seen_values = true;
        } else if (t.lower == "set") {
            u_.seen_set = true;
        } else if (t.lower == "select") {
            u_.seen_select = true;
        } else if (t.lower == "as" && u_.verb == "create"
                   && cur_.toks.size() >= 2
                   && (cur_.toks[1].is("procedure")
                           || cur_.toks[1].is("proc"))) {
            u_.body = true;
        }
        u_.prev = t.lower;
    } else if (u_.parens == 0) {
        u_.prev = "";
    }
    cur_.toks.push_back(t);
    cur_.depth = std::max(cur_.depth, u_.parens + u_.cases);
    return ended;
}

bool
Splitter::finish(Statement &done)
{
    return close(done);
}

StatementReader::StatementReader(const std::string &sql)
    : lexer_(sql), splitter_(sql)
{
    have_ahead_ = lexer_.next(ahead_, err_);
}

bool
StatementReader::next(Statement &st)
{
    while (have_ahead_) {
        Token t = std::move(ahead_);
        have_ahead_ = lexer_.next(ahead_, err_);
        if (err_.number != 0) {
            return false;
        }
        if (splitter_.add(t, have_ahead_ ? &ahead_ : nullptr, st)) {
            return true;
        }
    }
    return err_.number == 0 && splitter_.finish(st);
}

bool
is_else(const Statement &st)
{
    return st.verb() == "else" && st.toks.size() == 1;
}

bool
is_block_word(const Statement &st, const char *first, const char *second)
{
    if (st.verb() != first) {
        return false;
    }
    if (second == nullptr) {
        return st.toks.size() == 1;
    }
    return st.toks.size() == 2 && st.toks[1].is(second);
}

namespace {

/* begin, begin try, begin catch; or the same with end. */
bool
opens_or_closes(const Statement &st, const char *word)
{
    return is_block_word(st, word) || is_block_word(st, word, "try")
           || is_block_word(st, word, "catch");
}

} // namespace

bool
BlockTracker::add(const Statement &st)
{
    bool els = is_else(st);
    while (!open_.empty() && open_.back() == Open::Then) {
        if (els) {
            open_.back() = Open::Else;
            return st.depth <= kMaxNesting;
        }
        open_.pop_back();
        node_done();
    }
    const std::string &v = st.verb();
    if (v == "if") {
        open_.push_back(Open::If);
    } else if (v == "while") {
        open_.push_back(Open::While);
    } else if (is_block_word(st, "begin", "catch") && !open_.empty()
               && open_.back() == Open::Catch) {
        open_.back() = Open::Begin;
    } else if (opens_or_closes(st, "begin")) {
        open_.push_back(Open::Begin);
    } else if (is_block_word(st, "end", "try") && !open_.empty()
               && open_.back() == Open::Begin) {
        /* The try block and its catch block make one construct. */
        open_.back() = Open::Catch;
    } else if (opens_or_closes(st, "end") && !open_.empty()
               && open_.back() == Open::Begin) {
        open_.pop_back();
        node_done();
    } else {
        node_done();
    }
    return st.depth <= kMaxNesting
           && open_.size() <= static_cast<size_t>(kMaxNesting);
}

/* A statement or block has ended: so has every construct that was waiting
 * for it, up to an if (which may still take an else) or a begin. */
void
BlockTracker::node_done()
{
    while (!open_.empty()) {
        Open &top = open_.back();
        if (top == Open::If) {
            top = Open::Then;
            return;
        }
        if (top == Open::Begin) {
            return;
        }
        open_.pop_back();
    }
}

std::vector<Statement>
split_batch(const std::string &sql, const std::vector<Token> &toks)
{
    std::vector<Statement> out;
    Splitter splitter(sql);
    Statement st;
    for (size_t i = 0; i < toks.size(); i++) {
        const Token *next = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
        if (splitter.add(toks[i], next, st)) {
            out.push_back(std::move(st));
        }
    }
    if (splitter.finish(st)) {
        out.push_back(std::move(st));
    }
    return out;
}

} // namespace standin
