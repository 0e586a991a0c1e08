/*
 * server.cpp --
 *
 *	The statement layer's entry points (engine.h): the Server and its
 *	database files, sessions, and the batch runner that lexes, splits,
 *	checks and runs a batch.
 */

#include "sql/batch.h"
#include "sql/catalog.h"
#include "sql/charset.h"
#include "engine.h"
#include "sql/errors.h"
#include "sql/exec.h"
#include "sql/lexer.h"
#include "sql/session.h"
#include "sql/system.h"
#include "sql/text.h"
#include "sql/translate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

/* Database names are plain identifiers: they become file names. */
bool
valid_db_name(const std::string &name)
{
    // Names have 1 to 30 characters.
    if (name.empty() || name.size() > 30) {
        return false;
    }
    // Letters, digits and underscores only, with no digit first: `db_2024` passes and `2024db`
    // does not. Dots and slashes are refused, so path_of cannot lead out of the data folder.
    for (size_t i = 0; i < name.size(); i++) {
        // isalnum and isdigit are undefined for negative values, which a plain char above 127 can
        // be.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(std::isalnum(c) || c == '_') || (i == 0 && std::isdigit(c))) {
            return false;
        }
    }
    return true;
}

// SQLite calls this at intervals while a statement runs, and a nonzero result interrupts that
// statement. This is how an attention reaches a long query. With no sink no batch is running, so
// there is nothing to cancel.
int
progress(void *arg)
{
    Session *s = static_cast<Session *>(arg);
    return s->sink != nullptr && cancelled(*s) ? 1 : 0;
}

/* The catalog tables every database carries (the system views are
 * system.cpp's). */
const char *const kCatalog =
        "CREATE TABLE IF NOT EXISTS kes_procedures ("
        " name TEXT PRIMARY KEY COLLATE NOCASE, source TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS kes_textstamps ("
        " tbl TEXT NOT NULL, col TEXT NOT NULL, rid INTEGER NOT NULL,"
        " ts INTEGER NOT NULL, PRIMARY KEY (tbl, col, rid));";

} // namespace

// Deletes only a folder that open_server made itself; one given as data_dir stays with its
// databases. The files must go first, as rmdir refuses a folder that is not empty.
Server::~Server()
{
    if (!owns_dir || dir.empty()) {
        return;
    }
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0
                    && std::strcmp(e->d_name, "..") != 0) {
                std::remove((dir + "/" + e->d_name).c_str());
            }
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

std::string
Server::path_of(const std::string &name) const
{
    return dir + "/" + name + ".db";
}

// The name is checked before the path is built from it, so an invalid name simply does not exist.
bool
Server::exists(const std::string &name) const
{
    struct stat st;
    return valid_db_name(name) && stat(path_of(name).c_str(), &st) == 0;
}

