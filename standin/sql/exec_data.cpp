/*
 * exec_data.cpp --
 *
 *	Data statements: the ones SQLite runs after translation (select,
 *	insert, update, delete ...) with their rows streamed to the sink, and
 *	the compute clauses of a select.
 */

#include "sql/runner.h"

#include "sql/catalog.h"
#include "sql/errors.h"
#include "sql/system.h"
#include "sql/text.h"

#include <algorithm>
#include <strings.h>

namespace standin {

namespace {

/* True when the insert `t` takes its rows from a select (one outside any
 * parentheses), not from values. */
bool
inserts_select(const std::vector<Token> &t)
{
    return find_top(t, 0, t.size(), {"select"}) < t.size();
}

/* insert [into] t values (...) or insert [into] t select ..., naming no
 * columns, into a table with an identity column: the real server takes
 * the values for the other columns, in order, and numbers the row itself.
 * Sets `listed` to the statement with those columns named, and returns
 * false when the statement needs no such list. */
bool
name_columns_besides_identity(sqlite3 *db, const std::string &dbname,
        const Statement &st, Statement &listed)
{
    const std::vector<Token> &t = st.toks;
    size_t i = 1;
    if (i < t.size() && t[i].is("into")) {
        i++;
    }
    /* t, owner.t, db..t, db.owner.t */
    std::vector<std::string> parts;
    bool temp = i < t.size() && t[i].kind == Tok::Temp;
    while (i < t.size()) {
        if (t[i].kind == Tok::Word || t[i].kind == Tok::Name
                || t[i].kind == Tok::Temp) {
            parts.push_back(t[i].text);
            i++;
        } else {
            parts.emplace_back();
        }
        if (i >= t.size() || !t[i].op(".")) {
            break;
        }
        i++;
    }
    if (parts.empty() || parts.size() > 3 || parts.back().empty()
            || i >= t.size() || !(t[i].is("values") || t[i].is("select"))) {
        return false;
    }
    std::string schema = temp ? "temp" : "main";
    if (parts.size() == 3 && lower(parts[0]) != lower(dbname)) {
        schema = parts[0];
    }
    const std::string &table = parts.back();
    Stmt def;
    if (def.prepare(db, "select sql like '%AUTOINCREMENT%' from "
                                + quote_ident(schema)
                                + ".sqlite_master where type = 'table' and "
                                  "name = ?1 collate nocase")
            != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(def.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(def.get()) != SQLITE_ROW
            || sqlite3_column_int(def.get(), 0) == 0) {
        return false;
    }
    /* SQLite's AUTOINCREMENT column is the identity column */
    Stmt info;
    if (info.prepare(db, "select name, pk > 0 and upper(type) = 'INTEGER' from "
                                 + quote_ident(schema)
                                 + ".pragma_table_info(?1)")
            != SQLITE_OK) {
        return false;
    }
    sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string> others;
    bool identity = false;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const char *name = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 0));
        if (sqlite3_column_int(info.get(), 1) != 0) {
            identity = true;
        } else if (name != nullptr) {
            others.emplace_back(name);
        }
    }
    if (!identity || others.empty()) {
        return false;
    }
    listed = st;
    std::vector<Token> list;
    auto add = [&](Tok kind, const std::string &text) {
        Token tk;
        tk.kind = kind;
        tk.text = text;
        tk.line = t[i].line;
        tk.begin = tk.end = t[i].begin;
        list.push_back(tk);
    };
    add(Tok::Op, "(");
    for (size_t k = 0; k < others.size(); k++) {
        if (k > 0) {
            add(Tok::Op, ",");
        }
        add(Tok::Name, others[k]);
    }
    add(Tok::Op, ")");
    listed.toks.insert(listed.toks.begin() + static_cast<long>(i), list.begin(),
            list.end());
    return true;
}

} // namespace

