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

/* The server family the stand-in plays: which protocol it speaks. */
enum class Family {
    Sybase, /* TDS 5.0 */
    MsSql,  /* TDS 7.0 to 7.4 */
};

struct WireConfig {
    std::string user; /* the one login name */
    std::string password;
    std::string server_name; /* sent as the server of every message */
    Family family = Family::Sybase;
};

/* Serves one accepted socket until the client logs out or goes away. The
 * caller closes `fd` afterwards. Never throws. */
void serve_connection(int fd, Server &server, const WireConfig &cfg, int spid);

} // namespace standin
