/*
 * convert_diff_test.cpp --
 *
 *	Differential tests of the conversions parse_column makes itself
 *	instead of asking DB-Library: each is compared with dbconvert (or,
 *	for floating point, with snprintf of the same format) over edge
 *	values and many random ones, and the row text kesnext builds is
 *	compared with what Tcl_AppendElement makes of the same elements. No
 *	server is needed; the core functions parse_column uses are stood in
 *	for here.
 */

#include "kestrin.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

std::array<ConnSlot, MAX_CONNECTIONS> conn_slots;

const char *
get_kesmsg(Tcl_Interp *interp, const char *name)
{
    const char *value = Tcl_GetVar2(interp, KESMSG, name, TCL_GLOBAL_ONLY);
    return value != nullptr ? value : "";
}

void
set_result(Tcl_Interp *interp, const char *text)
{
    Tcl_SetResult(interp, const_cast<char *>(text), TCL_VOLATILE);
}

static int
ignore_error(DBPROCESS *, int, int, int, char *, char *)
{
    return INT_CANCEL;
}

class ConvertDiff : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(dbinit(), 0);
        dberrhandle(ignore_error);
    }

    void SetUp() override
    {
        interp_ = Tcl_CreateInterp();
        for (const char *name :
                {MSG_NULLVALUE, MSG_MAXTEXT, MSG_DATEFORMAT, MSG_FIXEDCHAR}) {
            Tcl_SetVar2(interp_, KESMSG, name, "", TCL_GLOBAL_ONLY);
        }
        Tcl_SetVar2(interp_, KESMSG, MSG_NULLVALUE, "default", TCL_GLOBAL_ONLY);
        Tcl_SetVar2(interp_, KESMSG, MSG_MAXTEXT, "32768", TCL_GLOBAL_ONLY);
        conn_slots[0].dbproc = nullptr;
        std::strcpy(conn_slots[0].float_format, "%.17g");
    }

    void TearDown() override { Tcl_DeleteInterp(interp_); }

    /* dbconvert's text of a value, converted with length -1. */
    static std::string dbconvert_text(
            int datatype, const void *data, int length)
    {
        char buf[512];
        buf[0] = '\0';
        dbconvert(nullptr, datatype, static_cast<const BYTE *>(data), length,
                SYBCHAR, reinterpret_cast<BYTE *>(buf), -1);
        return buf;
    }

    Tcl_Interp *interp_ = nullptr;
    std::mt19937_64 random_{20040302};
};

TEST_F(ConvertDiff, IntegersMatchDbconvert)
{
    std::vector<long long> values = {0, 1, -1, 9, 10, -10, 99, 100, 127, 128,
            255, 32767, -32768, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN};
    for (int i = 0; i < 20000; i++) {
        values.push_back(static_cast<long long>(random_()) >> (random_() % 64));
    }
    char own[64];
    for (long long v : values) {
        std::uint8_t i1 = static_cast<std::uint8_t>(v);
        std::int16_t i2 = static_cast<std::int16_t>(v);
        std::int32_t i4 = static_cast<std::int32_t>(v);
        std::int64_t i8 = v;
        ASSERT_TRUE(own_integer(SYBINT1, 1, &i1, own));
        ASSERT_EQ(own, dbconvert_text(SYBINT1, &i1, 1));
        ASSERT_TRUE(
                own_integer(SYBINT2, 2, reinterpret_cast<BYTE *>(&i2), own));
        ASSERT_EQ(own, dbconvert_text(SYBINT2, &i2, 2));
        ASSERT_TRUE(
                own_integer(SYBINT4, 4, reinterpret_cast<BYTE *>(&i4), own));
        ASSERT_EQ(own, dbconvert_text(SYBINT4, &i4, 4));
        ASSERT_TRUE(
                own_integer(SYBINT8, 8, reinterpret_cast<BYTE *>(&i8), own));
        ASSERT_EQ(own, dbconvert_text(SYBINT8, &i8, 8)) << v;
    }
    /* A value of an unexpected length is left to dbconvert. */
    EXPECT_FALSE(
            own_integer(SYBINT4, 2, reinterpret_cast<BYTE *>(&values[0]), own));
    EXPECT_FALSE(
            own_integer(SYBBIT, 1, reinterpret_cast<BYTE *>(&values[0]), own));
}

