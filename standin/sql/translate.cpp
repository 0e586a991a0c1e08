/*
 * translate.cpp --
 *
 *	Transact-SQL to SQLite rewriting (see translate.h).
 */

#include "sql/translate.h"

#include "sql/catalog.h"
#include "sql/charset.h"
#include "sql/errors.h"
#include "sql/moments.h"
#include "sql/sqlite_db.h"
#include "sql/typing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>

namespace standin {

size_t
match_paren(const std::vector<Token> &toks, size_t open, size_t to)
{
    int depth = 0;
    for (size_t i = open; i < to; i++) {
        if (toks[i].op("(")) {
            depth++;
        } else if (toks[i].op(")")) {
            depth--;
            if (depth == 0) {
                return i;
            }
        }
    }
    return to;
}

std::string
normalise(const std::vector<Token> &toks, size_t from, size_t to)
{
    std::string r;
    for (size_t i = from; i < to; i++) {
        if (!r.empty()) {
            r += ' ';
        }
        const Token &t = toks[i];
        if (t.kind == Tok::Word || t.kind == Tok::Name) {
            r += t.lower;
        } else if (t.kind == Tok::String) {
            r += quote_string(t.text);
        } else {
            r += t.text;
        }
    }
    return r;
}

std::string
type_text(const std::vector<Token> &t, size_t from, size_t to)
{
    std::string type;
    for (size_t k = from; k < to; k++) {
        type += t[k].text;
        if (t[k].kind == Tok::Word && k + 1 < to
                && t[k + 1].kind == Tok::Word) {
            type += ' ';
        }
    }
    return type;
}

const Token *
source_token(const Translation &tr, const std::vector<Token> &toks, int offset)
{
    if (offset < 0) {
        return nullptr;
    }
    /* The last piece starting at or before the offset, then the first piece
     * from there on that stands for a token. */
    size_t k = 0;
    while (k + 1 < tr.origins.size()
            && tr.origins[k + 1].first <= static_cast<size_t>(offset)) {
        k++;
    }
    for (; k < tr.origins.size(); k++) {
        size_t tok = tr.origins[k].second;
        if (tok != std::string::npos && tok < toks.size()) {
            return &toks[tok];
        }
    }
    return nullptr;
}

const Token &
error_token(sqlite3 *db, const Translation &tr, const std::vector<Token> &toks)
{
    const Token *at = source_token(tr, toks, sqlite3_error_offset(db));
    return at != nullptr ? *at : toks.back();
}

size_t
find_top(const std::vector<Token> &toks, size_t from, size_t to,
        std::initializer_list<const char *> words)
{
    int depth = 0;
    for (size_t i = from; i < to; i++) {
        if (toks[i].op("(")) {
            depth++;
        } else if (toks[i].op(")")) {
            depth--;
        } else if (depth == 0 && toks[i].kind == Tok::Word) {
            for (const char *w : words) {
                if (toks[i].lower == w) {
                    return i;
                }
            }
        }
    }
    return to;
}

/* Splits toks[from, to) at top-level commas. */
std::vector<std::pair<size_t, size_t>>
split_commas(const std::vector<Token> &toks, size_t from, size_t to)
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
    if (start < to || !parts.empty()) {
        parts.emplace_back(start, to);
    }
    return parts;
}

namespace {

/* A type's name without its length, precision or scale. */
std::string
type_base(const std::string &type)
{
    return type.substr(0, type.find('('));
}

class Emitter {
  public:
    Emitter(const std::vector<Token> &toks, const VarTypeFn &vt,
            Translation &out)
        : t_(toks), vt_(vt), out_(out)
    {
    }

    void raw(const std::string &s)
    {
        if (!out_.sql.empty()) {
            out_.sql += ' ';
        }
        out_.origins.emplace_back(out_.sql.size(), src_);
        src_ = std::string::npos;
        out_.sql += s;
    }

    /* The next raw() writes what toks[i] stands for. */
    void source(size_t i) { src_ = i; }

    /* Takes back what was written from `pos` on, to write it again. */
    void rewind(size_t pos)
    {
        out_.sql.resize(pos);
        while (!out_.origins.empty() && out_.origins.back().first >= pos) {
            out_.origins.pop_back();
        }
    }

    struct Seg {
        size_t b, e;
        bool chain;
    };

    /* Emits toks[from, to) rewritten. Arithmetic becomes the stand-in's
     * functions (kes_plus, kes_sub, kes_mul, kes_div, kes_mod, kes_neg),
     * which add numbers and join strings as the real server does and keep
     * money and numeric exact; the additive chains they stand in are found
     * between the tokens that bind more loosely (comparisons, and/or,
     * keywords, commas). A comparison whose sides are exact, or of a type
     * not known before it runs, compares through kes_cmp(); one of a
     * character value with a number is refused (257). */
    void expr(size_t from, size_t to)
    {
        std::vector<Seg> segs;
        size_t i = from;
        while (i < to) {
            if (collate_clause(i, to)) {
                /* one looser token: its name is no operand */
                segs.push_back({i, i + 2, false});
                i += 2;
                continue;
            }
            if (boundary(i, to)) {
                segs.push_back({i, i + 1, false});
                i++;
                continue;
            }
            size_t e = i;
            int depth = 0;
            while (e < to) {
                if (t_[e].op("(")) {
                    depth++;
                } else if (t_[e].op(")")) {
                    depth--;
                } else if (depth == 0 && e > i && boundary(e, to)) {
                    break;
                }
                e++;
            }
            segs.push_back({i, e, true});
            i = e;
        }
        /* where each segment's text begins in out_.sql, to redo one */
        std::vector<size_t> starts(segs.size(), 0);
        for (size_t k = 0; k < segs.size(); k++) {
            const Seg &sg = segs[k];
            starts[k] = out_.sql.size();
            if (sg.chain) {
                chain(sg.b, sg.e);
                continue;
            }
            if (comparison(sg.b) && k > 0 && segs[k - 1].chain
                    && k + 1 < segs.size() && segs[k + 1].chain
                    && !in_assignments(sg.b)) {
                /* the left side is already out: redo it if need be */
                const Seg &l = segs[k - 1], &r = segs[k + 1];
                StaticType tl = static_type(t_, l.b, l.e, vt_);
                StaticType tr = static_type(t_, r.b, r.e, vt_);
                std::string error;
                bool mixed = refuses_implicit(tr, tl, error)
                             || refuses_implicit(tl, tr, error);
                if (mixed && dialect().mssql && well_formed(l.b, l.e)
                        && well_formed(r.b, r.e)) {
                    /* SQLite would compare by storage class: the
                     * character side is converted first */
                    rewind(starts[k - 1]);
                    raw("kes_cmp(");
                    converted(l.b, l.e, tl, tr);
                    raw(",");
                    converted(r.b, r.e, tr, tl);
                    raw(")");
                    source(sg.b);
                    raw(compare_op(t_[sg.b].text));
                    raw("0");
                    k++;
                    continue;
                }
                if (mixed && !dialect().mssql) {
                    refuse(257, error);
                }
                seg_start_ = starts[k - 1];
                if (!tl.null && !tr.null
                        && moment_compare(l, r, tl, tr, sg.b)) {
                    k++;
                    continue;
                }
                bool native = tl.null || tr.null
                              || (tl.known && tr.known && !is_exact_type(tl.col)
                                      && !is_exact_type(tr.col))
                              || !well_formed(l.b, l.e)
                              || !well_formed(r.b, r.e);
                if (!native) {
                    rewind(starts[k - 1]);
                    raw("kes_cmp(");
                    chain(l.b, l.e);
                    raw(",");
                    chain(r.b, r.e);
                    raw(")");
                    source(sg.b);
                    raw(compare_op(t_[sg.b].text));
                    raw("0");
                    k++;
                    continue;
                }
            }
            if ((t_[sg.b].is("between") || t_[sg.b].is("in")) && k > 0) {
                size_t consumed = membership(segs, k, starts);
                if (consumed > 0) {
                    k += consumed;
                    continue;
                }
            }
            if (in_assignments(sg.b) && t_[sg.b].op("=") && k > 0
                    && segs[k - 1].chain && k + 1 < segs.size()
                    && segs[k + 1].chain) {
                /* update ... set col = value */
                StaticType tl =
                        static_type(t_, segs[k - 1].b, segs[k - 1].e, vt_);
                StaticType tr =
                        static_type(t_, segs[k + 1].b, segs[k + 1].e, vt_);
                std::string error;
                if (refuses_implicit(tr, tl, error) && !dialect().mssql) {
                    refuse(257, error);
                }
            }
            one(sg.b, from, to);
        }
    }

