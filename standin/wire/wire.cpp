/*
 * wire.cpp --
 *
 *	The TDS 5.0 connection loop and the encoder of its replies; the sink
 *	and BULK reader it shares with the TDS 7 family are in wire/reply.*.
 *	A connection of the SQL Server family goes to wire/tds7_connection.
 */

#include "wire/wire.h"

#include "wire/bulkrows.h"
#include "wire/login.h"
#include "wire/packet.h"
#include "wire/peers.h"
#include "wire/tokens.h"
#include "wire/reply.h"
#include "wire/tds7.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

namespace standin {

namespace {

/* Limits on what a client may send. */
constexpr size_t kMaxLogin = 8192;
constexpr size_t kMaxBatch = size_t(256) << 20;

/* The TDS 5.0 tokens of a reply. */
class Tds5Encoder : public TokenEncoder {
  public:
    explicit Tds5Encoder(const std::string &server) : server_(server) {}

    void result_format(
            std::string &out, const std::vector<Column> &cols) override
    {
        wires_.clear();
        wires_.reserve(cols.size());
        for (const auto &c : cols) {
            wires_.push_back(wire_column(c));
        }
        compute_.clear();
        put_rowfmt(out, cols, wires_);
    }

    void compute_formats(std::string &out,
            const std::vector<ComputeClause> &clauses) override
    {
        for (const auto &cl : clauses) {
            std::vector<WireColumn> w;
            for (const auto &agg : cl.aggs) {
                w.push_back(wire_column(agg.column));
            }
            put_altname(out, cl);
            put_altfmt(out, cl, w);
            compute_[cl.id] = std::move(w);
        }
    }

    void row(std::string &out, const std::vector<Value> &values) override
    {
        put_row(out, wires_, values);
    }

    void compute_row(
            std::string &out, int id, const std::vector<Value> &values) override
    {
        auto it = compute_.find(id);
        if (it != compute_.end()) {
            put_altrow(out, id, it->second, values);
        }
    }

    void message(std::string &out, const Message &msg) override
    {
        put_eed(out, msg, server_);
    }

    void done(std::string &out, DoneKind kind, uint16_t status,
            int64_t count) override
    {
        uint8_t token =
                kind == DoneKind::Done
                        ? tok::kDone
                        : (kind == DoneKind::DoneProc ? tok::kDoneProc
                                                      : tok::kDoneInProc);
        put_done(out, token, status, count);
    }

    void return_status(std::string &out, int32_t status) override
    {
        put_return_status(out, status);
    }

    void params(std::string &out, const std::vector<Column> &cols,
            const std::vector<Value> &values) override
    {
        std::vector<WireColumn> w;
        for (const auto &c : cols) {
            w.push_back(wire_column(c));
        }
        put_paramfmt(out, cols, w);
        put_params(out, w, values);
    }

    void database_changed(std::string &out, const std::string &new_db,
            const std::string &old_db) override
    {
        put_envchange(out, kEnvDatabase, new_db, old_db);
    }

    bool streams_raw(size_t i) const override
    {
        return i < wires_.size()
               && (wires_[i].type == tds::kText
                       || wires_[i].type == tds::kImage);
    }

    size_t columns() const override { return wires_.size(); }

    void value(std::string &out, size_t i, const Value &v) override
    {
        if (i < wires_.size()) {
            put_value(out, wires_[i], v);
        }
    }

    /* FreeTDS reads the DONE(ATTN) at the end of the cancelled reply. */
    bool ack_in_own_message() const override { return false; }

  private:
    const std::string &server_;
    std::vector<WireColumn> wires_;                  /* current result set */
    std::map<int, std::vector<WireColumn>> compute_; /* its compute rows */
};

/* Reads a 4-byte little-endian integer. */
uint32_t
get_u32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16)
           | (uint32_t(p[3]) << 24);
}

/*
 * handle_normal --
 *
 *	A type 0x0F message: a language batch, a logout, or something this
 *	server does not take. Returns false when the connection is to end.
 */
