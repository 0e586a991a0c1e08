/*
 * wire_unit_tokens.cpp --
 *
 *	Golden bytes for the wire layer's encoders: every type's format
 *	information and value encoding, the tokens, and the login record.
 */

#include "wire/login.h"
#include "wire/tokens.h"
#include "wire_unit_values.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace standin;

namespace {

struct ValueCase {
    const char *what;
    Column col;
    Value value;
    const char *typeinfo; /* type byte and type information */
    const char *data;     /* the value inside a ROW */
};

} // namespace

TEST(Encoders, EveryTypeFormatAndValue)
{
    const char *ptr = "10 0102030405060708090a0b0c0d0e0f10 a0a1a2a3a4a5a6a7";
    std::string text_data = squeeze(ptr) + "03000000616263";
    std::string text_null = squeeze(ptr) + "00000000";
    const ValueCase cases[] = {
            {"tinyint", make_col(SybType::TinyInt, 1, false), int_value(255),
                    "30", "ff"},
            {"tinyint null", make_col(SybType::TinyInt, 1, true), null_value(),
                    "26 01", "00"},
            {"smallint", make_col(SybType::SmallInt, 2, false), int_value(-2),
                    "34", "feff"},
            {"int", make_col(SybType::Int, 4, false), int_value(5), "38",
                    "05000000"},
            {"int nullable", make_col(SybType::Int, 4, true), int_value(-1),
                    "26 04", "04 ffffffff"},
            {"int null", make_col(SybType::Int, 4, true), null_value(), "26 04",
                    "00"},
            {"bigint", make_col(SybType::BigInt, 8, false),
                    int_value(int64_t(1) << 40), "26 08",
                    "08 0000000000010000"},
            {"bit", make_col(SybType::Bit, 1, false), int_value(1), "32", "01"},
            {"bit declared nullable", make_col(SybType::Bit, 1, true),
                    null_value(), "32", "00"},
            {"real", make_col(SybType::Real, 4, false), float_value(1.5), "3b",
                    "0000c03f"},
            {"real nullable", make_col(SybType::Real, 4, true),
                    float_value(1.5), "6d 04", "04 0000c03f"},
            {"float", make_col(SybType::Float, 8, false), float_value(-2), "3e",
                    "00000000000000c0"},
            {"float nullable", make_col(SybType::Float, 8, true),
                    float_value(1.5), "6d 08", "08 000000000000f83f"},
            {"money 1234.5678", make_col(SybType::Money, 8, false),
                    int_value(12345678), "3c", "00000000 4e61bc00"},
            {"money -0.0001", make_col(SybType::Money, 8, false), int_value(-1),
                    "3c", "ffffffff ffffffff"},
            {"money -99.99 nullable", make_col(SybType::Money, 8, true),
                    int_value(-999900), "6e 08", "08 ffffffff 24bef0ff"},
            {"money large", make_col(SybType::Money, 8, false),
                    int_value(int64_t(5) << 32 | 7), "3c", "05000000 07000000"},
            {"smallmoney", make_col(SybType::SmallMoney, 4, false),
                    int_value(-2147483648LL), "7a", "00000080"},
            {"smallmoney nullable", make_col(SybType::SmallMoney, 4, true),
                    int_value(10000), "6e 04", "04 10270000"},
            {"datetime", make_col(SybType::DateTime, 8, false),
                    date_value(45349, 14859150), "3d", "25b10000 8ebbe200"},
            {"datetime 1753", make_col(SybType::DateTime, 8, true),
                    date_value(-53690, 0), "6f 08", "08 462effff 00000000"},
            {"smalldatetime", make_col(SybType::SmallDateTime, 4, false),
                    date_value(45349, 825), "3a", "25b1 3903"},
            {"smalldatetime nullable",
                    make_col(SybType::SmallDateTime, 4, true),
                    date_value(45349, 825), "6f 04", "04 25b1 3903"},
            {"char padded", make_col(SybType::Char, 5, true),
                    bytes_value("abc"), "2f 05", "05 6162632020"},
            {"char null", make_col(SybType::Char, 5, true), null_value(),
                    "2f 05", "00"},
            {"varchar", make_col(SybType::VarChar, 30, true),
                    bytes_value("abc"), "27 1e", "03 616263"},
            {"varchar empty", make_col(SybType::VarChar, 30, true),
                    bytes_value(""), "27 1e", "01 20"},
            {"varchar too long", make_col(SybType::VarChar, 2, true),
                    bytes_value("abc"), "27 02", "02 6162"},
            {"varchar wide", make_col(SybType::VarChar, 1000, true),
                    bytes_value("ab"), "af e8030000", "02000000 6162"},
            {"binary", make_col(SybType::Binary, 4, true),
                    bytes_value("\x01\x02"), "2d 04", "02 0102"},
            {"varbinary empty", make_col(SybType::VarBinary, 4, true),
                    bytes_value(""), "25 04", "01 00"},
            {"numeric(10,2)", make_col(SybType::Numeric, 0, true, 10, 2),
                    bytes_value("12345678.91"), "6c 06 0a 02",
                    "06 00 00499602d3"},
            {"decimal(18,4) negative",
                    make_col(SybType::Decimal, 0, true, 18, 4),
                    bytes_value("-1234.5678"), "6a 09 12 04",
                    "09 01 0000000000bc614e"},
            {"numeric scale filled", make_col(SybType::Numeric, 0, true, 5, 2),
                    bytes_value("1.5"), "6c 04 05 02", "04 00 000096"},
            {"numeric(38) maximum", make_col(SybType::Numeric, 0, false, 38, 0),
                    bytes_value("99999999999999999999999999999999999999"),
                    "6c 11 26 00", "11 00 4b3b4ca85a86c47a098a223fffffffff"},
            {"numeric null", make_col(SybType::Numeric, 0, true, 10, 2),
                    null_value(), "6c 06 0a 02", "00"},
            {"text", make_col(SybType::Text, 2147483647, true),
                    text_value("abc", false), "23 ffffff7f 0000",
                    text_data.c_str()},
            {"text initialised null", make_col(SybType::Text, 100, true),
                    text_value("", true), "23 64000000 0000",
                    text_null.c_str()},
            {"image bare null", make_col(SybType::Image, 100, true),
                    null_value(), "22 64000000 0000", "00"},
    };
    for (const auto &c : cases) {
        WireColumn w = wire_column(c.col);
        std::string info, data;
        put_type_info(info, w);
        put_value(data, w, c.value);
        EXPECT_EQ(hex(info), squeeze(c.typeinfo)) << c.what;
        EXPECT_EQ(hex(data), squeeze(c.data)) << c.what;
    }
}

