/*
 * leading_integer.cpp --
 *
 *	Fuzz target for the leading-integer rule: compares leading_integer
 *	with a plain reading of the rule (white space, sign, digits, clamped
 *	to the int range) on any text.
 */

#include "kestrin.h"

#include "fuzz_check.h"

#include <climits>
#include <cstdint>
#include <string>

static int
reference(const std::string &text)
{
    size_t i = 0;
    while (i < text.size()
            && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'
                    || text[i] == '\v' || text[i] == '\f' || text[i] == '\r')) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        if (magnitude < 100000000000LL) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
    }
    long long value = negative ? -magnitude : magnitude;
    if (value < INT_MIN) {
        return INT_MIN;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Words and kesmsg values reach the rule as C strings. */
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    FUZZ_CHECK(leading_integer(text.c_str()) == reference(text));
    return 0;
}
