/*
 * errors.h --
 *
 *	The real servers' message numbers, severities, states and texts for
 *	the failures the stand-in reports, for each server family, and the
 *	mapping from SQLite's errors onto them.
 */

#pragma once

#include "engine.h"
#include "sql/batch.h"
#include "sql/lexer.h"

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_context;

namespace standin {

/* The messages the stand-in sends, named by the Sybase family's number for
 * them (or, for a message only the SQL Server family has, by its number
 * there). The number each family sends is in errors.cpp's table. */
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
    kMsgNoSuchParam = 8145,         /* 8144 on the Sybase family */
    kMsgDuplicateConstraint = 2627, /* 2601 on the Sybase family */
    kMsgSaveNoTran = 628,
    kMsgUserDefault = 50000,   /* raiserror('text', ...) */
    kMsgNoSuchMessage = 18054, /* raiserror of a number sp_addmessage
                                * did not add */
    kMsgThrowRange = 35100,
    kMsgRethrowOutsideCatch = 10704,
    kMsgSeverityNeedsLog = 2754,
    /* A value too large for the type it converts to: 3606 on the Sybase
     * family; on the SQL Server family 220 naming the value (an int into
     * a smaller integer type), else 8115 naming the source. */
    kMsgOverflowValue = 220,
    kMsgOverflowType = 8115,
    /* A value that does not convert: 249 on the Sybase family; 245, 8114
     * or 241 on the SQL Server family, by the type converted to. */
    kMsgConvertInteger = 249,
    kMsgConvertNumber = 8114,
    kMsgConvertDate = 1000241, /* not 241, the Sybase family's lost scale */
    /* Character data that does not convert to money (235) or smallmoney
     * (293) on the SQL Server family; 249 on the Sybase family. */
    kMsgConvertMoney = 235,
    kMsgConvertSmallMoney = 293,
    /* An SQLite failure the real server has no number for. */
    kMsgBackend = 7799,
};

Message syntax_error(const Family &f, const std::string &near, int line);
Message invalid_object(const Family &f, const std::string &name, int line);
Message invalid_column(const Family &f, const std::string &name, int line);
Message object_exists(const Family &f, const std::string &name, int line);
Message unknown_database(const Family &f, const std::string &name, int line);
Message unknown_procedure(const Family &f, const std::string &name, int line);
Message must_declare(const Family &f, const std::string &var, int line);
/* 191: a statement, or the blocks around it, nest too deeply. */
Message nested_too_deeply(const Family &f, int line);

/* Message `id` as family `f` sends it: its number, severity, state and
 * text, the text's %1, %2 ... filled from `args`. A message without an
 * entry of its own keeps `id` as its number, severity 16 and state 1, and
 * its text is args[0]. */
Message make_message(const Family &f, int32_t id,
        const std::vector<std::string> &args, int line);
/* The same for a message whose text is the same in both families. */
inline Message
make_message(const Family &f, int32_t id, const std::string &text, int line)
{
    return make_message(f, id, std::vector<std::string>{text}, line);
}

/* Separates the arguments of a message an SQL function fails with:
 * "#ID" and then each argument after one (see function_error). */
constexpr char kArgSeparator = '\x1f';

/* Fails the SQL function of `ctx` with message `number` and its text
 * ("#NNN text"), or with message `id` of this file and the arguments its
 * text is made from in the family's wording ("#ID" and each argument
 * after a separator): exec.cpp reads either back (function_error). */
void fail_function(
        sqlite3_context *ctx, int32_t number, const std::string &text);
void fail_function_with(
        sqlite3_context *ctx, int32_t id, const std::vector<std::string> &args);

/* Maps an SQLite failure (result code and message) to the real server's
 * message. `near` is the user's token to blame for a syntax error (see
 * error_token); without it SQLite's own word is blamed. */
Message map_sqlite_error(const Family &f, int rc, const std::string &sqlite_msg,
        int line, const std::string &near = "");

/* Completes the NOT NULL (515) or duplicate key (2601) message `m` made
 * from `sqlite_msg` as the real server words it: the table as
 * db.owner.name, the unique index by its name (under the SQL Server
 * family, a primary key or unique constraint's index is 2627). `db` is the
 * connection the failure happened on, `dbname` its database, `verb` the
 * statement (insert or update). Other messages come back unchanged. */
Message name_constraint_objects(const Family &f, sqlite3 *db,
        const std::string &dbname, const std::string &sqlite_msg, Message m,
        const std::string &verb = "insert");

/* Turns the NOT NULL failure `m` of the insert `toks` into message 233
 * when the NULL is one the real server sees as it compiles the insert: a
 * NOT NULL column left out of the column list, or given the constant
 * null. A NULL that only turns up as the insert runs (from a variable or a
 * select) stays 515, and so does every NULL under the SQL Server family,
 * which finds them all as the insert runs. `db` is the connection the
 * insert failed on, `dbname` its database. */
Message null_in_insert(const Family &f, sqlite3 *db, const std::string &dbname,
        const std::vector<Token> &toks, const std::string &sqlite_msg,
        Message m);

/* True, with the syntax error in `err`, when family `f` refuses statement
 * `st` as it compiles the batch or procedure: under the SQL Server family
 * a compute clause, and raiserror without parentheses, both dropped in
 * SQL Server 2012. */
bool dialect_refuses(const Family &f, const Statement &st, Message &err);

} // namespace standin
