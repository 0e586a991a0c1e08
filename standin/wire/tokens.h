/*
 * tokens.h --
 *
 *	Encoders for the TDS 5.0 tokens the stand-in sends, and for the values
 *	of every Sybase type inside ROW, PARAMS and ALTROW tokens. Each encoder
 *	appends one whole token to a byte string.
 */

#pragma once

#include "engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

/* Token codes. */
namespace tok {
constexpr uint8_t kLanguage = 0x21;
constexpr uint8_t kLogout = 0x71;
constexpr uint8_t kReturnStatus = 0x79;
constexpr uint8_t kRowFmt2 = 0x61;
constexpr uint8_t kAltName = 0xA7;
constexpr uint8_t kAltFmt = 0xA8;
constexpr uint8_t kLoginAck = 0xAD;
constexpr uint8_t kRowFmt = 0xEE;
constexpr uint8_t kRow = 0xD1;
constexpr uint8_t kAltRow = 0xD3;
constexpr uint8_t kParams = 0xD7;
constexpr uint8_t kCapability = 0xE2;
constexpr uint8_t kEnvChange = 0xE3;
constexpr uint8_t kEed = 0xE5;
constexpr uint8_t kDbRpc = 0xE6;
constexpr uint8_t kParamFmt = 0xEC;
constexpr uint8_t kDone = 0xFD;
constexpr uint8_t kDoneProc = 0xFE;
constexpr uint8_t kDoneInProc = 0xFF;
} // namespace tok

/* DONE status bits. */
constexpr uint16_t kDoneMore = 0x0001;
constexpr uint16_t kDoneError = 0x0002;
constexpr uint16_t kDoneCount = 0x0010;
constexpr uint16_t kDoneAttn = 0x0020;

/* ENVCHANGE types. */
constexpr uint8_t kEnvDatabase = 1;
constexpr uint8_t kEnvLanguage = 2;
constexpr uint8_t kEnvCharset = 3;
constexpr uint8_t kEnvPacketSize = 4;

/* TDS type codes. */
namespace tds {
constexpr uint8_t kImage = 0x22;
constexpr uint8_t kText = 0x23;
constexpr uint8_t kVarBinary = 0x25;
constexpr uint8_t kIntN = 0x26;
constexpr uint8_t kVarChar = 0x27;
constexpr uint8_t kBinary = 0x2D;
constexpr uint8_t kChar = 0x2F;
constexpr uint8_t kInt1 = 0x30;
constexpr uint8_t kBit = 0x32;
constexpr uint8_t kInt2 = 0x34;
constexpr uint8_t kInt4 = 0x38;
constexpr uint8_t kDateTime4 = 0x3A;
constexpr uint8_t kFlt4 = 0x3B;
constexpr uint8_t kMoney = 0x3C;
constexpr uint8_t kDateTime = 0x3D;
constexpr uint8_t kFlt8 = 0x3E;
constexpr uint8_t kDecimal = 0x6A;
constexpr uint8_t kNumeric = 0x6C;
constexpr uint8_t kFltN = 0x6D;
constexpr uint8_t kMoneyN = 0x6E;
constexpr uint8_t kDateTimeN = 0x6F;
constexpr uint8_t kMoney4 = 0x7A;
constexpr uint8_t kLongChar = 0xAF;
constexpr uint8_t kLongBinary = 0xE1;
} // namespace tds

/* How one column goes on the wire: chosen once per result set, used for
 * every row. */
struct WireColumn {
    SybType syb = SybType::Int;
    uint8_t type = tds::kInt4; /* TDS type code */
    int32_t maxlen = 4;        /* the length in the format token */
    uint8_t precision = 0;
    uint8_t scale = 0;
    bool nullable = false;
    int32_t usertype = 0;
    std::string table; /* text/image only */
};

WireColumn wire_column(const Column &col);
/* Bytes of a NUMERIC(p) value including the sign byte. */
int numeric_bytes(int precision);
/* The magnitude of a decimal text such as "-123.40" scaled to `scale`
 * digits after the point, and its sign. */
unsigned __int128 numeric_magnitude(
        const std::string &text, int scale, bool &negative);

/* Little-endian writers. */
inline void
put_u8(std::string &out, unsigned v)
{
    out.push_back(char(uint8_t(v)));
}
inline void
put_u16(std::string &out, unsigned v)
{
    char b[2] = {char(uint8_t(v)), char(uint8_t(v >> 8))};
    out.append(b, 2);
}
inline void
put_u32(std::string &out, uint32_t v)
{
    char b[4] = {char(uint8_t(v)), char(uint8_t(v >> 8)),
            char(uint8_t(v >> 16)), char(uint8_t(v >> 24))};
    out.append(b, 4);
}
/* A token with a 2-byte length: begin_token writes the code and a
 * placeholder and returns where the body starts; end_token fills the
 * length in once the body is written. */
size_t begin_token(std::string &out, uint8_t code);
void end_token(std::string &out, size_t body);

/* A string with a 1-byte length, cut to 255 bytes. */
void put_bstr(std::string &out, const std::string &s);

/* The type byte and type information of a format token. */
void put_type_info(std::string &out, const WireColumn &w);
/* One value as it appears inside ROW, PARAMS and ALTROW. */
void put_value(std::string &out, const WireColumn &w, const Value &v);

void put_done(std::string &out, uint8_t token, uint16_t status, int64_t count);
void put_rowfmt(std::string &out, const std::vector<Column> &cols,
        const std::vector<WireColumn> &wires);
void put_row(std::string &out, const std::vector<WireColumn> &wires,
        const std::vector<Value> &values);
void put_eed(std::string &out, const Message &msg, const std::string &server);
void put_envchange(std::string &out, uint8_t type, const std::string &now,
        const std::string &before);
void put_loginack(std::string &out, uint8_t status);
void put_capability(std::string &out, const std::string &blocks);
void put_return_status(std::string &out, int32_t status);
/* `output`: the parameters of a procedure's reply; false: those a
 * prepared statement takes. */
void put_paramfmt(std::string &out, const std::vector<Column> &cols,
        const std::vector<WireColumn> &wires, bool output = true);
void put_params(std::string &out, const std::vector<WireColumn> &wires,
        const std::vector<Value> &values);
void put_altname(std::string &out, const ComputeClause &clause);
void put_altfmt(std::string &out, const ComputeClause &clause,
        const std::vector<WireColumn> &wires);
void put_altrow(std::string &out, int id, const std::vector<WireColumn> &wires,
        const std::vector<Value> &values);

} // namespace standin
