/*
 * reply.cpp --
 *
 *	The reply sink and the BULK reader every protocol family uses (see
 *	reply.h). The sink keeps the reply as whole tokens in the output
 *	buffer and holds back the latest DONE until it knows whether more
 *	follows, so the MORE bits are right whatever the statement layer says.
 *	Once an attention has arrived it drops further output and ends the
 *	reply with DONE(ATTN).
 */

#include "wire/reply.h"

#include "wire/tokens.h"

#include <cstring>

namespace standin {

namespace {

const Value &
missing_value()
{
    static const Value v = [] {
        Value n;
        n.is_null = true;
        return n;
    }();
    return v;
}

void
append_u32(std::string &out, uint32_t v)
{
    char b[4] = {char(uint8_t(v)), char(uint8_t(v >> 8)),
            char(uint8_t(v >> 16)), char(uint8_t(v >> 24))};
    out.append(b, 4);
}

} // namespace

void
FamilySink::result_format(const std::vector<Column> &cols)
{
    if (stopped()) {
        return;
    }
    release_done();
    enc_.result_format(io_.out(), cols);
    io_.maybe_flush();
}

void
FamilySink::compute_formats(const std::vector<ComputeClause> &clauses)
{
    if (stopped()) {
        return;
    }
    release_done();
    enc_.compute_formats(io_.out(), clauses);
    io_.maybe_flush();
}

void
FamilySink::row(const std::vector<Value> &values)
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
    enc_.row(io_.out(), values);
    io_.maybe_flush();
}

void
FamilySink::compute_row(int id, const std::vector<Value> &values)
{
    if (stopped()) {
        return;
    }
    enc_.compute_row(io_.out(), id, values);
    io_.maybe_flush();
}

void
FamilySink::message(const Message &msg)
{
    if (stopped()) {
        return;
    }
    release_done();
    enc_.message(io_.out(), msg);
    io_.maybe_flush();
}

void
FamilySink::done(DoneKind kind, bool, bool error, int64_t count)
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
    held_.clear();
    enc_.done(held_, kind, status, count);
    sent_done_ = true;
}

void
FamilySink::return_status(int32_t status)
{
    if (stopped()) {
        return;
    }
    /* Held until the parameters or the DONE that must follow it at once,
     * or FreeTDS drops it: a message in between goes first. */
    release_done();
    status_ = status;
    status_held_ = true;
}

void
FamilySink::params(
        const std::vector<Column> &cols, const std::vector<Value> &values)
{
    if (stopped()) {
        return;
    }
    release_done();
    release_status();
    enc_.params(io_.out(), cols, values);
    io_.maybe_flush();
}

void
FamilySink::database_changed(
        const std::string &new_db, const std::string &old_db)
{
    if (stopped()) {
        return;
    }
    release_done();
    enc_.database_changed(io_.out(), new_db, old_db);
}

void
FamilySink::transaction_changed(TranChange change)
{
    if (stopped()) {
        return;
    }
    release_done();
    enc_.transaction_changed(io_.out(), change);
}

bool
FamilySink::attention()
{
    if (stopped()) {
        return true;
    }
    if ((++calls_ & 63) == 0) {
        io_.poll_attention();
    }
    return stopped();
}

bool
FamilySink::wait_for_attention(int64_t ms)
{
    if (stopped()) {
        return true;
    }
    return io_.wait_attention(ms);
}

void
FamilySink::fail(int number, const std::string &text)
{
    Message m;
    m.number = number;
    m.severity = 16;
    m.text = text;
    message(m);
    done(DoneKind::Done, false, true, -1);
}

void
FamilySink::finish()
{
    release_status();
    bool owed = io_.take_owed_ack();
    if (io_.attention_seen() || owed) {
        release_done();
        if (enc_.ack_in_own_message()) {
            /* The cancelled reply ends where it stopped, on a token
             * boundary; the acknowledgment is the next message. */
            io_.flush(true);
        }
        enc_.done(io_.out(), DoneKind::Done, kDoneAttn, 0);
        io_.clear_attention();
    } else if (!held_.empty()) {
        io_.out().append(held_);
        held_.clear();
    } else {
        /* No DONE at all, or the last token was not one (a lone ROW,
         * say): close the reply properly. */
        enc_.done(io_.out(), DoneKind::Done, 0, 0);
    }
    io_.flush(true);
}

/*
 * row_in_pieces --
 *
 *	A row with a value read from a source. Where the family sends the
 *	source's bytes unchanged, they are copied into the output in pieces,
 *	flushed as they fill packets, so the value is never held whole. Once
 *	an attention has arrived the rest of the value is sent as zeros: the
 *	row token must be finished before the acknowledgment. Otherwise the
 *	value is read whole first and encoded as any other.
 */
