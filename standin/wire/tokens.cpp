/*
 * tokens.cpp --
 *
 *	TDS 5.0 token and value encoders. Integers are little-endian; MONEY is
 *	sent as its high 32 bits then its low 32 bits, DATETIME as days since
 *	1900-01-01 then 1/300 s ticks, NUMERIC as a sign byte and a big-endian
 *	magnitude. Nullable numeric and date columns use the N types, whose
 *	length byte 0 is NULL.
 */

#include "wire/tokens.h"

#include <cstring>

namespace standin {

namespace {

/* Bytes of NUMERIC(p), sign byte included, for p = 1..38. */
const uint8_t kNumericBytes[39] = {0, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7,
        8, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15,
        16, 16, 16, 17, 17};

/* The user types the real server reports for its built-in types. */
int32_t
usertype_of(SybType t)
{
    // Types not listed here, such as UniqueIdentifier, Date or DateTime2, fall to the default and
    // report user type 0.
    switch (t) {
    case SybType::Char:
        return 1;
    case SybType::VarChar:
        return 2;
    case SybType::Binary:
        return 3;
    case SybType::VarBinary:
        return 4;
    case SybType::TinyInt:
        return 5;
    case SybType::SmallInt:
        return 6;
    case SybType::Int:
        return 7;
    case SybType::Float:
        return 8;
    case SybType::Numeric:
        return 10;
    case SybType::Money:
        return 11;
    case SybType::DateTime:
        return 12;
    case SybType::Bit:
        return 16;
    case SybType::Text:
        return 19;
    case SybType::Image:
        return 20;
    case SybType::SmallMoney:
        return 21;
    case SybType::SmallDateTime:
        return 22;
    case SybType::Real:
        return 23;
    case SybType::Decimal:
        return 26;
    case SybType::BigInt:
        return 43;
    default:
        break;
    }
    return 0;
}

} // namespace

/* A length-prefixed token: writes the code and a u16 placeholder, returns
 * where the body starts so end_token can fill the length in. */
size_t
begin_token(std::string &out, uint8_t code)
{
    // The return value is an offset and not a pointer, because later appends may reallocate the
    // string. The two placeholder bytes sit just before it, at body - 2 and body - 1.
    put_u8(out, code);
    put_u16(out, 0);
    return out.size();
}

// Patches the length that begin_token left as zero. Must be called after the whole body is
// appended, since everything from `body` to the end of `out` is counted. The field has 16 bits, so
// the body may hold at most 65535 bytes; put_rowfmt tests this before calling.
void
end_token(std::string &out, size_t body)
{
    size_t len = out.size() - body;
    out[body - 2] = char(uint8_t(len));
    out[body - 1] = char(uint8_t(len >> 8));
}

/* The magnitude of a decimal text such as "-123.40" scaled to `scale`
 * digits after the point. Extra fraction digits are cut off. */
unsigned __int128
numeric_magnitude(const std::string &text, int scale, bool &negative)
{
    // "-123.40" gives 12340 at scale 2, 1234 at scale 1 and 1234000 at scale 4, with `negative`
    // set each time. Parsing stops at the first character that is neither a digit nor the first
    // point, so text without digits gives 0.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        i++;
    }
    negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    unsigned __int128 mag = 0;
    int frac = -1; /* digits seen after the point, -1 before it */
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c == '.' && frac < 0) {
            frac = 0;
            continue;
        }
        if (c < '0' || c > '9') {
            break;
        }
        // Before the point `frac` is -1, so whole digits pass even at scale 0. Surplus fraction
        // digits are skipped without rounding: 1.999 at scale 2 becomes 199.
        if (frac >= scale) {
            continue;
        }
        mag = mag * 10 + unsigned(c - '0');
        if (frac >= 0) {
            frac++;
        }
    }
    // Pads a short fraction with zeros. "5" at scale 2 has no point, so `frac` is still -1, the
    // loop starts from 0 and the result is 500.
    for (int f = frac < 0 ? 0 : frac; f < scale; f++) {
        mag *= 10;
    }
    // Zero has no sign, including a value cut down to zero: "-0.004" at scale 2 goes out as plain
    // 0.
    if (mag == 0) {
        negative = false;
    }
    return mag;
}

