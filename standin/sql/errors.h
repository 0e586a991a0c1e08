/*
 * errors.h --
 *
 *	The real server's message numbers, severities and texts for the
 *	failures the stand-in reports, and the mapping from SQLite's errors
 *	onto them.
 */

#pragma once

#include "engine.h"
#include "sql/lexer.h"

#include <string>
#include <vector>

struct sqlite3;

namespace standin {

/* Message numbers the stand-in sends. */
enum MsgNo : int32_t {
    kMsgPrint = 0,
    kMsgSyntax = 102,
    kMsgSyntaxKeyword = 156,
    kMsgUnclosedQuote = 105,
    kMsgUnclosedComment = 113,
    kMsgMustDeclare = 137,
    kMsgNestedTooDeeply = 191,
    kMsgInvalidColumn = 207,
    kMsgInvalidObject = 208,
    kMsgInsertCount = 213,
    kMsgNullColumn = 233,
    kMsgConvert = 257,
    kMsgNotNull = 515,
    kMsgUnknownDb = 911,
    kMsgDbExists = 1801,
    kMsgDuplicateKey = 2601,
    kMsgObjectExists = 2714,
    kMsgUnknownProc = 2812,
    kMsgCantDrop = 3701,
    kMsgCommitNoTran = 3902,
    kMsgRollbackNoTran = 3903,
    kMsgDbChanged = 5701,
    kMsgTextPointer = 7123,
    kMsgTimestamp = 7134,
    kMsgTooManyArgs = 8144,
    kMsgMissingParam = 201,
    kMsgProcNesting = 217,
    kMsgArithOverflow = 3606,
    kMsgDivideByZero = 3607,
    kMsgBadErrorNumber = 2732,
    kMsgBackend = 7799, /* an SQLite failure the real server has no
                          * number for */
};

Message syntax_error(const std::string &near, int line);
Message invalid_object(const std::string &name, int line);
Message invalid_column(const std::string &name, int line);
Message object_exists(const std::string &name, int line);
Message unknown_database(const std::string &name, int line);
Message unknown_procedure(const std::string &name, int line);
Message must_declare(const std::string &var, int line);
/* 191: a statement, or the blocks around it, nest too deeply. */
Message nested_too_deeply(int line);

/* A message of `number` with the real server's severity and state for it. */
Message make_message(int32_t number, const std::string &text, int line);

/* Maps an SQLite failure (result code and message) to the real server's
 * message. `near` is the user's token to blame for a syntax error (see
 * error_token); without it SQLite's own word is blamed. */
Message map_sqlite_error(int rc, const std::string &sqlite_msg, int line,
        const std::string &near = "");

/* Completes the NOT NULL (515) or duplicate key (2601) message `m` made
 * from `sqlite_msg` as the real server words it: the table as
 * db.owner.name, the unique index by its name. `db` is the connection the
 * failure happened on, `dbname` its database. Other messages come back
 * unchanged. */
Message name_constraint_objects(sqlite3 *db, const std::string &dbname,
        const std::string &sqlite_msg, Message m);

/* Turns the NOT NULL failure `m` of the insert `toks` into message 233
 * when the NULL is one the real server sees as it compiles the insert: a
 * NOT NULL column left out of the column list, or given the constant
 * null. A NULL that only turns up as the insert runs (from a variable or a
 * select) stays 515. `db` is the connection the insert failed on. */
Message null_in_insert(sqlite3 *db, const std::vector<Token> &toks,
        const std::string &sqlite_msg, Message m);

} // namespace standin
