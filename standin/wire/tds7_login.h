/*
 * tds7_login.h --
 *
 *	The TDS 7 login: the PRELOGIN exchange (no TLS: encryption is
 *	answered "not supported"), the LOGIN7 record with its scrambled
 *	password, the choice of TDS version, and the replies that accept or
 *	refuse a login.
 */

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

/* What a client's PRELOGIN asked for. */
struct Prelogin {
    bool has_encryption = false;
    uint8_t encryption = 0; /* 0 off, 1 on, 2 not supported, 3 required */
};

/* Parses a PRELOGIN option table. False if it is malformed. */
bool parse_prelogin(const uint8_t *data, size_t size, Prelogin &pre);
/* True if the client will not go on without encryption. */
bool encryption_demanded(const Prelogin &pre);
/* The PRELOGIN reply: version, encryption not supported, no MARS. */
void put_prelogin_reply(std::string &out);

/* The fields of a LOGIN7 record the server uses. */
struct Login7 {
    uint32_t version = 0;     /* requested TDS version (tds7::kVer*) */
    uint32_t packet_size = 0; /* requested packet size */
    std::string host;
    std::string user;
    std::string password; /* unscrambled, UTF-8 */
    std::string app;
    std::string server;
    std::string library;
    std::string language;
    std::string database;
    bool feature_ext = false;  /* a FeatureExt block was sent */
    bool utf8_support = false; /* it asked for UTF8_SUPPORT */
};

/* Parses a LOGIN7 record. False if it is too short or malformed. */
bool parse_login7(const uint8_t *data, size_t size, Login7 &rec);

/* The version the server answers a requested one with: the highest it
 * speaks that is not above it, or 0 below TDS 7.0. */
uint32_t negotiated_version(uint32_t requested);
/* The packet size the server grants for a requested one. */
uint32_t granted_packet_size7(uint32_t requested);

/* The tokens of an accepted login, database `db` current. */
void put_login7_accepted(std::string &out, const Login7 &rec, uint32_t version,
        const std::string &server_name, const std::string &db,
        uint32_t packet_size);
/* The tokens of a refused login: message 18456 with `text`, preceded by
 * `first` (another message number, 0 for none) when not 0. */
void put_login7_refused(std::string &out, uint32_t version,
        const std::string &server_name, int first,
        const std::string &first_text, const std::string &text);

} // namespace standin
