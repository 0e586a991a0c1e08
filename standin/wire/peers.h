/*
 * peers.h --
 *
 *	The requests that clients other than plain DB-Library batches send:
 *	remote procedure calls (DBRPC), dynamic SQL (prepare, execute,
 *	deallocate), option commands, and language batches with parameters.
 *	Each is turned into a Transact-SQL batch with the parameter values
 *	written in as literals and run through run_batch, so the statement
 *	layer needs nothing new.
 */

#pragma once

#include "engine.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace standin {

/* One parameter of a request, decoded from PARAMFMT and PARAMS. */
struct PeerParam {
    std::string name; /* "@x", or "" when given by position */
    bool output = false;
    std::string literal; /* the value as a Transact-SQL literal, or "null" */
    std::string decl;    /* a Transact-SQL type that can hold it */
};

/* A request that cannot be decoded; the text says why. */
struct BadRequest {
    std::string text;
};

/* Decodes the PARAMFMT (or PARAMFMT2) and PARAMS tokens at `p`. Throws
 * BadRequest on truncated or unknown data. */
std::vector<PeerParam> decode_params(const uint8_t *p, size_t n);

/* Writes the parameters into `sql`: the i-th `?` outside quotes, brackets
 * and comments takes the i-th positional parameter, and an @name takes the
 * parameter of that name. Throws BadRequest when a `?` has no value. */
std::string bind_params(
        const std::string &sql, const std::vector<PeerParam> &params);

/* The batch that runs procedure `name` as a remote procedure call: output
 * parameters go through variables so their values come back. */
std::string rpc_batch(
        const std::string &name, const std::vector<PeerParam> &params);

/* Per-connection state: the prepared dynamic statements, by id. */
struct PeerState {
    std::map<std::string, std::string> dynamics;
};

/* Serves a request starting with a DBRPC, DYNAMIC or OPTIONCMD token, or a
 * LANGUAGE token with parameters. Tokens that must start the reply (the
 * DYNAMIC acknowledgment, an OPTIONCMD answer) are appended to `out`;
 * everything else goes through `sink`. Returns false when `msg` is none of
 * these requests. */
bool serve_peer_request(Session &session, const std::string &msg,
        std::string &out, ReplySink &sink, PeerState &state);

/* Runs procedure `name` with `params` as a remote procedure call: only the
 * call's own tokens and errors reach `sink`, not those of the statements
 * that set up its output parameters. */
void run_rpc(Session &session, const std::string &name,
        const std::vector<PeerParam> &params, ReplySink &sink);

} // namespace standin
