/*
 * exec_message.cpp --
 *
 *	Messages: print and raiserror; under the SQL Server family also
 *	throw, the messages sp_addmessage adds, and the error functions of a
 *	catch block.
 */

#include "sql/runner.h"

#include "sql/decimal.h"
#include "sql/errors.h"

#include <cstdio>
#include <cstring>

namespace standin {

namespace {

/* `fmt` with its printf-style conversions (%d, %i, %u, %s, %x, %X, %o,
 * with flags, width, precision and the h, l, I64 sizes; %% for a percent
 * sign) filled from `args` in order, as SQL Server fills a raiserror
 * message. A NULL argument prints as "(null)"; a missing one leaves
 * nothing. */
std::string
printf_style(const std::string &fmt, const std::vector<SqlValue> &args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            i++;
            continue;
        }
        size_t j = i + 1;
        std::string directive = "%";
        // strchr also finds the terminating null of its search string, so a null character in the
        // format has to be ruled out first. The same goes for the conversion letter below.
        while (j < fmt.size() && fmt[j] != '\0'
                && std::strchr("-+ 0#", fmt[j]) != nullptr) {
            directive += fmt[j++];
        }
        bool dot = false;
        while (j < fmt.size()
                && (std::isdigit(static_cast<unsigned char>(fmt[j]))
                        || (fmt[j] == '.' && !dot))) {
            dot = dot || fmt[j] == '.';
            directive += fmt[j++];
        }
        // The size prefix is dropped, not copied, since numbers are held as long long and get "ll"
        // further down. %I64d thus becomes %lld.
        if (fmt.compare(j, 3, "I64") == 0) {
            j += 3;
        } else if (j < fmt.size() && (fmt[j] == 'h' || fmt[j] == 'l')) {
            j++;
        }
        // Not a conversion after all: the text read so far is copied and the loop resumes at the
        // character that stopped the scan. In "%5%d" the "%5" is copied as it stands and "%d" is
        // then read as a conversion of its own.
        if (j >= fmt.size() || fmt[j] == '\0'
                || std::strchr("diuoxXs", fmt[j]) == nullptr) {
            out += fmt.substr(i, j - i);
            i = j - 1;
            continue;
        }
        char conv = fmt[j];
        i = j;
        // The conversion has already been stepped over, so with no argument left it vanishes from
        // the output and the text after it follows.
        if (next >= args.size()) {
            continue;
        }
        const SqlValue &v = args[next++];
        // Each filled conversion is limited to 511 bytes and a terminating null; snprintf cuts
        // what is longer. Literal text of the format does not pass through this buffer.
        char buf[512];
        // A NULL is printed with %s whatever the conversion letter, keeping the flags and width,
        // because "(null)" cannot go through a numeric conversion.
        if (v.cls == SQLITE_NULL) {
            std::snprintf(buf, sizeof buf, (directive + "s").c_str(), "(null)");
        } else if (conv == 's') {
            std::snprintf(
                    buf, sizeof buf, (directive + "s").c_str(), v.s.c_str());
        } else {
            // The argument is made an integer to match the "ll" conversion: a float loses its
            // fraction, and text is read up to its first non-digit, giving 0 if there is no
            // number. With 42, "%05i" runs as "%05lld" and prints 00042.
            long long n = v.cls == SQLITE_FLOAT ? static_cast<long long>(v.f)
                          : v.cls == SQLITE_INTEGER ? v.i
                                                    : std::atoll(v.s.c_str());
            std::snprintf(buf, sizeof buf,
                    (directive + "ll" + (conv == 'i' ? 'd' : conv)).c_str(), n);
        }
        out += buf;
    }
    return out;
}

/* An exact value (money, numeric) as the real server prints it, in
 * place of the stand-in's encoding of it. */
void
as_printed(SqlValue &v)
{
    Decimal exact;
    DecType type;
    // Only text that starts with the marker byte and also decodes is rewritten. Other values stay
    // as they are, and the class remains text, so callers go on using v.s.
    if (v.cls == SQLITE_TEXT && v.s.size() > 1 && v.s[0] == '\x01'
            && decode_decimal(v.s.data(), v.s.size(), exact, type)) {
        v.s = format_decimal(exact);
    }
}

/* The arguments of `toks` between `from` and `to`, split at the commas
 * outside parentheses; an empty span is one empty argument. */
