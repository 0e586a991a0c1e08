/*
 * exec.cpp --
 *
 *	Statement execution (see exec.h).
 */

#include "sql/exec.h"

#include "sql/attach.h"
#include "sql/bulkcopy.h"
#include "sql/catalog.h"
#include "sql/decimal.h"
#include "sql/errors.h"
#include "sql/procs.h"
#include "sql/text.h"
#include "sql/translate.h"
#include "sql/typing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <sys/utsname.h>

namespace standin {

bool
cancelled(Session &s)
{
    if (!s.cancelled && s.sink != nullptr && s.sink->attention()) {
        s.cancelled = true;
    }
    return s.cancelled;
}

namespace {

std::string
lower(std::string v)
{
    for (char &c : v) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return v;
}

/* True when the insert `t` takes its rows from a select (one outside any
 * parentheses), not from values. */
bool
inserts_select(const std::vector<Token> &t)
{
    int depth = 0;
    for (const Token &tk : t) {
        if (tk.op("(")) {
            depth++;
        } else if (tk.op(")")) {
            depth--;
        } else if (depth == 0 && tk.is("select")) {
            return true;
        }
    }
    return false;
}

/* A message number a stand-in SQL function put in front of its error
 * text ("#249 ..."), or 0. */
bool
function_error(const std::string &msg, int line, Message &out)
{
    if (msg.size() < 3 || msg[0] != '#') {
        return false;
    }
    char *end = nullptr;
    long n = std::strtol(msg.c_str() + 1, &end, 10);
    if (end == msg.c_str() + 1 || *end != ' ') {
        return false;
    }
    out = make_message(static_cast<int32_t>(n), end + 1, line);
    return true;
}

/* The message a translation failed with. */
Message
translation_error(const Translation &tr, int line)
{
    if (tr.error_number != 0) {
        return make_message(tr.error_number, tr.error_text, line);
    }
    return syntax_error(tr.error_near, line);
}

/* Statement runner: one object per run_statements call. */
class Runner {
  public:
    Runner(Session &s, Frame &f) : s_(s), f_(f), sink_(*s.sink) {}

    void run(const std::vector<Statement> &stmts, bool last);
    bool declare_all(const std::vector<Statement> &stmts, bool last);

  private:
    enum class Flow { Normal, Break, Continue, Stop };
    Flow node(size_t i, size_t &next);
    size_t skip(size_t i) const;
    bool condition(const Statement &st, bool &ok);
    const std::vector<Statement> *stmts_ = nullptr;
    bool last_ = true;

  private:
    /* Statement-level plumbing */
    void done(bool error, int64_t count);
    void fail(Message m);
    void fail_sqlite(int rc, int line, const Statement *insert = nullptr,
            const Token *near = nullptr);
    void info(Message m);
    int line_of(const Statement &st) const { return st.line + f_.line_base; }
    bool var_type(const std::string &name, Column &c) const;
    bool bind(sqlite3_stmt *q, const Translation &tr, int line);
    bool global(const std::string &name, SqlValue &v) const;

    /* Statements */
    void statement(const Statement &st);
    void sql(const Statement &st, size_t from);
    void select_rows(
            sqlite3_stmt *q, const Translation &tr, int line, int hidden);
    int add_rowids(const Statement &st, Translation &tr, Stmt &q);
    void assign_rows(sqlite3_stmt *q, const Translation &tr, int line);
    void after_create_table(const Statement &st);
    void drop(const Statement &st);
    void create_database(const Statement &st);
    void use(const Statement &st);
    void print(const Statement &st);
    void raiserror(const Statement &st);
    bool declare(const Statement &st);
    void set(const Statement &st);
    void waitfor(const Statement &st);
    void transaction(const Statement &st);
    void do_return(const Statement &st);
    void create_proc(const Statement &st);
    void drop_proc(const Statement &st);
    void exec_proc(const Statement &st);
    void out_value(const SqlValue &v, const Column &c, Value &out);

    /* Helpers */
    bool eval(const std::vector<Token> &toks, size_t from, size_t to, int line,
            SqlValue &out);
    bool format_message(const std::vector<Token> &toks, size_t from, size_t to,
            int line, std::string &text);
    /* `implicit` false: as convert() would, for the values the stand-in
     * hands back into a caller's output variables itself. */
    bool assign(Var &var, sqlite3_value *v, int line, bool implicit = true);

    Session &s_;
    Frame &f_;
    ReplySink &sink_;
    bool more_ = true;   /* MORE on the current statement's DONE */
    bool first_ = false; /* the first statement of the batch */
    bool failed_ = false;
    int64_t count_ = -1;                    /* @@rowcount of the statement */
    std::vector<std::string> rowid_tables_; /* tables of hidden rowids */
    std::vector<char> lazy_; /* text columns read through blob handles */
    Stmt meta_; /* the select as written: its columns' declarations */