TEST_F(ConvertDiff, MoneyMatchesDbconvert)
{
    std::vector<long long> values = {0, 1, -1, 5000, -5000, 9999, 10000, -10000,
            123400, -123400, INT_MAX, INT_MIN, LLONG_MAX, LLONG_MIN,
            LLONG_MIN + 1};
    for (int i = 0; i < 20000; i++) {
        values.push_back(static_cast<long long>(random_()) >> (random_() % 64));
    }
    char own[64];
    for (long long v : values) {
        DBMONEY m;
        m.mnyhigh = static_cast<DBINT>(static_cast<std::uint64_t>(v) >> 32);
        m.mnylow = static_cast<DBUINT>(v);
        ASSERT_TRUE(own_money(SYBMONEY, 8, reinterpret_cast<BYTE *>(&m), own));
        ASSERT_EQ(own, dbconvert_text(SYBMONEY, &m, 8)) << v;
        DBMONEY4 m4;
        m4.mny4 = static_cast<DBINT>(v);
        ASSERT_TRUE(
                own_money(SYBMONEY4, 4, reinterpret_cast<BYTE *>(&m4), own));
        ASSERT_EQ(own, dbconvert_text(SYBMONEY4, &m4, 4)) << v;
    }
}

TEST_F(ConvertDiff, DatetimesMatchDbconvert)
{
    char own[64];
    std::vector<DBDATETIME> values = {{0, 0}, {38046, 7650037}, {-53690, 0},
            {2958463, 25919999}, {36524, 12960000}, {36524, 12959999}, {1, 299},
            {1, 300}, {1, 149}, {1, 150}};
    for (int i = 0; i < 50000; i++) {
        values.push_back(
                {static_cast<DBINT>(random_() % (2958463 + 53691)) - 53690,
                        static_cast<DBINT>(random_() % 25920000)});
    }
    for (const DBDATETIME &v : values) {
        ASSERT_TRUE(own_datetime_text(
                SYBDATETIME, 8, reinterpret_cast<const BYTE *>(&v), own));
        ASSERT_EQ(own, dbconvert_text(SYBDATETIME, &v, 8))
                << v.dtdays << " " << v.dttime;
    }
    for (int days = 0; days < 65536; days += 7) {
        DBDATETIME4 v4 = {static_cast<DBUSMALLINT>(days),
                static_cast<DBUSMALLINT>(random_() % 1440)};
        ASSERT_TRUE(own_datetime_text(
                SYBDATETIME4, 4, reinterpret_cast<const BYTE *>(&v4), own));
        ASSERT_EQ(own, dbconvert_text(SYBDATETIME4, &v4, 4)) << days;
    }
    /* Outside the datetime range the text is dbconvert's business. */
    DBDATETIME far = {3000000, 0};
    EXPECT_FALSE(own_datetime_text(
            SYBDATETIME, 8, reinterpret_cast<const BYTE *>(&far), own));
}

TEST_F(ConvertDiff, DoublesMatchSnprintf)
{
    std::vector<double> values = {0.0, -0.0, 1.0, 100.0, 0.1, 1e20, 1e-5,
            123456789.0, 0.5, 2.5, 1e16, 1e17, 9.999999999999999e22, 5e-324,
            2.2250738585072014e-308, 1.7976931348623157e308,
            static_cast<double>(0.1f)};
    for (int i = 0; i < 30000; i++) {
        std::uint64_t bits = random_();
        double d = 0.0;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
            values.push_back(d);
        }
        values.push_back(static_cast<double>(random_() % 1000000) / 100.0);
    }
    std::vector<std::string> formats = {"%g"};
    for (int p = 1; p <= 17; p++) {
        formats.push_back("%." + std::to_string(p) + "g");
    }
    char own[512];
    char theirs[512];
    for (const std::string &format : formats) {
        for (double d : values) {
            ASSERT_TRUE(own_double_text(format.c_str(), d, own, sizeof own));
            std::snprintf(theirs, sizeof theirs, format.c_str(), d);
            ASSERT_STREQ(own, theirs) << format;
        }
    }
    /* Other formats and values that are not finite go to snprintf. */
    EXPECT_FALSE(own_double_text("%.18g", 1.0, own, sizeof own));
    EXPECT_FALSE(own_double_text("%10g", 1.0, own, sizeof own));
    EXPECT_FALSE(own_double_text("%f", 1.0, own, sizeof own));
    EXPECT_FALSE(own_double_text("%.17g", INFINITY, own, sizeof own));
    EXPECT_FALSE(own_double_text("%.17g", NAN, own, sizeof own));
}

