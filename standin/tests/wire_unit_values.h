/*
 * wire_unit_values.h --
 *
 *	What the golden-byte tests of both families' encoders share: hex
 *	text of bytes, and columns and values made in one call.
 */

#pragma once

#include "engine.h"

#include <cstdint>
#include <string>

namespace {

using namespace standin;

inline std::string
hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* Hex text with blanks, as the cases write it, without blanks. */
inline std::string
squeeze(const char *s)
{
    std::string out;
    for (; *s; s++) {
        if (*s != ' ') {
            out += *s;
        }
    }
    return out;
}

inline Column
make_col(SybType t, int len, bool nullable, int prec = 0, int scale = 0)
{
    Column c;
    c.type = t;
    c.length = len;
    c.nullable = nullable;
    c.precision = prec;
    c.scale = scale;
    return c;
}

inline Value
int_value(int64_t i)
{
    Value v;
    v.i = i;
    return v;
}
inline Value
float_value(double f)
{
    Value v;
    v.f = f;
    return v;
}
inline Value
date_value(int32_t days, int32_t ticks)
{
    Value v;
    v.days = days;
    v.ticks = ticks;
    return v;
}
inline Value
bytes_value(const std::string &s)
{
    Value v;
    v.bytes = s;
    return v;
}
inline Value
null_value()
{
    Value v;
    v.is_null = true;
    return v;
}
inline Value
text_value(const std::string &s, bool null)
{
    Value v;
    v.bytes = s;
    v.is_null = null;
    v.has_txptr = true;
    for (int i = 0; i < 16; i++) {
        v.txptr[size_t(i)] = uint8_t(i + 1);
    }
    for (int i = 0; i < 8; i++) {
        v.timestamp[size_t(i)] = uint8_t(0xA0 + i);
    }
    return v;
}

} // namespace
