/*
 * tds7_connection.cpp --
 *
 *	One connection of the SQL Server family: PRELOGIN, LOGIN7, then SQL
 *	batches, RPC requests, BULK data and attentions, answered in TDS 7.x
 *	tokens of the version agreed at login. The reply sink is the one the
 *	TDS 5.0 family uses; the encoder below supplies the tokens.
 */

#include "wire/tds7.h"

#include "wire/login.h"
#include "wire/packet.h"
#include "wire/peers.h"
#include "wire/tokens.h"
#include "wire/reply.h"
#include "wire/tds7_login.h"
#include "wire/tds7_requests.h"
#include "wire/tds7_tokens.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace standin {

namespace {

/* Request packet types of TDS 7. */
constexpr uint8_t kPacketSqlBatch = 0x01;
constexpr uint8_t kPacketRpc = 0x03;
constexpr uint8_t kPacketTransaction = 0x0E;
constexpr uint8_t kPacketLogin7 = 0x10;

/* Limits on what a client may send. */
constexpr size_t kMaxPrelogin = 4096;
constexpr size_t kMaxLogin7 = 128 * 1024;
constexpr size_t kMaxRequest = size_t(256) << 20;

/* The packet size of the login exchange, before the server grants one. */
constexpr size_t kLoginPacketSize = 4096;

/* Names compared as SQL Server's case-insensitive collation does. */
bool
same_name(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i]))
                != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

/* The TDS 7 tokens of a reply. */
class Tds7Encoder : public TokenEncoder {
  public:
    Tds7Encoder(const std::string &server, uint32_t version)
        : server_(server), version_(version)
    {
    }

    /* The RPC call being served, whose output parameters come back as
     * RETURNVALUE tokens; null during a SQL batch. */
    void set_call(const Tds7Call *call)
    {
        call_ = call;
        used_.assign(call ? call->params.size() : 0, false);
    }

    void result_format(
            std::string &out, const std::vector<Column> &cols) override
    {
        wires_.clear();
        wires_.reserve(cols.size());
        for (const auto &c : cols) {
            wires_.push_back(tds7_column(c, version_, false));
        }
        compute_.clear();
        put_colmetadata(out, cols, wires_, version_);
    }

    void compute_formats(std::string &out,
            const std::vector<ComputeClause> &clauses) override
    {
        for (const auto &cl : clauses) {
            std::vector<Tds7Column> w;
            for (const auto &agg : cl.aggs) {
                w.push_back(tds7_column(agg.column, version_, false));
            }
            put_altmetadata(out, cl, w, version_);
            compute_[cl.id] = std::move(w);
        }
    }

    void row(std::string &out, const std::vector<Value> &values) override
    {
        put_row7(out, wires_, values, version_);
    }

    void compute_row(
            std::string &out, int id, const std::vector<Value> &values) override
    {
        auto it = compute_.find(id);
        if (it != compute_.end()) {
            put_altrow7(out, id, it->second, values, version_);
        }
    }

    void message(std::string &out, const Message &msg) override
    {
        put_message7(out, msg, server_, version_);
    }

    void done(std::string &out, DoneKind kind, uint16_t status,
            int64_t count) override
    {
        uint8_t token =
                kind == DoneKind::Done
                        ? tds7::kDone
                        : (kind == DoneKind::DoneProc ? tds7::kDoneProc
                                                      : tds7::kDoneInProc);
        put_done7(out, token, status, count, version_);
    }

    void return_status(std::string &out, int32_t status) override
    {
        put_return_status7(out, status);
    }

    /* Output parameters go back only to an RPC: a language batch's exec
     * sets its variables and the client sees no RETURNVALUE. */
    void params(std::string &out, const std::vector<Column> &cols,
            const std::vector<Value> &values) override
    {
        if (call_ == nullptr) {
            return;
        }
        for (size_t i = 0; i < cols.size() && i < values.size(); i++) {
            int ordinal = int(i);
            std::string name = cols[i].name;
            find_param(cols[i].name, ordinal, name);
            put_returnvalue(out, ordinal, name,
                    tds7_column(cols[i], version_, true), values[i], version_);
        }
    }