/* A random text from characters that list quoting treats specially. */
static std::string
random_text(std::mt19937_64 &random)
{
    static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "{",
            "}", "[", "]", "$", "\\", "\"", "#", ";", "\t", "\n", "\r", "\v",
            "\f", "\xc3\xa9", "\xe2\x82\xac", "x y", "{}", "\\n", "(", ")", "-",
            ".", "&", "'", "|", "~", "%", "@", "*", "?", "!", "=", "`", "^",
            "<", ">", "+", "/", ",", ":", "_"};
    std::string text;
    int length = static_cast<int>(random() % 7);
    for (int i = 0; i < length; i++) {
        text += pieces[random() % pieces.size()];
    }
    return text;
}

/* Tcl 9's Tcl_AppendElement quotes every leading '#', Tcl 8.6's only that
 * of an element opening the list; the extension keeps 8.6's texts on every
 * Tcl, so on Tcl 9 rows with such an element are left to the table of
 * HashElements. */
static bool
appends_like_tcl8()
{
    int major = 0;
    Tcl_GetVersion(&major, nullptr, nullptr, nullptr);
    return major < 9;
}

TEST_F(ConvertDiff, RowTextMatchesAppendElement)
{
    Tcl_Interp *other = Tcl_CreateInterp();
    for (int round = 0; round < 20000; round++) {
        /* Some rows start from a text already there, as a result can. */
        static const char *starts[] = {"", "{", "a {", "x\\ ", "y\t", "{{",
                "x{", "a b", "\\{", "z\\\t", "\n"};
        const char *start = starts[round % 11];
        Tcl_SetResult(interp_, const_cast<char *>(start), TCL_VOLATILE);
        Tcl_SetResult(other, const_cast<char *>(start), TCL_VOLATILE);
        Tcl_DString row;
        Tcl_DStringInit(&row);
        Tcl_DStringAppend(&row, start, -1);
        int count = static_cast<int>(random_() % 6);
        bool hash = false;
        for (int i = 0; i < count; i++) {
            std::string text = random_text(random_);
            hash = hash || text[0] == '#';
            Tcl_AppendElement(interp_, text.c_str());
            append_row_element(nullptr, &row, text.c_str());
            append_element(other, text.c_str());
        }
        ASSERT_STREQ(Tcl_DStringValue(&row), Tcl_GetStringResult(other))
                << round;
        if (!hash || appends_like_tcl8()) {
            ASSERT_STREQ(Tcl_DStringValue(&row), Tcl_GetStringResult(interp_))
                    << round;
        }
        Tcl_DStringFree(&row);
    }
    Tcl_DeleteInterp(other);
}

TEST_F(ConvertDiff, HashElements)
{
    /* The list text before, the element, the text after appending. */
    struct Case {
        const char *before;
        const char *text;
        const char *after;
    };
    static const Case cases[] = {
            {"", "#a", "{#a}"},
            {"x", "#a", "x #a"},
            {"x ", "#a", "x #a"},
            {"y\t", "#a", "y\t#a"},
            {"\n", "#a", "\n{#a}"},
            {"x {", "#a", "x {{#a}"},
            {"x{", "#a", "x{ #a"},
            {"{", "#a", "{{#a}"},
            {"x", "#$v", "x {#$v}"},
            {"{$v} {#$v}", "#a", "{$v} {#$v} #a"},
            {"x", "#{", "x #\\{"},
            {"", "#{", "\\#\\{"},
            {"", "#", "{#}"},
            {"x", "#", "x #"},
    };
    for (const Case &c : cases) {
        Tcl_DString row;
        Tcl_DStringInit(&row);
        Tcl_DStringAppend(&row, c.before, -1);
        append_row_element(nullptr, &row, c.text);
        EXPECT_STREQ(Tcl_DStringValue(&row), c.after) << c.before << c.text;
        Tcl_DStringFree(&row);
        Tcl_SetResult(interp_, const_cast<char *>(c.before), TCL_VOLATILE);
        append_element(interp_, c.text);
        EXPECT_STREQ(Tcl_GetStringResult(interp_), c.after)
                << c.before << c.text;
    }
}

