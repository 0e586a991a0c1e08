/*
 * tds7_requests.h --
 *
 *	Decoding the requests of a TDS 7 client: the SQL text of a SQL batch
 *	(after the ALL_HEADERS of 7.2 and later), and the calls of an RPC
 *	request with their parameters as Transact-SQL literals.
 */

#pragma once

#include "wire/peers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

/* One procedure call of an RPC request. */
struct Tds7Call {
    std::string name; /* the procedure, or "" when it is given by id */
    int proc_id = 0;  /* the id of a well-known procedure, or 0 */
    std::vector<PeerParam> params;
};

/* Well-known procedure ids. */
constexpr int kProcExecuteSql = 10;
constexpr int kProcPrepare = 11;
constexpr int kProcExecute = 12;
constexpr int kProcPrepExec = 13;
constexpr int kProcUnprepare = 15;

/* The id of the well-known procedure a call names, by id or by name
 * (sp_executesql, sp_prepare, sp_execute, sp_prepexec, sp_unprepare), or
 * 0 for any other procedure. */
int tds7_system_proc(const Tds7Call &call);

/* The parameter names of a parameter declaration such as sp_prepare's
 * ("@P1 int,@P2 varchar(4000)"), in order. */
std::vector<std::string> tds7_declared_names(const std::string &decl);

/* A transaction manager request (packet type 0x0E) as the batch that does
 * the same: begin, commit or rollback tran, each followed by a begin when
 * the request asks for a new transaction, or save tran. Throws BadRequest
 * for a request of another kind. */
std::string tds7_transaction_batch(const std::string &msg, uint32_t version);

/* The SQL text of a SQL batch message, in UTF-8. Throws BadRequest when
 * the headers are malformed. */
std::string tds7_batch_text(const std::string &msg, uint32_t version);

/* The calls of an RPC request, in order. Throws BadRequest when the
 * request is truncated or carries a type this server does not take. */
std::vector<Tds7Call> tds7_rpc_calls(const std::string &msg, uint32_t version);

} // namespace standin