    void database_changed(std::string &out, const std::string &new_db,
            const std::string &old_db) override
    {
        put_envchange7(out, tds7::kEnvDatabase, new_db, old_db);
    }

    /* From 7.2 the client keeps the descriptor of the open transaction
     * and sends it in the headers of each request. */
    void transaction_changed(std::string &out, TranChange change) override
    {
        if (version_ < tds7::kVer72) {
            return;
        }
        if (change == TranChange::Began) {
            tran_ = ++trans_;
            put_tran_change7(out, tds7::kEnvBeginTran, tran_);
            return;
        }
        put_tran_change7(out,
                change == TranChange::Committed ? tds7::kEnvCommitTran
                                                : tds7::kEnvRollbackTran,
                tran_);
        tran_ = 0;
    }

    bool streams_raw(size_t i) const override
    {
        /* Text is converted to the collation's code page on its way. */
        return i < wires_.size() && wires_[i].enc == Tds7Enc::Image;
    }

    size_t columns() const override { return wires_.size(); }

    void value(std::string &out, size_t i, const Value &v) override
    {
        if (i < wires_.size()) {
            put_value7(out, wires_[i], v, version_);
        }
    }

    /* tedious reads exactly one message after the cancelled reply, and
     * it must hold the DONE(ATTN). */
    bool ack_in_own_message() const override { return true; }

  private:
    /* The request's parameter an output column answers: the one of the
     * same name, else the next unnamed output parameter. */
    void find_param(const std::string &col, int &ordinal, std::string &name)
    {
        const auto &params = call_->params;
        for (size_t k = 0; k < params.size(); k++) {
            if (!used_[k] && params[k].output
                    && same_name(params[k].name, col)) {
                used_[k] = true;
                ordinal = int(k);
                name = params[k].name;
                return;
            }
        }
        for (size_t k = 0; k < params.size(); k++) {
            if (!used_[k] && params[k].output && params[k].name.empty()) {
                used_[k] = true;
                ordinal = int(k);
                name.clear();
                return;
            }
        }
    }

    const std::string &server_;
    uint32_t version_;
    std::vector<Tds7Column> wires_;                  /* current result set */
    std::map<int, std::vector<Tds7Column>> compute_; /* its compute rows */
    const Tds7Call *call_ = nullptr;
    std::vector<bool> used_; /* call_'s parameters already answered */
    uint64_t tran_ = 0;      /* the open transaction's descriptor, or 0 */
    uint64_t trans_ = 0;     /* transactions begun on the connection */
};

/* Runs `use` for the database a LOGIN7 names, keeping only whether it
 * worked and the error when it did not. */
class UseSink : public ReplySink {
  public:
    bool changed = false;
    std::string error;

    void result_format(const std::vector<Column> &) override {}
    void compute_formats(const std::vector<ComputeClause> &) override {}
    void row(const std::vector<Value> &) override {}
    void compute_row(int, const std::vector<Value> &) override {}
    void message(const Message &msg) override
    {
        if (msg.severity > 10 && error.empty()) {
            error = msg.text;
        }
    }
    void done(DoneKind, bool, bool, int64_t) override {}
    void return_status(int32_t) override {}
    void params(
            const std::vector<Column> &, const std::vector<Value> &) override
    {
    }
    void database_changed(const std::string &, const std::string &) override
    {
        changed = true;
    }
    bool attention() override { return false; }
    bool wait_for_attention(int64_t) override { return false; }
};

/* A TDS 5.0 login at the SQL Server family's door: refused in TDS 5.0
 * terms, so the client says why. */