TEST_F(ConvertDiff, RowsMatchParseColumn)
{
    /* Values of every kind with an own conversion, and their neighbours
     * that still go to dbconvert, converted both ways. */
    struct Value {
        int datatype;
        std::string bytes;
    };
    std::vector<Value> values;
    auto add = [&values](int datatype, const void *data, std::size_t size) {
        values.push_back(
                {datatype, std::string(static_cast<const char *>(data), size)});
    };
    for (int i = 0; i < 4000; i++) {
        std::uint64_t bits = random_();
        add(SYBINT4, &bits, 4);
        add(SYBINT8, &bits, 8);
        add(SYBMONEY, &bits, 8);
        add(SYBMONEY4, &bits, 4);
        double d = static_cast<double>(static_cast<std::int64_t>(bits)) / 1e9;
        add(SYBFLT8, &d, 8);
        float f = static_cast<float>(d);
        add(SYBREAL, &f, 4);
        DBDATETIME dt = {static_cast<DBINT>(bits % 80000),
                static_cast<DBINT>((bits >> 20) % 25920000)};
        add(SYBDATETIME, &dt, 8);
        std::string text = random_text(random_);
        text += std::string(bits % 3, ' ');
        if (bits % 5 == 0) {
            text += '\0';
            text += "after zero  ";
        }
        add(SYBCHAR, text.data(), text.size());
        add(SYBVARCHAR, text.data(), text.size());
        add(SYBBIT, &bits, 1);
    }
    for (std::size_t first = 0; first < values.size(); first += 7) {
        std::size_t last = std::min(values.size(), first + 7);
        Tcl_ResetResult(interp_);
        for (std::size_t i = first; i < last; i++) {
            const Value &v = values[i];
            const BYTE *data = reinterpret_cast<const BYTE *>(v.bytes.data());
            int length = static_cast<int>(v.bytes.size());
            ASSERT_EQ(parse_column(interp_, 0, v.datatype, length, data), 1);
        }
        std::string appended = Tcl_GetStringResult(interp_);
        Tcl_ResetResult(interp_);
        Tcl_DString row;
        Tcl_DStringInit(&row);
        std::vector<Tcl_Obj *> made;
        for (std::size_t i = first; i < last; i++) {
            const Value &v = values[i];
            const BYTE *data = reinterpret_cast<const BYTE *>(v.bytes.data());
            int length = static_cast<int>(v.bytes.size());
            Tcl_Obj *element = nullptr;
            ASSERT_EQ(parse_column_row(interp_, 0, v.datatype, length, data,
                              &row, &element),
                    1);
            ASSERT_NE(element, nullptr);
            made.push_back(element);
        }
        Tcl_Obj *list =
                Tcl_NewListObj(static_cast<Tcl_Size>(made.size()), made.data());
        Tcl_IncrRefCount(list);
        ASSERT_EQ(Tcl_DStringValue(&row), appended);
        ASSERT_STREQ(Tcl_GetStringResult(interp_), "");
        /* The element objects are the elements the row text parses into. */
        Tcl_Size count = 0;
        const char **elements = nullptr;
        ASSERT_EQ(Tcl_SplitList(
                          nullptr, Tcl_DStringValue(&row), &count, &elements),
                TCL_OK);
        Tcl_Size objc = 0;
        Tcl_Obj **objv = nullptr;
        ASSERT_EQ(Tcl_ListObjGetElements(nullptr, list, &objc, &objv), TCL_OK);
        ASSERT_EQ(objc, count);
        for (Tcl_Size i = 0; i < count; i++) {
            ASSERT_STREQ(Tcl_GetString(objv[i]), elements[i]);
        }
        Tcl_Free(reinterpret_cast<char *>(elements));
        Tcl_DecrRefCount(list);
        Tcl_DStringFree(&row);
    }
}