void
Runner::sql(const Statement &given, size_t from)
{
    Statement listed;
    const Statement &st =
            given.verb() == "insert"
                            && name_columns_besides_identity(
                                    s_.db.get(), s_.dbname, given, listed)
                    ? listed
                    : given;
    int line = line_of(st);
    VarTypeFn vt = [this](const std::string &n, Column &c) {
        return var_type(n, c);
    };
    cur_toks_ = &st.toks;
    Translation tr = translate(st.toks, from, st.toks.size(), vt);
    if (!tr.ok) {
        fail(translation_error(fam(), tr, line));
        return;
    }
    if (st.verb() == "truncate") {
        /* truncate table t: a delete without a count */
        tr.sql = "delete from";
        for (size_t i = 2; i < st.toks.size(); i++) {
            tr.sql += " "
                      + (st.toks[i].kind == Tok::Word
                                      ? st.toks[i].text
                                      : quote_ident(st.toks[i].text));
        }
    }
    if ((st.verb() == "update" || st.verb() == "delete"
                || (st.verb() == "insert" && inserts_select(st.toks)))
            && s_.rowcount > 0) {
        /* set rowcount stops an update, a delete or an insert ... select
         * after N rows too. */
        tr.sql += " LIMIT " + std::to_string(s_.rowcount);
    }
    Stmt q;
    int rc = q.prepare(s_.db.get(), tr.sql);
    if (rc != SQLITE_OK) {
        fail_sqlite(rc, line, nullptr, &error_token(s_.db.get(), tr, st.toks));
        return;
    }
    if (!q) {
        done(false, -1); /* nothing but a comment */
        return;
    }
    if (!bind(q.get(), tr, line)) {
        return;
    }
    const std::string &v = st.verb();
    if (s_.fmtonly
            && (v == "insert" || v == "update" || v == "delete"
                    || v == "truncate" || v == "select")
            && sqlite3_column_count(q.get()) == 0) {
        done(false, -1); /* set fmtonly: described, never run */
        return;
    }
    if (sqlite3_column_count(q.get()) > 0) {
        if (!tr.assign.empty()) {
            assign_rows(q.get(), tr, line);
        } else {
            int hidden = add_rowids(st, tr, q);
            if (hidden < 0 || !bind(q.get(), tr, line)) {
                return;
            }
            select_rows(q.get(), tr, line, hidden);
        }
        return;
    }
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        fail_sqlite(rc, line, st.verb() == "insert" ? &st : nullptr);
        return;
    }
    if (v == "insert" || v == "update" || v == "delete") {
        count_ = sqlite3_changes64(s_.db.get());
        done(false, count_);
    } else if (v == "select") {
        /* select ... into */
        count_ = sqlite3_changes64(s_.db.get());
        after_create_table(st);
        done(false, count_);
    } else {
        if (v == "create" && st.toks.size() > 2 && st.toks[1].is("table")) {
            after_create_table(st);
        }
        done(false, -1);
    }
}