void
refuse_tds5_login(PacketIO &io, const WireConfig &cfg)
{
    Message m;
    m.number = 4002;
    m.state = 1;
    m.severity = 14;
    m.text = "Login failed. This server speaks TDS 7.0 to 7.4 only.";
    m.line = 0;
    put_eed(io.out(), m, cfg.server_name);
    put_loginack(io.out(), 6);
    put_done(io.out(), tok::kDone, 0, 0);
    io.flush(true);
}

/* A SQL batch. */
void
serve_batch(Session &session, PacketIO &io, Tds7Encoder &enc,
        const std::string &msg, uint32_t version)
{
    FamilySink sink(io, enc);
    enc.set_call(nullptr);
    try {
        std::string sql = tds7_batch_text(msg, version);
        run_batch(session, sql, sink);
    } catch (const BadRequest &e) {
        sink.fail(kMsgBadRequest, e.text);
    } catch (const std::exception &e) {
        sink.fail(kMsgInternal,
                std::string("Internal error in the server: ") + e.what());
    }
    sink.finish();
}

/* The text of a character parameter's literal ('...', N'...' or
 * kes_param('...')): quotes off, doubled quotes single. */
std::string
unquote(const std::string &literal)
{
    size_t b = literal.find('\'');
    size_t e = literal.rfind('\'');
    std::string s;
    if (b == std::string::npos || e <= b) {
        return s;
    }
    for (size_t i = b + 1; i < e; i++) {
        s += literal[i];
        if (literal[i] == '\'' && literal[i + 1] == '\'') {
            i++;
        }
    }
    return s;
}

/* The statements a connection prepared with sp_prepare or sp_prepexec,
 * by the handle the server gave each. */
struct Prepared {
    std::string sql;                /* placeholders are @P1, @P2 ... */
    std::vector<std::string> names; /* the declared parameters, in order */
};

struct PreparedSet {
    std::map<int32_t, Prepared> by_handle;
    int32_t last = 0; /* handles count up from 1, as SQL Server's do */
};

/* A failure of a system procedure: its message, then DONEPROC. */
void
proc_error(FamilySink &sink, int32_t number, const std::string &text,
        const char *proc)
{
    Message m;
    m.number = number;
    m.severity = 16;
    m.text = text;
    m.proc = proc;
    sink.message(m);
    sink.done(DoneKind::DoneProc, false, true, -1);
}

/* The values of a call from parameter `first` on, named as the
 * declaration names them where the client sent them by position. */
std::vector<PeerParam>
args_of(const Tds7Call &call, size_t first,
        const std::vector<std::string> &names)
{
    std::vector<PeerParam> args;
    for (size_t k = first; k < call.params.size(); k++) {
        PeerParam pp = call.params[k];
        size_t at = k - first;
        if (pp.name.empty() && at < names.size()) {
            pp.name = names[at];
        }
        pp.output = false;
        args.push_back(pp);
    }
    return args;
}

/* The text of parameter k of a call, or "" when it is NULL or absent. */
std::string
text_param(const Tds7Call &call, size_t k)
{
    if (k >= call.params.size() || call.params[k].literal == "null") {
        return "";
    }
    return unquote(call.params[k].literal);
}

/* The handle parameter k of a call holds, or 0. */
int32_t
handle_param(const Tds7Call &call, size_t k)
{
    if (k >= call.params.size()) {
        return 0;
    }
    return int32_t(std::strtol(call.params[k].literal.c_str(), nullptr, 10));
}

/* The RETURNVALUE of a new handle: the call's first parameter. */
void
finish_with_handle(ProcSink &proc, const Tds7Call &call, int32_t handle)
{
    Column c;
    c.name = call.params.empty() ? "" : call.params[0].name;
    c.type = SybType::Int;
    c.length = 4;
    Value v;
    v.i = handle;
    proc.finish_with({c}, {v});
}