std::vector<std::pair<size_t, size_t>>
split_arguments(const std::vector<Token> &toks, size_t from, size_t to)
{
    std::vector<std::pair<size_t, size_t>> parts = split_commas(toks, from, to);
    // Callers can rely on at least one part. The empty one shows up as first >= second, which they
    // test for and report as a syntax error.
    if (parts.empty()) {
        parts.emplace_back(from, to);
    }
    return parts;
}

} // namespace

/* The text of a print or raiserror: a format with %1!, %2! ... filled from
 * the arguments after it. */
bool
Runner::format_message(const std::vector<Token> &toks, size_t from, size_t to,
        int line, std::string &text)
{
    std::vector<std::pair<size_t, size_t>> parts =
            split_arguments(toks, from, to);
    // Element 0 is the format and the rest are its arguments, so %1! matches index 1 directly.
    std::vector<std::string> args;
    for (auto &p : parts) {
        if (p.first >= p.second) {
            fail(syntax_error(fam(), ",", line));
            return false;
        }
        // A lone string literal is taken as it is, without running a query to evaluate it.
        if (p.second == p.first + 1 && toks[p.first].kind == Tok::String) {
            args.push_back(toks[p.first].text);
            continue;
        }
        SqlValue v;
        if (!eval(toks, p.first, p.second, line, v)) {
            return false;
        }
        as_printed(v);
        args.push_back(v.cls == SQLITE_NULL ? "(null)" : v.s);
    }
    // There is always an element 0 here, since split_arguments gives at least one part and an
    // empty part has already failed.
    const std::string &fmt = args[0];
    text.clear();
    // Placeholders are replaced by number, so they may come in any order or repeat: "%2! of %1!"
    // with 'a' and 'b' gives "b of a". Digits with no ! after them are ordinary text. Inserted
    // text goes straight to the output and is not scanned for further placeholders.
    for (size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] == '%' && i + 1 < fmt.size()
                && std::isdigit(static_cast<unsigned char>(fmt[i + 1]))) {
            size_t j = i + 1;
            int k = 0;
            while (j < fmt.size()
                    && std::isdigit(static_cast<unsigned char>(fmt[j]))) {
                k = k * 10 + (fmt[j] - '0');
                j++;
            }
            if (j < fmt.size() && fmt[j] == '!') {
                // Number 0 would be the format itself, and a number past the last argument has no
                // value; in both cases the placeholder is removed and nothing takes its place.
                if (k >= 1 && static_cast<size_t>(k) < args.size()) {
                    text += args[static_cast<size_t>(k)];
                }
                i = j;
                continue;
            }
        }
        text += fmt[i];
    }
    return true;
}

void
Runner::print(const Statement &st)
{
    int line = line_of(st);
    if (st.toks.size() < 2) {
        fail(syntax_error(fam(), "print", line));
        return;
    }
    std::string text;
    // format_message has already reported the failure, so it is enough to return without calling
    // done().
    if (!format_message(st.toks, 1, st.toks.size(), line, text)) {
        return;
    }
    Message m = make_message(fam(), kMsgPrint, text, line);
    info(m);
    done(false, -1);
}

