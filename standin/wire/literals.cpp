/*
 * literals.cpp --
 *
 *	Parameter values as Transact-SQL literals (see literals.h).
 */

#include "wire/literals.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace standin {

namespace peer_literal {

std::string
quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        q += c;
        if (c == '\'') {
            q += '\'';
        }
    }
    return q + "'";
}

std::string
hex_literal(const std::string &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string h = "0x";
    for (unsigned char c : b) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

/* An amount times 10000 as decimal text. */
std::string
money_text(int64_t v)
{
    bool neg = v < 0;
    uint64_t m = neg ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", neg ? "-" : "",
            (unsigned long long)(m / 10000), (unsigned long long)(m % 10000));
    return buf;
}

/* Days since 1900-01-01 as year, month, day (proleptic Gregorian). */
void
civil_from_days(int64_t days1900, int &y, int &m, int &d)
{
    int64_t z = days1900 + 693901; /* days from 0000-03-01 */
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

/* A date and a time of day in milliseconds, quoted in the form the
 * stand-in stores datetimes in. */
std::string
datetime_text(int64_t days1900, int64_t ms, bool with_date, bool with_time)
{
    int y, mo, d;
    civil_from_days(days1900, y, mo, d);
    char buf[64];
    int64_t s = ms / 1000;
    if (with_date && with_time) {
        std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d.%03d'",
                y, mo, d, int(s / 3600), int(s / 60 % 60), int(s % 60),
                int(ms % 1000));
    } else if (with_date) {
        std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", y, mo, d);
    } else {
        std::snprintf(buf, sizeof buf, "'%02d:%02d:%02d.%03d'", int(s / 3600),
                int(s / 60 % 60), int(s % 60), int(ms % 1000));
    }
    return buf;
}

/* 1/300 s ticks to milliseconds, rounded as the real server rounds. */
int64_t
ticks_to_ms(uint32_t ticks)
{
    return (int64_t(ticks) * 10 + 1) / 3;
}

/* NUMERIC wire bytes (sign, big-endian magnitude) as decimal text. */
std::string
numeric_text(const std::string &raw, int scale)
{
    if (raw.empty()) {
        return "null";
    }
    bool neg = raw[0] != 0;
    std::vector<unsigned> mag(raw.begin() + 1, raw.end());
    for (auto &b : mag) {
        b &= 0xff;
    }
    std::string digits;
    bool nonzero = true;
    while (nonzero) {
        unsigned rem = 0;
        nonzero = false;
        for (auto &b : mag) {
            unsigned cur = rem * 256 + b;
            b = cur / 10;
            rem = cur % 10;
            if (b != 0) {
                nonzero = true;
            }
        }
        digits.insert(digits.begin(), char('0' + rem));
    }
    while (digits.size() <= size_t(scale)) {
        digits.insert(digits.begin(), '0');
    }
    if (scale > 0) {
        digits.insert(digits.end() - scale, '.');
    }
    return (neg ? "-" : "") + digits;
}

std::string
sized_decl(const char *type, uint32_t n, uint32_t longest)
{
    if (n == 0 || n > longest) {
        n = longest;
    }
    return std::string(type) + "(" + std::to_string(n) + ")";
}

std::string
float_text(double v)
{
    if (!std::isfinite(v)) {
        return "null";
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0"; /* keeps it a float */
    }
    return s;
}

} // namespace peer_literal

} // namespace standin