bool
handle_normal(Session &session, PacketIO &io, const WireConfig &cfg,
        std::string &msg, PeerState &peers)
{
    Tds5Encoder enc(cfg.server_name);
    FamilySink sink(io, enc);
    const auto *p = reinterpret_cast<const uint8_t *>(msg.data());
    size_t n = msg.size();
    if (n == 0) {
        /* FreeTDS flushes an empty packet after a cancelled BULK and does
         * not wait for an answer: none is sent. */
        return true;
    }
    try {
        if (serve_peer_request(session, msg, io.out(), sink, peers)) {
            sink.finish(); /* RPC, dynamic SQL, options, parameters */
            return !io.broken();
        }
    } catch (const std::exception &e) {
        sink.fail(kMsgInternal,
                std::string("Internal error in the server: ") + e.what());
        sink.finish();
        return !io.broken();
    }
    switch (p[0]) {
    case tok::kLanguage: {
        if (n < 6) {
            throw ConnectionLost("truncated language token");
        }
        uint32_t len = get_u32(p + 1);
        if (len < 1 || len > n - 5) {
            throw ConnectionLost("language token longer than its request");
        }
        if (p[5] & 0x01) {
            sink.fail(kMsgBadRequest,
                    "Parameters of language requests are not supported.");
            break;
        }
        /* The message becomes the batch's text in place: a batch of
         * megabytes is not copied. */
        msg.erase(0, 6);
        msg.resize(len - 1);
        try {
            run_batch(session, msg, sink);
        } catch (const std::exception &e) {
            sink.fail(kMsgInternal,
                    std::string("Internal error in the server: ") + e.what());
        }
        break;
    }
    case tok::kLogout:
        sink.done(DoneKind::Done, false, false, -1);
        sink.finish();
        return false;
    default: {
        char text[80];
        std::snprintf(text, sizeof text,
                "Unknown token 0x%02X in the request; it was ignored.", p[0]);
        sink.fail(kMsgBadRequest, text);
        break;
    }
    }
    sink.finish();
    return !io.broken();
}

/* The rows of a TDS 5.0 bulk copy in, decoded in the layout the client
 * took from the columns' format. */
bool
decode_tds5_bulk(const std::string &data, const std::vector<Column> &cols,
        std::vector<std::vector<Value>> &rows, std::string &error)
{
    std::vector<WireColumn> wires;
    for (const Column &c : cols) {
        wires.push_back(wire_column(c));
    }
    return decode_bulk_rows(data, wires, rows, error);
}

void
serve(int fd, Server &server, const WireConfig &cfg, int spid, bool no_room)
{
    PacketIO io(fd);
    if (cfg.login_timeout > 0) {
        io.set_deadline(std::chrono::steady_clock::now()
                        + std::chrono::seconds(cfg.login_timeout));
    }
    Packet pkt;
    if (!io.read_packet(pkt)) {
        return;
    }
    /* A TDS 7 pre-login (or anything else) gets the socket closed at
     * once, so an automatic version choice falls back to TDS 5.0. */
    if (pkt.type != kPacketLogin) {
        return;
    }
    std::string record;
    if (!io.read_rest(pkt, record, kMaxLogin)) {
        return;
    }
    LoginRecord rec;
    if (!parse_login(reinterpret_cast<const uint8_t *>(record.data()),
                record.size(), rec)) {
        return;
    }
    if (no_room) {
        put_login_no_room(io.out(), cfg.server_name, cfg.family);
        io.flush(true);
        return;
    }
    if (!credentials_match(rec, cfg.user, cfg.password)) {
        put_login_refused(io.out(), cfg.server_name);
        io.flush(true);
        return;
    }
    SessionPtr session = open_session(server, spid);
    if (!session) {
        return;
    }
    int size = granted_packet_size(rec.packet_size);
    put_login_accepted(io.out(), rec, cfg.server_name, size);
    io.flush(true);
    io.clear_deadline();
    io.set_packet_size(size_t(size));

    std::string msg;
    PeerState peers; /* prepared dynamic statements */
    while (io.read_packet(pkt)) {
        switch (pkt.type) {
        case kPacketNormal:
            msg.clear();
            if (!io.read_rest(pkt, msg, kMaxBatch)) {
                /* Cancelled before it was complete. */
                io.clear_attention();
                io.owe_ack();
                break;
            }
            if (!handle_normal(*session, io, cfg, msg, peers)) {
                return;
            }
            break;
        case kPacketBulk: {
            Tds5Encoder enc(cfg.server_name);
            FamilySink sink(io, enc);
            if (!serve_bulk(*session, io, sink, pkt, decode_tds5_bulk)) {
                return;
            }
            break;
        }
        case kPacketAttention: {
            /* A cancel after the reply was complete still wants its
             * DONE(ATTN). */
            io.note_attention();
            Tds5Encoder enc(cfg.server_name);
            FamilySink sink(io, enc);
            sink.finish();
            break;
        }
        default: {
            /* Skip the rest of the message, then say why nothing ran. */
            msg.clear();
            io.read_rest(pkt, msg, kMaxBatch);
            Tds5Encoder enc(cfg.server_name);
            FamilySink sink(io, enc);
            char text[80];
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

} // namespace

void
serve_connection(
        int fd, Server &server, const WireConfig &cfg, int spid, bool no_room)
{
    try {
        if (cfg.family.protocol == Protocol::Tds7) {
            serve_tds7(fd, server, cfg, spid, no_room);
        } else {
            serve(fd, server, cfg, spid, no_room);
        }
    } catch (const ConnectionLost &) {
        /* Dropped: the client broke the protocol or went away. */
    } catch (const std::exception &e) {
        std::fprintf(
                stderr, "kestrin-standin: connection %d: %s\n", spid, e.what());
    }
}

} // namespace standin