// Accepts two forms: one in parentheses, which raises 50000 with an optional severity and state,
// and one that starts with a number or a variable and is followed by a message. Both end in
// fail(), so done() is not called.
void
Runner::raiserror(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() >= 2 && t[1].op("(")) {
        /* raiserror('text', severity, state) */
        size_t close = match_paren(t, 1, t.size());
        std::vector<std::pair<size_t, size_t>> parts;
        size_t start = 2;
        for (size_t i = 2; i < close; i++) {
            if (t[i].op(",")) {
                parts.emplace_back(start, i);
                start = i + 1;
            }
        }
        // The last span has no comma after it and is added here, which also guarantees that
        // parts[0] exists.
        parts.emplace_back(start, close);
        std::string text;
        if (!format_message(t, parts[0].first, parts[0].second, line, text)) {
            return;
        }
        Message m = make_message(fam(), 50000, text, line);
        // A severity that is left out or empty keeps the value make_message gave it; the state
        // below is handled the same way.
        if (parts.size() > 1 && parts[1].second > parts[1].first) {
            m.severity = std::atoi(t[parts[1].first].text.c_str());
        }
        if (parts.size() > 2 && parts[2].second > parts[2].first) {
            m.state = std::atoi(t[parts[2].first].text.c_str());
        }
        fail(m);
        return;
    }
    if (t.size() < 2
            || (t[1].kind != Tok::Number && t[1].kind != Tok::Variable)) {
        fail(syntax_error(fam(), t.size() < 2 ? "raiserror" : t[1].text, line));
        return;
    }
    int32_t number = 0;
    if (t[1].kind == Tok::Number) {
        number = std::atoi(t[1].text.c_str());
    } else {
        SqlValue v;
        if (!eval(t, 1, 2, line, v)) {
            return;
        }
        number = static_cast<int32_t>(v.i);
    }
    if (number < 17000) {
        /* Numbers below 17000 are the server's own messages. */
        fail(make_message(
                fam(), kMsgBadErrorNumber, std::to_string(number), line));
        return;
    }
    // The comma after the number is optional, so raiserror 20001 'x' and raiserror 20001, 'x' read
    // alike. With nothing after the number, the message text stays empty.
    size_t from = 2;
    if (from < t.size() && t[from].op(",")) {
        from++;
    }
    std::string text;
    if (from < t.size() && !format_message(t, from, t.size(), line, text)) {
        return;
    }
    Message m = make_message(fam(), number, text, line);
    m.severity = 16;
    fail(m);
}

/* raiserror (msg, severity, state [, argument ...]) [with option, ...]:
 * msg a text, a variable holding one, or the number of a message
 * sp_addmessage added. The Sybase family's form without parentheses is
 * refused before the batch runs. */
void
Runner::raiserror_sql_server(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() < 2 || !t[1].op("(")) {
        fail(syntax_error(fam(), t.size() < 2 ? "raiserror" : t[1].text, line));
        return;
    }
    size_t close = match_paren(t, 1, t.size());
    // An opening parenthesis that is never closed gives an index at or past the end, so this must
    // be tested before t[close] is read.
    if (close >= t.size()) {
        fail(syntax_error(fam(), t.back().text, line));
        return;
    }
    auto parts = split_arguments(t, 2, close);
    if (parts.size() < 3) {
        fail(syntax_error(fam(), ")", t[close].line));
        return;
    }
    // Holds the values in the order written: 0 is the message, 1 the severity, 2 the state, and
    // from 3 on the arguments for the format.
    std::vector<SqlValue> vals;
    for (const auto &p : parts) {
        SqlValue v;
        if (p.first >= p.second) {
            fail(syntax_error(fam(), ",", line));
            return;
        }
        if (p.second == p.first + 1 && t[p.first].kind == Tok::String) {
            v.cls = SQLITE_TEXT;
            v.s = t[p.first].text;
        } else if (!eval(t, p.first, p.second, line, v)) {
            return;
        }
        // Done before the value is stored so that a money or numeric argument reaches
        // printf_style, and the integer conversion below, as readable digits.
        as_printed(v);
        vals.push_back(v);
    }
    bool seterror = false, log = false;
    // The options are found by looking for their words anywhere after the parenthesis; the word
    // with, the commas and other words are passed over.
    for (size_t i = close + 1; i < t.size(); i++) {
        seterror = seterror || t[i].is("seterror");
        log = log || t[i].is("log");
    }
    auto integer = [](const SqlValue &v) -> int64_t {
        return v.cls == SQLITE_INTEGER ? v.i
               : v.cls == SQLITE_FLOAT ? static_cast<int64_t>(v.f)
                                       : std::atoll(v.s.c_str());
    };
    int severity = static_cast<int>(integer(vals[1]));
    int state = static_cast<int>(integer(vals[2]));
    // Severity 18 passes without the log option, while 19 needs it. The test uses the severity as
    // written, before a negative one is replaced by that of a stored message.
    if (severity > 18 && !log) {
        fail(make_message(fam(), kMsgSeverityNeedsLog, "", line));
        return;
    }
    // At least three parts were required above, so this range is valid and is empty when no
    // arguments follow the state.
    std::vector<SqlValue> args(vals.begin() + 3, vals.end());
    Message m;
    // The class of the evaluated value decides, so an integer variable is looked up as a message
    // number just like a literal one, while text is itself the format.
    if (vals[0].cls == SQLITE_INTEGER) {
        int64_t number = vals[0].i;
        Server::UserMessage um;
        if (number < 13000 || number == 50000) {
            fail(make_message(
                    fam(), kMsgBadErrorNumber, std::to_string(number), line));
            return;
        }
        if (!s_.server.find_message(static_cast<int32_t>(number), um)) {
            fail(make_message(fam(), kMsgNoSuchMessage,
                    {std::to_string(number), std::to_string(severity),
                            std::to_string(state)},
                    line));
            return;
        }
        m = make_message(
                fam(), kMsgUserDefault, printf_style(um.text, args), line);
        // make_message was called with the default user number, so the real number has to be put
        // in afterwards.
        m.number = static_cast<int32_t>(number);
        // A negative severity asks for the one stored with the message. Only this branch has one,
        // so with a text message a negative severity stays as it is and ends up as information.
        if (severity < 0) {
            severity = um.severity;
        }
    } else {
        m = make_message(
                fam(), kMsgUserDefault, printf_style(vals[0].s, args), line);
    }
    m.severity = severity;
    m.state = state < 0 ? 1 : state;
    if (severity > 10) {
        fail(m);
        return;
    }
    /* Severity 10 and below is information: nothing fails. */
    info(m);
    done(false, -1);
    // Set after done(), so that these are the values in force when the method returns: the
    // statement counts as failed and last_error holds the number, although the client got only
    // information.
    if (seterror) {
        s_.last_error = m.number;
        failed_ = true;
    }
}