    /* A comparison with a date, time, datetime2, datetimeoffset or
     * uniqueidentifier on one side (and not the same type on the other)
     * converts the other side to that type, as the real server does, so
     * that the stored texts compare: `d = '20240229'` finds
     * '2024-02-29'. The left side is already out; false when nothing
     * needs doing. */
    bool moment_compare(const Seg &l, const Seg &r, const StaticType &tl,
            const StaticType &tr, size_t op)
    {
        bool left = tl.known && is_sqlserver_only_type(tl.col.type);
        bool right = tr.known && is_sqlserver_only_type(tr.col.type);
        if (!left && !right) {
            return false;
        }
        if (left && right && tl.col.type == tr.col.type
                && tl.col.scale == tr.col.scale) {
            return false;
        }
        if (!well_formed(l.b, l.e) || !well_formed(r.b, r.e)) {
            return false;
        }
        const Column &to = left ? tl.col : tr.col;
        rewind(seg_start_);
        if (!left) {
            raw("kes_convert(" + quote_string(type_name(to)) + ",");
        }
        chain(l.b, l.e);
        if (!left) {
            raw(")");
        }
        source(op);
        raw(compare_op(t_[op].text));
        if (left) {
            raw("kes_convert(" + quote_string(type_name(to)) + ",");
        }
        chain(r.b, r.e);
        if (left) {
            raw(")");
        }
        return true;
    }

    /* The additive chain toks[b, e) of type `self`, converted to the type
     * of `other` when it is character data and `other` a number. */
    void converted(
            size_t b, size_t e, const StaticType &self, const StaticType &other)
    {
        bool convert = self.known && other.known && is_char_type(self.col)
                       && is_number_type(other.col);
        if (convert) {
            raw("kes_implicit(");
        }
        chain(b, e);
        if (convert) {
            raw("," + quote_string(type_name(other.col)) + ")");
        }
    }

    /* True when toks[b, e) is one operand and its operators: what a
     * rewritten comparison may take for one side. */
    bool well_formed(size_t b, size_t e) const
    {
        auto name = [this](size_t i) {
            return t_[i].kind == Tok::Word || t_[i].kind == Tok::Name
                   || t_[i].kind == Tok::Temp;
        };
        bool want_operand = true;
        for (size_t i = b; i < e; i++) {
            const Token &tk = t_[i];
            if (tk.kind == Tok::Op && !tk.op("(")) {
                bool sign = tk.op("+") || tk.op("-") || tk.op("~");
                bool binary = sign || tk.op("*") || tk.op("/") || tk.op("%")
                              || tk.op("&") || tk.op("|") || tk.op("^");
                if (!(want_operand ? sign : binary)) {
                    return false;
                }
                want_operand = true;
                continue;
            }
            if (!want_operand) {
                return false;
            }
            if (tk.op("(")
                    || (tk.kind == Tok::Word && i + 1 < e
                            && t_[i + 1].op("("))) {
                size_t open = tk.op("(") ? i : i + 1;
                i = match_paren(t_, open, e);
                if (i >= e) {
                    return false;
                }
            } else if (name(i)) {
                while (i + 1 < e && t_[i + 1].op(".")) {
                    i++;
                    if (i + 1 < e && t_[i + 1].op(".")) {
                        i++; /* db..name */
                    }
                    if (i + 1 < e && name(i + 1)) {
                        i++;
                    }
                }
            }
            want_operand = false;
        }
        return !want_operand;
    }

    /* Fails the translation with message `number` (the first one wins). */
    void refuse(int number, const std::string &text)
    {
        if (out_.error_number == 0) {
            out_.ok = false;
            out_.error_number = number;
            out_.error_text = text;
        }
    }

    /* Top-level `=` in [assign_from, assign_to) are assignments. */
    size_t assign_from = 0, assign_to = 0;
    /* A table's definition: its constants (defaults) are kept as
     * written. */
    bool definition = false;

