/*
 * tds7_requests.cpp --
 *
 *	Fuzz target for the TDS 7 request decoders: tds7_batch_text and
 *	tds7_rpc_calls on any bytes, at a version with ALL_HEADERS and one
 *	without, either refuse the request or give calls whose every
 *	parameter is one Transact-SQL literal with a declared type. Also the
 *	transaction manager requests' batches (tds7_transaction_batch).
 */

#include "wire/tds7_requests.h"
#include "wire/tds7_tokens.h"

#include "fuzz_check.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

/* null, a number, a quoted string (N'...' for a national one, other
 * character data wrapped in kes_param, which reads a number in it as the
 * number) or a hex literal, and nothing after it. */
bool
one_literal(const std::string &s)
{
    if (s == "null") {
        return true;
    }
    if (s.size() >= 3 && s[0] == 'N' && s[1] == '\'') {
        return one_literal(s.substr(1));
    }
    const std::string wrap = "kes_param(";
    if (s.size() > wrap.size() + 1 && s.compare(0, wrap.size(), wrap) == 0
            && s.back() == ')') {
        std::string inner = s.substr(wrap.size(), s.size() - wrap.size() - 1);
        return inner.size() >= 2 && inner.front() == '\'' && one_literal(inner);
    }
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
        for (size_t i = 1; i + 1 < s.size(); i++) {
            if (s[i] == '\'') {
                if (s[i + 1] != '\'' || i + 2 == s.size()) {
                    return false;
                }
                i++;
            }
        }
        return true;
    }
    if (s.rfind("0x", 0) == 0) {
        for (size_t i = 2; i < s.size(); i++) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
                return false;
            }
        }
        return true;
    }
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '.'
                && c != 'e' && c != 'E' && c != '+') {
            return false;
        }
    }
    return !s.empty();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string msg(reinterpret_cast<const char *>(data), size);
    for (uint32_t version : {standin::tds7::kVer74, standin::tds7::kVer71}) {
        try {
            std::string sql = standin::tds7_batch_text(msg, version);
            FUZZ_CHECK(sql.size() <= 3 * size);
        } catch (const standin::BadRequest &) {
        }
        try {
            for (const auto &call : standin::tds7_rpc_calls(msg, version)) {
                for (const auto &p : call.params) {
                    FUZZ_CHECK(one_literal(p.literal));
                    FUZZ_CHECK(!p.decl.empty());
                }
            }
        } catch (const standin::BadRequest &) {
        }
        try {
            /* Begin, commit, rollback or save, first. */
            std::string sql = standin::tds7_transaction_batch(msg, version);
            FUZZ_CHECK(sql.rfind("begin tran", 0) == 0
                       || sql.rfind("commit tran", 0) == 0
                       || sql.rfind("rollback tran", 0) == 0
                       || sql.rfind("save tran", 0) == 0);
        } catch (const standin::BadRequest &) {
        }
    }
    return 0;
}
