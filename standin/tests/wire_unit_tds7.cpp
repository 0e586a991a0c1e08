/*
 * wire_unit_tds7.cpp --
 *
 *	Golden bytes for the TDS 7 family: every type's TYPE_INFO and value
 *	at the versions where they differ, the tokens, PRELOGIN, LOGIN7 and
 *	version choice, and the decoding of SQL batches and RPC requests.
 */

#include "wire/tds7_charset.h"
#include "wire/tds7_login.h"
#include "wire/tds7_requests.h"
#include "wire/tds7_tokens.h"
#include "wire_unit_values.h"

#include <gtest/gtest.h>

using namespace standin;

namespace {

/* The collation every character column carries. */
const char *const kColl = "0904d00034";

std::string
bytes_of_hex(const std::string &h)
{
    std::string s = squeeze(h.c_str());
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
        out += char(std::stoi(s.substr(i, 2), nullptr, 16));
    }
    return out;
}

Column
national(Column c)
{
    c.national = true;
    return c;
}

Column
with_table(Column c, const char *table)
{
    c.table = table;
    return c;
}

/* A date or time value: days since 0001-01-01, the time in units of the
 * scale, the offset in minutes, and its text. */
Value
moment_value(int32_t days, int64_t units, int32_t offset, const char *text)
{
    Value v;
    v.days = days;
    v.i = units;
    v.ticks = offset;
    v.bytes = text;
    return v;
}

struct Case7 {
    const char *what;
    uint32_t version;
    Column col;
    Value value;
    std::string typeinfo; /* type byte and TYPE_INFO */
    std::string data;     /* the value inside a ROW */
};

} // namespace

