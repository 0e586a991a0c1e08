/*
 * reply.h --
 *
 *	What every protocol family shares in answering a request: the sink
 *	the statement layer writes to, which keeps the reply as whole tokens,
 *	holds back the latest DONE until it knows whether more follows and
 *	stops at an attention; and the reader of BULK (writetext) data. What
 *	differs between families, the bytes of each token, comes from a
 *	TokenEncoder.
 */

#pragma once

#include "engine.h"
#include "wire/packet.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

/* The tokens of one protocol family. Each call appends whole tokens to
 * `out`; the encoder keeps the description of the current result set
 * (and its compute clauses) between result_format and the rows. */
class TokenEncoder {
  public:
    virtual ~TokenEncoder() = default;

    virtual void result_format(
            std::string &out, const std::vector<Column> &cols) = 0;
    virtual void compute_formats(
            std::string &out, const std::vector<ComputeClause> &clauses) = 0;
    virtual void row(std::string &out, const std::vector<Value> &values) = 0;
    virtual void compute_row(
            std::string &out, int id, const std::vector<Value> &values) = 0;
    virtual void message(std::string &out, const Message &msg) = 0;
    /* A DONE-family token; its status must be the two bytes after the
     * token code, where the sink sets MORE when another token follows. */
    virtual void done(std::string &out, DoneKind kind, uint16_t status,
            int64_t count) = 0;
    virtual void return_status(std::string &out, int32_t status) = 0;
    virtual void params(std::string &out, const std::vector<Column> &cols,
            const std::vector<Value> &values) = 0;
    virtual void database_changed(std::string &out, const std::string &new_db,
            const std::string &old_db) = 0;
    /* The transaction's token, where the family has one. */
    virtual void transaction_changed(std::string &, TranChange) {}

    /* Column `i` of the current result set is a text or image column
     * whose value the sink may copy from its source byte for byte, after
     * the 16-byte pointer, the timestamp and a 4-byte length. Otherwise
     * the sink reads such a value whole and hands it to row(). */
    virtual bool streams_raw(size_t i) const = 0;
    /* The number of columns of the current result set. */
    virtual size_t columns() const = 0;
    /* One value of the current result set, as inside a row. */
    virtual void value(std::string &out, size_t i, const Value &v) = 0;

    /* True when the acknowledgment of an attention must be a message of
     * its own rather than the end of the cancelled reply. */
    virtual bool ack_in_own_message() const = 0;
};

class FamilySink : public ReplySink {
  public:
    FamilySink(PacketIO &io, TokenEncoder &enc) : io_(io), enc_(enc) {}

    void result_format(const std::vector<Column> &cols) override;
    void compute_formats(const std::vector<ComputeClause> &clauses) override;
    void row(const std::vector<Value> &values) override;
    void compute_row(int id, const std::vector<Value> &values) override;
    void message(const Message &msg) override;
    void done(DoneKind kind, bool more, bool error, int64_t count) override;
    void return_status(int32_t status) override;
    void params(const std::vector<Column> &cols,
            const std::vector<Value> &values) override;
    void database_changed(
            const std::string &new_db, const std::string &old_db) override;
    void transaction_changed(TranChange change) override;
    bool attention() override;
    bool wait_for_attention(int64_t ms) override;

    /* An error of the wire layer itself, ending the statement. */
    void fail(int number, const std::string &text);
    /* Ends the reply: the held DONE goes out as the last one, or a
     * DONE(ATTN) follows everything when the client cancelled. */
    void finish();

  private:
    bool stopped() const { return io_.attention_seen() || io_.broken(); }
    void row_in_pieces(const std::vector<Value> &values);
    void release_status();
    void release_done();

    PacketIO &io_;
    TokenEncoder &enc_;
    std::string held_;         /* the latest DONE, not yet sent */
    bool sent_done_ = false;   /* any DONE produced in this reply */
    bool status_held_ = false; /* a RETURNSTATUS waits in status_ */
    int32_t status_ = 0;
    unsigned calls_ = 0; /* attention() calls, to poll now and then */
};

/* The data of one BULK message, read packet by packet as the statement
 * layer asks for it. */
class WireBulkReader : public BulkReader {
  public:
    WireBulkReader(PacketIO &io, const Packet &first);

    long read(void *buf, size_t n) override;
    int64_t declared_length() const override { return declared_; }

    /* Reads and discards what the statement layer did not consume. */
    void drain();
    /* The client broke the protocol inside the message. */
    bool protocol_error() const { return protocol_error_; }
    /* An attention ended the message before its last packet. */
    bool cut() const { return cut_; }

  private:
    void take(const Packet &pkt);
    bool next();

    PacketIO &io_;
    std::string chunk_; /* the current packet's payload */
    size_t pos_ = 0;    /* next unread byte of chunk_ */
    bool last_ = false; /* chunk_ is the message's last packet */
    bool failed_ = false;
    bool protocol_error_ = false;
    bool cut_ = false;
    int64_t declared_ = -1;
};

/* Message numbers of the wire layer's own errors. */
constexpr int kMsgBadRequest = 7200;
constexpr int kMsgInternal = 7201;

/* Decodes the whole BULK message of a bulk copy in into rows of values,
 * one per column of the table; false, with a reason, when the data does
 * not fit. Each protocol family has its own row layout. */
using BulkRowDecoder = bool (*)(const std::string &data,
        const std::vector<Column> &cols, std::vector<std::vector<Value>> &rows,
        std::string &error);

/* Runs a BULK message through the statement layer and answers it: the
 * rows of an accepted `insert bulk` through `decode` (nullptr where the
 * family has none), otherwise the data of the writetext just executed.
 * Returns false when the connection is to end. */
bool serve_bulk(Session &session, PacketIO &io, FamilySink &sink,
        const Packet &first, BulkRowDecoder decode);

} // namespace standin