/*
 * serve_system_proc --
 *
 *	The procedures a TDS 7 client names by id (or by their names):
 *	sp_executesql runs its statement with the declared parameters,
 *	sp_prepare keeps a statement under a new handle and describes its
 *	result, sp_prepexec does both and runs it, sp_execute runs a kept
 *	statement, sp_unprepare forgets one. Each answers as SQL Server
 *	does: the statements end in DONEINPROC, then RETURNSTATUS, the new
 *	handle as an output parameter where there is one, and DONEPROC.
 *	Returns false for any other procedure.
 */
bool
serve_system_proc(Session &session, const Tds7Call &call, Tds7Encoder &enc,
        FamilySink &sink, PreparedSet &prepared)
{
    int id = tds7_system_proc(call);
    switch (id) {
    case kProcExecuteSql: {
        if (text_param(call, 0).empty()) {
            sink.fail(kMsgBadRequest, "sp_executesql was called without a "
                                      "statement.");
            return true;
        }
        for (size_t k = 2; k < call.params.size(); k++) {
            if (call.params[k].output) {
                sink.fail(kMsgBadRequest, "Output parameters of "
                                          "sp_executesql are not supported.");
                return true;
            }
        }
        ProcSink proc(sink);
        run_batch(session,
                bind_params(text_param(call, 0),
                        args_of(call, 2,
                                tds7_declared_names(text_param(call, 1)))),
                proc);
        proc.finish();
        return true;
    }
    case kProcPrepare:
    case kProcPrepExec: {
        Prepared p;
        p.names = tds7_declared_names(text_param(call, 1));
        p.sql = text_param(call, 2);
        if (p.sql.empty()) {
            proc_error(sink, 214,
                    "Procedure expects parameter '@statement' of type "
                    "'ntext/nchar/nvarchar'.",
                    id == kProcPrepare ? "sp_prepare" : "sp_prepexec");
            return true;
        }
        int32_t handle = ++prepared.last;
        prepared.by_handle[handle] = p;
        ProcSink proc(sink);
        if (id == kProcPrepare) {
            /* The result's columns, without rows: what the statement
             * would give with every parameter NULL. */
            std::vector<PeerParam> nulls;
            for (const std::string &name : p.names) {
                PeerParam pp;
                pp.name = name;
                pp.literal = "null";
                nulls.push_back(pp);
            }
            std::vector<Column> takes, gives;
            describe_dynamic(session, bind_params(p.sql, nulls), takes, gives);
            if (!gives.empty()) {
                proc.result_format(gives);
            }
        } else {
            run_batch(session, bind_params(p.sql, args_of(call, 3, p.names)),
                    proc);
        }
        enc.set_call(&call);
        finish_with_handle(proc, call, handle);
        enc.set_call(nullptr);
        return true;
    }
    case kProcExecute:
    case kProcUnprepare: {
        int32_t handle = handle_param(call, 0);
        auto it = prepared.by_handle.find(handle);
        const char *name = id == kProcExecute ? "sp_execute" : "sp_unprepare";
        if (it == prepared.by_handle.end()) {
            proc_error(sink, 8179,
                    "Could not find prepared statement with handle "
                            + std::to_string(handle) + ".",
                    name);
            return true;
        }
        ProcSink proc(sink);
        if (id == kProcExecute) {
            const Prepared &p = it->second;
            run_batch(session, bind_params(p.sql, args_of(call, 1, p.names)),
                    proc);
        } else {
            prepared.by_handle.erase(it);
        }
        proc.finish();
        return true;
    }
    case 0:
        return false;
    default: {
        char text[96];
        std::snprintf(text, sizeof text,
                "Calls of the system procedure with id %d are not supported.",
                id);
        sink.fail(kMsgBadRequest, text);
        return true;
    }
    }
}

/* An RPC request: each call runs as the procedure's exec, its output
 * parameters answered by RETURNVALUE. */
