/*
 * tds7_login.cpp --
 *
 *	Fuzz target for the TDS 7 login: parse_prelogin and parse_login7 on
 *	any bytes must not read outside them, a record they accept must have
 *	its strings inside it, and the reply must build for whatever the
 *	record held, without depending on the password.
 */

#include "wire/tds7_login.h"
#include "wire/tds7_tokens.h"

#include "fuzz_check.h"

#include <cstdint>
#include <string>

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    standin::Prelogin pre;
    if (standin::parse_prelogin(data, size, pre)) {
        FUZZ_CHECK(!pre.has_encryption || size >= 6);
    }

    standin::Login7 rec;
    if (!standin::parse_login7(data, size, rec)) {
        return 0;
    }
    FUZZ_CHECK(size >= 86);
    /* UTF-16 becomes at most 3 UTF-8 bytes per unit of 2 bytes. */
    size_t text = rec.host.size() + rec.user.size() + rec.password.size()
                  + rec.app.size() + rec.server.size() + rec.library.size()
                  + rec.language.size() + rec.database.size();
    FUZZ_CHECK(text <= 8 * 3 * (size / 2));

    uint32_t version = standin::negotiated_version(rec.version);
    FUZZ_CHECK(version == 0 || version <= rec.version);
    if (version == 0) {
        return 0;
    }
    uint32_t granted = standin::granted_packet_size7(rec.packet_size);
    FUZZ_CHECK(granted >= 512 && granted <= 32767);
    std::string out;
    standin::put_login7_accepted(
            out, rec, version, "STANDIN", "master", granted);
    FUZZ_CHECK(!out.empty());
    FUZZ_CHECK(uint8_t(out.back()) != 0xFD || out.size() > 13);
    standin::Login7 other = rec;
    other.password += "x";
    std::string other_out;
    standin::put_login7_accepted(
            other_out, other, version, "STANDIN", "master", granted);
    FUZZ_CHECK(out == other_out);
    return 0;
}
