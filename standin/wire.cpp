/*
 * wire.cpp --
 *
 *	The connection loop, and the ReplySink and BulkReader the statement
 *	layer talks to. The sink keeps the reply as whole tokens in the output
 *	buffer and holds back the latest DONE until it knows whether more
 *	follows, so the MORE bits are right whatever the statement layer says.
 *	Once an attention has arrived it drops further output and ends the
 *	reply with DONE(ATTN).
 */

#include "wire.h"

#include "login.h"
#include "packet.h"
#include "peers.h"
#include "tokens.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

namespace standin {

namespace {

/* Limits on what a client may send. */
constexpr size_t kMaxLogin = 8192;
constexpr size_t kMaxBatch = size_t(256) << 20;

/* Message numbers of the wire layer's own errors. */
constexpr int kMsgBadRequest = 7200;
constexpr int kMsgInternal = 7201;

class WireSink : public ReplySink {
  public:
    WireSink(PacketIO &io, const std::string &server) : io_(io), server_(server)
    {
    }

    void result_format(const std::vector<Column> &cols) override
    {
        if (stopped()) {
            return;
        }
        release_done();
        wires_.clear();
        wires_.reserve(cols.size());
        for (const auto &c : cols) {
            wires_.push_back(wire_column(c));
        }
        compute_.clear();
        put_rowfmt(io_.out(), cols, wires_);
        io_.maybe_flush();
    }

    void compute_formats(const std::vector<ComputeClause> &clauses) override
    {
        if (stopped()) {
            return;
        }
        release_done();
        for (const auto &cl : clauses) {
            std::vector<WireColumn> w;
            for (const auto &agg : cl.aggs) {
                w.push_back(wire_column(agg.column));
            }
            put_altname(io_.out(), cl);
            put_altfmt(io_.out(), cl, w);
            compute_[cl.id] = std::move(w);
        }
        io_.maybe_flush();
    }

    void row(const std::vector<Value> &values) override
    {
        if (stopped()) {
            return;
        }
        for (const auto &v : values) {
            if (v.source != nullptr) {
                row_in_pieces(values);
                return;
            }
        }
        put_row(io_.out(), wires_, values);
        io_.maybe_flush();
    }

    void compute_row(int id, const std::vector<Value> &values) override
    {
        if (stopped()) {
            return;
        }
        auto it = compute_.find(id);
        if (it == compute_.end()) {
            return;
        }
        put_altrow(io_.out(), id, it->second, values);
        io_.maybe_flush();
    }

    void message(const Message &msg) override
    {
        if (stopped()) {
            return;
        }
        release_done();
        put_eed(io_.out(), msg, server_);
        io_.maybe_flush();
    }

    void done(DoneKind kind, bool, bool error, int64_t count) override
    {
        if (stopped()) {
            return;
        }
        release_done();
        release_status();
        uint16_t status = 0;
        if (error) {
            status |= kDoneError;
        }
        if (count >= 0) {
            status |= kDoneCount;
        }
        uint8_t token =
                kind == DoneKind::Done
                        ? tok::kDone
                        : (kind == DoneKind::DoneProc ? tok::kDoneProc
                                                      : tok::kDoneInProc);
        held_.clear();
        put_done(held_, token, status, count);
        sent_done_ = true;
    }

    void return_status(int32_t status) override
    {
        if (stopped()) {
            return;
        }
        /* Held until the parameters or the DONE that must follow it at
         * once, or FreeTDS drops it: a message in between goes first. */
        release_done();
        status_ = status;
        status_held_ = true;
    }

    void params(const std::vector<Column> &cols,
            const std::vector<Value> &values) override
    {
        if (stopped()) {
            return;
        }
        release_done();
        release_status();
        std::vector<WireColumn> w;
        for (const auto &c : cols) {
            w.push_back(wire_column(c));
        }
        put_paramfmt(io_.out(), cols, w);
        put_params(io_.out(), w, values);
        io_.maybe_flush();
    }

    void database_changed(
            const std::string &new_db, const std::string &old_db) override
    {
        if (stopped()) {
            return;
        }
        release_done();
        put_envchange(io_.out(), kEnvDatabase, new_db, old_db);
    }

