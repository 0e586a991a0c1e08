/*
 * tds7_prelogin.cpp --
 *
 *	The PRELOGIN exchange. Both directions carry a table of 5-byte
 *	options (token, big-endian offset and length into the payload) ended
 *	by 0xFF, then the options' data. The server has no TLS, so it answers
 *	every client "encryption not supported", and no MARS: FreeTDS takes
 *	the server's MARS byte whatever it asked for.
 */

#include "wire/tds7_login.h"

namespace standin {

namespace {

/* PRELOGIN option tokens. */
constexpr uint8_t kOptVersion = 0x00;
constexpr uint8_t kOptEncryption = 0x01;
constexpr uint8_t kOptInstance = 0x02;
constexpr uint8_t kOptThreadId = 0x03;
constexpr uint8_t kOptMars = 0x04;
constexpr uint8_t kOptEnd = 0xFF;

/* ENCRYPTION values. */
constexpr uint8_t kEncryptOn = 0x01;
constexpr uint8_t kEncryptNotSup = 0x02;
constexpr uint8_t kEncryptReq = 0x03;

} // namespace

bool
parse_prelogin(const uint8_t *data, size_t size, Prelogin &pre)
{
    size_t i = 0;
    for (;;) {
        if (i >= size) {
            return false;
        }
        uint8_t token = data[i];
        if (token == kOptEnd) {
            return true;
        }
        if (i + 5 > size) {
            return false;
        }
        size_t off = (size_t(data[i + 1]) << 8) | data[i + 2];
        size_t len = (size_t(data[i + 3]) << 8) | data[i + 4];
        if (off + len > size) {
            return false;
        }
        if (token == kOptEncryption && len >= 1) {
            pre.has_encryption = true;
            pre.encryption = data[off];
        }
        i += 5;
    }
}

bool
encryption_demanded(const Prelogin &pre)
{
    return pre.has_encryption
           && (pre.encryption == kEncryptOn || pre.encryption == kEncryptReq);
}

void
put_prelogin_reply(std::string &out)
{
    /* VERSION first: tedious's debug text reads it. */
    struct Option {
        uint8_t token;
        const char *data;
        size_t len;
    };
    /* 16.0.4000, sub-build 0. */
    static const char version[6] = {16, 0, 0x0F, char(0xA0), 0, 0};
    static const char encryption[1] = {char(kEncryptNotSup)};
    static const char instance[1] = {0}; /* the instance matches */
    static const char mars[1] = {0};
    const Option options[] = {{kOptVersion, version, 6},
            {kOptEncryption, encryption, 1}, {kOptInstance, instance, 1},
            {kOptThreadId, nullptr, 0}, {kOptMars, mars, 1}};
    const size_t count = sizeof options / sizeof options[0];
    size_t off = count * 5 + 1;
    for (const Option &o : options) {
        out.push_back(char(o.token));
        out.push_back(char(uint8_t(off >> 8)));
        out.push_back(char(uint8_t(off)));
        out.push_back(char(uint8_t(o.len >> 8)));
        out.push_back(char(uint8_t(o.len)));
        off += o.len;
    }
    out.push_back(char(kOptEnd));
    for (const Option &o : options) {
        out.append(o.data == nullptr ? "" : o.data, o.len);
    }
}

} // namespace standin
