/*
 * bulkcopy.cpp --
 *
 *	Bulk copy in (see bulkcopy.h and engine.h).
 */

#include "sql/bulkcopy.h"

#include "sql/attach.h"
#include "sql/catalog.h"
#include "sql/errors.h"
#include "sql/exec.h"

#include <cmath>
#include <cstdio>

namespace standin {

namespace {

/* Passes a statement's messages on and keeps its DONEs to itself: each row
 * is one insert, and the copy answers with one DONE for them all. */
class CopySink : public ReplySink {
  public:
    explicit CopySink(ReplySink &out) : out_(out) {}
    void result_format(const std::vector<Column> &) override {}
    void compute_formats(const std::vector<ComputeClause> &) override {}
    void row(const std::vector<Value> &) override {}
    void compute_row(int, const std::vector<Value> &) override {}
    void message(const Message &msg) override { out_.message(msg); }
    void done(DoneKind, bool, bool error, int64_t) override
    {
        failed = failed || error;
    }
    void return_status(int32_t) override {}
    void params(
            const std::vector<Column> &, const std::vector<Value> &) override
    {
    }
    void database_changed(const std::string &, const std::string &) override {}
    bool attention() override { return out_.attention(); }
    bool wait_for_attention(int64_t ms) override
    {
        return out_.wait_for_attention(ms);
    }

    bool failed = false;

  private:
    ReplySink &out_;
};

/* The copy's savepoint and its sink: on every way out the session's sink
 * is given back, and the rows are rolled back unless the copy kept them. */
class CopyScope {
  public:
    CopyScope(Session &s, ReplySink &filter) : s_(s)
    {
        s_.sink = &filter;
        s_.cancelled = false;
        exec_sql(s_.db.get(), "SAVEPOINT kes_copy");
    }
    CopyScope(const CopyScope &) = delete;
    CopyScope &operator=(const CopyScope &) = delete;
    ~CopyScope()
    {
        s_.sink = nullptr;
        if (!kept_) {
            exec_sql(s_.db.get(), "ROLLBACK TO kes_copy");
        }
        exec_sql(s_.db.get(), "RELEASE kes_copy");
    }
    void keep() { kept_ = true; }

