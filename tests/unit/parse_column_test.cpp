/*
 * parse_column_test.cpp --
 *
 *	Unit tests of parse_column at the edges a server cannot reach:
 *	character and byte values longer than the conversion buffer, types
 *	DB-Library cannot convert, odd lengths and pointers, and a connection
 *	that gives no month names. The few core functions that parse_column
 *	uses are stood in for here.
 */

#include "kestrin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

std::array<ConnSlot, MAX_CONNECTIONS> conn_slots;

/* The type code dbcoltype gives a uniqueidentifier, which sybdb.h does not
 * name. */
constexpr int SYB_UNIQUE = 36;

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

/* The DB-Library error numbers reported since the last reset. */
static std::string reported;

static int
record_error(DBPROCESS *, int, int dberr, int, char *, char *)
{
    reported += std::to_string(dberr) + " ";
    return INT_CANCEL;
}

class ParseColumn : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(dbinit(), 0); /* FAIL; gtest takes the name */
        dberrhandle(record_error);
    }

    void SetUp() override
    {
        interp_ = Tcl_CreateInterp();
        set_option(MSG_NULLVALUE, "default");
        set_option(MSG_MAXTEXT, "32768");
        set_option(MSG_DATEFORMAT, "");
        set_option(MSG_FIXEDCHAR, "");
        /* No connection: dbconvert and dbdatecrack work without one,
         * dbmonthname gives no names. */
        conn_slots[0].dbproc = nullptr;
        std::strcpy(conn_slots[0].float_format, "%.17g");
        reported.clear();
    }

    void TearDown() override { Tcl_DeleteInterp(interp_); }

    void set_option(const char *name, const std::string &value)
    {
        Tcl_SetVar2(interp_, KESMSG, name, value.c_str(), TCL_GLOBAL_ONLY);
    }

    /* The one element parse_column appends for the value. */
    std::string convert(int datatype, const std::string &value)
    {
        return convert_raw(datatype, static_cast<int>(value.size()),
                reinterpret_cast<const BYTE *>(value.data()));
    }

    std::string convert_raw(int datatype, int length, const BYTE *data)
    {
        Tcl_ResetResult(interp_);
        EXPECT_EQ(parse_column(interp_, 0, datatype, length, data), 1);
        Tcl_Size count = 0;
        const char **elements = nullptr;
        EXPECT_EQ(Tcl_SplitList(interp_, Tcl_GetStringResult(interp_), &count,
                          &elements),
                TCL_OK);
        EXPECT_EQ(count, 1);
        std::string element = count == 1 ? elements[0] : "";
        Tcl_Free(reinterpret_cast<char *>(elements));
        return element;
    }

    Tcl_Interp *interp_ = nullptr;
};

TEST_F(ParseColumn, ConversionFailureGivesAnEmptyElement)
{
    /* The dateformat text must not show through an unwritten buffer. */
    set_option(MSG_DATEFORMAT, "YYYY");
    EXPECT_EQ(convert(9999, "abcd"), "");
    /* A type FreeTDS knows but cannot turn into text. */
    EXPECT_EQ(convert(SYBNVARCHAR, "abcd"), "");
    EXPECT_EQ(reported, "20060 20053 ");
}

/* Whether two long texts are equal, with a short account when not. */
static ::testing::AssertionResult
same_text(const std::string &got, const std::string &want)
{
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        at++;
    }
    return ::testing::AssertionFailure()
           << got.size() << " bytes instead of " << want.size()
           << ", first difference at byte " << at;
}