TEST(Tds7Encoders, EveryTypeInfoAndValue)
{
    using namespace tds7;
    const std::string coll = kColl;
    const std::string ptr = "10 0102030405060708090a0b0c0d0e0f10 "
                            "a0a1a2a3a4a5a6a7";
    const Case7 cases[] = {
            {"tinyint", kVer74, make_col(SybType::TinyInt, 1, false),
                    int_value(255), "30", "ff"},
            {"smallint", kVer74, make_col(SybType::SmallInt, 2, false),
                    int_value(-2), "34", "feff"},
            {"int", kVer74, make_col(SybType::Int, 4, false), int_value(5),
                    "38", "05000000"},
            {"int nullable", kVer74, make_col(SybType::Int, 4, true),
                    int_value(-1), "26 04", "04 ffffffff"},
            {"int null", kVer74, make_col(SybType::Int, 4, true), null_value(),
                    "26 04", "00"},
            {"bigint", kVer74, make_col(SybType::BigInt, 8, false),
                    int_value(int64_t(1) << 40), "7f", "0000000000010000"},
            {"bigint nullable", kVer74, make_col(SybType::BigInt, 8, true),
                    int_value(-2), "26 08", "08 feffffffffffffff"},
            {"bit", kVer74, make_col(SybType::Bit, 1, false), int_value(1),
                    "32", "01"},
            {"bit null", kVer74, make_col(SybType::Bit, 1, true), null_value(),
                    "68 01", "00"},
            {"real", kVer74, make_col(SybType::Real, 4, false),
                    float_value(1.5), "3b", "0000c03f"},
            {"float nullable", kVer74, make_col(SybType::Float, 8, true),
                    float_value(1.5), "6d 08", "08 000000000000f83f"},
            {"money 1234.5678", kVer74, make_col(SybType::Money, 8, false),
                    int_value(12345678), "3c", "00000000 4e61bc00"},
            {"money -99.99 nullable", kVer74, make_col(SybType::Money, 8, true),
                    int_value(-999900), "6e 08", "08 ffffffff 24bef0ff"},
            {"smallmoney nullable", kVer74,
                    make_col(SybType::SmallMoney, 4, true), int_value(10000),
                    "6e 04", "04 10270000"},
            {"datetime 2024-02-29 13:45:30.500", kVer74,
                    make_col(SybType::DateTime, 8, false),
                    date_value(45349, 14859150), "3d", "25b10000 8ebbe200"},
            {"smalldatetime nullable", kVer74,
                    make_col(SybType::SmallDateTime, 4, true),
                    date_value(45349, 825), "6f 04", "04 25b1 3903"},
            {"date 2024-02-29", kVer74, make_col(SybType::Date, 3, true),
                    moment_value(738944, 0, 0, "2024-02-29"), "28",
                    "03 80460b"},
            {"date null", kVer74, make_col(SybType::Date, 3, true),
                    null_value(), "28", "00"},
            {"time(3) 13:45:30.124", kVer74,
                    make_col(SybType::Time, 4, false, 0, 3),
                    moment_value(0, 49530124, 0, "13:45:30.124"), "29 03",
                    "04 0cc5f302"},
            {"datetime2(7) 2024-02-29 13:45:30.1234567", kVer74,
                    make_col(SybType::DateTime2, 8, true, 0, 7),
                    moment_value(738944, 495301234567, 0,
                            "2024-02-29 13:45:30.1234567"),
                    "2a 07", "08 870f415273 80460b"},
            {"datetimeoffset(2) goes out in UTC", kVer74,
                    make_col(SybType::DateTimeOffset, 8, true, 0, 2),
                    moment_value(738944, 180013, 60,
                            "2024-02-29 00:30:00.13 +01:00"),
                    "2b 02", "08 ed1681 7f460b 3c00"},
            {"date before 7.3 is its text", kVer72,
                    make_col(SybType::Date, 3, true),
                    moment_value(738944, 0, 0, "2024-02-29"), "e7 4400" + coll,
                    "1400" + hex(utf8_to_utf16("2024-02-29"))},
            {"uniqueidentifier", kVer74,
                    make_col(SybType::UniqueIdentifier, 16, true),
                    bytes_value(bytes_of_hex(
                            "12345678 1234 5678 0102030405060708")),
                    "24 10", "10 78563412 3412 7856 0102030405060708"},
            {"uniqueidentifier null", kVer74,
                    make_col(SybType::UniqueIdentifier, 16, true), null_value(),
                    "24 10", "00"},
            {"decimal(18,4) -1234.5678", kVer74,
                    make_col(SybType::Decimal, 0, true, 18, 4),
                    bytes_value("-1234.5678"), "6a 09 12 04",
                    "09 00 4e61bc0000000000"},
            {"numeric(5,2) scale filled", kVer74,
                    make_col(SybType::Numeric, 0, true, 5, 2),
                    bytes_value("1.5"), "6c 05 05 02", "05 01 96000000"},
            {"numeric(38) maximum", kVer74,
                    make_col(SybType::Numeric, 0, false, 38, 0),
                    bytes_value("99999999999999999999999999999999999999"),
                    "6c 11 26 00", "11 01 ffffffff3f228a097ac4865aa84c3b4b"},
            {"numeric wider than its precision", kVer74,
                    make_col(SybType::Numeric, 0, true, 5, 0),
                    bytes_value("12345678901"), "6c 05 05 00",
                    "09 01 351cdcdf02000000"},
            {"numeric null", kVer74, make_col(SybType::Numeric, 0, true, 10, 2),
                    null_value(), "6c 09 0a 02", "00"},
            {"char padded", kVer74, make_col(SybType::Char, 5, true),
                    bytes_value("abc"), "af 0500" + coll, "0500 6162632020"},
            {"char with a character of two UTF-8 bytes", kVer74,
                    make_col(SybType::Char, 3, true), bytes_value("\xc3\xa9 "),
                    "af 0300" + coll, "0300 e92020"},
            {"varchar", kVer74, make_col(SybType::VarChar, 30, true),
                    bytes_value("abc"), "a7 1e00" + coll, "0300 616263"},
            {"varchar empty", kVer74, make_col(SybType::VarChar, 30, true),
                    bytes_value(""), "a7 1e00" + coll, "0000"},
            {"varchar null", kVer74, make_col(SybType::VarChar, 30, true),
                    null_value(), "a7 1e00" + coll, "ffff"},
            {"varchar in code page 1252", kVer74,
                    make_col(SybType::VarChar, 30, false),
                    bytes_value("\xc3\xa9\xe2\x82\xac\xe2\x88\x9e"),
                    "a7 1e00" + coll, "0300 e9803f"},
            {"varchar too long", kVer74, make_col(SybType::VarChar, 2, true),
                    bytes_value("abc"), "a7 0200" + coll, "0200 6162"},
            {"varchar without collation at 7.0", kVer70,
                    make_col(SybType::VarChar, 30, true), bytes_value("ab"),
                    "a7 1e00", "0200 6162"},
            {"varchar(10000) as varchar(max)", kVer74,
                    make_col(SybType::VarChar, 10000, true), bytes_value("abc"),
                    "a7 ffff" + coll,
                    "0300000000000000 03000000 616263 00000000"},
            {"varchar(max) empty", kVer72,
                    make_col(SybType::VarChar, 10000, true), bytes_value(""),
                    "a7 ffff" + coll, "0000000000000000 00000000"},
            {"varchar(max) null", kVer72,
                    make_col(SybType::VarChar, 10000, true), null_value(),
                    "a7 ffff" + coll, "ffffffffffffffff"},
            {"varchar(10000) as text at 7.1", kVer71,
                    make_col(SybType::VarChar, 10000, true), bytes_value("ab"),
                    "23 ffffff7f" + coll + "0000",
                    "10 " + std::string(32, '0') + std::string(16, '0')
                            + "02000000 6162"},
            {"nvarchar", kVer74, national(make_col(SybType::VarChar, 30, true)),
                    bytes_value("a\xc3\xa9"), "e7 3c00" + coll,
                    "0400 6100e900"},
            {"nvarchar outside the BMP", kVer74,
                    national(make_col(SybType::VarChar, 30, true)),
                    bytes_value("\xf0\x9f\x98\x80"), "e7 3c00" + coll,
                    "0400 3dd800de"},
            {"nchar padded", kVer74, national(make_col(SybType::Char, 3, true)),
                    bytes_value("a"), "ef 0600" + coll, "0600 610020002000"},
            {"binary padded", kVer74, make_col(SybType::Binary, 4, true),
                    bytes_value("\x01\x02"), "ad 0400", "0400 01020000"},
            {"varbinary", kVer74, make_col(SybType::VarBinary, 4, true),
                    bytes_value("\x01\x02"), "a5 0400", "0200 0102"},
            {"varbinary empty", kVer74, make_col(SybType::VarBinary, 4, true),
                    bytes_value(""), "a5 0400", "0000"},
            {"text with its table", kVer74,
                    with_table(make_col(SybType::Text, 2147483647, true), "t"),
                    text_value("abc", false),
                    "23 ffffff7f" + coll + "01 0100 7400",
                    ptr + "03000000 616263"},
            {"text table name at 7.1", kVer71,
                    with_table(make_col(SybType::Text, 100, true), "t"),
                    text_value("", false), "23 64000000" + coll + "0100 7400",
                    ptr + "00000000"},
            {"ntext", kVer74,
                    national(make_col(SybType::Text, 2147483647, true)),
                    text_value("ab", false), "63 ffffff7f" + coll + "01 0000",
                    ptr + "04000000 61006200"},
            {"text null, pointer or not", kVer74,
                    make_col(SybType::Text, 100, true), text_value("", true),
                    "23 64000000" + coll + "01 0000", "00"},
            {"text without a pointer", kVer74,
                    make_col(SybType::Text, 100, true), bytes_value("a"),
                    "23 64000000" + coll + "01 0000",
                    "10 64756d6d7920746578747074720000 00 0000000000000000 "
                    "01000000 61"},
            {"image", kVer74, make_col(SybType::Image, 100, true),
                    text_value("\x01", false), "22 64000000 01 0000",
                    ptr + "01000000 01"},
    };
    for (const auto &c : cases) {
        Tds7Column w = tds7_column(c.col, c.version, false);
        std::string info, data;
        put_type_info7(info, w, c.version, true);
        put_value7(data, w, c.value, c.version);
        EXPECT_EQ(hex(info), squeeze(c.typeinfo.c_str())) << c.what;
        EXPECT_EQ(hex(data), squeeze(c.data.c_str())) << c.what;
        /* The same value in a row of its own, whichever path encodes it. */
        std::string row;
        put_row7(row, {w}, {c.value}, c.version);
        bool nbc = c.value.is_null && c.version >= kVer73B;
        EXPECT_EQ(hex(row), nbc ? "d201" : "d1" + squeeze(c.data.c_str()))
                << c.what;
    }
}

