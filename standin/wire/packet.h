/*
 * packet.h --
 *
 *	Packet-level I/O of one client connection: reading the packets of a
 *	request, writing a reply as packets of the agreed size, and noticing an
 *	attention (cancel) packet while a reply is being written.
 */

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

/* Packet types (the first header byte). */
constexpr uint8_t kPacketLogin = 0x02;
constexpr uint8_t kPacketReply = 0x04;
constexpr uint8_t kPacketAttention = 0x06;
constexpr uint8_t kPacketBulk = 0x07;
constexpr uint8_t kPacketNormal = 0x0F;
constexpr uint8_t kPacketPrelogin = 0x12;

constexpr size_t kHeaderSize = 8;
constexpr uint8_t kStatusLast = 0x01;

/* The client broke the protocol (bad header, impossible length, truncated
 * record) or went away: the connection is dropped, nothing else. */
class ConnectionLost : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/* One packet as read; `data` stays valid until the next read. */
struct Packet {
    uint8_t type = 0;
    uint8_t status = 0;
    const uint8_t *data = nullptr;
    size_t size = 0;
    bool last() const { return (status & kStatusLast) != 0; }
};

class PacketIO {
  public:
    /* The descriptor stays the caller's to close. */
    explicit PacketIO(int fd);
    PacketIO(const PacketIO &) = delete;
    PacketIO &operator=(const PacketIO &) = delete;

    int fd() const { return fd_; }

    /* Reads the next packet. Returns false on end of file at a packet
     * boundary; throws ConnectionLost on a bad header or a broken stream. */
    bool read_packet(Packet &pkt);

    /* Reads the rest of a message whose first packet is `first`, appending
     * the payloads to `data`. Returns false if an attention packet cut the
     * message short (the partial data is then meaningless). */
    bool read_rest(const Packet &first, std::string &data, size_t limit);

    /* Output: tokens are appended to out() whole; flush() sends every full
     * packet, or everything with the last packet marked when `final`. */
    std::string &out() { return out_; }
    void maybe_flush()
    {
        if (out_.size() - out_pos_ >= kFlushBytes) {
            flush(false);
        }
    }
    void flush(bool final);
    void set_packet_size(size_t size) { packet_size_ = size; }
    /* The session id every reply packet carries (TDS 7 clients read it
     * there); 0 until set. */
    void set_spid(unsigned spid) { spid_ = spid; }
    size_t packet_size() const { return packet_size_; }

    /* Non-blocking check for an attention packet from the client. Consumes
     * it and remembers it; also notices a closed connection. */
    void poll_attention();
    /* Waits up to `ms` for an attention or the end of the connection. */
    bool wait_attention(int64_t ms);
    bool attention_seen() const { return attention_; }
    void clear_attention() { attention_ = false; }
    /* An attention packet was read by read_packet. */
    void note_attention() { attention_ = true; }
    /* An attention cut a request short while the client was still sending
     * it. FreeTDS reads nothing then; it reads its acknowledgment only
     * after its next request, so DONE(ATTN) goes at the end of that
     * request's reply. */
    void owe_ack() { ack_owed_ = true; }
    bool take_owed_ack()
    {
        bool owed = ack_owed_;
        ack_owed_ = false;
        return owed;
    }
    /* The client closed or reset the connection, or a deadline passed. */
    bool broken() const { return broken_; }

    /* Reads that wait for the client give up at `deadline`, which breaks
     * the connection: a login must arrive whole in its time. */
    void set_deadline(std::chrono::steady_clock::time_point deadline)
    {
        deadline_ = deadline;
        has_deadline_ = true;
    }
    void clear_deadline() { has_deadline_ = false; }

  private:
    static constexpr size_t kFlushBytes = 32768;

    bool fill(size_t need); /* reads until `need` bytes are buffered */
    bool read_some(bool block);
    bool wait_readable(); /* false when the deadline passes first */
    void take_attention();
    void write_all(const uint8_t *p, size_t n);

    int fd_;
    std::vector<uint8_t> in_;   /* bytes read, not yet consumed */
    size_t in_pos_ = 0;         /* first unconsumed byte of in_ */
    size_t in_end_ = 0;         /* end of the bytes read */
    std::string out_;           /* reply payload not yet sent */
    size_t out_pos_ = 0;        /* first unsent byte of out_ */
    std::vector<uint8_t> wire_; /* packets being written */
    size_t packet_size_ = 512;
    unsigned spid_ = 0;
    bool attention_ = false;
    bool broken_ = false;
    bool ack_owed_ = false; /* see owe_ack */
    bool has_deadline_ = false;
    std::chrono::steady_clock::time_point deadline_; /* see set_deadline */
};

} // namespace standin
