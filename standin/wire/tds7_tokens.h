/*
 * tds7_tokens.h --
 *
 *	Encoders for the TDS 7.x tokens the SQL Server family sends, and the
 *	mapping of the statement layer's types onto TDS 7 types. Every
 *	encoder takes the TDS version agreed at login and encodes for it:
 *	widths of counts, user types and line numbers, collations, NBCROW.
 */

#pragma once

#include "engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

namespace tds7 {

/* TDS versions, as LOGIN7 carries them little-endian and LOGINACK
 * big-endian: one number either way. */
constexpr uint32_t kVer70 = 0x70000000;
constexpr uint32_t kVer71 = 0x71000001;
constexpr uint32_t kVer72 = 0x72090002;
constexpr uint32_t kVer73A = 0x730A0003;
constexpr uint32_t kVer73B = 0x730B0003;
constexpr uint32_t kVer74 = 0x74000004;

/* Token codes. */
constexpr uint8_t kReturnStatus = 0x79;
constexpr uint8_t kColMetadata = 0x81;
constexpr uint8_t kAltMetadata = 0x88;
constexpr uint8_t kError = 0xAA;
constexpr uint8_t kInfo = 0xAB;
constexpr uint8_t kReturnValue = 0xAC;
constexpr uint8_t kLoginAck = 0xAD;
constexpr uint8_t kFeatureExtAck = 0xAE;
constexpr uint8_t kRow = 0xD1;
constexpr uint8_t kNbcRow = 0xD2;
constexpr uint8_t kAltRow = 0xD3;
constexpr uint8_t kEnvChange = 0xE3;
constexpr uint8_t kDone = 0xFD;
constexpr uint8_t kDoneProc = 0xFE;
constexpr uint8_t kDoneInProc = 0xFF;

/* ENVCHANGE types. */
constexpr uint8_t kEnvDatabase = 1;
constexpr uint8_t kEnvLanguage = 2;
constexpr uint8_t kEnvCharset = 3;
constexpr uint8_t kEnvPacketSize = 4;
constexpr uint8_t kEnvCollation = 7;
constexpr uint8_t kEnvBeginTran = 8; /* 7.2 and later, as 9 and 10 */
constexpr uint8_t kEnvCommitTran = 9;
constexpr uint8_t kEnvRollbackTran = 10;

/* Type codes. */
constexpr uint8_t kNull = 0x1F;
constexpr uint8_t kImage = 0x22;
constexpr uint8_t kText = 0x23;
constexpr uint8_t kGuid = 0x24;
constexpr uint8_t kIntN = 0x26;
constexpr uint8_t kDate = 0x28;
constexpr uint8_t kTime = 0x29;
constexpr uint8_t kDateTime2 = 0x2A;
constexpr uint8_t kDateTimeOffset = 0x2B;
constexpr uint8_t kInt1 = 0x30;
constexpr uint8_t kBit = 0x32;
constexpr uint8_t kInt2 = 0x34;
constexpr uint8_t kInt4 = 0x38;
constexpr uint8_t kDateTime4 = 0x3A;
constexpr uint8_t kFlt4 = 0x3B;
constexpr uint8_t kMoney = 0x3C;
constexpr uint8_t kDateTime = 0x3D;
constexpr uint8_t kFlt8 = 0x3E;
constexpr uint8_t kNText = 0x63;
constexpr uint8_t kBitN = 0x68;
constexpr uint8_t kDecimalN = 0x6A;
constexpr uint8_t kNumericN = 0x6C;
constexpr uint8_t kFltN = 0x6D;
constexpr uint8_t kMoneyN = 0x6E;
constexpr uint8_t kDateTimeN = 0x6F;
constexpr uint8_t kMoney4 = 0x7A;
constexpr uint8_t kInt8 = 0x7F;
constexpr uint8_t kBigVarBinary = 0xA5;
constexpr uint8_t kBigVarChar = 0xA7;
constexpr uint8_t kBigBinary = 0xAD;
constexpr uint8_t kBigChar = 0xAF;
constexpr uint8_t kNVarChar = 0xE7;
constexpr uint8_t kNChar = 0xEF;

/* The largest char or binary length before the `max` (PLP) forms. */
constexpr uint32_t kMaxShortLength = 8000;

/* SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, case-insensitive, sort id
 * 52, code page 1252. Announced at login and put on every character
 * column. */
constexpr uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

} // namespace tds7