namespace {

/* The accumulator of one compute aggregate. */
struct Acc {
    int64_t count = 0;
    double sum = 0;
    int64_t isum = 0;
    bool integral = true;
    bool have = false;
    Value best; /* min / max so far */
};

/* -1, 0, 1 comparing two values of column type `c`. */
int
compare_values(const Column &c, const Value &a, const Value &b)
{
    switch (c.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit:
    case SybType::Money:
    case SybType::SmallMoney:
        return a.i < b.i ? -1 : a.i > b.i;
    case SybType::Real:
    case SybType::Float:
        return a.f < b.f ? -1 : a.f > b.f;
    case SybType::DateTime:
    case SybType::SmallDateTime:
        if (a.days != b.days) {
            return a.days < b.days ? -1 : 1;
        }
        return a.ticks < b.ticks ? -1 : a.ticks > b.ticks;
    case SybType::Numeric:
    case SybType::Decimal: {
        double x = std::atof(a.bytes.c_str()), y = std::atof(b.bytes.c_str());
        return x < y ? -1 : x > y;
    }
    default:
        return a.bytes < b.bytes ? -1 : a.bytes > b.bytes;
    }
}

/* A compute clause matched to the select's columns. */
struct Compute {
    ComputeClause clause;
    std::vector<int> operand; /* 0-based column per aggregate */
    std::vector<Acc> acc;
    std::vector<int> by; /* 0-based */
    std::string key;     /* the current group's by values */
};

int
find_item(const Translation &tr, const std::vector<Column> &cols,
        const std::string &text)
{
    for (size_t i = 0; i < tr.items.size() && i < cols.size(); i++) {
        if (tr.items[i] == text || lower(tr.names[i]) == text) {
            return static_cast<int>(i);
        }
    }
    /* t.col against col */
    size_t dot = text.rfind(". ");
    if (dot != std::string::npos) {
        return find_item(tr, cols, text.substr(dot + 2));
    }
    return -1;
}

Column
agg_column(int op, const Column &operand)
{
    Column c;
    c.nullable = true;
    if (op == 0x4b) {
        c.type = SybType::Int;
        c.length = 4;
        return c;
    }
    c = operand;
    c.nullable = true;
    c.name.clear();
    if (op == 0x4d || op == 0x4f) {
        switch (operand.type) {
        case SybType::TinyInt:
        case SybType::SmallInt:
        case SybType::Bit:
            c.type = SybType::Int;
            c.length = 4;
            break;
        case SybType::Real:
            c.type = SybType::Float;
            c.length = 8;
            break;
        case SybType::SmallMoney:
            c.type = SybType::Money;
            c.length = 8;
            break;
        default:
            break;
        }
    }
    return c;
}

void
acc_add(Acc &a, int op, sqlite3_value *v, const Column &operand,
        int64_t textsize)
{
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        return;
    }
    a.count++;
    if (op == 0x4d || op == 0x4f) {
        if (operand.type == SybType::Money
                || operand.type == SybType::SmallMoney) {
            Value m;
            read_value(v, operand, textsize, m);
            a.isum += m.i;
        } else if (sqlite3_value_type(v) == SQLITE_INTEGER && a.integral) {
            a.isum += sqlite3_value_int64(v);
        } else {
            a.integral = false;
        }
        a.sum += sqlite3_value_double(v);
    } else if (op == 0x51 || op == 0x52) {
        Value x;
        read_value(v, operand, textsize, x);
        if (!a.have) {
            a.best = x;
            a.have = true;
        } else {
            int c = compare_values(operand, x, a.best);
            if ((op == 0x51 && c < 0) || (op == 0x52 && c > 0)) {
                a.best = x;
            }
        }
    }
}

Value
acc_value(const Acc &a, int op, const Column &col)
{
    Value v;
    if (op == 0x4b) {
        v.i = a.count;
        return v;
    }
    if (a.count == 0) {
        v.is_null = true;
        return v;
    }
    if (op == 0x51 || op == 0x52) {
        return a.best;
    }
    bool avg = op == 0x4f;
    switch (col.type) {
    case SybType::Money:
    case SybType::SmallMoney:
        v.i = avg ? a.isum / a.count : a.isum;
        break;
    case SybType::Int:
    case SybType::BigInt:
    case SybType::TinyInt:
    case SybType::SmallInt:
        v.i = a.integral ? (avg ? a.isum / a.count : a.isum)
                         : static_cast<int64_t>(avg ? a.sum / a.count : a.sum);
        break;
    case SybType::Numeric:
    case SybType::Decimal:
        v.bytes = format_decimal(avg ? a.sum / a.count : a.sum, col.scale);
        break;
    default:
        v.f = avg ? a.sum / a.count : a.sum;
        break;
    }
    return v;
}

/* The text of the by columns of the current row, to notice a new group. */
std::string
group_key(sqlite3_value **vals, const std::vector<int> &by)
{
    std::string k;
    for (int c : by) {
        sqlite3_value *v = vals[c];
        k += static_cast<char>('0' + sqlite3_value_type(v));
        if (sqlite3_value_type(v) != SQLITE_NULL) {
            const unsigned char *t = sqlite3_value_text(v);
            k.append(reinterpret_cast<const char *>(t),
                    static_cast<size_t>(sqlite3_value_bytes(v)));
        }
        k += '\x1f';
    }
    return k;
}

} // namespace

