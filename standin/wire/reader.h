/*
 * reader.h --
 *
 *	Reading the little-endian fields of a request, as both families'
 *	decoders do: every read checks the request's end and throws
 *	BadRequest past it.
 */

#pragma once

#include "wire/peers.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

/* Reads little-endian fields of a request, throwing at its end. */
class Reader {
  public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}

    size_t pos() const { return pos_; }
    size_t left() const { return n_ - pos_; }
    bool at_end() const { return pos_ >= n_; }
    const uint8_t *here() const { return p_ + pos_; }

    void need(size_t k) const
    {
        if (k > n_ - pos_) {
            throw BadRequest{"The request ends in the middle of a token."};
        }
    }
    uint8_t u8()
    {
        need(1);
        return p_[pos_++];
    }
    uint16_t u16()
    {
        need(2);
        uint16_t v = uint16_t(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t u32()
    {
        need(4);
        uint32_t v = uint32_t(p_[pos_]) | (uint32_t(p_[pos_ + 1]) << 8)
                     | (uint32_t(p_[pos_ + 2]) << 16)
                     | (uint32_t(p_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    uint64_t u64()
    {
        uint64_t lo = u32();
        uint64_t hi = u32();
        return lo | (hi << 32);
    }
    std::string bytes(size_t k)
    {
        need(k);
        std::string s(reinterpret_cast<const char *>(p_ + pos_), k);
        pos_ += k;
        return s;
    }
    void skip(size_t k)
    {
        need(k);
        pos_ += k;
    }

  private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

} // namespace standin