TEST(Encoders, TextFormatCarriesTheTableName)
{
    Column c = make_col(SybType::Image, 10, true);
    c.table = "pics";
    std::string info;
    put_type_info(info, wire_column(c));
    EXPECT_EQ(hex(info), squeeze("22 0a000000 0400 70696373"));
}

TEST(Encoders, NumericBytesPerPrecision)
{
    const int expected[] = {2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 9,
            9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14, 14, 15, 15, 16,
            16, 16, 17, 17};
    for (int p = 1; p <= 38; p++) {
        EXPECT_EQ(numeric_bytes(p), expected[p - 1]) << "precision " << p;
    }
}

TEST(Tokens, Golden)
{
    struct Case {
        const char *what;
        std::string bytes;
        const char *expected;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, auto fill, const char *expected) {
        std::string out;
        fill(out);
        cases.push_back({what, out, expected});
    };
    add(
            "done more|count",
            [](std::string &o) {
                put_done(o, tok::kDone, kDoneMore | kDoneCount, 2);
            },
            "fd 1100 0000 02000000");
    add(
            "doneproc error",
            [](std::string &o) { put_done(o, tok::kDoneProc, kDoneError, -1); },
            "fe 0200 0000 00000000");
    add(
            "done attn",
            [](std::string &o) { put_done(o, tok::kDoneInProc, kDoneAttn, 0); },
            "ff 2000 0000 00000000");
    add(
            "return status", [](std::string &o) { put_return_status(o, -6); },
            "79 faffffff");
    add(
            "envchange",
            [](std::string &o) {
                put_envchange(o, kEnvDatabase, "db", "master");
            },
            "e3 0b00 01 02 6462 06 6d6173746572");
    add(
            "eed",
            [](std::string &o) {
                Message m;
                m.number = 208;
                m.state = 1;
                m.severity = 16;
                m.text = "x?";
                m.proc = "p";
                m.line = 3;
                put_eed(o, m, "SRV");
            },
            "e5 1b00 d0000000 01 10 05 5a5a5a5a5a 00 0000 0200 783f 03 535256 "
            "01 70 0300");
    add(
            "eed with its sqlstate",
            [](std::string &o) {
                Message m;
                m.number = 102;
                m.state = 181;
                m.severity = 15;
                m.sqlstate = "42000";
                m.text = "x";
                put_eed(o, m, "S");
            },
            "e5 1700 66000000 b5 0f 05 3432303030 00 0000 0100 78 01 53 00 "
            "0100");
    add(
            "loginack", [](std::string &o) { put_loginack(o, 5); },
            "ad 1900 05 05000000 0f 6b657374"
            "72696e2d7374616e64696e 0f000700");
    add(
            "rowfmt",
            [](std::string &o) {
                std::vector<Column> cols = {make_col(SybType::Int, 4, true),
                        make_col(SybType::VarChar, 10, false)};
                cols[0].name = "a";
                cols[1].name = "bc";
                std::vector<WireColumn> w = {
                        wire_column(cols[0]), wire_column(cols[1])};
                put_rowfmt(o, cols, w);
            },
            "ee 1700 0200 01 61 20 07000000 26 04 00"
            " 02 6263 00 02000000 27 0a 00");
    add(
            "row",
            [](std::string &o) {
                std::vector<WireColumn> w = {
                        wire_column(make_col(SybType::Int, 4, true)),
                        wire_column(make_col(SybType::VarChar, 10, true))};
                put_row(o, w, {int_value(7), null_value()});
            },
            "d1 04 07000000 00");
    add(
            "paramfmt and params",
            [](std::string &o) {
                std::vector<Column> cols = {make_col(SybType::Int, 4, true)};
                cols[0].name = "@o";
                std::vector<WireColumn> w = {wire_column(cols[0])};
                put_paramfmt(o, cols, w);
                put_params(o, w, {int_value(99)});
            },
            "ec 0d00 0100 02 406f 01 07000000 26 04 00 d7 04 63000000");
    add(
            "altname altfmt altrow",
            [](std::string &o) {
                ComputeClause cl;
                cl.id = 1;
                ComputeClause::Agg sum;
                sum.op = 0x4d;
                sum.operand = 2;
                sum.column = make_col(SybType::Int, 4, true);
                sum.column.name = "sum";
                cl.aggs.push_back(sum);
                cl.by = {1};
                std::vector<WireColumn> w = {wire_column(sum.column)};
                put_altname(o, cl);
                put_altfmt(o, cl, w);
                put_altrow(o, 1, w, {int_value(3)});
            },
            "a7 0600 0100 03 73756d"
            " a8 0e00 0100 01 4d 02 07000000 26 04 00 01 01"
            " d3 0100 04 03000000");
    for (const auto &c : cases) {
        EXPECT_EQ(hex(c.bytes), squeeze(c.expected)) << c.what;
    }
}