bool
Server::create(const std::string &name, std::string &error)
{
    if (!valid_db_name(name)) {
        error = "'" + name + "' cannot be a database name.";
        return false;
    }
    // Held until the return, so two connections creating databases take turns through the file and
    // its catalog.
    std::lock_guard<std::mutex> lock(mu);
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(path_of(name).c_str(), &raw,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is handed over before the result is checked, because SQLite usually returns one
    // even when opening fails.
    Db db(raw);
    if (rc != SQLITE_OK) {
        error = "Cannot create database '" + name + "': " + sqlite3_errstr(rc)
                + ".";
        return false;
    }
    sqlite3_busy_timeout(db.get(), 10000);
    install_collation(db.get());
    // WAL mode is recorded in the database file, so later connections find it set and
    // open_database does not repeat it.
    exec_sql(db.get(), "PRAGMA journal_mode=WAL");
    // Collects the reason of whichever step fails; the views are tried only once the catalog
    // tables exist, and an empty text at the end means success.
    std::string why;
    if (exec_sql(db.get(), kCatalog) != SQLITE_OK) {
        why = sqlite3_errmsg(db.get());
    } else {
        install_system_views(db.get(), name, why);
    }
    if (!why.empty()) {
        error = "Cannot create database '" + name + "': " + why + ".";
        return false;
    }
    return true;
}

void
Server::note_connection(int spid, const std::string &dbname)
{
    std::lock_guard<std::mutex> lock(who_mu_);
    if (dbname.empty()) {
        who_.erase(spid);
    } else {
        who_[spid] = dbname;
    }
}

std::map<int, std::string>
Server::who() const
{
    // Returns a copy made under the lock, so the caller can walk it while other connections come
    // and go.
    std::lock_guard<std::mutex> lock(who_mu_);
    return who_;
}

bool
Server::add_message(int32_t number, const UserMessage &m, bool replace)
{
    std::lock_guard<std::mutex> lock(messages_mu_);
    if (!replace && messages_.count(number) != 0) {
        return false;
    }
    messages_[number] = m;
    return true;
}

bool
Server::find_message(int32_t number, UserMessage &m) const
{
    std::lock_guard<std::mutex> lock(messages_mu_);
    auto it = messages_.find(number);
    if (it == messages_.end()) {
        return false;
    }
    m = it->second;
    return true;
}

// Sets up the new connection completely in a local and moves it into `db` only at the end, so a
// failure leaves the caller's current database as it was.
bool
open_database(Session &s, const std::string &name, Db &db, std::string &error)
{
    if (!s.server.exists(name)) {
        error = "Database '" + name + "' does not exist.";
        return false;
    }
    sqlite3 *raw = nullptr;
    // Without SQLITE_OPEN_CREATE a file that has vanished gives an error rather than a new empty
    // database. NOMUTEX drops SQLite's own locking, so two threads must not use one connection at
    // the same time.
    int rc = sqlite3_open_v2(s.server.path_of(name).c_str(), &raw,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db opened(raw);
    if (rc != SQLITE_OK) {
        error = "Cannot open database '" + name + "': " + sqlite3_errstr(rc)
                + ".";
        return false;
    }
    // A connection that meets another's lock retries for up to 10 seconds before it reports busy.
    sqlite3_busy_timeout(opened.get(), 10000);
    opened.set_main_name(name);
    exec_sql(opened.get(), "PRAGMA synchronous=NORMAL");
    exec_sql(opened.get(), "PRAGMA temp_store=FILE");
    /* like is case-sensitive, as under the Sybase family's binary order;
     * the SQL Server family's collation makes it and every comparison of
     * text case-insensitive. */
    exec_sql(opened.get(), "PRAGMA case_sensitive_like=ON");
    install_collation(opened.get());
    // The tables are created only if absent, so a file that lacks one gains it here and existing
    // rows are kept.
    exec_sql(opened.get(), kCatalog);
    if (!install_system_views(opened.get(), name, error)) {
        error = "Cannot open database '" + name + "': " + error + ".";
        return false;
    }
    register_functions(opened.get(), &s);
    // The handler is polled about every 20000 virtual machine steps and keeps the session's
    // address, so the session must stay in place for as long as the connection is open.
    sqlite3_progress_handler(opened.get(), 20000, progress, &s);
    db = std::move(opened);
    s.server.note_connection(s.spid, name);
    return true;
}

void
ServerDeleter::operator()(Server *server) const
{
    delete server;
}

// The empty name takes the connection off the sp_who list. It goes through the session's reference
// to its server, so the server must outlive its sessions.
void
SessionDeleter::operator()(Session *session) const
{
    if (session != nullptr) {
        session->server.note_connection(session->spid, "");
    }
    delete session;
}

ServerPtr
open_server(const ServerOptions &opts, std::string &error)
{
    ServerPtr server(new Server);
    server->opts = opts;
    set_type_family(opts.family);
    if (server->opts.server_name.empty()) {
        server->opts.server_name = "STANDIN";
    }
    if (server->opts.user.empty()) {
        server->opts.user = "sa";
    }
    if (opts.data_dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ =
                std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
                + "/kestrin-standin-XXXXXX";
        // mkdtemp overwrites the X's with the name it chose, so it needs a writable, terminated
        // buffer and not the string's constant text.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) {
            error = "cannot make a temporary folder: "
                    + std::string(std::strerror(errno));
            return nullptr;
        }
        server->dir = buf.data();
        server->owns_dir = true;
    } else {
        server->dir = opts.data_dir;
        // A folder that already exists is accepted, which lets databases survive a restart. mkdir
        // makes just the last part of the path, so its parent must exist.
        if (mkdir(server->dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + server->dir + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    // `master` is where every session starts, so it is created on the first start and reused
    // afterwards.
    if (!server->exists("master") && !server->create("master", error)) {
        return nullptr;
    }
    return server;
}

// The session is returned even when `master` cannot be opened. Its `db` then stays unset, and
// run_batch answers with an error message instead of running anything.
SessionPtr
open_session(Server &server, int spid)
{
    SessionPtr s(new Session(server, spid));
    std::string error;
    if (open_database(*s, "master", s->db, error)) {
        s->dbname = "master";
    }
    return s;
}

namespace {

bool
is_sql_verb(const std::string &v)
{
    return v == "select" || v == "insert" || v == "update" || v == "delete";
}

/* One statement's part of compiling a batch: its nesting, and the syntax
 * of what SQLite runs. SQLite finds syntax errors before names, so
 * preparing the statement now finds them even when a table the batch
 * creates does not exist yet. */
bool
check_statement(
        Session &s, const Statement &st, BlockTracker &blocks, Message &err)
{
    if (!blocks.add(st)) {
        err = nested_too_deeply(s.family(), st.line);
        return false;
    }
    if (dialect_refuses(s.family(), st, err)) {
        return false;
    }
    // Only these verbs and `create table` are prepared here; other statements have passed the
    // nesting and dialect checks and go on.
    if (!is_sql_verb(st.verb())
            && !(st.verb() == "create" && st.toks.size() > 1
                    && st.toks[1].is("table"))) {
        return true;
    }
    if (st.toks.size() > 1 && st.toks[1].is("bulk")) {
        return true; /* insert bulk: its table is checked as it runs */
    }
    Translation tr = translate(st.toks, 0, st.toks.size(), nullptr);
    if (!tr.ok) {
        err = tr.error_number != 0
                      ? make_message(s.family(), tr.error_number, tr.error_text,
                              st.line)
                      : syntax_error(s.family(), tr.error_near, st.line);
        return false;
    }
    // The statement is prepared and never stepped, so compiling changes no data.
    Stmt q;
    int rc = q.prepare(s.db.get(), tr.sql);
    if (rc == SQLITE_OK) {
        return true;
    }
    // SQLite returns the same general code for a syntax error and a missing table, so the message
    // text has to tell them apart. `incomplete input` is what it says when the statement ends too
    // early.
    std::string msg = sqlite3_errmsg(s.db.get());
    bool syntax = msg.find("syntax error") != std::string::npos
                  || msg == "incomplete input";
    const Token &at = error_token(s.db.get(), tr, st.toks);
    Message m = map_sqlite_error(s.family(), rc, msg,
            syntax ? at.line : st.line, syntax ? at.text : "");
    // Other errors are let through and left to the run: in `create table t (a int) insert t values
    // (1)` the table is still missing when the insert is checked.
    if (syntax || m.number == kMsgNestedTooDeeply) {
        err = m;
        return false;
    }
    return true;
}

/* The outcome of compiling a batch. */
enum class Compiled { Empty, Ok, Unreadable, Failed };

/* The real server compiles a whole batch before it runs any of it, so an
 * unreadable text, a syntax error or too deep a nesting anywhere stops the
 * batch before its first statement. The statements are read one at a time
 * and none is kept. */
Compiled
compile_batch(Session &s, const std::string &sql, Message &err)
{
    StatementReader reader(sql);
    BlockTracker blocks;
    Statement st;
    bool any = false;
    // next() returns false both at the end and at unreadable text, so the reader's error is looked
    // at after the loop. A faulty statement ahead of the unreadable text is therefore the one
    // reported.
    while (reader.next(st)) {
        any = true;
        if (!check_statement(s, st, blocks, err)) {
            return Compiled::Failed;
        }
    }
    const LexError &lerr = reader.error();
    if (lerr.number != 0) {
        err = make_message(s.family(), lerr.number, lerr.text, lerr.line);
        return Compiled::Unreadable;
    }
    return any ? Compiled::Ok : Compiled::Empty;
}

/* Runs a compiled batch as it is split again: each run of statements that
 * makes whole constructs (a statement, an if with its else, a while, a
 * begin ... end) runs as soon as the statement after it shows that it is
 * complete, and is then let go. */
void
run_split(Session &s, const std::string &sql)
{
    // One frame serves the whole batch, so variables keep their values from one run of statements
    // to the next.
    Frame frame;
    {
        /* The declarations first, wherever they stand. */
        std::vector<Statement> decls;
        // A separate pass over the whole text picks out the declarations. If declare_batch refuses
        // them, no statement runs.
        StatementReader pre(sql);
        Statement d;
        while (pre.next(d)) {
            if (d.verb() == "declare") {
                decls.push_back(std::move(d));
            }
        }
        if (!declare_batch(s, frame, decls)) {
            return;
        }
    }
    StatementReader reader(sql);
    BlockTracker blocks;
    std::vector<Statement> run;
    Statement st;
    while (reader.next(st)) {
        // `st` is one statement ahead of `run`. In `select 1 select 2`, reading the second runs
        // the first with `last` false, and the second runs after the loop with `last` true. An
        // `else` keeps the run open, since it belongs to the `if` already held.
        if (!run.empty() && blocks.at_top() && !is_else(st)) {
            run_statements(s, frame, run, false);
            run.clear();
            // A return, an attention or an error on its way out ends the batch, so the remaining
            // text is not even read.
            if (frame.returned || cancelled(s) || s.unwinding) {
                return;
            }
        }
        // Added after the test above, which needs the nesting as it stood before this statement.
        // The result can be ignored because compile_batch has already put the same statements
        // through a tracker.
        blocks.add(st);
        run.push_back(std::move(st));
    }
    if (!run.empty()) {
        run_statements(s, frame, run, true);
    }
}

} // namespace

void
run_batch(Session &s, const std::string &sql, ReplySink &sink)
{
    // Clears what belongs to a single batch, including a writetext or bulk copy whose data never
    // came. Options, the transaction depth and @@rowcount are left alone and carry over between
    // batches.
    s.sink = &sink;
    s.cancelled = false;
    s.try_depth = 0;
    s.unwinding = false;
    s.handling.clear();
    s.has_pending = false;
    s.has_copy = false;
    try {
        Message err;
        if (!s.db) {
            sink.message(make_message(s.family(), kMsgBackend,
                    "The database of this connection could not be opened.", 1));
            sink.done(DoneKind::Done, false, true, -1);
        } else {
            switch (compile_batch(s, sql, err)) {
            // A batch with no statements still gets its DONE, which the client waits for.
            case Compiled::Empty:
                sink.done(DoneKind::Done, false, false, -1);
                break;
            // A statement that fails to compile sets @@error; unreadable text shares the reply
            // below but leaves @@error as it was.
            case Compiled::Failed:
                s.last_error = err.number;
                [[fallthrough]];
            case Compiled::Unreadable:
                sink.message(err);
                sink.done(DoneKind::Done, false, true, -1);
                break;
            case Compiled::Ok:
                run_split(s, sql);
                break;
            }
        }
    } catch (const std::exception &e) {
        // An exception from any layer below becomes an error message and a final DONE, so the
        // client is not left waiting and the connection can take another batch.
        sink.message(make_message(s.family(), kMsgBackend,
                std::string("The stand-in failed: ") + e.what(), 1));
        sink.done(DoneKind::Done, false, true, -1);
    }
    // Reached after success and failure alike. The sink belongs to the caller, and a null one also
    // tells progress() that no batch is running.
    s.sink = nullptr;
}

// Names are matched exactly, in lower case. An unknown one returns false and leaves `value`
// untouched.
bool
session_option(const Session &s, const std::string &name, int64_t &value)
{
    if (name == "datefirst") {
        value = s.datefirst;
    } else if (name == "textsize") {
        value = s.textsize;
    } else if (name == "rowcount") {
        value = s.rowcount;
    } else if (name == "nocount") {
        value = s.nocount ? 1 : 0;
    } else {
        return false;
    }
    return true;
}

bool
text_write_pending(const Session &s)
{
    return s.has_pending;
}

// Takes the data that follows an accepted writetext or insert bulk, whose details an earlier batch
// left in the session. Error handling mirrors run_batch.
void
run_bulk(Session &s, BulkReader &data, ReplySink &sink)
{
    s.sink = &sink;
    s.cancelled = false;
    try {
        write_bulk(s, data, sink);
    } catch (const std::exception &e) {
        sink.message(make_message(s.family(), kMsgBackend,
                std::string("The stand-in failed: ") + e.what(), 1));
        sink.done(DoneKind::Done, false, true, -1);
    }
    // Cleared whether or not the write succeeded, so a failed writetext cannot claim the next bulk
    // data.
    s.has_pending = false;
    s.sink = nullptr;
}

} // namespace standin
