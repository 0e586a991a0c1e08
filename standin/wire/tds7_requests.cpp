/*
 * tds7_requests.cpp --
 *
 *	SQL batch and RPC requests of TDS 7 clients (see tds7_requests.h).
 *	Parameter values become literals as the TDS 5.0 requests' do, so the
 *	statement layer runs every call as an ordinary batch.
 */

#include "wire/tds7_requests.h"

#include "wire/literals.h"
#include "wire/reader.h"
#include "wire/tds7_charset.h"
#include "wire/tds7_tokens.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

using namespace tds7;
using namespace peer_literal;

/* The batch separator between the calls of one RPC request. */
constexpr uint8_t kSeparator72 = 0xFF;
constexpr uint8_t kSeparator70 = 0x80;

/* Days from 0001-01-01 to 1900-01-01. */
constexpr int64_t kDaysTo1900 = 693595;

/* UTF-16 text of `units` code units, as UTF-8. */
std::string
text16(Reader &r, size_t units)
{
    std::string w = r.bytes(2 * units);
    return utf16_to_utf8(reinterpret_cast<const uint8_t *>(w.data()), w.size());
}

/* A parameter's TYPE_INFO. */
struct ParamType {
    uint8_t type = 0;
    uint32_t maxlen = 0;
    uint8_t precision = 0;
    uint8_t scale = 0;
};

/* Little-endian integer of the bytes of `b`, signed. */
int64_t
signed_of(const std::string &b)
{
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) {
        v = (v << 8) | uint8_t(b[i]);
    }
    if (b.size() < 8 && !b.empty() && (uint8_t(b.back()) & 0x80)) {
        v |= ~uint64_t(0) << (8 * b.size());
    }
    return int64_t(v);
}

uint64_t
unsigned_of(const std::string &b)
{
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) {
        v = (v << 8) | uint8_t(b[i]);
    }
    return v;
}

/* A DECIMAL value (sign byte 1 for positive, little-endian magnitude) as
 * decimal text at `scale`. */
std::string
decimal_text(const std::string &b, int scale)
{
    if (b.empty() || b.size() > 17) {
        throw BadRequest{"A decimal parameter has an impossible length."};
    }
    unsigned __int128 mag = 0;
    for (size_t i = b.size(); i-- > 1;) {
        mag = (mag << 8) | uint8_t(b[i]);
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(mag % 10)));
        mag /= 10;
    } while (mag != 0);
    while (digits.size() <= size_t(scale)) {
        digits.insert(digits.begin(), '0');
    }
    if (scale > 0) {
        digits.insert(digits.end() - scale, '.');
    }
    return (b[0] == 0 ? "-" : "") + digits;
}

/* A date, time, datetime2 or datetimeoffset value as the literal of its
 * text: `time` counts 10^-scale s since midnight and `days` days since
 * 1900-01-01 (with_date); a datetimeoffset's are its UTC time, to which
 * `offset` minutes are added back (with_offset). */
std::string
moment_literal(int64_t days, uint64_t time, int scale, bool with_date,
        bool with_time, bool with_offset, int offset)
{
    if (scale < 0 || scale > 7) {
        throw BadRequest{"A parameter value has an impossible scale."};
    }
    uint64_t per_second = 1;
    for (int k = 0; k < scale; k++) {
        per_second *= 10;
    }
    const int64_t per_day = int64_t(per_second) * 86400;
    int64_t units = int64_t(time);
    if (with_offset) {
        units += int64_t(offset) * 60 * int64_t(per_second);
        days += units >= 0 ? units / per_day
                           : -((per_day - 1 - units) / per_day);
        units = ((units % per_day) + per_day) % per_day;
    }
    std::string out = "'";
    if (with_date) {
        std::string d = datetime_text(days, 0, true, false);
        out += d.substr(1, d.size() - 2);
    }
    if (with_time) {
        int64_t sec = units / int64_t(per_second);
        char buf[40];
        std::snprintf(buf, sizeof buf, "%s%02d:%02d:%02d", with_date ? " " : "",
                int(sec / 3600), int(sec / 60 % 60), int(sec % 60));
        out += buf;
        if (scale > 0) {
            std::snprintf(buf, sizeof buf, ".%0*llu", scale,
                    static_cast<unsigned long long>(
                            uint64_t(units) % per_second));
            out += buf;
        }
    }
    if (with_offset) {
        int off = offset < 0 ? -offset : offset;
        char buf[16];
        std::snprintf(buf, sizeof buf, " %c%02d:%02d", offset < 0 ? '-' : '+',
                off / 60, off % 60);
        out += buf;
    }
    return out + "'";
}