TEST(Tokens, WideRowFormatUsesTheLongForm)
{
    std::vector<Column> cols(300, make_col(SybType::Int, 4, false));
    for (auto &c : cols) {
        c.name = std::string(250, 'n');
    }
    std::vector<WireColumn> w;
    for (const auto &c : cols) {
        w.push_back(wire_column(c));
    }
    std::string out;
    put_rowfmt(out, cols, w);
    ASSERT_EQ(uint8_t(out[0]), tok::kRowFmt2);
    uint32_t len = uint8_t(out[1]) | uint8_t(out[2]) << 8
                   | uint8_t(out[3]) << 16 | uint32_t(uint8_t(out[4])) << 24;
    EXPECT_EQ(len, out.size() - 5);
}

TEST(Tokens, LongMessageIsCutToFitItsToken)
{
    Message m;
    m.text = std::string(100000, 'x');
    std::string out;
    put_eed(out, m, "S");
    size_t len = uint8_t(out[1]) | uint8_t(out[2]) << 8;
    EXPECT_EQ(len, out.size() - 3);
}

namespace {

/* A login record laid out as FreeTDS sends it. */
std::string
login_record(const std::string &user, const std::string &pw, const char *pkt)
{
    std::string r(603, '\0');
    auto put = [&](size_t off, size_t width, const std::string &s) {
        std::memcpy(&r[off], s.data(), s.size());
        r[off + width] = char(s.size());
    };
    put(0, 30, "host");
    put(31, 30, user);
    put(62, 30, pw);
    put(140, 30, "app");
    put(171, 30, "STANDIN");
    r[458] = 5;
    put(557, 6, pkt);
    r[568] = char(0xE2);
    r[569] = 32;
    for (int i = 0; i < 32; i++) {
        r[571 + size_t(i)] = char(i);
    }
    return r;
}

} // namespace

