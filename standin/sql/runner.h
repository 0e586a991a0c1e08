/*
 * runner.h --
 *
 *	The statement runner behind run_statements, shared by the exec*.cpp
 *	files: exec.cpp holds its core and dispatch, and one file per
 *	statement family holds the rest of its members.
 */

#pragma once

#include "sql/exec.h"
#include "sql/translate.h"

#include <map>
#include <string>
#include <vector>

namespace standin {

/* `v` in lower case. */
std::string lower(std::string v);

/* The message a translation failed with. */
Message translation_error(const Family &f, const Translation &tr, int line);

/* Binds `v` to parameter `idx` of `q`. */
void bind_value(sqlite3_stmt *q, int idx, const SqlValue &v);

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
    size_t block_end(size_t i, const char *word) const;
    Flow try_catch(size_t i);
    /* An attention, or an error leaving for a catch block (or ending the
     * batch): no further statement runs. */
    bool stopped() { return cancelled(s_) || s_.unwinding; }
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
    const Family &fam() const { return s_.family(); }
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
    void raiserror_sql_server(const Statement &st);
    void throw_error(const Statement &st);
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
    std::string verb_;                      /* the statement's first word */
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

} // namespace standin
