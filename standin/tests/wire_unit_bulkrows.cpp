/*
 * wire_unit_bulkrows.cpp --
 *
 *	The rows of a bulk copy in, byte for byte as FreeTDS lays them out at
 *	TDS 5.0: fixed columns and packed bits, variable columns found
 *	through the offset table (with its high-byte adjustment past byte
 *	255), trailing NULLs left out, text after the row; and damaged rows,
 *	which must be refused without reading past the data.
 */

#include "wire/bulkrows.h"

#include <gtest/gtest.h>

using namespace standin;

namespace {

WireColumn
col(SybType t, bool nullable, int length = 0)
{
    Column c;
    c.type = t;
    c.nullable = nullable;
    if (length > 0) {
        c.length = length;
    }
    return wire_column(c);
}

/* A row as FreeTDS sends it: its 2-byte length, then the bytes. */
std::string
row(const std::string &bytes)
{
    std::string r;
    r.push_back(char(bytes.size() & 0xff));
    r.push_back(char(bytes.size() >> 8));
    return r + bytes;
}

/* Lays out the variable part: the row length, the data, then the offset
 * table with its adjustment bytes, as tds5_bcp_add_variable_columns does.
 * `start` is where the variable part begins. */
std::string
variable_part(size_t start, const std::vector<std::string> &values)
{
    std::vector<size_t> offs{start + 2};
    std::string data;
    for (const std::string &v : values) {
        data += v;
        offs.push_back(offs.back() + v.size());
    }
    size_t ncols = values.size();
    std::string table(1, char(ncols + 1));
    for (size_t top = offs[ncols] / 256; top > 0; top--) {
        size_t n = 1;
        for (size_t o : offs) {
            n += o / 256 < top ? 1 : 0;
        }
        table.push_back(char(n));
    }
    for (size_t i = 0; i <= ncols; i++) {
        table.push_back(char(offs[ncols - i] & 0xff));
    }
    size_t total = offs[ncols] + table.size();
    std::string out;
    out.push_back(char(total & 0xff));
    out.push_back(char(total >> 8));
    return out + data + table;
}

} // namespace

TEST(BulkRows, FixedBitsVariableAndText)
{
    std::vector<WireColumn> cols = {col(SybType::Int, false),
            col(SybType::Bit, false), col(SybType::VarChar, true, 300),
            col(SybType::Bit, false), col(SybType::Int, true),
            col(SybType::VarChar, true, 10), col(SybType::Text, true)};
    /* Row 1: every column, a long first varchar (offsets past 255). */
    std::string wide(280, 'w');
    std::string fixed1 = std::string("\x07\x00\x00\x00", 4) + "\x02";
    std::string r1 = std::string("\x04\x00", 2) + fixed1
                     + variable_part(2 + fixed1.size(),
                             {wide, std::string("\xfe\xff\xff\xff", 4), "ab",
                                     std::string(16, '\0')});
    /* Row 2: only the first variable column; the NULLs after it are left
     * out, and the text is NULL. */
    std::string fixed2 = std::string("\x00\x00\x00\x00", 4) + "\x01";
    std::string r2 = std::string("\x01\x00", 2) + fixed2
                     + variable_part(2 + fixed2.size(), {"x"});
    std::string text1 = std::string("\x00\x00\x23\xff\x00\x00", 6)
                        + std::string("\x05\x00\x00\x00", 4) + "hello";
    std::string text2 = std::string("\x00\x00\x23\xff\x00\x00", 6)
                        + std::string("\x00\x00\x00\x00", 4);
    std::string data = row(r1) + text1 + row(r2) + text2;
    std::vector<std::vector<Value>> rows;
    std::string error;
    ASSERT_TRUE(decode_bulk_rows(data, cols, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].i, 7);
    EXPECT_EQ(rows[0][1].i, 0);
    EXPECT_EQ(rows[0][3].i, 1);
    EXPECT_EQ(rows[0][2].bytes, wide);
    EXPECT_EQ(rows[0][4].i, -2);
    EXPECT_EQ(rows[0][5].bytes, "ab");
    EXPECT_EQ(rows[0][6].bytes, "hello");
    EXPECT_EQ(rows[1][1].i, 1);
    EXPECT_EQ(rows[1][3].i, 0);
    EXPECT_EQ(rows[1][2].bytes, "x");
    EXPECT_TRUE(rows[1][4].is_null);
    EXPECT_TRUE(rows[1][5].is_null);
    EXPECT_TRUE(rows[1][6].is_null);
}

TEST(BulkRows, DamagedRowsAreRefused)
{
    std::vector<WireColumn> cols = {
            col(SybType::Int, false), col(SybType::VarChar, true, 10)};
    std::string good = std::string("\x01\x00", 2)
                       + std::string("\x05\x00\x00\x00", 4)
                       + variable_part(6, {"abc"});
    struct Case {
        const char *what;
        std::string data;
    } cases[] = {
            {"a lone length byte", "\x09"},
            {"a row longer than the data", row(good).substr(0, 8)},
            {"a fixed column cut off", row(std::string("\x00\x00\x05\x00", 4))},
            {"more variable columns than the table",
                    row(std::string("\x05\x00", 2) + good.substr(2))},
            {"an offset table that names no count",
                    row(good.substr(0, good.size() - 1) + "\x7f")},
            {"255 variable columns in a short row",
                    row(std::string("\xff\x00\x05\x00\x00\x00", 6))},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<Value>> rows;
        std::string error;
        EXPECT_FALSE(decode_bulk_rows(c.data, cols, rows, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::vector<std::vector<Value>> rows;
    std::string error;
    ASSERT_TRUE(decode_bulk_rows(row(good), cols, rows, error)) << error;
    EXPECT_EQ(rows[0][1].bytes, "abc");
}
