/*
 * peers.cpp --
 *
 *	Remote procedure calls, dynamic SQL, option commands and language
 *	batches with parameters (see peers.h). CT-Library, the ODBC driver
 *	and DB-Library's dbrpcsend send these; the values they carry are
 *	written into a batch as literals, which the statement layer runs as
 *	it runs any other.
 */

#include "wire/peers.h"

#include "wire/tokens.h"
#include "wire/literals.h"
#include "wire/reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

/* Token codes of requests. */
constexpr uint8_t kTokParamFmt2 = 0x20;
constexpr uint8_t kTokOptionCmd = 0xA6;
constexpr uint8_t kTokDynamic = 0xE7;

/* DYNAMIC operations. */
constexpr uint8_t kDynPrepare = 0x01;
constexpr uint8_t kDynExec = 0x02;
constexpr uint8_t kDynDealloc = 0x04;
constexpr uint8_t kDynExecImmed = 0x08;
constexpr uint8_t kDynAck = 0x20;

/* OPTIONCMD commands and the options that change anything here. */
constexpr uint8_t kOptSet = 1;
constexpr uint8_t kOptDefault = 2;
constexpr uint8_t kOptList = 3;
constexpr uint8_t kOptInfo = 4;
constexpr uint8_t kOptDateFirst = 1;
constexpr uint8_t kOptTextSize = 2;
constexpr uint8_t kOptRowCount = 5;
constexpr uint8_t kOptNoCount = 21;

/* The wire layer's number for a request it cannot serve. */
constexpr int kMsgBadRequest = 7200;

/* TDS type codes a client may use for a parameter, beyond tokens.h. */
namespace ptype {
constexpr uint8_t kInt8 = 0xBF;
constexpr uint8_t kMsInt8 = 0x7F;
constexpr uint8_t kUInt1 = 0x40;
constexpr uint8_t kUInt2 = 0x41;
constexpr uint8_t kUInt4 = 0x42;
constexpr uint8_t kUInt8 = 0x43;
constexpr uint8_t kUIntN = 0x44;
constexpr uint8_t kSInt1 = 0xB0;
constexpr uint8_t kDate = 0x31;
constexpr uint8_t kTime = 0x33;
constexpr uint8_t kDateN = 0x7B;
constexpr uint8_t kTimeN = 0x93;
constexpr uint8_t kBigDateTime = 0xBB;
constexpr uint8_t kBigTime = 0xBC;
constexpr uint8_t kBitN = 0x68;
} // namespace ptype

/* A parameter's format, as PARAMFMT describes it. */
struct Format {
    std::string name;
    bool output = false;
    uint8_t type = 0;
    uint32_t maxlen = 0;
    uint8_t precision = 0;
    uint8_t scale = 0;
};

using namespace peer_literal;

/* The longest char(n) and binary(n) of the Sybase family. */
constexpr uint32_t kMaxLength5 = 255;

/* The declared type of a variable that holds a parameter of format f. */
std::string
decl_of(const Format &f)
{
    switch (f.type) {
    case tds::kInt1:
        return "tinyint";
    case tds::kInt2:
    case ptype::kSInt1:
    case ptype::kUInt1:
        return "smallint";
    case tds::kInt4:
    case ptype::kUInt2:
        return "int";
    case ptype::kInt8:
    case ptype::kMsInt8:
    case ptype::kUInt4:
    case ptype::kUInt8:
        return "bigint";
    case tds::kIntN:
    case ptype::kUIntN:
        return f.maxlen == 1   ? "tinyint"
               : f.maxlen == 2 ? "smallint"
               : f.maxlen == 4 ? "int"
                               : "bigint";
    case tds::kFlt4:
        return "real";
    case tds::kFlt8:
        return "float";
    case tds::kFltN:
        return f.maxlen == 4 ? "real" : "float";
    case tds::kMoney:
        return "money";
    case tds::kMoney4:
        return "smallmoney";
    case tds::kMoneyN:
        return f.maxlen == 4 ? "smallmoney" : "money";
    case tds::kDateTime4:
        return "smalldatetime";
    case tds::kDateTimeN:
        return f.maxlen == 4 ? "smalldatetime" : "datetime";
    case tds::kBit:
    case ptype::kBitN:
        return "bit";
    case tds::kChar:
        return sized_decl("char", f.maxlen, kMaxLength5);
    case tds::kVarChar:
        return sized_decl("varchar", f.maxlen, kMaxLength5);
    case tds::kBinary:
        return sized_decl("binary", f.maxlen, kMaxLength5);
    case tds::kVarBinary:
        return sized_decl("varbinary", f.maxlen, kMaxLength5);
    case tds::kLongChar:
    case tds::kText:
        return "text";
    case tds::kLongBinary:
    case tds::kImage:
        return "image";
    case tds::kNumeric:
    case tds::kDecimal: {
        int p = f.precision < 1 || f.precision > 38 ? 18 : f.precision;
        int s = f.scale > p ? 0 : f.scale;
        return std::string(f.type == tds::kNumeric ? "numeric" : "decimal")
               + "(" + std::to_string(p) + "," + std::to_string(s) + ")";
    }
    default:
        return "datetime"; /* the date and time types */
    }
}

