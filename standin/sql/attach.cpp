/*
 * attach.cpp --
 *
 *	Other databases reached through qualified names (see attach.h).
 */

#include "sql/attach.h"

#include <strings.h>

namespace standin {

namespace {

bool
is_name(const Token &t)
{
    return t.kind == Tok::Word || t.kind == Tok::Name;
}

void
attach_one(Session &s, const std::string &db)
{
    sqlite3 *conn = s.db.get();
    if (db.empty() || !schema_of(conn, s.dbname, db).empty()
            || strcasecmp(db.c_str(), "temp") == 0
            || strcasecmp(db.c_str(), "main") == 0 || !s.server.exists(db)) {
        return;
    }
    Stmt q;
    if (q.prepare(conn, "ATTACH DATABASE ?1 AS ?2") != SQLITE_OK) {
        return;
    }
    std::string path = s.server.path_of(db);
    sqlite3_bind_text(q.get(), 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q.get(), 2, db.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(q.get());
}

} // namespace

void
split_object_name(const std::string &full, std::string &db, std::string &name)
{
    db.clear();
    size_t first = full.find('.');
    size_t last = full.rfind('.');
    name = last == std::string::npos ? full : full.substr(last + 1);
    if (first != std::string::npos && first != last) {
        db = full.substr(0, first);
    }
}

std::string
schema_of(sqlite3 *conn, const std::string &current, const std::string &db)
{
    if (db.empty() || strcasecmp(db.c_str(), current.c_str()) == 0) {
        return "main";
    }
    if (strcasecmp(db.c_str(), "main") == 0
            || strcasecmp(db.c_str(), "temp") == 0
            || sqlite3_db_filename(conn, db.c_str()) == nullptr) {
        return "";
    }
    return db;
}

void
answer_lookup(sqlite3_context *ctx, const std::string &full,
        const std::string &sql, sqlite3_value **extra, int nextra)
{
    Session *session = static_cast<Session *>(sqlite3_user_data(ctx));
    sqlite3 *db = sqlite3_context_db_handle(ctx);
    std::string dbname, name;
    split_object_name(full, dbname, name);
    std::string schema = !name.empty() && name[0] == '#'
                                 ? "temp"
                                 : schema_of(db, session->dbname, dbname);
    std::string text = sql;
    size_t at = text.find("$schema");
    if (schema.empty() || at == std::string::npos) {
        sqlite3_result_null(ctx);
        return;
    }
    text.replace(at, 7, quote_ident(schema));
    Stmt q;
    if (q.prepare(db, text) != SQLITE_OK) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_bind_text(q.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    for (int k = 0; k < nextra; k++) {
        sqlite3_bind_value(q.get(), k + 2, extra[k]);
    }
    if (sqlite3_step(q.get()) == SQLITE_ROW) {
        sqlite3_result_value(ctx, sqlite3_column_value(q.get(), 0));
    } else {
        sqlite3_result_null(ctx);
    }
}

void
attach_named_databases(Session &s, const std::vector<Token> &toks)
{
    for (size_t i = 0; i < toks.size(); i++) {
        const Token &t = toks[i];
        if (t.kind == Tok::String) {
            std::string db, name;
            split_object_name(t.text, db, name);
            if (!db.empty() && !name.empty()) {
                attach_one(s, db);
            }
            continue;
        }
        if (!is_name(t) || (i > 0 && toks[i - 1].op("."))
                || i + 3 >= toks.size() || !toks[i + 1].op(".")) {
            continue;
        }
        if (toks[i + 2].op(".")
                || (is_name(toks[i + 2]) && toks[i + 3].op("."))) {
            attach_one(s, t.text);
        }
    }
}

} // namespace standin
