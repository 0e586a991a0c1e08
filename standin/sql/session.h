/*
 * session.h --
 *
 *	The process-wide Server (where databases live, the server name) and
 *	one connection's Session (its SQLite connection, current database,
 *	options, transaction depth, the writetext under way).
 */

#pragma once

#include "engine.h"
#include "sql/sqlite_db.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

/* A value as SQLite holds it: for variables and bound parameters. */
struct SqlValue {
    int cls = SQLITE_NULL; /* SQLITE_NULL, _INTEGER, _FLOAT, _TEXT, _BLOB */
    int64_t i = 0;
    double f = 0.0;
    std::string s; /* text or blob bytes */
};

/* A declared @variable. */
struct Var {
    Column type;
    SqlValue value;
};

class Server {
  public:
    ~Server();

    /* The file of database `name`. */
    std::string path_of(const std::string &name) const;
    bool exists(const std::string &name) const;
    /* Creates database `name`; false (and `error`) when it cannot. */
    bool create(const std::string &name, std::string &error);

    /* Notes that connection `spid` uses database `dbname` (empty: it has
     * closed), for sp_who; `who` returns them all by spid. */
    void note_connection(int spid, const std::string &dbname);
    std::map<int, std::string> who() const;

    ServerOptions opts;
    std::string dir;       /* where the NAME.db files are */
    bool owns_dir = false; /* a private folder removed at exit */
    mutable std::mutex mu; /* serialises create database */

    /* A message sp_addmessage added (SQL Server family). */
    struct UserMessage {
        int severity = 16;
        std::string text;
    };
    /* Adds message `number`; false when it exists and `replace` is not
     * set. */
    bool add_message(int32_t number, const UserMessage &m, bool replace);
    bool find_message(int32_t number, UserMessage &m) const;

  private:
    mutable std::mutex who_mu_;
    std::map<int, std::string> who_; /* open connections' databases */
    mutable std::mutex messages_mu_;
    std::map<int32_t, UserMessage> messages_; /* sp_addmessage's */
};

/* A writetext accepted and waiting for its BULK data. */
struct PendingWrite {
    std::string table; /* as SQLite names it */
    std::string column;
    int64_t rowid = 0;
    bool image = false;
    bool encoded = false;  /* the bytes are in the column's own encoding */
    bool national = false; /* ... UTF-16LE rather than code page 1252 */
    std::string schema;    /* "main" or "temp" */
};

/* A bulk copy in accepted and waiting for its rows. */
struct BulkCopy {
    std::string target;       /* the table as the inserts name it */
    std::vector<Column> cols; /* its columns, as a select describes them */
};

class Session {
  public:
    Session(Server &srv, int id) : server(srv), spid(id) {}

    /* The server family the stand-in serves, whose messages it sends. */
    const Family &family() const { return server.opts.family; }

    Server &server;
    int spid;
    Db db;              /* the current database */
    std::string dbname; /* its name */

    int64_t rowcount = 0;     /* set rowcount: 0 = no limit */
    int64_t textsize = 32768; /* set textsize */
    bool nocount = false;     /* set nocount */
    bool fmtonly = false;     /* set fmtonly: describe results, run no
                               * select or change */
    int datefirst = 7;        /* set datefirst: the week starts on Sunday */
    int64_t last_count = 0;   /* @@rowcount */
    int32_t last_error = 0;   /* @@error */
    int trancount = 0;        /* @@trancount */
    int nestlevel = 0;        /* @@nestlevel */
    bool has_pending = false; /* a writetext waits for BULK data */
    PendingWrite pending;
    bool has_copy = false; /* an insert bulk waits for its rows */
    BulkCopy copy;

    ReplySink *sink = nullptr; /* while a batch runs */
    bool cancelled = false;    /* an attention was seen in this batch */

    /* begin try ... end try (SQL Server family). An error of severity 11
     * to 19 inside one is kept in `caught` instead of being sent, and
     * `unwinding` stops every statement up to the try's catch block. */
    int try_depth = 0;
    bool unwinding = false;
    Message caught;
    std::vector<Message> handling; /* the errors of the catch blocks
                                    * running, the innermost last */
};

/* True for the SQL Server family's dialect of Transact-SQL (try ... catch,
 * throw, raiserror with parentheses only, no compute clause). */
inline bool
sql_server_dialect(const Family &f)
{
    return f.protocol == Protocol::Tds7;
}

/* Opens database `name` for `session` (WAL mode, busy timeout, the
 * stand-in's functions); false when it does not exist or fails. */
bool open_database(
        Session &session, const std::string &name, Db &db, std::string &error);

/* Registers the stand-in's SQL functions (getdate, db_name, convert ...)
 * on `db`. */
void register_functions(sqlite3 *db, Session *session);

/* Under the SQL Server family: error_number() ... error_procedure(), which
 * tell the error a catch block handles, scope_identity(), and
 * kes_addmessage behind sp_addmessage. */
void register_error_functions(sqlite3 *db, Session *session);

} // namespace standin