  private:
    Session &s_;
    bool kept_ = false;
};

/* The literal that puts `v` into a column of type `c`. */
std::string
literal(const Column &c, const Value &v)
{
    if (v.is_null) {
        return "null";
    }
    static const char digits[] = "0123456789abcdef";
    switch (c.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit:
        return std::to_string(v.i);
    case SybType::Real:
    case SybType::Float: {
        if (!std::isfinite(v.f)) {
            return "null";
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.f);
        std::string s = buf;
        return s.find_first_of(".e") == std::string::npos ? s + ".0" : s;
    }
    case SybType::Money:
    case SybType::SmallMoney: {
        uint64_t mag = v.i < 0 ? 0 - uint64_t(v.i) : uint64_t(v.i);
        std::string frac = std::to_string(mag % 10000);
        return (v.i < 0 ? "-" : "") + std::to_string(mag / 10000) + "."
               + std::string(4 - frac.size(), '0') + frac;
    }
    case SybType::DateTime:
    case SybType::SmallDateTime: {
        DateTime dt;
        dt.days = v.days;
        dt.ms = c.type == SybType::DateTime
                        ? static_cast<int32_t>((int64_t(v.ticks) * 10 + 1) / 3)
                        : v.ticks * 60000;
        return quote_string(format_datetime(dt));
    }
    case SybType::Numeric:
    case SybType::Decimal:
        return v.bytes.empty() ? "null" : v.bytes;
    case SybType::Binary:
    case SybType::VarBinary:
    case SybType::Image: {
        if (v.bytes.empty()) {
            return "null";
        }
        std::string h = "0x";
        for (unsigned char b : v.bytes) {
            h += digits[b >> 4];
            h += digits[b & 15];
        }
        return h;
    }
    case SybType::Char:
    case SybType::VarChar:
    case SybType::Text:
    case SybType::Date:
    case SybType::Time:
    case SybType::DateTime2:
    case SybType::DateTimeOffset:
        return quote_string(v.bytes);
    case SybType::UniqueIdentifier: {
        /* The 16 bytes in the order the text writes them. */
        std::string g;
        for (size_t k = 0; k < v.bytes.size() && k < 16; k++) {
            if (k == 4 || k == 6 || k == 8 || k == 10) {
                g += '-';
            }
            unsigned char b = static_cast<unsigned char>(v.bytes[k]);
            g += digits[b >> 4];
            g += digits[b & 15];
        }
        return quote_string(g);
    }
    }
    return "null";
}

} // namespace

bool
start_bulk_copy(Session &s, const Statement &st, int line, Message &err)
{
    const auto &t = st.toks;
    /* [db.[owner].]table, kept as written for the inserts. */
    std::vector<std::string> names;
    std::string target;
    int dots = 0;
    size_t i = 2;
    for (; i < t.size()
            && (t[i].kind == Tok::Word || t[i].kind == Tok::Name
                    || t[i].kind == Tok::Temp || t[i].op("."));
            i++) {
        if (t[i].op(".")) {
            target += ".";
            dots++;
            continue;
        }
        names.push_back(t[i].text);
        target += t[i].kind == Tok::Temp ? t[i].text : "[" + t[i].text + "]";
        if (i + 1 < t.size() && !t[i + 1].op(".")) {
            break; /* the name ends; `with ...` hints may follow */
        }
    }
    if (names.empty()) {
        err = syntax_error(s.family(), i < t.size() ? t[i].text : "bulk", line);
        return false;
    }
    const std::string &table = names.back();
    std::string schema = table[0] == '#' ? "temp" : "main";
    if (dots == 2 && table[0] != '#') {
        schema = schema_of(s.db.get(), s.dbname, names[0]);
    }
    Stmt info;
    if (schema.empty()
            || info.prepare(s.db.get(), "SELECT name, type, \"notnull\" FROM "
                                                + quote_ident(schema)
                                                + ".pragma_table_info(?1)")
                       != SQLITE_OK) {
        err = invalid_object(s.family(), table, line);
        return false;
    }
    sqlite3_bind_text(info.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<Column> cols;
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const char *name = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 0));
        const char *decl = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 1));
        Column c;
        if (name == nullptr || decl == nullptr || !parse_type(decl, c)) {
            err = make_message(s.family(), kMsgBackend,
                    "Bulk copy cannot take the column '"
                            + std::string(name != nullptr ? name : "") + "' of "
                            + table + ".",
                    line);
            return false;
        }
        c.name = name;
        c.nullable = sqlite3_column_int(info.get(), 2) == 0
                     && c.type != SybType::Bit;
        if (c.type == SybType::Text || c.type == SybType::Image) {
            c.table = table;
        }
        cols.push_back(c);
    }
    if (cols.empty()) {
        err = invalid_object(s.family(), table, line);
        return false;
    }
    s.copy.target = target;
    s.copy.cols = cols;
    s.has_copy = true;
    return true;
}

bool
bulk_copy_columns(Session &s, std::vector<Column> &cols)
{
    if (!s.has_copy) {
        return false;
    }
    cols = s.copy.cols;
    return true;
}

void
bulk_copy_rows(Session &s, const std::vector<std::vector<Value>> &rows,
        const std::string &error, ReplySink &sink)
{
    const BulkCopy copy = s.copy;
    s.has_copy = false;
    s.copy = BulkCopy();
    if (sink.attention()) {
        return; /* cancelled: nothing is copied */
    }
    if (!error.empty()) {
        sink.message(make_message(s.family(), kMsgBackend,
                "Bulk copy failed: " + error + ".", 1));
        sink.done(DoneKind::Done, false, true, -1);
        return;
    }
    std::string head = "insert " + copy.target + " (";
    for (size_t k = 0; k < copy.cols.size(); k++) {
        head += (k == 0 ? "[" : ", [") + copy.cols[k].name + "]";
    }
    head += ") values (";
    CopySink filter(sink);
    int64_t copied = 0;
    bool failed = false;
    {
        CopyScope scope(s, filter);
        for (const auto &row : rows) {
            std::string sql = head;
            for (size_t k = 0; k < copy.cols.size() && k < row.size(); k++) {
                sql += (k == 0 ? "" : ", ") + literal(copy.cols[k], row[k]);
            }
            sql += ")";
            std::vector<Token> toks;
            LexError lerr;
            if (!lex(sql, toks, lerr)) {
                filter.message(
                        make_message(s.family(), lerr.number, lerr.text, 1));
                filter.failed = true;
                break;
            }
            Frame frame;
            run_statements(s, frame, split_batch(sql, toks), true);
            if (filter.failed || s.cancelled) {
                break;
            }
            copied++;
        }
        failed = filter.failed || s.cancelled;
        if (!failed) {
            scope.keep();
        }
    }
    if (s.cancelled) {
        return; /* the wire layer answers the attention */
    }
    sink.done(DoneKind::Done, false, failed, failed ? -1 : copied);
}

} // namespace standin
