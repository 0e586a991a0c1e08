/*
 * tds7_charset.cpp --
 *
 *	UTF-8, UTF-16LE and Windows-1252 conversions for the TDS 7 family.
 *	Runs of ASCII, by far the most common text, are copied or widened
 *	without decoding.
 */

#include "wire/tds7_charset.h"

#include "engine.h"

namespace standin {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

/* Decodes one UTF-8 character at s[i], advancing i; a malformed or
 * overlong sequence yields U+FFFD and skips one byte. */
uint32_t
next_char(const char *s, size_t n, size_t &i)
{
    auto b = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) {
        i++;
        return c;
    }
    size_t len;
    uint32_t cp;
    uint32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        i++;
        return kReplacement;
    }
    if (i + len > n) {
        i++;
        return kReplacement;
    }
    for (size_t k = 1; k < len; k++) {
        if ((b(i + k) & 0xC0) != 0x80) {
            i++;
            return kReplacement;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        i++;
        return kReplacement;
    }
    i += len;
    return cp;
}

void
put_unit(std::string &out, uint32_t u)
{
    out.push_back(char(uint8_t(u)));
    out.push_back(char(uint8_t(u >> 8)));
}

void
put_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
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
            u = kReplacement;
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
        uint32_t cp = next_char(s, n, i);
        char b = '?';
        if (cp >= 0xA0 && cp <= 0xFF) {
            b = char(cp);
        } else {
            for (unsigned k = 0; k < 32; k++) {
                if (kCp1252High[k] == cp) {
                    b = char(0x80 + k);
                    break;
                }
            }
        }
        out.push_back(b);
    }
}

std::string
cp1252_to_utf8(const uint8_t *p, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0xA0) {
            put_utf8(out, kCp1252High[c - 0x80]);
        } else {
            put_utf8(out, c);
        }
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