std::string
guid_text(const std::string &b)
{
    const auto *p = reinterpret_cast<const uint8_t *>(b.data());
    char buf[40];
    std::snprintf(buf, sizeof buf,
            "'%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-"
            "%02X%02X%02X%02X%02X%02X'",
            p[3], p[2], p[1], p[0], p[5], p[4], p[7], p[6], p[8], p[9], p[10],
            p[11], p[12], p[13], p[14], p[15]);
    return buf;
}

bool
is_char(uint8_t t)
{
    return t == kBigChar || t == kBigVarChar || t == kNChar || t == kNVarChar;
}

bool
is_wide(uint8_t t)
{
    return t == kNChar || t == kNVarChar || t == kNText;
}

ParamType
read_type(Reader &r, uint32_t version)
{
    ParamType t;
    t.type = r.u8();
    switch (t.type) {
    case kNull:
    case kInt1:
    case kBit:
    case kInt2:
    case kInt4:
    case kInt8:
    case kFlt4:
    case kFlt8:
    case kMoney:
    case kMoney4:
    case kDateTime:
    case kDateTime4:
    case kDate:
        break;
    case kIntN:
    case kBitN:
    case kFltN:
    case kMoneyN:
    case kDateTimeN:
    case kGuid:
        t.maxlen = r.u8();
        break;
    case kTime:
    case kDateTime2:
    case kDateTimeOffset:
        t.scale = r.u8();
        break;
    case kDecimalN:
    case kNumericN:
        t.maxlen = r.u8();
        t.precision = r.u8();
        t.scale = r.u8();
        break;
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
        t.maxlen = r.u16();
        if (version >= kVer71) {
            r.skip(5); /* collation: ours, or zeros from tedious */
        }
        break;
    case kBigBinary:
    case kBigVarBinary:
        t.maxlen = r.u16();
        break;
    case kText:
    case kNText:
        t.maxlen = r.u32();
        if (version >= kVer71) {
            r.skip(5);
        }
        break;
    case kImage:
        t.maxlen = r.u32();
        break;
    default: {
        char text[80];
        std::snprintf(text, sizeof text,
                "Parameters of type 0x%02X are not supported.", t.type);
        throw BadRequest{text};
    }
    }
    return t;
}

/* A partially length-prefixed value: chunks until one of length 0. */
bool
read_plp(Reader &r, std::string &data)
{
    uint64_t total = r.u64();
    if (total == ~uint64_t(0)) {
        return false;
    }
    for (;;) {
        uint32_t n = r.u32();
        if (n == 0) {
            return true;
        }
        data += r.bytes(n);
    }
}

std::string
char_literal(const ParamType &t, const std::string &b)
{
    /* A national value stays one: N'...' keeps what code page 1252 cannot
     * hold. Other character data is read as the number it holds where the
     * statement wants a number, as SQL Server converts it (and as the TDS
     * 5.0 requests' character parameters are read). */
    const auto *p = reinterpret_cast<const uint8_t *>(b.data());
    return is_wide(t.type)
                   ? "N" + quote(utf16_to_utf8(p, b.size()))
                   : "kes_param(" + quote(cp1252_to_utf8(p, b.size())) + ")";
}