// Table lookup with a guard on the index. A precision outside 1 to 38 gets 17, the size for 38
// digits. Precision 18 gives 9: eight bytes hold 18 digits, and one more is the sign.
int
numeric_bytes(int precision)
{
    if (precision < 1 || precision > 38) {
        return 17;
    }
    return kNumericBytes[precision];
}

// Decides once per column how it is described and encoded. put_type_info and encode_value both go
// by the resulting `type` and `maxlen`, so a change here has to suit both of them.
WireColumn
wire_column(const Column &col)
{
    WireColumn w;
    w.syb = col.type;
    w.nullable = col.nullable;
    w.usertype = usertype_of(col.type);
    // A fixed type has no length byte and so no way to say NULL; a nullable column therefore takes
    // the N type. A nullable Int becomes kIntN with maxlen 4, and a value of it takes 5 bytes in a
    // row.
    auto fixed_or_n = [&](uint8_t fixed, uint8_t ntype, int len) {
        w.type = col.nullable ? ntype : fixed;
        w.maxlen = len;
    };
    // The short types count their bytes in one byte, so 255 is their limit; a length of 300 moves
    // to the long type with its 4-byte count. A length below 1 is raised to 1, which keeps a
    // padded char from going out with length 0, the mark of NULL.
    auto bytes_type = [&](uint8_t shorttype, uint8_t longtype) {
        int len = col.length < 1 ? 1 : col.length;
        w.type = len <= 255 ? shorttype : longtype;
        w.maxlen = len;
        w.nullable = col.nullable;
    };
    switch (col.type) {
    case SybType::TinyInt:
        fixed_or_n(tds::kInt1, tds::kIntN, 1);
        break;
    case SybType::SmallInt:
        fixed_or_n(tds::kInt2, tds::kIntN, 2);
        break;
    case SybType::Int:
        fixed_or_n(tds::kInt4, tds::kIntN, 4);
        break;
    case SybType::BigInt:
        // No fixed 8-byte form is used here: even a column that is not nullable goes as kIntN,
        // with a length byte before each value.
        w.type = tds::kIntN;
        w.maxlen = 8;
        break;
    case SybType::Bit:
        /* TDS 5.0 has no nullable bit. */
        w.type = tds::kBit;
        w.maxlen = 1;
        // Overrides the column's own flag, so that the row format doesn't announce NULLs.
        // encode_value then sends a NULL bit as 0.
        w.nullable = false;
        break;
    case SybType::Real:
        fixed_or_n(tds::kFlt4, tds::kFltN, 4);
        break;
    case SybType::Float:
        fixed_or_n(tds::kFlt8, tds::kFltN, 8);
        break;
    case SybType::Money:
        fixed_or_n(tds::kMoney, tds::kMoneyN, 8);
        break;
    case SybType::SmallMoney:
        fixed_or_n(tds::kMoney4, tds::kMoneyN, 4);
        break;
    case SybType::DateTime:
        fixed_or_n(tds::kDateTime, tds::kDateTimeN, 8);
        break;
    case SybType::SmallDateTime:
        fixed_or_n(tds::kDateTime4, tds::kDateTimeN, 4);
        break;
    case SybType::Char:
        bytes_type(tds::kChar, tds::kLongChar);
        break;
    case SybType::VarChar:
        bytes_type(tds::kVarChar, tds::kLongChar);
        break;
    case SybType::Binary:
        bytes_type(tds::kBinary, tds::kLongBinary);
        break;
    case SybType::VarBinary:
        bytes_type(tds::kVarBinary, tds::kLongBinary);
        break;
    case SybType::Numeric:
    case SybType::Decimal: {
        // A missing precision becomes 18, and the scale is held between 0 and the precision.
        // Precision 0 with scale 30 ends as (18,18) with maxlen 9.
        int p = col.precision < 1 ? 18
                                  : (col.precision > 38 ? 38 : col.precision);
        int s = col.scale < 0 ? 0 : (col.scale > p ? p : col.scale);
        w.type = col.type == SybType::Numeric ? tds::kNumeric : tds::kDecimal;
        w.precision = uint8_t(p);
        w.scale = uint8_t(s);
        w.maxlen = numeric_bytes(p);
        break;
    }
    case SybType::Text:
    case SybType::Image:
        w.type = col.type == SybType::Text ? tds::kText : tds::kImage;
        // Without a declared length the column announces the largest signed 32-bit value.
        // encode_value doesn't cut text or image to this figure.
        w.maxlen = col.length > 0 ? col.length : 2147483647;
        w.table = col.table;
        break;
    case SybType::UniqueIdentifier:
        /* The SQL Server family's types never reach TDS 5.0; should one,
         * it goes as its bytes or its text. */
        bytes_type(tds::kVarBinary, tds::kLongBinary);
        break;
    case SybType::Date:
    case SybType::Time:
    case SybType::DateTime2:
    case SybType::DateTimeOffset:
        // These go as text taken from the value's `bytes`, which encode_value cuts at 40.
        w.type = tds::kVarChar;
        w.maxlen = 40;
        w.nullable = col.nullable;
        break;
    }
    return w;
}

