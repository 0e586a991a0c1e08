/*
 * errors.cpp --
 *
 *	Message numbers, severities and the SQLite error mapping (see
 *	errors.h).
 */

#include "sql/errors.h"

#include "sql/translate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace standin {

namespace {

int
severity_of(int32_t number)
{
    switch (number) {
    case kMsgPrint:
        return 0;
    case kMsgSyntax:
    case kMsgSyntaxKeyword:
    case kMsgUnclosedQuote:
    case kMsgUnclosedComment:
    case kMsgMustDeclare:
    case kMsgNestedTooDeeply:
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

/* The state the real server (15.0) sends with `number`: 1 for most. */
int
state_of(int32_t number)
{
    switch (number) {
    case kMsgSyntax:
        return 181;
    case kMsgSyntaxKeyword:
    case kMsgMustDeclare:
    case kMsgUnknownDb:
        return 2;
    case kMsgInvalidColumn:
        return 4;
    case kMsgUnknownProc:
        return 5;
    default:
        return 1;
    }
}

/* The SQLSTATE the real server sends with `number`. It keeps one only for
 * the conditions SQL-92 names (syntax and access rules, data exceptions,
 * integrity constraints, NOT NULL among them); every other message goes
 * out as "ZZZZZ", which client libraries replace with a state of their own
 * for the number (FreeTDS: 42S22 for 207, 42S02 for 3701, ...). */
const char *
sqlstate_of(int32_t number)
{
    switch (number) {
    case kMsgSyntax:
    case kMsgSyntaxKeyword:
    case kMsgUnclosedQuote:
    case kMsgUnclosedComment:
    case kMsgInvalidObject:
    case kMsgInsertCount:
    case kMsgConvert:
        return "42000";
    case kMsgArithOverflow:
        return "22003";
    case kMsgDivideByZero:
        return "22012";
    case kMsgDuplicateKey:
    case kMsgNullColumn:
    case kMsgNotNull:
        return "23000";
    default:
        return "ZZZZZ";
    }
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

} // namespace

Message
make_message(int32_t number, const std::string &text, int line)
{
    Message m;
    m.number = number;
    m.state = state_of(number);
    m.severity = severity_of(number);
    m.sqlstate = sqlstate_of(number);
    m.text = text;
    m.line = line;
    return m;
}

Message
syntax_error(const std::string &near, int line)
{
    if (reserved_word(near)) {
        return make_message(kMsgSyntaxKeyword,
                "Incorrect syntax near the keyword '" + near + "'.", line);
    }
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
nested_too_deeply(int line)
{
    return make_message(kMsgNestedTooDeeply,
            "Some part of your SQL statement is nested too deeply. Rewrite "
            "the query or break it up into smaller queries.",
            line);
}

Message
map_sqlite_error(
        int rc, const std::string &msg, int line, const std::string &near)
{
    int base = rc & 0xff;
    if (msg.rfind("no such table: ", 0) == 0) {
        return invalid_object(strip_schema(msg.substr(15)), line);
    }
    if (msg.rfind("no such column: ", 0) == 0) {
        return invalid_column(strip_schema(msg.substr(16)), line);
    }
    if (msg == "incomplete input"
            || msg.find("syntax error") != std::string::npos) {
        /* The user's token where SQLite stopped, never a word of the
         * translation; SQLite's own word only when nobody told. */
        if (!near.empty()) {
            return syntax_error(near, line);
        }
        size_t e = msg.find("\": syntax error");
        if (msg.rfind("near \"", 0) == 0 && e != std::string::npos) {
            return syntax_error(msg.substr(6, e - 6), line);
        }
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
    if ((msg.rfind("table ", 0) == 0
                && msg.find(" columns but ") != std::string::npos
                && msg.find(" values were supplied") != std::string::npos)
            || msg.find(" values for ") != std::string::npos) {
        return make_message(kMsgInsertCount,
                "Insert error: column name or number of supplied values does "
                "not match table definition.",
                line);
    }
    if (msg == "parser stack overflow"
            || msg.rfind("Expression tree is too large", 0) == 0) {
        /* SQLite's own bounds on nesting, below the stand-in's. */
        return nested_too_deeply(line);
    }
    if (msg.rfind("no such function: ", 0) == 0) {
        return make_message(195,
                "'" + msg.substr(18)
                        + "' is not a recognized built-in "
                          "function name.",
                line);
    }
    static const std::string arg_count =
            "wrong number of arguments to function ";
    if (msg.rfind(arg_count, 0) == 0 && !near.empty()) {
        /* The function as the user named it, not as it was translated. */
        return make_message(kMsgBackend,
                "The back end failed: wrong number of arguments to function "
                        + near + "().",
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

Message
name_constraint_objects(sqlite3 *db, const std::string &dbname,
        const std::string &msg, Message m)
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
        m.text = "Attempt to insert NULL value into column '"
                 + what.substr(dot + 1) + "', table '" + owner + table
                 + "'; column does not allow nulls. Update fails.";
        return m;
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
    std::string found;
    for (const std::string &index :
            rows("SELECT name FROM pragma_index_list(?1) WHERE \"unique\" "
                 "ORDER BY seq",
                    table)) {
        if (rows("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", index)
                == cols) {
            found = index;
            break;
        }
    }
    if (!found.empty()) {
        m.text = "Attempt to insert duplicate key row in object '" + table
                 + "' with unique index '" + found + "'";
    }
    return m;
}

Message
null_in_insert(sqlite3 *db, const std::vector<Token> &t, const std::string &msg,
        Message m)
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
    return make_message(kMsgNullColumn,
            "The column " + col + " in table " + table + " may not be null.",
            m.line);
}

} // namespace standin