std::string
read_literal(Reader &r, const ParamType &t)
{
    switch (t.type) {
    case kNull:
        return "null";
    case kInt1:
        return std::to_string(r.u8());
    case kBit:
        return r.u8() ? "1" : "0";
    case kInt2:
        return std::to_string(int16_t(r.u16()));
    case kInt4:
        return std::to_string(int32_t(r.u32()));
    case kInt8:
        return std::to_string(int64_t(r.u64()));
    case kFlt4: {
        uint32_t u = r.u32();
        float v;
        std::memcpy(&v, &u, 4);
        return float_text(v);
    }
    case kFlt8: {
        uint64_t u = r.u64();
        double v;
        std::memcpy(&v, &u, 8);
        return float_text(v);
    }
    case kMoney: {
        int64_t hi = int32_t(r.u32());
        uint64_t lo = r.u32();
        return money_text(int64_t(uint64_t(hi) << 32 | lo));
    }
    case kMoney4:
        return money_text(int32_t(r.u32()));
    case kDateTime: {
        int64_t days = int32_t(r.u32());
        return datetime_text(days, ticks_to_ms(r.u32()), true, true);
    }
    case kDateTime4: {
        int64_t days = r.u16();
        return datetime_text(days, int64_t(r.u16()) * 60000, true, true);
    }
    case kBigChar:
    case kBigVarChar:
    case kNChar:
    case kNVarChar:
    case kBigBinary:
    case kBigVarBinary: {
        std::string b;
        if (t.maxlen == 0xFFFF) {
            if (!read_plp(r, b)) {
                return "null";
            }
        } else {
            uint16_t n = r.u16();
            if (n == 0xFFFF) {
                return "null";
            }
            b = r.bytes(n);
        }
        return is_char(t.type) ? char_literal(t, b) : hex_literal(b);
    }
    case kText:
    case kNText:
    case kImage: {
        uint32_t n = r.u32();
        if (n == 0xFFFFFFFF) {
            return "null";
        }
        std::string b = r.bytes(n);
        return t.type == kImage ? hex_literal(b) : char_literal(t, b);
    }
    default:
        break;
    }

    /* The types with a length byte before the value, 0 for NULL. */
    size_t len = r.u8();
    if (len == 0) {
        return "null";
    }
    std::string b = r.bytes(len);
    switch (t.type) {
    case kIntN:
        return std::to_string(signed_of(b));
    case kBitN:
        return b[0] ? "1" : "0";
    case kFltN:
        if (len == 4) {
            float v;
            std::memcpy(&v, b.data(), 4);
            return float_text(v);
        }
        if (len == 8) {
            double v;
            std::memcpy(&v, b.data(), 8);
            return float_text(v);
        }
        break;
    case kMoneyN:
        if (len == 4) {
            return money_text(signed_of(b));
        }
        if (len == 8) {
            return money_text(int64_t(uint64_t(signed_of(b.substr(0, 4))) << 32
                                      | unsigned_of(b.substr(4))));
        }
        break;
    case kDateTimeN:
        if (len == 4) {
            return datetime_text(int64_t(unsigned_of(b.substr(0, 2))),
                    int64_t(unsigned_of(b.substr(2))) * 60000, true, true);
        }
        if (len == 8) {
            return datetime_text(signed_of(b.substr(0, 4)),
                    ticks_to_ms(uint32_t(unsigned_of(b.substr(4)))), true,
                    true);
        }
        break;
    case kDecimalN:
    case kNumericN:
        return decimal_text(b, t.scale);
    case kGuid:
        if (len == 16) {
            return guid_text(b);
        }
        break;
    case kDate:
        if (len == 3) {
            return datetime_text(
                    int64_t(unsigned_of(b)) - kDaysTo1900, 0, true, false);
        }
        break;
    case kTime:
        if (len >= 3 && len <= 5) {
            return moment_literal(
                    0, unsigned_of(b), t.scale, false, true, false, 0);
        }
        break;
    case kDateTime2:
    case kDateTimeOffset: {
        bool offset = t.type == kDateTimeOffset;
        size_t tlen = len - (offset ? 5 : 3);
        if (len < (offset ? 8u : 6u) || tlen < 3 || tlen > 5) {
            break;
        }
        int64_t days = int64_t(unsigned_of(b.substr(tlen, 3))) - kDaysTo1900;
        int minutes =
                offset ? int(int16_t(unsigned_of(b.substr(tlen + 3, 2)))) : 0;
        return moment_literal(days, unsigned_of(b.substr(0, tlen)), t.scale,
                true, true, offset, minutes);
    }
    default:
        break;
    }
    throw BadRequest{"A parameter value has an impossible length."};
}