// The count is one byte, so longer strings are cut to 255 bytes. Count and data both use the cut
// length; if they differed, the reader would lose its place in the token.
void
put_bstr(std::string &out, const std::string &s)
{
    size_t n = s.size() > 255 ? 255 : s.size();
    put_u8(out, unsigned(n));
    out.append(s.data(), n);
}

// Writes the type code and then what the reader needs to decode the values. The width of the
// maxlen field depends on the type: one byte for the short and N types, four for the long types,
// text and image.
void
put_type_info(std::string &out, const WireColumn &w)
{
    put_u8(out, w.type);
    switch (w.type) {
    case tds::kIntN:
    case tds::kFltN:
    case tds::kMoneyN:
    case tds::kDateTimeN:
    case tds::kChar:
    case tds::kVarChar:
    case tds::kBinary:
    case tds::kVarBinary:
        put_u8(out, unsigned(w.maxlen));
        break;
    case tds::kLongChar:
    case tds::kLongBinary:
        put_u32(out, uint32_t(w.maxlen));
        break;
    case tds::kNumeric:
    case tds::kDecimal:
        // maxlen counts the sign byte too, as in the table above: NUMERIC(18) announces 9.
        put_u8(out, unsigned(w.maxlen));
        put_u8(out, w.precision);
        put_u8(out, w.scale);
        break;
    case tds::kText:
    case tds::kImage:
        put_u32(out, uint32_t(w.maxlen));
        // The table name has a 2-byte count, and the same limit of 65535 is applied to the count
        // and to the bytes that follow.
        put_u16(out, unsigned(w.table.size() > 65535 ? 65535 : w.table.size()));
        out.append(w.table.data(),
                w.table.size() > 65535 ? 65535 : w.table.size());
        break;
    // For the fixed types the code alone tells the size, so nothing follows it.
    default:
        break;
    }
}

namespace {

/* Pointer writers for the value encoders. */
inline uint8_t *
w8(uint8_t *p, unsigned v)
{
    *p = uint8_t(v);
    // Each writer returns the position after its last byte, so calls can be nested, as in
    // wfloat(w8(p, 4), v.f). None of them checks for room; the caller has to reserve it first.
    return p + 1;
}
// Shifting the bytes out gives little-endian order whatever the byte order of the host.
inline uint8_t *
w16(uint8_t *p, unsigned v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    return p + 2;
}
inline uint8_t *
w32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
    return p + 4;
}
// Writes the low `n` bytes of `v`, at most 8. A negative integer cast to uint64_t keeps its two's
// complement form when shortened: -2 with n = 4 goes out as FE FF FF FF.
inline uint8_t *
w64(uint8_t *p, uint64_t v, int n)
{
    for (int i = 0; i < n; i++) {
        p[i] = uint8_t(v >> (8 * i));
    }
    return p + n;
}
inline uint8_t *
wbytes(uint8_t *p, const void *src, size_t n)
{
    std::memcpy(p, src, n);
    return p + n;
}
// Narrows to single precision first, then copies the bits into an integer, which is the
// well-defined way to get at them in C++. wdouble does the same without narrowing.
inline uint8_t *
wfloat(uint8_t *p, double d)
{
    float f = float(d);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return w32(p, bits);
}
inline uint8_t *
wdouble(uint8_t *p, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return w64(p, bits, 8);
}