void
serve_rpc(Session &session, PacketIO &io, Tds7Encoder &enc,
        const std::string &msg, uint32_t version, PreparedSet &prepared)
{
    FamilySink sink(io, enc);
    try {
        std::vector<Tds7Call> calls = tds7_rpc_calls(msg, version);
        for (const Tds7Call &call : calls) {
            if (sink.attention()) {
                break;
            }
            if (serve_system_proc(session, call, enc, sink, prepared)) {
                continue;
            }
            enc.set_call(&call);
            run_rpc(session, call.name, call.params, sink);
            enc.set_call(nullptr);
        }
    } catch (const BadRequest &e) {
        enc.set_call(nullptr);
        sink.fail(kMsgBadRequest, e.text);
    } catch (const std::exception &e) {
        enc.set_call(nullptr);
        sink.fail(kMsgInternal,
                std::string("Internal error in the server: ") + e.what());
    }
    sink.finish();
}

/* Drops the DONEs of the statements a transaction manager request runs:
 * the request is answered with one DONE. */
class TranSink : public ForwardSink {
  public:
    using ForwardSink::ForwardSink;
    bool failed = false;

    void done(DoneKind, bool, bool error, int64_t) override
    {
        failed = failed || error;
    }
};

/* A transaction manager request (tedious's beginTransaction, FreeTDS's
 * ODBC driver at 7.2 and later): the ENVCHANGE of the transaction, then
 * a DONE. */
void
serve_transaction(Session &session, PacketIO &io, Tds7Encoder &enc,
        const std::string &msg, uint32_t version)
{
    FamilySink sink(io, enc);
    enc.set_call(nullptr);
    try {
        TranSink tran(sink);
        run_batch(session, tds7_transaction_batch(msg, version), tran);
        sink.done(DoneKind::Done, false, tran.failed, -1);
    } catch (const BadRequest &e) {
        sink.fail(kMsgBadRequest, e.text);
    } catch (const std::exception &e) {
        sink.fail(kMsgInternal,
                std::string("Internal error in the server: ") + e.what());
    }
    sink.finish();
}

/*
 * log_in --
 *
 *	PRELOGIN (absent from TDS 7.0 clients) and LOGIN7. Returns the open
 *	session, with `version` the TDS version agreed, or null when the login
 *	was refused or the client went away.
 */
SessionPtr
log_in(PacketIO &io, Server &server, const WireConfig &cfg, int spid,
        bool no_room, uint32_t &version)
{
    Packet pkt;
    if (!io.read_packet(pkt)) {
        return nullptr;
    }
    Prelogin pre;
    if (pkt.type == kPacketPrelogin) {
        std::string data;
        if (!io.read_rest(pkt, data, kMaxPrelogin)
                || !parse_prelogin(
                        reinterpret_cast<const uint8_t *>(data.data()),
                        data.size(), pre)) {
            return nullptr;
        }
        /* In one packet: FreeTDS reads no more. */
        put_prelogin_reply(io.out());
        io.flush(true);
        if (!io.read_packet(pkt)) {
            return nullptr;
        }
    }
    if (pkt.type == kPacketLogin) {
        refuse_tds5_login(io, cfg);
        return nullptr;
    }
    if (pkt.type != kPacketLogin7) {
        return nullptr;
    }
    std::string record;
    Login7 rec;
    if (!io.read_rest(pkt, record, kMaxLogin7)
            || !parse_login7(reinterpret_cast<const uint8_t *>(record.data()),
                    record.size(), rec)) {
        return nullptr;
    }
    version = negotiated_version(rec.version);
    const std::string failed = "Login failed for user '" + rec.user + "'.";
    if (version == 0) {
        put_login7_refused(io.out(), tds7::kVer70, cfg.server_name, 0, "",
                failed + " The client asked for a TDS version below 7.0.");
        io.flush(true);
        return nullptr;
    }
    if (no_room) {
        Message m;
        m.number = cfg.family.no_room_number;
        m.severity = cfg.family.no_room_severity;
        m.text = cfg.family.no_room_text;
        put_message7(io.out(), m, cfg.server_name, version);
        put_done7(io.out(), tds7::kDone, kDoneError, 0, version);
        io.flush(true);
        return nullptr;
    }
    if (encryption_demanded(pre)) {
        /* No TLS here: a client that insists gets a refusal, not a login
         * in clear text. */
        put_login7_refused(io.out(), version, cfg.server_name, 0, "",
                failed
                        + " The client requires encryption, which this "
                          "server does not support.");
        io.flush(true);
        return nullptr;
    }
    LoginRecord creds;
    creds.user = rec.user;
    creds.password = rec.password;
    if (!credentials_match(creds, cfg.user, cfg.password)) {
        put_login7_refused(io.out(), version, cfg.server_name, 0, "", failed);
        io.flush(true);
        return nullptr;
    }
    SessionPtr session = open_session(server, spid);
    if (!session) {
        return nullptr;
    }
    std::string db = "master";
    if (!rec.database.empty() && !same_name(rec.database, db)) {
        UseSink use;
        if (rec.database.find(']') == std::string::npos) {
            run_batch(*session, "use [" + rec.database + "]", use);
        }
        if (!use.changed) {
            put_login7_refused(io.out(), version, cfg.server_name, 4060,
                    "Cannot open database \"" + rec.database
                            + "\" requested by the login. The login failed.",
                    failed);
            io.flush(true);
            return nullptr;
        }
        db = rec.database;
    }
    uint32_t size = granted_packet_size7(rec.packet_size);
    put_login7_accepted(io.out(), rec, version, cfg.server_name, db, size);
    io.flush(true);
    io.set_packet_size(size);
    return session;
}

} // namespace

