/*
 * login.cpp --
 *
 *	The TDS 5.0 login record and its reply. The record's strings are
 *	fixed-width fields whose actual length is the byte that follows each
 *	field.
 */

#include "wire/login.h"

#include "engine.h"
#include "wire/tokens.h"

namespace standin {

namespace {

/* Offsets in the login record. */
constexpr size_t kHostOff = 0;
constexpr size_t kUserOff = 31;
constexpr size_t kPasswordOff = 62;
constexpr size_t kAppOff = 140;
constexpr size_t kServerOff = 171;
constexpr size_t kVersionOff = 458;
constexpr size_t kPacketSizeOff = 557;
constexpr size_t kCapabilityOff = 568;
constexpr size_t kMinRecord = 564; /* through the packet size field */

/* A field of `width` bytes followed by its length byte. */
std::string
field(const uint8_t *data, size_t off, size_t width)
{
    size_t len = data[off + width];
    if (len > width) {
        len = width;
    }
    return std::string(reinterpret_cast<const char *>(data + off), len);
}

} // namespace

bool
parse_login(const uint8_t *data, size_t size, LoginRecord &rec)
{
    if (size < kMinRecord) {
        return false;
    }
    rec.host = field(data, kHostOff, 30);
    rec.user = field(data, kUserOff, 30);
    rec.password = field(data, kPasswordOff, 30);
    rec.app = field(data, kAppOff, 30);
    rec.server = field(data, kServerOff, 30);
    rec.tds_major = data[kVersionOff];
    std::string ps = field(data, kPacketSizeOff, 6);
    int n = 0;
    bool digits = !ps.empty();
    for (char c : ps) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        n = n * 10 + (c - '0');
    }
    rec.packet_size = digits ? n : 512;
    rec.capability.clear();
    if (size >= kCapabilityOff + 3
            && data[kCapabilityOff] == tok::kCapability) {
        size_t len = data[kCapabilityOff + 1]
                     | (size_t(data[kCapabilityOff + 2]) << 8);
        if (kCapabilityOff + 3 + len <= size) {
            rec.capability.assign(
                    reinterpret_cast<const char *>(data + kCapabilityOff + 3),
                    len);
        }
    }
    return true;
}

bool
credentials_match(const LoginRecord &rec, const std::string &user,
        const std::string &password)
{
    /* Every byte is compared whatever the first difference, so the time
     * taken tells nothing about the password. */
    unsigned diff = rec.user.size() != user.size();
    diff |= rec.password.size() != password.size();
    for (size_t i = 0; i < rec.user.size() && i < user.size(); i++) {
        diff |= unsigned(uint8_t(rec.user[i] ^ user[i]));
    }
    for (size_t i = 0; i < password.size(); i++) {
        unsigned char c = i < rec.password.size() ? rec.password[i] : 0;
        diff |= unsigned(uint8_t(c ^ password[i]));
    }
    return diff == 0;
}

int
granted_packet_size(int requested)
{
    if (requested < 512) {
        return 512;
    }
    return requested > 65535 ? 65535 : requested;
}

void
put_login_accepted(std::string &out, const LoginRecord &rec,
        const std::string &server_name, int packet_size)
{
    put_envchange(out, kEnvDatabase, "master", "");
    Message m;
    m.number = 5701;
    m.severity = 10;
    m.state = 2;
    m.text = "Changed database context to 'master'.";
    m.line = 0;
    put_eed(out, m, server_name);
    put_envchange(out, kEnvLanguage, "us_english", "");
    put_envchange(out, kEnvCharset, "utf8", "iso_1");
    if (packet_size != 512) {
        put_envchange(out, kEnvPacketSize, std::to_string(packet_size),
                std::to_string(rec.packet_size));
    }
    put_loginack(out, 5);
    if (!rec.capability.empty()) {
        /* The client's own capabilities: the server uses what it asks. */
        put_capability(out, rec.capability);
    }
    put_done(out, tok::kDone, 0, 0);
}

namespace {

/* A refused login: the message that says why, a LOGINACK that refuses.
 * `sqlstate` is empty for a message the real server sends without one. */
void
put_refusal(std::string &out, const std::string &server_name, int32_t number,
        int severity, const std::string &text, const char *sqlstate = "")
{
    Message m;
    m.number = number;
    m.state = 1;
    m.severity = severity;
    m.sqlstate = sqlstate;
    m.text = text;
    m.line = 0;
    put_eed(out, m, server_name);
    put_loginack(out, 6);
    put_done(out, tok::kDone, 0, 0);
}

} // namespace

void
put_login_refused(std::string &out, const std::string &server_name)
{
    /* 28000: the SQLSTATE class of a refused authorization */
    put_refusal(out, server_name, 4002, 14, "Login failed.", "28000");
}

void
put_login_no_room(
        std::string &out, const std::string &server_name, const Family &family)
{
    put_refusal(out, server_name, family.no_room_number,
            family.no_room_severity, family.no_room_text);
}

} // namespace standin