/* The most bytes encode_value can write for this value. */
inline size_t
value_bound(const WireColumn &w, const Value &v)
{
    // encode_value writes without bounds checks, so this must not come out lower than what it
    // writes. Too high is harmless, because the callers trim the surplus. Change the two together.
    switch (w.type) {
    case tds::kChar:
    case tds::kLongChar:
    case tds::kLongBinary:
        // Up to four bytes of length, plus one for the blank or zero byte that stands in for an
        // empty value. The larger of maxlen and the value's size covers both padding and data.
        return 5
               + (size_t(w.maxlen) > v.bytes.size() ? size_t(w.maxlen)
                                                    : v.bytes.size());
    case tds::kVarChar:
    case tds::kBinary:
    case tds::kVarBinary:
        return 5 + v.bytes.size();
    case tds::kText:
    case tds::kImage:
        // A length byte, 16 bytes of text pointer, 8 of timestamp and 4 of data length make 29.
        return 29 + v.bytes.size();
    default:
        return 18; /* the widest fixed encoding: NUMERIC(38) */
    }
}

/* Writes one value as it appears inside ROW, PARAMS and ALTROW. */
uint8_t *
encode_value(uint8_t *p, const WireColumn &w, const Value &v)
{
    // Driven by the wire type and not by the kind of value, so `v` must have the member filled in
    // that the type reads: `i`, `f`, `days` and `ticks`, or `bytes`. The fixed number and date
    // types ignore is_null.
    switch (w.type) {
    case tds::kInt1:
        return w8(p, unsigned(v.i));
    case tds::kBit:
        return w8(p, v.is_null || v.i == 0 ? 0 : 1);
    case tds::kInt2:
        return w16(p, unsigned(v.i));
    case tds::kInt4:
        return w32(p, uint32_t(v.i));
    case tds::kIntN:
        if (v.is_null) {
            return w8(p, 0);
        }
        // The column's width serves as both the length byte and the number of bytes written, so 7
        // in a 4-byte column becomes 04 07 00 00 00.
        p = w8(p, unsigned(w.maxlen));
        return w64(p, uint64_t(v.i), w.maxlen);
    case tds::kFlt4:
        return wfloat(p, v.f);
    case tds::kFlt8:
        return wdouble(p, v.f);
    case tds::kFltN:
        if (v.is_null) {
            return w8(p, 0);
        }
        if (w.maxlen == 4) {
            return wfloat(w8(p, 4), v.f);
        }
        return wdouble(w8(p, 8), v.f);
    case tds::kMoney4:
        return w32(p, uint32_t(v.i));
    case tds::kMoney:
        // The high word goes first, but each word is little-endian in itself. 0x0000000100000002
        // is sent as 01 00 00 00 02 00 00 00, so a single 8-byte write would be wrong here.
        p = w32(p, uint32_t(uint64_t(v.i) >> 32));
        return w32(p, uint32_t(v.i));
    case tds::kMoneyN:
        if (v.is_null) {
            return w8(p, 0);
        }
        if (w.maxlen == 4) {
            return w32(w8(p, 4), uint32_t(v.i));
        }
        p = w32(w8(p, 8), uint32_t(uint64_t(v.i) >> 32));
        return w32(p, uint32_t(v.i));
    case tds::kDateTime4:
        // The short form keeps the low 16 bits of both members, where kDateTime sends 32 bits of
        // each.
        p = w16(p, unsigned(v.days));
        return w16(p, unsigned(v.ticks));
    case tds::kDateTime:
        p = w32(p, uint32_t(v.days));
        return w32(p, uint32_t(v.ticks));
    case tds::kDateTimeN:
        if (v.is_null) {
            return w8(p, 0);
        }
        if (w.maxlen == 4) {
            p = w16(w8(p, 4), unsigned(v.days));
            return w16(p, unsigned(v.ticks));
        }
        p = w32(w8(p, 8), uint32_t(v.days));
        return w32(p, uint32_t(v.ticks));
    case tds::kChar: {
        /* Length 0 is NULL; a fixed-length value goes out padded. */
        if (v.is_null) {
            return w8(p, 0);
        }
        // With maxlen 5, "abc" goes out as length 5, the three letters and two blanks. An empty
        // value becomes five blanks, so it stays distinct from NULL. Longer values are cut.
        size_t n = size_t(w.maxlen);
        size_t have = v.bytes.size() < n ? v.bytes.size() : n;
        p = w8(p, unsigned(n));
        p = wbytes(p, v.bytes.data(), have);
        std::memset(p, ' ', n - have);
        return p + (n - have);
    }
    case tds::kVarChar:
    case tds::kBinary:
    case tds::kVarBinary: {
        if (v.is_null) {
            return w8(p, 0);
        }
        /* An empty value would read as NULL: the real server sends one
         * blank (or one zero byte) instead. */
        if (v.bytes.empty()) {
            p = w8(p, 1);
            return w8(p, w.type == tds::kVarChar ? ' ' : 0);
        }
        // Cutting at maxlen also keeps the count within its single byte, since wire_column uses
        // these types up to length 255 only.
        size_t n = v.bytes.size() > size_t(w.maxlen) ? size_t(w.maxlen)
                                                     : v.bytes.size();
        p = w8(p, unsigned(n));
        return wbytes(p, v.bytes.data(), n);
    }
    case tds::kLongChar:
    case tds::kLongBinary: {
        if (v.is_null) {
            // The long types have a 4-byte length, so their NULL is four zero bytes, not one.
            return w32(p, 0);
        }
        if (v.bytes.empty()) {
            p = w32(p, 1);
            return w8(p, w.type == tds::kLongChar ? ' ' : 0);
        }
        size_t n = v.bytes.size() > size_t(w.maxlen) ? size_t(w.maxlen)
                                                     : v.bytes.size();
        // Char and VarChar share kLongChar once they pass 255 bytes, so the original type has to
        // tell them apart: only Char is padded. Ten bytes in a char(300) go out as length 300, the
        // ten bytes and 290 blanks.
        if (w.syb == SybType::Char && n < size_t(w.maxlen)) {
            p = w32(p, uint32_t(w.maxlen));
            p = wbytes(p, v.bytes.data(), n);
            std::memset(p, ' ', size_t(w.maxlen) - n);
            return p + (size_t(w.maxlen) - n);
        }
        p = w32(p, uint32_t(n));
        return wbytes(p, v.bytes.data(), n);
    }
    case tds::kNumeric:
    case tds::kDecimal: {
        if (v.is_null) {
            return w8(p, 0);
        }
        bool negative;
        unsigned __int128 mag = numeric_magnitude(v.bytes, w.scale, negative);
        // NUMERIC(4,1) has maxlen 3 and so starts with 2 magnitude bytes. The value 99999.9 scales
        // to 999999, or 0x0F423F, and the loop below widens it to 3. Stopping at 16 keeps the
        // shift below the 128 bits of the type, beyond which it is undefined.
        int n = w.maxlen - 1; /* magnitude bytes */
        /* A value wider than its precision still goes out whole. */
        while (n < 16 && (mag >> (8 * n)) != 0) {
            n++;
        }
        // The length counts the sign byte as well. "-1.50" in a NUMERIC(5,2) has magnitude 150 and
        // goes out as 04 01 00 00 96.
        p = w8(p, unsigned(n + 1));
        p = w8(p, negative ? 1 : 0);
        // Runs from the highest byte down, because the magnitude is big-endian, unlike the
        // integers elsewhere in the token.
        for (int i = n - 1; i >= 0; i--) {
            p = w8(p, i >= 16 ? 0 : unsigned(uint8_t(mag >> (8 * i))));
        }
        return p;
    }
    case tds::kText:
    case tds::kImage:
        // A NULL without a text pointer is a single zero byte. A NULL that has one still sends
        // pointer and timestamp, and then a data length of 0.
        if (!v.has_txptr && v.is_null) {
            return w8(p, 0);
        }
        p = w8(p, 16);
        // Copies fixed sizes without looking at what is there: `txptr` has to supply 16 bytes and
        // `timestamp` 8.
        p = wbytes(p, v.txptr.data(), 16);
        p = wbytes(p, v.timestamp.data(), 8);
        if (v.is_null) {
            return w32(p, 0);
        }
        p = w32(p, uint32_t(v.bytes.size()));
        return wbytes(p, v.bytes.data(), v.bytes.size());
    default:
        return p;
    }
}

