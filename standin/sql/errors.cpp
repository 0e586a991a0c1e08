/*
 * errors.cpp --
 *
 *	Message numbers, severities and the SQLite error mapping (see
 *	errors.h).
 */

#include "sql/errors.h"

#include "sql/session.h"
#include "sql/translate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace standin {

namespace {

/* One message as one family sends it. */
struct Form {
    int32_t number;
    int severity;
    int state;
    const char *text; /* %1, %2 ... take the arguments */
};

/* One message of each family. The SQLSTATE is sent by the Sybase family
 * only: it keeps one only for the conditions SQL-92 names (syntax and
 * access rules, data exceptions, integrity constraints, NOT NULL among
 * them); every other message goes out as "ZZZZZ", which client libraries
 * replace with a state of their own for the number (FreeTDS: 42S22 for
 * 207, 42S02 for 3701, ...). */
struct Entry {
    int32_t id;
    const char *sqlstate;
    Form sybase; /* 15.0 */
    Form mssql;  /* 2012 and later */
};

const Entry kMessages[] = {
        {kMsgPrint, "ZZZZZ", {0, 0, 1, "%1"}, {0, 0, 1, "%1"}},
        {kMsgSyntax, "42000", {102, 15, 181, "%1"}, {102, 15, 1, "%1"}},
        {kMsgSyntaxKeyword, "42000", {156, 15, 2, "%1"}, {156, 15, 1, "%1"}},
        {kMsgUnclosedQuote, "42000",
                {105, 15, 1,
                        "Unclosed quote before the character string '%1'."},
                {105, 15, 1,
                        "Unclosed quotation mark after the character string "
                        "'%1'."}},
        {kMsgUnclosedComment, "42000",
                {113, 15, 1, "Missing end comment mark '*/'."},
                {113, 15, 1, "Missing end comment mark '*/'."}},
        {134, "ZZZZZ", {134, 16, 1, "%1"}, {134, 15, 1, "%1"}},
        {kMsgMustDeclare, "ZZZZZ", {137, 15, 2, "Must declare variable '%1'."},
                {137, 15, 2, "Must declare the scalar variable \"%1\"."}},
        {kMsgNestedTooDeeply, "ZZZZZ", {191, 15, 1, "%1"}, {191, 15, 1, "%1"}},
        {195, "ZZZZZ",
                {195, 16, 1,
                        "'%1' is not a recognized built-in "
                        "function name."},
                {195, 15, 10,
                        "'%1' is not a recognized built-in function "
                        "name."}},
        {kMsgMissingParam, "ZZZZZ",
                {201, 16, 1,
                        "Procedure %1 expects parameter %2, which was not "
                        "supplied."},
                {201, 16, 4,
                        "Procedure or function '%1' expects parameter '%2', "
                        "which was not supplied."}},
        {kMsgInvalidColumn, "ZZZZZ", {207, 16, 4, "Invalid column name '%1'."},
                {207, 16, 1, "Invalid column name '%1'."}},
        {kMsgInvalidObject, "42000",
                {208, 16, 1,
                        "%1 not found. Specify owner.objectname or use sp_help "
                        "to check whether the object exists (sp_help may "
                        "produce lots of output)."},
                {208, 16, 1, "Invalid object name '%1'."}},
        {kMsgInsertCount, "42000",
                {213, 16, 1,
                        "Insert error: column name or number of supplied "
                        "values does not match table definition."},
                {213, 16, 1,
                        "Column name or number of supplied values does not "
                        "match table definition."}},
        {kMsgProcNesting, "ZZZZZ",
                {217, 16, 1,
                        "Maximum stored procedure nesting level exceeded "
                        "(limit %1)."},
                {217, 16, 1,
                        "Maximum stored procedure, function, trigger, or view "
                        "nesting level exceeded (limit %1)."}},
        /* SQL Server finds the NULL only as the insert runs. */
        {kMsgNullColumn, "23000",
                {233, 16, 1, "The column %1 in table %2 may not be null."},
                {515, 16, 2,
                        "Cannot insert the value NULL into column '%1', table "
                        "'%3'; column does not allow nulls. INSERT fails."}},
        {kMsgConvert, "42000", {257, 16, 1, "%1"}, {257, 16, 3, "%1"}},
        {kMsgNotNull, "23000",
                {515, 16, 1,
                        "Attempt to insert NULL value into column '%1', table "
                        "'%2'; column does not allow nulls. Update fails."},
                {515, 16, 2,
                        "Cannot insert the value NULL into column '%1', table "
                        "'%2'; column does not allow nulls. %3 fails."}},
        {kMsgSaveNoTran, "ZZZZZ",
                {628, 16, 1,
                        "SAVE TRANSACTION can only be used within a "
                        "transaction."},
                {628, 16, 0,
                        "Cannot issue SAVE TRANSACTION when there is no "
                        "active transaction."}},
        {kMsgUnknownDb, "ZZZZZ",
                {911, 11, 2,
                        "Attempt to locate entry in sysdatabases for database "
                        "'%1' by name failed - no entry found under that "
                        "name. Make sure that name is entered properly."},
                {911, 16, 1,
                        "Database '%1' does not exist. Make sure that the name "
                        "is entered correctly."}},
        {kMsgDbExists, "ZZZZZ", {1801, 16, 1, "%1"}, {1801, 16, 3, "%1"}},
        {kMsgDuplicateKey, "23000",
                {2601, 14, 1,
                        "Attempt to insert duplicate key row in object '%1' "
                        "with unique index '%2'"},
                {2601, 14, 1,
                        "Cannot insert duplicate key row in object '%3' with "
                        "unique index '%2'."}},
        {kMsgDuplicateConstraint, "23000",
                {2601, 14, 1,
                        "Attempt to insert duplicate key row in object '%1' "
                        "with unique index '%2'"},
                {2627, 14, 1,
                        "Violation of %4 constraint '%2'. Cannot insert "
                        "duplicate key in object '%3'."}},
        {kMsgObjectExists, "ZZZZZ",
                {2714, 16, 1,
                        "There is already an object named '%1' in the "
                        "database."},
                {2714, 16, 6,
                        "There is already an object named '%1' in the "
                        "database."}},
        {kMsgBadErrorNumber, "ZZZZZ",
                {2732, 16, 1,
                        "Error number %1 is invalid. The number must be from "
                        "17000 through 2147483647."},
                {2732, 16, 1,
                        "Error number %1 is invalid. The number must be from "
                        "13000 through 2147483647 and it cannot be 50000."}},
        {kMsgSeverityNeedsLog, "ZZZZZ", {2754, 16, 1, nullptr},
                {2754, 16, 1,
                        "Error severity levels greater than 18 can only be "
                        "specified by members of the sysadmin role, using the "
                        "WITH LOG option."}},
        {kMsgUnknownProc, "ZZZZZ",
                {2812, 16, 5,
                        "Stored procedure '%1' not found. Specify "
                        "owner.objectname or use sp_help to check whether the "
                        "object exists (sp_help may produce lots of output)."},
                {2812, 16, 62, "Could not find stored procedure '%1'."}},
        /* %1 the kind of object, %2 its name */
        {kMsgCantDrop, "ZZZZZ",
                {3701, 11, 1,
                        "Cannot drop the %1 '%2', because it doesn't exist in "
                        "the system catalogs."},
                {3701, 11, 5,
                        "Cannot drop the %1 '%2', because it does not exist or "
                        "you do not have permission."}},
        /* %1 implicit or explicit, %2 the source type, %3 the value, %4
         * the target type; %5 and %6 the two types in lower case */
        {kMsgConvertInteger, "ZZZZZ",
                {249, 16, 1,
                        "Syntax error during %1 conversion of %2 value '%3' "
                        "to a %4 field."},
                {245, 16, 1,
                        "Conversion failed when converting the %5 value '%3' "
                        "to data type %6."}},
        {kMsgConvertNumber, "ZZZZZ",
                {249, 16, 1,
                        "Syntax error during %1 conversion of %2 value '%3' "
                        "to a %4 field."},
                {8114, 16, 5, "Error converting data type %5 to %6."}},
        {kMsgConvertMoney, "ZZZZZ",
                {249, 16, 1,
                        "Syntax error during %1 conversion of %2 value '%3' "
                        "to a %4 field."},
                {235, 16, 0,
                        "Cannot convert a char value to money.  The char "
                        "value has incorrect syntax."}},
        {kMsgConvertSmallMoney, "ZZZZZ",
                {249, 16, 1,
                        "Syntax error during %1 conversion of %2 value '%3' "
                        "to a %4 field."},
                {293, 16, 0,
                        "Cannot convert a char value to smallmoney.  The char "
                        "value has incorrect syntax."}},
        {kMsgConvertDate, "ZZZZZ",
                {249, 16, 1,
                        "Syntax error during %1 conversion of %2 value '%3' "
                        "to a %4 field."},
                {241, 16, 1,
                        "Conversion failed when converting date and/or time "
                        "from character string."}},
        {kMsgArithOverflow, "22003", {3606, 16, 1, "%1"}, {3606, 16, 1, "%1"}},
        /* %1 the type converted to; %2 the value (220), or the source: a
         * type, or "expression" (8115) */
        {kMsgOverflowValue, "22003",
                {3606, 16, 1, "Arithmetic overflow occurred."},
                {220, 16, 2,
                        "Arithmetic overflow error for data type %1, value = "
                        "%2."}},
        {kMsgOverflowType, "22003",
                {3606, 16, 1, "Arithmetic overflow occurred."},
                {8115, 16, 2,
                        "Arithmetic overflow error converting %2 to data type "
                        "%1."}},
        {kMsgDivideByZero, "22012", {3607, 16, 1, "%1"},
                {8134, 16, 1, "Divide by zero error encountered."}},
        {kMsgCommitNoTran, "ZZZZZ", {3902, 16, 1, "%1"}, {3902, 16, 1, "%1"}},
        {kMsgRollbackNoTran, "ZZZZZ", {3903, 16, 1, "%1"}, {3903, 16, 1, "%1"}},
        {kMsgDbChanged, "ZZZZZ", {5701, 10, 1, "%1"}, {5701, 0, 1, "%1"}},
        {kMsgTooManyArgs, "ZZZZZ",
                {8144, 16, 1, "Procedure %1 has too many arguments specified."},
                {8144, 16, 2,
                        "Procedure or function %1 has too many arguments "
                        "specified."}},
        {kMsgNoSuchParam, "ZZZZZ",
                {8144, 16, 1, "Procedure %1 has no parameter named %2."},
                {8145, 16, 2, "%2 is not a parameter for procedure %1."}},
        /* %1 the number, %2 the severity, %3 the state */
        {kMsgNoSuchMessage, "ZZZZZ", {18054, 16, 1, nullptr},
                {18054, 16, 1,
                        "Error %1, severity %2, state %3 was raised, but no "
                        "message with that error number was found in "
                        "sys.messages. If error is larger than 50000, make "
                        "sure the user-defined message is added using "
                        "sp_addmessage."}},
        {kMsgThrowRange, "ZZZZZ", {35100, 16, 10, nullptr},
                {35100, 16, 10,
                        "Error number %1 in the THROW statement is outside the "
                        "valid range. Specify an error number in the valid "
                        "range of 50000 to 2147483647."}},
        {kMsgRethrowOutsideCatch, "ZZZZZ", {10704, 15, 1, nullptr},
                {10704, 15, 1,
                        "To rethrow an error, a THROW statement must be used "
                        "inside a CATCH block. Insert the THROW statement "
                        "inside a CATCH block, or add error parameters to the "
                        "THROW statement."}},
};

/* `text` with %1, %2 ... replaced by args[0], args[1] ... */
std::string
fill(const char *text, const std::vector<std::string> &args)
{
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t k = static_cast<size_t>(p[1] - '1');
            if (k < args.size()) {
                out += args[k];
            }
            p++;
            continue;
        }
        out += *p;
    }
    return out;
}

