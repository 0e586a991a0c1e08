/*
 * bulkrows.cpp --
 *
 *	Decoding the rows of a bulk copy in (see bulkrows.h).
 *
 *	A row: byte 0 the number of variable columns present, byte 1 zero,
 *	then the fixed columns at their full length (bit columns packed eight
 *	to a byte), then, when variable columns are present, the row's total
 *	length in 2 bytes, their data, and the offset table: read backwards
 *	from the row's end, the low byte of the start of each variable column
 *	(and of the end of the last), preceded by an adjustment table of high
 *	bytes and by the number of offsets. Trailing NULL columns are left
 *	out; a column of length 0 is NULL. A text or image column holds 16
 *	placeholder bytes; its data follows the row.
 */

#include "wire/bulkrows.h"

#include <cstring>

namespace standin {

namespace {

/* The types FreeTDS treats as variable in the row: nullable types and
 * variable-length ones. */
bool
variable_type(uint8_t t)
{
    switch (t) {
    case tds::kIntN:
    case tds::kFltN:
    case tds::kMoneyN:
    case tds::kDateTimeN:
    case tds::kVarChar:
    case tds::kVarBinary:
    case tds::kText:
    case tds::kImage:
    case tds::kLongChar:
    case tds::kLongBinary:
        return true;
    default:
        return false;
    }
}

/* The types whose data follows the row. */
bool
blob_type(uint8_t t)
{
    return t == tds::kText || t == tds::kImage;
}

uint32_t
le(const uint8_t *p, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v |= uint32_t(p[i]) << (8 * i);
    }
    return v;
}

/* The decimal text of a NUMERIC value: a sign byte, then the magnitude
 * big-endian, at `scale` digits. */
std::string
numeric_text(const uint8_t *p, size_t n, int scale)
{
    unsigned __int128 mag = 0;
    for (size_t i = 1; i < n; i++) {
        mag = (mag << 8) | p[i];
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(mag % 10)));
        mag /= 10;
    } while (mag != 0);
    while (static_cast<int>(digits.size()) <= scale) {
        digits.insert(digits.begin(), '0');
    }
    if (scale > 0) {
        digits.insert(digits.size() - static_cast<size_t>(scale), ".");
    }
    bool zero = digits.find_first_not_of("0.") == std::string::npos;
    return (p[0] != 0 && !zero ? "-" : "") + digits;
}

/* Fills `v` from the `n` bytes of a column of wire type `w` (not NULL). */
bool
decode_value(const WireColumn &w, const uint8_t *p, size_t n, Value &v)
{
    v.is_null = false;
    switch (w.type) {
    case tds::kInt1:
    case tds::kInt2:
    case tds::kInt4:
    case tds::kIntN:
        if (n == 1) {
            v.i = p[0];
        } else if (n == 2) {
            v.i = int16_t(le(p, 2));
        } else if (n == 4) {
            v.i = int32_t(le(p, 4));
        } else if (n == 8) {
            v.i = int64_t(uint64_t(le(p, 4)) | (uint64_t(le(p + 4, 4)) << 32));
        } else {
            return false;
        }
        return true;
    case tds::kFlt4:
    case tds::kFlt8:
    case tds::kFltN:
        if (n == 4) {
            float f;
            uint32_t bits = le(p, 4);
            std::memcpy(&f, &bits, 4);
            v.f = f;
        } else if (n == 8) {
            uint64_t bits = uint64_t(le(p, 4)) | (uint64_t(le(p + 4, 4)) << 32);
            std::memcpy(&v.f, &bits, 8);
        } else {
            return false;
        }
        return true;
    case tds::kMoney:
    case tds::kMoney4:
    case tds::kMoneyN:
        if (n == 4) {
            v.i = int32_t(le(p, 4));
        } else if (n == 8) {
            /* the high half first */
            v.i = int64_t((uint64_t(le(p, 4)) << 32) | uint64_t(le(p + 4, 4)));
        } else {
            return false;
        }
        return true;
    case tds::kDateTime:
    case tds::kDateTime4:
    case tds::kDateTimeN:
        if (n == 4) {
            v.days = int32_t(le(p, 2));
            v.ticks = int32_t(le(p + 2, 2));
        } else if (n == 8) {
            v.days = int32_t(le(p, 4));
            v.ticks = int32_t(le(p + 4, 4));
        } else {
            return false;
        }
        return true;
    case tds::kNumeric:
    case tds::kDecimal:
        if (n < 2 || n > 17) {
            return false;
        }
        v.bytes = numeric_text(p, n, w.scale);
        return true;
    default:
        v.bytes.assign(reinterpret_cast<const char *>(p), n);
        return true;
    }
}

} // namespace