/* Reads one parameter format; `wide` for PARAMFMT2's 4-byte status. */
Format
read_format(Reader &r, bool wide)
{
    Format f;
    f.name = r.bytes(r.u8());
    uint32_t status = wide ? r.u32() : r.u8();
    f.output = (status & 0x01) != 0;
    r.u32(); /* user type */
    f.type = r.u8();
    switch (f.type) {
    case tds::kInt1:
    case tds::kInt2:
    case tds::kInt4:
    case ptype::kInt8:
    case ptype::kMsInt8:
    case ptype::kUInt1:
    case ptype::kUInt2:
    case ptype::kUInt4:
    case ptype::kUInt8:
    case ptype::kSInt1:
    case tds::kFlt4:
    case tds::kFlt8:
    case tds::kMoney:
    case tds::kMoney4:
    case tds::kDateTime:
    case tds::kDateTime4:
    case tds::kBit:
    case ptype::kDate:
    case ptype::kTime:
        break;
    case tds::kIntN:
    case ptype::kUIntN:
    case tds::kFltN:
    case tds::kMoneyN:
    case tds::kDateTimeN:
    case ptype::kDateN:
    case ptype::kTimeN:
    case ptype::kBitN:
    case tds::kChar:
    case tds::kVarChar:
    case tds::kBinary:
    case tds::kVarBinary:
        f.maxlen = r.u8();
        break;
    case ptype::kBigDateTime:
    case ptype::kBigTime:
        f.maxlen = r.u8();
        f.precision = r.u8();
        break;
    case tds::kNumeric:
    case tds::kDecimal:
        f.maxlen = r.u8();
        f.precision = r.u8();
        f.scale = r.u8();
        break;
    case tds::kLongChar:
    case tds::kLongBinary:
        f.maxlen = r.u32();
        break;
    case tds::kText:
    case tds::kImage:
        f.maxlen = r.u32();
        r.skip(r.u16()); /* table name */
        break;
    default: {
        char text[80];
        std::snprintf(text, sizeof text,
                "Parameters of type 0x%02X are not supported.", f.type);
        throw BadRequest{text};
    }
    }
    r.skip(r.u8()); /* locale */
    return f;
}

/* Little-endian integer of `k` bytes, signed or not. */
int64_t
int_of(const std::string &b, bool is_signed)
{
    uint64_t v = 0;
    for (size_t i = b.size(); i-- > 0;) {
        v = (v << 8) | uint8_t(b[i]);
    }
    if (is_signed && b.size() < 8 && !b.empty() && (uint8_t(b.back()) & 0x80)) {
        v |= ~uint64_t(0) << (8 * b.size());
    }
    return int64_t(v);
}