TEST(Tds7Encoders, OutputParametersCarryTextAsTheMaxForms)
{
    using namespace tds7;
    struct {
        uint32_t version;
        SybType type;
        const char *typeinfo;
    } cases[] = {{kVer74, SybType::Text, "a7 ffff 0904d00034"},
            {kVer74, SybType::Image, "a5 ffff"},
            {kVer71, SybType::Text, "a7 401f 0904d00034"}};
    for (const auto &c : cases) {
        Tds7Column w =
                tds7_column(make_col(c.type, 100, true), c.version, true);
        std::string info;
        put_type_info7(info, w, c.version, false);
        EXPECT_EQ(hex(info), squeeze(c.typeinfo));
    }
}

TEST(Tds7Tokens, Golden)
{
    using namespace tds7;
    std::string out;
    auto take = [&out] {
        std::string h = hex(out);
        out.clear();
        return h;
    };

    put_done7(out, kDone, 0x0011, 3, kVer74);
    EXPECT_EQ(take(), squeeze("fd 1100 0000 0300000000000000"));
    put_done7(out, kDoneProc, 0x0002, 3, kVer71);
    EXPECT_EQ(take(), squeeze("fe 0200 0000 03000000"));
    put_done7(out, kDoneInProc, 0x0010, -1, kVer72);
    EXPECT_EQ(take(), squeeze("ff 1000 0000 0000000000000000"));

    Message m;
    m.number = 0;
    m.state = 1;
    m.severity = 0;
    m.text = "hi";
    m.line = 1;
    put_message7(out, m, "S", kVer74);
    EXPECT_EQ(take(), squeeze("ab 1400 00000000 01 00 0200 68006900 01 5300 00 "
                              "01000000"));
    m.number = 208;
    m.severity = 16;
    m.proc = "p";
    m.line = 70000;
    put_message7(out, m, "S", kVer71);
    EXPECT_EQ(take(),
            squeeze("aa 1400 d0000000 01 10 0200 68006900 01 5300 01 7000 "
                    "ffff"));

    put_envchange7(out, kEnvDatabase, "master", "master");
    EXPECT_EQ(take(), squeeze("e3 1b00 01 06 6d0061007300740065007200 "
                              "06 6d0061007300740065007200"));
    put_collation_change(out);
    EXPECT_EQ(take(), squeeze("e3 0800 07 05 0904d00034 00"));

    put_loginack7(out, kVer74);
    EXPECT_EQ(take(),
            squeeze("ad 3200 01 74000004 14 "
                    "4d006900630072006f0073006f00660074002000530051004c00200053"
                    "0065007200760065007200 10000fa0"));
    put_loginack7(out, kVer73B);
    EXPECT_EQ(take().substr(6, 10), "01730b0003");

    put_featureextack(out, true);
    EXPECT_EQ(take(), "ae0a0100000001ff");
    put_featureextack(out, false);
    EXPECT_EQ(take(), "aeff");

    put_return_status7(out, 5);
    EXPECT_EQ(take(), "7905000000");

    Tds7Column intn =
            tds7_column(make_col(SybType::Int, 4, true), kVer74, true);
    put_returnvalue(out, 2, "@o", intn, int_value(21), kVer74);
    EXPECT_EQ(take(),
            squeeze("ac 0200 02 40006f00 01 00000000 0100 26 04 04 15000000"));
    put_returnvalue(out, 0, "", intn, null_value(), kVer71);
    EXPECT_EQ(take(), squeeze("ac 0000 00 01 0000 0100 26 04 00"));

    std::vector<Column> cols = {
            make_col(SybType::Int, 4, true), make_col(SybType::Int, 4, false)};
    cols[0].name = "a";
    std::vector<Tds7Column> wires = {tds7_column(cols[0], kVer74, false),
            tds7_column(cols[1], kVer74, false)};
    put_colmetadata(out, cols, wires, kVer74);
    EXPECT_EQ(take(),
            squeeze("81 0200 00000000 0100 26 04 01 6100 00000000 0000 38 00"));
    put_colmetadata(out, cols, wires, kVer71);
    EXPECT_EQ(
            take(), squeeze("81 0200 0000 0100 26 04 01 6100 0000 0000 38 00"));

    /* NULLs: NBCROW from 7.3B, ROW before it. */
    std::vector<Value> row = {null_value(), int_value(1)};
    put_row7(out, wires, row, kVer74);
    EXPECT_EQ(take(), squeeze("d2 01 01000000"));
    put_row7(out, wires, row, kVer73A);
    EXPECT_EQ(take(), squeeze("d1 00 01000000"));
    put_row7(out, wires, {int_value(2), int_value(1)}, kVer74);
    EXPECT_EQ(take(), squeeze("d1 04 02000000 01000000"));

    /* Nine columns take two bitmap bytes. */
    std::vector<Tds7Column> nine(9, wires[0]);
    std::vector<Value> nulls(9, int_value(1));
    nulls[0] = null_value();
    nulls[8] = null_value();
    put_row7(out, nine, nulls, kVer74);
    EXPECT_EQ(take(),
            squeeze("d2 0101 0401000000 0401000000 0401000000 0401000000 "
                    "0401000000 0401000000 0401000000"));
}