  private:
    /* A run of tokens expr() emits as one: an additive chain, or one
     * looser token. */
    /* x [not] between a and b, x [not] in (a, b, ...) at segs[k] (the
     * keyword), when x or a bound is exact or of a type not known
     * beforehand: kes_between() or kes_in(), which compare as kes_cmp().
     * Returns how many segments after k it used, 0 when it left the
     * construct to SQLite. */
    size_t membership(const std::vector<Seg> &segs, size_t k,
            const std::vector<size_t> &starts)
    {
        bool negated = segs[k - 1].b + 1 == segs[k - 1].e && !segs[k - 1].chain
                       && t_[segs[k - 1].b].is("not");
        size_t xi = negated ? k - 2 : k - 1;
        if ((negated && k < 2) || !segs[xi].chain) {
            return 0;
        }
        const Seg &x = segs[xi];
        if (!well_formed(x.b, x.e)) {
            return 0; /* SQLite reports what is wrong with it */
        }
        auto exact_or_unknown = [this](const Seg &sg) {
            StaticType st = static_type(t_, sg.b, sg.e, vt_);
            return !st.null && (!st.known || is_exact_type(st.col));
        };
        std::vector<std::pair<size_t, size_t>> items;
        size_t used = 0;
        if (t_[segs[k].b].is("between")) {
            if (k + 3 >= segs.size() || !segs[k + 1].chain
                    || !t_[segs[k + 2].b].is("and") || !segs[k + 3].chain) {
                return 0;
            }
            items = {{segs[k + 1].b, segs[k + 1].e},
                    {segs[k + 3].b, segs[k + 3].e}};
            used = 3;
        } else {
            if (k + 1 >= segs.size() || !segs[k + 1].chain
                    || !t_[segs[k + 1].b].op("(")
                    || match_paren(t_, segs[k + 1].b, segs[k + 1].e)
                               != segs[k + 1].e - 1
                    || t_[segs[k + 1].b + 1].is("select")) {
                return 0;
            }
            items = split_commas(t_, segs[k + 1].b + 1, segs[k + 1].e - 1);
            used = 1;
        }
        bool rewrite = exact_or_unknown(x);
        /* converting, character data among numbers becomes the widest of
         * their types */
        std::vector<StaticType> types = {static_type(t_, x.b, x.e, vt_)};
        StaticType number;
        bool chars = false;
        for (auto &it : items) {
            StaticType st = static_type(t_, it.first, it.second, vt_);
            rewrite = rewrite || (st.known && is_exact_type(st.col));
            types.push_back(st);
        }
        for (const StaticType &st : types) {
            if (st.known && is_number_type(st.col)) {
                number = number.known ? wider(number, st) : st;
            }
            chars = chars || (st.known && is_char_type(st.col));
        }
        bool convert = dialect().mssql && chars && number.known;
        if (!rewrite && !convert) {
            return 0;
        }
        auto part = [&](size_t b, size_t e, const StaticType &st, bool one) {
            bool wrap = convert && st.known && is_char_type(st.col);
            if (wrap) {
                raw("kes_implicit(");
            }
            if (one) {
                chain(b, e);
            } else {
                expr(b, e);
            }
            if (wrap) {
                raw("," + quote_string(type_name(number.col)) + ")");
            }
        };
        rewind(starts[xi]);
        if (negated) {
            source(segs[k - 1].b);
            raw("not");
        }
        source(segs[k].b);
        raw(t_[segs[k].b].is("between") ? "kes_between(" : "kes_in(");
        part(x.b, x.e, types[0], true);
        for (size_t n = 0; n < items.size(); n++) {
            raw(",");
            part(items[n].first, items[n].second, types[n + 1], false);
        }
        raw(")");
        return used;
    }

    bool in_assignments(size_t i) const
    {
        return i >= assign_from && i < assign_to;
    }

    static bool comparison(const std::vector<Token> &t, size_t i)
    {
        static const char *const ops[] = {
                "=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>", "=="};
        for (const char *o : ops) {
            if (t[i].op(o)) {
                return true;
            }
        }
        return false;
    }
    bool comparison(size_t i) const { return comparison(t_, i); }

    static std::string compare_op(const std::string &op)
    {
        return op == "!<" ? ">=" : op == "!>" ? "<=" : op;
    }

    /* True when toks[i] binds more loosely than + and - . */
    bool boundary(size_t i, size_t to) const
    {
        const Token &tk = t_[i];
        if (tk.kind == Tok::Op) {
            static const char *const ops[] = {"=", "<>", "!=", "<", ">",
                    "<=", ">=", "!<", "!>", "==", ",", ";", "&", "|", "^",
                    nullptr};
            for (int k = 0; ops[k] != nullptr; k++) {
                if (tk.text == ops[k]) {
                    return true;
                }
            }
            return false;
        }
        return keyword(i, to);
    }

    /* True when toks[i] is one of the words that bind more loosely than
     * + and -, a parenthesis after it or not (`and (`, `in (`, `exists (`
     * are no calls); left( and right( are the functions. */
    bool keyword(size_t i, size_t to) const
    {
        const Token &tk = t_[i];
        if (tk.kind != Tok::Word
                || (i + 1 < to && t_[i + 1].op("(")
                        && (tk.lower == "left" || tk.lower == "right"))) {
            return false;
        }
        static const char *const words[] = {"and", "or", "not", "is", "between",
                "like", "in", "then", "else", "when", "case", "end", "as",
                "from", "where", "group", "order", "by", "having", "union",
                "all", "select", "distinct", "top", "on", "join", "inner",
                "left", "right", "outer", "cross", "values", "set", "into",
                "exists", "escape", "asc", "desc", "collate", "compute", "for",
                "with", "holdlock", "noholdlock", "update", "insert", "delete",
                "default", "primary", "key", "unique", "check", "references",
                "constraint", "null", nullptr};
        for (int k = 0; words[k] != nullptr; k++) {
            if (tk.lower == words[k]) {
                return true;
            }
        }
        return false;
    }

    /* True when toks[i] can end an operand, so a + or - after it is
     * binary. */
    bool operand_end(size_t i) const
    {
        const Token &tk = t_[i];
        return tk.kind != Tok::Op || tk.op(")");
    }

    /* The binary operators among `names` at the top level of [from, to).
     * Empty, with `whole` false, when one of them has no operand on a side
     * within the span (its operand lies past a keyword): the span then goes
     * out as written. */
    std::vector<size_t> binary_ops(size_t from, size_t to,
            std::initializer_list<const char *> names, bool &whole) const
    {
        std::vector<size_t> ops;
        whole = true;
        int depth = 0;
        for (size_t k = from; k < to; k++) {
            if (t_[k].op("(")) {
                depth++;
            } else if (t_[k].op(")")) {
                depth--;
            } else if (depth == 0 && k > from && operand_end(k - 1)) {
                for (const char *n : names) {
                    if (t_[k].op(n)) {
                        ops.push_back(k);
                    }
                }
            }
        }
        if (!ops.empty() && ops.back() + 1 >= to) {
            whole = false;
            ops.clear();
        }
        return ops;
    }

    /* Emits `parts` separated by the operators at `ops`, each operator
     * folding what is before it into fn(left, right). */
    template <typename Part>
    void fold(size_t from, size_t to, const std::vector<size_t> &ops,
            const char *(*fn)(const Token &), Part part)
    {
        std::vector<std::string> left(ops.size()), right(ops.size());
        if (dialect().mssql) {
            mixed_operands(from, to, ops, left, right);
        }
        auto open = [this](const std::string &type) {
            if (!type.empty()) {
                raw("kes_implicit(");
            }
        };
        auto close = [this](const std::string &type) {
            if (!type.empty()) {
                raw("," + quote_string(type) + ")");
            }
        };
        for (size_t k = ops.size(); k-- > 0;) {
            raw(std::string(fn(t_[ops[k]])) + "(");
            open(left[k]);
        }
        part(from, ops[0]);
        for (size_t j = 0; j < ops.size(); j++) {
            size_t next = j + 1 < ops.size() ? ops[j + 1] : to;
            close(left[j]);
            source(ops[j]);
            raw(",");
            open(right[j]);
            part(ops[j] + 1, next);
            close(right[j]);
            raw(")");
        }
    }