/* Reads one value of format f as a literal. */
std::string
read_literal(Reader &r, const Format &f)
{
    auto fixed = [&r](size_t k) { return r.bytes(k); };
    std::string b;
    uint8_t type = f.type;
    switch (type) {
    case tds::kInt1:
    case ptype::kUInt1:
        return std::to_string(r.u8());
    case ptype::kSInt1:
        return std::to_string(int(int8_t(r.u8())));
    case tds::kInt2:
        return std::to_string(int_of(fixed(2), true));
    case ptype::kUInt2:
        return std::to_string(int_of(fixed(2), false));
    case tds::kInt4:
        return std::to_string(int_of(fixed(4), true));
    case ptype::kUInt4:
        return std::to_string(int_of(fixed(4), false));
    case ptype::kInt8:
    case ptype::kMsInt8:
        return std::to_string(int_of(fixed(8), true));
    case ptype::kUInt8:
        return std::to_string(uint64_t(int_of(fixed(8), false)));
    case tds::kBit:
        return r.u8() ? "1" : "0";
    case tds::kFlt4: {
        uint32_t u = r.u32();
        float v;
        std::memcpy(&v, &u, 4);
        return float_text(v);
    }
    case tds::kFlt8: {
        uint64_t u = r.u64();
        double v;
        std::memcpy(&v, &u, 8);
        return float_text(v);
    }
    case tds::kMoney: {
        int64_t hi = int32_t(r.u32());
        uint64_t lo = r.u32();
        return money_text(int64_t(uint64_t(hi) << 32 | lo));
    }
    case tds::kMoney4:
        return money_text(int32_t(r.u32()));
    case tds::kDateTime: {
        int64_t days = int32_t(r.u32());
        return datetime_text(days, ticks_to_ms(r.u32()), true, true);
    }
    case tds::kDateTime4: {
        int64_t days = r.u16();
        return datetime_text(days, int64_t(r.u16()) * 60000, true, true);
    }
    case ptype::kDate:
        return datetime_text(int32_t(r.u32()), 0, true, false);
    case ptype::kTime:
        return datetime_text(0, ticks_to_ms(r.u32()), false, true);
    default:
        break;
    }

    /* The types with a length before each value. */
    size_t len;
    switch (type) {
    case tds::kLongChar:
    case tds::kLongBinary:
        len = r.u32();
        break;
    case tds::kText:
    case tds::kImage: {
        size_t ptr = r.u8();
        if (ptr == 0) {
            return "null";
        }
        r.skip(ptr + 8); /* text pointer and timestamp */
        len = r.u32();
        b = r.bytes(len);
        return type == tds::kText ? quote(b) : hex_literal(b);
    }
    default:
        len = r.u8();
        break;
    }
    if (len == 0) {
        return "null";
    }
    b = r.bytes(len);
    switch (type) {
    case tds::kIntN:
        return std::to_string(int_of(b, true));
    case ptype::kUIntN:
        return std::to_string(uint64_t(int_of(b, false)));
    case ptype::kBitN:
        return b[0] ? "1" : "0";
    case tds::kFltN: {
        if (len == 4) {
            float v;
            std::memcpy(&v, b.data(), 4);
            return float_text(v);
        }
        if (len != 8) {
            break;
        }
        double v;
        std::memcpy(&v, b.data(), 8);
        return float_text(v);
    }
    case tds::kMoneyN:
        if (len == 4) {
            return money_text(int_of(b, true));
        }
        if (len != 8) {
            break;
        }
        return money_text(int64_t(uint64_t(int_of(b.substr(0, 4), true)) << 32
                                  | uint64_t(int_of(b.substr(4), false))));
    case tds::kDateTimeN:
        if (len == 4) {
            return datetime_text(int_of(b.substr(0, 2), false),
                    int_of(b.substr(2), false) * 60000, true, true);
        }
        if (len != 8) {
            break;
        }
        return datetime_text(int_of(b.substr(0, 4), true),
                ticks_to_ms(uint32_t(int_of(b.substr(4), false))), true, true);
    case ptype::kDateN:
        return datetime_text(int_of(b, true), 0, true, false);
    case ptype::kTimeN:
        return datetime_text(
                0, ticks_to_ms(uint32_t(int_of(b, false))), false, true);
    case ptype::kBigDateTime: {
        /* microseconds since 0000-01-01 */
        uint64_t us = uint64_t(int_of(b, false));
        int64_t days = int64_t(us / 86400000000ull) - 693961;
        return datetime_text(
                days, int64_t(us % 86400000000ull / 1000), true, true);
    }
    case ptype::kBigTime:
        return datetime_text(
                0, int64_t(uint64_t(int_of(b, false)) / 1000), false, true);
    case tds::kChar:
    case tds::kVarChar:
    case tds::kLongChar:
        /* Clients send the parameters of a statement the stand-in cannot
         * describe as character data: kes_param() reads a number in it as
         * the number, as the real server would have had it typed. */
        return "kes_param(" + quote(b) + ")";
    case tds::kBinary:
    case tds::kVarBinary:
    case tds::kLongBinary:
        return hex_literal(b);
    case tds::kNumeric:
    case tds::kDecimal:
        return numeric_text(b, f.scale);
    default:
        break;
    }
    throw BadRequest{"A parameter value has an impossible length."};
}