    /* Column types for the translator: the tables named by the statement
     * being translated, read from SQLite's catalog and kept until the
     * schema changes. */
    bool column_type(const std::string &name, Column &c) const;
    const std::vector<Token> *cur_toks_ = nullptr;
    mutable std::map<std::string, std::vector<Column>> table_cols_;
    mutable int64_t schema_seen_ = -1;
};

void
Runner::done(bool error, int64_t count)
{
    if (error) {
        failed_ = true;
        f_.failed = true;
    }
    if (s_.nocount && count >= 0) {
        count = -1;
    }
    sink_.done(
            f_.kind == DoneKind::Done ? DoneKind::Done : DoneKind::DoneInProc,
            more_, error, count);
}

void
Runner::info(Message m)
{
    m.proc = f_.proc;
    sink_.message(m);
}

void
Runner::fail(Message m)
{
    s_.last_error = m.number;
    info(m);
    done(true, -1);
}

void
Runner::fail_sqlite(
        int rc, int line, const Statement *insert, const Token *near)
{
    std::string msg = sqlite3_errmsg(s_.db.get());
    Message m;
    if (!function_error(msg, line, m)) {
        m = name_constraint_objects(s_.db.get(), s_.dbname, msg,
                map_sqlite_error(
                        rc, msg, line, near != nullptr ? near->text : ""));
        if (insert != nullptr) {
            m = null_in_insert(s_.db.get(), insert->toks, msg, m);
        }
    }
    if (s_.trancount > 0 && sqlite3_get_autocommit(s_.db.get())) {
        s_.trancount = 0; /* SQLite gave the transaction up */
    }
    fail(m);
}

bool
Runner::var_type(const std::string &name, Column &c) const
{
    if (name.empty() || name[0] != '@') {
        return column_type(name, c);
    }
    auto it = f_.vars.find(lower(name));
    if (it == f_.vars.end()) {
        return false;
    }
    c = it->second.type;
    return true;
}

bool
Runner::column_type(const std::string &name, Column &c) const
{
    if (cur_toks_ == nullptr) {
        return false;
    }
    sqlite3 *db = s_.db.get();
    /* The cache holds while neither schema changes. */
    int64_t version = 0;
    {
        Stmt v;
        if (v.prepare(db, "select (select schema_version from "
                          "pragma_schema_version) * 1000003 + (select "
                          "schema_version from temp.pragma_schema_version)")
                        == SQLITE_OK
                && sqlite3_step(v.get()) == SQLITE_ROW) {
            version = sqlite3_column_int64(v.get(), 0);
        }
    }
    if (version != schema_seen_) {
        table_cols_.clear();
        schema_seen_ = version;
    }
    auto columns_of = [&](const Token &tk) -> const std::vector<Column> * {
        if (tk.kind != Tok::Word && tk.kind != Tok::Name
                && tk.kind != Tok::Temp) {
            return nullptr;
        }
        std::string key = lower(tk.text);
        auto it = table_cols_.find(key);
        if (it != table_cols_.end()) {
            return it->second.empty() ? nullptr : &it->second;
        }
        std::vector<Column> cols;
        Stmt q;
        std::string schema = tk.kind == Tok::Temp ? "temp" : "main";
        if (q.prepare(db, "select name, type from " + schema
                                  + ".pragma_table_info(?1)")
                == SQLITE_OK) {
            sqlite3_bind_text(
                    q.get(), 1, tk.text.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(q.get()) == SQLITE_ROW) {
                const char *n = reinterpret_cast<const char *>(
                        sqlite3_column_text(q.get(), 0));
                const char *ty = reinterpret_cast<const char *>(
                        sqlite3_column_text(q.get(), 1));
                Column col;
                if (n == nullptr || ty == nullptr || !parse_type(ty, col)) {
                    col.type = SybType::Image; /* unknown: not compared */
                    col.length = -1;
                }
                col.name = n == nullptr ? "" : n;
                cols.push_back(col);
            }
        }
        auto &slot = table_cols_[key];
        slot = std::move(cols);
        return slot.empty() ? nullptr : &slot;
    };
    const std::vector<Token> &t = *cur_toks_;
    bool ordinal = name[0] == '=';
    for (size_t i = 0; i < t.size(); i++) {
        if (i > 0 && (t[i - 1].op(".") || t[i - 1].kind == Tok::Variable)) {
            continue; /* a column or a qualified name's tail */
        }
        const std::vector<Column> *cols = columns_of(t[i]);
        if (cols == nullptr) {
            continue;
        }
        for (size_t k = 0; k < cols->size(); k++) {
            const Column &col = (*cols)[k];
            bool hit = ordinal ? std::to_string(k) == name.substr(1)
                               : lower(col.name) == lower(name);
            if (hit) {
                if (col.length < 0) {
                    return false;
                }
                c = col;
                return true;
            }
        }
        if (ordinal) {
            return false; /* the first table is the insert's */
        }
    }
    return false;
}

bool
Runner::global(const std::string &name, SqlValue &v) const
{
    v = SqlValue();
    auto integer = [&v](int64_t i) {
        v.cls = SQLITE_INTEGER;
        v.i = i;
    };
    auto text = [&v](const std::string &t) {
        v.cls = SQLITE_TEXT;
        v.s = t;
    };
    if (name == "@@spid") {
        integer(s_.spid);
    } else if (name == "@@rowcount") {
        integer(s_.last_count);
    } else if (name == "@@error") {
        integer(s_.last_error);
    } else if (name == "@@trancount") {
        integer(s_.trancount);
    } else if (name == "@@textsize") {
        integer(s_.textsize);
    } else if (name == "@@datefirst") {
        integer(s_.datefirst);
    } else if (name == "@@nestlevel") {
        integer(s_.nestlevel);
    } else if (name == "@@servername") {
        text(s_.server.opts.server_name);
    } else if (name == "@@version") {
        /* The real server's slash-separated form, which scripts take
         * apart: product/version/EBF/P/platform/OS/build/number/bits/FBO. */
        struct utsname u {};
        uname(&u);
        text(std::string("kestrin-standin/15.0.7/EBF 0 SQLite ")
                + sqlite3_libversion() + "/P/" + u.machine + "/" + u.sysname
                + " " + u.release + "/standin/1/"
                + std::to_string(sizeof(void *) * 8) + "-bit/FBO");
    } else if (name == "@@identity") {
        integer(sqlite3_last_insert_rowid(s_.db.get()));
    } else if (name == "@@sqlstatus" || name == "@@transtate") {
        integer(0);
    } else if (name == "@@max_connections") {
        integer(s_.server.opts.max_connections);
    } else if (name == "@@language") {
        text("us_english");
    } else if (name == "@@client_csname") {
        text("utf8");
    } else {
        return false;
    }
    return true;
}

void
bind_value(sqlite3_stmt *q, int idx, const SqlValue &v)
{
    switch (v.cls) {
    case SQLITE_INTEGER:
        sqlite3_bind_int64(q, idx, v.i);
        break;
    case SQLITE_FLOAT:
        sqlite3_bind_double(q, idx, v.f);
        break;
    case SQLITE_TEXT:
        sqlite3_bind_text(q, idx, v.s.data(), static_cast<int>(v.s.size()),
                SQLITE_TRANSIENT);
        break;
    case SQLITE_BLOB:
        sqlite3_bind_blob(q, idx, v.s.data(), static_cast<int>(v.s.size()),
                SQLITE_TRANSIENT);
        break;
    default:
        sqlite3_bind_null(q, idx);
        break;
    }
}

bool
Runner::bind(sqlite3_stmt *q, const Translation &tr, int line)
{
    for (size_t i = 0; i < tr.params.size(); i++) {
        const std::string &p = tr.params[i];
        int idx = static_cast<int>(i + 1);
        if (p.size() > 1 && p[1] == '@') {
            SqlValue v;
            if (!global(p, v)) {
                fail(must_declare(p, line));
                return false;
            }
            bind_value(q, idx, v);
            continue;
        }
        auto it = f_.vars.find(lower(p));
        if (it == f_.vars.end()) {
            fail(must_declare(p, line));
            return false;
        }
        bind_value(q, idx, it->second.value);
    }
    return true;
}

/* Declarations hold for the whole batch or procedure, wherever they
 * stand, as the real server binds them before it runs anything: a declare
 * inside a loop declares once. A bad one stops the batch. */
bool
Runner::declare_all(const std::vector<Statement> &stmts, bool last)
{
    f_.declared = true;
    for (const Statement &st : stmts) {
        if (st.verb() == "declare") {
            more_ = !last;
            if (!declare(st)) {
                return false;
            }
        }
    }
    return true;
}

void
Runner::run(const std::vector<Statement> &stmts, bool last)
{
    stmts_ = &stmts;
    last_ = last;
    if (!f_.declared && !declare_all(stmts, last)) {
        return;
    }
    size_t i = 0;
    while (i < stmts.size()) {
        size_t at = i;
        Flow flow = node(at, i);
        if (flow == Flow::Stop) {
            return;
        }
        if (flow != Flow::Normal) {
            /* break or continue outside a loop */
            fail(syntax_error(flow == Flow::Break ? "break" : "continue",
                    line_of(stmts[at])));
        }
    }
}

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
    if (v == "begin" && st[i].toks.size() == 1) {
        size_t j = i + 1;
        while (j < st.size() && st[j].verb() != "end") {
            j = skip(j);
        }
        return j < st.size() ? j + 1 : j;
    }
    return i + 1;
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
        fail(syntax_error(st.toks[0].text, line));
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
    if (cancelled(s_) || f_.returned) {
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
            return cancelled(s_) ? Flow::Stop : Flow::Normal;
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
                return cancelled(s_) ? Flow::Stop : Flow::Normal;
            }
            size_t dummy;
            Flow f = i + 1 < stmts.size() ? node(i + 1, dummy) : Flow::Normal;
            if (f == Flow::Stop) {
                return f;
            }
            if (f == Flow::Break) {
                return Flow::Normal;
            }
            if (cancelled(s_)) {
                return Flow::Stop;
            }
        }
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
            fail(syntax_error("begin", line_of(st)));
        }
        return Flow::Normal;
    }
    if (v == "break" || v == "continue") {
        if (st.toks.size() != 1) {
            fail(syntax_error(st.toks[1].text, line_of(st)));
            return Flow::Normal;
        }
        return v == "break" ? Flow::Break : Flow::Continue;
    }
    if ((v == "end" || v == "else") && st.toks.size() == 1) {
        fail(syntax_error(st.toks[0].text, line_of(st)));
        return Flow::Normal;
    }
    more_ = !(last_ && i + 1 == stmts.size());
    first_ = i == 0 && !f_.started;
    f_.started = true;
    failed_ = false;
    count_ = -1;
    statement(st);
    return cancelled(s_) || f_.returned ? Flow::Stop : Flow::Normal;
}

void
Runner::statement(const Statement &st)
{
    const std::string &v = st.verb();
    int line = line_of(st);
    attach_named_databases(s_, st.toks);
    auto word = [&st](size_t i) -> const std::string & {
        static const std::string none;
        return i < st.toks.size() && st.toks[i].kind == Tok::Word
                       ? st.toks[i].lower
                       : none;
    };
    if (v == "insert" && word(1) == "bulk") {
        /* A bulk copy in: the rows follow as BULK data. */
        Message err;
        if (start_bulk_copy(s_, st, line, err)) {
            done(false, -1);
        } else {
            fail(err);
        }
    } else if (v == "select" || v == "insert" || v == "update" || v == "delete"
               || v == "truncate") {
        sql(st, 0);
    } else if (v == "create") {
        const std::string &what = word(1);
        if (what == "database") {
            create_database(st);
        } else if (what == "procedure" || what == "proc") {
            create_proc(st);
        } else {
            sql(st, 0);
        }
    } else if (v == "drop") {
        const std::string &what = word(1);
        if (what == "procedure" || what == "proc") {
            drop_proc(st);
        } else {
            drop(st);
        }
    } else if (v == "alter") {
        sql(st, 0);
    } else if (v == "use") {
        use(st);
    } else if (v == "print") {
        print(st);
    } else if (v == "raiserror") {
        raiserror(st);
    } else if (v == "declare") {
        /* bound before the batch ran (see run); nothing to do or send */
    } else if (v == "set") {
        set(st);
    } else if (v == "waitfor") {
        waitfor(st);
    } else if (v == "begin" || v == "commit" || v == "rollback"
               || v == "save") {
        transaction(st);
    } else if (v == "exec" || v == "execute") {
        exec_proc(st);
        return;
    } else if (v == "return") {
        do_return(st);
    } else if (v == "writetext") {
        TextContext tc{s_, f_, more_};
        writetext(tc, st);
    } else if (v == "checkpoint" || v == "dbcc" || v == "grant"
               || v == "revoke") {
        done(false, -1); /* nothing to do on SQLite */
    } else if (!st.toks.empty() && st.toks[0].kind == Tok::Word && first_
               && f_.kind == DoneKind::Done) {
        /* A batch may begin with a procedure name: an exec without the
         * keyword. */
        exec_proc(st);
        return;
    } else {
        fail(syntax_error(st.toks.empty() ? "" : st.toks[0].text, line));
    }
    if (cancelled(s_)) {
        return;
    }
    if (!failed_) {
        s_.last_error = 0;
    }
    if (v != "declare") {
        s_.last_count = count_ < 0 ? 0 : count_;
    }
}