    bool attention() override
    {
        if (stopped()) {
            return true;
        }
        if ((++calls_ & 63) == 0) {
            io_.poll_attention();
        }
        return stopped();
    }

    bool wait_for_attention(int64_t ms) override
    {
        if (stopped()) {
            return true;
        }
        return io_.wait_attention(ms);
    }

    /* An error of the wire layer itself, ending the statement. */
    void fail(int number, const std::string &text)
    {
        Message m;
        m.number = number;
        m.severity = 16;
        m.text = text;
        message(m);
        done(DoneKind::Done, false, true, -1);
    }

    /* Ends the reply: the held DONE goes out as the last one, or a
     * DONE(ATTN) follows everything when the client cancelled. */
    void finish()
    {
        release_status();
        bool owed = io_.take_owed_ack();
        if (io_.attention_seen() || owed) {
            release_done();
            put_done(io_.out(), tok::kDone, kDoneAttn, 0);
            io_.clear_attention();
        } else if (!held_.empty()) {
            io_.out().append(held_);
            held_.clear();
        } else if (!sent_done_) {
            put_done(io_.out(), tok::kDone, 0, 0);
        } else {
            /* The last token was not a DONE (a lone ROW, say): close the
             * reply properly. */
            put_done(io_.out(), tok::kDone, 0, 0);
        }
        io_.flush(true);
    }

  private:
    bool stopped() const { return io_.attention_seen() || io_.broken(); }

    /* A row with a value read from a source: the value is copied into the
     * output in pieces, flushed as they fill packets, so it is never held
     * whole. Once an attention has arrived the rest of the value is sent
     * as zeros: the row token must be finished before the acknowledgment.
     */
    void row_in_pieces(const std::vector<Value> &values)
    {
        constexpr size_t kPiece = 65536;
        std::string &out = io_.out();
        put_u8(out, tok::kRow);
        for (size_t i = 0; i < wires_.size(); i++) {
            static const Value missing = [] {
                Value v;
                v.is_null = true;
                return v;
            }();
            const Value &v = i < values.size() ? values[i] : missing;
            const WireColumn &w = wires_[i];
            if (v.source == nullptr
                    || (w.type != tds::kText && w.type != tds::kImage)) {
                put_value(out, w, v);
                continue;
            }
            int64_t len = v.source->length();
            len = len < 0 ? 0 : (len > 0x7fffffff ? 0x7fffffff : len);
            put_u8(out, 16);
            out.append(reinterpret_cast<const char *>(v.txptr.data()), 16);
            out.append(reinterpret_cast<const char *>(v.timestamp.data()), 8);
            put_u32(out, uint32_t(len));
            bool failed = false;
            while (len > 0 && !io_.broken()) {
                size_t n = size_t(len) < kPiece ? size_t(len) : kPiece;
                size_t start = out.size();
                out.resize(start + n); /* zeros unless read fills it */
                long got = -1;
                if (!failed && !stopped()) {
                    got = v.source->read(&out[start], n);
                }
                if (got <= 0) {
                    failed = true;
                    got = long(n);
                }
                out.resize(start + size_t(got));
                len -= got;
                io_.maybe_flush();
            }
        }
        io_.maybe_flush();
    }

    void release_status()
    {
        if (status_held_ && !stopped()) {
            put_return_status(io_.out(), status_);
        }
        status_held_ = false;
    }

    /* Another token follows the held DONE: it goes out with MORE. */
    void release_done()
    {
        if (held_.empty()) {
            return;
        }
        held_[1] = char(uint8_t(held_[1]) | kDoneMore);
        io_.out().append(held_);
        held_.clear();
    }

    PacketIO &io_;
    const std::string &server_;
    std::vector<WireColumn> wires_;                  /* current result set */
    std::map<int, std::vector<WireColumn>> compute_; /* its compute rows */
    std::string held_;         /* the latest DONE, not yet sent */
    bool sent_done_ = false;   /* any DONE produced in this reply */
    bool status_held_ = false; /* a RETURNSTATUS waits in status_ */
    int32_t status_ = 0;
    unsigned calls_ = 0; /* attention() calls, to poll now and then */
};

/* The data of one BULK message, read packet by packet as the statement
 * layer asks for it. */
class WireBulkReader : public BulkReader {
  public:
    WireBulkReader(PacketIO &io, const Packet &first) : io_(io)
    {
        take(first);
        /* The value starts after a 4-byte length. */
        while (chunk_.size() < 4 && !last_ && next()) {
        }
        if (chunk_.size() < 4) {
            failed_ = true;
            return;
        }
        const auto *p = reinterpret_cast<const uint8_t *>(chunk_.data());
        declared_ = int64_t(p[0]) | (int64_t(p[1]) << 8) | (int64_t(p[2]) << 16)
                    | (int64_t(p[3]) << 24);
        pos_ = 4;
    }

