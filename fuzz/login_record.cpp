/*
 * login_record.cpp --
 *
 *	Fuzz target for the stand-in's login record: parse_login on any bytes
 *	must agree with a plain reading of the record's fixed fields, the
 *	credential check with plain string comparison, and the reply must
 *	build for whatever the record held.
 */

#include "wire/login.h"

#include "fuzz_check.h"

#include <cstdint>
#include <string>

namespace {

std::string
field(const uint8_t *data, size_t off, size_t width)
{
    size_t len = data[off + width] < width ? data[off + width] : width;
    return std::string(reinterpret_cast<const char *>(data) + off, len);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    standin::LoginRecord rec;
    bool ok = standin::parse_login(data, size, rec);
    /* The record must reach through the packet-size field at 557..563. */
    FUZZ_CHECK(ok == (size >= 564));
    if (!ok) {
        return 0;
    }
    FUZZ_CHECK(rec.host == field(data, 0, 30));
    FUZZ_CHECK(rec.user == field(data, 31, 30));
    FUZZ_CHECK(rec.password == field(data, 62, 30));
    FUZZ_CHECK(rec.app == field(data, 140, 30));
    FUZZ_CHECK(rec.server == field(data, 171, 30));
    FUZZ_CHECK(rec.tds_major == data[458]);
    FUZZ_CHECK(rec.capability.size() <= size);

    const std::string user = "sa";
    const std::string password = "pw1234";
    FUZZ_CHECK(standin::credentials_match(rec, user, password)
               == (rec.user == user && rec.password == password));
    FUZZ_CHECK(standin::credentials_match(rec, rec.user, rec.password));

    int granted = standin::granted_packet_size(rec.packet_size);
    FUZZ_CHECK(granted >= 512 && granted <= 65535);
    std::string out;
    standin::put_login_accepted(out, rec, "STANDIN", granted);
    FUZZ_CHECK(!out.empty());
    /* The reply does not depend on the password at all, so it cannot
     * carry it back. */
    standin::LoginRecord other = rec;
    for (char &c : other.password) {
        c = static_cast<char>(c ^ 0x5a);
    }
    std::string other_out;
    standin::put_login_accepted(other_out, other, "STANDIN", granted);
    FUZZ_CHECK(out == other_out);
    return 0;
}