void
serve_tds7(
        int fd, Server &server, const WireConfig &cfg, int spid, bool no_room)
{
    PacketIO io(fd);
    io.set_spid(unsigned(spid));
    io.set_packet_size(kLoginPacketSize);
    if (cfg.login_timeout > 0) {
        io.set_deadline(std::chrono::steady_clock::now()
                        + std::chrono::seconds(cfg.login_timeout));
    }
    uint32_t version = 0;
    SessionPtr session = log_in(io, server, cfg, spid, no_room, version);
    if (!session) {
        return;
    }
    io.clear_deadline();
    Tds7Encoder enc(cfg.server_name, version);
    PreparedSet prepared;
    Packet pkt;
    std::string msg;
    while (io.read_packet(pkt)) {
        switch (pkt.type) {
        case kPacketSqlBatch:
        case kPacketRpc:
        case kPacketTransaction:
            msg.clear();
            if (!io.read_rest(pkt, msg, kMaxRequest)) {
                /* Cancelled before it was complete. */
                io.clear_attention();
                io.owe_ack();
                break;
            }
            if (pkt.type == kPacketSqlBatch) {
                serve_batch(*session, io, enc, msg, version);
            } else if (pkt.type == kPacketRpc) {
                serve_rpc(*session, io, enc, msg, version, prepared);
            } else {
                serve_transaction(*session, io, enc, msg, version);
            }
            break;
        case kPacketBulk: {
            FamilySink sink(io, enc);
            if (!serve_bulk(*session, io, sink, pkt, nullptr)) {
                return;
            }
            break;
        }
        case kPacketAttention: {
            /* A cancel after the reply was complete still wants its
             * DONE(ATTN). */
            io.note_attention();
            FamilySink sink(io, enc);
            sink.finish();
            break;
        }
        default: {
            /* Skip the rest of the message, then say why nothing ran. */
            msg.clear();
            io.read_rest(pkt, msg, kMaxRequest);
            FamilySink sink(io, enc);
            char text[96];
            std::snprintf(text, sizeof text,
                    "Unknown request type 0x%02X; it was ignored.", pkt.type);
            sink.fail(kMsgBadRequest, text);
            sink.finish();
            break;
        }
        }
        if (io.broken()) {
            return;
        }
    }
}

} // namespace standin
