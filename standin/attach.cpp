/*
 * attach.cpp --
 *
 *	Other databases reached through qualified names (see attach.h).
 */

#include "attach.h"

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