/* Transact-SQL's reserved words: a syntax error near one of them is
 * message 156, "near the keyword". */
bool
reserved_word(const std::string &word)
{
    static const char *const words[] = {"add", "all", "alter", "and", "any",
            "as", "asc", "at", "authorization", "begin", "between", "break",
            "browse", "by", "cascade", "case", "check", "checkpoint", "close",
            "clustered", "commit", "compute", "constraint", "continue",
            "convert", "create", "current", "cursor", "database", "dbcc",
            "deallocate", "declare", "default", "delete", "desc", "distinct",
            "drop", "dump", "else", "end", "escape", "except", "exec",
            "execute", "exists", "exit", "fetch", "for", "foreign", "from",
            "function", "goto", "grant", "group", "having", "holdlock",
            "identity", "if", "in", "index", "insert", "intersect", "into",
            "is", "isolation", "join", "key", "kill", "level", "like", "load",
            "lock", "noholdlock", "nonclustered", "not", "null", "nullif", "of",
            "off", "on", "open", "option", "or", "order", "output", "plan",
            "prepare", "primary", "print", "privileges", "proc", "procedure",
            "public", "raiserror", "read", "readtext", "references", "return",
            "revoke", "rollback", "rowcount", "rule", "save", "schema",
            "select", "set", "setuser", "shutdown", "some", "statistics",
            "table", "textsize", "to", "tran", "transaction", "trigger",
            "truncate", "union", "unique", "update", "use", "user", "values",
            "view", "waitfor", "when", "where", "while", "with", "work",
            "writetext", nullptr};
    std::string w;
    for (char c : word) {
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (int i = 0; words[i] != nullptr; i++) {
        if (w == words[i]) {
            return true;
        }
    }
    return false;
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

/* The name SQL Server gives a primary key or unique constraint declared
 * without one, PK__table__ and sixteen hex digits, for the index SQLite
 * made for it; SQLite does not keep a name the constraint was given. */
std::string
constraint_name(const std::string &index, const std::string &table, bool pk)
{
    if (index.rfind("sqlite_autoindex_", 0) != 0) {
        return index;
    }
    uint64_t h = 1469598103934665603ull;
    for (char c : index) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(
            hex, sizeof hex, "%016llX", static_cast<unsigned long long>(h));
    return std::string(pk ? "PK__" : "UQ__") + table.substr(0, 8) + "__" + hex;
}

} // namespace

Message
make_message(const Family &f, int32_t id, const std::vector<std::string> &args,
        int line)
{
    Message m;
    m.number = id;
    m.severity = 16;
    m.state = 1;
    m.sqlstate = "ZZZZZ";
    m.text = args.empty() ? "" : args[0];
    m.line = line;
    for (const Entry &e : kMessages) {
        if (e.id != id) {
            continue;
        }
        const Form &form = f.protocol == Protocol::Tds7 ? e.mssql : e.sybase;
        m.number = form.number;
        m.severity = form.severity;
        m.state = form.state;
        m.sqlstate = e.sqlstate;
        if (form.text != nullptr) {
            m.text = fill(form.text, args);
        }
        break;
    }
    return m;
}

Message
syntax_error(const Family &f, const std::string &near, int line)
{
    if (reserved_word(near)) {
        return make_message(f, kMsgSyntaxKeyword,
                "Incorrect syntax near the keyword '" + near + "'.", line);
    }
    return make_message(
            f, kMsgSyntax, "Incorrect syntax near '" + near + "'.", line);
}

Message
invalid_object(const Family &f, const std::string &name, int line)
{
    return make_message(f, kMsgInvalidObject, name, line);
}

Message
invalid_column(const Family &f, const std::string &name, int line)
{
    return make_message(f, kMsgInvalidColumn, name, line);
}

Message
object_exists(const Family &f, const std::string &name, int line)
{
    return make_message(f, kMsgObjectExists, name, line);
}

Message
unknown_database(const Family &f, const std::string &name, int line)
{
    return make_message(f, kMsgUnknownDb, name, line);
}

Message
unknown_procedure(const Family &f, const std::string &name, int line)
{
    return make_message(f, kMsgUnknownProc, name, line);
}

Message
must_declare(const Family &f, const std::string &var, int line)
{
    return make_message(f, kMsgMustDeclare, var, line);
}

Message
nested_too_deeply(const Family &f, int line)
{
    return make_message(f, kMsgNestedTooDeeply,
            "Some part of your SQL statement is nested too deeply. Rewrite "
            "the query or break it up into smaller queries.",
            line);
}

Message
map_sqlite_error(const Family &f, int rc, const std::string &msg, int line,
        const std::string &near)
{
    int base = rc & 0xff;
    if (msg.rfind("no such table: ", 0) == 0) {
        return invalid_object(f, strip_schema(msg.substr(15)), line);
    }
    if (msg.rfind("no such column: ", 0) == 0) {
        return invalid_column(f, strip_schema(msg.substr(16)), line);
    }
    if (msg == "incomplete input"
            || msg.find("syntax error") != std::string::npos) {
        /* The user's token where SQLite stopped, never a word of the
         * translation; SQLite's own word only when nobody told. */
        if (!near.empty()) {
            return syntax_error(f, near, line);
        }
        size_t e = msg.find("\": syntax error");
        if (msg.rfind("near \"", 0) == 0 && e != std::string::npos) {
            return syntax_error(f, msg.substr(6, e - 6), line);
        }
        return make_message(f, kMsgSyntax,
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
        return object_exists(f, strip_schema(name), line);
    }
    if (msg.rfind("UNIQUE constraint failed: ", 0) == 0
            || msg.rfind("PRIMARY KEY constraint failed", 0) == 0) {
        std::string what = after_prefix(msg, "failed: ");
        std::string table = what.substr(0, what.find('.'));
        return make_message(
                f, kMsgDuplicateKey, {table, what, "dbo." + table}, line);
    }
    if (msg.rfind("NOT NULL constraint failed: ", 0) == 0) {
        std::string what = msg.substr(28);
        size_t dot = what.find('.');
        std::string table = what.substr(0, dot);
        std::string col =
                dot == std::string::npos ? what : what.substr(dot + 1);
        return make_message(f, kMsgNotNull, {col, table, "INSERT"}, line);
    }
    if ((msg.rfind("table ", 0) == 0
                && msg.find(" columns but ") != std::string::npos
                && msg.find(" values were supplied") != std::string::npos)
            || msg.find(" values for ") != std::string::npos) {
        return make_message(f, kMsgInsertCount, "", line);
    }
    if (msg == "parser stack overflow"
            || msg.rfind("Expression tree is too large", 0) == 0) {
        /* SQLite's own bounds on nesting, below the stand-in's. */
        return nested_too_deeply(f, line);
    }
    if (msg.rfind("no such function: ", 0) == 0) {
        return make_message(f, 195, msg.substr(18), line);
    }
    static const std::string arg_count =
            "wrong number of arguments to function ";
    if (msg.rfind(arg_count, 0) == 0 && !near.empty()) {
        /* The function as the user named it, not as it was translated. */
        return make_message(f, kMsgBackend,
                "The back end failed: wrong number of arguments to function "
                        + near + "().",
                line);
    }
    if (base == SQLITE_INTERRUPT) {
        return make_message(f, kMsgBackend, "Query was cancelled.", line);
    }
    Message m = make_message(f, kMsgBackend,
            "The back end failed: " + msg + " (" + sqlite3_errstr(rc) + ").",
            line);
    return m;
}

Message
name_constraint_objects(const Family &f, sqlite3 *db, const std::string &dbname,
        const std::string &msg, Message m, const std::string &verb)
{
    static const std::string not_null = "NOT NULL constraint failed: ";
    static const std::string unique = "UNIQUE constraint failed: ";
    if (m.number == kMsgNotNull && msg.rfind(not_null, 0) == 0) {
        std::string what = msg.substr(not_null.size());
        size_t dot = what.find('.');
        if (dot == std::string::npos) {
            return m;
        }
        std::string table = what.substr(0, dot);
        std::string owner = (table[0] == '#' ? "tempdb" : dbname) + ".dbo.";
        std::string upper;
        for (char c : verb) {
            upper += static_cast<char>(
                    std::toupper(static_cast<unsigned char>(c)));
        }
        return make_message(f, kMsgNotNull,
                {what.substr(dot + 1), owner + table, upper}, m.line);
    }
    if (m.number != kMsgDuplicateKey || msg.rfind(unique, 0) != 0) {
        return m;
    }
    /* "t.a, t.b": the columns of the unique index that refused the row. */
    std::string table;
    std::vector<std::string> cols;
    std::string rest = msg.substr(unique.size());
    size_t p = 0;
    while (p < rest.size()) {
        size_t e = rest.find(", ", p);
        std::string one = rest.substr(p, e == std::string::npos ? e : e - p);
        size_t dot = one.find('.');
        if (dot == std::string::npos) {
            return m;
        }
        table = one.substr(0, dot);
        cols.push_back(one.substr(dot + 1));
        p = e == std::string::npos ? rest.size() : e + 2;
    }
    /* Each unique index of the table, its columns in order. */
    auto rows = [db](const std::string &sql, const std::string &arg) {
        std::vector<std::string> out;
        sqlite3_stmt *q = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(q) == SQLITE_ROW) {
                const unsigned char *v = sqlite3_column_text(q, 0);
                out.emplace_back(
                        v == nullptr ? "" : reinterpret_cast<const char *>(v));
            }
        }
        sqlite3_finalize(q);
        return out;
    };
    /* An index SQLite made for a primary key or unique constraint is a
     * constraint to SQL Server (2627), one made by create index an index
     * (2601). */
    std::string found, origin;
    for (const std::string &index :
            rows("SELECT name || ' ' || origin FROM pragma_index_list(?1) "
                 "WHERE \"unique\" ORDER BY seq",
                    table)) {
        size_t sp = index.rfind(' ');
        std::string name = index.substr(0, sp);
        if (rows("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", name)
                == cols) {
            found = name;
            origin = index.substr(sp + 1);
            break;
        }
    }
    if (found.empty()) {
        return m;
    }
    std::string object = "dbo." + table;
    if (origin == "pk" || origin == "u") {
        bool pk = origin == "pk";
        return make_message(f, kMsgDuplicateConstraint,
                {table, constraint_name(found, table, pk), object,
                        pk ? "PRIMARY KEY" : "UNIQUE KEY"},
                m.line);
    }
    return make_message(f, kMsgDuplicateKey, {table, found, object}, m.line);
}