void
Runner::sql(const Statement &st, size_t from)
{
    int line = line_of(st);
    VarTypeFn vt = [this](const std::string &n, Column &c) {
        return var_type(n, c);
    };
    cur_toks_ = &st.toks;
    Translation tr = translate(st.toks, from, st.toks.size(), vt);
    if (!tr.ok) {
        fail(translation_error(tr, line));
        return;
    }
    if (st.verb() == "truncate") {
        /* truncate table t: a delete without a count */
        tr.sql = "delete from";
        for (size_t i = 2; i < st.toks.size(); i++) {
            tr.sql += " "
                      + (st.toks[i].kind == Tok::Word
                                      ? st.toks[i].text
                                      : quote_ident(st.toks[i].text));
        }
    }
    if ((st.verb() == "update" || st.verb() == "delete"
                || (st.verb() == "insert" && inserts_select(st.toks)))
            && s_.rowcount > 0) {
        /* set rowcount stops an update, a delete or an insert ... select
         * after N rows too. */
        tr.sql += " LIMIT " + std::to_string(s_.rowcount);
    }
    Stmt q;
    int rc = q.prepare(s_.db.get(), tr.sql);
    if (rc != SQLITE_OK) {
        fail_sqlite(rc, line, nullptr, &error_token(s_.db.get(), tr, st.toks));
        return;
    }
    if (!q) {
        done(false, -1); /* nothing but a comment */
        return;
    }
    if (!bind(q.get(), tr, line)) {
        return;
    }
    const std::string &v = st.verb();
    if (s_.fmtonly
            && (v == "insert" || v == "update" || v == "delete"
                    || v == "truncate" || v == "select")
            && sqlite3_column_count(q.get()) == 0) {
        done(false, -1); /* set fmtonly: described, never run */
        return;
    }
    if (sqlite3_column_count(q.get()) > 0) {
        if (!tr.assign.empty()) {
            assign_rows(q.get(), tr, line);
        } else {
            int hidden = add_rowids(st, tr, q);
            if (hidden < 0 || !bind(q.get(), tr, line)) {
                return;
            }
            select_rows(q.get(), tr, line, hidden);
        }
        return;
    }
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        fail_sqlite(rc, line, st.verb() == "insert" ? &st : nullptr);
        return;
    }
    if (v == "insert" || v == "update" || v == "delete") {
        count_ = sqlite3_changes64(s_.db.get());
        done(false, count_);
    } else if (v == "select") {
        /* select ... into */
        count_ = sqlite3_changes64(s_.db.get());
        after_create_table(st);
        done(false, count_);
    } else {
        if (v == "create" && st.toks.size() > 2 && st.toks[1].is("table")) {
            after_create_table(st);
        }
        done(false, -1);
    }
}

/* Datetime columns keep one stored text form, whatever form a client
 * writes: triggers rewrite each new value through kes_datetime. */
void
Runner::after_create_table(const Statement &st)
{
    std::string table;
    bool temp = false;
    for (size_t i = 0; i + 1 < st.toks.size(); i++) {
        if (st.toks[i].is("table") || st.toks[i].is("into")) {
            const Token &t = st.toks[i + 1];
            table = t.text;
            temp = t.kind == Tok::Temp;
            break;
        }
    }
    if (table.empty()) {
        return;
    }
    std::string schema = temp ? "temp" : "main";
    add_text_triggers(s_, schema, table);
    Stmt info;
    if (info.prepare(s_.db.get(), "select name, type from " + schema
                                          + ".pragma_table_info("
                                          + quote_string(table) + ")")
            != SQLITE_OK) {
        return;
    }
    /* Each new value of a datetime column goes through kes_datetime, of a
     * money or numeric column through kes_store; an integer or float
     * column's only when it is text (an exact value, or character data,
     * which kes_store refuses). */
    std::string sets, of, when;
    bool always = false;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const char *name = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 0));
        const char *type = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 1));
        Column c;
        if (name == nullptr || type == nullptr || !parse_type(type, c)) {
            continue;
        }
        std::string col = quote_ident(name);
        std::string fn;
        if (c.type == SybType::DateTime || c.type == SybType::SmallDateTime) {
            fn = "kes_datetime(" + col + ", "
                 + (c.type == SybType::SmallDateTime ? "1" : "0") + ")";
            always = true;
        } else if (is_exact_type(c)) {
            fn = "kes_store(" + col + ", " + quote_string(type) + ")";
            always = true;
        } else if (is_number_type(c)) {
            fn = "kes_store(" + col + ", " + quote_string(type) + ")";
            when += std::string(when.empty() ? "" : " OR ") + "typeof(new."
                    + col + ") = 'text'";
        } else {
            continue;
        }
        sets += std::string(sets.empty() ? "" : ", ") + col + " = " + fn;
        of += std::string(of.empty() ? "" : ", ") + col;
    }
    if (sets.empty()) {
        return;
    }
    std::string cond = always ? "" : " WHEN " + when;
    std::string qt = quote_ident(table);
    std::string body = cond + " BEGIN UPDATE " + qt + " SET " + sets
                       + " WHERE rowid = new.rowid; END";
    std::string trig = schema + "." + quote_ident("kes_dt_i_" + table);
    std::string trig2 = schema + "." + quote_ident("kes_dt_u_" + table);
    exec_sql(s_.db.get(), ("CREATE TRIGGER IF NOT EXISTS " + trig
                                  + " AFTER INSERT ON " + qt + body)
                                  .c_str());
    exec_sql(s_.db.get(),
            ("CREATE TRIGGER IF NOT EXISTS " + trig2 + " AFTER UPDATE OF " + of
                    + " ON " + qt + body)
                    .c_str());
}

/* The accumulator of one compute aggregate. */
struct Acc {
    int64_t count = 0;
    double sum = 0;
    int64_t isum = 0;
    bool integral = true;
    bool have = false;
    Value best; /* min / max so far */
};

/* -1, 0, 1 comparing two values of column type `c`. */
int
compare_values(const Column &c, const Value &a, const Value &b)
{
    switch (c.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit:
    case SybType::Money:
    case SybType::SmallMoney:
        return a.i < b.i ? -1 : a.i > b.i;
    case SybType::Real:
    case SybType::Float:
        return a.f < b.f ? -1 : a.f > b.f;
    case SybType::DateTime:
    case SybType::SmallDateTime:
        if (a.days != b.days) {
            return a.days < b.days ? -1 : 1;
        }
        return a.ticks < b.ticks ? -1 : a.ticks > b.ticks;
    case SybType::Numeric:
    case SybType::Decimal: {
        double x = std::atof(a.bytes.c_str()), y = std::atof(b.bytes.c_str());
        return x < y ? -1 : x > y;
    }
    default:
        return a.bytes < b.bytes ? -1 : a.bytes > b.bytes;
    }
}

/* A compute clause matched to the select's columns. */
struct Compute {
    ComputeClause clause;
    std::vector<int> operand; /* 0-based column per aggregate */
    std::vector<Acc> acc;
    std::vector<int> by; /* 0-based */
    std::string key;     /* the current group's by values */
};

int
find_item(const Translation &tr, const std::vector<Column> &cols,
        const std::string &text)
{
    for (size_t i = 0; i < tr.items.size() && i < cols.size(); i++) {
        if (tr.items[i] == text || lower(tr.names[i]) == text) {
            return static_cast<int>(i);
        }
    }
    /* t.col against col */
    size_t dot = text.rfind(". ");
    if (dot != std::string::npos) {
        return find_item(tr, cols, text.substr(dot + 2));
    }
    return -1;
}

Column
agg_column(int op, const Column &operand)
{
    Column c;
    c.nullable = true;
    if (op == 0x4b) {
        c.type = SybType::Int;
        c.length = 4;
        return c;
    }
    c = operand;
    c.nullable = true;
    c.name.clear();
    if (op == 0x4d || op == 0x4f) {
        switch (operand.type) {
        case SybType::TinyInt:
        case SybType::SmallInt:
        case SybType::Bit:
            c.type = SybType::Int;
            c.length = 4;
            break;
        case SybType::Real:
            c.type = SybType::Float;
            c.length = 8;
            break;
        case SybType::SmallMoney:
            c.type = SybType::Money;
            c.length = 8;
            break;
        default:
            break;
        }
    }
    return c;
}

void
acc_add(Acc &a, int op, sqlite3_value *v, const Column &operand,
        int64_t textsize)
{
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        return;
    }
    a.count++;
    if (op == 0x4d || op == 0x4f) {
        if (operand.type == SybType::Money
                || operand.type == SybType::SmallMoney) {
            Value m;
            read_value(v, operand, textsize, m);
            a.isum += m.i;
        } else if (sqlite3_value_type(v) == SQLITE_INTEGER && a.integral) {
            a.isum += sqlite3_value_int64(v);
        } else {
            a.integral = false;
        }
        a.sum += sqlite3_value_double(v);
    } else if (op == 0x51 || op == 0x52) {
        Value x;
        read_value(v, operand, textsize, x);
        if (!a.have) {
            a.best = x;
            a.have = true;
        } else {
            int c = compare_values(operand, x, a.best);
            if ((op == 0x51 && c < 0) || (op == 0x52 && c > 0)) {
                a.best = x;
            }
        }
    }
}

Value
acc_value(const Acc &a, int op, const Column &col)
{
    Value v;
    if (op == 0x4b) {
        v.i = a.count;
        return v;
    }
    if (a.count == 0) {
        v.is_null = true;
        return v;
    }
    if (op == 0x51 || op == 0x52) {
        return a.best;
    }
    bool avg = op == 0x4f;
    switch (col.type) {
    case SybType::Money:
    case SybType::SmallMoney:
        v.i = avg ? a.isum / a.count : a.isum;
        break;
    case SybType::Int:
    case SybType::BigInt:
    case SybType::TinyInt:
    case SybType::SmallInt:
        v.i = a.integral ? (avg ? a.isum / a.count : a.isum)
                         : static_cast<int64_t>(avg ? a.sum / a.count : a.sum);
        break;
    case SybType::Numeric:
    case SybType::Decimal:
        v.bytes = format_decimal(avg ? a.sum / a.count : a.sum, col.scale);
        break;
    default:
        v.f = avg ? a.sum / a.count : a.sum;
        break;
    }
    return v;
}

/* The text of the by columns of the current row, to notice a new group. */
std::string
group_key(sqlite3_value **vals, const std::vector<int> &by)
{
    std::string k;
    for (int c : by) {
        sqlite3_value *v = vals[c];
        k += static_cast<char>('0' + sqlite3_value_type(v));
        if (sqlite3_value_type(v) != SQLITE_NULL) {
            const unsigned char *t = sqlite3_value_text(v);
            k.append(reinterpret_cast<const char *>(t),
                    static_cast<size_t>(sqlite3_value_bytes(v)));
        }
        k += '\x1f';
    }
    return k;
}

/* Text and image values need their row ids for their text pointers: the
 * select gets a hidden rowid column for each table they come from.
 * Returns the number of hidden columns, or -1 after a failure. */
