/*
 * wire.h --
 *
 *	One client connection from its first packet to its close: the login,
 *	then requests (language batches, BULK data, attentions, logout) handed
 *	to the statement layer, whose output is encoded as TDS 5.0 tokens, or
 *	as TDS 7.x tokens when the server plays the SQL Server family.
 */

#pragma once

#include "engine.h"

#include <string>

namespace standin {

struct WireConfig {
    std::string user; /* the one login name */
    std::string password;
    std::string server_name; /* sent as the server of every message */
    int login_timeout = 60;  /* seconds a login may take; 0: no limit */
    Family family = kSybaseFamily;
};

/* Serves one accepted socket until the client logs out or goes away. The
 * caller closes `fd` afterwards. With `no_room` the login is refused with
 * the family's message for a server that has all the connections it may.
 * Never throws. */
void serve_connection(int fd, Server &server, const WireConfig &cfg, int spid,
        bool no_room = false);

} // namespace standin
