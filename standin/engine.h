/*
 * engine.h --
 *
 *	The seam between the two halves of kestrin-standin: the wire layer in
 *	wire/ (sockets, packets, login, token encoding, attention) and the
 *	statement layer in sql/ (T-SQL batches run against SQLite). The
 *	statement layer never sees a byte of the protocol; it describes
 *	results in the terms below and the wire layer encodes them as TDS 5.0
 *	tokens, or as TDS 7.x tokens for the SQL Server family.
 */

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace standin {

/* Sybase datatypes as a result column, parameter or compute column declares
 * them. The wire layer picks the TDS type code from this and `nullable`
 * (INTN, FLTN, MONEYN, DATETIMN for nullable numeric and date columns;
 * bit is never nullable on TDS 5.0). */
enum class SybType {
    TinyInt,
    SmallInt,
    Int,
    BigInt,
    Bit,
    Real,
    Float,
    Money,
    SmallMoney,
    DateTime,
    SmallDateTime,
    Char, /* fixed length: values arrive already padded to `length` */
    VarChar,
    Binary,
    VarBinary,
    Numeric,
    Decimal,
    Text,
    Image,
    /* The SQL Server family only: */
    Date,
    Time,           /* `scale` fractional digits, 0..7 */
    DateTime2,      /* likewise */
    DateTimeOffset, /* likewise */
    UniqueIdentifier,
};

/* One column of a result set, a procedure's output parameter, or a compute
 * column. */
struct Column {
    std::string name; /* column or parameter name ("@p" for params) */
    SybType type = SybType::Int;
    int length = 4;    /* declared maximum length in bytes */
    int precision = 0; /* numeric/decimal only */
    int scale = 0;     /* numeric/decimal; the fractional digits of time,
                        * datetime2 and datetimeoffset */
    bool nullable = true;
    std::string table;     /* text/image only: the table name sent in the
                              * format token */
    bool national = false; /* Char, VarChar, Text: the N (Unicode) form,
                            * where the family has one */
};

/* One value, in the representation that matches its column's SybType:
 *   integer types, Bit           -> i
 *   Real, Float                  -> f
 *   Money, SmallMoney            -> i, the amount times 10000
 *   DateTime                     -> days since 1900-01-01 and ticks of
 *                                   1/300 s since midnight
 *   SmallDateTime                -> days and minutes since midnight (in
 *                                   `ticks`)
 *   Char, VarChar, Binary,
 *   VarBinary, Text, Image       -> bytes (UTF-8 for character types)
 *   Numeric, Decimal             -> bytes, the decimal text ("-123.40"),
 *                                   already at the column's scale
 *   Date, Time, DateTime2,
 *   DateTimeOffset               -> days since 0001-01-01 (none for Time),
 *                                   i the time of day in units of
 *                                   10^-scale s, ticks the offset in
 *                                   minutes (DateTimeOffset: days and i
 *                                   are the local time); bytes the
 *                                   value's text ("2024-02-29 13:45:30.12")
 *   UniqueIdentifier             -> bytes, the 16 bytes in the order its
 *                                   text writes them
 * Text and Image values carry a text pointer and timestamp when the value
 * is initialised (has_txptr); a NULL without one goes out as a bare NULL.
 * A Text or Image value too large to hold in `bytes` may instead name a
 * `source` that the wire layer reads in pieces while it sends the row. */
class ValueSource {
  public:
    virtual ~ValueSource() = default;
    /* The number of bytes the value will have on the wire. */
    virtual int64_t length() const = 0;
    /* The next piece, up to n bytes; 0 at the end, -1 on an error (the
     * rest of the value is then sent as zero bytes). */
    virtual long read(void *buf, size_t n) = 0;
};

struct Value {
    bool is_null = false;
    int64_t i = 0;
    double f = 0.0;
    int32_t days = 0;
    int32_t ticks = 0;
    std::string bytes;
    bool has_txptr = false;
    std::array<uint8_t, 16> txptr{};
    std::array<uint8_t, 8> timestamp{};
    /* Text/Image only: when set, the bytes come from here instead of
     * `bytes`. Owned by the statement layer, used only during row(). */
    ValueSource *source = nullptr;
};

/* A server message (EED token). Severity 0..10 is informational. */
struct Message {
    int32_t number = 0;
    int state = 1;
    int severity = 0;
    std::string sqlstate; /* five characters; empty sends "ZZZZZ", the real
                           * server's word for a message without one */
    std::string text;
    std::string proc; /* procedure the message comes from, or "" */
    int line = 1;     /* line in the batch or procedure */
};

/* Which DONE token ends a statement. */
enum class DoneKind {
    Done,       /* a statement of the batch itself */
    DoneInProc, /* a statement inside a stored procedure */
    DoneProc,   /* the end of a stored procedure */
};

/* One compute clause of a select: its aggregate columns and by-list. */
struct ComputeClause {
    int id = 1; /* 1, 2, ... within the select */
    struct Agg {
        int op = 0;      /* 0x4b count, 0x4d sum, 0x4f avg,
                                          * 0x51 min, 0x52 max */
        int operand = 1; /* 1-based select-list column */
        Column column;   /* type of the aggregate value */
    };
    std::vector<Agg> aggs;
    std::vector<int> by; /* 1-based select-list columns */
};

/* How a statement changed the session's transaction, as a client sees
 * it: the outermost transaction began, or ended by commit or rollback
 * (nested begins and commits change nothing it sees). */
enum class TranChange {
    Began,
    Committed,
    RolledBack,
};

/* Where the statement layer sends what a batch produces, in order. The
 * wire layer implements it. Every statement but a declare ends with
 * exactly one done(); `more` is false only on the last DONE of the whole
 * reply, which the wire layer may also fix up itself. */
class ReplySink {
  public:
    virtual ~ReplySink() = default;

    /* ROWFMT (with the column names). */
    virtual void result_format(const std::vector<Column> &cols) = 0;
    /* ALTNAME/ALTFMT for every compute clause, right after result_format. */
    virtual void compute_formats(const std::vector<ComputeClause> &clauses) = 0;
    /* ROW. */
    virtual void row(const std::vector<Value> &values) = 0;
    /* ALTROW of compute clause `id`. */
    virtual void compute_row(int id, const std::vector<Value> &values) = 0;
    /* EED. */
    virtual void message(const Message &msg) = 0;
    /* DONE / DONEINPROC / DONEPROC. `count` < 0 means no count bit. */
    virtual void done(DoneKind kind, bool more, bool error, int64_t count) = 0;
    /* RETURNSTATUS. */
    virtual void return_status(int32_t status) = 0;
    /* PARAMFMT + PARAMS of a procedure's output parameters. */
    virtual void params(const std::vector<Column> &cols,
            const std::vector<Value> &values) = 0;
    /* ENVCHANGE of the current database. */
    virtual void database_changed(
            const std::string &new_db, const std::string &old_db) = 0;
    /* The transaction began or ended, before the statement's done(): the
     * SQL Server family's ENVCHANGE of the transaction descriptor. Sinks
     * that do not tell the client leave it. */
    virtual void transaction_changed(TranChange) {}

    /* True once the client has sent an attention (cancel). Cheap and
     * non-blocking; the statement layer asks between statements and every
     * few rows, and stops producing output when it answers true. The wire
     * layer then ends the reply with DONE+ATTN itself. */
    virtual bool attention() = 0;
    /* Sleeps up to `ms` milliseconds, returning early (true) when an
     * attention arrives: for waitfor delay. */
    virtual bool wait_for_attention(int64_t ms) = 0;
};

/* The data of a BULK message (writetext): read in pieces until 0 (the end
 * of the message) or -1 (attention or a broken connection). read() gives
 * the value's bytes only; the 4-byte length that starts the message on the
 * wire is taken off and reported by declared_length(), so the value can be
 * sized (zeroblob) before it is written. */
class BulkReader {
  public:
    virtual ~BulkReader() = default;
    virtual long read(void *buf, size_t n) = 0;
    /* The length the client announced, or -1 if it is not known. */
    virtual int64_t declared_length() const { return -1; }
};

/* Process-wide state of the statement layer: where databases live, the
 * server name, the catalog. Thread-safe: every connection thread uses it. */
class Server;

/* One client connection's state: its SQLite connections, current database,
 * variables, options, temporary tables. Used by one thread at a time. */
class Session;

/* The protocol a server family speaks. */
enum class Protocol {
    Tds5, /* TDS 5.0, the Sybase family */
    Tds7, /* TDS 7.0 to 7.4, the SQL Server family */
};

/* Where the server families differ: the protocol, and in a limit the
 * value and the message of each. The stand-in serves the Sybase family
 * (TDS 5.0), or with --family mssql the SQL Server family (TDS 7.x),
 * whose procedures nest 32 deep, whose user sessions are numbered from 51
 * up and whose login beyond the connection limit is refused with 17809. */
struct Family {
    Protocol protocol;
    int proc_nesting;       /* levels of nested procedure calls (217) */
    int first_spid;         /* the session id of the first connection */
    int32_t no_room_number; /* refuses a login beyond --max-connections */
    int no_room_severity;
    const char *no_room_text;
    bool textsize_in_characters; /* text goes out in a one-byte code page,
                                  * so set textsize counts characters */
    int max_short_length;        /* the longest char(n), varchar(n),
                                  * binary(n), varbinary(n) */
    bool sqlserver_types;        /* varchar(max), nvarchar(max) and
                                  * varbinary(max) exist, and nchar,
                                  * nvarchar and ntext are national */
    bool nullable_bit;           /* a bit column or variable can be NULL */
};

constexpr Family kSybaseFamily = {Protocol::Tds5, 16, 1, 1601, 17,
        "There are not enough 'user connections' available to start a new "
        "process. Retry when there are fewer active users, or ask your "
        "System Administrator to reconfigure the server with more user "
        "connections.",
        false, 255, false, false};

constexpr Family kMsSqlFamily = {Protocol::Tds7, 32, 51, 17809, 20,
        "Could not connect because the maximum number of user connections "
        "has already been reached. The system administrator can use "
        "sp_configure to increase the maximum value. The connection has "
        "been closed.",
        true, 8000, true, true};

struct ServerOptions {
    Family family = kSybaseFamily;
    std::string data_dir;       /* empty: databases live only as long as the
                               * process */
    std::string server_name;    /* @@servername, srvname of messages */
    std::string user;           /* the one login name */
    int max_connections = 1000; /* @@max_connections */
};

/* Owning pointers whose deleters live in the statement layer, so the wire
 * layer never needs the full types. */
struct ServerDeleter {
    void operator()(Server *server) const;
};
struct SessionDeleter {
    void operator()(Session *session) const;
};
using ServerPtr = std::unique_ptr<Server, ServerDeleter>;
using SessionPtr = std::unique_ptr<Session, SessionDeleter>;

/* Opens the statement layer; on failure returns null and sets `error`. */
ServerPtr open_server(const ServerOptions &opts, std::string &error);

/* A new session for an accepted login, with database master current. */
SessionPtr open_session(Server &server, int spid);

/* Runs one language batch, sending everything it produces to `sink`. */
void run_batch(Session &session, const std::string &sql, ReplySink &sink);

/* The current value of `set` option `name` ("datefirst", "textsize",
 * "rowcount", "nocount": 1 for on), for an option command that asks;
 * false for an option the session does not keep. */
bool session_option(
        const Session &session, const std::string &name, int64_t &value);

/* What a dynamic statement with `?` placeholders takes and gives, for the
 * reply to its prepare: a type for each placeholder, in order (from the
 * column it is compared with, assigned to or inserted into; varchar(255)
 * when nothing tells), and the columns of its result set (none unless it
 * is a select). Runs nothing that changes data. */
void describe_dynamic(Session &session, const std::string &sql,
        std::vector<Column> &params, std::vector<Column> &results);

/* True while a writetext statement the server accepted waits for its BULK
 * data. */
bool text_write_pending(const Session &session);

/* Runs the BULK data that follows a successful writetext statement. */
void run_bulk(Session &session, BulkReader &data, ReplySink &sink);

/* True while a bulk copy in (an accepted `insert bulk`) waits for its rows;
 * `cols` receives its table's columns as a select of the table describes
 * them, which is how the client lays the rows out. */
bool bulk_copy_columns(Session &session, std::vector<Column> &cols);

/* Inserts the rows of the bulk copy in under way and ends it with one DONE
 * carrying the number of rows copied; `error`, when not empty, says why the
 * data could not be read, and nothing is inserted. */
void bulk_copy_rows(Session &session,
        const std::vector<std::vector<Value>> &rows, const std::string &error,
        ReplySink &sink);

} // namespace standin