/* The declared type of a variable that holds a parameter of type t. */
std::string
decl_of(const ParamType &t)
{
    switch (t.type) {
    case kInt1:
        return "tinyint";
    case kInt2:
        return "smallint";
    case kInt4:
    case kNull:
        return "int";
    case kInt8:
        return "bigint";
    case kIntN:
        return t.maxlen == 1   ? "tinyint"
               : t.maxlen == 2 ? "smallint"
               : t.maxlen == 4 ? "int"
                               : "bigint";
    case kBit:
    case kBitN:
        return "bit";
    case kFlt4:
        return "real";
    case kFlt8:
        return "float";
    case kFltN:
        return t.maxlen == 4 ? "real" : "float";
    case kMoney:
        return "money";
    case kMoney4:
        return "smallmoney";
    case kMoneyN:
        return t.maxlen == 4 ? "smallmoney" : "money";
    case kDateTime4:
        return "smalldatetime";
    case kDecimalN:
    case kNumericN: {
        int p = t.precision < 1 || t.precision > 38 ? 18 : t.precision;
        int s = t.scale > p ? 0 : t.scale;
        return std::string(t.type == kNumericN ? "numeric" : "decimal") + "("
               + std::to_string(p) + "," + std::to_string(s) + ")";
    }
    case kBigChar:
    case kBigVarChar:
        /* UTF-8 may take more bytes than the client's encoding did. */
        return t.maxlen == 0xFFFF
                       ? "text"
                       : sized_decl("varchar", t.maxlen * 2, kMaxShortLength);
    case kNChar:
    case kNVarChar:
        /* A national parameter stays national, as long in UTF-8 bytes as
         * its characters may take (4000, the longest nvarchar, at most). */
        return t.maxlen == 0xFFFF ? "ntext"
                                  : sized_decl("nvarchar", t.maxlen * 2, 4000);
    case kBigBinary:
    case kBigVarBinary:
        return t.maxlen == 0xFFFF
                       ? "image"
                       : sized_decl("varbinary", t.maxlen, kMaxShortLength);
    case kText:
        return "text";
    case kNText:
        return "ntext";
    case kImage:
        return "image";
    case kGuid:
        return "uniqueidentifier";
    case kDate:
        return "date";
    case kTime:
    case kDateTime2:
    case kDateTimeOffset: {
        int s = t.scale > 7 ? 7 : t.scale;
        return std::string(t.type == kTime        ? "time("
                           : t.type == kDateTime2 ? "datetime2("
                                                  : "datetimeoffset(")
               + std::to_string(s) + ")";
    }
    default:
        return "datetime";
    }
}

/* Skips the ALL_HEADERS of 7.2 and later; returns where the request
 * proper starts. */
size_t
skip_headers(const std::string &msg, uint32_t version)
{
    if (version < kVer72) {
        return 0;
    }
    if (msg.size() < 4) {
        throw BadRequest{"The request has no headers."};
    }
    const auto *p = reinterpret_cast<const uint8_t *>(msg.data());
    size_t total = size_t(p[0]) | (size_t(p[1]) << 8) | (size_t(p[2]) << 16)
                   | (size_t(p[3]) << 24);
    if (total < 4 || total > msg.size()) {
        throw BadRequest{"The request's headers are longer than the request."};
    }
    return total;
}

/* Transaction manager request types. */
constexpr uint16_t kTmBegin = 5;
constexpr uint16_t kTmCommit = 7;
constexpr uint16_t kTmRollback = 8;
constexpr uint16_t kTmSave = 9;

/* A transaction name: a byte count, then UTF-16. */
std::string
tran_name(Reader &r)
{
    size_t n = r.u8();
    return text16(r, n / 2);
}

/* `name` as a transaction name in a statement. */
std::string
tran_word(const std::string &name)
{
    if (name.empty()) {
        return "";
    }
    std::string w = " [";
    for (char c : name) {
        w += c;
        if (c == ']') {
            w += ']';
        }
    }
    return w + "]";
}

} // namespace

