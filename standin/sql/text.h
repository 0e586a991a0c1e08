/*
 * text.h --
 *
 *	text and image values: their 16-byte text pointers and 8-byte
 *	timestamps, kept in each database's kes_textstamps table by triggers
 *	(a value has a pointer once it is inserted non-NULL or updated, even to
 *	NULL), and writetext, whose BULK data is streamed into the value with
 *	SQLite's incremental blob I/O.
 */

#pragma once

#include "sql/batch.h"
#include "sql/exec.h"
#include "sql/session.h"

#include <array>
#include <memory>
#include <cstdint>
#include <string>

namespace standin {

/* Where a text/image result column comes from. */
struct TextSource {
    bool valid = false;
    std::string schema; /* "main" or "temp" */
    std::string table;
    std::string column;
    bool is_text = false;         /* a text column, not an image one */
    int rowid_col = -1;           /* the hidden rowid column of the select */
    std::shared_ptr<Stmt> lookup; /* finds a value's stamp */
    bool lazy = false; /* the select gives typeof(value); the value is read
                        * through `blob` */
    std::shared_ptr<Blob> blob;
};

TextSource text_source(
        Session &s, const char *schema, const char *table, const char *column);

/* Reads the value of row `rowid` through a blob handle, at most
 * `textsize` bytes of it (all when textsize <= 0); `kind` is its
 * typeof(). */
void read_text_value(Session &s, const TextSource &src, sqlite3_value *kind,
        int64_t rowid, int64_t textsize, Value &v);

/* Fills the pointer and timestamp of `v`, the value in row `rowid`. */
void attach_text_pointer(const TextSource &src, int64_t rowid, Value &v);

/* Creates the triggers that keep the stamps of table's text/image columns. */
void add_text_triggers(
        Session &s, const std::string &schema, const std::string &table);

/* Registers kes_stamp(), the source of timestamps, on `db`. */
void register_text_functions(sqlite3 *db);

/* Forgets the stamps of a dropped table. */
void forget_text_stamps(Session &s, const std::string &table);

struct TextContext {
    Session &s;
    Frame &frame;
    bool more;
};

/* writetext bulk table.col 0xPTR timestamp = 0xTS [with log] */
void writetext(TextContext &tc, const Statement &st);

/* The BULK data after an accepted writetext. */
void write_bulk(Session &s, BulkReader &data, ReplySink &sink);

/* The pointer of row `rowid` in table.column. */
std::array<uint8_t, 16> make_text_pointer(
        const std::string &table, const std::string &column, int64_t rowid);

} // namespace standin