/* Whether c may appear in a name. */
bool
name_char(unsigned char c)
{
    return std::isalnum(c) || c == '_' || c == '#' || c == '@' || c == '$';
}

std::string
lower(std::string s)
{
    for (char &c : s) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

/* A sink for the batch of a remote procedure call: the DONEs of the
 * statements that set up its output variables are not the client's
 * business, only the call's own tokens and any error are. Messages of the
 * call itself are on its line 1, however many set-up lines precede it. */
class RpcSink : public ForwardSink {
  public:
    using ForwardSink::ForwardSink;

    void message(const Message &msg) override
    {
        if (!msg.proc.empty()) {
            to_.message(msg);
            return;
        }
        Message m = msg;
        m.line = 1;
        to_.message(m);
    }
    void done(DoneKind kind, bool more, bool error, int64_t count) override
    {
        if (kind == DoneKind::Done && !error) {
            return;
        }
        to_.done(kind, more, error, count);
    }
};

void
fail(ReplySink &sink, const std::string &text)
{
    Message m;
    m.number = kMsgBadRequest;
    m.severity = 16;
    m.text = text;
    sink.message(m);
    sink.done(DoneKind::Done, false, true, -1);
}

/* The parameters that follow a token ending at r.pos(), if any. */
std::vector<PeerParam>
trailing_params(const uint8_t *p, size_t n, size_t at)
{
    if (at >= n) {
        return {};
    }
    return decode_params(p + at, n - at);
}

/* The statement of a dynamic prepare, without the `create proc ID as`
 * that FreeTDS wraps around it. */
std::string
dynamic_body(const std::string &stmt, const std::string &id)
{
    size_t i = 0;
    auto space = [&] {
        size_t s = i;
        while (i < stmt.size()
                && std::isspace(static_cast<unsigned char>(stmt[i]))) {
            i++;
        }
        return i > s;
    };
    auto word = [&](const std::string &w) {
        if (lower(stmt.substr(i, w.size())) != lower(w)) {
            return false;
        }
        i += w.size();
        return true;
    };
    space();
    if (!word("create") || !space() || !(word("procedure") || word("proc"))
            || !space() || !word(id) || !space() || !word("as")
            || (i < stmt.size()
                    && !std::isspace(static_cast<unsigned char>(stmt[i])))) {
        return stmt;
    }
    return stmt.substr(i);
}

void
put_dynamic_ack(std::string &out, const std::string &id)
{
    std::string name = id.substr(0, 255);
    put_u8(out, kTokDynamic);
    put_u16(out, unsigned(3 + name.size()));
    put_u8(out, kDynAck);
    put_u8(out, 0);
    put_bstr(out, name);
}

/* The `set` statement an option command stands for, or "". */
std::string
option_batch(uint8_t cmd, uint8_t option, const std::string &arg)
{
    int64_t n = 0;
    if (cmd == kOptSet) {
        n = arg.size() >= 4 ? int32_t(int_of(arg.substr(0, 4), true))
                            : int_of(arg, false);
    }
    switch (option) {
    case kOptDateFirst:
        return cmd == kOptSet ? "set datefirst " + std::to_string(n)
                              : "set datefirst 7";
    case kOptTextSize:
        return "set textsize " + std::to_string(n);
    case kOptRowCount:
        return "set rowcount " + std::to_string(n);
    case kOptNoCount:
        return std::string("set nocount ") + (n ? "on" : "off");
    default:
        return "";
    }
}

void
serve_dynamic(Session &session, Reader &r, const uint8_t *p, size_t n,
        std::string &out, ReplySink &sink, PeerState &state)
{
    size_t len = r.u16();
    size_t end = r.pos() + len;
    r.need(len);
    uint8_t op = r.u8();
    uint8_t status = r.u8();
    std::string id = r.bytes(r.u8());
    std::string stmt;
    if (r.pos() + 2 <= end) {
        stmt = r.bytes(r.u16());
    }
    std::vector<PeerParam> params;
    if ((status & 0x01) != 0) {
        params = trailing_params(p, n, end);
    }
    switch (op) {
    case kDynPrepare: {
        /* The acknowledgment, then what the statement takes and gives:
         * the client library answers describe requests from these. */
        std::string body = dynamic_body(stmt, id);
        state.dynamics[id] = body;
        put_dynamic_ack(out, id);
        std::vector<Column> takes, gives;
        describe_dynamic(session, body, takes, gives);
        std::vector<WireColumn> w;
        for (const Column &c : takes) {
            w.push_back(wire_column(c));
        }
        if (!takes.empty()) {
            put_paramfmt(out, takes, w, false);
        }
        w.clear();
        for (const Column &c : gives) {
            w.push_back(wire_column(c));
        }
        if (!gives.empty()) {
            put_rowfmt(out, gives, w);
        }
        break;
    }
    case kDynExec: {
        auto it = state.dynamics.find(id);
        if (it == state.dynamics.end()) {
            fail(sink, "The dynamic statement '" + id + "' is not prepared.");
            break;
        }
        ProcSink proc(sink);
        run_batch(session, bind_params(it->second, params), proc);
        proc.finish();
        break;
    }
    case kDynExecImmed: {
        ProcSink proc(sink);
        run_batch(session, bind_params(dynamic_body(stmt, id), params), proc);
        proc.finish();
        break;
    }
    case kDynDealloc:
        if (state.dynamics.erase(id) == 0) {
            fail(sink, "The dynamic statement '" + id + "' is not prepared.");
            break;
        }
        put_dynamic_ack(out, id);
        break;
    default:
        /* Describe requests: the prepare's reply described it all. */
        put_dynamic_ack(out, id);
        break;
    }
}

void
serve_option(Session &session, Reader &r, std::string &out, ReplySink &sink)
{
    r.u16(); /* length */
    uint8_t cmd = r.u8();
    uint8_t option = r.u8();
    std::string arg = r.bytes(r.u8());
    if (cmd == kOptList) {
        /* Report the option as it stands now: the counts in four bytes,
         * the first day of the week and the flags in one. */
        const char *name = option == kOptDateFirst  ? "datefirst"
                           : option == kOptTextSize ? "textsize"
                           : option == kOptRowCount ? "rowcount"
                           : option == kOptNoCount  ? "nocount"
                                                    : "";
        int64_t now = 0;
        session_option(session, name, now);
        std::string value;
        if (option == kOptTextSize || option == kOptRowCount) {
            put_u32(value, uint32_t(now));
        } else {
            put_u8(value, unsigned(now));
        }
        put_u8(out, kTokOptionCmd);
        put_u16(out, unsigned(3 + value.size()));
        put_u8(out, kOptInfo);
        put_u8(out, option);
        put_u8(out, unsigned(value.size()));
        out += value;
        return;
    }
    if (cmd != kOptSet && cmd != kOptDefault) {
        return;
    }
    std::string sql = option_batch(cmd, option, arg);
    if (!sql.empty()) {
        run_batch(session, sql, sink);
    }
}

} // namespace

