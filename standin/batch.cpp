/*
 * batch.cpp --
 *
 *	The batch splitter (see batch.h).
 */

#include "batch.h"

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
            "while", "else", "end", "break", "continue", "grant", "revoke",
            "checkpoint", "dbcc", "dump", "load", nullptr};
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

/* What is known about the statement being collected. */
struct Under {
    std::string verb;
    bool seen_values = false; /* insert ... values */
    bool seen_set = false;    /* update ... set */
    bool seen_select = false; /* insert ... select: its one select */
    bool body = false;        /* create procedure: the rest is its body */
    std::string prev;         /* the previous word, lower case */
    int cases = 0;            /* open case expressions: their else and end
                               * are not statements */
};

/* True when `t`, a statement-starting word at the top level, still belongs
 * to the statement under way. */
bool
claims(const Under &u, const Token &t)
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

std::vector<Statement>
split_batch(const std::string &sql, const std::vector<Token> &toks)
{
    std::vector<Statement> out;
    Statement cur;
    Under u;
    int depth = 0;

    auto finish = [&](void) {
        if (!cur.toks.empty()) {
            size_t b = cur.toks.front().begin;
            size_t e = cur.toks.back().end;
            cur.text = sql.substr(b, e - b);
            cur.line = cur.toks.front().line;
            out.push_back(std::move(cur));
        }
        cur = Statement();
        u = Under();
        depth = 0;
    };

    for (size_t i = 0; i < toks.size(); i++) {
        const Token &t = toks[i];
        if (u.body) {
            /* A procedure cannot create another, so a second create
             * procedure starts a statement of its own. */
            bool next_proc =
                    t.is("create") && i + 1 < toks.size()
                    && (toks[i + 1].is("procedure") || toks[i + 1].is("proc"));
            if (!next_proc) {
                cur.toks.push_back(t);
                continue;
            }
            finish();
        }
        if (t.op(";") && depth == 0) {
            finish();
            continue;
        }
        bool in_case = u.cases > 0 && (t.is("else") || t.is("end"));
        if (depth == 0 && !in_case && starts_statement(t) && !claims(u, t)) {
            finish();
        }
        if (t.is("case")) {
            u.cases++;
        } else if (t.is("end") && u.cases > 0) {
            u.cases--;
        }
        if (t.op("(")) {
            depth++;
        } else if (t.op(")") && depth > 0) {
            depth--;
        }
        if (cur.toks.empty() && t.kind == Tok::Word) {
            u.verb = t.lower;
        }
        if (t.kind == Tok::Word && depth == 0) {
            if (t.lower == "values") {
                u.seen_values = true;
            } else if (t.lower == "set") {
                u.seen_set = true;
            } else if (t.lower == "select") {
                u.seen_select = true;
            } else if (t.lower == "as" && u.verb == "create"
                       && cur.toks.size() >= 2
                       && (cur.toks[1].is("procedure")
                               || cur.toks[1].is("proc"))) {
                u.body = true;
            }
            u.prev = t.lower;
        } else if (depth == 0) {
            u.prev = "";
        }
        cur.toks.push_back(t);
    }
    finish();
    return out;
}

} // namespace standin
