/*
 * procs.cpp --
 *
 *	Stored procedure storage and parsing (see procs.h).
 */

#include "sql/procs.h"

#include "sql/catalog.h"
#include "sql/attach.h"
#include "sql/errors.h"
#include "sql/lexer.h"
#include "sql/sqlite_db.h"
#include "sql/system.h"

namespace standin {

// Lexes the whole text, walks the header with one token index, hands the tokens after `as` to
// split_batch and then checks each body statement. `def` is filled along the way, so after a false
// return it can hold a name and some parameters and must not be used.
bool
parse_procedure(
        const Family &f, const std::string &source, ProcDef &def, Message &err)
{
    std::vector<Token> t;
    LexError lerr;
    if (!lex(source, t, lerr)) {
        err = make_message(f, lerr.number, lerr.text, lerr.line);
        return false;
    }
    /* create proc[edure] NAME */
    if (t.size() < 4 || !t[0].is("create")
            || !(t[1].is("procedure") || t[1].is("proc"))
            || (t[2].kind != Tok::Word && t[2].kind != Tok::Name)) {
        err = syntax_error(f, t.size() > 2 ? t[2].text : "procedure",
                t.empty() ? 1 : t[0].line);
        return false;
    }
    size_t i = 2;
    // The qualifier is dropped: in `create proc dbo.p`, t[2] is `dbo` and t[3] the dot, so the
    // index moves to 4 and def.name becomes `p`.
    if (i + 2 < t.size() && t[i + 1].op(".")) {
        i += 2; /* dbo.name */
    }
    def.name = t[i].text;
    i++;
    bool paren = i < t.size() && t[i].op("(");
    if (paren) {
        i++;
    }
    // Each pass reads one parameter: its name, type, optional default and optional output word.
    // The list ends at the first token that is no variable, so a procedure without parameters
    // skips the loop.
    while (i < t.size() && t[i].kind == Tok::Variable) {
        ProcParam p;
        p.name = t[i].text;
        i++;
        std::string type;
        int depth = 0;
        // Gathers the type's text up to a delimiter outside parentheses. For `@p numeric(10,2) =
        // 5` the depth is 1 at the comma, which therefore stays in the type; it is back to 0 at
        // `=`, which ends it, leaving `numeric(10,2)`. A `)` at depth 0 ends the type only if the
        // parameter list itself was opened with one.
        while (i < t.size()) {
            const Token &k = t[i];
            if (depth == 0
                    && (k.op(",") || k.op("=") || k.is("output") || k.is("out")
                            || k.is("as") || k.is("with")
                            || (paren && k.op(")")))) {
                break;
            }
            if (k.op("(")) {
                depth++;
            } else if (k.op(")")) {
                depth--;
            }
            type += k.text;
            // Only two adjoining words need a space between them, as in `double precision`;
            // without it they would run together into one unknown name.
            if (k.kind == Tok::Word && i + 1 < t.size()
                    && t[i + 1].kind == Tok::Word && !t[i + 1].is("output")
                    && !t[i + 1].is("out") && !t[i + 1].is("as")) {
                type += ' ';
            }
            i++;
        }
        if (!parse_type(type, p.type)) {
            // The index may have run off the end of the text, in which case the last token gives
            // the line.
            err = make_message(f, 2715, "Can't find type '" + type + "'.",
                    t[i < t.size() ? i : t.size() - 1].line);
            return false;
        }
        p.type.name = p.name;
        p.type.nullable = true;
        if (i < t.size() && t[i].op("=")) {
            i++;
            p.has_default = true;
            // A default is a single token, or two when it is a negative number: `= -5` keeps `-`
            // and `5`.
            if (i < t.size() && t[i].op("-") && i + 1 < t.size()) {
                p.def.push_back(t[i++]);
            }
            if (i < t.size()) {
                p.def.push_back(t[i++]);
            }
        }
        if (i < t.size() && (t[i].is("output") || t[i].is("out"))) {
            p.output = true;
            i++;
        }
        def.params.push_back(p);
        if (i < t.size() && t[i].op(",")) {
            i++;
        }
    }
    if (paren && i < t.size() && t[i].op(")")) {
        i++;
    }
    if (i + 1 < t.size() && t[i].is("with") && t[i + 1].is("recompile")) {
        i += 2;
    }
    if (i >= t.size() || !t[i].is("as")) {
        err = syntax_error(f, i < t.size() ? t[i].text : t.back().text,
                t[i < t.size() ? i : t.size() - 1].line);
        return false;
    }
    // The body keeps its tokens from the full source, so their lines still count from the `create`
    // line.
    std::vector<Token> body(t.begin() + static_cast<long>(i + 1), t.end());
    def.body = split_batch(source, body);
    // Nesting is counted from the body's own top level, and the first statement that is too deep
    // or refused by the dialect rejects the whole procedure.
    BlockTracker blocks;
    for (const Statement &st : def.body) {
        if (!blocks.add(st)) {
            err = nested_too_deeply(f, st.line);
            return false;
        }
        if (dialect_refuses(f, st, err)) {
            return false;
        }
    }
    return true;
}

// Relies on the table's primary key to detect a duplicate instead of looking first. The key is
// NOCASE, so `P1` collides with a stored `p1`.
bool
store_procedure(Session &s, const std::string &name, const std::string &source,
        Message &err, int line)
{
    Stmt q;
    q.prepare(s.db.get(),
            "INSERT INTO kes_procedures (name, source) VALUES (?1, ?2)");
    sqlite3_bind_text(q.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q.get(), 2, source.c_str(),
            static_cast<int>(source.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(q.get());
    if (rc == SQLITE_DONE) {
        return true;
    }
    // An extended result code keeps its primary code in the low byte: 1555, a primary key
    // conflict, masks to 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        err = object_exists(s.family(), name, line);
    } else {
        err = map_sqlite_error(
                s.family(), rc, sqlite3_errmsg(s.db.get()), line);
    }
    return false;
}

// Looks in kes_procedures first and only then among the catalog procedures, so a stored procedure
// hides a catalog one of the same name. Either source goes through parse_procedure again on every
// call.
bool
load_procedure(Session &s, const std::string &name, ProcDef &def, Message &err,
        int line)
{
    std::string db, bare;
    split_object_name(name, db, bare);
    Stmt q;
    q.prepare(s.db.get(), "SELECT source FROM kes_procedures WHERE name = ?1");
    sqlite3_bind_text(q.get(), 1, bare.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(q.get()) != SQLITE_ROW) {
        std::string source;
        /* A catalog procedure called as db..sp_x describes db. */
        std::string schema = schema_of(s.db.get(), s.dbname, db);
        if (schema.empty()) {
            err = unknown_procedure(s.family(), name, line);
            return false;
        }
        if (system_procedure_source(
                    s.server, bare, schema == "main" ? "" : db, source)) {
            return parse_procedure(s.family(), source, def, err);
        }
        err = unknown_procedure(s.family(), name, line);
        return false;
    }
    // The byte count comes from SQLite, so the text is not measured by its terminator.
    std::string source(
            reinterpret_cast<const char *>(sqlite3_column_text(q.get(), 0)),
            static_cast<size_t>(sqlite3_column_bytes(q.get(), 0)));
    return parse_procedure(s.family(), source, def, err);
}

bool
remove_procedure(Session &s, const std::string &name, Message &err, int line)
{
    Stmt q;
    q.prepare(s.db.get(), "DELETE FROM kes_procedures WHERE name = ?1");
    sqlite3_bind_text(q.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(q.get());
    if (rc != SQLITE_DONE) {
        err = map_sqlite_error(
                s.family(), rc, sqlite3_errmsg(s.db.get()), line);
        return false;
    }
    // A DELETE that matches no row still ends with SQLITE_DONE, so only the change count reveals
    // an unknown name.
    if (sqlite3_changes(s.db.get()) == 0) {
        err = make_message(s.family(), kMsgCantDrop, {"procedure", name}, line);
        return false;
    }
    return true;
}

} // namespace standin