TEST_F(ParseColumn, LongCharacterValuesArriveWholeUpToMaxtext)
{
    /* The lengths around the old 4095-byte conversion buffer and the
     * 8000-byte short forms of the SQL Server family, under a maxtext
     * above them all, and under the default maxtext, which cuts. */
    for (const char *fixedchar : {"", "yes"}) {
        set_option(MSG_FIXEDCHAR, fixedchar);
        for (std::size_t length : {4095, 4096, 8000, 8001, 100000}) {
            std::string value(length, 'a');
            value[length - 1] = 'z';
            for (int datatype : {SYBCHAR, SYBVARCHAR}) {
                set_option(MSG_MAXTEXT, "200000");
                EXPECT_TRUE(same_text(convert(datatype, value), value))
                        << length << " bytes, fixedchar \"" << fixedchar
                        << "\"";
                set_option(MSG_MAXTEXT, "32768");
                EXPECT_TRUE(same_text(
                        convert(datatype, value), value.substr(0, 32768)))
                        << length << " bytes under the default maxtext";
            }
        }
    }
    /* A maxtext below the conversion buffer never cuts shorter than it,
     * so a value that always arrived whole still does. */
    set_option(MSG_FIXEDCHAR, "");
    set_option(MSG_MAXTEXT, "10");
    EXPECT_TRUE(same_text(convert(SYBVARCHAR, std::string(4095, 'b')),
            std::string(4095, 'b')));
    EXPECT_TRUE(same_text(convert(SYBVARCHAR, std::string(5000, 'b')),
            std::string(4095, 'b')));
    /* Trailing blanks go, as in DB-Library's form, unless fixedchar. */
    std::string blanks = std::string(5000, 'c') + "   ";
    set_option(MSG_MAXTEXT, "200000");
    EXPECT_TRUE(same_text(convert(SYBCHAR, blanks), std::string(5000, 'c')));
    set_option(MSG_FIXEDCHAR, "yes");
    EXPECT_TRUE(same_text(convert(SYBCHAR, blanks), blanks));
    EXPECT_EQ(reported, "");
}

TEST_F(ParseColumn, CutsNeverSplitACharacter)
{
    /* Each case: a value around the limit (maxtext 5000), and what shows
     * of it. U+00E9 takes two bytes. */
    const std::string a4998(4998, 'a');
    const std::string a4999(4999, 'a');
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
            /* The character takes bytes 5000 and 5001; more follows. */
            {a4999 + "\xc3\xa9" + "bbb", a4999},
            /* The character takes bytes 5000 and 5001, the last ones. */
            {a4999 + "\xc3\xa9", a4999},
            /* A whole character right at the limit stays. */
            {a4998 + "\xc3\xa9" + "bbb", a4998 + "\xc3\xa9"},
            /* Around the old conversion buffer nothing is cut now. */
            {std::string(4094, 'a') + "\xc3\xa9" + "bbb",
                    std::string(4094, 'a') + "\xc3\xa9" + "bbb"},
    };
    set_option(MSG_MAXTEXT, "5000");
    for (const char *fixedchar : {"", "yes"}) {
        set_option(MSG_FIXEDCHAR, fixedchar);
        for (const auto &c : cases) {
            EXPECT_TRUE(same_text(convert(SYBCHAR, c.value), c.shown))
                    << "fixedchar \"" << fixedchar << "\", " << c.value.size()
                    << " bytes";
        }
    }
    set_option(MSG_FIXEDCHAR, "");
    set_option(MSG_MAXTEXT, "4");
    EXPECT_EQ(convert(SYBTEXT, "ab\xe2\x82\xac"), "ab");
    EXPECT_EQ(convert(SYBTEXT, "abc\xe2\x82\xac"), "abc");
    EXPECT_EQ(convert(SYBTEXT, "a\xe2\x82\xac"), "a\xe2\x82\xac");
}