int
Runner::add_rowids(const Statement &st, Translation &tr, Stmt &q)
{
    rowid_tables_.clear();
    lazy_.clear();
    meta_.reset(nullptr);
    if (!tr.is_select || tr.grouped || tr.list_end == 0) {
        return 0;
    }
    sqlite3_stmt *p = q.get();
    const int n = sqlite3_column_count(p);
    std::vector<std::string> tables;
    for (int i = 0; i < n; i++) {
        const char *decl = sqlite3_column_decltype(p, i);
        const char *tbl = sqlite3_column_table_name(p, i);
        Column c;
        if (decl != nullptr && tbl != nullptr && parse_type(decl, c)
                && (c.type == SybType::Text || c.type == SybType::Image)
                && std::find(tables.begin(), tables.end(), tbl)
                           == tables.end()) {
            tables.push_back(tbl);
        }
    }
    if (tables.empty()) {
        return 0;
    }
    /* The name each table goes by in the from clause. */
    size_t from = 0;
    while (from < st.toks.size() && !st.toks[from].is("from")) {
        from++;
    }
    static const char *const stops[] = {"where", "join", "on", "inner", "left",
            "right", "cross", "group", "order", "having", "compute", "union",
            "outer", "for", "holdlock", "noholdlock", nullptr};
    auto is_stop = [](const Token &t) {
        for (int k = 0; stops[k] != nullptr; k++) {
            if (t.is(stops[k])) {
                return true;
            }
        }
        return false;
    };
    std::string extra;
    int hidden = 0;
    std::vector<std::string> aliases;
    for (const std::string &tbl : tables) {
        std::string alias;
        for (size_t i = from + 1; i < st.toks.size(); i++) {
            const Token &t = st.toks[i];
            if ((t.kind == Tok::Word || t.kind == Tok::Name
                        || t.kind == Tok::Temp)
                    && lower(t.text) == lower(tbl)) {
                alias = t.text;
                size_t k = i + 1;
                if (k < st.toks.size() && st.toks[k].is("as")) {
                    k++;
                }
                if (k < st.toks.size()
                        && (st.toks[k].kind == Tok::Word
                                || st.toks[k].kind == Tok::Name)
                        && !is_stop(st.toks[k])) {
                    alias = st.toks[k].text;
                }
                break;
            }
        }
        if (alias.empty()) {
            continue;
        }
        extra += ", " + quote_ident(alias) + ".rowid";
        hidden++;
        rowid_tables_.push_back(tbl);
        aliases.push_back(alias);
    }
    if (hidden == 0) {
        return 0;
    }
    /* Text and image values are read through blob handles, only as far as
     * textsize: the select itself asks only for their storage class, which
     * SQLite answers without reading the value. */
    lazy_.assign(static_cast<size_t>(n), 0);
    auto text_col = [&](int i, std::string *alias_of) {
        const char *decl = sqlite3_column_decltype(p, i);
        const char *tbl = sqlite3_column_table_name(p, i);
        Column c;
        if (decl == nullptr || tbl == nullptr || !parse_type(decl, c)) {
            return false;
        }
        for (size_t k = 0; k < rowid_tables_.size(); k++) {
            if (rowid_tables_[k] == tbl) {
                if (alias_of != nullptr) {
                    *alias_of = aliases[k];
                }
                return c.type == SybType::Text || c.type == SybType::Image;
            }
        }
        return false;
    };
    std::string sql = tr.sql;
    if (static_cast<int>(tr.spans.size()) == n) {
        sql.insert(tr.list_end, extra);
        for (int i = n - 1; i >= 0; i--) {
            if (text_col(i, nullptr)) {
                auto sp = tr.spans[static_cast<size_t>(i)];
                sql.insert(sp.second, ")");
                sql.insert(sp.first, "typeof(");
                lazy_[static_cast<size_t>(i)] = 1;
            }
        }
    } else if (!tr.spans.empty()) {
        /* select *: the list rebuilt from the columns' origins */
        std::string list;
        bool whole = true;
        for (int i = 0; i < n && whole; i++) {
            const char *origin = sqlite3_column_origin_name(p, i);
            const char *tbl = sqlite3_column_table_name(p, i);
            std::string alias;
            for (size_t k = 0; k < rowid_tables_.size(); k++) {
                if (tbl != nullptr && rowid_tables_[k] == tbl) {
                    alias = aliases[k];
                }
            }
            if (origin == nullptr || alias.empty()) {
                whole = false;
                break;
            }
            std::string ref = quote_ident(alias) + "." + quote_ident(origin);
            bool lazy = text_col(i, nullptr);
            list += std::string(i == 0 ? "" : ", ")
                    + (lazy ? "typeof(" + ref + ")" : ref);
            lazy_[static_cast<size_t>(i)] = lazy ? 1 : 0;
        }
        size_t b = tr.spans.front().first;
        if (whole) {
            sql = sql.substr(0, b) + list + extra + sql.substr(tr.list_end);
        } else {
            lazy_.assign(static_cast<size_t>(n), 0);
            sql.insert(tr.list_end, extra);
        }
    } else {
        sql.insert(tr.list_end, extra);
    }
    meta_ = std::move(q);
    int rc = q.prepare(s_.db.get(), sql);
    if (rc != SQLITE_OK) {
        fail_sqlite(rc, line_of(st));
        return -1;
    }
    return hidden;
}

