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