TEST(Tds7Tokens, ComputeRows)
{
    using namespace tds7;
    ComputeClause cl;
    cl.id = 1;
    ComputeClause::Agg agg;
    agg.op = 0x4d;
    agg.operand = 2;
    agg.column = make_col(SybType::Int, 4, true);
    agg.column.name = "sum";
    cl.aggs.push_back(agg);
    cl.by = {1};
    std::vector<Tds7Column> w = {tds7_column(agg.column, kVer74, false)};
    std::string out;
    put_altmetadata(out, cl, w, kVer74);
    EXPECT_EQ(hex(out),
            squeeze("88 0100 0100 01 0100 4d 0200 00000000 0100 26 04 03 "
                    "730075006d00"));
    out.clear();
    put_altrow7(out, 1, w, {int_value(8)}, kVer74);
    EXPECT_EQ(hex(out), squeeze("d3 0100 04 08000000"));
}

TEST(Tds7Charset, Conversions)
{
    EXPECT_EQ(hex(utf8_to_utf16("a\xc3\xa9\xf0\x9f\x98\x80")),
            "6100e9003dd800de");
    /* A byte that is not UTF-8 becomes U+FFFD. */
    EXPECT_EQ(hex(utf8_to_utf16("\xff")), "fdff");
    std::string w = bytes_of_hex("6100e9003dd800de 00d8 6200");
    EXPECT_EQ(utf16_to_utf8(
                      reinterpret_cast<const uint8_t *>(w.data()), w.size()),
            "a\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd"
            "b");
    std::string cp;
    utf8_to_cp1252(cp, "\xe2\x82\xac\xc3\xbf\xe4\xb8\xad", 8);
    EXPECT_EQ(hex(cp), "80ff3f");
    std::string b = bytes_of_hex("80 e9 41");
    EXPECT_EQ(cp1252_to_utf8(
                      reinterpret_cast<const uint8_t *>(b.data()), b.size()),
            "\xe2\x82\xac\xc3\xa9"
            "A");
    EXPECT_EQ(utf16_units("a\xf0\x9f\x98\x80"), 3u);
}