Message
null_in_insert(const Family &f, sqlite3 *db, const std::string &dbname,
        const std::vector<Token> &t, const std::string &msg, Message m)
{
    static const std::string not_null = "NOT NULL constraint failed: ";
    if (m.number != kMsgNotNull || msg.rfind(not_null, 0) != 0) {
        return m;
    }
    std::string what = msg.substr(not_null.size());
    size_t dot = what.find('.');
    if (dot == std::string::npos) {
        return m;
    }
    std::string table = what.substr(0, dot), col = what.substr(dot + 1);
    auto same = [](const std::string &a, const std::string &b) {
        return a.size() == b.size()
               && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                      return std::tolower(static_cast<unsigned char>(x))
                             == std::tolower(static_cast<unsigned char>(y));
                  });
    };
    /* insert [into] [db.][owner.]table [(cols)] values (...) | select */
    size_t i = 1;
    if (i < t.size() && t[i].is("into")) {
        i++;
    }
    std::string named;
    while (i < t.size() && !t[i].op("(") && !t[i].is("values")
            && !t[i].is("select")) {
        if (t[i].kind != Tok::Op) {
            named = t[i].text;
        }
        i++;
    }
    if (!same(named, table)) {
        return m; /* the NULL went into another table */
    }
    std::vector<std::string> cols;
    if (i < t.size() && t[i].op("(")) {
        size_t close = match_paren(t, i, t.size());
        for (size_t k = i + 1; k < close; k++) {
            if (t[k].kind != Tok::Op) {
                cols.push_back(t[k].text);
            }
        }
        i = close + 1;
    }
    bool constant = false;
    size_t pos = 0;
    if (!cols.empty()) {
        while (pos < cols.size() && !same(cols[pos], col)) {
            pos++;
        }
        constant = pos == cols.size(); /* left out */
    } else {
        /* Without a column list the values go in the table's order. */
        sqlite3_stmt *q = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(db,
                    "SELECT cid FROM pragma_table_info(?1) WHERE name = ?2 "
                    "COLLATE NOCASE",
                    -1, &q, nullptr)
                == SQLITE_OK) {
            sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(q, 2, col.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(q) == SQLITE_ROW) {
                pos = static_cast<size_t>(sqlite3_column_int64(q, 0));
                found = true;
            }
        }
        sqlite3_finalize(q);
        if (!found) {
            return m;
        }
    }
    if (!constant && i + 1 < t.size() && t[i].is("values")
            && t[i + 1].op("(")) {
        /* The value at `pos` is the single word null. */
        size_t close = match_paren(t, i + 1, t.size());
        size_t start = i + 2, n = 0;
        int depth = 0;
        for (size_t k = i + 2; k <= close && k < t.size(); k++) {
            if (t[k].op("(")) {
                depth++;
            } else if (t[k].op(")") && k != close) {
                depth--;
            } else if ((t[k].op(",") && depth == 0) || k == close) {
                if (n == pos) {
                    constant = k == start + 1 && t[start].is("null");
                    break;
                }
                n++;
                start = k + 1;
            }
        }
    }
    if (!constant) {
        return m;
    }
    std::string owner = (table[0] == '#' ? "tempdb" : dbname) + ".dbo.";
    return make_message(f, kMsgNullColumn, {col, table, owner + table}, m.line);
}