    /* Where operator ops[j] has character data on one side and a number
     * on the other, the number's type, in left[j] when what comes before
     * the operator converts and in right[j] when its right operand does:
     * SQL Server converts the character side by data type precedence.
     * Types not known before the statement runs convert nothing. */
    void mixed_operands(size_t from, size_t to, const std::vector<size_t> &ops,
            std::vector<std::string> &left, std::vector<std::string> &right)
    {
        StaticType acc = static_type(t_, from, ops[0], vt_);
        for (size_t j = 0; j < ops.size() && acc.known; j++) {
            size_t next = j + 1 < ops.size() ? ops[j + 1] : to;
            StaticType r = static_type(t_, ops[j] + 1, next, vt_);
            if (!r.known) {
                return;
            }
            bool lc = is_char_type(acc.col), rc = is_char_type(r.col);
            bool ln = is_number_type(acc.col), rn = is_number_type(r.col);
            if (lc && rn) {
                left[j] = type_name(r.col);
                acc = r;
            } else if (ln && rc) {
                right[j] = type_name(acc.col);
            } else if (ln && rn) {
                acc = wider(acc, r);
            } else if (!(lc && rc)) {
                return; /* dates, binaries: as before */
            }
        }
    }

    /* The type of a number op b by precedence: float, then the exact
     * types, then the integers. */
    static StaticType wider(const StaticType &a, const StaticType &b)
    {
        auto rank = [](const Column &c) {
            if (c.type == SybType::Real || c.type == SybType::Float) {
                return 4;
            }
            if (c.type == SybType::Numeric || c.type == SybType::Decimal) {
                return 3;
            }
            if (is_exact_type(c)) {
                return 2;
            }
            return c.type == SybType::BigInt ? 1 : 0;
        };
        return rank(b.col) > rank(a.col) ? b : a;
    }

    static const char *additive(const Token &op)
    {
        return op.op("+") ? "kes_plus" : "kes_sub";
    }
    static const char *multiplicative(const Token &op)
    {
        return op.op("*") ? "kes_mul" : op.op("/") ? "kes_div" : "kes_mod";
    }

    /* An additive chain t0 op t1 op t2 ... */
    void chain(size_t from, size_t to)
    {
        bool whole = true;
        std::vector<size_t> ops = binary_ops(from, to, {"+", "-"}, whole);
        if (!whole) {
            plain(from, to);
            return;
        }
        if (ops.empty()) {
            terms(from, to);
            return;
        }
        if (ops.size() > kNestedOps) {
            long_fold(
                    from, to, ops, [this](size_t b, size_t e) { terms(b, e); });
            return;
        }
        fold(from, to, ops, additive,
                [this](size_t b, size_t e) { terms(b, e); });
    }

    /* A term: factors joined by * / %. */
    void terms(size_t from, size_t to)
    {
        bool whole = true;
        std::vector<size_t> ops = binary_ops(from, to, {"*", "/", "%"}, whole);
        if (!whole) {
            plain(from, to);
            return;
        }
        if (ops.empty()) {
            factor(from, to);
            return;
        }
        if (ops.size() > kNestedOps) {
            long_fold(from, to, ops,
                    [this](size_t b, size_t e) { factor(b, e); });
            return;
        }
        fold(from, to, ops, multiplicative,
                [this](size_t b, size_t e) { factor(b, e); });
    }

    /* Up to this many operators nest as calls; a longer chain goes
     * through kes_chain, a few dozen operands a call. */
    static constexpr size_t kNestedOps = 16;
    static constexpr size_t kFoldOperands = 64;

    /* p0 op p1 op p2 ... as kes_chain('ops', 'types', kes_chain(...), ...):
     * each call takes the result of the one before and the next operands,
     * with the type the value so far converts to before each step (empty
     * for none) as fold gives it; an operand that converts is wrapped as
     * fold wraps it. */
    template <typename Part>
    void long_fold(
            size_t from, size_t to, const std::vector<size_t> &ops, Part part)
    {
        std::vector<std::string> left(ops.size()), right(ops.size());
        if (dialect().mssql) {
            mixed_operands(from, to, ops, left, right);
        }
        std::vector<std::pair<size_t, size_t>> operands;
        size_t b = from;
        for (size_t k : ops) {
            operands.emplace_back(b, k);
            b = k + 1;
        }
        operands.emplace_back(b, to);
        /* chunk c covers operands [c * n, (c + 1) * n), its operators those
         * before each of them (the first chunk's first has none) */
        const size_t n = kFoldOperands;
        size_t chunks = (operands.size() + n - 1) / n;
        for (size_t c = chunks; c-- > 0;) {
            std::string op_text, types;
            size_t first = c * n, last = std::min(operands.size(), first + n);
            for (size_t f = first == 0 ? 1 : first; f < last; f++) {
                if (!op_text.empty()) {
                    types += kArgSeparator;
                }
                op_text += t_[ops[f - 1]].text;
                types += left[f - 1];
            }
            raw("kes_chain(" + quote_string(op_text) + "," + quote_string(types)
                    + ",");
        }
        for (size_t c = 0; c < chunks; c++) {
            size_t first = c * n, last = std::min(operands.size(), first + n);
            for (size_t f = first; f < last; f++) {
                bool wrap = f > 0 && !right[f - 1].empty();
                if (f > 0) {
                    source(ops[f - 1]);
                    raw(",");
                }
                if (wrap) {
                    raw("kes_implicit(");
                }
                part(operands[f].first, operands[f].second);
                if (wrap) {
                    raw("," + quote_string(right[f - 1]) + ")");
                }
            }
            raw(")");
        }
    }

    /* A factor: unary signs and one operand. A negative constant is one
     * constant, so the most negative money and numeric values are
     * written as they are. */
    void factor(size_t from, size_t to)
    {
        if (to > from + 1 && t_[from].op("+")) {
            factor(from + 1, to);
            return;
        }
        if (to > from + 1 && t_[from].op("-")) {
            if (to == from + 2 && t_[from + 1].kind == Tok::Number) {
                source(from + 1);
                raw(number("-" + t_[from + 1].text));
                return;
            }
            source(from);
            raw("kes_neg(");
            factor(from + 1, to);
            raw(")");
            return;
        }
        plain(from, to);
    }

    /* toks[from, to) one construct after another, operators as written. */
    void plain(size_t from, size_t to)
    {
        for (size_t i = from; i < to; i++) {
            i = one(i, from, to);
        }
    }

    /* A numeric constant: an integer as SQLite reads it, a constant with
     * a point (or too large for 64 bits) as an exact numeric. */
    static std::string number(const std::string &text)
    {
        if (text.find_first_of("eE") != std::string::npos) {
            return text;
        }
        if (text.find('.') == std::string::npos) {
            errno = 0;
            char *end = nullptr;
            std::strtoll(text.c_str(), &end, 10);
            if (errno == 0) {
                return text;
            }
        }
        return "kes_dec('" + text + "')";
    }

