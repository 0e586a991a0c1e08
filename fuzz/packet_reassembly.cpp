/*
 * packet_reassembly.cpp --
 *
 *	Fuzz target for the stand-in's packet layer: any byte stream is fed
 *	through a socket to PacketIO, read as the connection loop reads it
 *	(a first packet, then the rest of its message up to a size limit),
 *	and the messages, the attention cuts and the point where the
 *	connection is dropped must match a plain reading of the packet
 *	headers.
 */

#include "wire/packet.h"

#include "fuzz_check.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kLimit = 3000; /* small, so the size check is reached */

/* What the reader saw, in order: a message (type and bytes), an
 * attention that cut a message short, or the end ("eof", "lost"). */
std::vector<std::string>
reference(const uint8_t *data, size_t size)
{
    std::vector<std::string> events;
    size_t pos = 0;
    auto packet = [&](uint8_t &type, uint8_t &status, std::string &body) {
        if (size - pos < 8) {
            return pos == size ? 0 : -1;
        }
        size_t len = (size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (len < 8 || size - pos < len) {
            return -1;
        }
        type = data[pos];
        status = data[pos + 1];
        body.assign(reinterpret_cast<const char *>(data) + pos + 8, len - 8);
        pos += len;
        return 1;
    };
    for (;;) {
        uint8_t type = 0, status = 0;
        std::string body;
        int r = packet(type, status, body);
        if (r == 0) {
            events.push_back("eof");
            return events;
        }
        if (r < 0) {
            events.push_back("lost");
            return events;
        }
        if (type == standin::kPacketAttention) {
            events.push_back("attention");
            continue;
        }
        std::string message;
        uint8_t first = type;
        for (;;) {
            if (message.size() + body.size() > kLimit) {
                events.push_back("lost");
                return events;
            }
            message += body;
            if (status & standin::kStatusLast) {
                events.push_back(std::to_string(first) + ":" + message);
                break;
            }
            r = packet(type, status, body);
            if (r <= 0) {
                events.push_back("lost");
                return events;
            }
            if (type == standin::kPacketAttention) {
                events.push_back("cut");
                break;
            }
            if (type != first) {
                events.push_back("lost");
                return events;
            }
        }
    }
}

std::vector<std::string>
actual(const uint8_t *data, size_t size)
{
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < size) {
            ssize_t n = write(fds[1], data + done, size - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        shutdown(fds[1], SHUT_WR);
    });
    std::vector<std::string> events;
    {
        standin::PacketIO io(fds[0]);
        try {
            for (;;) {
                standin::Packet pkt;
                if (!io.read_packet(pkt)) {
                    events.push_back("eof");
                    break;
                }
                if (pkt.type == standin::kPacketAttention) {
                    events.push_back("attention");
                    continue;
                }
                uint8_t type = pkt.type;
                std::string message;
                if (io.read_rest(pkt, message, kLimit)) {
                    events.push_back(std::to_string(type) + ":" + message);
                } else {
                    events.push_back("cut");
                }
            }
        } catch (const standin::ConnectionLost &) {
            events.push_back("lost");
        }
    }
    /* Let the writer finish before the sockets go. */
    shutdown(fds[0], SHUT_RDWR);
    writer.join();
    close(fds[0]);
    close(fds[1]);
    return events;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FUZZ_CHECK(actual(data, size) == reference(data, size));
    return 0;
}
