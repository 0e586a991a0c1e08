/*
 * text.cpp --
 *
 *	Text pointers, timestamps and writetext (see text.h).
 *
 *	A text pointer is the row id (8 bytes, little-endian), a hash of
 *	"table.column" (4 bytes) and the mark "KTP1": writetext names the
 *	table and column itself, so the pointer only has to find the row and
 *	prove it was made for that column. The timestamp is a process-wide
 *	counter, seeded from the clock so that it grows across restarts, that
 *	the triggers store for each value on every write.
 */

#include "sql/text.h"

#include "sql/charset.h"

#include "sql/attach.h"
#include "sql/catalog.h"
#include "sql/errors.h"

#include <atomic>
#include <cstring>
#include <sys/time.h>

namespace standin {

namespace {

// Folds case one byte at a time. The cast to unsigned char matters because std::tolower is
// undefined for negative values, which a plain char holding a non-ASCII byte can be. Stamp rows,
// lookups and pointer hashes all fold names through here, so "Notes" and "NOTES" reach the same
// stamp.
std::string
lower(std::string v)
{
    for (char &c : v) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return v;
}

// Both names are folded first, so a pointer made for Notes.Body still matches when a client writes
// NOTES.body. Changing this hash would make writetext() refuse every pointer already handed out,
// since it rebuilds the pointer and compares the bytes.
uint32_t
name_hash(const std::string &table, const std::string &column)
{
    /* FNV-1a over "table.column" in lower case */
    uint32_t h = 2166136261u;
    for (char c : lower(table) + "." + lower(column)) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Writes the high nibble first, so the byte 0x4b becomes "4b"; an empty buffer gives just "0x".
// writetext() uses it to quote a refused pointer or timestamp in its messages.
std::string
hex(const uint8_t *b, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string r = "0x";
    for (size_t i = 0; i < n; i++) {
        r += digits[b[i] >> 4];
        r += digits[b[i] & 15];
    }
    return r;
}

// Expects bare digits without a "0x" prefix, and relies on them being hex because std::stoi throws
// on a pair it cannot convert. An odd count returns false and leaves `out` empty; callers that
// ignore the result then fail their length checks (16 for a pointer, 8 for a timestamp).
bool
unhex(const std::string &digits, std::vector<uint8_t> &out)
{
    out.clear();
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(
                std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Last stamp issued, shared by all connections of the process; 0 means not seeded yet.
std::atomic<int64_t> g_stamp{0};

// Implements kes_stamp(). The first call seeds the counter with the time in microseconds, so
// 1700000000 s and 250000 us give a seed of 1700000000250000 and a first stamp of
// 1700000000250001.
void
fn_stamp(sqlite3_context *ctx, int, sqlite3_value **)
{
    int64_t cur = g_stamp.load();
    if (cur == 0) {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        int64_t seed = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
        // Two threads may both see 0 here; only the first exchange succeeds, so a late seed cannot
        // overwrite stamps already being counted. The atomic increment below then gives each
        // caller its own value.
        g_stamp.compare_exchange_strong(cur, seed);
    }
    sqlite3_result_int64(ctx, ++g_stamp);
}

/* Prepares the lookup of the stamps of table.column in `schema`, the row id
 * left to bind as ?3. */
bool
prepare_stamp_lookup(Session &s, const std::string &schema,
        const std::string &table, const std::string &column, Stmt &q)
{
    if (q.prepare(s.db.get(),
                "SELECT ts FROM " + quote_ident(schema)
                        + ".kes_textstamps WHERE tbl = ?1 AND col = ?2 AND "
                          "rid = ?3")
            != SQLITE_OK) {
        return false;
    }
    // The lowered name is a temporary that dies at the end of this statement, so SQLite has to
    // take its own copy (SQLITE_TRANSIENT). The names must be folded as add_text_triggers() folds
    // them, or the row is not found.
    sqlite3_bind_text(q.get(), 1, lower(table).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q.get(), 2, lower(column).c_str(), -1, SQLITE_TRANSIENT);
    return true;
}

/* The stamp of a value, or -1 when it has none (never initialised). */
int64_t
current_stamp(Session &s, const std::string &schema, const std::string &table,
        const std::string &column, int64_t rowid)
{
    Stmt q;
    if (!prepare_stamp_lookup(s, schema, table, column, q)) {
        return -1;
    }
    sqlite3_bind_int64(q.get(), 3, rowid);
    if (sqlite3_step(q.get()) != SQLITE_ROW) {
        return -1;
    }
    return sqlite3_column_int64(q.get(), 0);
}

// Stores the stamp low byte first, the order in which writetext() reassembles it: 258 (0x0102)
// becomes 02 01 00 00 00 00 00 00.
void
put_stamp(Value &v, int64_t ts)
{
    for (int i = 0; i < 8; i++) {
        v.timestamp[static_cast<size_t>(i)] =
                static_cast<uint8_t>((ts >> (8 * i)) & 0xff);
    }
}

} // namespace

// Must run on every connection that writes to a table with these triggers, since their bodies call
// kes_stamp(). It is registered without SQLITE_DETERMINISTIC because each call has to yield a new
// number.
void
register_text_functions(sqlite3 *db)
{
    sqlite3_create_function_v2(db, "kes_stamp", 0, SQLITE_UTF8, nullptr,
            fn_stamp, nullptr, nullptr, nullptr);
}

// Bytes 0-7 hold the row id, 8-11 the name hash and 12-15 the mark. Row id 258 starts the pointer
// with 02 01 and six zero bytes. The result depends only on its arguments, which lets writetext()
// check a pointer by building it again instead of storing the ones it issued.
std::array<uint8_t, 16>
make_text_pointer(
        const std::string &table, const std::string &column, int64_t rowid)
{
    std::array<uint8_t, 16> p{};
    for (int i = 0; i < 8; i++) {
        // Shifting as unsigned keeps a negative row id's bit pattern intact through all eight
        // bytes.
        p[static_cast<size_t>(i)] = static_cast<uint8_t>(
                (static_cast<uint64_t>(rowid) >> (8 * i)) & 0xff);
    }
    uint32_t h = name_hash(table, column);
    for (int i = 0; i < 4; i++) {
        p[static_cast<size_t>(8 + i)] =
                static_cast<uint8_t>((h >> (8 * i)) & 0xff);
    }
    std::memcpy(p.data() + 12, "KTP1", 4);
    return p;
}

// Prepares once per result column what read_text_value() and attach_text_pointer() then reuse for
// each row: the stamp lookup and a blob handle, still unopened. Both are held by shared pointers.
// A computed column, with no table or column name, returns before `valid` is set.
TextSource
text_source(
        Session &s, const char *schema, const char *table, const char *column)
{
    TextSource src;
    if (table == nullptr || column == nullptr) {
        return src;
    }
    src.schema = schema != nullptr ? schema : "main";
    src.table = table;
    src.column = column;
    src.valid = true;
    const char *decl = nullptr;
    Column col;
    // True only for a declared text type, so an image column leaves it false and its bytes are not
    // trimmed as characters later.
    src.is_text = column_metadata(s.db.get(), src.schema.c_str(), table, column,
                          &decl, nullptr)
                          == SQLITE_OK
                  && decl != nullptr && parse_type(decl, col)
                  && col.type == SybType::Text;
    auto q = std::make_shared<Stmt>();
    // Preparing fails when the schema has no kes_textstamps table. The source is then marked
    // invalid and has neither a lookup nor a blob handle.
    if (!prepare_stamp_lookup(s, src.schema, src.table, src.column, *q)) {
        src.valid = false;
        return src;
    }
    src.lookup = q;
    src.blob = std::make_shared<Blob>();
    return src;
}

// Reads one row's value straight from the blob handle, limited by `textsize`, so a long value need
// not be loaded in full. `src` must come from text_source() with its blob handle set, because it
// is dereferenced unchecked. `kind` tells null from non-null: an SQL NULL or the word "null" gives
// a null value.
void
read_text_value(Session &s, const TextSource &src, sqlite3_value *kind,
        int64_t rowid, int64_t textsize, Value &v)
{
    v.has_txptr = false;
    const unsigned char *k = sqlite3_value_text(kind);
    if (k == nullptr
            || std::strcmp(reinterpret_cast<const char *>(k), "null") == 0) {
        v.is_null = true;
        v.bytes.clear();
        return;
    }
    v.is_null = false;
    Blob &b = *src.blob;
    // The first row opens the handle; later rows only move it to another row id, which is cheaper
    // than opening it again.
    int rc = b.get() != nullptr
                     ? sqlite3_blob_reopen(b.get(), rowid)
                     : b.open(s.db.get(), src.schema.c_str(), src.table.c_str(),
                             src.column.c_str(), rowid, false);
    if (rc != SQLITE_OK) {
        // SQLite aborts a handle whose reopen failed, and later reads on it fail too. Closing it
        // makes the next row start with a fresh open.
        b.close();
        v.bytes.clear();
        return;
    }
    int64_t size = sqlite3_blob_bytes(b.get());
    int64_t wanted = src.is_text ? textsize_read_bytes(textsize) : textsize;
    // A limit of zero or less means no cut at this step. With an image of 5000 bytes and a
    // textsize of 4096, 4096 bytes are read.
    if (wanted > 0 && size > wanted) {
        size = wanted;
    }
    v.bytes.resize(static_cast<size_t>(size));
    if (size > 0
            && sqlite3_blob_read(
                       b.get(), &v.bytes[0], static_cast<int>(size), 0)
                       != SQLITE_OK) {
        v.bytes.clear();
    }
    if (src.is_text) {
        // The read above was sized by textsize_read_bytes(), not by textsize itself, so text gets
        // its final trim here.
        cut_to_textsize(v.bytes, textsize);
    }
    // Tests the stored size rather than v.bytes, so only a value that is really empty turns into a
    // blank, not one emptied by a failed read or by the trim.
    if (src.is_text && sqlite3_blob_bytes(b.get()) == 0 && !dialect().mssql) {
        v.bytes = " "; /* the Sybase server keeps '' as one blank */
    }
}

// Call it after read_text_value(), which clears has_txptr and sets the is_null tested here. It
// needs a valid source whose rowid_col is set; text_source() does not set that field.
void
attach_text_pointer(const TextSource &src, int64_t rowid, Value &v)
{
    if (!src.valid || src.rowid_col < 0 || !src.lookup) {
        return;
    }
    sqlite3_stmt *l = src.lookup->get();
    // The statement is shared by all rows. It must be reset before ?3 can be bound again, while
    // the table and column bindings survive the reset. The second reset, after the step, ends the
    // read so that it holds no lock between rows.
    sqlite3_reset(l);
    sqlite3_bind_int64(l, 3, rowid);
    int64_t ts = -1;
    if (sqlite3_step(l) == SQLITE_ROW) {
        ts = sqlite3_column_int64(l, 0);
    }
    sqlite3_reset(l);
    if (ts < 0 && v.is_null) {
        return; /* never initialised: a bare NULL */
    }
    // A null value that has a stamp still gets a pointer, so a client can write to a column that
    // was set to NULL by an update. A non-null value without a stamp gets a pointer with timestamp
    // 0.
    v.has_txptr = true;
    v.txptr = make_text_pointer(src.table, src.column, rowid);
    put_stamp(v, ts < 0 ? 0 : ts);
}

// Keeps kes_textstamps in step with the table through one update trigger per text or image column,
// plus one insert and one delete trigger for the table. IF NOT EXISTS makes a repeated call
// harmless. A table without such columns gets no triggers.
void
add_text_triggers(
        Session &s, const std::string &schema, const std::string &table)
{
    Stmt info;
    if (info.prepare(s.db.get(), "SELECT name, type FROM " + schema
                                         + ".pragma_table_info("
                                         + quote_string(table) + ")")
            != SQLITE_OK) {
        return;
    }
    std::vector<std::string> cols;
    std::string blanks; /* '' in a Sybase text column is kept as one
                        * blank */
    while (sqlite3_step(info.get()) == SQLITE_ROW) {
        const char *name = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 0));
        const char *type = reinterpret_cast<const char *>(
                sqlite3_column_text(info.get(), 1));
        Column c;
        if (name != nullptr && type != nullptr && parse_type(type, c)
                && (c.type == SybType::Text || c.type == SybType::Image)) {
            cols.push_back(name);
        }
        if (c.type == SybType::Text && !dialect().mssql) {
            // Runs inside the triggers after the row is stored. The length test limits it to empty
            // values, so a null (whose length is null) and ordinary text stay as they are.
            blanks += "UPDATE " + quote_ident(table) + " SET "
                      + quote_ident(name) + " = ' ' WHERE rowid = new.rowid"
                      + " AND length(" + quote_ident(name) + ") = 0; ";
        }
    }
    if (cols.empty()) {
        return;
    }
    sqlite3 *db = s.db.get();
    // Temporary tables keep their stamps in the temp schema, whose stamp table is created here on
    // first need. The primary key is what lets INSERT OR REPLACE hold a single, latest stamp per
    // value.
    if (schema == "temp") {
        exec_sql(db,
                "CREATE TABLE IF NOT EXISTS temp.kes_textstamps ("
                " tbl TEXT NOT NULL, col TEXT NOT NULL, rid INTEGER NOT NULL,"
                " ts INTEGER NOT NULL, PRIMARY KEY (tbl, col, rid))");
    }
    std::string qt = quote_ident(table);
    std::string lt = quote_string(lower(table));
    std::string ins;
    for (const std::string &c : cols) {
        std::string lc = quote_string(lower(c));
        // An inserted null gets no stamp, which is what marks it as never initialised. The update
        // trigger has no such test, so setting a column to NULL does stamp it. For Notes.Body the
        // row stored is ('notes', 'body', row id, stamp).
        ins += "INSERT OR REPLACE INTO kes_textstamps SELECT " + lt + ", " + lc
               + ", new.rowid, kes_stamp() WHERE new." + quote_ident(c)
               + " IS NOT NULL; ";
        // The schema qualifies the trigger's name only: SQLite does not accept qualified table
        // names as the target of statements inside a trigger, and resolves the bare names from the
        // trigger's own schema.
        exec_sql(
                db, ("CREATE TRIGGER IF NOT EXISTS " + schema + "."
                            + quote_ident("kes_tx_u_" + table + "_" + c)
                            + " AFTER UPDATE OF " + quote_ident(c) + " ON " + qt
                            + " BEGIN INSERT OR REPLACE INTO kes_textstamps "
                              "VALUES ("
                            + lt + ", " + lc + ", new.rowid, kes_stamp()); "
                            + blanks + "END")
                            .c_str());
    }
    exec_sql(
            db, ("CREATE TRIGGER IF NOT EXISTS " + schema + "."
                        + quote_ident("kes_tx_i_" + table) + " AFTER INSERT ON "
                        + qt + " BEGIN " + ins + blanks + "END")
                        .c_str());
    // SQLite may give a deleted row's id to a new row. Without this cleanup the new row would
    // inherit the stamp, and an old pointer would match it.
    exec_sql(db,
            ("CREATE TRIGGER IF NOT EXISTS " + schema + "."
                    + quote_ident("kes_tx_d_" + table) + " AFTER DELETE ON "
                    + qt + " BEGIN DELETE FROM kes_textstamps WHERE tbl = " + lt
                    + " AND rid = old.rowid; END")
                    .c_str());
}

// Dropping a table in SQLite fires no delete triggers, so its stamps need removing by name, or a
// later table of the same name would pick them up.
void
forget_text_stamps(Session &s, const std::string &table)
{
    for (const char *schema : {"main", "temp"}) {
        Stmt q;
        // Preparing fails for a schema without a stamp table, such as temp before its first text
        // table; that schema is simply skipped.
        if (q.prepare(s.db.get(), std::string("DELETE FROM ") + schema
                                          + ".kes_textstamps WHERE tbl = ?1")
                == SQLITE_OK) {
            sqlite3_bind_text(
                    q.get(), 1, lower(table).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(q.get());
        }
    }
}

namespace {

// Ends a failed writetext: records the error number, sends the message under the current
// procedure's name, then a done marked as an error with no row count (-1). Any frame kind other
// than Done is reported as DoneInProc. Callers must return straight after it.
void
text_fail(TextContext &tc, const Message &m)
{
    Message msg = m;
    msg.proc = tc.frame.proc;
    tc.s.last_error = m.number;
    tc.s.sink->message(msg);
    tc.s.sink->done(tc.frame.kind == DoneKind::Done ? DoneKind::Done
                                                    : DoneKind::DoneInProc,
            tc.more, true, -1);
}

} // namespace

// Parses the statement, then checks in turn the column, the pointer and the optional timestamp
// before anything is written. Inline data is stored at once; otherwise the target is noted in
// s.pending and write_bulk() finishes the job when the data arrives. Every failure goes through
// text_fail() and leaves the value untouched.
void
writetext(TextContext &tc, const Statement &st)
{
    Session &s = tc.s;
    int line = st.line + tc.frame.line_base;
    const auto &t = st.toks;
    // Token 0 is the writetext keyword itself.
    size_t i = 1;
    bool bulk = false;
    if (i < t.size() && t[i].is("bulk")) {
        bulk = true;
        i++;
    }
    /* [db.[owner].]table.column: the last two names */
    std::vector<std::string> names;
    // Dots are skipped without being counted, so "pubs..notes.body" collects pubs, notes, body:
    // the table is the second to last name and the database the first.
    while (i < t.size()
            && (t[i].kind == Tok::Word || t[i].kind == Tok::Name
                    || t[i].kind == Tok::Temp || t[i].op("."))) {
        if (!t[i].op(".")) {
            names.push_back(t[i].text);
        }
        i++;
    }
    if (names.size() < 2 || i >= t.size() || t[i].kind != Tok::Hex) {
        text_fail(tc, syntax_error(s.family(),
                              i < t.size() ? t[i].text : "writetext", line));
        return;
    }
    std::string table = names[names.size() - 2];
    std::string column = names.back();
    std::vector<uint8_t> ptr;
    // The result is ignored on purpose-neutral grounds: an odd number of digits leaves `ptr`
    // empty, and the 16-byte test below refuses it.
    unhex(t[i].text, ptr);
    i++;
    bool have_ts = false;
    std::vector<uint8_t> ts;
    if (i + 2 < t.size() && t[i].is("timestamp") && t[i + 1].op("=")
            && t[i + 2].kind == Tok::Hex) {
        have_ts = true;
        unhex(t[i + 2].text, ts);
        i += 3;
    }
    // Accepted for its syntax only; it changes nothing in how the value is written.
    if (i + 1 < t.size() && t[i].is("with") && t[i + 1].is("log")) {
        i += 2;
    }
    const Token *inline_data = nullptr;
    // With `bulk` given, a literal is not taken as data and falls to the leftover-token check
    // below, which reports a syntax error.
    if (!bulk && i < t.size()
            && (t[i].kind == Tok::String || t[i].kind == Tok::Hex)) {
        inline_data = &t[i];
        i++;
    }
    if (i < t.size()) {
        text_fail(tc, syntax_error(s.family(), t[i].text, line));
        return;
    }

    /* The column must be a text or image column of an existing table. */
    const char *decl = nullptr;
    // A leading # selects the temp schema, even when a database name is given.
    std::string schema = table[0] == '#' ? "temp" : "main";
    if (names.size() > 2 && table[0] != '#') {
        schema = schema_of(s.db.get(), s.dbname, names[0]);
        if (schema.empty()) {
            text_fail(tc,
                    invalid_object(s.family(), names[0] + ".." + table, line));
            return;
        }
    }
    int rc = column_metadata(s.db.get(), schema.c_str(), table.c_str(),
            column.c_str(), &decl, nullptr);
    Column col;
    if (rc != SQLITE_OK) {
        // Looks up the table alone, without a column, to tell a missing column from a missing
        // table and choose the message.
        int trc = column_metadata(s.db.get(), schema.c_str(), table.c_str(),
                nullptr, nullptr, nullptr);
        text_fail(tc, trc == SQLITE_OK
                              ? invalid_column(s.family(), column, line)
                              : invalid_object(s.family(), table, line));
        return;
    }
    if (decl == nullptr || !parse_type(decl, col)
            || (col.type != SybType::Text && col.type != SybType::Image)) {
        text_fail(tc, make_message(s.family(), 7133,
                              "The column '" + column
                                      + "' is not a text or image column.",
                              line));
        return;
    }
    /* The pointer must name a row of this column whose value has one. */
    int64_t rowid = 0;
    // Takes the row id from the low eight bytes, the reverse of make_text_pointer(). A shorter
    // pointer gives a partial id, which does no harm because the length test refuses it before any
    // lookup.
    for (int k = 0; k < 8 && k < static_cast<int>(ptr.size()); k++) {
        rowid |= static_cast<int64_t>(ptr[static_cast<size_t>(k)]) << (8 * k);
    }
    auto expect = make_text_pointer(table, column, rowid);
    int64_t stamp = -1;
    // The row id matches by construction, so the comparison really tests the name hash and the
    // mark. The stamp lookup then shows whether that row still has an initialised value; without
    // one, `stamp` stays -1 and the pointer is refused.
    if (ptr.size() == 16 && std::memcmp(ptr.data(), expect.data(), 16) == 0) {
        stamp = current_stamp(s, schema, table, column, rowid);
    }
    if (stamp < 0) {
        text_fail(tc, make_message(s.family(), kMsgTextPointer,
                              "Invalid text pointer value "
                                      + hex(ptr.data(), ptr.size()) + ".",
                              line));
        return;
    }
    if (have_ts) {
        int64_t given = 0;
        for (size_t k = 0; k < ts.size() && k < 8; k++) {
            given |= static_cast<int64_t>(ts[k]) << (8 * k);
        }
        // Equality is required, not order: every write to the column stores a new stamp, so any
        // difference means the value changed since the client read it.
        if (ts.size() != 8 || given != stamp) {
            text_fail(tc,
                    make_message(s.family(), kMsgTimestamp,
                            "The text timestamp " + hex(ts.data(), ts.size())
                                    + " is out of date: the value of " + table
                                    + "." + column
                                    + " was changed after the text pointer was "
                                      "read.",
                            line));
            return;
        }
    }
    if (inline_data != nullptr) {
        Stmt q;
        q.prepare(s.db.get(), "UPDATE " + quote_ident(schema) + "."
                                      + quote_ident(table) + " SET "
                                      + quote_ident(column)
                                      + " = ?1 WHERE rowid = ?2");
        if (inline_data->kind == Tok::Hex) {
            std::vector<uint8_t> bytes;
            // An odd literal gets a leading zero, so the digits abc become 0abc and are stored as
            // the bytes 0a bc.
            unhex(inline_data->text.size() % 2 ? "0" + inline_data->text
                                               : inline_data->text,
                    bytes);
            sqlite3_bind_blob(q.get(), 1, bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_text(q.get(), 1, inline_data->text.c_str(),
                    static_cast<int>(inline_data->text.size()),
                    SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(q.get(), 2, rowid);
        // The update fires the column's trigger, which issues a new stamp; a timestamp read before
        // this write no longer matches.
        rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) {
            text_fail(tc, map_sqlite_error(s.family(), rc,
                                  sqlite3_errmsg(s.db.get()), line));
            return;
        }
        s.last_error = 0;
        s.sink->done(DoneKind::Done, tc.more, false, -1);
        return;
    }
    // From here the session waits for bulk data. write_bulk() has only these fields to find the
    // row, so all of them must be set before the client is told to send.
    s.has_pending = true;
    s.pending.table = table;
    s.pending.column = column;
    s.pending.rowid = rowid;
    s.pending.image = col.type == SybType::Image;
    /* The SQL Server family takes a text column's bytes as code page 1252
     * and an ntext column's as UTF-16LE; the Sybase family stores what it
     * is given. */
    s.pending.encoded = !s.pending.image && dialect().mssql;
    s.pending.national = col.national;
    s.pending.schema = schema;
    s.last_error = 0;
    /* The client now sends the BULK data. */
    s.sink->done(DoneKind::Done, false, false, -1);
}

// Stores the data announced by writetext(). A declared length with no decoding needed is streamed
// through a blob handle; otherwise the data is gathered in memory first. Both ways run inside a
// savepoint, so an error or a cancel brings the old value back, also within a client's open
// transaction.
void
write_bulk(Session &s, BulkReader &data, ReplySink &sink)
{
    if (!s.has_pending) {
        sink.message(make_message(s.family(), kMsgBackend,
                "BULK data arrived without a writetext bulk before it.", 1));
        sink.done(DoneKind::Done, false, true, -1);
        return;
    }
    const PendingWrite w = s.pending;
    // Cleared before any work, so one writetext bulk admits one value, whether the write succeeds
    // or fails.
    s.has_pending = false;
    sqlite3 *db = s.db.get();
    auto failed = [&](int rc) {
        // The message is copied first because the rollback statements below would replace SQLite's
        // error text. ROLLBACK TO undoes the changes but keeps the savepoint open, hence the
        // RELEASE after it.
        std::string msg = sqlite3_errmsg(db);
        exec_sql(db, "ROLLBACK TO kes_bulk");
        exec_sql(db, "RELEASE kes_bulk");
        sink.message(map_sqlite_error(s.family(), rc, msg, 1));
        sink.done(DoneKind::Done, false, true, -1);
    };
    std::string target = quote_ident(w.schema) + "." + quote_ident(w.table);
    int rc = exec_sql(db, "SAVEPOINT kes_bulk");
    if (rc != SQLITE_OK) {
        sink.message(map_sqlite_error(s.family(), rc, sqlite3_errmsg(db), 1));
        sink.done(DoneKind::Done, false, true, -1);
        return;
    }
    int64_t len = data.declared_length();
    std::vector<char> buf(1 << 16);
    // A negative length means that none was declared, and a blob handle cannot change a value's
    // size, so streaming needs the length up front.
    if (len >= 0 && !w.encoded) {
        /* Size the value, then write it through the blob handle piece by
         * piece: it is never held whole. */
        Stmt q;
        q.prepare(db, "UPDATE " + target + " SET " + quote_ident(w.column)
                              + " = zeroblob(?1) WHERE rowid = ?2");
        sqlite3_bind_int64(q.get(), 1, len);
        sqlite3_bind_int64(q.get(), 2, w.rowid);
        // This update is also what fires the stamp trigger, since writes through a blob handle
        // fire none.
        rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) {
            failed(rc);
            return;
        }
        Blob blob;
        rc = blob.open(db, w.schema.c_str(), w.table.c_str(), w.column.c_str(),
                w.rowid, true);
        if (rc != SQLITE_OK) {
            failed(rc);
            return;
        }
        int64_t off = 0;
        while (true) {
            long n = data.read(buf.data(), buf.size());
            if (n < 0) {
                /* An attention: the old value stays. */
                blob.close();
                exec_sql(db, "ROLLBACK TO kes_bulk");
                exec_sql(db, "RELEASE kes_bulk");
                s.cancelled = true;
                return;
            }
            if (n == 0) {
                break;
            }
            // Data beyond the declared length is read but dropped: with 100 bytes declared and 90
            // written, a further 64 KB piece adds only 10. Reading goes on until the reader
            // returns 0, so the surplus does not stay behind in it.
            int64_t room = len - off;
            int take = static_cast<int>(n < room ? n : room);
            if (take > 0) {
                rc = sqlite3_blob_write(
                        blob.get(), buf.data(), take, static_cast<int>(off));
                if (rc != SQLITE_OK) {
                    blob.close();
                    failed(rc);
                    return;
                }
                off += take;
            }
        }
        blob.close();
        // Fewer bytes came than declared, so the zero filler is cut off: 60 of 100 leaves 60. This
        // must precede the cast to text, because substr() counts bytes in a blob but characters in
        // text.
        if (off < len) {
            Stmt cut;
            cut.prepare(db, "UPDATE " + target + " SET " + quote_ident(w.column)
                                    + " = substr(" + quote_ident(w.column)
                                    + ", 1, ?1) WHERE rowid = ?2");
            sqlite3_bind_int64(cut.get(), 1, off);
            sqlite3_bind_int64(cut.get(), 2, w.rowid);
            sqlite3_step(cut.get());
        }
        // Applies up to 16 MiB. The cast handles the whole value at once, so longer text is left
        // as a blob.
        if (!w.image && len <= (16 << 20)) {
            /* Short text values become text again, for SQL functions. */
            Stmt cast;
            cast.prepare(db, "UPDATE " + target + " SET "
                                     + quote_ident(w.column) + " = CAST("
                                     + quote_ident(w.column)
                                     + " AS TEXT) WHERE rowid = ?1");
            sqlite3_bind_int64(cast.get(), 1, w.rowid);
            sqlite3_step(cast.get());
        }
    } else {
        std::string all;
        while (true) {
            long n = data.read(buf.data(), buf.size());
            if (n < 0) {
                exec_sql(db, "ROLLBACK TO kes_bulk");
                exec_sql(db, "RELEASE kes_bulk");
                s.cancelled = true;
                return;
            }
            if (n == 0) {
                break;
            }
            all.append(buf.data(), static_cast<size_t>(n));
        }
        // Applies the declared length to the raw bytes, before decoding can change their number.
        if (len >= 0 && static_cast<int64_t>(all.size()) > len) {
            all.resize(static_cast<size_t>(len));
        }
        if (w.encoded) {
            /* Decoded whole: a UTF-16 pair or an odd byte may straddle
             * two packets. */
            all = text_of_bytes(all, w.national);
        }
        Stmt q;
        q.prepare(db, "UPDATE " + target + " SET " + quote_ident(w.column)
                              + " = ?1 WHERE rowid = ?2");
        if (w.image) {
            sqlite3_bind_blob(q.get(), 1, all.data(),
                    static_cast<int>(all.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_text(q.get(), 1, all.data(),
                    static_cast<int>(all.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(q.get(), 2, w.rowid);
        rc = sqlite3_step(q.get());
        if (rc != SQLITE_DONE) {
            failed(rc);
            return;
        }
    }
    // When no transaction is open around it, releasing the savepoint commits, so this step can
    // itself fail and has to be checked before success is reported.
    rc = exec_sql(db, "RELEASE kes_bulk");
    if (rc != SQLITE_OK) {
        failed(rc);
        return;
    }
    sink.done(DoneKind::Done, false, false, 1);
}

} // namespace standin
