/*
 * rules_test.cpp --
 *
 *	Unit tests of the leading-integer and keyword-prefix rules, at the
 *	edges the Tcl tests cannot reach: the int limits and overflow.
 */

#include "kestrin.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

struct IntegerCase {
    const char *text;
    int value;
};

TEST(LeadingInteger, ReadsTheLeadingNumber)
{
    static const IntegerCase cases[] = {
            {"", 0},
            {"abc", 0},
            {"-", 0},
            {"+", 0},
            {" -x", 0},
            {"42", 42},
            {"+42", 42},
            {"-42", -42},
            {" \t\n\v\f\r17", 17},
            {"12abc", 12},
            {"3.9", 3},
            {"1e5", 1},
            {"0x10", 0},
            {"--5", 0},
            {"- 5", 0},
            {"007", 7},
            {"2147483647", INT_MAX},
            {"-2147483648", INT_MIN},
            {"2147483648", INT_MAX},
            {"-2147483649", INT_MIN},
            {"99999999999999999999999999", INT_MAX},
            {"-99999999999999999999999999", INT_MIN},
            {"000000000000000000000000000001", 1},
    };
    for (const IntegerCase &c : cases) {
        EXPECT_EQ(leading_integer(c.text), c.value)
                << "text \"" << c.text << "\"";
    }
}

TEST(LeadingInteger, NullReadsAsZero)
{
    EXPECT_EQ(leading_integer(nullptr), 0);
}

struct KeywordCase {
    const char *word;
    const char *keyword;
    bool matches;
};

TEST(KeywordPrefix, ComparesOverTheKeywordsLength)
{
    static const KeywordCase cases[] = {
            {"async", "async", true},
            {"asynchronous", "async", true},
            {"asyn", "async", false},
            {"ASYNC", "async", false},
            {"", "async", false},
            {"-nologging", "-nolog", true},
            {"nolog", "-nolog", false},
            {"anything", "", true},
    };
    for (const KeywordCase &c : cases) {
        EXPECT_EQ(keyword_prefix(c.word, c.keyword), c.matches)
                << "word \"" << c.word << "\" keyword \"" << c.keyword << "\"";
    }
    EXPECT_FALSE(keyword_prefix(nullptr, "async"));
}

struct CharCase {
    const char *text;
    int length;
};

TEST(Utf8CharLength, TakesTheWholeFirstCharacter)
{
    static const CharCase cases[] = {
            {"", 0},
            {"@1", 1},
            {"\xC3\xA9"
             "2",
                    2}, /* e acute */
            {"\xE2\x82\xAC"
             "2",
                    3}, /* euro sign */
            {"\xF0\x9F\x98\x80"
             "2",
                    4}, /* U+1F600 in UTF-8 */
            {"\xED\xA0\xBD\xED\xB8\x80"
             "2",
                    6}, /* the same as Tcl 8.6 */
            {"\xED\xA0\xBD"
             "2",
                    3}, /* a lone high surrogate */
            {"\xC3"
             "2",
                    1}, /* a lead byte cut short */
            {"\xE2\x82", 1},
            {"\x80x", 1}, /* a stray continuation */
            {"\xFF", 1},
    };
    for (const CharCase &c : cases) {
        EXPECT_EQ(utf8_char_length(c.text), c.length)
                << "text of " << std::strlen(c.text) << " bytes";
    }
}