    long read(void *buf, size_t n) override
    {
        if (failed_) {
            return -1;
        }
        while (pos_ == chunk_.size()) {
            if (last_) {
                return 0;
            }
            if (!next()) {
                return -1;
            }
        }
        size_t k = chunk_.size() - pos_;
        if (k > n) {
            k = n;
        }
        std::memcpy(buf, chunk_.data() + pos_, k);
        pos_ += k;
        return long(k);
    }

    int64_t declared_length() const override { return declared_; }

    /* Reads and discards what the statement layer did not consume. */
    void drain()
    {
        while (!failed_ && !last_) {
            if (!next()) {
                break;
            }
        }
    }

    /* The client broke the protocol inside the message. */
    bool protocol_error() const { return protocol_error_; }
    /* An attention ended the message before its last packet. */
    bool cut() const { return cut_; }

  private:
    void take(const Packet &pkt)
    {
        chunk_.assign(reinterpret_cast<const char *>(pkt.data), pkt.size);
        pos_ = 0;
        last_ = pkt.last();
    }

    bool next()
    {
        Packet pkt;
        try {
            if (!io_.read_packet(pkt)) {
                failed_ = true;
                protocol_error_ = true;
                return false;
            }
        } catch (const ConnectionLost &) {
            failed_ = true;
            protocol_error_ = true;
            return false;
        }
        if (pkt.type == kPacketAttention) {
            /* The client gave up on the value. */
            io_.note_attention();
            failed_ = true;
            cut_ = true;
            return false;
        }
        if (pkt.type != kPacketBulk) {
            failed_ = true;
            protocol_error_ = true;
            return false;
        }
        take(pkt);
        return true;
    }

  private:
    PacketIO &io_;
    std::string chunk_; /* the current packet's payload */
    size_t pos_ = 0;    /* next unread byte of chunk_ */
    bool last_ = false; /* chunk_ is the message's last packet */
    bool failed_ = false;
    bool protocol_error_ = false;
    bool cut_ = false;
    int64_t declared_ = -1;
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
    WireSink sink(io, cfg.server_name);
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

/*
 * handle_bulk --
 *
 *	A BULK message: the data of the writetext just executed.
 */
bool
handle_bulk(Session &session, PacketIO &io, const WireConfig &cfg,
        const Packet &first)
{
    WireSink sink(io, cfg.server_name);
    WireBulkReader reader(io, first);
    try {
        run_bulk(session, reader, sink);
    } catch (const std::exception &e) {
        sink.fail(kMsgInternal,
                std::string("Internal error in the server: ") + e.what());
    }
    reader.drain();
    if (reader.protocol_error()) {
        return false;
    }
    if (reader.cut()) {
        /* The client is still in the middle of sending: it will read the
         * acknowledgment after its next request. */
        io.clear_attention();
        io.owe_ack();
        return true;
    }
    sink.finish();
    return !io.broken();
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
        case kPacketBulk:
            if (!handle_bulk(*session, io, cfg, pkt)) {
                return;
            }
            break;
        case kPacketAttention: {
            /* A cancel after the reply was complete still wants its
             * DONE(ATTN). */
            io.note_attention();
            WireSink sink(io, cfg.server_name);
            sink.finish();
            break;
        }
        default: {
            /* Skip the rest of the message, then say why nothing ran. */
            msg.clear();
            io.read_rest(pkt, msg, kMaxBatch);
            WireSink sink(io, cfg.server_name);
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
        serve(fd, server, cfg, spid, no_room);
    } catch (const ConnectionLost &) {
        /* Dropped: the client broke the protocol or went away. */
    } catch (const std::exception &e) {
        std::fprintf(
                stderr, "kestrin-standin: connection %d: %s\n", spid, e.what());
    }
}

} // namespace standin
