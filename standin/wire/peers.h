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

/* Passes everything on to another sink; the sinks that change a few
 * tokens on the way derive from it. */
class ForwardSink : public ReplySink {
  public:
    explicit ForwardSink(ReplySink &to) : to_(to) {}

    void result_format(const std::vector<Column> &cols) override
    {
        to_.result_format(cols);
    }
    void compute_formats(const std::vector<ComputeClause> &clauses) override
    {
        to_.compute_formats(clauses);
    }
    void row(const std::vector<Value> &values) override { to_.row(values); }
    void compute_row(int id, const std::vector<Value> &values) override
    {
        to_.compute_row(id, values);
    }
    void message(const Message &msg) override { to_.message(msg); }
    void done(DoneKind kind, bool more, bool error, int64_t count) override
    {
        to_.done(kind, more, error, count);
    }
    void return_status(int32_t status) override { to_.return_status(status); }
    void params(const std::vector<Column> &cols,
            const std::vector<Value> &values) override
    {
        to_.params(cols, values);
    }
    void database_changed(
            const std::string &new_db, const std::string &old_db) override
    {
        to_.database_changed(new_db, old_db);
    }
    void transaction_changed(TranChange change) override
    {
        to_.transaction_changed(change);
    }
    bool attention() override { return to_.attention(); }
    bool wait_for_attention(int64_t ms) override
    {
        return to_.wait_for_attention(ms);
    }

  protected:
    ReplySink &to_;
};

/* A prepared statement (and a system procedure's body) runs as the real
 * server runs it, as a procedure: each statement ends with DONEINPROC,
 * then the return status and DONEPROC. CT-Library counts on it: after a
 * result set without rows that ends the reply with a plain DONE it waits
 * for more, for ever. */
class ProcSink : public ForwardSink {
  public:
    using ForwardSink::ForwardSink;

    void done(DoneKind kind, bool more, bool error, int64_t count) override;
    /* The end of the procedure: the return status (0, or -6 after an
     * error) and DONEPROC. */
    void finish();
    /* The same with output parameters between the two. */
    void finish_with(
            const std::vector<Column> &cols, const std::vector<Value> &values);

  private:
    bool failed_ = false;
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
