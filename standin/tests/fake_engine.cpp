/*
 * fake_engine.cpp --
 *
 *	A scripted statement layer for testing the wire layer alone: a few
 *	fixed commands produce fixed replies, so packet, token and attention
 *	handling can be exercised through real clients without SQL.
 *
 *	    select @@spid      one INT4 row with the connection's number
 *	    rows N             N rows of five columns
 *	    types              one row of every type, then one of NULLs
 *	    print TEXT         a message of severity 0
 *	    fail               an error of severity 16 and DONE(ERROR)
 *	    use NAME           a database change
 *	    bigimage N         one IMAGE row of N bytes read from a source
 *	    bigtext N          one TEXT row of N letters read from a source
 *	    national           a row of nvarchar, nchar and ntext values, then
 *	                       one of NULLs
 *	    statusmsg          a return status, then a message, then DONEPROC
 *	    nodone             a row and no DONE at all
 *	    throw              an exception out of the statement layer
 */

#include "engine.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace standin {

class Server {};
class Session {
  public:
    int spid = 0;
    std::string db = "master";
};

void
ServerDeleter::operator()(Server *s) const
{
    delete s;
}
void
SessionDeleter::operator()(Session *s) const
{
    delete s;
}

ServerPtr
open_server(const ServerOptions &, std::string &)
{
    return ServerPtr(new Server);
}

SessionPtr
open_session(Server &, int spid)
{
    SessionPtr s(new Session);
    s->spid = spid;
    return s;
}

namespace {

/* N bytes of a fixed pattern, handed out in pieces. */
class PatternSource : public ValueSource {
  public:
    explicit PatternSource(int64_t n) : n_(n) {}
    int64_t length() const override { return n_; }
    long read(void *buf, size_t n) override
    {
        auto *p = static_cast<unsigned char *>(buf);
        size_t k = 0;
        for (; k < n && pos_ < n_; k++, pos_++) {
            p[k] = static_cast<unsigned char>(pos_ * 7 + pos_ / 251);
        }
        return long(k);
    }

  private:
    int64_t n_;
    int64_t pos_ = 0;
};

/* N letters a, b, c, ... z, a, ..., handed out in pieces. */
class LetterSource : public ValueSource {
  public:
    explicit LetterSource(int64_t n) : n_(n) {}
    int64_t length() const override { return n_; }
    long read(void *buf, size_t n) override
    {
        auto *p = static_cast<char *>(buf);
        size_t k = 0;
        for (; k < n && pos_ < n_; k++, pos_++) {
            p[k] = char('a' + pos_ % 26);
        }
        return long(k);
    }

  private:
    int64_t n_;
    int64_t pos_ = 0;
};

Column
col(const char *name, SybType t, int len, bool nullable = true)
{
    Column c;
    c.name = name;
    c.type = t;
    c.length = len;
    c.nullable = nullable;
    return c;
}

} // namespace