TEST(Tds7Login, PreloginReplyAndRequests)
{
    std::string out;
    put_prelogin_reply(out);
    EXPECT_EQ(hex(out),
            squeeze("00 001a 0006 01 0020 0001 02 0021 0001 03 0022 0000 "
                    "04 0022 0001 ff 10000fa00000 02 00 00"));

    /* What FreeTDS 7.4 sends by default, and with encryption required. */
    struct {
        const char *hex;
        bool ok;
        bool demanded;
    } cases[] = {
            {"00 0015 0006 01 001b 0001 02 001c 000c 03 0028 0004 04 002c 0001 "
             "ff 090000000000 00 4d5353514c53657276657200 01020304 00",
                    true, false},
            {"01 0006 0001 ff 01", true, true},
            {"01 0006 0001 ff 03", true, true},
            {"01 0006 0001 ff 02", true, false},
            {"01 0006 0005 ff 00", false, false},
            {"01 0006", false, false},
    };
    for (const auto &c : cases) {
        std::string data = bytes_of_hex(c.hex);
        Prelogin pre;
        EXPECT_EQ(parse_prelogin(reinterpret_cast<const uint8_t *>(data.data()),
                          data.size(), pre),
                c.ok)
                << c.hex;
        if (c.ok) {
            EXPECT_EQ(encryption_demanded(pre), c.demanded) << c.hex;
        }
    }
}

namespace {

/* A LOGIN7 record of version `version` with the given strings, the
 * password scrambled as clients do, and optionally a FeatureExt block. */
std::string
login7(uint32_t version, const std::string &user, const std::string &password,
        const std::string &database, bool features)
{
    std::string fixed(94, '\0');
    std::string var;
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            s[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
        }
    };
    auto field = [&](size_t at, const std::string &utf8, bool scramble) {
        std::string w = utf8_to_utf16(utf8);
        if (scramble) {
            for (char &ch : w) {
                uint8_t b = uint8_t(ch);
                ch = char(uint8_t(((b << 4) | (b >> 4)) ^ 0xA5));
            }
        }
        size_t off = 94 + var.size();
        fixed[at] = char(uint8_t(off));
        fixed[at + 1] = char(uint8_t(off >> 8));
        fixed[at + 2] = char(uint8_t(w.size() / 2));
        fixed[at + 3] = char(uint8_t(w.size() / 2 >> 8));
        var += w;
    };
    put32(fixed, 4, version);
    put32(fixed, 8, 4096);
    field(36, "host", false);
    field(40, user, false);
    field(44, password, true);
    field(48, "app", false);
    field(52, "STANDIN", false);
    field(60, "DB-Library", false);
    field(64, "us_english", false);
    field(68, database, false);
    if (features) {
        fixed[27] = 0x18;
        size_t at = 94 + var.size();
        fixed[56] = char(uint8_t(at));
        fixed[57] = char(uint8_t(at >> 8));
        fixed[58] = 4;
        std::string dword(4, '\0');
        put32(dword, 0, uint32_t(at + 4));
        var += dword + bytes_of_hex("0a 01000000 01 ff");
    }
    std::string rec = fixed + var;
    put32(rec, 0, uint32_t(rec.size()));
    return rec;
}

} // namespace