// A single shared NULL, built on first use, that put_values can refer to when a row has fewer
// values than columns.
const Value &
null_value()
{
    static const Value v = [] {
        Value n;
        n.is_null = true;
        return n;
    }();
    return v;
}

/* Appends `code` (and a 2-byte id when `id` >= 0), then the values of a
 * row, sized once so that every byte is written through a pointer. */
void
put_values(std::string &out, int code, int id,
        const std::vector<WireColumn> &wires, const std::vector<Value> &values)
{
    // One byte for the token code and two for the optional id.
    size_t bound = 3;
    // The wire columns set the count: missing values are sent as NULL and surplus ones are
    // ignored, so the row fits the format announced before it. The loop that encodes must choose
    // its values in the same way, or the bound no longer holds.
    for (size_t i = 0; i < wires.size(); i++) {
        bound += value_bound(
                wires[i], i < values.size() ? values[i] : null_value());
    }
    // The pointer is taken after the resize, since growing the string may move its storage.
    // Nothing may append to `out` until the final resize.
    size_t start = out.size();
    out.resize(start + bound);
    auto *p = reinterpret_cast<uint8_t *>(&out[start]);
    auto *begin = p;
    p = w8(p, unsigned(code));
    // ROW and PARAMS pass -1 and have no id; ALTROW passes the id of its compute clause.
    if (id >= 0) {
        p = w16(p, unsigned(id));
    }
    for (size_t i = 0; i < wires.size(); i++) {
        p = encode_value(
                p, wires[i], i < values.size() ? values[i] : null_value());
    }
    // Drops the part of the estimate that was not used.
    out.resize(start + size_t(p - begin));
}

} // namespace

