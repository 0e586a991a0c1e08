/*
 * packet.cpp --
 *
 *	Reading request packets and writing reply packets for one connection.
 *	Replies are gathered in a payload buffer of whole tokens and written as
 *	many packets per system call; after every such write the socket is
 *	polled, so that an attention arriving during a long reply is seen while
 *	the reply is still being produced.
 */

#include "wire/packet.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

PacketIO::PacketIO(int fd) : fd_(fd), in_(65536 + kHeaderSize)
{
    out_.reserve(kFlushBytes * 2);
}

/*
 * read_some --
 *
 *	One recv into the free space at the end of the input buffer. Returns
 *	true if bytes arrived; sets broken_ on end of file or an error.
 */
bool
PacketIO::read_some(bool block)
{
    if (broken_ || in_end_ == in_.size()) {
        return false;
    }
    if (block && has_deadline_ && !wait_readable()) {
        broken_ = true;
        return false;
    }
    for (;;) {
        ssize_t n = ::recv(fd_, in_.data() + in_end_, in_.size() - in_end_,
                block ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            in_end_ += static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        broken_ = true;
        return false;
    }
}

/*
 * wait_readable --
 *
 *	Waits until the socket has something to read, or the deadline
 *	passes (false).
 */
bool
PacketIO::wait_readable()
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline_ - Clock::now())
                            .count();
        if (left <= 0) {
            return false;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        int r = ::poll(&p, 1, left > 1000000 ? 1000000 : int(left));
        if (r > 0) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

/*
 * fill --
 *
 *	Makes sure `need` unconsumed bytes are buffered, moving what is left
 *	to the front first when the tail has no room. False at end of file.
 */
bool
PacketIO::fill(size_t need)
{
    while (in_end_ - in_pos_ < need) {
        if (in_pos_ + need > in_.size()) {
            std::memmove(in_.data(), in_.data() + in_pos_, in_end_ - in_pos_);
            in_end_ -= in_pos_;
            in_pos_ = 0;
            if (need > in_.size()) {
                in_.resize(need);
            }
        }
        if (!read_some(true)) {
            return false;
        }
    }
    return true;
}

bool
PacketIO::read_packet(Packet &pkt)
{
    if (!fill(kHeaderSize)) {
        if (in_end_ == in_pos_) {
            return false;
        }
        throw ConnectionLost("connection closed inside a packet header");
    }
    const uint8_t *h = in_.data() + in_pos_;
    size_t len = (size_t(h[2]) << 8) | h[3];
    if (len < kHeaderSize) {
        throw ConnectionLost("packet length below the header size");
    }
    if (!fill(len)) {
        throw ConnectionLost("connection closed inside a packet");
    }
    h = in_.data() + in_pos_;
    pkt.type = h[0];
    pkt.status = h[1];
    pkt.data = h + kHeaderSize;
    pkt.size = len - kHeaderSize;
    in_pos_ += len;
    return true;
}

bool
PacketIO::read_rest(const Packet &first, std::string &data, size_t limit)
{
    Packet pkt = first;
    for (;;) {
        if (data.size() + pkt.size > limit) {
            throw ConnectionLost("request larger than the server accepts");
        }
        data.append(reinterpret_cast<const char *>(pkt.data), pkt.size);
        if (pkt.last()) {
            return true;
        }
        if (!read_packet(pkt)) {
            throw ConnectionLost("connection closed inside a request");
        }
        if (pkt.type == kPacketAttention) {
            attention_ = true;
            return false;
        }
        if (pkt.type != first.type) {
            throw ConnectionLost("packet type changed inside a request");
        }
    }
}

/*
 * take_attention --
 *
 *	Consumes attention packets at the front of the input buffer. Anything
 *	else stays where it is for the next read_packet.
 */
void
PacketIO::take_attention()
{
    while (in_end_ - in_pos_ >= kHeaderSize
            && in_[in_pos_] == kPacketAttention) {
        size_t len = (size_t(in_[in_pos_ + 2]) << 8) | in_[in_pos_ + 3];
        if (len < kHeaderSize || in_end_ - in_pos_ < len) {
            break;
        }
        in_pos_ += len;
        attention_ = true;
    }
}

void
PacketIO::poll_attention()
{
    if (broken_) {
        return;
    }
    /* The attention may have come in the same read as the request. */
    take_attention();
    struct pollfd p = {fd_, POLLIN, 0};
    if (!attention_ && ::poll(&p, 1, 0) > 0) {
        read_some(false);
        take_attention();
    }
}

bool
PacketIO::wait_attention(int64_t ms)
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    take_attention();
    while (!attention_ && !broken_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now())
                            .count();
        if (left <= 0) {
            return false;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        int r = ::poll(&p, 1, left > 1000000 ? 1000000 : int(left));
        if (r > 0) {
            if (!read_some(false) && !broken_) {
                /* Readable but no room left: the buffer holds a request
                 * that is not an attention, so only the time can pass. */
                std::this_thread::sleep_for(
                        std::chrono::milliseconds(left < 10 ? left : 10));
            }
            take_attention();
        }
    }
    return true;
}

void
PacketIO::write_all(const uint8_t *p, size_t n)
{
    while (n > 0 && !broken_) {
        ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            broken_ = true;
        }
    }
}

/*
 * flush --
 *
 *	Sends the buffered payload as packets of the agreed size. Unless
 *	`final`, only whole packets go out and at least one byte stays behind,
 *	so the reply's last packet (status 0x01) always carries data.
 */
void
PacketIO::flush(bool final)
{
    if (broken_) {
        out_.clear();
        out_pos_ = 0;
        return;
    }
    const size_t body = packet_size_ - kHeaderSize;
    size_t pending = out_.size() - out_pos_;
    size_t npackets;
    if (final) {
        npackets = (pending + body - 1) / body;
    } else {
        npackets = pending > 0 ? (pending - 1) / body : 0;
    }
    if (npackets == 0) {
        return;
    }
    size_t bytes = final ? pending : npackets * body;
    wire_.resize(bytes + npackets * kHeaderSize);
    uint8_t *w = wire_.data();
    const char *src = out_.data() + out_pos_;
    size_t left = bytes;
    for (size_t i = 0; i < npackets; i++) {
        size_t chunk = left < body ? left : body;
        size_t len = chunk + kHeaderSize;
        w[0] = kPacketReply;
        w[1] = (final && i + 1 == npackets) ? kStatusLast : 0;
        w[2] = uint8_t(len >> 8);
        w[3] = uint8_t(len);
        w[4] = uint8_t(spid_ >> 8);
        w[5] = uint8_t(spid_);
        w[6] = w[7] = 0;
        std::memcpy(w + kHeaderSize, src, chunk);
        w += len;
        src += chunk;
        left -= chunk;
    }
    write_all(wire_.data(), wire_.size());
    out_pos_ += bytes;
    if (out_pos_ == out_.size()) {
        out_.clear();
        out_pos_ = 0;
    } else {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
    }
    if (!final) {
        poll_attention();
    }
}

} // namespace standin
