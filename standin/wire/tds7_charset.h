/*
 * tds7_charset.h --
 *
 *	The character conversions of the TDS 7 family. The statement layer
 *	keeps text in UTF-8; TDS 7 carries names, SQL text and the N types in
 *	UTF-16LE, and char, varchar and text data in the code page of the
 *	collation the server announces (Windows-1252 here). The decoders of
 *	UTF-16LE and Windows-1252 are unicode.h's, shared with the statement
 *	layer.
 */

#pragma once

#include "unicode.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

/* UTF-8 to UTF-16LE bytes; a byte that is not UTF-8 becomes U+FFFD. */
void utf8_to_utf16(std::string &out, const char *s, size_t n);
std::string utf8_to_utf16(const std::string &s);

/* UTF-8 to Windows-1252; a character it cannot hold becomes '?', as a
 * varchar column of such a collation keeps it. */
void utf8_to_cp1252(std::string &out, const char *s, size_t n);

/* The number of UTF-16 code units of a UTF-8 text. */
size_t utf16_units(const std::string &s);

} // namespace standin