    /* db..name and db.owner.name: the database becomes the SQLite schema
     * it is attached as (the current one is the main schema under its own
     * name). Returns the index of the dot before the name, or 0 when
     * toks[i] does not start such a prefix. */
    size_t database_prefix(size_t i, size_t to)
    {
        if (i + 3 >= to || !t_[i + 1].op(".")) {
            return 0;
        }
        size_t end = 0;
        if (t_[i + 2].op(".")) {
            end = i + 2;
        } else if ((t_[i + 2].kind == Tok::Word || t_[i + 2].kind == Tok::Name)
                   && t_[i + 3].op(".")) {
            end = i + 3;
        }
        if (end != 0) {
            raw(quote_ident(t_[i].text) + ".");
        }
        if (end == i + 3) {
            /* db.INFORMATION_SCHEMA.NAME */
            if (size_t name = information_schema(i + 2, to)) {
                return name;
            }
        }
        return end;
    }

    /* INFORMATION_SCHEMA.NAME, a view of the SQL Server family, which
     * SQLite knows by that whole name. Returns the index of the name, or 0
     * when toks[i] does not start one. */
    size_t information_schema(size_t i, size_t to)
    {
        if (!dialect().mssql || i + 2 >= to
                || t_[i].lower != "information_schema" || !t_[i + 1].op(".")
                || (t_[i + 2].kind != Tok::Word
                        && t_[i + 2].kind != Tok::Name)) {
            return 0;
        }
        std::string view = "INFORMATION_SCHEMA.";
        for (char c : t_[i + 2].text) {
            view += char(std::toupper(static_cast<unsigned char>(c)));
        }
        raw(quote_ident(view));
        out_.schema_view = true;
        return i + 2;
    }

    /* True when toks[i] starts `collate name` in an expression of the SQL
     * Server family. */
    bool collate_clause(size_t i, size_t to) const
    {
        return dialect().mssql && !definition && t_[i].lower == "collate"
               && i + 1 < to && t_[i + 1].kind == Tok::Word;
    }

    /* `collate name` after an expression of the SQL Server family: the
     * family's own collation (also as database_default, the database's),
     * or Latin1_General_BIN2, which orders by code point and ignores
     * trailing blanks as SQLite's RTRIM does. Any other name is refused as
     * the real server refuses it (448). Returns the index of the name, or
     * 0 when toks[i] does not start one. */
    size_t collation(size_t i, size_t to)
    {
        static const char *const names[][2] = {
                {"sql_latin1_general_cp1_ci_as", kCollationName},
                {"database_default", kCollationName},
                {"latin1_general_bin2", "RTRIM"}};
        if (!collate_clause(i, to)) {
            return 0;
        }
        for (const auto &name : names) {
            if (t_[i + 1].lower == name[0]) {
                raw(std::string("COLLATE ") + name[1]);
                return i + 1;
            }
        }
        refuse(448, "Invalid collation '" + t_[i + 1].text + "'.");
        return i + 1;
    }

    /* Emits the token at i (or a construct starting there); returns the
     * index of the last token consumed. */
    size_t one(size_t i, size_t, size_t to)
    {
        const Token &tk = t_[i];
        source(i);
        bool call = i + 1 < to && t_[i + 1].op("(") && !keyword(i, to);
        switch (tk.kind) {
        case Tok::Word:
            if (call) {
                return function(i, to);
            }
            if (tk.lower == "clustered" || tk.lower == "nonclustered") {
                return i; /* SQLite has one kind of index */
            }
            if (i + 1 < to && t_[i + 1].op(".") && tk.lower == "dbo") {
                return i + 1;
            }
            if (size_t end = information_schema(i, to)) {
                return end;
            }
            if (size_t end = database_prefix(i, to)) {
                return end;
            }
            if (size_t end = collation(i, to)) {
                return end;
            }
            raw(tk.text);
            return i;
        case Tok::Name:
            if (size_t end = information_schema(i, to)) {
                return end;
            }
            if (size_t end = database_prefix(i, to)) {
                return end;
            }
            raw(quote_ident(tk.text));
            return i;
        case Tok::Temp:
            raw(quote_ident(tk.text));
            return i;
        case Tok::String:
            if (dialect().mssql && !definition) {
                /* A constant without N holds what code page 1252 can; every
                 * constant compares in the collation. */
                raw("("
                        + quote_string(
                                tk.national ? tk.text : narrow_text(tk.text))
                        + " COLLATE " + kCollationName + ")");
            } else {
                raw(quote_string(tk.text));
            }
            return i;
        case Tok::Number:
            raw(number(tk.text));
            return i;
        case Tok::Hex: {
            std::string h = tk.text;
            if (h.size() % 2 != 0) {
                h = "0" + h;
            }
            raw("X'" + h + "'");
            return i;
        }
        case Tok::Variable:
            if (dialect().mssql && !definition) {
                /* A variable's text compares in the collation too. */
                raw("(" + param(tk) + " COLLATE " + kCollationName + ")");
                return i;
            }
            raw(param(tk));
            return i;
        case Tok::Global:
            raw(param(tk));
            return i;
        case Tok::Op:
            if (tk.text == "(") {
                size_t close = match_paren(t_, i, to);
                raw("(");
                expr(i + 1, close);
                if (close < to) {
                    source(close);
                    raw(")");
                } else {
                    unclosed(i);
                }
                return close;
            }
            if (tk.text == "?" || tk.text == ":" || tk.text == "$") {
                /* A placeholder of dynamic SQL has its value written in
                 * before the statement gets here; one left in a batch is
                 * a syntax error, as on the real server, never a
                 * parameter of SQLite's. So are SQLite's own `:name` and
                 * `$name`, which the real server's grammar has no place
                 * for. */
                if (out_.ok) {
                    out_.ok = false;
                    out_.error_near = tk.text;
                }
                return i;
            }
            if (tk.text == "!<") {
                raw(">=");
            } else if (tk.text == "!>") {
                raw("<=");
            } else {
                raw(tk.text);
            }
            return i;
        }
        return i;
    }

    /* The parenthesis at toks[open] found no match before toks[to]: when
     * none follows at all, the real server stops at the statement's end. */
    void unclosed(size_t open)
    {
        if (out_.ok && match_paren(t_, open, t_.size()) == t_.size()) {
            out_.ok = false;
            out_.error_near = t_.back().text;
        }
    }

    std::string param(const Token &tk)
    {
        std::string key = tk.kind == Tok::Global ? tk.lower : tk.text;
        auto it = index_.find(key);
        int n;
        if (it == index_.end()) {
            out_.params.push_back(key);
            n = static_cast<int>(out_.params.size());
            index_[key] = n;
        } else {
            n = it->second;
        }
        return "?" + std::to_string(n);
    }