/* Text and image values need their row ids for their text pointers: the
 * select gets a hidden rowid column for each table they come from.
 * Returns the number of hidden columns, or -1 after a failure. */
int
Runner::add_rowids(const Statement &st, Translation &tr, Stmt &q)
{
    rowid_tables_.clear();
    lazy_.clear();
    meta_.reset(nullptr);
    if (!tr.is_select || tr.grouped || tr.list_end == 0) {
        return 0;
    }
    sqlite3_stmt *p = q.get();
    const int n = sqlite3_column_count(p);
    std::vector<std::string> tables;
    for (int i = 0; i < n; i++) {
        const char *decl = sqlite3_column_decltype(p, i);
        const char *tbl = sqlite3_column_table_name(p, i);
        Column c;
        if (decl != nullptr && tbl != nullptr && parse_type(decl, c)
                && (c.type == SybType::Text || c.type == SybType::Image)
                && std::find(tables.begin(), tables.end(), tbl)
                           == tables.end()) {
            tables.push_back(tbl);
        }
    }
    if (tables.empty()) {
        return 0;
    }
    /* The name each table goes by in the from clause. */
    size_t from = 0;
    while (from < st.toks.size() && !st.toks[from].is("from")) {
        from++;
    }
    static const char *const stops[] = {"where", "join", "on", "inner", "left",
            "right", "cross", "group", "order", "having", "compute", "union",
            "outer", "for", "holdlock", "noholdlock", nullptr};
    auto is_stop = [](const Token &t) {
        for (int k = 0; stops[k] != nullptr; k++) {
            if (t.is(stops[k])) {
                return true;
            }
        }
        return false;
    };
    std::string extra;
    int hidden = 0;
    std::vector<std::string> aliases;
    for (const std::string &tbl : tables) {
        std::string alias;
        for (size_t i = from + 1; i < st.toks.size(); i++) {
            const Token &t = st.toks[i];
            if ((t.kind == Tok::Word || t.kind == Tok::Name
                        || t.kind == Tok::Temp)
                    && lower(t.text) == lower(tbl)) {
                alias = t.text;
                size_t k = i + 1;
                if (k < st.toks.size() && st.toks[k].is("as")) {
                    k++;
                }
                if (k < st.toks.size()
                        && (st.toks[k].kind == Tok::Word
                                || st.toks[k].kind == Tok::Name)
                        && !is_stop(st.toks[k])) {
                    alias = st.toks[k].text;
                }
                break;
            }
        }
        if (alias.empty()) {
            continue;
        }
        extra += ", " + quote_ident(alias) + ".rowid";
        hidden++;
        rowid_tables_.push_back(tbl);
        aliases.push_back(alias);
    }
    if (hidden == 0) {
        return 0;
    }
    /* Text and image values are read through blob handles, only as far as
     * textsize: the select itself asks only for their storage class, which
     * SQLite answers without reading the value. */
    lazy_.assign(static_cast<size_t>(n), 0);
    auto text_col = [&](int i, std::string *alias_of) {
        const char *decl = sqlite3_column_decltype(p, i);
        const char *tbl = sqlite3_column_table_name(p, i);
        Column c;
        if (decl == nullptr || tbl == nullptr || !parse_type(decl, c)) {
            return false;
        }
        for (size_t k = 0; k < rowid_tables_.size(); k++) {
            if (rowid_tables_[k] == tbl) {
                if (alias_of != nullptr) {
                    *alias_of = aliases[k];
                }
                return c.type == SybType::Text || c.type == SybType::Image;
            }
        }
        return false;
    };
    std::string sql = tr.sql;
    if (static_cast<int>(tr.spans.size()) == n) {
        sql.insert(tr.list_end, extra);
        for (int i = n - 1; i >= 0; i--) {
            if (text_col(i, nullptr)) {
                auto sp = tr.spans[static_cast<size_t>(i)];
                sql.insert(sp.second, ")");
                sql.insert(sp.first, "typeof(");
                lazy_[static_cast<size_t>(i)] = 1;
            }
        }
    } else if (!tr.spans.empty()) {
        /* select *: the list rebuilt from the columns' origins */
        std::string list;
        bool whole = true;
        for (int i = 0; i < n && whole; i++) {
            const char *origin = sqlite3_column_origin_name(p, i);
            const char *tbl = sqlite3_column_table_name(p, i);
            std::string alias;
            for (size_t k = 0; k < rowid_tables_.size(); k++) {
                if (tbl != nullptr && rowid_tables_[k] == tbl) {
                    alias = aliases[k];
                }
            }
            if (origin == nullptr || alias.empty()) {
                whole = false;
                break;
            }
            std::string ref = quote_ident(alias) + "." + quote_ident(origin);
            bool lazy = text_col(i, nullptr);
            list += std::string(i == 0 ? "" : ", ")
                    + (lazy ? "typeof(" + ref + ")" : ref);
            lazy_[static_cast<size_t>(i)] = lazy ? 1 : 0;
        }
        size_t b = tr.spans.front().first;
        if (whole) {
            sql = sql.substr(0, b) + list + extra + sql.substr(tr.list_end);
        } else {
            lazy_.assign(static_cast<size_t>(n), 0);
            sql.insert(tr.list_end, extra);
        }
    } else {
        sql.insert(tr.list_end, extra);
    }
    meta_ = std::move(q);
    int rc = q.prepare(s_.db.get(), sql);
    if (rc != SQLITE_OK) {
        fail_sqlite(rc, line_of(st));
        return -1;
    }
    return hidden;
}

