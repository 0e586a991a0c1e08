/*
 * rules.cpp --
 *
 *	The two rules by which the extension reads words and options: the
 *	leading-integer rule and the keyword-prefix rule, each in one place.
 */

#include "kestrin.h"

#include <climits>

/*
 *----------------------------------------------------------------------
 *
 * leading_integer --
 *
 *	Reads the number at the start of a text: optional white space, an
 *	optional sign, decimal digits, ended by the first other character.
 *	A text without digits, or a null pointer, gives 0. The value is
 *	built as a negative number, which has the larger range, and stops at
 *	INT_MIN or INT_MAX, so no input overflows.
 *
 *----------------------------------------------------------------------
 */

int
leading_integer(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f'
            || *p == '\r') {
        p++;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        p++;
    }
    int value = 0; /* minus the magnitude read so far */
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; p++) {
        int digit = *p - '0';
        if (saturated || value < (INT_MIN + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) {
        return negative ? INT_MIN : INT_MAX;
    }
    if (negative) {
        return value;
    }
    return value == INT_MIN ? INT_MAX : -value;
}

/*
 *----------------------------------------------------------------------
 *
 * keyword_prefix --
 *
 *	True when `word` begins with `keyword`, compared byte for byte and
 *	case-sensitively over the keyword's own length, so "asynchronous"
 *	counts as "async". A null word never matches.
 *
 *----------------------------------------------------------------------
 */

bool
keyword_prefix(const char *word, std::string_view keyword)
{
    if (word == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < keyword.size(); i++) {
        if (word[i] != keyword[i]) {
            return false;
        }
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * utf8_char_length --
 *
 *	The number of bytes of the character that `text` begins with. A
 *	lead byte of a two-, three- or four-byte UTF-8 sequence counts with
 *	its continuation bytes when they are all there; anything else (an
 *	ASCII or ill-formed byte) counts as one byte, and the terminator as
 *	none. A high surrogate followed by a low one, each as a three-byte
 *	sequence, is one character of six bytes: Tcl 8.6 holds a character
 *	beyond U+FFFF so.
 *
 *----------------------------------------------------------------------
 */

int
utf8_char_length(const char *text)
{
    auto byte = [text](int i) { return static_cast<unsigned char>(text[i]); };
    auto continuation = [&byte](int i) { return (byte(i) & 0xC0) == 0x80; };
    if (byte(0) == 0) {
        return 0;
    }
    int length = 1;
    if ((byte(0) & 0xE0) == 0xC0) {
        length = 2;
    } else if ((byte(0) & 0xF0) == 0xE0) {
        length = 3;
    } else if ((byte(0) & 0xF8) == 0xF0) {
        length = 4;
    }
    for (int i = 1; i < length; i++) {
        if (!continuation(i)) {
            return 1;
        }
    }
    /* ED A0..AF xx is a high surrogate, ED B0..BF xx a low one. */
    if (length == 3 && byte(0) == 0xED && (byte(1) & 0xF0) == 0xA0
            && byte(3) == 0xED && (byte(4) & 0xF0) == 0xB0 && continuation(5)) {
        return 6;
    }
    return length;
}