void
Runner::select_rows(
        sqlite3_stmt *q, const Translation &tr, int line, int hidden)
{
    const int total = sqlite3_column_count(q);
    const int n = total - hidden;
    sqlite3_stmt *m = meta_ ? meta_.get() : q; /* declarations */
    std::vector<Column> cols(static_cast<size_t>(n));
    std::vector<char> known(static_cast<size_t>(n), 0);
    /* One item per column; a `*` over a one-column table is not one. */
    auto star = [](const std::string &item) {
        return item == "*"
               || (item.size() > 4
                       && item.compare(item.size() - 4, 4, " . *") == 0);
    };
    const bool itemised = static_cast<int>(tr.items.size()) == n
                          && !(n == 1 && star(tr.items[0]));
    std::vector<TextSource> text_src(static_cast<size_t>(n));
    bool any_text = false;
    for (int i = 0; i < n; i++) {
        Column &c = cols[static_cast<size_t>(i)];
        const char *decl = sqlite3_column_decltype(m, i);
        const char *origin = sqlite3_column_origin_name(m, i);
        if (itemised) {
            c.name = tr.names[static_cast<size_t>(i)];
        } else if (origin != nullptr) {
            c.name = sqlite3_column_name(m, i);
        }
        if (decl != nullptr && parse_type(decl, c)) {
            known[static_cast<size_t>(i)] = 1;
            c.nullable = true;
            const char *tbl = sqlite3_column_table_name(m, i);
            const char *dbn = sqlite3_column_database_name(m, i);
            int notnull = 0;
            if (tbl != nullptr && origin != nullptr
                    && sqlite3_table_column_metadata(s_.db.get(), dbn, tbl,
                               origin, nullptr, nullptr, &notnull, nullptr,
                               nullptr)
                               == SQLITE_OK) {
                c.nullable = notnull == 0;
            }
            if (c.type == SybType::Bit) {
                c.nullable = false;
            }
            if ((c.type == SybType::Text || c.type == SybType::Image)
                    && tbl != nullptr && origin != nullptr) {
                c.table = tbl;
                TextSource src = text_source(s_, dbn, tbl, origin);
                src.lazy = static_cast<size_t>(i) < lazy_.size()
                           && lazy_[static_cast<size_t>(i)] != 0;
                for (size_t k = 0; k < rowid_tables_.size(); k++) {
                    if (rowid_tables_[k] == tbl) {
                        src.rowid_col = n + static_cast<int>(k);
                    }
                }
                text_src[static_cast<size_t>(i)] = src;
                any_text = any_text || src.rowid_col >= 0;
            }
        } else if (itemised
                   && tr.hints[static_cast<size_t>(i)].kind != TypeHint::None) {
            std::string name = c.name;
            c = tr.hints[static_cast<size_t>(i)].col;
            c.name = name;
            c.nullable = c.type != SybType::Bit;
            known[static_cast<size_t>(i)] = 1;
        }
    }

    /* Expressions take the type of their first non-NULL value: rows are
     * held back (a few at most) until every column has one. */
    std::vector<std::vector<sqlite3_value *>> held;
    auto free_held = [&held]() {
        for (auto &r : held) {
            for (sqlite3_value *v : r) {
                sqlite3_value_free(v);
            }
        }
        held.clear();
    };
    int rc = SQLITE_ROW;
    int unknown = static_cast<int>(std::count(known.begin(), known.end(), 0));
    bool live = false; /* the statement stands on a row not yet sent */
    rc = sqlite3_step(q);
    while (rc == SQLITE_ROW) {
        if (unknown > 0) {
            for (int i = 0; i < n; i++) {
                if (!known[static_cast<size_t>(i)]
                        && sqlite3_column_type(q, i) != SQLITE_NULL) {
                    std::string name = cols[static_cast<size_t>(i)].name;
                    cols[static_cast<size_t>(i)] =
                            column_for_value(sqlite3_column_value(q, i));
                    cols[static_cast<size_t>(i)].name = name;
                    known[static_cast<size_t>(i)] = 1;
                    unknown--;
                }
            }
        }
        if (unknown == 0 || held.size() >= 64) {
            live = true;
            break;
        }
        std::vector<sqlite3_value *> row(static_cast<size_t>(total));
        for (int i = 0; i < total; i++) {
            row[static_cast<size_t>(i)] =
                    sqlite3_value_dup(sqlite3_column_value(q, i));
        }
        held.push_back(std::move(row));
        rc = sqlite3_step(q);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        free_held();
        fail_sqlite(rc, line);
        return;
    }
    if (cancelled(s_)) {
        free_held();
        return;
    }

    /* Compute clauses, matched to the select list. */
    std::vector<Compute> computes;
    for (size_t k = 0; k < tr.computes.size(); k++) {
        Compute cp;
        cp.clause.id = static_cast<int>(k + 1);
        for (const ComputeAgg &a : tr.computes[k].aggs) {
            int col = find_item(tr, cols, a.arg);
            if (col < 0) {
                free_held();
                fail(make_message(kMsgBackend,
                        "A compute clause must name a column of the select "
                        "list: '"
                                + a.arg + "'.",
                        line));
                return;
            }
            ComputeClause::Agg agg;
            agg.op = a.op;
            agg.operand = col + 1;
            agg.column = agg_column(a.op, cols[static_cast<size_t>(col)]);
            cp.clause.aggs.push_back(agg);
            cp.operand.push_back(col);
            cp.acc.emplace_back();
        }
        for (const std::string &b : tr.computes[k].by) {
            int col = find_item(tr, cols, b);
            if (col < 0) {
                free_held();
                fail(make_message(kMsgBackend,
                        "A compute by-list must name columns of the select "
                        "list: '"
                                + b + "'.",
                        line));
                return;
            }
            cp.clause.by.push_back(col + 1);
            cp.by.push_back(col);
        }
        computes.push_back(std::move(cp));
    }
    /* Inner groups (longer by-lists) end first. */
    std::vector<size_t> order(computes.size());
    for (size_t k = 0; k < order.size(); k++) {
        order[k] = k;
    }
    std::stable_sort(
            order.begin(), order.end(), [&computes](size_t a, size_t b) {
                return computes[a].by.size() > computes[b].by.size();
            });

    sink_.result_format(cols);
    if (!computes.empty()) {
        std::vector<ComputeClause> clauses;
        for (auto &c : computes) {
            clauses.push_back(c.clause);
        }
        sink_.compute_formats(clauses);
    }
    if (s_.fmtonly) {
        /* set fmtonly on: the description alone (typed from the rows
         * read so far), no rows and no count. */
        free_held();
        done(false, -1);
        return;
    }

    int64_t limit = s_.rowcount > 0 ? s_.rowcount : -1;
    if (tr.top >= 0 && (limit < 0 || tr.top < limit)) {
        limit = tr.top;
    }
    std::vector<Value> vals(static_cast<size_t>(n));
    std::vector<sqlite3_value *> cur(static_cast<size_t>(total));
    std::vector<Value> agg_vals;
    int64_t sent = 0;
    bool started = false;

    auto flush_group = [&](Compute &cp) {
        agg_vals.clear();
        for (size_t a = 0; a < cp.acc.size(); a++) {
            agg_vals.push_back(acc_value(
                    cp.acc[a], cp.clause.aggs[a].op, cp.clause.aggs[a].column));
            cp.acc[a] = Acc();
        }
        sink_.compute_row(cp.clause.id, agg_vals);
    };
    auto emit = [&](sqlite3_value **row) {
        if (!computes.empty()) {
            if (started) {
                /* A group ends when its by values change; the groups of
                 * the clauses with shorter by-lists that changed too. */
                for (size_t k : order) {
                    Compute &cp = computes[k];
                    if (cp.by.empty()) {
                        continue;
                    }
                    if (group_key(row, cp.by) != cp.key) {
                        flush_group(cp);
                    }
                }
            }
            for (Compute &cp : computes) {
                if (!cp.by.empty()) {
                    cp.key = group_key(row, cp.by);
                }
                for (size_t a = 0; a < cp.acc.size(); a++) {
                    acc_add(cp.acc[a], cp.clause.aggs[a].op, row[cp.operand[a]],
                            cols[cp.operand[a]], s_.textsize);
                }
            }
            started = true;
        }
        for (int i = 0; i < n; i++) {
            const TextSource &src = text_src[static_cast<size_t>(i)];
            if (src.lazy) {
                read_text_value(s_, src, row[i],
                        sqlite3_value_int64(row[src.rowid_col]), s_.textsize,
                        vals[static_cast<size_t>(i)]);
                continue;
            }
            read_value(row[i], cols[static_cast<size_t>(i)], s_.textsize,
                    vals[static_cast<size_t>(i)]);
        }
        if (any_text) {
            for (int i = 0; i < n; i++) {
                if (text_src[static_cast<size_t>(i)].rowid_col >= 0) {
                    const TextSource &src = text_src[static_cast<size_t>(i)];
                    attach_text_pointer(src,
                            sqlite3_value_int64(row[src.rowid_col]),
                            vals[static_cast<size_t>(i)]);
                }
            }
        }
        sink_.row(vals);
        sent++;
    };

    bool stopped = false;
    for (auto &r : held) {
        if (limit >= 0 && sent >= limit) {
            stopped = true;
            break;
        }
        emit(r.data());
    }
    free_held();
    if (live && !stopped) {
        while (rc == SQLITE_ROW) {
            if (limit >= 0 && sent >= limit) {
                break;
            }
            for (int i = 0; i < total; i++) {
                cur[static_cast<size_t>(i)] = sqlite3_column_value(q, i);
            }
            emit(cur.data());
            if ((sent & 255) == 0 && cancelled(s_)) {
                return;
            }
            rc = sqlite3_step(q);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            if (cancelled(s_)) {
                return;
            }
            fail_sqlite(rc, line);
            return;
        }
    }
    if (started) {
        for (size_t k : order) {
            flush_group(computes[k]);
        }
    }
    count_ = sent;
    done(false, sent);
}

/* Converts `v` to the variable's type and stores it; a value the real
 * server would not convert unasked (character data for a number) or that
 * does not fit fails the statement. */
bool
Runner::assign(Var &var, sqlite3_value *v, int line, bool implicit)
{
    SqlValue out; /* the variable keeps its value when this fails */
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        var.value = out;
        return true;
    }
    const Column &t = var.type;
    Decimal exact;
    DecType exact_type;
    bool is_exact = decode_decimal(v, exact, exact_type);
    if (is_number_type(t) && !is_exact
            && (sqlite3_value_type(v) == SQLITE_TEXT
                    || sqlite3_value_type(v) == SQLITE_BLOB)) {
        Column from;
        from.type = sqlite3_value_type(v) == SQLITE_TEXT ? SybType::VarChar
                                                         : SybType::VarBinary;
        fail(make_message(kMsgConvert, implicit_conversion(from, t), line));
        return false;
    }
    switch (t.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit:
        out.cls = SQLITE_INTEGER;
        if (is_exact) {
            Decimal whole;
            rescale(exact, 0, false, whole);
            if (whole.mag > static_cast<unsigned __int128>(INT64_MAX)) {
                fail(make_message(kMsgArithOverflow,
                        "Arithmetic overflow occurred.", line));
                return false;
            }
            out.i = money_units(whole);
        } else {
            out.i = sqlite3_value_type(v) == SQLITE_FLOAT
                            ? static_cast<int64_t>(
                                    std::trunc(sqlite3_value_double(v)))
                            : sqlite3_value_int64(v);
        }
        if (t.type == SybType::Bit) {
            out.i = out.i != 0;
        }
        break;
    case SybType::Real:
    case SybType::Float:
        out.cls = SQLITE_FLOAT;
        out.f = is_exact ? std::strtod(format_decimal(exact).c_str(), nullptr)
                         : sqlite3_value_double(v);
        break;
    case SybType::Money:
    case SybType::SmallMoney:
    case SybType::Numeric:
    case SybType::Decimal: {
        DecType dt;
        dec_type_of(t, dt);
        std::string error;
        int rc = convert_decimal(v, dt, implicit, false, out.s, error);
        if (rc != 0) {
            fail(make_message(rc, error, line));
            return false;
        }
        out.cls = SQLITE_TEXT;
        break;
    }
    case SybType::DateTime:
    case SybType::SmallDateTime: {
        Value x;
        Column c = t;
        read_value(v, c, 0, x);
        if (x.is_null) {
            break;
        }
        DateTime dt;
        dt.days = x.days;
        dt.ms = t.type == SybType::DateTime ? static_cast<int32_t>(
                        (static_cast<int64_t>(x.ticks) * 10 + 1) / 3)
                                            : x.ticks * 60000;
        out.cls = SQLITE_TEXT;
        out.s = format_datetime(dt);
        break;
    }
    case SybType::Binary:
    case SybType::VarBinary:
    case SybType::Image:
        out.cls = SQLITE_BLOB;
        out.s.assign(static_cast<const char *>(sqlite3_value_blob(v)),
                static_cast<size_t>(sqlite3_value_bytes(v)));
        if (t.type != SybType::Image
                && static_cast<int>(out.s.size()) > t.length) {
            out.s.resize(static_cast<size_t>(t.length));
        }
        break;
    default:
        out.cls = SQLITE_TEXT;
        if (is_exact) {
            out.s = format_decimal(exact);
        } else {
            out.s.assign(reinterpret_cast<const char *>(sqlite3_value_text(v)),
                    static_cast<size_t>(sqlite3_value_bytes(v)));
        }
        if (t.type != SybType::Text
                && static_cast<int>(out.s.size()) > t.length) {
            out.s.resize(static_cast<size_t>(t.length));
        }
        break;
    }
    var.value = std::move(out);
    return true;
}

