/*
 * exec.cpp --
 *
 *	Statement execution (see exec.h): the runner's core (replies,
 *	failures, variables, binding, expressions) and the dispatch of each
 *	statement to its family's file.
 */

#include "sql/runner.h"

#include "sql/attach.h"
#include "sql/bulkcopy.h"
#include "sql/catalog.h"
#include "sql/errors.h"
#include "sql/text.h"

#include <cstdlib>
#include <cstring>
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

std::string
lower(std::string v)
{
    for (char &c : v) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return v;
}

namespace {

/* A message number a stand-in SQL function put in front of its error
 * text ("#249 ...") or of its arguments ("#249\x1fexplicit\x1f..."),
 * or 0. */
bool
function_error(const Family &f, const std::string &msg, int line, Message &out)
{
    if (msg.size() < 3 || msg[0] != '#') {
        return false;
    }
    char *end = nullptr;
    long n = std::strtol(msg.c_str() + 1, &end, 10);
    if (end == msg.c_str() + 1 || (*end != ' ' && *end != kArgSeparator)) {
        return false;
    }
    if (*end == ' ') {
        out = make_message(f, static_cast<int32_t>(n), end + 1, line);
        return true;
    }
    std::vector<std::string> args;
    for (const char *p = end; *p == kArgSeparator;) {
        const char *e = std::strchr(p + 1, kArgSeparator);
        size_t len = e == nullptr ? std::strlen(p + 1)
                                  : static_cast<size_t>(e - p - 1);
        args.emplace_back(p + 1, len);
        p += 1 + len;
    }
    out = make_message(f, static_cast<int32_t>(n), args, line);
    return true;
}

} // namespace

/* The message a translation failed with. */
Message
translation_error(const Family &f, const Translation &tr, int line)
{
    if (tr.error_number != 0) {
        return make_message(f, tr.error_number, tr.error_text, line);
    }
    return syntax_error(f, tr.error_near, line);
}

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
    if (m.proc.empty()) {
        m.proc = f_.proc;
    }
    sink_.message(m);
}

void
Runner::fail(Message m)
{
    s_.last_error = m.number;
    if (s_.try_depth > 0 && m.severity > 10 && m.severity < 20) {
        /* Inside a try block: kept for its catch block, not sent. */
        if (m.proc.empty()) {
            m.proc = f_.proc;
        }
        s_.caught = m;
        s_.unwinding = true;
        failed_ = true;
        return;
    }
    info(m);
    done(true, -1);
}

void
Runner::fail_sqlite(
        int rc, int line, const Statement *insert, const Token *near)
{
    std::string msg = sqlite3_errmsg(s_.db.get());
    Message m;
    if (!function_error(fam(), msg, line, m)) {
        m = name_constraint_objects(fam(), s_.db.get(), s_.dbname, msg,
                map_sqlite_error(fam(), rc, msg, line,
                        near != nullptr ? near->text : ""),
                verb_);
        if (insert != nullptr) {
            m = null_in_insert(
                    fam(), s_.db.get(), s_.dbname, insert->toks, msg, m);
        }
    }
    if (s_.trancount > 0 && sqlite3_get_autocommit(s_.db.get())) {
        s_.trancount = 0; /* SQLite gave the transaction up */
        sink_.transaction_changed(TranChange::RolledBack);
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
    } else if (name == "@@version" && sql_server_dialect(fam())) {
        /* SQL Server's lines: product, release and the version the login
         * acknowledged; the build (here SQLite's); edition and OS. */
        struct utsname u {};
        uname(&u);
        text(std::string("kestrin-standin 2022 (RTM) - 16.0.4000.0 (X64) \n\t")
                + "SQLite " + sqlite3_libversion()
                + " \n\tDeveloper Edition (64-bit) on " + u.sysname + " "
                + u.release + " <X64>");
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
                fail(must_declare(fam(), p, line));
                return false;
            }
            bind_value(q, idx, v);
            continue;
        }
        auto it = f_.vars.find(lower(p));
        if (it == f_.vars.end()) {
            fail(must_declare(fam(), p, line));
            return false;
        }
        bind_value(q, idx, it->second.value);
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
            fail(syntax_error(fam(), flow == Flow::Break ? "break" : "continue",
                    line_of(stmts[at])));
        }
    }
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
        if (sql_server_dialect(fam())) {
            raiserror_sql_server(st);
        } else {
            raiserror(st);
        }
    } else if (v == "throw" && sql_server_dialect(fam())) {
        throw_error(st);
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
        fail(syntax_error(fam(), st.toks.empty() ? "" : st.toks[0].text, line));
    }
    if (stopped()) {
        return;
    }
    if (!failed_) {
        s_.last_error = 0;
    }
    if (v != "declare") {
        s_.last_count = count_ < 0 ? 0 : count_;
    }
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
        fail(translation_error(fam(), tr, line));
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