/* throw number, message, state; or throw alone in a catch block, which
 * raises the error being handled again. Outside a try block a thrown
 * error ends the batch. */
void
Runner::throw_error(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    Message m;
    if (t.size() == 1) {
        if (s_.handling.empty()) {
            fail(make_message(fam(), kMsgRethrowOutsideCatch, "", line));
            return;
        }
        // The innermost handled error is copied whole, so it is raised again with its first
        // number, severity, state and line instead of those of this throw.
        m = s_.handling.back();
    } else {
        auto parts = split_arguments(t, 1, t.size());
        // Exactly three parts are needed. Unlike raiserror, throw takes no format arguments, and
        // its text is used without looking for % conversions.
        if (parts.size() != 3) {
            fail(syntax_error(fam(), t.back().text, line));
            return;
        }
        std::vector<SqlValue> vals;
        for (const auto &p : parts) {
            SqlValue v;
            if (p.first >= p.second) {
                fail(syntax_error(fam(), ",", line));
                return;
            }
            if (!eval(t, p.first, p.second, line, v)) {
                return;
            }
            vals.push_back(v);
        }
        int64_t number = vals[0].cls == SQLITE_INTEGER
                                 ? vals[0].i
                                 : std::atoll(vals[0].s.c_str());
        // 50000 itself is accepted here, though raiserror refuses it as a message number.
        if (number < 50000) {
            fail(make_message(
                    fam(), kMsgThrowRange, std::to_string(number), line));
            return;
        }
        m = make_message(fam(), kMsgUserDefault, vals[1].s, line);
        m.number = static_cast<int32_t>(number);
        // A state that did not evaluate to an integer becomes 1.
        m.state =
                static_cast<int>(vals[2].cls == SQLITE_INTEGER ? vals[2].i : 1);
    }
    fail(m);
    // Only a throw that really raises its error gets this far. A malformed one has returned
    // earlier with an ordinary error and leaves the flag alone.
    s_.unwinding = true;
}