TEST_F(ConvertDiff, CharactersMatchDbconvert)
{
    /* The null-terminated character form: trailing blanks dropped, the
     * text cut at a zero byte, exactly as dbconvert gives it. */
    for (int i = 0; i < 20000; i++) {
        std::string text = random_text(random_);
        text += std::string(random_() % 4, ' ');
        if (random_() % 4 == 0) {
            text.insert(random_() % (text.size() + 1), 1, '\0');
        }
        for (int datatype : {SYBCHAR, SYBVARCHAR}) {
            Tcl_ResetResult(interp_);
            ASSERT_EQ(parse_column(interp_, 0, datatype,
                              static_cast<int>(text.size()),
                              reinterpret_cast<const BYTE *>(text.data())),
                    1);
            std::string theirs = dbconvert_text(
                    datatype, text.data(), static_cast<int>(text.size()));
            std::string own = Tcl_GetStringResult(interp_);
            Tcl_ResetResult(interp_);
            Tcl_AppendElement(interp_, theirs.c_str());
            ASSERT_EQ(own, Tcl_GetStringResult(interp_));
        }
    }
}

TEST_F(ConvertDiff, BitsMatchDbconvert)
{
    char own[64];
    for (int v = 0; v < 256; v++) {
        BYTE b = static_cast<BYTE>(v);
        for (int datatype : {SYBBIT, SYBBITN}) {
            ASSERT_TRUE(own_bit(datatype, 1, &b, own));
            ASSERT_EQ(own, dbconvert_text(datatype, &b, 1)) << v;
        }
    }
    /* Another length or type is left to dbconvert. */
    BYTE two[2] = {1, 0};
    EXPECT_FALSE(own_bit(SYBBIT, 2, two, own));
    EXPECT_FALSE(own_bit(SYBINT1, 1, two, own));
}

