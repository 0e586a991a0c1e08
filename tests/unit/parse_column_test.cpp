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

TEST_F(ParseColumn, LongCharacterValuesAreCutAt4095)
{
    std::string value(5000, 'a');
    for (const char *fixedchar : {"", "yes"}) {
        set_option(MSG_FIXEDCHAR, fixedchar);
        EXPECT_EQ(convert(SYBCHAR, value), std::string(4095, 'a'));
        EXPECT_EQ(convert(SYBVARCHAR, value), std::string(4095, 'a'));
    }
    EXPECT_EQ(reported, "");
}

TEST_F(ParseColumn, CutsNeverSplitACharacter)
{
    /* Each case: a value around the 4095-byte limit, and what shows of
     * it. U+00E9 takes two bytes. */
    const std::string a4093(4093, 'a');
    const std::string a4094(4094, 'a');
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
            /* The character takes bytes 4095 and 4096; more follows. */
            {a4094 + "\xc3\xa9" + "bbb", a4094},
            /* The character takes bytes 4095 and 4096, the last ones. */
            {a4094 + "\xc3\xa9", a4094},
            /* A whole character right at the limit stays. */
            {a4093 + "\xc3\xa9" + "bbb", a4093 + "\xc3\xa9"},
    };
    for (const char *fixedchar : {"", "yes"}) {
        set_option(MSG_FIXEDCHAR, fixedchar);
        for (const auto &c : cases) {
            EXPECT_EQ(convert(SYBCHAR, c.value), c.shown)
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

TEST_F(ParseColumn, LongByteStringsAreCutAt4095Digits)
{
    std::string digits;
    for (int i = 0; i < 2048; i++) {
        digits += "ab";
    }
    EXPECT_EQ(convert(SYBBINARY, std::string(3000, '\xab')),
            digits.substr(0, 4095));
    EXPECT_EQ(convert(SYBVARBINARY, std::string(100, '\x01')).size(), 200U);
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
