/*
 * literals.h --
 *
 *	Parameter values of both families' requests as Transact-SQL
 *	literals, so that a call runs as an ordinary batch.
 */

#pragma once

#include <cstdint>
#include <string>

namespace standin {

namespace peer_literal {
/* 'text' with its quotes doubled. */
std::string quote(const std::string &s);
/* 0x and the bytes in hex. */
std::string hex_literal(const std::string &b);
/* An amount times 10000 as decimal text. */
std::string money_text(int64_t v);
/* Days since 1900-01-01 and milliseconds since midnight, quoted in the
 * form the stand-in stores datetimes in. */
std::string datetime_text(
        int64_t days1900, int64_t ms, bool with_date, bool with_time);
/* 1/300 s ticks to milliseconds, rounded as the real server rounds. */
int64_t ticks_to_ms(uint32_t ticks);
/* `type`(n) for a variable that holds a parameter of n bytes, n held to
 * the `longest` the family's character and binary types take (an output
 * parameter comes back no longer than the procedure declares it), and
 * `longest` when n is 0. */
std::string sized_decl(const char *type, uint32_t n, uint32_t longest);
/* A float literal that stays a float; "null" for infinities and NaN. */
std::string float_text(double v);
/* A TDS 5.0 NUMERIC value (a sign byte, then a big-endian magnitude) as
 * decimal text at `scale`; "null" when empty. */
std::string numeric_text(const std::string &raw, int scale);
} // namespace peer_literal

} // namespace standin
