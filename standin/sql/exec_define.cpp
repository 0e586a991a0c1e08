/*
 * exec_define.cpp --
 *
 *	Definitions: what follows create table, drop, create and drop
 *	database, use, create and drop procedure.
 */

#include "sql/runner.h"

#include "sql/catalog.h"
#include "sql/charset.h"
#include "sql/errors.h"
#include "sql/moments.h"
#include "sql/procs.h"
#include "sql/text.h"
#include "sql/typing.h"

namespace standin {

/* Datetime columns keep one stored text form, whatever form a client
 * writes: triggers rewrite each new value through kes_datetime. */
void
Runner::after_create_table(const Statement &st)
{
    std::string table;
    bool temp = false;
    // The first "table" or "into" that has a token after it gives the name, so select ... into is
    // read the same way as create table. The bound i + 1 keeps the look at the next token in
    // range, and a statement with neither word leaves the name empty and adds no triggers.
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
     * date, time, datetime2, datetimeoffset or uniqueidentifier column
     * through kes_convert, of a money or numeric column through
     * kes_store; an integer or float column's only when it is text (an
     * exact value, or character data, which kes_store refuses, and which
     * the SQL Server family converts first). */
    bool converts = dialect().mssql;
    std::string sets, of, when;
    // One pair of triggers serves all the converted columns, so a single column that needs its
    // function on each write sets this flag and drops the WHEN clause for the whole table.
    // Otherwise `when` collects the tests: varchar v and int n under SQL Server give
    // kes_wide_chars(new.v) OR typeof(new.n) = 'text'. Each branch that sets fn must also set the
    // flag or add a test, or the trigger would get a WHEN with nothing after it.
    bool always = false;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const char *name = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 0));
        const char *type = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 1));
        Column c;
        // A column whose declared type does not parse gets no assignment here, and the loop goes
        // on to the next one.
        if (name == nullptr || type == nullptr || !parse_type(type, c)) {
            continue;
        }
        std::string col = quote_ident(name);
        std::string fn;
        if (c.type == SybType::DateTime || c.type == SybType::SmallDateTime) {
            fn = "kes_datetime(" + col + ", "
                 + (c.type == SybType::SmallDateTime ? "1" : "0") + ")";
            always = true;
        } else if (is_sqlserver_only_type(c.type)) {
            /* The stored text, or 241 / 8169 for one that does not read. */
            fn = "kes_convert(" + quote_string(type) + ", " + col + ", -2)";
            always = true;
        } else if (dialect().mssql && !c.national
                   && (c.type == SybType::Char || c.type == SybType::VarChar
                           || c.type == SybType::Text)) {
            /* A narrow column holds what code page 1252 can. */
            fn = "kes_narrow(" + col + ")";
            when += std::string(when.empty() ? "" : " OR ")
                    + "kes_wide_chars(new." + col + ")";
        } else if (is_number_type(c)) {
            std::string value = converts ? "kes_implicit(" + col + ", "
                                                   + quote_string(type) + ")"
                                         : col;
            fn = "kes_store(" + value + ", " + quote_string(type) + ")";
            if (is_exact_type(c)) {
                always = true;
            } else {
                when += std::string(when.empty() ? "" : " OR ") + "typeof(new."
                        + col + ") = 'text'";
            }
        } else {
            continue;
        }
        // The two lists grow together, so the update trigger watches exactly the columns that the
        // body assigns.
        sets += std::string(sets.empty() ? "" : ", ") + col + " = " + fn;
        of += std::string(of.empty() ? "" : ", ") + col;
    }
    if (sets.empty()) {
        return;
    }
    std::string cond = always ? "" : " WHEN " + when;
    std::string qt = quote_ident(table);
    // The row is found by rowid because a table need not have a key. SQLite does not accept a
    // schema-qualified table name in an UPDATE inside a trigger, so the schema goes on the
    // trigger's name instead.
    std::string body = cond + " BEGIN UPDATE " + qt + " SET " + sets
                       + " WHERE rowid = new.rowid; END";
    std::string trig = schema + "." + quote_ident("kes_dt_i_" + table);
    std::string trig2 = schema + "." + quote_ident("kes_dt_u_" + table);
    // The UPDATE in this trigger's body assigns the watched columns, so it can fire the update
    // trigger below as well. A value may therefore pass through its function twice on insert, and
    // the kes_ functions used here must accept their own output unchanged.
    exec_sql(s_.db.get(), ("CREATE TRIGGER IF NOT EXISTS " + trig
                                  + " AFTER INSERT ON " + qt + body)
                                  .c_str());
    // With UPDATE OF, an update that names none of the converted columns does not fire the
    // trigger.
    exec_sql(s_.db.get(),
            ("CREATE TRIGGER IF NOT EXISTS " + trig2 + " AFTER UPDATE OF " + of
                    + " ON " + qt + body)
                    .c_str());
}

