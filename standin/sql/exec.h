/*
 * exec.h --
 *
 *	Runs statements: the ones SQLite runs after translation (select,
 *	insert, update, delete, create/drop table ...) with their rows
 *	streamed to the sink one by one, and the ones the stand-in carries out
 *	itself (print, raiserror, declare, set, use, waitfor, transactions,
 *	exec, return, writetext).
 */

#pragma once

#include "sql/batch.h"
#include "engine.h"
#include "sql/session.h"

#include <map>
#include <string>
#include <vector>

namespace standin {

/* The scope statements run in: a batch, or one call of a procedure. */
struct Frame {
    std::map<std::string, Var> vars; /* by lower-case name */
    std::string proc;                /* procedure name, "" for a batch */
    DoneKind kind = DoneKind::Done;  /* what ends each statement */
    int line_base = 0;               /* added to statement lines */
    bool returned = false;           /* `return` was run */
    int32_t status = 0;              /* the return status */
    bool failed = false;             /* a statement failed */
    bool started = false;            /* a statement has run in it */
    bool declared = false;           /* its declarations are bound */
};

/* Binds the variables of the declare statements `decls` in `frame`, as
 * the real server binds a batch's declarations before it runs any of it;
 * run_statements then binds none of its own. On a failure (134, 2715)
 * reports it, ends the reply and returns false. */
bool declare_batch(
        Session &s, Frame &frame, const std::vector<Statement> &decls);

/* Runs `stmts` in `frame`. `last` tells whether the final statement's DONE
 * ends the reply (MORE clear). */
void run_statements(Session &s, Frame &frame,
        const std::vector<Statement> &stmts, bool last);

/* Checks for an attention; once seen it stays seen for the batch. */
bool cancelled(Session &s);

} // namespace standin
