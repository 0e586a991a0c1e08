/*
 * tds7.h --
 *
 *	The SQL Server family's front door: one connection served over TDS
 *	7.x, from PRELOGIN to its close.
 */

#pragma once

#include "engine.h"
#include "wire/wire.h"

namespace standin {

/* Serves one accepted socket over TDS 7.x until the client goes away;
 * with `no_room` the login is refused with the family's message for a
 * server that has all the connections it may. Throws ConnectionLost when
 * the client breaks the protocol. */
void serve_tds7(
        int fd, Server &server, const WireConfig &cfg, int spid, bool no_room);

} // namespace standin