namespace {

// The pointer is the one register_error_functions passed when it created the function.
Session *
session_of(sqlite3_context *ctx)
{
    return static_cast<Session *>(sqlite3_user_data(ctx));
}

/* The error the innermost catch block running handles, or null. */
const Message *
handled(sqlite3_context *ctx)
{
    // The last element belongs to the innermost catch block. The pointer refers into the session's
    // own list, so use it at once and do not keep it after the list changes.
    Session *s = session_of(ctx);
    return s == nullptr || s->handling.empty() ? nullptr : &s->handling.back();
}

void
fn_error_number(sqlite3_context *ctx, int, sqlite3_value **)
{
    // Outside a catch block no result is set, and SQLite then returns NULL. The other error
    // functions rely on the same rule.
    if (const Message *m = handled(ctx)) {
        sqlite3_result_int64(ctx, m->number);
    }
}

void
fn_error_severity(sqlite3_context *ctx, int, sqlite3_value **)
{
    if (const Message *m = handled(ctx)) {
        sqlite3_result_int(ctx, m->severity);
    }
}

void
fn_error_state(sqlite3_context *ctx, int, sqlite3_value **)
{
    if (const Message *m = handled(ctx)) {
        sqlite3_result_int(ctx, m->state);
    }
}

void
fn_error_line(sqlite3_context *ctx, int, sqlite3_value **)
{
    if (const Message *m = handled(ctx)) {
        sqlite3_result_int(ctx, m->line);
    }
}

void
fn_error_message(sqlite3_context *ctx, int, sqlite3_value **)
{
    if (const Message *m = handled(ctx)) {
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the message can
        // leave the session's list while the result is still in use.
        sqlite3_result_text(ctx, m->text.c_str(),
                static_cast<int>(m->text.size()), SQLITE_TRANSIENT);
    }
}

void
fn_error_procedure(sqlite3_context *ctx, int, sqlite3_value **)
{
    const Message *m = handled(ctx);
    // An error with no procedure name gives NULL too, not an empty string.
    if (m != nullptr && !m->proc.empty()) {
        sqlite3_result_text(ctx, m->proc.c_str(),
                static_cast<int>(m->proc.size()), SQLITE_TRANSIENT);
    }
}

/* The last identity value the connection inserted; NULL before any. */
void
fn_scope_identity(sqlite3_context *ctx, int, sqlite3_value **)
{
    // SQLite reports 0 for a connection that has not inserted a row yet, and in that case no
    // result is set.
    int64_t id = sqlite3_last_insert_rowid(sqlite3_context_db_handle(ctx));
    if (id != 0) {
        sqlite3_result_int64(ctx, id);
    }
}

/* kes_addmessage(number, severity, text, replace): sp_addmessage. */
void
fn_addmessage(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    Session *s = session_of(ctx);
    int64_t number = sqlite3_value_int64(argv[0]);
    // The first number accepted is 50001, which keeps 50000 free for messages raised by text
    // alone.
    if (number <= 50000) {
        fail_function(ctx, 15040,
                "User-defined error messages must have an ID greater than "
                "50000.");
        return;
    }
    Server::UserMessage m;
    m.severity = sqlite3_value_int(argv[1]);
    const unsigned char *text = sqlite3_value_text(argv[2]);
    m.text = text == nullptr ? "" : reinterpret_cast<const char *>(text);
    const unsigned char *rep = sqlite3_value_text(argv[3]);
    // The word is compared in lower case, so REPLACE and replace both work. NULL or other text
    // means that an existing message must not be overwritten.
    bool replace = rep != nullptr
                   && lower(reinterpret_cast<const char *>(rep)) == "replace";
    if (!s->server.add_message(static_cast<int32_t>(number), m, replace)) {
        fail_function(ctx, 15043,
                "You must specify 'REPLACE' to overwrite an existing "
                "message.");
        return;
    }
    // Gives 0 as the result, the way a procedure returns its status on success.
    sqlite3_result_int(ctx, 0);
}

} // namespace

// SQLite keeps functions per connection, so each connection a session opens needs this call,
// including one opened by use. Other dialects do not get these names at all.
void
register_error_functions(sqlite3 *db, Session *session)
{
    if (!sql_server_dialect(session->family())) {
        return;
    }
    struct Fn {
        const char *name;
        int nargs;
        void (*fn)(sqlite3_context *, int, sqlite3_value **);
    };
    // SQLite checks the argument count against this table when it prepares a statement, which is
    // why fn_addmessage can read argv[0] to argv[3] without testing how many there are.
    static const Fn fns[] = {{"error_number", 0, fn_error_number},
            {"error_severity", 0, fn_error_severity},
            {"error_state", 0, fn_error_state},
            {"error_line", 0, fn_error_line},
            {"error_message", 0, fn_error_message},
            {"error_procedure", 0, fn_error_procedure},
            {"scope_identity", 0, fn_scope_identity},
            {"kes_addmessage", 4, fn_addmessage}};
    for (const Fn &f : fns) {
        // The session is handed over as a plain pointer with no destructor, so it must outlive the
        // connection's use of these functions. SQLITE_DETERMINISTIC is not given, as the results
        // change with the error being handled.
        sqlite3_create_function_v2(db, f.name, f.nargs, SQLITE_UTF8, session,
                f.fn, nullptr, nullptr, nullptr);
    }
}

} // namespace standin