TEST(Tds7Login, ParsesTheRecordAndUnscramblesThePassword)
{
    std::string rec = login7(tds7::kVer74, "sa",
            "s\xc3\xa9"
            "cret",
            "testdb", true);
    Login7 l;
    ASSERT_TRUE(parse_login7(
            reinterpret_cast<const uint8_t *>(rec.data()), rec.size(), l));
    EXPECT_EQ(l.version, tds7::kVer74);
    EXPECT_EQ(l.packet_size, 4096u);
    EXPECT_EQ(l.user, "sa");
    EXPECT_EQ(l.password, "s\xc3\xa9"
                          "cret");
    EXPECT_EQ(l.host, "host");
    EXPECT_EQ(l.app, "app");
    EXPECT_EQ(l.server, "STANDIN");
    EXPECT_EQ(l.library, "DB-Library");
    EXPECT_EQ(l.database, "testdb");
    EXPECT_TRUE(l.feature_ext);
    EXPECT_TRUE(l.utf8_support);

    /* `s` is sent as 92 a5. */
    std::string s = login7(tds7::kVer71, "sa", "s", "", false);
    EXPECT_EQ(hex(s.substr(94 + 8 + 4, 2)), "92a5");
    ASSERT_TRUE(parse_login7(
            reinterpret_cast<const uint8_t *>(s.data()), s.size(), l));
    EXPECT_FALSE(l.feature_ext);

    /* A string reaching past the record is refused. */
    std::string bad = rec;
    bad[41] = char(0x7f);
    EXPECT_FALSE(parse_login7(
            reinterpret_cast<const uint8_t *>(bad.data()), bad.size(), l));
    EXPECT_FALSE(
            parse_login7(reinterpret_cast<const uint8_t *>(rec.data()), 50, l));
}

TEST(Tds7Login, VersionAndPacketSizeChosen)
{
    using namespace tds7;
    const struct {
        uint32_t asked;
        uint32_t answered;
    } versions[] = {{0x75000000, kVer74}, {kVer74, kVer74}, {kVer73B, kVer73B},
            {kVer73A, kVer73A}, {kVer72, kVer72}, {kVer71, kVer71},
            {kVer70, kVer70}, {0x50000000, 0}};
    for (const auto &v : versions) {
        EXPECT_EQ(negotiated_version(v.asked), v.answered)
                << std::hex << v.asked;
    }
    EXPECT_EQ(granted_packet_size7(4096), 4096u);
    EXPECT_EQ(granted_packet_size7(100000), 32767u);
    EXPECT_EQ(granted_packet_size7(0), 4096u);
}

TEST(Tds7Login, ReplyTokens)
{
    Login7 rec;
    rec.packet_size = 4096;
    rec.feature_ext = true;
    rec.utf8_support = true;
    std::string out;
    put_login7_accepted(out, rec, tds7::kVer74, "S", "master", 4096);
    /* The token codes in order: ENVCHANGE, INFO, ENVCHANGE (collation),
     * ENVCHANGE (language), INFO, LOGINACK, FEATUREEXTACK, ENVCHANGE
     * (packet size), DONE. */
    std::string codes;
    size_t i = 0;
    while (i < out.size()) {
        uint8_t t = uint8_t(out[i]);
        codes += hex(std::string(1, char(t)));
        if (t == tds7::kDone) {
            i += 13;
        } else if (t == tds7::kFeatureExtAck) {
            i += 8;
        } else {
            i += 3 + (uint8_t(out[i + 1]) | (uint8_t(out[i + 2]) << 8));
        }
    }
    EXPECT_EQ(codes, "e3abe3e3abadaee3fd");
    EXPECT_EQ(i, out.size());

    /* No FEATUREEXTACK below 7.4, and no collation at 7.0 but a
     * character set. */
    out.clear();
    put_login7_accepted(out, rec, tds7::kVer73B, "S", "master", 4096);
    EXPECT_EQ(out.find("\xae\x0a"), std::string::npos);
    out.clear();
    put_login7_accepted(out, rec, tds7::kVer70, "S", "master", 4096);
    EXPECT_EQ(out.find("\xe3\x08\x00\x07"), std::string::npos);
    EXPECT_NE(out.find(std::string("\xe3\x0f\x00\x03\x06", 5)
                       + utf8_to_utf16("CP1252")),
            std::string::npos);
    out.clear();
    put_login7_refused(out, tds7::kVer74, "S", 0, "", "no");
    EXPECT_EQ(hex(out.substr(0, 9)), squeeze("aa 1400 184800 00 01 0e"));
    EXPECT_EQ(hex(out.substr(out.size() - 13)),
            squeeze("fd 0200 0000 0000000000000000"));
}

