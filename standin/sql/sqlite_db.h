/*
 * sqlite_db.h --
 *
 *	A small RAII layer over SQLite: the database handle, prepared
 *	statements and blob handles are closed or finalised by destructors.
 */

#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>

namespace standin {

/* An open database connection. */
class Db {
  public:
    Db() = default;
    explicit Db(sqlite3 *db) : db_(db) {}
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    Db(Db &&o) noexcept
        : db_(std::exchange(o.db_, nullptr)),
          main_name_(std::move(o.main_name_))
    {
    }
    Db &operator=(Db &&o) noexcept
    {
        if (this != &o) {
            close();
            db_ = std::exchange(o.db_, nullptr);
            main_name_ = std::move(o.main_name_);
        }
        return *this;
    }
    ~Db() { close(); }

    void close()
    {
        if (db_ != nullptr) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }
    sqlite3 *get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }

    /* Gives the main schema the name `name` too ("main" stays valid), so
     * that db..table of the current database finds it. SQLite keeps the
     * pointer, so the text lives as long as the connection. */
    void set_main_name(const std::string &name)
    {
        main_name_.reset(new char[name.size() + 1]);
        name.copy(main_name_.get(), name.size());
        main_name_[name.size()] = '\0';
        sqlite3_db_config(db_, SQLITE_DBCONFIG_MAINDBNAME, main_name_.get());
    }

  private:
    sqlite3 *db_ = nullptr;
    std::unique_ptr<char[]> main_name_;
};

/* A prepared statement. */
class Stmt {
  public:
    Stmt() = default;
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    Stmt(Stmt &&o) noexcept : st_(std::exchange(o.st_, nullptr)) {}
    Stmt &operator=(Stmt &&o) noexcept
    {
        if (this != &o) {
            reset(std::exchange(o.st_, nullptr));
        }
        return *this;
    }
    ~Stmt() { reset(nullptr); }

    /* Prepares `sql`; returns the SQLite result code. `tail` receives the
     * offset of the first character not consumed. */
    int prepare(sqlite3 *db, const std::string &sql, size_t *tail = nullptr)
    {
        reset(nullptr);
        const char *rest = nullptr;
        int rc = sqlite3_prepare_v2(
                db, sql.c_str(), static_cast<int>(sql.size()), &st_, &rest);
        if (tail != nullptr) {
            *tail = rest != nullptr ? static_cast<size_t>(rest - sql.c_str())
                                    : sql.size();
        }
        return rc;
    }
    void reset(sqlite3_stmt *st)
    {
        if (st_ != nullptr) {
            sqlite3_finalize(st_);
        }
        st_ = st;
    }
    sqlite3_stmt *get() const { return st_; }
    explicit operator bool() const { return st_ != nullptr; }

  private:
    sqlite3_stmt *st_ = nullptr;
};

/* An open blob handle for incremental I/O. */
class Blob {
  public:
    Blob() = default;
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;
    ~Blob() { close(); }

    int open(sqlite3 *db, const char *schema, const char *table,
            const char *column, sqlite3_int64 rowid, bool write)
    {
        close();
        return sqlite3_blob_open(
                db, schema, table, column, rowid, write ? 1 : 0, &b_);
    }
    void close()
    {
        if (b_ != nullptr) {
            sqlite3_blob_close(b_);
            b_ = nullptr;
        }
    }
    sqlite3_blob *get() const { return b_; }

  private:
    sqlite3_blob *b_ = nullptr;
};

/* Runs SQL without results; returns the SQLite result code. */
inline int
exec_sql(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

/* Quotes `name` as an SQLite identifier. */
inline std::string
quote_ident(const std::string &name)
{
    std::string r = "\"";
    for (char c : name) {
        if (c == '"') {
            r += '"';
        }
        r += c;
    }
    return r + "\"";
}

/* Quotes `s` as an SQLite string literal. */
inline std::string
quote_string(const std::string &s)
{
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') {
            r += '\'';
        }
        r += c;
    }
    return r + "'";
}

/* sqlite3_table_column_metadata() answers from the connection's cached
 * schema without checking it against the file, so a table another
 * connection created since this one last ran a statement looks missing.
 * A statement that reads `schema` checks the schema cookie and reloads a
 * stale cache; this runs one, then asks. Returns the SQLite result code;
 * `column` may be null to ask whether the table exists. */
inline int
column_metadata(sqlite3 *db, const char *schema, const char *table,
        const char *column, const char **decl, int *notnull)
{
    std::string check = "SELECT count(*) FROM "
                        + quote_ident(schema != nullptr ? schema : "main")
                        + ".sqlite_master";
    exec_sql(db, check.c_str());
    return sqlite3_table_column_metadata(db, schema, table, column, decl,
            nullptr, notnull, nullptr, nullptr);
}

} // namespace standin