// Handles drop for databases and for objects that SQLite itself can drop. A database is a set of
// files and is removed as such; anything else is cut into one statement per name, translated and
// run on the session's connection.
void
Runner::drop(const Statement &st)
{
    int line = line_of(st);
    /* drop table a, b: one SQLite statement each */
    if (st.toks.size() < 3) {
        fail(syntax_error(fam(), st.toks.back().text, line));
        return;
    }
    const std::string what = st.toks[1].lower;
    if (what == "database") {
        std::string name = st.toks[2].text;
        if (!s_.server.exists(name)) {
            fail(make_message(fam(), kMsgCantDrop, {"database", name}, line));
            return;
        }
        // The session's own database has its file open through s_.db, so it is refused before any
        // file is touched, and so is master.
        if (name == "master" || name == s_.dbname) {
            fail(make_message(fam(), 3702,
                    "Cannot drop the database '" + name
                            + "' because it is currently in use.",
                    line));
            return;
        }
        std::string path = s_.server.path_of(name);
        // SQLite in WAL mode keeps these two side files next to the database, so all three paths
        // are built from the one the server gives for the name.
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
        // The first two tokens are repeated in front of each name. For drop table a, b the first
        // pass takes token 2 and the second takes token 4, which gives drop table a and then drop
        // table b.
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
            // SQLite words a missing object as "no such table: t" and the like, and that becomes
            // the server's own cannot-drop message. Other failures go through fail_sqlite.
            // Returning here stops the list, but the names already dropped are not restored by
            // this loop.
            if (msg.rfind("no such ", 0) == 0) {
                std::string name = one.size() > 2 ? one.back().text : "";
                fail(make_message(fam(), kMsgCantDrop, {what, name}, line));
            } else {
                fail_sqlite(rc, line);
            }
            return;
        }
        // This runs only after the drop has succeeded, so a table that is still there keeps its
        // stamps. The size test guards against an empty span between commas, where the last token
        // would be the word table.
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
        fail(syntax_error(fam(), "database", line));
        return;
    }
    std::string name = st.toks[2].text;
    std::string error;
    // An existing name is tested first so that it gets its own message; whatever else stops the
    // server from creating the database is reported with the text left in `error`.
    if (s_.server.exists(name)) {
        fail(make_message(fam(), kMsgDbExists,
                "Database '" + name
                        + "' already exists. Choose a different database "
                          "name.",
                line));
        return;
    }
    if (!s_.server.create(name, error)) {
        fail(make_message(fam(), kMsgBackend, error, line));
        return;
    }
    done(false, -1);
}

void
Runner::use(const Statement &st)
{
    int line = line_of(st);
    if (st.toks.size() < 2) {
        fail(syntax_error(fam(), "use", line));
        return;
    }
    std::string name = st.toks[1].text;
    if (!s_.server.exists(name)) {
        fail(unknown_database(fam(), name, line));
        return;
    }
    // This test comes before the transaction test, so naming the current database is allowed
    // inside a transaction. The client still gets the change notice and message, but the
    // connection is kept.
    if (name == s_.dbname) {
        sink_.database_changed(name, name);
        info(make_message(fam(), kMsgDbChanged,
                "Changed database context to '" + name + "'.", line));
        done(false, -1);
        return;
    }
    // A SQLite transaction belongs to its connection, and the code below replaces that connection,
    // so an open transaction could not be carried across.
    if (s_.trancount > 0) {
        fail(make_message(fam(), 226,
                "USE command not allowed within multi-statement "
                "transaction.",
                line));
        return;
    }
    // The new connection is opened into a local first. If that fails, the session keeps its old
    // connection and name and can go on working.
    Db db;
    std::string error;
    if (!open_database(s_, name, db, error)) {
        fail(make_message(fam(), kMsgBackend, error, line));
        return;
    }
    // The old name must be saved before s_.dbname is overwritten, because the sink is told both.
    std::string old = s_.dbname;
    s_.db = std::move(db);
    s_.dbname = name;
    sink_.database_changed(name, old);
    info(make_message(fam(), kMsgDbChanged,
            "Changed database context to '" + name + "'.", line));
    done(false, -1);
}

// The body is parsed here so that mistakes show when the procedure is created, but of the parsed
// form only the name is used: what gets stored is the statement's source text.
void
Runner::create_proc(const Statement &st)
{
    int line = line_of(st);
    ProcDef def;
    Message err;
    if (!parse_procedure(fam(), st.text, def, err)) {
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
        fail(syntax_error(fam(), st.toks.back().text, line));
        return;
    }
    for (size_t i = 2; i < st.toks.size(); i++) {
        // Separators and the owner dbo are passed over, so dbo.a, b removes a and then b. A
        // failure ends the list with the earlier procedures already removed.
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

} // namespace standin
