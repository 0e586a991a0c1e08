/*
 * describe.cpp --
 *
 *	What a dynamic statement takes and gives, for the reply to its
 *	prepare (see describe_dynamic in engine.h). Both are found by running
 *	selects that return no rows through a sink that keeps only the
 *	column descriptions: the statement's own select with every `?` made
 *	NULL, and for the placeholders a select of the columns they meet.
 */

#include "engine.h"
#include "sql/lexer.h"
#include "sql/session.h"
#include "sql/translate.h"

#include <string>
#include <vector>

namespace standin {

namespace {

/* Keeps the first result format a batch sends and asks it to stop there;
 * everything else is dropped. */
class FormatSink : public ReplySink {
  public:
    std::vector<Column> cols;
    bool got = false;

    void result_format(const std::vector<Column> &c) override
    {
        if (!got) {
            cols = c;
            got = true;
        }
    }
    void compute_formats(const std::vector<ComputeClause> &) override {}
    void row(const std::vector<Value> &) override {}
    void compute_row(int, const std::vector<Value> &) override {}
    void message(const Message &) override {}
    void done(DoneKind, bool, bool, int64_t) override {}
    void return_status(int32_t) override {}
    void params(
            const std::vector<Column> &, const std::vector<Value> &) override
    {
    }
    void database_changed(const std::string &, const std::string &) override {}
    bool attention() override { return got; }
    bool wait_for_attention(int64_t) override { return true; }
};

/* The columns `select` returns; what it leaves in @@rowcount and @@error
 * is put back, as the client ran nothing. */
std::vector<Column>
columns_of(Session &session, const std::string &select)
{
    FormatSink sink;
    int64_t count = session.last_count;
    int32_t error = session.last_error;
    run_batch(session, select, sink);
    session.last_count = count;
    session.last_error = error;
    return sink.cols;
}

bool
comparison(const Token &t)
{
    static const char *const ops[] = {
            "=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>", nullptr};
    for (int i = 0; ops[i] != nullptr; i++) {
        if (t.op(ops[i])) {
            return true;
        }
    }
    return t.is("like");
}

bool
name_token(const Token &t)
{
    return (t.kind == Tok::Word && t.lower != "null") || t.kind == Tok::Name
           || t.kind == Tok::Temp;
}

/* The statement as written from toks[from] up to toks[to]. */
std::string
text_of(const std::string &sql, const std::vector<Token> &t, size_t from,
        size_t to)
{
    if (from >= to) {
        return "";
    }
    return sql.substr(t[from].begin, t[to - 1].end - t[from].begin);
}

/* The column a placeholder at toks[k] meets: `col op ?`, `? op col` (col
 * may be dotted: t.col), as [from, to) token indices; from == to when
 * none. */
std::pair<size_t, size_t>
compared_column(const std::vector<Token> &t, size_t k)
{
    if (k >= 2 && comparison(t[k - 1]) && name_token(t[k - 2])) {
        size_t b = k - 2;
        while (b >= 2 && t[b - 1].op(".") && name_token(t[b - 2])) {
            b -= 2;
        }
        return {b, k - 1};
    }
    if (k + 2 < t.size() && comparison(t[k + 1]) && name_token(t[k + 2])) {
        size_t e = k + 3;
        while (e + 1 < t.size() && t[e].op(".") && name_token(t[e + 1])) {
            e += 2;
        }
        return {k + 2, e};
    }
    return {k, k};
}

} // namespace

void
describe_dynamic(Session &session, const std::string &sql,
        std::vector<Column> &params, std::vector<Column> &results)
{
    params.clear();
    results.clear();
    std::vector<Token> t;
    LexError err;
    if (!lex(sql, t, err) || t.empty()) {
        return;
    }
    std::vector<size_t> marks;
    std::string nulled; /* the statement with each ? made NULL */
    size_t copied = 0;
    for (size_t k = 0; k < t.size(); k++) {
        if (t[k].op("?")) {
            marks.push_back(k);
            nulled += sql.substr(copied, t[k].begin - copied) + "null";
            copied = t[k].end;
        }
    }
    nulled += sql.substr(copied);
    const std::string &verb = t[0].lower;
    if (verb == "select" && find_top(t, 0, t.size(), {"into"}) == t.size()) {
        results = columns_of(session, nulled);
    }
    if (marks.empty()) {
        return;
    }

    /* The tables the placeholders' columns belong to. */
    size_t from = t.size(), to = t.size();
    if (verb == "select" || verb == "delete") {
        from = find_top(t, 1, t.size(), {"from"}) + 1;
        if (verb == "delete" && from > t.size()) {
            from = 1; /* delete t where ... */
        }
        to = find_top(t, from, t.size(),
                {"where", "group", "order", "having", "union", "compute",
                        "for"});
    } else if (verb == "update") {
        from = 1;
        to = find_top(t, 1, t.size(), {"set"});
    } else if (verb == "insert") {
        from = 1 + (t.size() > 1 && t[1].is("into") ? 1 : 0);
        to = from;
        while (to < t.size() && !t[to].op("(") && !t[to].is("values")
                && !t[to].is("select")) {
            to++;
        }
    }
    std::string tables = text_of(sql, t, from, std::min(to, t.size()));

    /* An insert's values go to the columns of its list, or of the table
     * in order. */
    std::vector<std::pair<size_t, size_t>> targets;
    std::vector<std::string> listed;
    bool by_position = false;
    if (verb == "insert" && to < t.size()) {
        size_t values = to;
        if (t[to].op("(")) {
            size_t close = match_paren(t, to, t.size());
            for (size_t k = to + 1; k < close; k++) {
                if (!t[k].op(",")) {
                    listed.push_back(text_of(sql, t, k, k + 1));
                }
            }
            values = close + 1;
        }
        by_position = listed.empty();
        if (values + 1 < t.size() && t[values].is("values")
                && t[values + 1].op("(")) {
            size_t close = match_paren(t, values + 1, t.size());
            size_t n = 0;
            int depth = 0;
            for (size_t k = values + 2; k < close; k++) {
                if (t[k].op("(")) {
                    depth++;
                } else if (t[k].op(")")) {
                    depth--;
                } else if (t[k].op(",") && depth == 0) {
                    n++;
                } else if (t[k].op("?") && depth == 0) {
                    targets.emplace_back(k, n);
                }
            }
        }
    }

    /* One select of every column a placeholder meets. */
    std::string list;
    std::vector<int> which(marks.size(), -1);
    int count = 0;
    for (size_t m = 0; m < marks.size(); m++) {
        std::string col;
        for (const auto &tg : targets) {
            if (tg.first != marks[m]) {
                continue;
            }
            if (by_position) {
                which[m] = static_cast<int>(tg.second);
            } else if (tg.second < listed.size()) {
                col = listed[tg.second];
            }
        }
        if (col.empty() && which[m] < 0 && !by_position) {
            auto c = compared_column(t, marks[m]);
            if (c.first < c.second) {
                col = text_of(sql, t, c.first, c.second);
            }
        }
        if (!col.empty()) {
            list += (count == 0 ? "" : ", ") + col;
            which[m] = count++;
        }
    }
    std::vector<Column> found;
    if (!tables.empty() && (count > 0 || by_position)) {
        found = columns_of(
                session, "select " + (by_position ? std::string("*") : list)
                                 + " from " + tables + " where 1 = 0");
    }
    for (size_t m = 0; m < marks.size(); m++) {
        Column c;
        if (which[m] >= 0 && static_cast<size_t>(which[m]) < found.size()) {
            c = found[static_cast<size_t>(which[m])];
        } else {
            c.type = SybType::VarChar;
            c.length = 255;
        }
        c.name = "";
        c.nullable = true;
        params.push_back(c);
    }
}

} // namespace standin