TEST_F(ParseColumn, LongByteStringsArriveWholeUpToMaxtextDigits)
{
    /* Two digits a byte; cut at maxtext digits, never below the 4095 the
     * conversion buffer always gave. */
    struct Case {
        int datatype;
        std::size_t bytes;
        const char *maxtext;
        std::size_t digits;
    };
    static const Case cases[] = {
            {SYBVARBINARY, 100, "32768", 200},
            {SYBBINARY, 2047, "32768", 4094},
            {SYBBINARY, 2048, "32768", 4096},
            {SYBVARBINARY, 4000, "32768", 8000},
            {SYBVARBINARY, 8001, "32768", 16002},
            {SYBVARBINARY, 100000, "32768", 32768},
            {SYBVARBINARY, 100000, "200001", 200000},
            {SYBVARBINARY, 100000, "199999", 199999},
            {SYBBINARY, 3000, "10", 4095},
    };
    for (const Case &c : cases) {
        set_option(MSG_MAXTEXT, c.maxtext);
        std::string digits;
        for (std::size_t i = 0; i < c.bytes; i++) {
            digits += "ab";
        }
        EXPECT_TRUE(same_text(convert(c.datatype, std::string(c.bytes, '\xab')),
                digits.substr(0, c.digits)))
                << c.bytes << " bytes under maxtext " << c.maxtext;
    }
}

TEST_F(ParseColumn, ImagesShowTheirPrefixUnderAnyMaxtext)
{
    std::string value(3000, '\x0f');
    for (int maxtext : {0, 1, 2, 3, 5999, 6000, 6001, 100000}) {
        set_option(MSG_MAXTEXT, std::to_string(maxtext));
        std::string text = convert(SYBIMAGE, value);
        std::size_t expected = maxtext < 6000 ? maxtext : 6000;
        EXPECT_EQ(text.size(), expected) << "maxtext " << maxtext;
        EXPECT_EQ(text.substr(0, 3), std::string("0f0").substr(0, expected));
    }
}

TEST_F(ParseColumn, TextBufferFollowsTheValueNotMaxtext)
{
    /* A maxtext far beyond the value must not size the buffer by it. */
    set_option(MSG_MAXTEXT, "99999999999999");
    EXPECT_EQ(convert(SYBTEXT, "hello"), "hello");
    EXPECT_EQ(convert(SYBIMAGE, "\x01\x02"), "0102");
    set_option(MSG_MAXTEXT, "-3");
    EXPECT_EQ(convert(SYBTEXT, "hello"), "");
    EXPECT_EQ(convert(SYBIMAGE, "\x01\x02"), "");
}

TEST_F(ParseColumn, OddLengthsAndPointers)
{
    static const BYTE four[4] = {1, 0, 0, 0};
    /* dbdatlen's -1 for an error reads nothing past the data. */
    EXPECT_EQ(convert_raw(SYBCHAR, -1, four), "");
    EXPECT_EQ(convert_raw(SYBBINARY, -1, four), "");
    /* Length 0 with a pointer is a value, not NULL. */
    EXPECT_EQ(convert_raw(SYBINT4, 0, four), "");
    EXPECT_EQ(convert_raw(SYBINT4, 0, nullptr), "0");
    /* No data at all is never read. */
    EXPECT_EQ(convert_raw(SYBINT4, 4, nullptr), "");
    set_option(MSG_DATEFORMAT, "YYYY-MM-DD");
    EXPECT_EQ(convert_raw(SYBDATETIME, 4, nullptr), "1900-01-01");
}

TEST_F(ParseColumn, MissingMonthNamesAreEmpty)
{
    /* 2 March 2004 07:05:09.123: 38046 days and 7652737 ticks. */
    DBDATETIME value = {38046, 7652737};
    set_option(MSG_DATEFORMAT, "[MONTH|MON] YYYY-MM-DD hh:mm:ss.ms dy dw");
    EXPECT_EQ(convert_raw(SYBDATETIME, sizeof value,
                      reinterpret_cast<const BYTE *>(&value)),
            "[|] 2004-03-02 07:05:09.123 062 03");
}

TEST_F(ParseColumn, FloatsWithoutPointOrExponentGetASuffix)
{
    static const double values[] = {100.0, 1e20, 0.5, -0.0};
    static const char *const texts[] = {"100.0", "1e+20", "0.5", "-0.0"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(convert_raw(SYBFLT8, 8,
                          reinterpret_cast<const BYTE *>(&values[i])),
                texts[i]);
    }
}