void
Runner::assign_rows(sqlite3_stmt *q, const Translation &tr, int line)
{
    const int n = sqlite3_column_count(q);
    if (static_cast<int>(tr.assign.size()) != n) {
        fail(make_message(141,
                "A SELECT statement that assigns a value to a variable must "
                "not be combined with data-retrieval operations.",
                line));
        return;
    }
    std::vector<Var *> targets;
    for (const std::string &name : tr.assign) {
        auto it = f_.vars.find(lower(name));
        if (it == f_.vars.end()) {
            fail(must_declare(name, line));
            return;
        }
        targets.push_back(&it->second);
    }
    int64_t rows = 0;
    int rc;
    int64_t limit = s_.rowcount > 0 ? s_.rowcount : -1;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        for (int i = 0; i < n; i++) {
            if (!assign(*targets[static_cast<size_t>(i)],
                        sqlite3_column_value(q, i), line)) {
                return;
            }
        }
        rows++;
        if (limit >= 0 && rows >= limit) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        fail_sqlite(rc, line);
        return;
    }
    count_ = rows;
    done(false, rows);
}

void
Runner::drop(const Statement &st)
{
    int line = line_of(st);
    /* drop table a, b: one SQLite statement each */
    if (st.toks.size() < 3) {
        fail(syntax_error(st.toks.back().text, line));
        return;
    }
    const std::string what = st.toks[1].lower;
    if (what == "database") {
        std::string name = st.toks[2].text;
        if (!s_.server.exists(name)) {
            fail(make_message(3701,
                    "Cannot drop the database '" + name
                            + "', because it doesn't exist in the system "
                              "catalogs.",
                    line));
            return;
        }
        if (name == "master" || name == s_.dbname) {
            fail(make_message(3702,
                    "Cannot drop the database '" + name
                            + "' because it is currently in use.",
                    line));
            return;
        }
        std::string path = s_.server.path_of(name);
        std::remove((path + "-wal").c_str());
        std::remove((path + "-shm").c_str());
        std::remove(path.c_str());
        done(false, -1);
        return;
    }
    size_t i = 2;
    while (i < st.toks.size()) {
        size_t e = i;
        while (e < st.toks.size() && !st.toks[e].op(",")) {
            e++;
        }
        std::vector<Token> one(st.toks.begin(), st.toks.begin() + 2);
        one.insert(one.end(), st.toks.begin() + static_cast<long>(i),
                st.toks.begin() + static_cast<long>(e));
        Translation tr = translate(one, 0, one.size(), nullptr);
        Stmt q;
        int rc = q.prepare(s_.db.get(), tr.sql);
        if (rc == SQLITE_OK && q) {
            rc = sqlite3_step(q.get());
        }
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            std::string msg = sqlite3_errmsg(s_.db.get());
            if (msg.rfind("no such ", 0) == 0) {
                std::string name = one.size() > 2 ? one.back().text : "";
                fail(make_message(3701,
                        "Cannot drop the " + what + " '" + name
                                + "', because it doesn't exist in the "
                                  "system catalogs.",
                        line));
            } else {
                fail_sqlite(rc, line);
            }
            return;
        }
        if (what == "table" && one.size() > 2) {
            forget_text_stamps(s_, one.back().text);
        }
        i = e + 1;
    }
    done(false, -1);
}

void
Runner::create_database(const Statement &st)
{
    int line = line_of(st);
    if (st.toks.size() < 3) {
        fail(syntax_error("database", line));
        return;
    }
    std::string name = st.toks[2].text;
    std::string error;
    if (s_.server.exists(name)) {
        fail(make_message(kMsgDbExists,
                "Database '" + name
                        + "' already exists. Choose a different database "
                          "name.",
                line));
        return;
    }
    if (!s_.server.create(name, error)) {
        fail(make_message(kMsgBackend, error, line));
        return;
    }
    done(false, -1);
}

void
Runner::use(const Statement &st)
{
    int line = line_of(st);
    if (st.toks.size() < 2) {
        fail(syntax_error("use", line));
        return;
    }
    std::string name = st.toks[1].text;
    if (!s_.server.exists(name)) {
        fail(unknown_database(name, line));
        return;
    }
    if (name == s_.dbname) {
        sink_.database_changed(name, name);
        info(make_message(kMsgDbChanged,
                "Changed database context to '" + name + "'.", line));
        done(false, -1);
        return;
    }
    if (s_.trancount > 0) {
        fail(make_message(226,
                "USE command not allowed within multi-statement "
                "transaction.",
                line));
        return;
    }
    Db db;
    std::string error;
    if (!open_database(s_, name, db, error)) {
        fail(make_message(kMsgBackend, error, line));
        return;
    }
    std::string old = s_.dbname;
    s_.db = std::move(db);
    s_.dbname = name;
    sink_.database_changed(name, old);
    info(make_message(kMsgDbChanged,
            "Changed database context to '" + name + "'.", line));
    done(false, -1);
}

bool
Runner::eval(const std::vector<Token> &toks, size_t from, size_t to, int line,
        SqlValue &out)
{
    std::vector<Token> sel;
    Token s;
    s.kind = Tok::Word;
    s.text = s.lower = "select";
    sel.push_back(s);
    sel.insert(sel.end(), toks.begin() + static_cast<long>(from),
            toks.begin() + static_cast<long>(to));
    VarTypeFn vt = [this](const std::string &n, Column &c) {
        return var_type(n, c);
    };
    cur_toks_ = &sel;
    Translation tr = translate(sel, 0, sel.size(), vt);
    if (!tr.ok) {
        fail(translation_error(tr, line));
        return false;
    }
    Stmt q;
    int rc = q.prepare(s_.db.get(), tr.sql);
    if (rc != SQLITE_OK || !q) {
        fail_sqlite(rc, line);
        return false;
    }
    if (!bind(q.get(), tr, line)) {
        return false;
    }
    rc = sqlite3_step(q.get());
    if (rc != SQLITE_ROW) {
        fail_sqlite(rc, line);
        return false;
    }
    sqlite3_value *v = sqlite3_column_value(q.get(), 0);
    out = SqlValue();
    out.cls = sqlite3_value_type(v);
    if (out.cls == SQLITE_INTEGER) {
        out.i = sqlite3_value_int64(v);
    } else if (out.cls == SQLITE_FLOAT) {
        out.f = sqlite3_value_double(v);
    }
    if (out.cls != SQLITE_NULL) {
        const unsigned char *t = sqlite3_value_text(v);
        out.s.assign(reinterpret_cast<const char *>(t),
                static_cast<size_t>(sqlite3_value_bytes(v)));
    }
    /* A datetime variable prints as the real server prints it. */
    if (to == from + 1 && toks[from].kind == Tok::Variable) {
        Column c;
        if (var_type(toks[from].text, c)
                && (c.type == SybType::DateTime
                        || c.type == SybType::SmallDateTime)
                && out.cls == SQLITE_TEXT) {
            DateTime dt;
            if (parse_datetime(out.s, dt)) {
                Stmt f;
                f.prepare(s_.db.get(),
                        "select kes_convert('varchar(30)', ?1, 0)");
                sqlite3_bind_text(
                        f.get(), 1, out.s.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(f.get()) == SQLITE_ROW) {
                    out.s = reinterpret_cast<const char *>(
                            sqlite3_column_text(f.get(), 0));
                }
            }
        }
    }
    return true;
}

/* The text of a print or raiserror: a format with %1!, %2! ... filled from
 * the arguments after it. */
bool
Runner::format_message(const std::vector<Token> &toks, size_t from, size_t to,
        int line, std::string &text)
{
    std::vector<std::pair<size_t, size_t>> parts;
    int depth = 0;
    size_t start = from;
    for (size_t i = from; i < to; i++) {
        if (toks[i].op("(")) {
            depth++;
        } else if (toks[i].op(")")) {
            depth--;
        } else if (toks[i].op(",") && depth == 0) {
            parts.emplace_back(start, i);
            start = i + 1;
        }
    }
    parts.emplace_back(start, to);
    std::vector<std::string> args;
    for (auto &p : parts) {
        if (p.first >= p.second) {
            fail(syntax_error(",", line));
            return false;
        }
        if (p.second == p.first + 1 && toks[p.first].kind == Tok::String) {
            args.push_back(toks[p.first].text);
            continue;
        }
        SqlValue v;
        if (!eval(toks, p.first, p.second, line, v)) {
            return false;
        }
        Decimal exact;
        DecType type;
        if (v.cls == SQLITE_TEXT && v.s.size() > 1 && v.s[0] == '\x01'
                && decode_decimal(v.s.data(), v.s.size(), exact, type)) {
            v.s = format_decimal(exact); /* as the real server prints it */
        }
        args.push_back(v.cls == SQLITE_NULL ? "(null)" : v.s);
    }
    const std::string &fmt = args[0];
    text.clear();
    for (size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] == '%' && i + 1 < fmt.size()
                && std::isdigit(static_cast<unsigned char>(fmt[i + 1]))) {
            size_t j = i + 1;
            int k = 0;
            while (j < fmt.size()
                    && std::isdigit(static_cast<unsigned char>(fmt[j]))) {
                k = k * 10 + (fmt[j] - '0');
                j++;
            }
            if (j < fmt.size() && fmt[j] == '!') {
                if (k >= 1 && static_cast<size_t>(k) < args.size()) {
                    text += args[static_cast<size_t>(k)];
                }
                i = j;
                continue;
            }
        }
        text += fmt[i];
    }
    return true;
}

void
Runner::print(const Statement &st)
{
    int line = line_of(st);
    if (st.toks.size() < 2) {
        fail(syntax_error("print", line));
        return;
    }
    std::string text;
    if (!format_message(st.toks, 1, st.toks.size(), line, text)) {
        return;
    }
    Message m = make_message(kMsgPrint, text, line);
    info(m);
    done(false, -1);
}

