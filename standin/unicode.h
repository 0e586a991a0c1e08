/*
 * unicode.h --
 *
 *	UTF-8 and code page 1252, shared by the wire layer (which encodes
 *	character columns for the SQL Server family) and the statement layer
 *	(which stores what that family's code page can hold). Standard
 *	headers only, like engine.h.
 */

#ifndef STANDIN_UNICODE_H
#define STANDIN_UNICODE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

/* The characters of Windows-1252's bytes 0x80-0x9F, the code page of the
 * SQL Server family's collation (its bytes 0xA0-0xFF are U+00A0-U+00FF).
 * The five bytes the code page leaves undefined map to the C1 controls of
 * the same value, as Windows itself converts them. */
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E,
        0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D,
        0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
        0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

/* What next_utf8 gives for a byte that starts no well-formed character:
 * U+FFFD, or the byte's own value. */
enum class Malformed { Replace, AsByte };

/* Decodes one UTF-8 character at s[i], advancing i. A malformed, overlong
 * or surrogate sequence advances one byte and yields what `malformed`
 * says. */
inline uint32_t
next_utf8(const unsigned char *s, size_t n, size_t &i, Malformed malformed)
{
    uint32_t c = s[i];
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (len == 1) {
        i++;
        return c;
    }
    uint32_t bad = malformed == Malformed::Replace ? 0xFFFD : c;
    if (len == 0 || i + len > n) {
        i++;
        return bad;
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; k++) {
        if ((s[i + k] & 0xC0) != 0x80) {
            i++;
            return bad;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        i++;
        return bad;
    }
    i += len;
    return cp;
}

/* Appends `cp` in UTF-8. */
inline void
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

/* The byte of code page 1252 for `cp`, or -1 when it has none. */
inline int
cp1252_byte(uint32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        return int(cp);
    }
    for (unsigned k = 0; k < 32; k++) {
        if (kCp1252High[k] == cp) {
            return int(0x80 + k);
        }
    }
    return -1;
}

/* The character of code page 1252's byte `b`. */
inline uint32_t
cp1252_char(uint8_t b)
{
    return b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
}

} // namespace standin

#endif