TEST_F(ParseColumn, DateAndDatetime2FollowTheDateformat)
{
    /* 2 March 2004 07:05:09.1234567 as DB-Library hands the date and
     * datetime2 types of the SQL Server family out. */
    DBDATETIMEALL value;
    std::memset(&value, 0, sizeof value);
    value.date = 38046;
    value.time = 255091234567ull;
    value.time_prec = 7;
    value.has_date = 1;
    value.has_time = 1;
    const BYTE *data = reinterpret_cast<const BYTE *>(&value);
    set_option(MSG_DATEFORMAT, "YYYY-MM-DD hh:mm:ss.ms dy dw");
    EXPECT_EQ(convert_raw(SYBMSDATETIME2, sizeof value, data),
            "2004-03-02 07:05:09.123 062 03");
    DBDATETIMEALL date_only = value;
    date_only.time = 0;
    date_only.has_time = 0;
    EXPECT_EQ(convert_raw(SYBMSDATE, sizeof date_only,
                      reinterpret_cast<const BYTE *>(&date_only)),
            "2004-03-02 00:00:00.000 062 03");
    /* time and datetimeoffset keep DB-Library's text; a datetimeoffset
     * adds its offset, which that text leaves out. */
    set_option(MSG_DATEFORMAT, "YYYY");
    DBDATETIMEALL with_offset = value;
    with_offset.has_offset = 1;
    const struct {
        int offset;
        const char *suffix;
    } offsets[] = {{60, " +01:00"}, {-330, " -05:30"}, {0, " +00:00"}};
    for (const auto &o : offsets) {
        with_offset.offset = static_cast<DBSMALLINT>(o.offset);
        for (int datatype : {SYBMSTIME, SYBMSDATETIMEOFFSET}) {
            bool offset = datatype == SYBMSDATETIMEOFFSET;
            const BYTE *bytes = reinterpret_cast<const BYTE *>(
                    offset ? &with_offset : &value);
            char theirs[128] = "";
            dbconvert(nullptr, datatype, bytes, sizeof value, SYBCHAR,
                    reinterpret_cast<BYTE *>(theirs), -1);
            EXPECT_NE(std::string(theirs), "2004");
            EXPECT_EQ(convert_raw(datatype, sizeof value, bytes),
                    std::string(theirs) + (offset ? o.suffix : ""));
        }
    }
    /* Without a dateformat every one is DB-Library's own text. */
    set_option(MSG_DATEFORMAT, "");
    for (int datatype : {SYBMSDATE, SYBMSDATETIME2}) {
        char theirs[128] = "";
        dbconvert(nullptr, datatype, data, sizeof value, SYBCHAR,
                reinterpret_cast<BYTE *>(theirs), -1);
        EXPECT_EQ(convert_raw(datatype, sizeof value, data), theirs);
    }
}

TEST_F(ParseColumn, NullDefaultsOfTheNewerTypes)
{
    /* Under "default" a NULL bigint reads 0 like the other integers; bit,
     * character, binary, uniqueidentifier and every date and time type
     * read empty. */
    struct Case {
        int datatype;
        const char *text;
    };
    static const Case cases[] = {{SYBINT8, "0"}, {SYBINT4, "0"}, {SYBBIT, ""},
            {SYBCHAR, ""}, {SYBBINARY, ""}, {SYB_UNIQUE, ""}, {SYBMSDATE, ""},
            {SYBMSTIME, ""}, {SYBMSDATETIME2, ""}, {SYBMSDATETIMEOFFSET, ""},
            {SYBDATETIME, ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(convert_raw(c.datatype, 0, nullptr), c.text) << c.datatype;
    }
    set_option(MSG_NULLVALUE, "NULL");
    EXPECT_EQ(convert_raw(SYBINT8, 0, nullptr), "NULL");
    EXPECT_EQ(convert_raw(SYBMSDATE, 0, nullptr), "NULL");
}