TEST(Tds7Requests, BatchTextAfterTheHeaders)
{
    std::string headers =
            bytes_of_hex("16000000 12000000 0200 0000000000000000 01000000");
    std::string sql = utf8_to_utf16("select 'é'");
    EXPECT_EQ(tds7_batch_text(headers + sql, tds7::kVer74), "select 'é'");
    EXPECT_EQ(tds7_batch_text(sql, tds7::kVer71), "select 'é'");
    EXPECT_THROW(tds7_batch_text(bytes_of_hex("ff000000") + sql, tds7::kVer72),
            BadRequest);
}

TEST(Tds7Requests, RpcCallsAndTheirParameters)
{
    std::string headers =
            bytes_of_hex("16000000 12000000 0200 0000000000000000 01000000");
    auto name = [](const char *n) {
        std::string w = utf8_to_utf16(n);
        return std::string(1, char(w.size() / 2)) + w;
    };
    std::string rpc = headers + bytes_of_hex("0600") + utf8_to_utf16("myproc")
                      + bytes_of_hex("0000");
    /* @in1 INTN(4) 5; @out2 INTN(4) NULL, output; @s NVARCHAR(60) 'it''s',
     * output; an unnamed BIGVARCHR NULL; @d DECIMALN(9,10,2) -12.34 in
     * FreeTDS's size; @p NVARCHAR(max) as PLP of unknown length in two
     * chunks; @t DATETIMN(8); @g GUID. */
    rpc += name("@in1") + bytes_of_hex("00 26 04 04 05000000");
    rpc += name("@out2") + bytes_of_hex("01 26 04 00");
    rpc += name("@s") + bytes_of_hex("01 e7 3c00 0904d00034 0800")
           + utf8_to_utf16("it's");
    rpc += name("") + bytes_of_hex("00 a7 0a00 0904d00034 ffff");
    rpc += name("@d") + bytes_of_hex("00 6a 06 0a 02 06 00 d2040000 00");
    rpc += name("@p") + bytes_of_hex("00 e7 ffff 0904d00034 feffffffffffffff")
           + bytes_of_hex("02000000") + utf8_to_utf16("a")
           + bytes_of_hex("04000000") + utf8_to_utf16("bc")
           + bytes_of_hex("00000000");
    rpc += name("@t") + bytes_of_hex("00 6f 08 08 25b10000 8ebbe200");
    rpc += name("@g")
           + bytes_of_hex("00 24 10 10 78563412 3412 7856 0102030405060708");
    /* @dd DATE; @tm TIME(4); @d2 DATETIME2(7); @do DATETIMEOFFSET(2),
     * sent in UTC. */
    rpc += name("@dd") + bytes_of_hex("00 28 03 80460b");
    rpc += name("@tm") + bytes_of_hex("00 29 04 04 6eb2851d");
    rpc += name("@d2") + bytes_of_hex("00 2a 07 08 870f415273 80460b");
    rpc += name("@do") + bytes_of_hex("00 2b 02 08 ed1681 7f460b 3c00");
    /* A second call, by id. */
    rpc += bytes_of_hex("ff ffff 0a00 0000");
    std::vector<Tds7Call> calls = tds7_rpc_calls(rpc, tds7::kVer74);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "myproc");
    EXPECT_EQ(calls[1].proc_id, 10);
    const struct {
        const char *name;
        bool output;
        const char *literal;
        const char *decl;
    } want[] = {{"@in1", false, "5", "int"}, {"@out2", true, "null", "int"},
            {"@s", true, "N'it''s'", "nvarchar(120)"},
            {"", false, "null", "varchar(20)"},
            {"@d", false, "-12.34", "decimal(10,2)"},
            {"@p", false, "N'abc'", "ntext"},
            {"@t", false, "'2024-02-29 13:45:30.500'", "datetime"},
            {"@g", false, "'12345678-1234-5678-0102-030405060708'",
                    "uniqueidentifier"},
            {"@dd", false, "'2024-02-29'", "date"},
            {"@tm", false, "'13:45:30.1230'", "time(4)"},
            {"@d2", false, "'2024-02-29 13:45:30.1234567'", "datetime2(7)"},
            {"@do", false, "'2024-02-29 00:30:00.13 +01:00'",
                    "datetimeoffset(2)"}};
    ASSERT_EQ(calls[0].params.size(), sizeof want / sizeof want[0]);
    for (size_t k = 0; k < calls[0].params.size(); k++) {
        const PeerParam &p = calls[0].params[k];
        EXPECT_EQ(p.name, want[k].name) << k;
        EXPECT_EQ(p.output, want[k].output) << k;
        EXPECT_EQ(p.literal, want[k].literal) << k;
        EXPECT_EQ(p.decl, want[k].decl) << k;
    }

    /* Below 7.2 there are no headers and no collation-free forms. */
    std::string old = bytes_of_hex("0100") + utf8_to_utf16("p")
                      + bytes_of_hex("0000") + name("@a")
                      + bytes_of_hex("00 26 02 02 ffff");
    calls = tds7_rpc_calls(old, tds7::kVer71);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params[0].literal, "-1");

    /* Truncated, or of a type not taken. */
    EXPECT_THROW(tds7_rpc_calls(old.substr(0, old.size() - 1), tds7::kVer71),
            BadRequest);
    std::string xml = bytes_of_hex("0100") + utf8_to_utf16("p")
                      + bytes_of_hex("0000") + name("@x")
                      + bytes_of_hex("00 f1");
    EXPECT_THROW(tds7_rpc_calls(xml, tds7::kVer71), BadRequest);
}