void
run_batch(Session &session, const std::string &sql, ReplySink &sink)
{
    std::istringstream in(sql);
    std::string word;
    in >> word;
    if (sql.rfind("select @@spid", 0) == 0) {
        sink.result_format({col("", SybType::Int, 4, false)});
        Value v;
        v.i = session.spid;
        sink.row({v});
        sink.done(DoneKind::Done, false, false, 1);
    } else if (word == "rows") {
        long n = 0;
        in >> n;
        sink.result_format({col("id", SybType::Int, 4),
                col("name", SybType::VarChar, 30), col("f", SybType::Float, 8),
                col("d", SybType::DateTime, 8), col("m", SybType::Money, 8)});
        std::vector<Value> row(5);
        long i = 0;
        for (; i < n; i++) {
            if ((i & 255) == 0 && sink.attention()) {
                break;
            }
            row[0].i = i;
            row[1].bytes = "name " + std::to_string(i);
            row[2].f = i * 0.5;
            row[3].days = 45349;
            row[3].ticks = 14859150;
            row[4].i = i * 10000 + 1234;
            sink.row(row);
        }
        sink.done(DoneKind::Done, false, false, i);
    } else if (word == "bigimage") {
        int64_t n = 0;
        in >> n;
        Column c = col("i", SybType::Image, 2147483647);
        c.table = "big";
        sink.result_format({c});
        PatternSource source(n);
        Value v;
        v.has_txptr = true;
        v.txptr.fill(1);
        v.timestamp.fill(2);
        v.source = &source;
        sink.row({v});
        sink.done(DoneKind::Done, false, false, 1);
    } else if (word == "bigtext") {
        int64_t n = 0;
        in >> n;
        Column c = col("t", SybType::Text, 2147483647);
        c.table = "big";
        sink.result_format({c});
        LetterSource source(n);
        Value v;
        v.has_txptr = true;
        v.txptr.fill(3);
        v.timestamp.fill(4);
        v.source = &source;
        sink.row({v});
        sink.done(DoneKind::Done, false, false, 1);
    } else if (word == "national") {
        std::vector<Column> cols = {col("nv", SybType::VarChar, 10),
                col("nc", SybType::Char, 3), col("nt", SybType::Text, 100)};
        for (auto &c : cols) {
            c.national = true;
        }
        sink.result_format(cols);
        std::vector<Value> row(3);
        row[0].bytes = "\xe2\x82\xac \xe4\xb8\xad";
        row[1].bytes = "\xc3\xa9";
        row[2].bytes = "n\xc3\xbc";
        row[2].has_txptr = true;
        sink.row(row);
        for (auto &v : row) {
            v.is_null = true;
        }
        sink.row(row);
        sink.done(DoneKind::Done, false, false, 2);
    } else if (word == "statusmsg") {
        sink.return_status(5);
        Message m;
        m.text = "after the status";
        sink.message(m);
        sink.done(DoneKind::DoneProc, false, false, -1);
    } else if (word == "nodone") {
        sink.result_format({col("x", SybType::Int, 4, false)});
        Value v;
        v.i = 3;
        sink.row({v});
    } else if (word == "throw") {
        throw std::runtime_error("thrown on purpose");
    } else if (word == "print") {
        Message m;
        m.text = sql.substr(6);
        sink.message(m);
        sink.done(DoneKind::Done, false, false, -1);
    } else if (word == "fail") {
        Message m;
        m.number = 50000;
        m.severity = 16;
        m.text = "failed on purpose";
        sink.message(m);
        sink.done(DoneKind::Done, false, true, -1);
    } else if (word == "use") {
        std::string name;
        in >> name;
        if (name.size() > 2 && name[0] == '[') {
            name = name.substr(1, name.size() - 2);
        }
        sink.database_changed(name, session.db);
        session.db = name;
        sink.done(DoneKind::Done, false, false, -1);
    } else if (word == "wait") {
        long ms = 0;
        in >> ms;
        bool cancelled = sink.wait_for_attention(ms);
        sink.done(DoneKind::Done, false, cancelled, -1);
    } else {
        Message m;
        m.number = 102;
        m.severity = 15;
        m.text = "Incorrect syntax near '" + word + "'.";
        sink.message(m);
        sink.done(DoneKind::Done, false, true, -1);
    }
}

/* The scripted layer keeps no options and describes nothing. */
bool
session_option(const Session &, const std::string &, int64_t &)
{
    return false;
}

void
describe_dynamic(Session &, const std::string &, std::vector<Column> &,
        std::vector<Column> &)
{
}

/* Every BULK message is the data of a writetext here. */
bool
text_write_pending(const Session &)
{
    return true;
}

void
run_bulk(Session &, BulkReader &data, ReplySink &sink)
{
    char buf[4096];
    long total = 0, n;
    while ((n = data.read(buf, sizeof buf)) > 0) {
        total += n;
    }
    sink.done(DoneKind::Done, false, n < 0, n < 0 ? -1 : total);
}

bool
bulk_copy_columns(Session &, std::vector<Column> &)
{
    return false; /* the scripted layer takes no bulk copy */
}

void
bulk_copy_rows(Session &, const std::vector<std::vector<Value>> &,
        const std::string &, ReplySink &sink)
{
    sink.done(DoneKind::Done, false, true, -1);
}

} // namespace standin