    /* A function call at i: rename or rewrite the ones SQLite spells
     * differently. */
    size_t function(size_t i, size_t to)
    {
        const std::string &name = t_[i].lower;
        size_t close = match_paren(t_, i + 1, to);
        if (close == to) {
            unclosed(i + 1);
        }
        auto args = split_commas(t_, i + 2, close);
        if (name == "convert" && args.size() >= 2) {
            std::string type;
            for (size_t k = args[0].first; k < args[0].second; k++) {
                type += t_[k].text;
                if (t_[k].kind == Tok::Word && k + 1 < args[0].second
                        && t_[k + 1].kind == Tok::Word) {
                    type += ' ';
                }
            }
            Column known_type;
            if (!parse_type(type, known_type)) {
                refuse(2715, "Can't find type '" + type_base(type) + "'.");
            }
            raw("kes_convert(" + quote_string(type) + ",");
            stored(known_type, args[1].first, args[1].second);
            for (size_t a = 2; a < args.size(); a++) {
                raw(",");
                expr(args[a].first, args[a].second);
            }
            raw(")");
            return close;
        }
        if (name == "cast" && args.size() == 1) {
            /* cast(x as T) is convert(T, x) */
            size_t as = find_top(t_, i + 2, close, {"as"});
            if (as < close) {
                std::string type = type_text(t_, as + 1, close);
                Column known_type;
                if (!parse_type(type, known_type)) {
                    refuse(2715, "Can't find type '" + type_base(type) + "'.");
                }
                raw("kes_convert(" + quote_string(type) + ",");
                stored(known_type, i + 2, as);
                raw(")");
                return close;
            }
        }
        if (dialect().mssql && name == "charindex"
                && (args.size() == 2 || args.size() == 3)) {
            /* charindex compares in the collation. */
            raw("kes_charindex(");
            expr(i + 2, close);
            raw(")");
            return close;
        }
        if (name == "charindex" && args.size() == 2) {
            raw("instr(");
            expr(args[1].first, args[1].second);
            raw(",");
            expr(args[0].first, args[0].second);
            raw(")");
            return close;
        }
        if (dialect().mssql && name == "datalength" && args.size() == 1) {
            /* The bytes the server holds: code page 1252 or UTF-16. */
            raw("datalength(kes_bytes(");
            expr(args[0].first, args[0].second);
            raw(national(args[0].first, args[0].second) ? ",1))" : ",0))");
            return close;
        }
        if (dialect().mssql && name == "len" && args.size() == 1) {
            /* len leaves out trailing blanks. */
            raw("length(rtrim(");
            expr(args[0].first, args[0].second);
            raw(",' '))");
            return close;
        }
        static const std::map<std::string, std::string> renames = {
                {"isnull", "ifnull"}, {"len", "length"},
                {"char_length", "length"}, {"substring", "substr"},
                {"str_replace", "replace"}, {"getutcdate", "getdate"},
                {"right", "kes_right"}, {"left", "kes_left"},
                {"sum", "kes_sum"}, {"avg", "kes_avg"}};
        auto it = renames.find(name);
        raw(it != renames.end() ? it->second : t_[i].text);
        raw("(");
        expr(i + 2, close);
        raw(")");
        return close;
    }

    /* True when toks[from, to) is a national character value: an N'...'
     * constant, or a column (t.col too) or variable of nchar, nvarchar or
     * ntext. */
    bool national(size_t from, size_t to) const
    {
        if (to == from + 3 && t_[from + 1].op(".")) {
            from += 2; /* the table's column */
        }
        if (to != from + 1) {
            return false;
        }
        const Token &tk = t_[from];
        if (tk.kind == Tok::String) {
            return tk.national;
        }
        Column c;
        return (tk.kind == Tok::Word || tk.kind == Tok::Name
                       || tk.kind == Tok::Variable)
               && vt_ && vt_(tk.text, c) && c.national;
    }

    /* The value of a conversion to `target`: under the SQL Server family,
     * character data becomes the bytes the server holds when it converts
     * to a binary type, and what code page 1252 holds when it converts to
     * a narrow character type. */
    void stored(const Column &target, size_t from, size_t to)
    {
        bool binary = target.type == SybType::Binary
                      || target.type == SybType::VarBinary
                      || target.type == SybType::Image;
        bool narrow = !target.national
                      && (target.type == SybType::Char
                              || target.type == SybType::VarChar
                              || target.type == SybType::Text);
        if (!dialect().mssql || (!binary && !narrow)) {
            expr(from, to);
            return;
        }
        if (narrow) {
            raw("kes_narrow(");
            expr(from, to);
            raw(")");
            return;
        }
        raw("kes_bytes(");
        expr(from, to);
        raw(national(from, to) ? ",1)" : ",0)");
    }

