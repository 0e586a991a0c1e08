/*
 * errors.cpp --
 *
 *	Message numbers, severities and the SQLite error mapping (see
 *	errors.h).
 */

#include "errors.h"

#include <sqlite3.h>

#include <cstring>

namespace standin {

namespace {

int
severity_of(int32_t number)
{
    switch (number) {
    case kMsgPrint:
        return 0;
    case kMsgSyntax:
    case kMsgUnclosedQuote:
    case kMsgUnclosedComment:
    case kMsgMustDeclare:
        return 15;
    case kMsgUnknownDb:
        return 11;
    case kMsgDuplicateKey:
        return 14;
    case kMsgCantDrop:
        return 11;
    case kMsgDbChanged:
        return 10;
    default:
        return 16;
    }
}

/* The text between the first pair of quotes after `after` in `msg`. */
std::string
after_prefix(const std::string &msg, const char *prefix)
{
    size_t p = msg.find(prefix);
    if (p == std::string::npos) {
        return "";
    }
    std::string rest = msg.substr(p + std::strlen(prefix));
    size_t e = rest.find_first_of(" ,:");
    return e == std::string::npos ? rest : rest.substr(0, e);
}

std::string
strip_schema(const std::string &name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

} // namespace

Message
make_message(int32_t number, const std::string &text, int line)
{
    Message m;
    m.number = number;
    m.state = 1;
    m.severity = severity_of(number);
    m.text = text;
    m.line = line;
    return m;
}

Message
syntax_error(const std::string &near, int line)
{
    return make_message(
            kMsgSyntax, "Incorrect syntax near '" + near + "'.", line);
}

Message
invalid_object(const std::string &name, int line)
{
    return make_message(kMsgInvalidObject,
            name
                    + " not found. Specify owner.objectname or use sp_help to "
                      "check whether the object exists (sp_help may produce "
                      "lots of output).",
            line);
}

Message
invalid_column(const std::string &name, int line)
{
    return make_message(
            kMsgInvalidColumn, "Invalid column name '" + name + "'.", line);
}

Message
object_exists(const std::string &name, int line)
{
    return make_message(kMsgObjectExists,
            "There is already an object named '" + name + "' in the database.",
            line);
}

Message
unknown_database(const std::string &name, int line)
{
    return make_message(kMsgUnknownDb,
            "Attempt to locate entry in sysdatabases for database '" + name
                    + "' by name failed - no entry found under that name. "
                      "Make sure that name is entered properly.",
            line);
}

Message
unknown_procedure(const std::string &name, int line)
{
    return make_message(kMsgUnknownProc,
            "Stored procedure '" + name
                    + "' not found. Specify owner.objectname or use sp_help "
                      "to check whether the object exists (sp_help may "
                      "produce lots of output).",
            line);
}

Message
must_declare(const std::string &var, int line)
{
    return make_message(
            kMsgMustDeclare, "Must declare variable '" + var + "'.", line);
}

Message
map_sqlite_error(int rc, const std::string &msg, int line)
{
    int base = rc & 0xff;
    if (msg.rfind("no such table: ", 0) == 0) {
        return invalid_object(strip_schema(msg.substr(15)), line);
    }
    if (msg.rfind("no such column: ", 0) == 0) {
        return invalid_column(strip_schema(msg.substr(16)), line);
    }
    if (msg.rfind("near \"", 0) == 0) {
        size_t e = msg.find("\": syntax error");
        if (e != std::string::npos) {
            return syntax_error(msg.substr(6, e - 6), line);
        }
    }
    if (msg == "incomplete input"
            || msg.find("syntax error") != std::string::npos) {
        return make_message(kMsgSyntax,
                "Incorrect syntax near the end of the statement.", line);
    }
    if (msg.find("already exists") != std::string::npos) {
        /* "table t already exists", "index i already exists" */
        std::string name;
        size_t sp = msg.find(' ');
        size_t e = msg.find(" already exists");
        if (sp != std::string::npos && e != std::string::npos && e > sp) {
            name = msg.substr(sp + 1, e - sp - 1);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
        }
        return object_exists(strip_schema(name), line);
    }
    if (msg.rfind("UNIQUE constraint failed: ", 0) == 0
            || msg.rfind("PRIMARY KEY constraint failed", 0) == 0) {
        std::string what = after_prefix(msg, "failed: ");
        std::string table = what.substr(0, what.find('.'));
        return make_message(kMsgDuplicateKey,
                "Attempt to insert duplicate key row in object '" + table
                        + "' with unique index '" + what + "'",
                line);
    }
    if (msg.rfind("NOT NULL constraint failed: ", 0) == 0) {
        std::string what = msg.substr(28);
        size_t dot = what.find('.');
        std::string table = what.substr(0, dot);
        std::string col =
                dot == std::string::npos ? what : what.substr(dot + 1);
        return make_message(kMsgNotNull,
                "Attempt to insert NULL value into column '" + col
                        + "', table '" + table
                        + "'; column does not allow nulls. Update fails.",
                line);
    }
    if (msg.rfind("no such function: ", 0) == 0) {
        return make_message(195,
                "'" + msg.substr(18)
                        + "' is not a recognized built-in "
                          "function name.",
                line);
    }
    if (base == SQLITE_INTERRUPT) {
        return make_message(kMsgBackend, "Query was cancelled.", line);
    }
    Message m = make_message(kMsgBackend,
            "The back end failed: " + msg + " (" + sqlite3_errstr(rc) + ").",
            line);
    return m;
}

} // namespace standin
