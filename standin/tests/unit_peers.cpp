/*
 * unit_peers.cpp --
 *
 *	The pure helpers behind RPC and dynamic SQL: parameter decoding into
 *	literals, placeholder binding, and the batch an RPC becomes.
 */

#include "wire/peers.h"
#include "unit_fake_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace standin {
namespace {

/* PARAMFMT with one parameter of `type` + `info`, then PARAMS with `data`. */
std::vector<uint8_t>
one_param(uint8_t type, std::vector<uint8_t> info, std::vector<uint8_t> data,
        const std::string &name = "", uint8_t status = 0)
{
    std::vector<uint8_t> b = {0xEC, 0, 0, 1, 0, uint8_t(name.size())};
    for (char c : name) {
        b.push_back(static_cast<uint8_t>(c));
    }
    b.insert(b.end(), {status, 0, 0, 0, 0, type});
    b.insert(b.end(), info.begin(), info.end());
    b.push_back(0); /* locale */
    b.push_back(0xD7);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(Peers, ParameterValuesBecomeLiterals)
{
    struct Case {
        uint8_t type;
        std::vector<uint8_t> info, data;
        const char *literal, *decl;
    } cases[] = {
            {0x26, {4}, {4, 0xfb, 0xff, 0xff, 0xff}, "-5", "int"},
            {0x26, {8}, {0}, "null", "bigint"},
            {0x38, {}, {0x2a, 0, 0, 0}, "42", "int"},
            {0x30, {}, {255}, "255", "tinyint"},
            {0x32, {}, {1}, "1", "bit"},
            {0x27, {30}, {4, 'i', 't', '\'', 's'}, "kes_param('it''s')",
                    "varchar(30)"},
            {0x27, {30}, {0}, "null", "varchar(30)"},
            {0x2F, {0}, {0}, "null", "char(255)"},
            {0x25, {8}, {2, 0x00, 0xff}, "0x00ff", "varbinary(8)"},
            {0xAF, {0x10, 0, 0, 0}, {2, 0, 0, 0, 'h', 'i'}, "kes_param('hi')",
                    "text"},
            /* 1.5 as FLT8 */
            {0x3E, {}, {0, 0, 0, 0, 0, 0, 0xf8, 0x3f}, "1.5", "float"},
            /* -0.0001 as MONEY: high -1, low 0xffffffff */
            {0x6E, {8}, {8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
                    "-0.0001", "money"},
            {0x7A, {}, {0x10, 0x27, 0, 0}, "1.0000", "smallmoney"},
            /* 2024-02-29 13:45:30.500: days 45349, ticks 14859150 */
            {0x6F, {8}, {8, 0x25, 0xb1, 0, 0, 0x8e, 0xbb, 0xe2, 0},
                    "'2024-02-29 13:45:30.500'", "datetime"},
            /* 1900-01-01 00:01 as smalldatetime */
            {0x3A, {}, {0, 0, 1, 0}, "'1900-01-01 00:01:00.000'",
                    "smalldatetime"},
            /* numeric(10,2) 12345678.91 = 1234567891 */
            {0x6C, {6, 10, 2}, {6, 0, 0, 0x49, 0x96, 0x02, 0xd3}, "12345678.91",
                    "numeric(10,2)"},
            {0x6A, {3, 3, 3}, {3, 1, 0, 5}, "-0.005", "decimal(3,3)"},
    };
    for (const auto &c : cases) {
        auto b = one_param(c.type, c.info, c.data);
        auto params = decode_params(b.data(), b.size());
        ASSERT_EQ(params.size(), 1u);
        EXPECT_EQ(params[0].literal, c.literal) << int(c.type);
        EXPECT_EQ(params[0].decl, c.decl) << int(c.type);
    }
}

TEST(Peers, NamesAndOutputFlags)
{
    auto b = one_param(0x26, {4}, {4, 1, 0, 0, 0}, "@out", 1);
    auto params = decode_params(b.data(), b.size());
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].name, "@out");
    EXPECT_TRUE(params[0].output);
}

TEST(Peers, BrokenParametersAreRefused)
{
    std::vector<std::vector<uint8_t>> cases = {
            one_param(0x99, {}, {1}),             /* unknown type */
            one_param(0x27, {30}, {5, 'a', 'b'}), /* value cut short */
            one_param(0x6D, {8}, {3, 1, 2, 3}),   /* impossible length */
            {0xD7, 1},                            /* no formats */
            {0xEC, 0, 0, 1},                      /* cut in the header */
    };
    for (const auto &b : cases) {
        EXPECT_THROW(decode_params(b.data(), b.size()), BadRequest);
    }
}

std::vector<PeerParam>
params_of(std::vector<std::pair<std::string, std::string>> nv)
{
    std::vector<PeerParam> out;
    for (auto &p : nv) {
        PeerParam pp;
        pp.name = p.first;
        pp.literal = p.second;
        pp.decl = "int";
        out.push_back(pp);
    }
    return out;
}

TEST(Peers, PlaceholdersTakeValuesOutsideQuotesAndComments)
{
    auto pos = params_of({{"", "1"}, {"", "'x'"}});
    EXPECT_EQ(bind_params("select ?, '?', \"?\", [?], ? -- ?\n/* ? */", pos),
            "select 1, '?', \"?\", [?], 'x' -- ?\n/* ? */");
    auto named = params_of({{"@P1", "10"}, {"@p10", "'ten'"}});
    EXPECT_EQ(bind_params("select @P1, @P10, @@spid, @P1x, x@P1, '@P1'", named),
            "select 10, 'ten', @@spid, @P1x, x@P1, '@P1'");
    EXPECT_THROW(bind_params("select ?, ?, ?", pos), BadRequest);
}

TEST(Peers, ParametersWithoutNamesGoToTheVariablesInOrder)
{
    /* Not to a declared one, nor to one a named parameter takes. */
    auto pos = params_of({{"", "1"}, {"", "'b'"}, {"@n", "3"}});
    EXPECT_EQ(bind_params("declare @x int select @in1, @x, @N, @in2, @in1, "
                          "'@in3', @@spid",
                      pos),
            "declare @x int select 1, @x, 3, 'b', 1, '@in3', @@spid");
}

/* An option command that reads an option answers with its value now, in
 * the bytes of the real server's reply: counts in four bytes, the first
 * day of the week and flags in one. */
TEST(Peers, OptionCommandsReportTheCurrentValue)
{
    ServerOptions opts;
    opts.server_name = "UNIT";
    opts.user = "sa";
    std::string error;
    ServerPtr server = open_server(opts, error);
    ASSERT_TRUE(server) << error;
    SessionPtr session = open_session(*server, 12);
    PeerState state;
    auto hex = [](const std::string &b) {
        std::string h;
        for (unsigned char c : b) {
            char x[3];
            std::snprintf(x, sizeof x, "%02x", c);
            h += x;
        }
        return h;
    };
    auto request = [&](std::vector<uint8_t> tok) {
        std::string msg(tok.begin(), tok.end()), out;
        FakeSink sink;
        EXPECT_TRUE(serve_peer_request(*session, msg, out, sink, state));
        return hex(out);
    };
    struct Case {
        uint8_t option;
        std::vector<uint8_t> set; /* the argument of a SET, or none */
        const char *list;         /* the answer to LIST */
    } cases[] = {
            {2, {}, "a6070004020400800000"},             /* textsize 32768 */
            {2, {100, 0, 0, 0}, "a6070004020464000000"}, /* textsize 100 */
            {5, {}, "a6070004050400000000"},             /* rowcount 0 */
            {5, {7, 0, 0, 0}, "a6070004050407000000"},   /* rowcount 7 */
            {1, {},
                    "a60400040101"
                    "07"}, /* datefirst 7 */
            {1, {3},
                    "a60400040101"
                    "03"}, /* datefirst 3 */
            {21, {1},
                    "a60400041501"
                    "01"}, /* nocount on */
            {24, {},
                    "a60400041801"
                    "00"}, /* not kept: 0 */
    };
    for (const Case &c : cases) {
        if (!c.set.empty()) {
            std::vector<uint8_t> set = {0xA6, uint8_t(3 + c.set.size()), 0, 1,
                    c.option, uint8_t(c.set.size())};
            set.insert(set.end(), c.set.begin(), c.set.end());
            EXPECT_EQ(request(set), "");
        }
        EXPECT_EQ(request({0xA6, 3, 0, 3, c.option, 0}), c.list)
                << int(c.option);
    }
}

TEST(Peers, RpcBatchPassesOutputThroughVariables)
{
    auto params = params_of({{"", "5"}, {"@b", "7"}, {"@c", "null"}});
    params[1].output = true;
    params[2].output = true;
    params[2].decl = "varchar(30)";
    EXPECT_EQ(rpc_batch("dbo.p", params),
            "declare @kes_rpc_2 int\nselect @kes_rpc_2 = 7\n"
            "declare @kes_rpc_3 varchar(30)\n"
            "exec dbo.p 5, @b = @kes_rpc_2 output, @c = @kes_rpc_3 output");
    EXPECT_EQ(rpc_batch("odd name]", {}), "exec [odd name]");
    EXPECT_EQ(rpc_batch("\"db\"..[odd.name]", {}), "exec db..[odd.name]");
}

} // namespace
} // namespace standin