TEST_F(ConvertDiff, NumericsMatchDbconvert)
{
    /* Every precision and scale DB-Library gives, with magnitudes at the
     * edges (zero, one, all bytes set, powers of ten around the scale)
     * and random ones, the sign byte 0, 1 and others, and random bytes
     * past the precision's length, which the text must not read. */
    static const int bytes_per_prec[39] = {1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 6, 6,
            6, 7, 7, 8, 8, 9, 9, 9, 10, 10, 11, 11, 11, 12, 12, 13, 13, 14, 14,
            14, 15, 15, 16, 16, 16, 17, 17};
    char own[128];
    int checked = 0;
    for (int precision = 1; precision <= 38; precision++) {
        for (int scale = 0; scale <= precision; scale++) {
            int bytes = bytes_per_prec[precision] - 1;
            for (int trial = 0; trial < 120; trial++) {
                DBNUMERIC n;
                for (BYTE &b : n.array) {
                    b = static_cast<BYTE>(random_());
                }
                n.precision = static_cast<BYTE>(precision);
                n.scale = static_cast<BYTE>(scale);
                static const BYTE signs[] = {0, 1, 0, 1, 2, 255};
                n.array[0] = signs[trial % 6];
                BYTE *mag = n.array + 1;
                switch (trial / 6) {
                case 0:
                    std::memset(mag, 0, bytes);
                    break;
                case 1:
                    std::memset(mag, 0, bytes);
                    mag[bytes - 1] = 1;
                    break;
                case 2:
                    std::memset(mag, 0xff, bytes);
                    break;
                case 3:
                case 4:
                case 5: {
                    /* 10^k and 10^k - 1 for a k near the scale. */
                    int k = scale + static_cast<int>(trial / 6) - 4;
                    __extension__ typedef unsigned __int128 Wide;
                    Wide v = 1;
                    for (int i = 0; i < k && i < 38; i++) {
                        v *= 10;
                    }
                    if (trial % 2) {
                        v -= 1;
                    }
                    for (int i = bytes - 1; i >= 0; i--, v >>= 8) {
                        mag[i] = static_cast<BYTE>(v);
                    }
                    break;
                }
                default: {
                    /* Random, often with leading zero bytes. */
                    int zeros = static_cast<int>(random_() % (bytes + 1));
                    std::memset(mag, 0, zeros);
                    break;
                }
                }
                ASSERT_TRUE(own_numeric(SYBNUMERIC, sizeof n,
                        reinterpret_cast<BYTE *>(&n), own));
                ASSERT_EQ(own, dbconvert_text(SYBNUMERIC, &n, sizeof n))
                        << precision << "," << scale << " trial " << trial;
                ASSERT_TRUE(own_numeric(SYBDECIMAL, sizeof n,
                        reinterpret_cast<BYTE *>(&n), own));
                ASSERT_EQ(own, dbconvert_text(SYBDECIMAL, &n, sizeof n));
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 80000);
    /* Precisions past 128 bits, a scale above the precision, another
     * length or type are left to dbconvert. */
    DBNUMERIC n{};
    n.scale = 0;
    for (int precision : {0, 39, 77}) {
        n.precision = static_cast<BYTE>(precision);
        EXPECT_FALSE(own_numeric(
                SYBNUMERIC, sizeof n, reinterpret_cast<BYTE *>(&n), own));
    }
    n.precision = 5;
    n.scale = 6;
    EXPECT_FALSE(own_numeric(
            SYBNUMERIC, sizeof n, reinterpret_cast<BYTE *>(&n), own));
    n.scale = 2;
    EXPECT_FALSE(own_numeric(
            SYBNUMERIC, sizeof n - 1, reinterpret_cast<BYTE *>(&n), own));
    EXPECT_FALSE(
            own_numeric(SYBINT4, sizeof n, reinterpret_cast<BYTE *>(&n), own));
}

TEST_F(ConvertDiff, Tds74CodesGoToDbconvert)
{
    /* The type codes DB-Library gives values of the SQL Server family
     * that no own conversion was proved for: uniqueidentifier (36), date,
     * time, datetime2 and datetimeoffset (40 to 43), and the nullable
     * codes dbrettype could pass on. Each own conversion refuses them,
     * whatever the length, and parse_column gives dbconvert's text. */
    static const int codes[] = {36, SYBMSDATE, SYBMSTIME, SYBMSDATETIME2,
            SYBMSDATETIMEOFFSET, SYBINTN, SYBFLTN, SYBMONEYN, SYBDATETIMN,
            SYBNVARCHAR, SYBNTEXT};
    DBDATETIMEALL all;
    std::memset(&all, 0, sizeof all);
    all.date = 38046;
    all.time = 255091234567ull;
    all.time_prec = 7;
    all.has_date = 1;
    all.has_time = 1;
    all.has_offset = 1;
    all.offset = 60;
    const BYTE *data = reinterpret_cast<const BYTE *>(&all);
    char own[128];
    for (int code : codes) {
        for (int length :
                {1, 2, 4, 8, 16, static_cast<int>(sizeof(DBNUMERIC))}) {
            EXPECT_FALSE(own_integer(code, length, data, own)) << code;
            EXPECT_FALSE(own_bit(code, length, data, own)) << code;
            EXPECT_FALSE(own_numeric(code, length, data, own)) << code;
            EXPECT_FALSE(own_money(code, length, data, own)) << code;
            EXPECT_FALSE(own_datetime_text(code, length, data, own)) << code;
        }
    }
    static const int shown[] = {
            36, SYBMSDATE, SYBMSTIME, SYBMSDATETIME2, SYBMSDATETIMEOFFSET};
    for (int code : shown) {
        int length = code == 36 ? 16 : static_cast<int>(sizeof all);
        Tcl_ResetResult(interp_);
        ASSERT_EQ(parse_column(interp_, 0, code, length, data), 1);
        std::string theirs = dbconvert_text(code, data, length);
        EXPECT_FALSE(theirs.empty()) << code;
        if (code == SYBMSDATETIMEOFFSET) {
            theirs += " +01:00"; /* the offset DB-Library's text omits */
        }
        Tcl_Obj *expected = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(expected);
        Tcl_ListObjAppendElement(
                nullptr, expected, Tcl_NewStringObj(theirs.c_str(), -1));
        EXPECT_STREQ(Tcl_GetStringResult(interp_), Tcl_GetString(expected))
                << code;
        Tcl_DecrRefCount(expected);
    }
    /* The whole bigint range and numeric(38) at both ends, as the SQL
     * Server family sends them, are the own conversions' own. */
    DBBIGINT ends[] = {LLONG_MIN, LLONG_MAX};
    for (DBBIGINT v : ends) {
        ASSERT_TRUE(own_integer(SYBINT8, 8, reinterpret_cast<BYTE *>(&v), own));
        EXPECT_EQ(own, dbconvert_text(SYBINT8, &v, 8));
    }
}