// Encodes one value without a token code around it: reserves the bound, writes, then trims to the
// end that encode_value returned.
void
put_value(std::string &out, const WireColumn &w, const Value &v)
{
    size_t start = out.size();
    out.resize(start + value_bound(w, v));
    auto *p = reinterpret_cast<uint8_t *>(&out[start]);
    uint8_t *end = encode_value(p, w, v);
    out.resize(start + size_t(end - p));
}

void
put_done(std::string &out, uint8_t token, uint16_t status, int64_t count)
{
    // The count has four bytes on the wire. A negative count is sent as 0, and anything above
    // 0x7fffffff as that maximum, so it can't wrap round or turn negative for the reader.
    if (count < 0) {
        count = 0;
    } else if (count > 0x7fffffff) {
        count = 0x7fffffff;
    }
    // A fixed 9 bytes: the token, the status, two zero bytes and the count. There is no length
    // field, so begin_token isn't used.
    char b[9] = {char(token), char(uint8_t(status)), char(uint8_t(status >> 8)),
            0, 0, char(uint8_t(count)), char(uint8_t(count >> 8)),
            char(uint8_t(count >> 16)), char(uint8_t(count >> 24))};
    out.append(b, 9);
}

// Tries the form with a 2-byte length first and measures it afterwards, as names and type
// information vary in size. `cols` and `wires` run in parallel, so `wires` needs an entry for each
// column.
void
put_rowfmt(std::string &out, const std::vector<Column> &cols,
        const std::vector<WireColumn> &wires)
{
    // Remembers where the token begins, so that a body that proves too long can be thrown away and
    // written again in the wide form.
    size_t start = out.size();
    size_t body = begin_token(out, tok::kRowFmt);
    put_u16(out, unsigned(cols.size()));
    for (size_t i = 0; i < cols.size(); i++) {
        put_bstr(out, cols[i].name);
        put_u8(out, wires[i].nullable ? 0x20 : 0);
        put_u32(out, uint32_t(wires[i].usertype));
        put_type_info(out, wires[i]);
        put_u8(out, 0);
    }
    if (out.size() - body <= 65535) {
        end_token(out, body);
        return;
    }
    /* Too wide for a 2-byte length: the 4-byte form. */
    out.resize(start);
    // begin_token only reserves two bytes, so the 4-byte length is set up by hand here and filled
    // in at the end.
    put_u8(out, tok::kRowFmt2);
    put_u32(out, 0);
    body = out.size();
    put_u16(out, unsigned(cols.size()));
    for (size_t i = 0; i < cols.size(); i++) {
        // The wide form gives the name twice, with three empty strings between, and its status
        // takes four bytes instead of one.
        put_bstr(out, cols[i].name);
        put_u8(out, 0);
        put_u8(out, 0);
        put_u8(out, 0);
        put_bstr(out, cols[i].name);
        put_u32(out, wires[i].nullable ? 0x20 : 0);
        put_u32(out, uint32_t(wires[i].usertype));
        put_type_info(out, wires[i]);
        put_u8(out, 0);
    }
    // Measured from `body`, so neither the token code nor the length field is counted. It is
    // stored low byte first in the four bytes before the body.
    uint32_t len = uint32_t(out.size() - body);
    for (int i = 0; i < 4; i++) {
        out[body - 4 + size_t(i)] = char(uint8_t(len >> (8 * i)));
    }
}