void
ProcSink::done(DoneKind kind, bool, bool error, int64_t count)
{
    failed_ = failed_ || error;
    to_.done(kind == DoneKind::Done ? DoneKind::DoneInProc : kind, true, error,
            count);
}

void
ProcSink::finish()
{
    finish_with({}, {});
}

void
ProcSink::finish_with(
        const std::vector<Column> &cols, const std::vector<Value> &values)
{
    to_.return_status(failed_ ? -6 : 0);
    if (!cols.empty()) {
        to_.params(cols, values);
    }
    to_.done(DoneKind::DoneProc, false, failed_, -1);
}

std::vector<PeerParam>
decode_params(const uint8_t *p, size_t n)
{
    Reader r(p, n);
    uint8_t tok = r.u8();
    if (tok != tok::kParamFmt && tok != kTokParamFmt2) {
        throw BadRequest{"Parameter formats are missing."};
    }
    bool wide = tok == kTokParamFmt2;
    if (wide) {
        r.u32();
    } else {
        r.u16();
    }
    unsigned count = r.u16();
    std::vector<Format> formats;
    for (unsigned i = 0; i < count; i++) {
        formats.push_back(read_format(r, wide));
    }
    if (r.u8() != tok::kParams) {
        throw BadRequest{"Parameter values are missing."};
    }
    std::vector<PeerParam> params;
    for (const Format &f : formats) {
        PeerParam pp;
        pp.name = f.name;
        pp.output = f.output;
        pp.literal = read_literal(r, f);
        pp.decl = decl_of(f);
        params.push_back(pp);
    }
    return params;
}