bool
decode_bulk_rows(const std::string &data, const std::vector<WireColumn> &cols,
        std::vector<std::vector<Value>> &rows, std::string &error)
{
    const auto *d = reinterpret_cast<const uint8_t *>(data.data());
    const size_t size = data.size();
    std::vector<size_t> fixed, variable;
    for (size_t c = 0; c < cols.size(); c++) {
        (variable_type(cols[c].type) || cols[c].nullable ? variable : fixed)
                .push_back(c);
    }
    size_t at = 0;
    while (at < size) {
        if (size - at < 2) {
            error = "a bulk row is cut short";
            return false;
        }
        size_t len = le(d + at, 2);
        at += 2;
        if (len < 2 || size - at < len) {
            error = "a bulk row is cut short";
            return false;
        }
        const uint8_t *r = d + at;
        at += len;
        std::vector<Value> row(cols.size());
        /* The fixed columns. */
        size_t pos = 2;
        int bits = 0;
        size_t bitpos = 0;
        for (size_t c : fixed) {
            const WireColumn &w = cols[c];
            if (w.type == tds::kBit) {
                if (bits == 0) {
                    bitpos = pos++;
                    bits = 8;
                }
                if (bitpos >= len) {
                    error = "a bulk row is shorter than its columns";
                    return false;
                }
                row[c].is_null = false;
                row[c].i = (r[bitpos] >> (8 - bits)) & 1;
                bits--;
                continue;
            }
            size_t n = size_t(w.maxlen);
            if (pos + n > len || !decode_value(w, r + pos, n, row[c])) {
                error = "a bulk row is shorter than its columns";
                return false;
            }
            pos += n;
        }
        /* The variable columns, through the offset table. */
        size_t present = r[0];
        if (present > variable.size() || (present > 0 && len < present + 4)) {
            error = "a bulk row has more columns than its table";
            return false;
        }
        std::vector<size_t> offs(present + 1);
        if (present > 0) {
            size_t low_end = r[len - 1 - present];
            if (len < low_end + present + 2) {
                error = "a bulk row's offset table is damaged";
                return false;
            }
            size_t top = (len - low_end - present - 2) / 257;
            size_t count_at = len - 1 - present - 1 - top;
            if (count_at >= len || r[count_at] != present + 1) {
                error = "a bulk row's offset table is damaged";
                return false;
            }
            for (size_t k = 0; k <= present; k++) {
                size_t high = 0;
                for (size_t t = 0; t < top; t++) {
                    if (k + 1 >= r[count_at + 1 + t]) {
                        high++;
                    }
                }
                offs[k] = r[len - 1 - k] + 256 * high;
            }
        }
        for (size_t k = 0; k < variable.size(); k++) {
            size_t c = variable[k];
            Value &v = row[c];
            v.is_null = true;
            if (k >= present) {
                continue;
            }
            size_t b = offs[k], e = offs[k + 1];
            if (e < b || e > len) {
                error = "a bulk row's offset table is damaged";
                return false;
            }
            if (e == b) {
                continue;
            }
            if (blob_type(cols[c].type)) {
                v.is_null = false; /* the data follows the row */
                continue;
            }
            if (!decode_value(cols[c], r + b, e - b, v)) {
                error = "a bulk row holds a value of the wrong length";
                return false;
            }
        }
        /* The text and image data, one piece per such column. */
        for (size_t c = 0; c < cols.size(); c++) {
            if (!blob_type(cols[c].type)) {
                continue;
            }
            if (size - at < 10) {
                error = "the text of a bulk row is cut short";
                return false;
            }
            size_t n = le(d + at + 6, 4);
            at += 10;
            if (size - at < n) {
                error = "the text of a bulk row is cut short";
                return false;
            }
            if (!row[c].is_null) {
                row[c].bytes.assign(data, at, n);
            }
            at += n;
        }
        rows.push_back(std::move(row));
    }
    return true;
}

} // namespace standin