TEST(Tds7Requests, SystemProceduresByIdOrName)
{
    const struct {
        const char *name;
        int id;
        int want;
    } cases[] = {{"", 13, kProcPrepExec}, {"sp_execute", 0, kProcExecute},
            {"SP_PREPARE", 0, kProcPrepare},
            {"sys.sp_unprepare", 0, kProcUnprepare},
            {"master..sp_executesql", 0, kProcExecuteSql},
            {"sp_executor", 0, 0}, {"myproc", 0, 0}};
    for (const auto &c : cases) {
        Tds7Call call;
        call.name = c.name;
        call.proc_id = c.id;
        EXPECT_EQ(tds7_system_proc(call), c.want) << c.name;
    }
    const struct {
        const char *decl;
        std::vector<std::string> names;
    } decls[] = {{"", {}}, {"@P1 int", {"@P1"}},
            {"@P1 varchar(4000),@P2 decimal(10, 2), @x nvarchar(max) output",
                    {"@P1", "@P2", "@x"}}};
    for (const auto &d : decls) {
        EXPECT_EQ(tds7_declared_names(d.decl), d.names) << d.decl;
    }
}

TEST(Tds7Requests, TransactionManagerRequests)
{
    std::string headers =
            bytes_of_hex("16000000 12000000 0200 0100000000000000 01000000");
    /* As FreeTDS sends them: begin; commit and rollback, with and without
     * a new transaction after them. */
    const struct {
        const char *hex;
        const char *sql;
    } cases[] = {{"0500 00 00", "begin tran"}, {"0700 00 00", "commit tran"},
            {"0700 00 01 00 00", "commit tran\nbegin tran"},
            {"0800 00 00", "rollback tran"},
            {"0800 00 01 00 00", "rollback tran\nbegin tran"},
            {"0900 04 7400 3100", "save tran [t1]"}};
    for (const auto &c : cases) {
        EXPECT_EQ(tds7_transaction_batch(
                          headers + bytes_of_hex(c.hex), tds7::kVer74),
                c.sql)
                << c.hex;
    }
    EXPECT_THROW(tds7_transaction_batch(
                         headers + bytes_of_hex("0100"), tds7::kVer74),
            BadRequest);
    EXPECT_THROW(tds7_transaction_batch(headers, tds7::kVer74), BadRequest);

    /* The descriptor goes in the new value at begin, in the old one at
     * commit and rollback. */
    std::string out;
    put_tran_change7(out, tds7::kEnvBeginTran, 1);
    EXPECT_EQ(hex(out), squeeze("e3 0b00 08 08 0100000000000000 00"));
    out.clear();
    put_tran_change7(out, tds7::kEnvRollbackTran, 2);
    EXPECT_EQ(hex(out), squeeze("e3 0b00 0a 00 08 0200000000000000"));
}
