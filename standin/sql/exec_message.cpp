/*
 * exec_message.cpp --
 *
 *	Messages: print and raiserror.
 */

#include "sql/runner.h"

#include "sql/decimal.h"
#include "sql/errors.h"

namespace standin {

/* The text of a print or raiserror: a format with %1!, %2! ... filled from
 * the arguments after it. */
bool
Runner::format_message(const std::vector<Token> &toks, size_t from, size_t to,
        int line, std::string &text)
{
    std::vector<std::pair<size_t, size_t>> parts;
    int depth = 0;
    size_t start = from;
    for (size_t i = from; i < to; i++) {
        if (toks[i].op("(")) {
            depth++;
        } else if (toks[i].op(")")) {
            depth--;
        } else if (toks[i].op(",") && depth == 0) {
            parts.emplace_back(start, i);
            start = i + 1;
        }
    }
    parts.emplace_back(start, to);
    std::vector<std::string> args;
    for (auto &p : parts) {
        if (p.first >= p.second) {
            fail(syntax_error(",", line));
            return false;
        }
        if (p.second == p.first + 1 && toks[p.first].kind == Tok::String) {
            args.push_back(toks[p.first].text);
            continue;
        }
        SqlValue v;
        if (!eval(toks, p.first, p.second, line, v)) {
            return false;
        }
        Decimal exact;
        DecType type;
        if (v.cls == SQLITE_TEXT && v.s.size() > 1 && v.s[0] == '\x01'
                && decode_decimal(v.s.data(), v.s.size(), exact, type)) {
            v.s = format_decimal(exact); /* as the real server prints it */
        }
        args.push_back(v.cls == SQLITE_NULL ? "(null)" : v.s);
    }
    const std::string &fmt = args[0];
    text.clear();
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
        fail(syntax_error("print", line));
        return;
    }
    std::string text;
    if (!format_message(st.toks, 1, st.toks.size(), line, text)) {
        return;
    }
    Message m = make_message(kMsgPrint, text, line);
    info(m);
    done(false, -1);
}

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
        parts.emplace_back(start, close);
        std::string text;
        if (!format_message(t, parts[0].first, parts[0].second, line, text)) {
            return;
        }
        Message m = make_message(50000, text, line);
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
        fail(syntax_error(t.size() < 2 ? "raiserror" : t[1].text, line));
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
        fail(make_message(kMsgBadErrorNumber,
                "Error number " + std::to_string(number)
                        + " is invalid. The number must be from 17000 "
                          "through 2147483647.",
                line));
        return;
    }
    size_t from = 2;
    if (from < t.size() && t[from].op(",")) {
        from++;
    }
    std::string text;
    if (from < t.size() && !format_message(t, from, t.size(), line, text)) {
        return;
    }
    Message m = make_message(number, text, line);
    m.severity = 16;
    fail(m);
}

} // namespace standin