namespace {

/* One piece of a statement as bind_params sees it. */
enum class Piece { Text, Placeholder, Variable };

/* Cuts `sql` into pieces, calling on(kind, begin, end) for each: quoted
 * text, comments and @@globals are Text, a `?` a Placeholder, an @name a
 * Variable. */
template <typename F>
void
walk_pieces(const std::string &sql, F on)
{
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        char c = sql[i];
        size_t j = i + 1;
        Piece kind = Piece::Text;
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            while (j < n && sql[j] != close) {
                j++;
            }
            j = j < n ? j + 1 : n;
        } else if (c == '-' && j < n && sql[j] == '-') {
            while (j < n && sql[j] != '\n') {
                j++;
            }
        } else if (c == '/' && j < n && sql[j] == '*') {
            size_t e = sql.find("*/", j + 1);
            j = e == std::string::npos ? n : e + 2;
        } else if (c == '?') {
            kind = Piece::Placeholder;
        } else if (c == '@') {
            bool global = j < n && sql[j] == '@';
            while (j < n && name_char(static_cast<unsigned char>(sql[j]))) {
                j++;
            }
            if (!global
                    && (i == 0
                            || !name_char(
                                    static_cast<unsigned char>(sql[i - 1])))) {
                kind = Piece::Variable;
            }
        }
        on(kind, i, j);
        i = j;
    }
}

} // namespace

std::string
bind_params(const std::string &sql, const std::vector<PeerParam> &params)
{
    std::map<std::string, const PeerParam *> named;
    std::vector<const PeerParam *> positional;
    for (const auto &pp : params) {
        if (pp.name.size() > 1 && pp.name[0] == '@') {
            named[lower(pp.name)] = &pp;
        } else {
            positional.push_back(&pp);
        }
    }
    /* Parameters without names, in a statement without placeholders, go
     * in order to the variables it uses and does not declare: @in1, @in2
     * ... as CT-Library programs write them. */
    bool placeholders = false;
    std::vector<std::string> used, declared;
    walk_pieces(sql, [&](Piece kind, size_t b, size_t e) {
        placeholders = placeholders || kind == Piece::Placeholder;
        if (kind != Piece::Variable) {
            return;
        }
        std::string name = lower(sql.substr(b, e - b));
        size_t w = b;
        while (w > 0 && std::isspace(static_cast<unsigned char>(sql[w - 1]))) {
            w--;
        }
        size_t v = w;
        while (v > 0 && name_char(static_cast<unsigned char>(sql[v - 1]))) {
            v--;
        }
        if (lower(sql.substr(v, w - v)) == "declare") {
            declared.push_back(name);
        } else if (named.count(name) == 0
                   && std::find(used.begin(), used.end(), name) == used.end()) {
            used.push_back(name);
        }
    });
    size_t next = 0;
    if (!placeholders) {
        for (const std::string &name : used) {
            if (next < positional.size()
                    && std::find(declared.begin(), declared.end(), name)
                               == declared.end()) {
                named[name] = positional[next++];
            }
        }
    }
    std::string out;
    walk_pieces(sql, [&](Piece kind, size_t b, size_t e) {
        if (kind == Piece::Placeholder) {
            if (next >= positional.size()) {
                throw BadRequest{"The statement has more placeholders than "
                                 "the request has parameters."};
            }
            out += positional[next++]->literal;
            return;
        }
        if (kind == Piece::Variable) {
            auto it = named.find(lower(sql.substr(b, e - b)));
            if (it != named.end()) {
                out += it->second->literal;
                return;
            }
        }
        out.append(sql, b, e - b);
    });
    return out;
}