void
Runner::select_rows(
        sqlite3_stmt *q, const Translation &tr, int line, int hidden)
{
    const int total = sqlite3_column_count(q);
    const int n = total - hidden;
    sqlite3_stmt *m = meta_ ? meta_.get() : q; /* declarations */
    std::vector<Column> cols(static_cast<size_t>(n));
    std::vector<char> known(static_cast<size_t>(n), 0);
    /* One item per column; a `*` over a one-column table is not one. */
    auto star = [](const std::string &item) {
        return item == "*"
               || (item.size() > 4
                       && item.compare(item.size() - 4, 4, " . *") == 0);
    };
    const bool itemised = static_cast<int>(tr.items.size()) == n
                          && !(n == 1 && star(tr.items[0]));
    std::vector<TextSource> text_src(static_cast<size_t>(n));
    bool any_text = false;
    for (int i = 0; i < n; i++) {
        Column &c = cols[static_cast<size_t>(i)];
        const char *decl = sqlite3_column_decltype(m, i);
        const char *origin = sqlite3_column_origin_name(m, i);
        if (itemised) {
            c.name = tr.names[static_cast<size_t>(i)];
        } else {
            /* select *: the names of the table's or view's columns */
            c.name = sqlite3_column_name(m, i);
        }
        if (decl != nullptr && parse_type(decl, c)) {
            known[static_cast<size_t>(i)] = 1;
            c.nullable = true;
            const char *tbl = sqlite3_column_table_name(m, i);
            const char *dbn = sqlite3_column_database_name(m, i);
            int notnull = 0;
            if (tbl != nullptr && origin != nullptr
                    && sqlite3_table_column_metadata(s_.db.get(), dbn, tbl,
                               origin, nullptr, nullptr, &notnull, nullptr,
                               nullptr)
                               == SQLITE_OK) {
                c.nullable = notnull == 0;
            }
            if (c.type == SybType::Bit) {
                c.nullable = false;
            }
            if ((c.type == SybType::Text || c.type == SybType::Image)
                    && tbl != nullptr && origin != nullptr) {
                c.table = tbl;
                TextSource src = text_source(s_, dbn, tbl, origin);
                src.lazy = static_cast<size_t>(i) < lazy_.size()
                           && lazy_[static_cast<size_t>(i)] != 0;
                for (size_t k = 0; k < rowid_tables_.size(); k++) {
                    if (rowid_tables_[k] == tbl) {
                        src.rowid_col = n + static_cast<int>(k);
                    }
                }
                text_src[static_cast<size_t>(i)] = src;
                any_text = any_text || src.rowid_col >= 0;
            }
        } else if (itemised
                   && tr.hints[static_cast<size_t>(i)].kind != TypeHint::None) {
            std::string name = c.name;
            c = tr.hints[static_cast<size_t>(i)].col;
            c.name = name;
            c.nullable = c.type != SybType::Bit || bit_is_nullable();
            known[static_cast<size_t>(i)] = 1;
        } else if (tr.schema_view
                   && (!itemised
                           || strcasecmp(
                                      tr.items[static_cast<size_t>(i)].c_str(),
                                      c.name.c_str())
                                      == 0)) {
            /* A column of an INFORMATION_SCHEMA view, as it stands. */
            std::string name = c.name;
            if (schema_column_type(name, c)) {
                c.name = name;
                c.nullable = true;
                known[static_cast<size_t>(i)] = 1;
            }
        }
    }

    /* Expressions take the type of their first non-NULL value: rows are
     * held back (a few at most) until every column has one. */
    std::vector<std::vector<sqlite3_value *>> held;
    auto free_held = [&held]() {
        for (auto &r : held) {
            for (sqlite3_value *v : r) {
                sqlite3_value_free(v);
            }
        }
        held.clear();
    };
    int rc = SQLITE_ROW;
    int unknown = static_cast<int>(std::count(known.begin(), known.end(), 0));
    bool live = false; /* the statement stands on a row not yet sent */
    rc = sqlite3_step(q);
    while (rc == SQLITE_ROW) {
        if (unknown > 0) {
            for (int i = 0; i < n; i++) {
                if (!known[static_cast<size_t>(i)]
                        && sqlite3_column_type(q, i) != SQLITE_NULL) {
                    std::string name = cols[static_cast<size_t>(i)].name;
                    cols[static_cast<size_t>(i)] =
                            column_for_value(sqlite3_column_value(q, i));
                    cols[static_cast<size_t>(i)].name = name;
                    known[static_cast<size_t>(i)] = 1;
                    unknown--;
                }
            }
        }
        if (unknown == 0 || held.size() >= 64) {
            live = true;
            break;
        }
        std::vector<sqlite3_value *> row(static_cast<size_t>(total));
        for (int i = 0; i < total; i++) {
            row[static_cast<size_t>(i)] =
                    sqlite3_value_dup(sqlite3_column_value(q, i));
        }
        held.push_back(std::move(row));
        rc = sqlite3_step(q);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        free_held();
        fail_sqlite(rc, line);
        return;
    }
    if (cancelled(s_)) {
        free_held();
        return;
    }

    /* Compute clauses, matched to the select list. */
    std::vector<Compute> computes;
    for (size_t k = 0; k < tr.computes.size(); k++) {
        Compute cp;
        cp.clause.id = static_cast<int>(k + 1);
        for (const ComputeAgg &a : tr.computes[k].aggs) {
            int col = find_item(tr, cols, a.arg);
            if (col < 0) {
                free_held();
                fail(make_message(fam(), kMsgBackend,
                        "A compute clause must name a column of the select "
                        "list: '"
                                + a.arg + "'.",
                        line));
                return;
            }
            ComputeClause::Agg agg;
            agg.op = a.op;
            agg.operand = col + 1;
            agg.column = agg_column(a.op, cols[static_cast<size_t>(col)]);
            cp.clause.aggs.push_back(agg);
            cp.operand.push_back(col);
            cp.acc.emplace_back();
        }
        for (const std::string &b : tr.computes[k].by) {
            int col = find_item(tr, cols, b);
            if (col < 0) {
                free_held();
                fail(make_message(fam(), kMsgBackend,
                        "A compute by-list must name columns of the select "
                        "list: '"
                                + b + "'.",
                        line));
                return;
            }
            cp.clause.by.push_back(col + 1);
            cp.by.push_back(col);
        }
        computes.push_back(std::move(cp));
    }
    /* Inner groups (longer by-lists) end first. */
    std::vector<size_t> order(computes.size());
    for (size_t k = 0; k < order.size(); k++) {
        order[k] = k;
    }
    std::stable_sort(
            order.begin(), order.end(), [&computes](size_t a, size_t b) {
                return computes[a].by.size() > computes[b].by.size();
            });

    sink_.result_format(cols);
    if (!computes.empty()) {
        std::vector<ComputeClause> clauses;
        for (auto &c : computes) {
            clauses.push_back(c.clause);
        }
        sink_.compute_formats(clauses);
    }
    if (s_.fmtonly) {
        /* set fmtonly on: the description alone (typed from the rows
         * read so far), no rows and no count. */
        free_held();
        done(false, -1);
        return;
    }

    int64_t limit = s_.rowcount > 0 ? s_.rowcount : -1;
    if (tr.top >= 0 && (limit < 0 || tr.top < limit)) {
        limit = tr.top;
    }
    std::vector<Value> vals(static_cast<size_t>(n));
    std::vector<sqlite3_value *> cur(static_cast<size_t>(total));
    std::vector<Value> agg_vals;
    int64_t sent = 0;
    bool started = false;

    auto flush_group = [&](Compute &cp) {
        agg_vals.clear();
        for (size_t a = 0; a < cp.acc.size(); a++) {
            agg_vals.push_back(acc_value(
                    cp.acc[a], cp.clause.aggs[a].op, cp.clause.aggs[a].column));
            cp.acc[a] = Acc();
        }
        sink_.compute_row(cp.clause.id, agg_vals);
    };
    auto emit = [&](sqlite3_value **row) {
        if (!computes.empty()) {
            if (started) {
                /* A group ends when its by values change; the groups of
                 * the clauses with shorter by-lists that changed too. */
                for (size_t k : order) {
                    Compute &cp = computes[k];
                    if (cp.by.empty()) {
                        continue;
                    }
                    if (group_key(row, cp.by) != cp.key) {
                        flush_group(cp);
                    }
                }
            }
            for (Compute &cp : computes) {
                if (!cp.by.empty()) {
                    cp.key = group_key(row, cp.by);
                }
                for (size_t a = 0; a < cp.acc.size(); a++) {
                    acc_add(cp.acc[a], cp.clause.aggs[a].op, row[cp.operand[a]],
                            cols[cp.operand[a]], s_.textsize);
                }
            }
            started = true;
        }
        for (int i = 0; i < n; i++) {
            const TextSource &src = text_src[static_cast<size_t>(i)];
            if (src.lazy) {
                read_text_value(s_, src, row[i],
                        sqlite3_value_int64(row[src.rowid_col]),
                        column_textsize(
                                cols[static_cast<size_t>(i)], s_.textsize),
                        vals[static_cast<size_t>(i)]);
                continue;
            }
            read_value(row[i], cols[static_cast<size_t>(i)], s_.textsize,
                    vals[static_cast<size_t>(i)]);
        }
        if (any_text) {
            for (int i = 0; i < n; i++) {
                if (text_src[static_cast<size_t>(i)].rowid_col >= 0) {
                    const TextSource &src = text_src[static_cast<size_t>(i)];
                    attach_text_pointer(src,
                            sqlite3_value_int64(row[src.rowid_col]),
                            vals[static_cast<size_t>(i)]);
                }
            }
        }
        sink_.row(vals);
        sent++;
    };

    bool stopped = false;
    for (auto &r : held) {
        if (limit >= 0 && sent >= limit) {
            stopped = true;
            break;
        }
        emit(r.data());
    }
    free_held();
    if (live && !stopped) {
        while (rc == SQLITE_ROW) {
            if (limit >= 0 && sent >= limit) {
                break;
            }
            for (int i = 0; i < total; i++) {
                cur[static_cast<size_t>(i)] = sqlite3_column_value(q, i);
            }
            emit(cur.data());
            if ((sent & 255) == 0 && cancelled(s_)) {
                return;
            }
            rc = sqlite3_step(q);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            if (cancelled(s_)) {
                return;
            }
            fail_sqlite(rc, line);
            return;
        }
    }
    if (started) {
        for (size_t k : order) {
            flush_group(computes[k]);
        }
    }
    count_ = sent;
    done(false, sent);
}

} // namespace standin