void
FamilySink::row_in_pieces(const std::vector<Value> &values)
{
    constexpr size_t kPiece = 65536;
    std::string &out = io_.out();
    size_t ncols = enc_.columns();
    bool raw = true;
    for (size_t i = 0; i < values.size(); i++) {
        if (values[i].source != nullptr && !enc_.streams_raw(i)) {
            raw = false;
        }
    }
    if (!raw) {
        std::vector<Value> whole = values;
        for (size_t i = 0; i < whole.size(); i++) {
            Value &v = whole[i];
            if (v.source == nullptr) {
                continue;
            }
            char buf[kPiece];
            long got;
            while ((got = v.source->read(buf, sizeof buf)) > 0) {
                v.bytes.append(buf, size_t(got));
            }
            v.source = nullptr;
        }
        enc_.row(out, whole);
        io_.maybe_flush();
        return;
    }
    /* ROW has the same code in every family. */
    out.push_back(char(0xD1));
    for (size_t i = 0; i < ncols; i++) {
        const Value &v = i < values.size() ? values[i] : missing_value();
        if (v.source == nullptr || !enc_.streams_raw(i)) {
            enc_.value(out, i, v);
            continue;
        }
        int64_t len = v.source->length();
        len = len < 0 ? 0 : (len > 0x7fffffff ? 0x7fffffff : len);
        out.push_back(char(16));
        out.append(reinterpret_cast<const char *>(v.txptr.data()), 16);
        out.append(reinterpret_cast<const char *>(v.timestamp.data()), 8);
        append_u32(out, uint32_t(len));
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

void
FamilySink::release_status()
{
    if (status_held_ && !stopped()) {
        enc_.return_status(io_.out(), status_);
    }
    status_held_ = false;
}

/* Another token follows the held DONE: it goes out with MORE. */
void
FamilySink::release_done()
{
    if (held_.empty()) {
        return;
    }
    held_[1] = char(uint8_t(held_[1]) | kDoneMore);
    io_.out().append(held_);
    held_.clear();
}

WireBulkReader::WireBulkReader(PacketIO &io, const Packet &first) : io_(io)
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

long
WireBulkReader::read(void *buf, size_t n)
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

void
WireBulkReader::drain()
{
    while (!failed_ && !last_) {
        if (!next()) {
            break;
        }
    }
}

void
WireBulkReader::take(const Packet &pkt)
{
    chunk_.assign(reinterpret_cast<const char *>(pkt.data), pkt.size);
    pos_ = 0;
    last_ = pkt.last();
}

bool
WireBulkReader::next()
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

/* After a writetext the server refused, FreeTDS still switches the
 * connection to BULK mode, so the next language batch arrives as BULK
 * data: its LANGUAGE token (0x21, a 4-byte length, a status byte, the SQL)
 * with the first four bytes taken for the BULK length. Returns true and
 * the SQL when `data` is such a batch. */
static bool
misrouted_batch(BulkReader &data, std::string &sql)
{
    int64_t head = data.declared_length();
    if (head < 0 || (head & 0xff) != 0x21) {
        return false;
    }
    std::string all;
    char buf[65536];
    long n;
    while ((n = data.read(buf, sizeof buf)) > 0) {
        all.append(buf, static_cast<size_t>(n));
        if (all.size() > (64u << 20)) {
            return false;
        }
    }
    if (n < 0 || all.size() < 2) {
        return false;
    }
    uint64_t len =
            (static_cast<uint64_t>(head) >> 8)
            | (static_cast<uint64_t>(static_cast<unsigned char>(all[0])) << 24);
    if (len < 1 || len - 1 > all.size() - 2 || all[1] != 0) {
        return false;
    }
    sql = all.substr(2, static_cast<size_t>(len - 1));
    return true;
}

/* The rows of a bulk copy in, read whole and decoded in the layout of the
 * family's protocol. A message too short for a row holds none (the end of
 * a copy sent in batches); an attention leaves the table as it was. */
static void
copy_rows(Session &session, WireBulkReader &reader,
        const std::vector<Column> &cols, BulkRowDecoder decode, ReplySink &sink)
{
    std::string data;
    int64_t head = reader.declared_length();
    if (head >= 0) {
        for (int i = 0; i < 4; i++) {
            data.push_back(char((head >> (8 * i)) & 0xff));
        }
    }
    char buf[65536];
    long n = 0;
    while (head >= 0 && (n = reader.read(buf, sizeof buf)) > 0) {
        data.append(buf, size_t(n));
    }
    std::vector<std::vector<Value>> rows;
    std::string error;
    if (n < 0 || reader.cut() || reader.protocol_error()) {
        error = "the bulk copy was cancelled";
    } else if (decode == nullptr) {
        error = "bulk copy in is not served over this protocol";
    } else {
        decode(data, cols, rows, error);
    }
    bulk_copy_rows(session, rows, error, sink);
}

bool
serve_bulk(Session &session, PacketIO &io, FamilySink &sink,
        const Packet &first, BulkRowDecoder decode)
{
    WireBulkReader reader(io, first);
    std::vector<Column> copy;
    try {
        if (bulk_copy_columns(session, copy)) {
            copy_rows(session, reader, copy, decode, sink);
        } else {
            std::string sql;
            if (!text_write_pending(session) && misrouted_batch(reader, sql)) {
                run_batch(session, sql, sink);
            } else {
                run_bulk(session, reader, sink);
            }
        }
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

} // namespace standin
