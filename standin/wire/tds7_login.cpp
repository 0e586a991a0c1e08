/*
 * tds7_login.cpp --
 *
 *	The LOGIN7 record and the replies to it. The record is a fixed part
 *	of offsets and lengths (in UTF-16 units) into its variable part; the
 *	password's bytes have their nibbles swapped and are XORed with 0xA5.
 */

#include "wire/tds7_login.h"

#include "engine.h"
#include "wire/tokens.h"
#include "wire/tds7_charset.h"
#include "wire/tds7_tokens.h"

namespace standin {

namespace {

using namespace tds7;

/* Offsets in the fixed part of LOGIN7. */
constexpr size_t kVersionOff = 4;
constexpr size_t kPacketSizeOff = 8;
constexpr size_t kFlags3Off = 27;
constexpr size_t kHostOff = 36;
constexpr size_t kUserOff = 40;
constexpr size_t kPasswordOff = 44;
constexpr size_t kAppOff = 48;
constexpr size_t kServerOff = 52;
constexpr size_t kExtensionOff = 56;
constexpr size_t kLibraryOff = 60;
constexpr size_t kLanguageOff = 64;
constexpr size_t kDatabaseOff = 68;
constexpr size_t kFixedPart = 86; /* the fixed part of TDS 7.0 and 7.1 */

constexpr uint8_t kFlags3Extension = 0x10;
constexpr uint8_t kFeatureUtf8 = 0x0A;
constexpr uint8_t kFeatureEnd = 0xFF;

uint32_t
le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16)
           | (uint32_t(p[3]) << 24);
}

unsigned
le16(const uint8_t *p)
{
    return unsigned(p[0]) | (unsigned(p[1]) << 8);
}

/* The string whose offset and length are at `field`; false if it lies
 * outside the record. */
bool
string_at(const uint8_t *data, size_t size, size_t field, bool scrambled,
        std::string &s)
{
    size_t off = le16(data + field);
    size_t bytes = 2 * size_t(le16(data + field + 2));
    if (bytes == 0) {
        s.clear();
        return true;
    }
    if (off > size || bytes > size - off) {
        return false;
    }
    if (!scrambled) {
        s = utf16_to_utf8(data + off, bytes);
        return true;
    }
    std::string plain(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) {
        uint8_t b = data[off + i] ^ 0xA5;
        plain[i] = char(uint8_t((b << 4) | (b >> 4)));
    }
    s = utf16_to_utf8(reinterpret_cast<const uint8_t *>(plain.data()), bytes);
    return true;
}

/* The FeatureExt block: ids, 4-byte lengths and data, ended by 0xFF. */
void
read_features(const uint8_t *data, size_t size, Login7 &rec)
{
    size_t off = le16(data + kExtensionOff);
    size_t len = le16(data + kExtensionOff + 2);
    if (len < 4 || off > size || size - off < 4) {
        return;
    }
    size_t at = le32(data + off);
    rec.feature_ext = at < size;
    while (at < size && data[at] != kFeatureEnd) {
        if (size - at < 5) {
            return;
        }
        uint8_t id = data[at];
        size_t flen = le32(data + at + 1);
        at += 5;
        if (flen > size - at) {
            return;
        }
        if (id == kFeatureUtf8) {
            rec.utf8_support = true;
        }
        at += flen;
    }
}

void
info(std::string &out, int number, int state, const std::string &text,
        const std::string &server, uint32_t version)
{
    Message m;
    m.number = number;
    m.state = state;
    m.severity = 0;
    m.text = text;
    m.line = 1;
    put_message7(out, m, server, version);
}

} // namespace

bool
parse_login7(const uint8_t *data, size_t size, Login7 &rec)
{
    if (size < kFixedPart || le32(data) > size) {
        return false;
    }
    rec.version = le32(data + kVersionOff);
    rec.packet_size = le32(data + kPacketSizeOff);
    if (!string_at(data, size, kHostOff, false, rec.host)
            || !string_at(data, size, kUserOff, false, rec.user)
            || !string_at(data, size, kPasswordOff, true, rec.password)
            || !string_at(data, size, kAppOff, false, rec.app)
            || !string_at(data, size, kServerOff, false, rec.server)
            || !string_at(data, size, kLibraryOff, false, rec.library)
            || !string_at(data, size, kLanguageOff, false, rec.language)
            || !string_at(data, size, kDatabaseOff, false, rec.database)) {
        return false;
    }
    rec.feature_ext = false;
    rec.utf8_support = false;
    if (rec.version >= kVer74 && (data[kFlags3Off] & kFlags3Extension) != 0) {
        read_features(data, size, rec);
    }
    return true;
}

uint32_t
negotiated_version(uint32_t requested)
{
    static const uint32_t known[] = {
            kVer74, kVer73B, kVer73A, kVer72, kVer71, kVer70};
    for (uint32_t v : known) {
        if (requested >= v) {
            return v;
        }
    }
    return 0;
}

uint32_t
granted_packet_size7(uint32_t requested)
{
    /* The range an ENVCHANGE may announce. */
    if (requested < 512) {
        return 4096;
    }
    return requested > 32767 ? 32767 : requested;
}

void
put_login7_accepted(std::string &out, const Login7 &rec, uint32_t version,
        const std::string &server_name, const std::string &db,
        uint32_t packet_size)
{
    /* The order every client was seen to take. */
    put_envchange7(out, tds7::kEnvDatabase, db, "master");
    info(out, 5701, 2, "Changed database context to '" + db + "'.", server_name,
            version);
    if (version >= kVer71) {
        put_collation_change(out);
    } else {
        /* 7.0 has no collations: FreeTDS takes the code page from a
         * character set change. */
        put_envchange7(out, tds7::kEnvCharset, "CP1252", "");
    }
    put_envchange7(out, tds7::kEnvLanguage, "us_english", "");
    info(out, 5703, 1, "Changed language setting to us_english.", server_name,
            version);
    put_loginack7(out, version);
    /* Only at 7.4: below it FreeTDS misreads the token. */
    if (version >= kVer74 && rec.feature_ext) {
        put_featureextack(out, rec.utf8_support);
    }
    put_envchange7(out, tds7::kEnvPacketSize, std::to_string(packet_size),
            std::to_string(rec.packet_size));
    put_done7(out, kDone, 0, 0, version);
}

void
put_login7_refused(std::string &out, uint32_t version,
        const std::string &server_name, int first,
        const std::string &first_text, const std::string &text)
{
    Message m;
    m.line = 1;
    if (first != 0) {
        m.number = first;
        m.state = 1;
        m.severity = 11;
        m.text = first_text;
        put_message7(out, m, server_name, version);
    }
    m.number = 18456;
    m.state = 1;
    m.severity = 14;
    m.text = text;
    put_message7(out, m, server_name, version);
    put_done7(out, kDone, kDoneError, 0, version);
}

} // namespace standin