void
Runner::raiserror(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() >= 2 && t[1].op("(")) {
        /* raiserror('text', severity, state) */
        size_t close = match_paren(t, 1, t.size());
        std::vector<std::pair<size_t, size_t>> parts;
        size_t start = 2;
        for (size_t i = 2; i < close; i++) {
            if (t[i].op(",")) {
                parts.emplace_back(start, i);
                start = i + 1;
            }
        }
        parts.emplace_back(start, close);
        std::string text;
        if (!format_message(t, parts[0].first, parts[0].second, line, text)) {
            return;
        }
        Message m = make_message(50000, text, line);
        if (parts.size() > 1 && parts[1].second > parts[1].first) {
            m.severity = std::atoi(t[parts[1].first].text.c_str());
        }
        if (parts.size() > 2 && parts[2].second > parts[2].first) {
            m.state = std::atoi(t[parts[2].first].text.c_str());
        }
        fail(m);
        return;
    }
    if (t.size() < 2
            || (t[1].kind != Tok::Number && t[1].kind != Tok::Variable)) {
        fail(syntax_error(t.size() < 2 ? "raiserror" : t[1].text, line));
        return;
    }
    int32_t number = 0;
    if (t[1].kind == Tok::Number) {
        number = std::atoi(t[1].text.c_str());
    } else {
        SqlValue v;
        if (!eval(t, 1, 2, line, v)) {
            return;
        }
        number = static_cast<int32_t>(v.i);
    }
    if (number < 17000) {
        /* Numbers below 17000 are the server's own messages. */
        fail(make_message(kMsgBadErrorNumber,
                "Error number " + std::to_string(number)
                        + " is invalid. The number must be from 17000 "
                          "through 2147483647.",
                line));
        return;
    }
    size_t from = 2;
    if (from < t.size() && t[from].op(",")) {
        from++;
    }
    std::string text;
    if (from < t.size() && !format_message(t, from, t.size(), line, text)) {
        return;
    }
    Message m = make_message(number, text, line);
    m.severity = 16;
    fail(m);
}

bool
Runner::declare(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    size_t i = 1;
    while (i < t.size()) {
        if (t[i].kind != Tok::Variable) {
            fail(syntax_error(t[i].text, line));
            return false;
        }
        std::string name = t[i].text;
        size_t e = i + 1;
        int depth = 0;
        while (e < t.size() && !(depth == 0 && t[e].op(","))) {
            if (t[e].op("(")) {
                depth++;
            } else if (t[e].op(")")) {
                depth--;
            }
            e++;
        }
        std::string type;
        for (size_t k = i + 1; k < e; k++) {
            if (t[k].is("as") && k == i + 1) {
                continue;
            }
            type += t[k].text;
            if (t[k].kind == Tok::Word && k + 1 < e
                    && t[k + 1].kind == Tok::Word) {
                type += ' ';
            }
        }
        Var var;
        if (!parse_type(type, var.type)) {
            fail(make_message(2715,
                    "Can't find type '" + type.substr(0, type.find('(')) + "'.",
                    line));
            return false;
        }
        var.type.name = name;
        if (f_.vars.count(lower(name)) != 0) {
            fail(make_message(134,
                    "The variable name '" + name
                            + "' has already been declared. Variable names "
                              "must be unique within a query batch or stored "
                              "procedure.",
                    line));
            return false;
        }
        f_.vars[lower(name)] = var;
        i = e + 1;
    }
    /* No DONE: the real server sends none for a declare, and a DONE of its
     * own would come between a batch's start and an exec's return status,
     * where DB-Library clients then miss it. */
    return true;
}

void
Runner::set(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() < 2) {
        fail(syntax_error("set", line));
        return;
    }
    if (t[1].kind == Tok::Variable) {
        /* set @v = expr */
        auto it = f_.vars.find(lower(t[1].text));
        if (it == f_.vars.end()) {
            fail(must_declare(t[1].text, line));
            return;
        }
        if (t.size() < 4 || !t[2].op("=")) {
            fail(syntax_error(t.size() > 2 ? t[2].text : t[1].text, line));
            return;
        }
        std::vector<Token> sel;
        Token s;
        s.kind = Tok::Word;
        s.text = s.lower = "select";
        sel.push_back(s);
        sel.insert(sel.end(), t.begin() + 3, t.end());
        VarTypeFn vt = [this](const std::string &n, Column &c) {
            return var_type(n, c);
        };
        cur_toks_ = &sel;
        Translation tr = translate(sel, 0, sel.size(), vt);
        if (!tr.ok) {
            fail(translation_error(tr, line));
            return;
        }
        Stmt q;
        int rc = q.prepare(s_.db.get(), tr.sql);
        if (rc != SQLITE_OK || !q) {
            fail_sqlite(rc, line);
            return;
        }
        if (!bind(q.get(), tr, line)) {
            return;
        }
        rc = sqlite3_step(q.get());
        if (rc != SQLITE_ROW) {
            fail_sqlite(rc, line);
            return;
        }
        if (!assign(it->second, sqlite3_column_value(q.get(), 0), line)) {
            return;
        }
        done(false, -1);
        return;
    }
    const std::string &opt = t[1].lower;
    auto number = [&](int64_t &out) {
        if (t.size() < 3) {
            return false;
        }
        if (t[2].kind == Tok::Number) {
            out = std::atoll(t[2].text.c_str());
            return true;
        }
        if (t[2].kind == Tok::Variable) {
            SqlValue v;
            if (!eval(t, 2, 3, line, v)) {
                return false;
            }
            out = v.cls == SQLITE_INTEGER ? v.i : std::atoll(v.s.c_str());
            return true;
        }
        return false;
    };
    int64_t n = 0;
    if (opt == "rowcount") {
        if (!number(n)) {
            fail(syntax_error(t.size() > 2 ? t[2].text : "rowcount", line));
            return;
        }
        s_.rowcount = n < 0 ? 0 : n;
    } else if (opt == "textsize") {
        if (!number(n)) {
            fail(syntax_error(t.size() > 2 ? t[2].text : "textsize", line));
            return;
        }
        s_.textsize = n <= 0 ? 32768 : n;
    } else if (opt == "nocount") {
        if (t.size() < 3 || (!t[2].is("on") && !t[2].is("off"))) {
            fail(syntax_error(t.size() > 2 ? t[2].text : "nocount", line));
            return;
        }
        s_.nocount = t[2].is("on");
    } else if (opt == "fmtonly") {
        if (t.size() < 3 || (!t[2].is("on") && !t[2].is("off"))) {
            fail(syntax_error(t.size() > 2 ? t[2].text : "fmtonly", line));
            return;
        }
        s_.fmtonly = t[2].is("on");
    } else if (opt == "datefirst") {
        if (!number(n) || n < 1 || n > 7) {
            fail(syntax_error(t.size() > 2 ? t[2].text : "datefirst", line));
            return;
        }
        s_.datefirst = static_cast<int>(n);
    }
    /* Other options (ansinull, quoted_identifier, chained, transaction
     * isolation level ...) have no effect on SQLite and are accepted. */
    done(false, -1);
}

