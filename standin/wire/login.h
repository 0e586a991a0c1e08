/*
 * login.h --
 *
 *	The TDS 5.0 login record: parsing it, checking the credentials, and
 *	the reply that accepts or refuses the login.
 */

#pragma once

#include "engine.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

struct LoginRecord {
    std::string host; /* client host name */
    std::string user;
    std::string password;
    std::string app;        /* application name */
    std::string server;     /* the name the client passed to dbopen */
    uint8_t tds_major = 0;  /* requested TDS version, 5 for 5.0 */
    int packet_size = 512;  /* the size the client asked for */
    std::string capability; /* the client's capability blocks, or "" */
};

/* Parses a login record. False if it is too short or malformed. */
bool parse_login(const uint8_t *data, size_t size, LoginRecord &rec);

/* True if user and password match, compared in constant time. */
bool credentials_match(const LoginRecord &rec, const std::string &user,
        const std::string &password);

/* The packet size the server grants for a requested one. */
int granted_packet_size(int requested);

/* The reply tokens of an accepted login. */
void put_login_accepted(std::string &out, const LoginRecord &rec,
        const std::string &server_name, int packet_size);
/* The reply tokens of a refused login (message 4002). */
void put_login_refused(std::string &out, const std::string &server_name);
/* The reply tokens of a login refused because the server has as many
 * connections as it may (the family's message). */
void put_login_no_room(
        std::string &out, const std::string &server_name, const Family &family);

} // namespace standin