int
tds7_system_proc(const Tds7Call &call)
{
    if (call.proc_id != 0) {
        return call.proc_id;
    }
    static const struct {
        const char *name;
        int id;
    } known[] = {{"sp_executesql", kProcExecuteSql},
            {"sp_prepare", kProcPrepare}, {"sp_execute", kProcExecute},
            {"sp_prepexec", kProcPrepExec}, {"sp_unprepare", kProcUnprepare}};
    std::string lower;
    for (char c : call.name) {
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    }
    /* Called as sys.sp_execute or master..sp_execute too. */
    size_t dot = lower.rfind('.');
    if (dot != std::string::npos) {
        lower.erase(0, dot + 1);
    }
    for (const auto &k : known) {
        if (lower == k.name) {
            return k.id;
        }
    }
    return 0;
}

std::vector<std::string>
tds7_declared_names(const std::string &decl)
{
    std::vector<std::string> names;
    int depth = 0;
    bool want = true; /* the next @name starts a declaration */
    for (size_t i = 0; i < decl.size(); i++) {
        char c = decl[i];
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            depth--;
        } else if (c == ',' && depth == 0) {
            want = true;
        } else if (c == '@' && want) {
            size_t j = i + 1;
            while (j < decl.size()
                    && (std::isalnum(static_cast<unsigned char>(decl[j]))
                            || decl[j] == '_' || decl[j] == '@'
                            || decl[j] == '#' || decl[j] == '$')) {
                j++;
            }
            names.push_back(decl.substr(i, j - i));
            want = false;
            i = j - 1;
        }
    }
    return names;
}

std::string
tds7_transaction_batch(const std::string &msg, uint32_t version)
{
    size_t at = skip_headers(msg, version);
    Reader r(reinterpret_cast<const uint8_t *>(msg.data()) + at,
            msg.size() - at);
    uint16_t type = r.u16();
    std::string sql;
    switch (type) {
    case kTmBegin:
        r.u8(); /* isolation level: 0 keeps the session's */
        return "begin tran" + tran_word(tran_name(r));
    case kTmCommit:
    case kTmRollback: {
        /* The name changes nothing: either ends the outermost
         * transaction (a rollback by name would go to a savepoint). */
        tran_name(r);
        sql = type == kTmCommit ? "commit tran" : "rollback tran";
        if (!r.at_end() && (r.u8() & 0x01) != 0) {
            r.u8(); /* isolation level of the new transaction */
            sql += "\nbegin tran" + tran_word(tran_name(r));
        }
        return sql;
    }
    case kTmSave:
        return "save tran" + tran_word(tran_name(r));
    default: {
        char text[96];
        std::snprintf(text, sizeof text,
                "Transaction manager requests of type %u are not supported.",
                unsigned(type));
        throw BadRequest{text};
    }
    }
}

std::string
tds7_batch_text(const std::string &msg, uint32_t version)
{
    size_t at = skip_headers(msg, version);
    return utf16_to_utf8(reinterpret_cast<const uint8_t *>(msg.data()) + at,
            msg.size() - at);
}

std::vector<Tds7Call>
tds7_rpc_calls(const std::string &msg, uint32_t version)
{
    size_t at = skip_headers(msg, version);
    Reader r(reinterpret_cast<const uint8_t *>(msg.data()) + at,
            msg.size() - at);
    const uint8_t separator = version >= kVer72 ? kSeparator72 : kSeparator70;
    std::vector<Tds7Call> calls;
    for (;;) {
        Tds7Call call;
        uint16_t len = r.u16();
        if (len == 0xFFFF) {
            call.proc_id = r.u16();
        } else {
            call.name = text16(r, len);
        }
        r.u16(); /* option flags */
        while (!r.at_end() && *r.here() != separator) {
            PeerParam pp;
            pp.name = text16(r, r.u8());
            pp.output = (r.u8() & 0x01) != 0;
            ParamType t = read_type(r, version);
            pp.literal = read_literal(r, t);
            pp.decl = decl_of(t);
            call.params.push_back(pp);
        }
        calls.push_back(call);
        if (r.at_end()) {
            return calls;
        }
        r.u8(); /* the separator */
    }
}

} // namespace standin
