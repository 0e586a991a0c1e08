/*
 * tds7_tokens.cpp --
 *
 *	TDS 7.x token and value encoders. Integers are little-endian; MONEY
 *	is its high 32 bits then its low 32 bits, DATETIME days since
 *	1900-01-01 then 1/300 s ticks, DECIMAL a sign byte (1 positive) and a
 *	little-endian magnitude of 4, 8, 12 or 16 bytes. Nullable columns use
 *	the N types; NULL is a zero length byte there, 0xFFFF for the char
 *	and binary types, and a lone zero pointer length for text and image.
 */

#include "wire/tds7_tokens.h"

#include "wire/tokens.h"
#include "wire/tds7_charset.h"

#include <cstring>

namespace standin {

namespace {

using namespace tds7;

// Low half first, so with put_u32 writing little-endian the result is one little-endian 64-bit
// integer: 0x0000000100000002 goes out as 02 00 00 00 01 00 00 00.
void
u64(std::string &out, uint64_t v)
{
    put_u32(out, uint32_t(v));
    put_u32(out, uint32_t(v >> 32));
}
/* UTF-16LE of `utf8`, cut to `units` code units without splitting a
 * surrogate pair. */
std::string
utf16_cut(const std::string &utf8, size_t units)
{
    // The cut counts UTF-16 units, not characters or bytes. `units` must be at least 1, since the
    // last unit kept is read back below.
    std::string w = utf8_to_utf16(utf8);
    if (w.size() > 2 * units) {
        size_t n = 2 * units;
        unsigned last = uint8_t(w[n - 2]) | (unsigned(uint8_t(w[n - 1])) << 8);
        // A high surrogate in last place has lost its partner to the cut, so it goes too. With
        // `units` 1 and a single emoji, w is 4 bytes, n starts at 2, the unit found is in
        // D800..DBFF, and the result is empty.
        if (last >= 0xD800 && last <= 0xDBFF) {
            n -= 2;
        }
        w.resize(n);
    }
    return w;
}

/* The DECIMAL length (sign byte included) of precision p: the sizes SQL
 * Server uses, the only ones every client reads. */
uint32_t
decimal_length(int p)
{
    // Each step is the sign byte plus 4, 8, 12 or 16 magnitude bytes. Precision 18, for example,
    // gives 9: one sign byte and 8 bytes of magnitude.
    return p <= 9 ? 5 : (p <= 19 ? 9 : (p <= 28 ? 13 : 17));
}

/* The invalid text pointer of 7.2 and later: clients then give no
 * pointer for the value. */
const char kDummyTextPtr[16] = {'d', 'u', 'm', 'm', 'y', ' ', 't', 'e', 'x',
        't', 'p', 't', 'r', 0, 0, 0};

// Writes a `max` value as its total length in 8 bytes, one chunk holding all the data, and a zero
// chunk length that ends the value. "abc" takes 8 + 4 + 3 + 4 = 19 bytes. An empty value has no
// data chunk, because a chunk of length zero is itself the end mark; it is 12 zero bytes. NULL has
// a different form, which put_value7 writes.
void
put_plp(std::string &out, const std::string &data)
{
    u64(out, data.size());
    if (!data.empty()) {
        put_u32(out, uint32_t(data.size()));
        out.append(data);
    }
    put_u32(out, 0);
}

/* The bytes of a character value in the column's encoding, cut to `max`
 * bytes and, for a fixed-length column, padded with blanks to it. */
std::string
char_bytes(const std::string &utf8, bool wide, size_t max, bool padded)
{
    std::string b;
    if (wide) {
        b = utf8_to_utf16(utf8);
        // `max` is in bytes; rounding it down to an even number keeps the cut below from leaving
        // half a UTF-16 unit.
        max &= ~size_t(1);
    } else {
        b.reserve(utf8.size());
        utf8_to_cp1252(b, utf8.data(), utf8.size());
    }
    if (b.size() > max) {
        b.resize(max);
    }
    // Stops when another whole blank no longer fits. For nchar(4), max is 8: "ab" is 4 bytes and
    // gets two blanks of 2 bytes each.
    while (padded && b.size() + (wide ? 2 : 1) <= max) {
        b.push_back(' ');
        if (wide) {
            b.push_back('\0');
        }
    }
    return b;
}

// ASCII bytes are the same in UTF-8 and in code page 1252, so a true result lets callers copy a
// char value as it is and count one byte per character. An empty string counts as ASCII.
bool
is_ascii(const std::string &s)
{
    /* Eight bytes at a time: it runs for every character value sent. */
    const char *p = s.data();
    size_t n = s.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        // memcpy rather than a pointer cast, as p + i need not be aligned for a 64-bit read.
        std::memcpy(&w, p + i, 8);
        // The mask picks the top bit of each of the eight bytes; one set bit means a byte of 0x80
        // or more. Byte order does not matter to the test.
        if ((w & 0x8080808080808080ull) != 0) {
            return false;
        }
    }
    for (; i < n; i++) {
        if (uint8_t(p[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

/* Pointer writers for the rows' fast path. */
inline uint8_t *
w8(uint8_t *p, unsigned v)
{
    *p = uint8_t(v);
    return p + 1;
}
// Writes the low n bytes of v, lowest first, whatever the byte order of the host, and returns the
// position after them. n must not exceed 8, or the shift would pass the width of v. Higher bytes
// are dropped, which is how the narrower integer types are made from a 64-bit value.
inline uint8_t *
wle(uint8_t *p, uint64_t v, unsigned n)
{
    for (unsigned i = 0; i < n; i++) {
        p[i] = uint8_t(v >> (8 * i));
    }
    return p + n;
}
inline uint8_t *
wdouble(uint8_t *p, double d)
{
    // Copies the bit pattern of the double, so that wle can put it out in little-endian order.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return wle(p, bits, 8);
}
inline uint8_t *
wfloat(uint8_t *p, double d)
{
    // The value is held as a double; this rounds it to single precision before its bits are taken.
    float f = float(d);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return wle(p, bits, 4);
}

/* The largest row put_row7 builds on the stack. */
constexpr size_t kRowScratch = 1024;

/* The most bytes encode_fast writes for this value, or 0 when the value
 * needs the general encoder (conversions, the long forms). */
inline size_t
fast_bound(const Tds7Column &c, const Value &v)
{
    // Relies on the order of Tds7Enc: the encodings before Decimal must be ones encode_fast has a
    // case for. Their longest form is a length byte and 8 data bytes, hence 9. Shorter ones write
    // less, and the callers trim or measure what was really written.
    if (c.enc < Tds7Enc::Decimal) {
        return 9;
    }
    // Accepts only text that can be copied unchanged: not too long, already at full length if the
    // column is padded, and ASCII. For "abc" in a varchar(10) the bound is 5, a 2-byte length and
    // 3 characters. A char(10) holding "abc" is refused here and gets its blanks from char_bytes.
    if (c.enc == Tds7Enc::Char && !v.is_null && v.bytes.size() <= c.maxlen
            && (!c.padded || v.bytes.size() == c.maxlen) && is_ascii(v.bytes)) {
        return 2 + v.bytes.size();
    }
    // NULL is just the 0xFFFF length. Binary values that are not NULL take the general encoder,
    // where binary(n) gets its padding.
    if ((c.enc == Tds7Enc::Char || c.enc == Tds7Enc::Binary) && v.is_null) {
        return 2;
    }
    return 0;
}

/* Writes a value fast_bound accepted. */
inline uint8_t *
encode_fast(uint8_t *p, const Tds7Column &c, const Value &v)
{
    switch (c.enc) {
    // The fixed types have no length byte and so no form for NULL; tds7_column picks the N
    // encodings for nullable columns.
    case Tds7Enc::Int1:
        return w8(p, unsigned(v.i));
    case Tds7Enc::Int2:
        return wle(p, uint64_t(v.i), 2);
    case Tds7Enc::Int4:
        return wle(p, uint64_t(v.i), 4);
    case Tds7Enc::Int8:
        return wle(p, uint64_t(v.i), 8);
    case Tds7Enc::IntN:
        if (v.is_null) {
            return w8(p, 0);
        }
        // maxlen serves both as the length byte and as the number of bytes written. A nullable int
        // holding 5 goes out as 04 05 00 00 00.
        return wle(w8(p, c.maxlen), uint64_t(v.i), c.maxlen);
    case Tds7Enc::Bit:
        return w8(p, v.i != 0 && !v.is_null);
    case Tds7Enc::BitN:
        if (v.is_null) {
            return w8(p, 0);
        }
        return w8(w8(p, 1), v.i != 0);
    case Tds7Enc::Flt4:
        return wfloat(p, v.f);
    case Tds7Enc::Flt8:
        return wdouble(p, v.f);
    case Tds7Enc::FltN:
        if (v.is_null) {
            return w8(p, 0);
        }
        if (c.maxlen == 4) {
            return wfloat(w8(p, 4), v.f);
        }
        return wdouble(w8(p, 8), v.f);
    case Tds7Enc::Money:
        // The high half goes first, and each half is little-endian, so this is not the same as an
        // 8-byte wle. A v.i of 1 becomes 00 00 00 00 01 00 00 00.
        p = wle(p, uint64_t(v.i) >> 32, 4);
        return wle(p, uint64_t(v.i), 4);
    case Tds7Enc::Money4:
        return wle(p, uint64_t(v.i), 4);
    case Tds7Enc::MoneyN:
        if (v.is_null) {
            return w8(p, 0);
        }
        if (c.maxlen == 4) {
            return wle(w8(p, 4), uint64_t(v.i), 4);
        }
        p = wle(w8(p, 8), uint64_t(v.i) >> 32, 4);
        return wle(p, uint64_t(v.i), 4);
    case Tds7Enc::DateTime:
        // The cast keeps the two's complement bits of a negative day count: -1, the day before
        // 1900-01-01, goes out as FF FF FF FF.
        p = wle(p, uint32_t(v.days), 4);
        return wle(p, uint32_t(v.ticks), 4);
    case Tds7Enc::DateTime4:
        // Both fields are cut to 16 bits without any rescaling, so v.ticks must already be in the
        // unit of the short type, not in 1/300 s.
        p = wle(p, uint32_t(v.days), 2);
        return wle(p, uint32_t(v.ticks), 2);
    case Tds7Enc::DateTimeN:
        if (v.is_null) {
            return w8(p, 0);
        }
        if (c.maxlen == 4) {
            p = wle(w8(p, 4), uint32_t(v.days), 2);
            return wle(p, uint32_t(v.ticks), 2);
        }
        p = wle(w8(p, 8), uint32_t(v.days), 4);
        return wle(p, uint32_t(v.ticks), 4);
    default:
        /* Char or Binary: NULL, or ASCII text that needs no conversion. */
        if (v.is_null) {
            return wle(p, 0xFFFF, 2);
        }
        // The 2-byte length is enough because fast_bound let the value through only when it fits
        // maxlen, which is at most kMaxShortLength for this encoding.
        p = wle(p, v.bytes.size(), 2);
        std::memcpy(p, v.bytes.data(), v.bytes.size());
        return p + v.bytes.size();
    }
}

} // namespace

// Chooses how a column travels: its type byte, value encoding, length, precision and scale. The
// result drives both put_type_info7 and put_value7, so the metadata and the values of a column
// must come from the same Tds7Column and the same version, or the client misreads the stream.
// `param` selects the forms for output parameters, which differ only for text and image.
Tds7Column
tds7_column(const Column &col, uint32_t version, bool param)
{
    Tds7Column w;
    w.nullable = col.nullable;
    const bool plp_ok = version >= kVer72;
    // A nullable column gets the N type, which has a length byte to show NULL; one that is not
    // nullable gets the fixed type. An int becomes kInt4 when not nullable, and kIntN with length
    // 4 otherwise.
    auto fixed_or_n = [&](uint8_t fixed, Tds7Enc fenc, uint8_t ntype,
                              Tds7Enc nenc, uint32_t len) {
        w.type = col.nullable ? ntype : fixed;
        w.enc = col.nullable ? nenc : fenc;
        w.maxlen = len;
    };
    /* char, varchar, binary and varbinary: their short forms up to 8000
     * bytes, beyond that the `max` forms or, before 7.2, text and image. */
    auto sized = [&](uint8_t short_type, Tds7Enc short_enc, uint8_t max_type,
                         Tds7Enc max_enc, uint8_t blob_type, Tds7Enc blob_enc,
                         uint32_t bytes) {
        if (bytes < 1) {
            bytes = 1;
        }
        // The limit is in bytes, and national types pass twice their character count.
        // nvarchar(4000) is 8000 bytes and stays short; nvarchar(4001) is 8002 and takes the long
        // form.
        if (bytes <= kMaxShortLength) {
            w.type = short_type;
            w.enc = short_enc;
            w.maxlen = bytes;
        } else if (plp_ok) {
            w.type = max_type;
            w.enc = max_enc;
            // In the 2-byte length of the type information, 0xFFFF marks the `max` form, whose
            // values are sent in chunks by put_plp.
            w.maxlen = 0xFFFF;
        } else {
            w.type = blob_type;
            w.enc = blob_enc;
            w.maxlen = 0x7FFFFFFF;
            // Only the text and image forms carry a table name in their type information.
            w.table = col.table;
        }
    };
    uint32_t len = col.length < 1 ? 1 : uint32_t(col.length);
    switch (col.type) {
    case SybType::TinyInt:
        fixed_or_n(kInt1, Tds7Enc::Int1, kIntN, Tds7Enc::IntN, 1);
        break;
    case SybType::SmallInt:
        fixed_or_n(kInt2, Tds7Enc::Int2, kIntN, Tds7Enc::IntN, 2);
        break;
    case SybType::Int:
        fixed_or_n(kInt4, Tds7Enc::Int4, kIntN, Tds7Enc::IntN, 4);
        break;
    case SybType::BigInt:
        fixed_or_n(kInt8, Tds7Enc::Int8, kIntN, Tds7Enc::IntN, 8);
        break;
    case SybType::Bit:
        fixed_or_n(kBit, Tds7Enc::Bit, kBitN, Tds7Enc::BitN, 1);
        break;
    case SybType::Real:
        fixed_or_n(kFlt4, Tds7Enc::Flt4, kFltN, Tds7Enc::FltN, 4);
        break;
    case SybType::Float:
        fixed_or_n(kFlt8, Tds7Enc::Flt8, kFltN, Tds7Enc::FltN, 8);
        break;
    case SybType::Money:
        fixed_or_n(kMoney, Tds7Enc::Money, kMoneyN, Tds7Enc::MoneyN, 8);
        break;
    case SybType::SmallMoney:
        fixed_or_n(kMoney4, Tds7Enc::Money4, kMoneyN, Tds7Enc::MoneyN, 4);
        break;
    case SybType::DateTime:
        fixed_or_n(kDateTime, Tds7Enc::DateTime, kDateTimeN, Tds7Enc::DateTimeN,
                8);
        break;
    case SybType::SmallDateTime:
        fixed_or_n(kDateTime4, Tds7Enc::DateTime4, kDateTimeN,
                Tds7Enc::DateTimeN, 4);
        break;
    case SybType::Numeric:
    case SybType::Decimal: {
        // A precision below 1 becomes 18 and one above 38 becomes 38; the scale is then held
        // between 0 and that precision. The precision must be settled first, since it limits the
        // scale and sets the length.
        int p = col.precision < 1 ? 18
                                  : (col.precision > 38 ? 38 : col.precision);
        int s = col.scale < 0 ? 0 : (col.scale > p ? p : col.scale);
        w.type = col.type == SybType::Numeric ? kNumericN : kDecimalN;
        w.enc = Tds7Enc::Decimal;
        w.precision = uint8_t(p);
        w.scale = uint8_t(s);
        w.maxlen = decimal_length(p);
        break;
    }
    case SybType::Char:
    case SybType::VarChar: {
        bool fixed = col.type == SybType::Char;
        if (col.national) {
            sized(fixed ? kNChar : kNVarChar, Tds7Enc::NChar, kNVarChar,
                    Tds7Enc::PlpNChar, kNText, Tds7Enc::NText, len * 2);
        } else {
            sized(fixed ? kBigChar : kBigVarChar, Tds7Enc::Char, kBigVarChar,
                    Tds7Enc::PlpChar, kText, Tds7Enc::Text, len);
        }
        // Only char and nchar in their short form are padded. A char column too long for it
        // travels as a `max` or text value and keeps its own length.
        w.padded = fixed && w.maxlen != 0xFFFF && w.maxlen <= kMaxShortLength;
        break;
    }
    case SybType::Binary:
    case SybType::VarBinary:
        sized(col.type == SybType::Binary ? kBigBinary : kBigVarBinary,
                Tds7Enc::Binary, kBigVarBinary, Tds7Enc::PlpBinary, kImage,
                Tds7Enc::Image, len);
        break;
    case SybType::Date:
    case SybType::Time:
    case SybType::DateTime2:
    case SybType::DateTimeOffset:
        if (version >= kVer73A) {
            static const uint8_t codes[] = {
                    kDate, kTime, kDateTime2, kDateTimeOffset};
            static const Tds7Enc encs[] = {Tds7Enc::Date, Tds7Enc::Time,
                    Tds7Enc::DateTime2, Tds7Enc::DateTimeOffset};
            // Indexes both tables by distance from Date, so Date, Time, DateTime2 and
            // DateTimeOffset must stay consecutive in SybType and in the same order as the tables.
            int k = int(col.type) - int(SybType::Date);
            w.type = codes[k];
            w.enc = encs[k];
            w.scale = uint8_t(
                    col.scale < 0 ? 0 : (col.scale > 7 ? 7 : col.scale));
            w.maxlen = uint32_t(col.length);
        } else {
            /* Before 7.3 the types do not exist: their text, as an
             * nvarchar long enough for any value. */
            w.type = kNVarChar;
            w.enc = Tds7Enc::NChar;
            // 34 characters of 2 bytes each, the length of the longest text, such as "2018-01-01
            // 12:34:56.1234567 +00:00". The value is then encoded as NChar, which reads v.bytes
            // and not the day and time fields.
            w.maxlen = 2 * 34;
        }
        break;
    case SybType::UniqueIdentifier:
        w.type = kGuid;
        w.enc = Tds7Enc::Guid;
        w.maxlen = 16;
        break;
    case SybType::Text:
    case SybType::Image: {
        bool text = col.type == SybType::Text;
        if (param && plp_ok) {
            /* An output parameter has no text pointer: the `max` form. */
            w.type = text ? (col.national ? kNVarChar : kBigVarChar)
                          : kBigVarBinary;
            w.enc = text ? (col.national ? Tds7Enc::PlpNChar : Tds7Enc::PlpChar)
                         : Tds7Enc::PlpBinary;
            w.maxlen = 0xFFFF;
        } else if (param) {
            // Before 7.2 there is no `max` form to fall back on, so the parameter becomes a short
            // varchar, nvarchar or varbinary, and longer values are cut to kMaxShortLength bytes.
            w.type = text ? (col.national ? kNVarChar : kBigVarChar)
                          : kBigVarBinary;
            w.enc = text ? (col.national ? Tds7Enc::NChar : Tds7Enc::Char)
                         : Tds7Enc::Binary;
            w.maxlen = kMaxShortLength;
        } else {
            w.type = text ? (col.national ? kNText : kText) : kImage;
            w.enc = text ? (col.national ? Tds7Enc::NText : Tds7Enc::Text)
                         : Tds7Enc::Image;
            w.maxlen = col.length > 0 ? uint32_t(col.length) : 0x7FFFFFFF;
            w.table = col.table;
        }
        w.nullable = true;
        break;
    }
    }
    // Works on ranges of Tds7Enc, so the order of its enumerators matters. For encodings from Char
    // to Image this replaces the flag set above: those from Text on are reported as nullable
    // whatever the column says, the others follow the column.
    if (w.enc >= Tds7Enc::Char && w.enc <= Tds7Enc::Image) {
        w.nullable = col.nullable || w.enc >= Tds7Enc::Text;
    }
    return w;
}

// Writes a name as a 1-byte count of UTF-16 units and then the units, at most 255 of them. "id"
// becomes 02 69 00 64 00.
void
put_b_varchar(std::string &out, const std::string &utf8)
{
    // ASCII text gives one unit per byte, so up to 255 bytes cannot need a cut and the surrogate
    // check is skipped.
    std::string w = is_ascii(utf8) && utf8.size() <= 255 ? utf8_to_utf16(utf8)
                                                         : utf16_cut(utf8, 255);
    put_u8(out, unsigned(w.size() / 2));
    out.append(w);
}

// Like put_b_varchar but with a 2-byte count, hence the limit of 65535 units.
void
put_us_varchar(std::string &out, const std::string &utf8)
{
    std::string w = utf16_cut(utf8, 65535);
    put_u16(out, unsigned(w.size() / 2));
    out.append(w);
}

// Writes the type byte and then just what that type calls for: a length, a scale, or precision and
// scale, a collation, a table name. Fixed types and date have nothing more and fall to the
// default. Clients parse by type code, so one field too many or too few shifts everything that
// follows.
void
put_type_info7(std::string &out, const Tds7Column &c, uint32_t version,
        bool with_table)
{
    put_u8(out, c.type);
    const bool collations = version >= kVer71;
    switch (c.type) {
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimeN:
    case kGuid:
        put_u8(out, c.maxlen);
        break;
    case kTime:
    case kDateTime2:
    case kDateTimeOffset:
        put_u8(out, c.scale);
        break;
    case kDecimalN:
    case kNumericN:
        put_u8(out, c.maxlen);
        put_u8(out, c.precision);
        put_u8(out, c.scale);
        break;
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
        put_u16(out, c.maxlen);
        // From 7.1 on, character types carry 5 bytes of collation right after the length; binary
        // types have none.
        if (collations) {
            out.append(reinterpret_cast<const char *>(kCollation), 5);
        }
        break;
    case kBigBinary:
    case kBigVarBinary:
        put_u16(out, c.maxlen);
        break;
    case kText:
    case kNText:
    case kImage:
        put_u32(out, c.maxlen);
        if (c.type != kImage && collations) {
            out.append(reinterpret_cast<const char *>(kCollation), 5);
        }
        // Column and compute metadata name the table of a text or image column; a return value
        // does not. From 7.2 the name is a list of parts preceded by their count, before that a
        // single name.
        if (with_table) {
            if (version >= kVer72) {
                put_u8(out, 1); /* one part */
            }
            put_us_varchar(out, c.table);
        }
        break;
    default:
        break;
    }
}

// Appends one value in the encoding of its column. Values that fast_bound accepts go through
// encode_fast, and the switch handles the rest. The result matches the type information only if
// `c` and `version` are the ones used for the metadata.
void
put_value7(
        std::string &out, const Tds7Column &c, const Value &v, uint32_t version)
{
    size_t bound = fast_bound(c, v);
    if (bound != 0) {
        size_t start = out.size();
        // Grows the string to the upper bound, writes in place, then trims to the bytes used. The
        // pointer is taken after the resize, which may move the buffer.
        out.resize(start + bound);
        auto *p = reinterpret_cast<uint8_t *>(&out[start]);
        out.resize(start + size_t(encode_fast(p, c, v) - p));
        return;
    }
    switch (c.enc) {
    case Tds7Enc::Decimal: {
        if (v.is_null) {
            put_u8(out, 0);
            return;
        }
        bool negative;
        unsigned __int128 mag = numeric_magnitude(v.bytes, c.scale, negative);
        /* A value wider than its precision still goes out whole, in the
         * next size that holds it. */
        uint32_t n = c.maxlen;
        // n counts the sign byte, so n - 1 bytes hold the magnitude. At precision 9, n is 5; a
        // magnitude of 5000000000 does not fit 4 bytes, so n becomes 9. The loop ends at 17,
        // because a shift by 128 bits would be undefined for a 128-bit integer.
        while (n < 17 && (n - 1) < 16 && (mag >> (8 * (n - 1))) != 0) {
            n += 4;
        }
        // The length byte, the sign (1 for positive) and the magnitude from its lowest byte. 12.34
        // at precision 9 and scale 2 is magnitude 1234, sent as 05 01 D2 04 00 00.
        put_u8(out, n);
        put_u8(out, negative ? 0 : 1);
        for (uint32_t k = 0; k + 1 < n; k++) {
            put_u8(out, unsigned(uint8_t(mag >> (8 * k))));
        }
        return;
    }
    case Tds7Enc::Char:
        if (v.is_null) {
            put_u16(out, 0xFFFF);
            return;
        }
        if (v.bytes.size() <= c.maxlen
                && (!c.padded || v.bytes.size() == c.maxlen)
                && is_ascii(v.bytes)) {
            put_u16(out, unsigned(v.bytes.size()));
            out.append(v.bytes);
            return;
        }
        {
            // Text that needs conversion, a cut or blanks. The length is taken from the converted
            // bytes, since a character of several UTF-8 bytes becomes a single byte here.
            std::string b = char_bytes(v.bytes, false, c.maxlen, c.padded);
            put_u16(out, unsigned(b.size()));
            out.append(b);
        }
        return;
    case Tds7Enc::NChar: {
        if (v.is_null) {
            put_u16(out, 0xFFFF);
            return;
        }
        std::string b = char_bytes(v.bytes, true, c.maxlen, c.padded);
        put_u16(out, unsigned(b.size()));
        out.append(b);
        return;
    }
    case Tds7Enc::Binary: {
        if (v.is_null) {
            put_u16(out, 0xFFFF);
            return;
        }
        /* binary(n) goes out at its full length, zero-padded. */
        size_t n = v.bytes.size() < c.maxlen ? v.bytes.size() : c.maxlen;
        // The type byte tells binary from varbinary, as both share one encoding. Bytes 01 02 in a
        // binary(4) go out as 04 00 01 02 00 00, in a varbinary(4) as 02 00 01 02.
        bool pad = c.type == kBigBinary;
        put_u16(out, unsigned(pad ? c.maxlen : n));
        out.append(v.bytes, 0, n);
        if (pad) {
            out.append(c.maxlen - n, '\0');
        }
        return;
    }
    case Tds7Enc::PlpChar:
    case Tds7Enc::PlpNChar:
    case Tds7Enc::PlpBinary:
        if (v.is_null) {
            // A total length of all ones is NULL. No chunk and no end mark follow it, unlike an
            // empty value.
            u64(out, ~uint64_t(0));
            return;
        }
        if (c.enc == Tds7Enc::PlpBinary) {
            put_plp(out, v.bytes);
        } else {
            put_plp(out, char_bytes(v.bytes, c.enc == Tds7Enc::PlpNChar,
                                 size_t(0x7FFFFFFF), false));
        }
        return;
    case Tds7Enc::Text:
    case Tds7Enc::NText:
    case Tds7Enc::Image: {
        if (v.is_null) {
            put_u8(out, 0);
            return;
        }
        // The order is fixed: pointer length, 16-byte pointer, 8-byte timestamp, 4-byte data
        // length, data. The pointer is sent even when the value has none of its own, because a
        // zero pointer length would mean NULL.
        put_u8(out, 16);
        if (v.has_txptr) {
            out.append(reinterpret_cast<const char *>(v.txptr.data()), 16);
        } else if (version >= kVer72) {
            out.append(kDummyTextPtr, 16);
        } else {
            out.append(16, '\0');
        }
        out.append(reinterpret_cast<const char *>(v.timestamp.data()), 8);
        if (c.enc == Tds7Enc::Image) {
            put_u32(out, uint32_t(v.bytes.size()));
            out.append(v.bytes);
        } else {
            std::string b = char_bytes(v.bytes, c.enc == Tds7Enc::NText,
                    size_t(0x7FFFFFFF), false);
            put_u32(out, uint32_t(b.size()));
            out.append(b);
        }
        return;
    }
    case Tds7Enc::Date:
    case Tds7Enc::Time:
    case Tds7Enc::DateTime2:
    case Tds7Enc::DateTimeOffset: {
        if (v.is_null) {
            put_u8(out, 0);
            return;
        }
        int64_t days = v.days;
        int64_t units = v.i;
        if (c.enc == Tds7Enc::DateTimeOffset) {
            /* The wire carries UTC. */
            int64_t per_minute = 60;
            // Units in a minute at this scale: 60 at scale 0, 600000000 at scale 7.
            for (int k = 0; k < c.scale; k++) {
                per_minute *= 10;
            }
            int64_t per_day = per_minute * 1440;
            // v.i is the local time of day and v.ticks the offset in minutes, so subtracting gives
            // UTC and may cross midnight. At scale 0, 01:00 at +02:00 is 3600 - 7200 = -3600;
            // adding 86400 gives 82800, 23:00 on the day before. One correction is enough for
            // offsets shorter than a day.
            units -= int64_t(v.ticks) * per_minute;
            if (units < 0) {
                units += per_day;
                days--;
            } else if (units >= per_day) {
                units -= per_day;
                days++;
            }
        }
        // The fewest bytes that hold a full day at the scale: 8640000 units at scale 2 fit 3
        // bytes, 864000000 at scale 4 fit 4, and 864000000000 at scale 7 fit 5.
        unsigned tlen = c.scale <= 2 ? 3 : (c.scale <= 4 ? 4 : 5);
        // Time, then 3 bytes of days, then 2 of offset, as far as the type has them. At scale 7
        // that makes 5 for time, 8 for datetime2 and 10 for datetimeoffset.
        unsigned len = c.enc == Tds7Enc::Date ? 3
                       : c.enc == Tds7Enc::Time
                               ? tlen
                               : tlen + (c.enc == Tds7Enc::DateTime2 ? 3 : 5);
        put_u8(out, len);
        auto le = [&out](uint64_t x, unsigned n) {
            for (unsigned k = 0; k < n; k++) {
                out.push_back(char(uint8_t(x >> (8 * k))));
            }
        };
        if (c.enc != Tds7Enc::Date) {
            le(uint64_t(units), tlen);
        }
        if (c.enc != Tds7Enc::Time) {
            // The day count goes out as it is, with no change of epoch, so v.days must already
            // count from the start date of these types, not from that of DATETIME.
            le(uint64_t(days), 3);
        }
        if (c.enc == Tds7Enc::DateTimeOffset) {
            // The offset is signed and keeps its two's complement form in 2 bytes: -300 minutes is
            // sent as D4 FE.
            le(uint64_t(int64_t(v.ticks)), 2);
        }
        return;
    }
    case Tds7Enc::Guid: {
        // A value that is not exactly 16 bytes goes out as NULL; the reordering below reads all 16
        // positions.
        if (v.is_null || v.bytes.size() != 16) {
            put_u8(out, 0);
            return;
        }
        // The first three groups of a GUID, of 4, 2 and 2 bytes, are little-endian on the wire,
        // and the last 8 bytes keep their order. 00 11 22 33 44 55 66 77 becomes 33 22 11 00 55 44
        // 77 66.
        static const int order[16] = {
                3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        put_u8(out, 16);
        for (int k = 0; k < 16; k++) {
            out.push_back(v.bytes[size_t(order[k])]);
        }
        return;
    }
    default:
        /* The fixed types, which encode_fast has written. */
        return;
    }
}

// Describes the result set that the following rows belong to. `wires` must hold an entry for each
// column, in the same order, and the rows must then be written with those same entries.
void
put_colmetadata(std::string &out, const std::vector<Column> &cols,
        const std::vector<Tds7Column> &wires, uint32_t version)
{
    put_u8(out, kColMetadata);
    put_u16(out, unsigned(cols.size()));
    for (size_t i = 0; i < cols.size(); i++) {
        /* User type 0: the type is the built-in one. */
        if (version >= kVer72) {
            put_u32(out, 0);
        } else {
            put_u16(out, 0);
        }
        // Bit 0 of the flags says the column may be NULL.
        put_u16(out, wires[i].nullable ? 0x0001 : 0);
        put_type_info7(out, wires[i], version, true);
        put_b_varchar(out, cols[i].name);
    }
}

// Writes one row in one of three ways: through pointers when every value has a fast form, value by
// value when some need the general encoder, or with a NULL bitmap when a client of 7.3B or later
// gets a row with NULLs. A value missing at the end of `values` counts as NULL.
void
put_row7(std::string &out, const std::vector<Tds7Column> &wires,
        const std::vector<Value> &values, uint32_t version)
{
    static const Value missing = [] {
        Value n;
        n.is_null = true;
        return n;
    }();
    size_t n = wires.size();
    bool nulls = false;
    // Older clients do not know NBCROW, so `nulls` stays false for them and each NULL is written
    // in the form its own encoding has.
    if (version >= kVer73B) {
        for (size_t i = 0; i < n; i++) {
            if (i >= values.size() || values[i].is_null) {
                nulls = true;
                break;
            }
        }
    }
    if (!nulls && values.size() >= n) {
        /* Most rows: sized once, every byte written through a pointer. */
        size_t bound = 1;
        // The bound starts at 1 for the row token. A single column without a fast form sets it to
        // 0 and sends the whole row to the general path, so nothing has been written yet when that
        // is decided.
        for (size_t i = 0; i < n; i++) {
            size_t b = fast_bound(wires[i], values[i]);
            if (b == 0) {
                bound = 0;
                break;
            }
            bound += b;
        }
        if (bound != 0 && bound <= kRowScratch) {
            /* Written on the stack and appended once: no zero fill. */
            uint8_t row[kRowScratch];
            uint8_t *p = w8(row, kRow);
            for (size_t i = 0; i < n; i++) {
                p = encode_fast(p, wires[i], values[i]);
            }
            out.append(reinterpret_cast<const char *>(row), size_t(p - row));
            return;
        }
        // Too large for the stack buffer: the same writing, done in the string itself and trimmed
        // afterwards to the bytes really used.
        if (bound != 0) {
            size_t start = out.size();
            out.resize(start + bound);
            auto *p = reinterpret_cast<uint8_t *>(&out[start]);
            auto *begin = p;
            p = w8(p, kRow);
            for (size_t i = 0; i < n; i++) {
                p = encode_fast(p, wires[i], values[i]);
            }
            out.resize(start + size_t(p - begin));
            return;
        }
    }
    if (!nulls) {
        put_u8(out, kRow);
        for (size_t i = 0; i < n; i++) {
            put_value7(out, wires[i], i < values.size() ? values[i] : missing,
                    version);
        }
        return;
    }
    /* NBCROW: a bit per column, set for NULL, then the other values. */
    put_u8(out, kNbcRow);
    // Kept as an index and not as a pointer, because put_value7 appends to `out` and may move its
    // buffer while bits are still being set.
    size_t map = out.size();
    out.append((n + 7) / 8, '\0');
    for (size_t i = 0; i < n; i++) {
        if (i >= values.size() || values[i].is_null) {
            // Column i has bit i % 8 of byte i / 8, lowest bit first. With 10 columns the map is 2
            // bytes, and a NULL in column 9 sets 0x02 in the second. A NULL column writes nothing
            // after the map.
            out[map + i / 8] =
                    char(uint8_t(out[map + i / 8]) | (1u << (i % 8)));
            continue;
        }
        put_value7(out, wires[i], values[i], version);
    }
}

// Ends a statement, procedure or batch, as `token` and `status` say. A negative count is sent as
// 0.
void
put_done7(std::string &out, uint8_t token, uint16_t status, int64_t count,
        uint32_t version)
{
    if (count < 0) {
        count = 0;
    }
    put_u8(out, token);
    put_u16(out, status);
    put_u16(out, 0); /* current command: the clients ignore it */
    if (version >= kVer72) {
        u64(out, uint64_t(count));
    } else {
        // Before 7.2 the count has only 4 bytes, so larger ones are held at the maximum instead of
        // wrapping round.
        put_u32(out, count > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(count));
    }
}

void
put_message7(std::string &out, const Message &msg, const std::string &server,
        uint32_t version)
{
    // Severity above 10 makes it an error token, 10 and below an informational one. The position
    // returned here must be handed to end_token once the body is complete.
    size_t body = begin_token(out, msg.severity > 10 ? kError : kInfo);
    put_u32(out, uint32_t(msg.number));
    put_u8(out, unsigned(msg.state < 0 ? 0 : msg.state));
    put_u8(out, unsigned(msg.severity < 0 ? 0 : msg.severity));
    /* Room for the text once the names have theirs. */
    std::string w = utf16_cut(msg.text, 32000);
    // 32000 units are 64000 bytes. The two names take at most 511 bytes each and the other fields
    // 12, so the body stays at or below 65034, within the 65535 that the token's 2-byte length can
    // state.
    put_u16(out, unsigned(w.size() / 2));
    out.append(w);
    put_b_varchar(out, server);
    put_b_varchar(out, msg.proc);
    uint32_t line = msg.line < 0 ? 0 : uint32_t(msg.line);
    if (version >= kVer72) {
        put_u32(out, line);
    } else {
        // The line number has 2 bytes before 7.2; larger ones are sent as 65535.
        put_u16(out, line > 65535 ? 65535 : line);
    }
    end_token(out, body);
}

// Reports a changed setting as two counted strings, the new value first and the old one second.
void
put_envchange7(std::string &out, uint8_t type, const std::string &now,
        const std::string &before)
{
    size_t body = begin_token(out, kEnvChange);
    put_u8(out, type);
    put_b_varchar(out, now);
    put_b_varchar(out, before);
    end_token(out, body);
}

void
put_collation_change(std::string &out)
{
    size_t body = begin_token(out, kEnvChange);
    put_u8(out, kEnvCollation);
    // The collation is raw bytes and not text, so it has a byte count where put_b_varchar would
    // write a count of units. The old value is left empty.
    put_u8(out, 5);
    out.append(reinterpret_cast<const char *>(kCollation), 5);
    put_u8(out, 0);
    end_token(out, body);
}

// Reports the start or end of a transaction by its 8-byte descriptor. A begin carries it as the
// new value with an empty old one; other types carry it as the old value with an empty new one.
// The two tests on `type` place the empty value on the right side.
void
put_tran_change7(std::string &out, uint8_t type, uint64_t descriptor)
{
    size_t body = begin_token(out, kEnvChange);
    put_u8(out, type);
    if (type != kEnvBeginTran) {
        put_u8(out, 0);
    }
    put_u8(out, 8);
    u64(out, descriptor);
    if (type == kEnvBeginTran) {
        put_u8(out, 0);
    }
    end_token(out, body);
}

void
put_loginack7(std::string &out, uint32_t version)
{
    size_t body = begin_token(out, kLoginAck);
    put_u8(out, 1); /* SQL_TSQL: FreeTDS accepts nothing else */
    /* The version big-endian, unlike LOGIN7's. */
    put_u8(out, version >> 24);
    put_u8(out, version >> 16);
    put_u8(out, version >> 8);
    put_u8(out, version);
    put_b_varchar(out, "Microsoft SQL Server");
    /* 16.0.4000 */
    const char progver[4] = {16, 0, 0x0F, char(0xA0)};
    // The build number is the last two bytes, high byte first: 0x0FA0 is 4000.
    out.append(progver, 4);
    end_token(out, body);
}

// Answers the feature requests of a login. Each acknowledged feature is an id, a 4-byte data
// length and the data; 0xFF closes the list and is written even when the list is empty.
void
put_featureextack(std::string &out, bool utf8)
{
    put_u8(out, kFeatureExtAck);
    if (utf8) {
        put_u8(out, 0x0A); /* UTF8_SUPPORT */
        put_u32(out, 1);
        put_u8(out, 1);
    }
    put_u8(out, 0xFF);
}

void
put_return_status7(std::string &out, int32_t status)
{
    put_u8(out, kReturnStatus);
    // The cast keeps the bits of a negative status: -6 goes out as FA FF FF FF.
    put_u32(out, uint32_t(status));
}

// Sends one output parameter as a self-contained token: its position and name, its type
// information and then its value, with no separate metadata. `c` should come from tds7_column with
// `param` set, so that text and image take a form without a text pointer.
void
put_returnvalue(std::string &out, int ordinal, const std::string &name,
        const Tds7Column &c, const Value &v, uint32_t version)
{
    put_u8(out, kReturnValue);
    put_u16(out, unsigned(ordinal));
    put_b_varchar(out, name);
    put_u8(out, 0x01); /* an output parameter */
    if (version >= kVer72) {
        put_u32(out, 0);
    } else {
        put_u16(out, 0);
    }
    put_u16(out, c.nullable ? 0x0001 : 0);
    put_type_info7(out, c, version, false);
    put_value7(out, c, v, version);
}

// Describes the rows of one COMPUTE clause. The id ties it to the rows put_altrow7 writes later,
// which must use the same id and the same `wires`. `wires` holds one entry per aggregate, not per
// column of the query.
void
put_altmetadata(std::string &out, const ComputeClause &clause,
        const std::vector<Tds7Column> &wires, uint32_t version)
{
    put_u8(out, kAltMetadata);
    put_u16(out, unsigned(clause.aggs.size()));
    put_u16(out, unsigned(clause.id));
    put_u8(out, unsigned(clause.by.size()));
    // The numbers of the BY columns, as many as the count byte before them says; none for a
    // COMPUTE without BY.
    for (int by : clause.by) {
        put_u16(out, unsigned(by));
    }
    for (size_t i = 0; i < clause.aggs.size(); i++) {
        put_u8(out, unsigned(clause.aggs[i].op));
        put_u16(out, unsigned(clause.aggs[i].operand));
        if (version >= kVer72) {
            put_u32(out, 0);
        } else {
            put_u16(out, 0);
        }
        put_u16(out, wires[i].nullable ? 0x0001 : 0);
        put_type_info7(out, wires[i], version, true);
        put_b_varchar(out, clause.aggs[i].column.name);
    }
}

// Writes one COMPUTE row, led by the id of its clause. There is no bitmap form for these rows, so
// each NULL, including a value missing from `values`, goes out as its encoding writes it, whatever
// the version.
void
put_altrow7(std::string &out, int id, const std::vector<Tds7Column> &wires,
        const std::vector<Value> &values, uint32_t version)
{
    static const Value missing = [] {
        Value n;
        n.is_null = true;
        return n;
    }();
    put_u8(out, kAltRow);
    put_u16(out, unsigned(id));
    for (size_t i = 0; i < wires.size(); i++) {
        put_value7(out, wires[i], i < values.size() ? values[i] : missing,
                version);
    }
}

} // namespace standin