TEST(Login, ParsesTheRecord)
{
    std::string r = login_record("sa", "secret", "2048");
    LoginRecord rec;
    ASSERT_TRUE(parse_login(
            reinterpret_cast<const uint8_t *>(r.data()), r.size(), rec));
    EXPECT_EQ(rec.user, "sa");
    EXPECT_EQ(rec.password, "secret");
    EXPECT_EQ(rec.app, "app");
    EXPECT_EQ(rec.host, "host");
    EXPECT_EQ(rec.server, "STANDIN");
    EXPECT_EQ(rec.tds_major, 5);
    EXPECT_EQ(rec.packet_size, 2048);
    EXPECT_EQ(rec.capability.size(), 32u);
    EXPECT_TRUE(credentials_match(rec, "sa", "secret"));
    EXPECT_FALSE(credentials_match(rec, "sa", "secreT"));
    EXPECT_FALSE(credentials_match(rec, "sa", "secret2"));
    EXPECT_FALSE(credentials_match(rec, "sb", "secret"));
    EXPECT_FALSE(
            parse_login(reinterpret_cast<const uint8_t *>(r.data()), 563, rec));
}

TEST(Login, PacketSizeGranted)
{
    const int cases[][2] = {{0, 512}, {100, 512}, {512, 512}, {4096, 4096},
            {65535, 65535}, {99999, 65535}};
    for (const auto &c : cases) {
        EXPECT_EQ(granted_packet_size(c[0]), c[1]) << c[0];
    }
}

TEST(Login, ReplyTokens)
{
    std::string r = login_record("sa", "x", "512");
    LoginRecord rec;
    ASSERT_TRUE(parse_login(
            reinterpret_cast<const uint8_t *>(r.data()), r.size(), rec));
    std::string out;
    put_login_refused(out, "S");
    EXPECT_EQ(uint8_t(out[0]), tok::kEed);
    EXPECT_EQ(
            hex(out.substr(3, 6)), "a20f0000010e"); /* 4002, state 1, sev 14 */
    EXPECT_NE(out.find("Login failed."), std::string::npos);
    EXPECT_EQ(hex(out.substr(out.size() - 9)), "fd0000000000000000");
}