std::string
rpc_batch(const std::string &name, const std::vector<PeerParam> &params)
{
    /* Each part of [db.][owner.]name, brackets or quotes the client put
     * around it taken off, is bracketed again when it needs to be. */
    std::string proc;
    size_t at = 0;
    for (;;) {
        std::string part;
        if (at < name.size() && (name[at] == '[' || name[at] == '"')) {
            size_t close = name.find(name[at] == '[' ? ']' : '"', at + 1);
            close = close == std::string::npos ? name.size() : close;
            part = name.substr(at + 1, close - at - 1);
            at = std::min(close + 1, name.size());
        }
        size_t dot = std::min(name.find('.', at), name.size());
        part += name.substr(at, dot - at);
        at = dot;
        bool plain = !part.empty();
        std::string bare;
        for (unsigned char c : part) {
            plain = plain && name_char(c);
            if (c != ']') {
                bare += char(c);
            }
        }
        proc += plain || part.empty() ? part : "[" + bare + "]";
        if (at >= name.size()) {
            break;
        }
        proc += '.';
        at++;
    }
    std::string setup, args;
    for (size_t i = 0; i < params.size(); i++) {
        const PeerParam &pp = params[i];
        std::string value = pp.literal;
        if (pp.output) {
            std::string var = "@kes_rpc_" + std::to_string(i + 1);
            setup += "declare " + var + " " + pp.decl + "\n";
            if (pp.literal != "null") {
                setup += "select " + var + " = " + pp.literal + "\n";
            }
            value = var + " output";
        }
        args += i == 0 ? " " : ", ";
        if (pp.name.size() > 1 && pp.name[0] == '@') {
            args += pp.name + " = ";
        }
        args += value;
    }
    return setup + "exec " + proc + args;
}

void
run_rpc(Session &session, const std::string &name,
        const std::vector<PeerParam> &params, ReplySink &sink)
{
    RpcSink filter(sink);
    run_batch(session, rpc_batch(name, params), filter);
}

bool
serve_peer_request(Session &session, const std::string &msg, std::string &out,
        ReplySink &sink, PeerState &state)
{
    const auto *p = reinterpret_cast<const uint8_t *>(msg.data());
    size_t n = msg.size();
    if (n == 0) {
        return false;
    }
    uint8_t tok = p[0];
    if (tok != tok::kDbRpc && tok != kTokDynamic && tok != kTokOptionCmd
            && !(tok == tok::kLanguage && n > 5 && (p[5] & 0x01) != 0)) {
        return false;
    }
    try {
        Reader r(p, n);
        r.u8();
        if (tok == tok::kLanguage) {
            uint32_t len = r.u32();
            if (len < 1) {
                throw BadRequest{"The language token is empty."};
            }
            r.u8(); /* status */
            std::string sql = r.bytes(len - 1);
            std::vector<PeerParam> params = trailing_params(p, n, r.pos());
            run_batch(session, bind_params(sql, params), sink);
        } else if (tok == tok::kDbRpc) {
            size_t len = r.u16();
            size_t end = r.pos() + len;
            r.need(len);
            std::string name = r.bytes(r.u8());
            uint16_t options = r.u16();
            std::vector<PeerParam> params;
            if ((options & 0x0002) != 0) {
                params = trailing_params(p, n, end);
            }
            run_rpc(session, name, params, sink);
        } else if (tok == kTokDynamic) {
            serve_dynamic(session, r, p, n, out, sink, state);
        } else {
            serve_option(session, r, out, sink);
        }
    } catch (const BadRequest &e) {
        fail(sink, e.text);
    }
    return true;
}

} // namespace standin