void
put_row(std::string &out, const std::vector<WireColumn> &wires,
        const std::vector<Value> &values)
{
    // The row holds no type information. A reader decodes it from the row format, so both must be
    // built from the same `wires`.
    put_values(out, tok::kRow, -1, wires, values);
}

void
put_eed(std::string &out, const Message &msg, const std::string &server)
{
    size_t body = begin_token(out, tok::kEed);
    put_u32(out, uint32_t(msg.number));
    put_u8(out, unsigned(msg.state));
    put_u8(out, unsigned(msg.severity));
    // The field is sent with five characters; a state of any other length is replaced by the
    // placeholder.
    put_bstr(out, msg.sqlstate.size() == 5 ? msg.sqlstate : "ZZZZZ");
    put_u8(out, 0); /* no extended data follows */
    put_u16(out, 0);
    // Leaves 64993 bytes for the text. The server and procedure names can take 255 each, and the
    // 32 covers the fixed fields and count bytes, so the body stays within the 2-byte length
    // however long the message is.
    size_t room = 65535 - 32 - 2 * 255;
    size_t n = msg.text.size() > room ? room : msg.text.size();
    put_u16(out, unsigned(n));
    out.append(msg.text.data(), n);
    put_bstr(out, server);
    put_bstr(out, msg.proc);
    // Lines outside 0 to 65535 are moved to the nearest end, since the field has two bytes.
    put_u16(out,
            unsigned(msg.line < 0 ? 0 : (msg.line > 65535 ? 65535 : msg.line)));
    end_token(out, body);
}

void
put_envchange(std::string &out, uint8_t type, const std::string &now,
        const std::string &before)
{
    // The new value goes before the old one.
    size_t body = begin_token(out, tok::kEnvChange);
    put_u8(out, type);
    put_bstr(out, now);
    put_bstr(out, before);
    end_token(out, body);
}