void
Runner::waitfor(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() < 3 || (!t[1].is("delay") && !t[1].is("time"))
            || (t[2].kind != Tok::String && t[2].kind != Tok::Variable)) {
        fail(syntax_error(t.size() > 1 ? t.back().text : "waitfor", line));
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
        fail(make_message(
                kMsgBackend, "Invalid time '" + when + "' for waitfor.", line));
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

void
Runner::transaction(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    const std::string &v = t[0].lower;
    bool tran =
            t.size() > 1
            && (t[1].is("tran") || t[1].is("transaction") || t[1].is("work"));
    std::string name;
    if (t.size() > 2 && tran) {
        name = t[2].text;
    } else if (t.size() > 1 && !tran) {
        name = t[1].text;
    }
    sqlite3 *db = s_.db.get();
    int rc = SQLITE_OK;
    if (v == "begin") {
        if (!tran) {
            fail(make_message(kMsgBackend,
                    "begin ... end blocks are not supported by the "
                    "stand-in.",
                    line));
            return;
        }
        if (s_.trancount == 0) {
            rc = exec_sql(db, "BEGIN");
        }
        if (rc == SQLITE_OK) {
            s_.trancount++;
        }
    } else if (v == "save") {
        if (s_.trancount == 0) {
            fail(make_message(628,
                    "SAVE TRANSACTION can only be used within a "
                    "transaction.",
                    line));
            return;
        }
        rc = exec_sql(db, ("SAVEPOINT " + quote_ident(name)).c_str());
    } else if (v == "commit") {
        if (s_.trancount == 0) {
            fail(make_message(kMsgCommitNoTran,
                    "The COMMIT TRANSACTION request has no corresponding "
                    "BEGIN TRANSACTION.",
                    line));
            return;
        }
        if (s_.trancount == 1) {
            rc = exec_sql(db, "COMMIT");
        }
        if (rc == SQLITE_OK) {
            s_.trancount--;
        }
    } else {
        if (s_.trancount == 0) {
            fail(make_message(kMsgRollbackNoTran,
                    "The ROLLBACK TRANSACTION request has no corresponding "
                    "BEGIN TRANSACTION.",
                    line));
            return;
        }
        if (!name.empty()) {
            rc = exec_sql(db, ("ROLLBACK TO " + quote_ident(name)).c_str());
        } else {
            rc = exec_sql(db, "ROLLBACK");
            s_.trancount = 0;
        }
    }
    if (rc != SQLITE_OK) {
        fail_sqlite(rc, line);
        return;
    }
    done(false, -1);
}

void
Runner::do_return(const Statement &st)
{
    int line = line_of(st);
    int32_t status = 0;
    if (st.toks.size() > 1) {
        SqlValue v;
        if (!eval(st.toks, 1, st.toks.size(), line, v)) {
            return;
        }
        status = static_cast<int32_t>(
                v.cls == SQLITE_FLOAT ? static_cast<int64_t>(v.f) : v.i);
    }
    f_.returned = true;
    f_.status = status;
    /* return ends a procedure without a DONE of its own; in a batch it
     * ends the batch, whose reply still needs its last DONE. */
    if (f_.kind == DoneKind::Done) {
        more_ = false;
        done(false, -1);
    }
}


void
Runner::create_proc(const Statement &st)
{
    int line = line_of(st);
    ProcDef def;
    Message err;
    if (!parse_procedure(st.text, def, err)) {
        err.line += line - 1;
        fail(err);
        return;
    }
    if (!store_procedure(s_, def.name, st.text, err, line)) {
        fail(err);
        return;
    }
    done(false, -1);
}

void
Runner::drop_proc(const Statement &st)
{
    int line = line_of(st);
    if (st.toks.size() < 3) {
        fail(syntax_error(st.toks.back().text, line));
        return;
    }
    for (size_t i = 2; i < st.toks.size(); i++) {
        if (st.toks[i].op(",") || st.toks[i].op(".") || st.toks[i].is("dbo")) {
            continue;
        }
        Message err;
        if (!remove_procedure(s_, st.toks[i].text, err, line)) {
            fail(err);
            return;
        }
    }
    done(false, -1);
}

/* A variable's value in the representation of column type `c`. */
void
Runner::out_value(const SqlValue &v, const Column &c, Value &out)
{
    Stmt q;
    q.prepare(s_.db.get(), "SELECT ?1");
    bind_value(q.get(), 1, v);
    if (sqlite3_step(q.get()) == SQLITE_ROW) {
        read_value(sqlite3_column_value(q.get(), 0), c, s_.textsize, out);
    } else {
        out = Value();
        out.is_null = true;
    }
}

/* exec[ute] [@status =] NAME [[@p =] value [output], ...] */
void
Runner::exec_proc(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    size_t i = t[0].is("exec") || t[0].is("execute") ? 1 : 0;
    std::string status_var;
    if (i + 2 < t.size() && t[i].kind == Tok::Variable && t[i + 1].op("=")) {
        status_var = t[i].text;
        if (f_.vars.count(lower(status_var)) == 0) {
            fail(must_declare(status_var, line));
            return;
        }
        i += 2;
    }
    if (i >= t.size() || (t[i].kind != Tok::Word && t[i].kind != Tok::Name)) {
        fail(syntax_error(i < t.size() ? t[i].text : t.back().text, line));
        return;
    }
    /* owner.name, db.owner.name, db..name, as written. */
    std::string name = t[i].text;
    i++;
    while (i < t.size() && t[i].op(".")) {
        name += ".";
        i++;
        if (i < t.size()
                && (t[i].kind == Tok::Word || t[i].kind == Tok::Name)) {
            name += t[i].text;
            i++;
        }
    }
    ProcDef def;
    Message err;
    if (!load_procedure(s_, name, def, err, line)) {
        fail(err);
        return;
    }

    /* The arguments, bound to the parameters. */
    Frame callee;
    callee.proc = def.name;
    callee.kind = DoneKind::DoneInProc;
    std::vector<char> given(def.params.size(), 0);
    std::vector<std::string> out_to(def.params.size()); /* caller vars */
    size_t pos = 0;
    bool named_seen = false;
    while (i < t.size()) {
        size_t e = i;
        int depth = 0;
        while (e < t.size() && !(depth == 0 && t[e].op(","))) {
            if (t[e].op("(")) {
                depth++;
            } else if (t[e].op(")")) {
                depth--;
            }
            e++;
        }
        size_t b = i;
        int idx = -1;
        if (e >= b + 3 && t[b].kind == Tok::Variable && t[b + 1].op("=")) {
            for (size_t k = 0; k < def.params.size(); k++) {
                if (lower(def.params[k].name) == lower(t[b].text)) {
                    idx = static_cast<int>(k);
                }
            }
            if (idx < 0) {
                fail(make_message(kMsgTooManyArgs,
                        "Procedure " + def.name + " has no parameter named "
                                + t[b].text + ".",
                        line));
                return;
            }
            b += 2;
            named_seen = true;
        } else {
            if (named_seen) {
                fail(make_message(119,
                        "Must pass parameter number " + std::to_string(pos + 1)
                                + " and subsequent parameters as '@name = "
                                  "value'. After the form '@name = value' "
                                  "has been used, all subsequent parameters "
                                  "must be passed in the form '@name = "
                                  "value'.",
                        line));
                return;
            }
            if (pos >= def.params.size()) {
                fail(make_message(kMsgTooManyArgs,
                        "Procedure " + def.name
                                + " has too many arguments specified.",
                        line));
                return;
            }
            idx = static_cast<int>(pos++);
        }
        size_t ve = e;
        bool output = false;
        if (ve > b && (t[ve - 1].is("output") || t[ve - 1].is("out"))) {
            output = true;
            ve--;
        }
        if (ve <= b) {
            fail(syntax_error(t[e - 1].text, line));
            return;
        }
        const ProcParam &p = def.params[static_cast<size_t>(idx)];
        Var var;
        var.type = p.type;
        if (!(ve == b + 1 && t[b].is("default"))) {
            SqlValue v;
            if (ve == b + 1
                    && (t[b].kind == Tok::Name
                            || (t[b].kind == Tok::Word && !t[b].is("null")))) {
                /* A bare name is a string argument: exec sp_help t */
                v.cls = SQLITE_TEXT;
                v.s = t[b].text;
            } else if (!eval(t, b, ve, line, v)) {
                return;
            }
            /* A remote call's parameter comes through a variable of the
             * stand-in's own, typed as the client sent it: character
             * data in it is read as the number it holds, as for any
             * client parameter (kes_param). */
            bool from_client = ve == b + 1 && t[b].kind == Tok::Variable
                               && lower(t[b].text).rfind("@kes_rpc_", 0) == 0;
            Stmt q;
            q.prepare(s_.db.get(),
                    from_client ? "SELECT kes_param(?1)" : "SELECT ?1");
            bind_value(q.get(), 1, v);
            if (sqlite3_step(q.get()) == SQLITE_ROW
                    && !assign(var, sqlite3_column_value(q.get(), 0), line)) {
                return;
            }
            given[static_cast<size_t>(idx)] = 1;
        }
        if (output && ve == b + 1 && t[b].kind == Tok::Variable) {
            out_to[static_cast<size_t>(idx)] = t[b].text;
        }
        callee.vars[lower(p.name)] = var;
        i = e + 1;
    }
    for (size_t k = 0; k < def.params.size(); k++) {
        const ProcParam &p = def.params[k];
        if (given[k]) {
            continue;
        }
        if (!p.has_default) {
            fail(make_message(kMsgMissingParam,
                    "Procedure " + def.name + " expects parameter " + p.name
                            + ", which was not supplied.",
                    line));
            return;
        }
        Var var;
        var.type = p.type;
        if (!p.def.empty() && !p.def.back().is("null")) {
            SqlValue v;
            if (!eval(p.def, 0, p.def.size(), line, v)) {
                return;
            }
            Stmt q;
            q.prepare(s_.db.get(), "SELECT ?1");
            bind_value(q.get(), 1, v);
            if (sqlite3_step(q.get()) == SQLITE_ROW
                    && !assign(var, sqlite3_column_value(q.get(), 0), line)) {
                return;
            }
        }
        callee.vars[lower(p.name)] = var;
    }

    int limit = s_.server.opts.family.proc_nesting;
    if (s_.nestlevel >= limit) {
        fail(make_message(kMsgProcNesting,
                "Maximum stored procedure nesting level exceeded (limit "
                        + std::to_string(limit) + ").",
                line));
        return;
    }
    s_.nestlevel++;
    {
        Runner inner(s_, callee);
        inner.run(def.body, false);
    }
    s_.nestlevel--;
    if (cancelled(s_)) {
        return;
    }
    int32_t status = callee.returned ? callee.status : (callee.failed ? -6 : 0);
    if (!status_var.empty()) {
        Var &sv = f_.vars[lower(status_var)];
        Stmt q;
        q.prepare(s_.db.get(), "SELECT ?1");
        sqlite3_bind_int(q.get(), 1, status);
        if (sqlite3_step(q.get()) == SQLITE_ROW) {
            assign(sv, sqlite3_column_value(q.get(), 0), line);
        }
    }
    std::vector<Column> cols;
    std::vector<Value> vals;
    for (size_t k = 0; k < def.params.size(); k++) {
        if (!def.params[k].output || out_to[k].empty()) {
            continue;
        }
        const Var &cv = callee.vars[lower(def.params[k].name)];
        auto it = f_.vars.find(lower(out_to[k]));
        if (it != f_.vars.end()) {
            Stmt q;
            q.prepare(s_.db.get(), "SELECT ?1");
            bind_value(q.get(), 1, cv.value);
            if (sqlite3_step(q.get()) == SQLITE_ROW) {
                assign(it->second, sqlite3_column_value(q.get(), 0), line,
                        false);
            }
        }
        Column c = def.params[k].type;
        c.name = def.params[k].name;
        c.nullable = c.type != SybType::Bit;
        Value v;
        out_value(cv.value, c, v);
        cols.push_back(c);
        vals.push_back(v);
    }
    if (callee.failed) {
        failed_ = true;
        f_.failed = true;
    }
    if (f_.kind == DoneKind::Done) {
        sink_.return_status(status);
        if (!cols.empty()) {
            sink_.params(cols, vals);
        }
        sink_.done(DoneKind::DoneProc, more_, callee.failed, -1);
    } else {
        /* A nested call reports to its caller only. */
        sink_.done(DoneKind::DoneInProc, more_, callee.failed, -1);
    }
    if (!failed_) {
        s_.last_error = 0;
    }
}

} // namespace

bool
declare_batch(Session &s, Frame &frame, const std::vector<Statement> &decls)
{
    Runner r(s, frame);
    return r.declare_all(decls, true);
}

void
run_statements(Session &s, Frame &frame, const std::vector<Statement> &stmts,
        bool last)
{
    Runner r(s, frame);
    r.run(stmts, last);
}

} // namespace standin