    const std::vector<Token> &t_;
    const VarTypeFn &vt_;
    Translation &out_;
    size_t seg_start_ = 0; /* where the left side of a comparison began */
    std::map<std::string, int> index_;
    size_t src_ = std::string::npos; /* see source() */
};

/* The type a select item declares by its form alone. */
TypeHint
hint_for(const std::vector<Token> &t, size_t from, size_t to,
        const VarTypeFn &vt)
{
    TypeHint h;
    if (to == from + 1 && t[from].kind == Tok::Variable) {
        Column c;
        if (vt && vt(t[from].text, c)) {
            h.kind = TypeHint::Var;
            h.var = t[from].text;
            h.col = c;
        }
        return h;
    }
    if (to == from + 1 && t[from].kind == Tok::String
            && t[from].text.size() <= 255) {
        /* A string constant is as long as it is ('' is one space). */
        h.kind = TypeHint::Type;
        h.col.type = SybType::VarChar;
        h.col.length = std::max<int>(1, static_cast<int>(t[from].text.size()));
        return h;
    }
    if (to == from + 1 && t[from].kind == Tok::Global) {
        h.kind = TypeHint::Type;
        const std::string &g = t[from].lower;
        if (g == "@@version" || g == "@@servername") {
            h.col.type = SybType::VarChar;
            h.col.length = 255;
        } else {
            h.col.type = SybType::Int;
            h.col.length = 4;
        }
        return h;
    }
    if (to > from + 2 && t[from].kind == Tok::Word && t[from + 1].op("(")
            && match_paren(t, from + 1, to) == to - 1) {
        const std::string &f = t[from].lower;
        if (f == "getdate" || f == "getutcdate") {
            h.kind = TypeHint::Type;
            h.col.type = SybType::DateTime;
            h.col.length = 8;
        } else if ((f == "sysdatetime" || f == "sysdatetimeoffset"
                           || f == "newid")
                   && parse_type(f == "newid"         ? "uniqueidentifier"
                                 : f == "sysdatetime" ? "datetime2"
                                                      : "datetimeoffset",
                           h.col)) {
            h.kind = TypeHint::Type;
        } else if (f == "convert" || f == "cast") {
            /* the type ends at the first comma outside its parentheses */
            size_t comma = from + 2;
            int depth = 0;
            while (comma < to && !(depth == 0 && t[comma].op(","))) {
                depth += t[comma].op("(") ? 1 : t[comma].op(")") ? -1 : 0;
                comma++;
            }
            std::string type = type_text(t, from + 2, comma);
            if (f == "cast") {
                size_t as = find_top(t, from + 2, to - 1, {"as"});
                type = as < to - 1 ? type_text(t, as + 1, to - 1) : "";
            }
            Column c;
            if (parse_type(type, c)) {
                if (type.find('(') == std::string::npos
                        && (c.type == SybType::Char
                                || c.type == SybType::VarChar
                                || c.type == SybType::Binary
                                || c.type == SybType::VarBinary)) {
                    c.length = 30; /* as kes_convert takes it */
                }
                c.nullable = true;
                h.kind = TypeHint::Type;
                h.col = c;
            }
        } else if (f == "datalength" || f == "len" || f == "char_length"
                   || f == "charindex") {
            h.kind = TypeHint::Type;
            h.col.type = SybType::Int;
            h.col.length = 4;
        }
    }
    return h;
}

int
agg_op(const std::string &name)
{
    if (name == "count") {
        return 0x4b;
    }
    if (name == "sum") {
        return 0x4d;
    }
    if (name == "avg") {
        return 0x4f;
    }
    if (name == "min") {
        return 0x51;
    }
    if (name == "max") {
        return 0x52;
    }
    return 0;
}

/* compute agg(x) [, agg(y)] [by a [, b]] ..., from toks[from, to). */
bool
parse_computes(
        const std::vector<Token> &t, size_t from, size_t to, Translation &out)
{
    size_t i = from;
    while (i < to) {
        if (!t[i].is("compute")) {
            out.error_near = t[i].text;
            return false;
        }
        i++;
        ComputeSpec clause;
        while (i < to) {
            if (t[i].kind != Tok::Word || i + 1 >= to || !t[i + 1].op("(")) {
                out.error_near = t[i].text;
                return false;
            }
            ComputeAgg agg;
            agg.op = agg_op(t[i].lower);
            if (agg.op == 0) {
                out.error_near = t[i].text;
                return false;
            }
            size_t close = match_paren(t, i + 1, to);
            if (close == to) {
                out.error_near = t[i].text;
                return false;
            }
            agg.arg = normalise(t, i + 2, close);
            clause.aggs.push_back(agg);
            i = close + 1;
            if (i < to && t[i].op(",")) {
                i++;
                continue;
            }
            break;
        }
        if (i < to && t[i].is("by")) {
            i++;
            size_t end = i;
            while (end < to && !t[end].is("compute")) {
                end++;
            }
            for (auto &p : split_commas(t, i, end)) {
                clause.by.push_back(normalise(t, p.first, p.second));
            }
            i = end;
        }
        out.computes.push_back(clause);
    }
    return true;
}

/* Words that end or join expressions, so never an alias after one. */
bool
keyword(const Token &t)
{
    static const char *const words[] = {"end", "null", "and", "or", "not", "is",
            "then", "else", "when", "case", "like", "between", "in", "escape",
            "distinct", "all", "exists", "collate", nullptr};
    if (t.kind != Tok::Word) {
        return false;
    }
    for (int i = 0; words[i] != nullptr; i++) {
        if (t.lower == words[i]) {
            return true;
        }
    }
    return false;
}

void
translate_select(const std::vector<Token> &t, size_t from, size_t to,
        const VarTypeFn &vt, Translation &out, Emitter &em)
{
    out.is_select = true;
    size_t i = from + 1;
    std::string head = "select";
    if (i < to && (t[i].is("distinct") || t[i].is("all"))) {
        head += " " + t[i].lower;
        i++;
    }
    if (i + 1 < to && t[i].is("top") && t[i + 1].kind == Tok::Number) {
        out.top = std::atoll(t[i + 1].text.c_str());
        i += 2;
    }
    size_t list_end = find_top(t, i, to,
            {"from", "into", "where", "group", "order", "having", "union",
                    "compute", "for"});
    size_t compute = find_top(t, list_end, to, {"compute"});
    /* select ... into T from ...: create T from the select */
    size_t rest = list_end;
    if (list_end < to && t[list_end].is("into") && list_end + 1 < to) {
        const Token &target = t[list_end + 1];
        std::string name = target.kind == Tok::Word ? target.text
                                                    : quote_ident(target.text);
        em.raw(std::string("create ")
                + (target.kind == Tok::Temp ? "temp " : "") + "table " + name
                + " as");
        rest = list_end + 2;
    }
    em.source(from);
    em.raw(head);
    auto items = split_commas(t, i, list_end);
    bool first = true;
    for (auto &p : items) {
        size_t b = p.first, e = p.second;
        if (!first) {
            em.source(b - 1);
            em.raw(",");
        }
        first = false;
        std::string alias;
        if (e >= b + 3 && t[b].kind == Tok::Variable && t[b + 1].op("=")) {
            out.assign.push_back(t[b].text);
            b += 2;
        } else if (e >= b + 3
                   && (t[b].kind == Tok::Word || t[b].kind == Tok::Name
                           || t[b].kind == Tok::String)
                   && t[b + 1].op("=")) {
            alias = t[b].text;
            b += 2;
        }
        size_t expr_end = e;
        std::string name = alias;
        if (alias.empty() && e >= b + 2) {
            /* expr [as] alias */
            const Token &last = t[e - 1];
            bool as = e >= b + 3 && t[e - 2].is("as");
            if ((last.kind == Tok::Word || last.kind == Tok::Name
                        || last.kind == Tok::String)
                    && (as || (t[e - 2].kind != Tok::Op || t[e - 2].op(")")))
                    && !t[e - 2].op(".")
                    && (as || (!keyword(last) && !keyword(t[e - 2])))) {
                name = last.text;
                expr_end = as ? e - 2 : e - 1;
            }
        }
        if (name.empty() && expr_end == b + 1
                && (t[b].kind == Tok::Word || t[b].kind == Tok::Name)) {
            name = t[b].text;
        } else if (name.empty() && expr_end == b + 3 && t[b + 1].op(".")) {
            name = t[b + 2].text; /* t.col */
        }
        out.hints.push_back(hint_for(t, b, expr_end, vt));
        out.items.push_back(normalise(t, b, expr_end));
        out.names.push_back(name);
        size_t span_begin = out.sql.size() + (out.sql.empty() ? 0 : 1);
        em.expr(b, expr_end);
        out.spans.emplace_back(span_begin, out.sql.size());
        if (!name.empty() && expr_end != e) {
            em.source(expr_end);
            em.raw("as " + quote_ident(name));
        } else if (!alias.empty()) {
            em.source(p.first);
            em.raw("as " + quote_ident(alias));
        }
    }
    out.list_end = out.sql.size();
    out.grouped = head != "select"
                  || find_top(t, rest, compute, {"group", "union"}) != compute;
    out.list_end = out.sql.size();
    out.grouped = head != "select"
                  || find_top(t, rest, compute, {"group", "union"}) != compute;
    em.expr(rest, compute);
    if (compute < to && !parse_computes(t, compute, to, out)) {
        out.ok = false;
    }
}

/* create table: #names go to the temp schema; columns are NOT NULL unless
 * declared null, bit columns always; character columns ignore trailing
 * blanks in comparisons. */
void
translate_create_table(
        const std::vector<Token> &t, size_t from, size_t to, Emitter &em)
{
    size_t i = from + 2;
    if (i >= to) {
        em.expr(from, to);
        return;
    }
    em.source(from);
    em.definition = true;
    em.raw(t[i].kind == Tok::Temp ? "create temp table" : "create table");
    size_t open = i + 1;
    while (open < to && !t[open].op("(")) {
        open++;
    }
    em.expr(i, open);
    if (open >= to) {
        return;
    }
    size_t close = match_paren(t, open, to);
    em.source(open);
    em.raw("(");
    bool first = true;
    for (auto &p : split_commas(t, open + 1, close)) {
        if (!first) {
            em.source(p.first - 1);
            em.raw(",");
        }
        first = false;
        size_t b = p.first, e = p.second;
        if (b == e) {
            continue; /* nothing between two commas: SQLite says where */
        }
        bool identity = false;
        for (size_t k = b + 1; k < e; k++) {
            identity = identity || t[k].is("identity");
        }
        if (identity) {
            /* An identity column numbers the rows: SQLite's rowid. */
            em.expr(b, b + 1);
            em.raw("INTEGER PRIMARY KEY AUTOINCREMENT");
            continue;
        }
        static const char *const table_constraints[] = {
                "constraint", "primary", "unique", "check", "foreign", nullptr};
        bool is_constraint = false;
        for (int k = 0; table_constraints[k] != nullptr; k++) {
            is_constraint = is_constraint || t[b].is(table_constraints[k]);
        }
        if (is_constraint) {
            em.expr(b, e);
            continue;
        }
        /* The real server knows no other types than its own. */
        size_t type_end = b + 1;
        int depth = 0;
        static const char *const after_type[] = {"null", "not", "identity",
                "default", "constraint", "primary", "unique", "check",
                "references", "collate", nullptr};
        while (type_end < e) {
            bool stop = false;
            for (int k = 0; depth == 0 && after_type[k] != nullptr; k++) {
                stop = stop || t[type_end].is(after_type[k]);
            }
            if (stop) {
                break;
            }
            depth += t[type_end].op("(") ? 1 : t[type_end].op(")") ? -1 : 0;
            type_end++;
        }
        Column declared;
        std::string type = type_text(t, b + 1, type_end);
        if (type_end > b + 1 && !parse_type(type, declared)) {
            em.refuse(2715, "Can't find type '" + type_base(type) + "'.");
        }
        /* A column is NOT NULL unless it says null, as on the real server;
         * a bit column is NOT NULL even then where a bit cannot be NULL. */
        bool is_bit = !bit_is_nullable() && e > b + 1 && t[b + 1].is("bit");
        bool has_not_null = false;
        bool has_null = false;
        for (size_t k = b + 2; k < e; k++) {
            if (t[k].is("null") && t[k - 1].is("not")) {
                has_not_null = true;
            } else if (t[k].is("null") && !t[k - 1].is("default")) {
                has_null = true;
            }
        }
        for (size_t k = b; k < e; k++) {
            if (is_bit && k > b + 1 && t[k].is("null") && !t[k - 1].is("not")
                    && !t[k - 1].is("default")) {
                continue; /* a bit column cannot hold NULL */
            }
            if (k > b + 1 && k < type_end && t[k].is("max")
                    && t[k - 1].op("(")) {
                /* varchar(max): SQLite keeps the length as a number. */
                em.raw(std::to_string(kMaxTypeLength));
                continue;
            }
            em.expr(k, k + 1);
        }
        /* Character columns compare as the real server compares them,
         * trailing blanks ignored. */
        static const char *const chars[] = {
                "char", "varchar", "nchar", "nvarchar", "sysname", nullptr};
        bool is_char = false;
        bool has_collate = false;
        for (int k = 0; chars[k] != nullptr && e > b + 1; k++) {
            is_char = is_char || t[b + 1].is(chars[k]);
        }
        for (size_t k = b + 1; k < e; k++) {
            has_collate = has_collate || t[k].is("collate");
        }
        if (is_char && !has_collate) {
            /* The SQL Server family's collation ignores them too. */
            em.raw(dialect().mssql ? std::string("collate ") + kCollationName
                                   : std::string("collate rtrim"));
        }
        if (!has_not_null && (is_bit || !has_null)) {
            em.raw("not null");
        }
    }
    if (close < to) {
        em.source(close);
    }
    em.raw(")");
    em.expr(close + 1, to);
}

/* insert [into] t [(cols)] values (...): a character value for a numeric
 * column is refused as the Sybase family refuses it (257); the SQL Server
 * family's column store converts it. The columns are looked up by name,
 * or by position as "=N" when the insert names none. */
void
check_insert_values(const std::vector<Token> &t, size_t from, size_t to,
        const VarTypeFn &vt, Emitter &em)
{
    size_t i = from < to && t[from].is("into") ? from + 1 : from;
    if (i >= to || !vt || dialect().mssql) {
        return;
    }
    i++;
    while (i + 1 < to && t[i].op(".")) {
        i += 2; /* owner.table */
    }
    std::vector<std::pair<size_t, size_t>> names;
    if (i < to && t[i].op("(")) {
        size_t close = match_paren(t, i, to);
        names = split_commas(t, i + 1, close);
        i = close + 1;
    }
    if (i + 1 >= to || !t[i].is("values") || !t[i + 1].op("(")) {
        return;
    }
    size_t close = match_paren(t, i + 1, to);
    auto values = split_commas(t, i + 2, close);
    for (size_t k = 0; k < values.size(); k++) {
        StaticType target;
        if (names.empty()) {
            target.known = vt("=" + std::to_string(k), target.col);
        } else if (k < names.size() && names[k].second == names[k].first + 1) {
            target.known = vt(t[names[k].first].text, target.col);
        }
        StaticType value =
                static_type(t, values[k].first, values[k].second, vt);
        std::string error;
        if (refuses_implicit(value, target, error)) {
            em.refuse(257, error);
            return;
        }
    }
}

} // namespace

Translation
translate(const std::vector<Token> &toks, size_t from, size_t to,
        const VarTypeFn &var_type)
{
    Translation out;
    Emitter em(toks, var_type, out);
    if (from >= to) {
        return out;
    }
    const Token &v = toks[from];
    if (v.is("select")) {
        translate_select(toks, from, to, var_type, out, em);
    } else if (v.is("insert")) {
        em.source(from);
        em.raw("insert");
        size_t i = from + 1;
        if (i < to && !toks[i].is("into")) {
            em.raw("into");
        }
        check_insert_values(toks, i, to, var_type, em);
        em.expr(i, to);
    } else if (v.is("update")) {
        size_t set = find_top(toks, from, to, {"set"});
        em.assign_from = set;
        em.assign_to = find_top(toks, set, to, {"from", "where"});
        em.expr(from, to);
    } else if (v.is("delete")) {
        em.source(from);
        em.raw("delete");
        size_t i = from + 1;
        if (i < to && !toks[i].is("from")) {
            em.raw("from");
        }
        em.expr(i, to);
    } else if (v.is("create") && from + 1 < to && toks[from + 1].is("table")) {
        translate_create_table(toks, from, to, em);
    } else {
        em.expr(from, to);
    }
    return out;
}

} // namespace standin