void
put_loginack(std::string &out, uint8_t status)
{
    static const std::string name = "kestrin-standin";
    size_t body = begin_token(out, tok::kLoginAck);
    put_u8(out, status);
    // Little-endian order puts the 5 first, so the bytes read 5, 0, 0, 0.
    put_u32(out, 0x00000005); /* TDS 5.0.0.0 */
    put_bstr(out, name);
    /* 15.0.7.0: new enough for bracketed names and the full capability
     * token, top bit clear. */
    const char version[4] = {15, 0, 7, 0};
    // Appended with an explicit count because the version contains zero bytes, at which a C string
    // would end.
    out.append(version, 4);
    end_token(out, body);
}

void
put_capability(std::string &out, const std::string &blocks)
{
    size_t body = begin_token(out, tok::kCapability);
    // `blocks` must already be encoded; it goes into the body unchanged.
    out.append(blocks);
    end_token(out, body);
}

void
put_return_status(std::string &out, int32_t status)
{
    // This token has no length field: a reader takes four bytes after the code. A negative status
    // goes out in two's complement.
    put_u8(out, tok::kReturnStatus);
    put_u32(out, uint32_t(status));
}

void
put_paramfmt(std::string &out, const std::vector<Column> &cols,
        const std::vector<WireColumn> &wires, bool output)
{
    // Like put_rowfmt's narrow form, but with a status byte that marks output parameters. The body
    // has to fit the 2-byte length, as there is no wide form here.
    size_t body = begin_token(out, tok::kParamFmt);
    put_u16(out, unsigned(cols.size()));
    for (size_t i = 0; i < cols.size(); i++) {
        put_bstr(out, cols[i].name);
        put_u8(out, output ? 1 : 0);
        put_u32(out, uint32_t(wires[i].usertype));
        put_type_info(out, wires[i]);
        put_u8(out, 0);
    }
    end_token(out, body);
}

void
put_params(std::string &out, const std::vector<WireColumn> &wires,
        const std::vector<Value> &values)
{
    // Laid out like a row under another token code, so the values must match the columns of the
    // PARAMFMT that describes them.
    put_values(out, tok::kParams, -1, wires, values);
}

void
put_altname(std::string &out, const ComputeClause &clause)
{
    // The clause id ties this token to the ALTFMT and ALTROW of the same compute clause. Names
    // follow the order of `aggs`, which is the order put_altfmt uses too.
    size_t body = begin_token(out, tok::kAltName);
    put_u16(out, unsigned(clause.id));
    for (const auto &agg : clause.aggs) {
        put_bstr(out, agg.column.name);
    }
    end_token(out, body);
}

void
put_altfmt(std::string &out, const ComputeClause &clause,
        const std::vector<WireColumn> &wires)
{
    size_t body = begin_token(out, tok::kAltFmt);
    put_u16(out, unsigned(clause.id));
    put_u8(out, unsigned(clause.aggs.size()));
    // `wires` is indexed by aggregate here, not by the columns of the main result, so it needs one
    // entry for each item in `aggs`.
    for (size_t i = 0; i < clause.aggs.size(); i++) {
        put_u8(out, unsigned(clause.aggs[i].op));
        put_u8(out, unsigned(clause.aggs[i].operand));
        put_u32(out, uint32_t(wires[i].usertype));
        put_type_info(out, wires[i]);
        put_u8(out, 0);
    }
    // The grouping columns follow as a count and then one byte each; without any, just the zero
    // count is sent.
    put_u8(out, unsigned(clause.by.size()));
    for (int by : clause.by) {
        put_u8(out, unsigned(by));
    }
    end_token(out, body);
}

void
put_altrow(std::string &out, int id, const std::vector<WireColumn> &wires,
        const std::vector<Value> &values)
{
    // `id` must be the one given in the clause's ALTFMT, and not negative, as put_values would
    // then leave it out.
    put_values(out, tok::kAltRow, id, wires, values);
}

} // namespace standin
