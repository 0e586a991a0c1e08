/*
 * tds7_charset.cpp --
 *
 *	UTF-8, UTF-16LE and Windows-1252 conversions for the TDS 7 family.
 *	Runs of ASCII, by far the most common text, are copied or widened
 *	without decoding.
 */

#include "wire/tds7_charset.h"

#include "unicode.h"

namespace standin {

namespace {

/* Decodes one UTF-8 character at s[i], advancing i; a malformed or
 * overlong sequence yields U+FFFD and skips one byte. */
uint32_t
next_char(const char *s, size_t n, size_t &i)
{
    return next_utf8(reinterpret_cast<const unsigned char *>(s), n, i,
            Malformed::Replace);
}

void
put_unit(std::string &out, uint32_t u)
{
    out.push_back(char(uint8_t(u)));
    out.push_back(char(uint8_t(u >> 8)));
}

} // namespace

void
utf8_to_utf16(std::string &out, const char *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            out.push_back('\0');
            i++;
            continue;
        }
        uint32_t cp = next_char(s, n, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_unit(out, 0xD800 + (cp >> 10));
            put_unit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_unit(out, cp);
        }
    }
}

std::string
utf8_to_utf16(const std::string &s)
{
    std::string out;
    out.reserve(s.size() * 2);
    utf8_to_utf16(out, s.data(), s.size());
    return out;
}

std::string
utf16_to_utf8(const uint8_t *p, size_t nbytes)
{
    std::string out;
    out.reserve(nbytes / 2);
    size_t n = nbytes / 2;
    for (size_t i = 0; i < n; i++) {
        uint32_t u = uint32_t(p[2 * i]) | (uint32_t(p[2 * i + 1]) << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t lo =
                    uint32_t(p[2 * i + 2]) | (uint32_t(p[2 * i + 3]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i++;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        put_utf8(out, u);
    }
    return out;
}

void
utf8_to_cp1252(std::string &out, const char *s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        uint8_t c = uint8_t(s[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            i++;
            continue;
        }
        int b = cp1252_byte(next_char(s, n, i));
        out.push_back(b < 0 ? '?' : char(b));
    }
}

std::string
cp1252_to_utf8(const uint8_t *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        put_utf8(out, cp1252_char(c));
    }
    return out;
}

size_t
utf16_units(const std::string &s)
{
    size_t units = 0;
    size_t i = 0;
    while (i < s.size()) {
        if (uint8_t(s[i]) < 0x80) {
            i++;
            units++;
            continue;
        }
        units += next_char(s.data(), s.size(), i) >= 0x10000 ? 2 : 1;
    }
    return units;
}

} // namespace standin