/* What the SQL Server family's parser refuses that the Sybase family's
 * takes: a select's compute clause, and raiserror without parentheses
 * (both dropped in SQL Server 2012). */
bool
dialect_refuses(const Family &f, const Statement &st, Message &err)
{
    if (!sql_server_dialect(f)) {
        return false;
    }
    const std::vector<Token> &t = st.toks;
    if (st.verb() == "raiserror" && (t.size() < 2 || !t[1].op("("))) {
        const Token &at = t.size() < 2 ? t[0] : t[1];
        err = syntax_error(f, at.text, at.line);
        return true;
    }
    if (st.verb() != "select" && st.verb() != "insert") {
        return false;
    }
    size_t at = find_top(t, 0, t.size(), {"compute"});
    if (at < t.size()) {
        err = syntax_error(f, t[at].text, t[at].line);
        return true;
    }
    return false;
}

void
fail_function(sqlite3_context *ctx, int32_t number, const std::string &text)
{
    std::string m = "#" + std::to_string(number) + " " + text;
    sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

void
fail_function_with(
        sqlite3_context *ctx, int32_t id, const std::vector<std::string> &args)
{
    std::string m = "#" + std::to_string(id);
    for (const std::string &a : args) {
        m += kArgSeparator + a;
    }
    sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
}

} // namespace standin