/* How a value of a column goes into a row. */
enum class Tds7Enc : uint8_t {
    Int1,
    Int2,
    Int4,
    Int8,
    IntN,
    Bit,
    BitN,
    Flt4,
    Flt8,
    FltN,
    Money,
    Money4,
    MoneyN,
    DateTime,
    DateTime4,
    DateTimeN,
    Decimal,
    Char,    /* Windows-1252 bytes, u16 length */
    NChar,   /* UTF-16LE, u16 length */
    Binary,  /* bytes, u16 length */
    PlpChar, /* the `max` forms, 7.2 and later */
    PlpNChar,
    PlpBinary,
    Text,
    NText,
    Image,
    Date,           /* 3-byte days since 0001-01-01 (7.3 and later) */
    Time,           /* 3 to 5 bytes of 10^-scale s */
    DateTime2,      /* time, then date */
    DateTimeOffset, /* time and date in UTC, then the offset in minutes */
    Guid,           /* 16 bytes, the first three groups little-endian */
};

/* How one column goes on the wire: chosen once per result set. */
struct Tds7Column {
    uint8_t type = tds7::kInt4;
    Tds7Enc enc = Tds7Enc::Int4;
    uint32_t maxlen = 4; /* the length in TYPE_INFO, in bytes */
    uint8_t precision = 0;
    uint8_t scale = 0;
    bool nullable = false;
    bool padded = false; /* char and nchar: values go out at maxlen */
    std::string table;   /* text, ntext, image */
};

/* The wire form of a result column, or with `param` of a RETURNVALUE
 * (which carries text and image as their `max` forms). */
Tds7Column tds7_column(const Column &col, uint32_t version, bool param);

/* B_VARCHAR and US_VARCHAR: a count of UTF-16 units, then UTF-16LE. The
 * text is UTF-8, cut to what the count can hold. */
void put_b_varchar(std::string &out, const std::string &utf8);
void put_us_varchar(std::string &out, const std::string &utf8);

/* The type byte and TYPE_INFO; `with_table` adds the table name of text,
 * ntext and image columns (COLMETADATA, not RETURNVALUE). */
void put_type_info7(std::string &out, const Tds7Column &c, uint32_t version,
        bool with_table);
/* One value as it appears in ROW, NBCROW, ALTROW and RETURNVALUE. */
void put_value7(std::string &out, const Tds7Column &c, const Value &v,
        uint32_t version);

void put_colmetadata(std::string &out, const std::vector<Column> &cols,
        const std::vector<Tds7Column> &wires, uint32_t version);
/* ROW, or NBCROW (7.3B and later) when the row holds a NULL. */
void put_row7(std::string &out, const std::vector<Tds7Column> &wires,
        const std::vector<Value> &values, uint32_t version);
void put_done7(std::string &out, uint8_t token, uint16_t status, int64_t count,
        uint32_t version);
/* INFO for severities up to 10, ERROR above. */
void put_message7(std::string &out, const Message &msg,
        const std::string &server, uint32_t version);
void put_envchange7(std::string &out, uint8_t type, const std::string &now,
        const std::string &before);
void put_collation_change(std::string &out);
/* ENVCHANGE 8 (begin: the new descriptor), 9 or 10 (commit, rollback: the
 * old one), with the transaction's 8-byte descriptor. */
void put_tran_change7(std::string &out, uint8_t type, uint64_t descriptor);
void put_loginack7(std::string &out, uint32_t version);
/* FEATUREEXTACK; `utf8` acknowledges UTF8_SUPPORT. */
void put_featureextack(std::string &out, bool utf8);
void put_return_status7(std::string &out, int32_t status);
void put_returnvalue(std::string &out, int ordinal, const std::string &name,
        const Tds7Column &c, const Value &v, uint32_t version);
void put_altmetadata(std::string &out, const ComputeClause &clause,
        const std::vector<Tds7Column> &wires, uint32_t version);
void put_altrow7(std::string &out, int id, const std::vector<Tds7Column> &wires,
        const std::vector<Value> &values, uint32_t version);

} // namespace standin
