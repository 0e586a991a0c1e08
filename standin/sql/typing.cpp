/*
 * typing.cpp --
 *
 *	Static types of expressions (see typing.h).
 */

#include "sql/typing.h"

#include "sql/catalog.h"
#include "sql/decimal.h"

#include <cerrno>
#include <cstdlib>

namespace standin {

bool
is_exact_type(const Column &col)
{
    return col.type == SybType::Money || col.type == SybType::SmallMoney
           || col.type == SybType::Numeric || col.type == SybType::Decimal;
}

bool
is_number_type(const Column &col)
{
    switch (col.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit:
    case SybType::Real:
    case SybType::Float:
        return true;
    default:
        return is_exact_type(col);
    }
}

bool
is_char_type(const Column &col)
{
    return col.type == SybType::Char || col.type == SybType::VarChar
           || col.type == SybType::Text;
}

std::string
implicit_conversion(const Column &from, const Column &to)
{
    return implicit_conversion_text(upper_type_name(from), upper_type_name(to));
}

bool
refuses_implicit(
        const StaticType &value, const StaticType &target, std::string &error)
{
    if (!value.known || !target.known) {
        return false;
    }
    if (is_char_type(value.col) && is_number_type(target.col)) {
        error = implicit_conversion(value.col, target.col);
        return true;
    }
    return false;
}

namespace {

StaticType
known(SybType type, int length)
{
    StaticType s;
    s.known = true;
    s.col.type = type;
    s.col.length = length;
    return s;
}

/* A numeric constant's own type: int, numeric(p,s) or float. */
StaticType
number_type(const std::string &text)
{
    if (text.find_first_of("eE") != std::string::npos) {
        return known(SybType::Float, 8);
    }
    if (text.find('.') == std::string::npos) {
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX) {
            return known(SybType::Int, 4);
        }
    }
    Decimal d;
    StaticType s = known(SybType::Numeric, 17);
    if (parse_decimal(text, d)) {
        std::string digits = format_decimal(d);
        int n = 0;
        for (char c : digits) {
            n += c >= '0' && c <= '9';
        }
        s.col.precision = n > d.scale ? n : d.scale + 1;
        s.col.scale = d.scale;
    }
    return s;
}

/* The type named by toks[from, to) in convert() or cast(). */
StaticType
named_type(const std::vector<Token> &t, size_t from, size_t to)
{
    std::string type;
    for (size_t k = from; k < to; k++) {
        type += t[k].text;
        if (t[k].kind == Tok::Word && k + 1 < to
                && t[k + 1].kind == Tok::Word) {
            type += ' ';
        }
    }
    StaticType s;
    s.known = parse_type(type, s.col);
    return s;
}

StaticType
call_type(const std::vector<Token> &t, size_t from, size_t to,
        const VarTypeFn &lookup)
{
    const std::string &f = t[from].lower;
    size_t open = from + 1, close = to - 1;
    size_t comma = open + 1;
    int depth = 0;
    while (comma < close && !(depth == 0 && t[comma].op(","))) {
        depth += t[comma].op("(") ? 1 : t[comma].op(")") ? -1 : 0;
        comma++;
    }
    if (f == "convert") {
        return named_type(t, open + 1, comma);
    }
    if (f == "cast") {
        size_t as = open + 1;
        depth = 0;
        while (as < close && !(depth == 0 && t[as].is("as"))) {
            depth += t[as].op("(") ? 1 : t[as].op(")") ? -1 : 0;
            as++;
        }
        return named_type(t, as + 1, close);
    }
    if (f == "len" || f == "datalength" || f == "char_length"
            || f == "charindex" || f == "count" || f == "object_id") {
        return known(SybType::Int, 4);
    }
    if (f == "getdate" || f == "getutcdate") {
        return known(SybType::DateTime, 8);
    }
    if (f == "sysdatetime" || f == "sysdatetimeoffset" || f == "newid") {
        StaticType st;
        st.known = parse_type(f == "newid"         ? "uniqueidentifier"
                              : f == "sysdatetime" ? "datetime2"
                                                   : "datetimeoffset",
                st.col);
        return st;
    }
    if (f == "upper" || f == "lower" || f == "substring" || f == "left"
            || f == "right" || f == "rtrim" || f == "ltrim"
            || f == "str_replace" || f == "db_name" || f == "user_name"
            || f == "suser_name") {
        return known(SybType::VarChar, 255);
    }
    if (f == "isnull" || f == "coalesce" || f == "sum" || f == "avg"
            || f == "min" || f == "max" || f == "abs" || f == "round") {
        return static_type(t, open + 1, comma, lookup);
    }
    return StaticType();
}

} // namespace

StaticType
static_type(const std::vector<Token> &t, size_t from, size_t to,
        const VarTypeFn &lookup)
{
    StaticType none;
    if (from >= to) {
        return none;
    }
    /* ( expr ), but not a subquery */
    if (t[from].op("(") && match_paren(t, from, to) == to - 1
            && !(from + 1 < to && t[from + 1].is("select"))) {
        return static_type(t, from + 1, to - 1, lookup);
    }
    if ((t[from].op("-") || t[from].op("+")) && to > from + 1) {
        return static_type(t, from + 1, to, lookup);
    }
    if (to == from + 1) {
        const Token &tk = t[from];
        switch (tk.kind) {
        case Tok::String:
            return known(SybType::VarChar,
                    tk.text.empty() ? 1 : static_cast<int>(tk.text.size()));
        case Tok::Number:
            return number_type(tk.text);
        case Tok::Variable:
        case Tok::Word:
        case Tok::Name: {
            if (tk.is("null")) {
                none.null = true;
                return none;
            }
            StaticType s;
            s.known = lookup && lookup(tk.text, s.col);
            return s;
        }
        case Tok::Global:
            return tk.lower == "@@version" || tk.lower == "@@servername"
                           ? known(SybType::VarChar, 255)
                           : known(SybType::Int, 4);
        default:
            return none;
        }
    }
    /* t.col, db..t.col, db.owner.t.col: the column */
    bool dotted = true;
    for (size_t k = from; k < to && dotted; k++) {
        bool name = t[k].kind == Tok::Word || t[k].kind == Tok::Name
                    || t[k].kind == Tok::Temp;
        dotted = (k == to - 1) ? name : (name || t[k].op("."));
    }
    if (dotted && t[to - 2].op(".")) {
        StaticType s;
        s.known = lookup && lookup(t[to - 1].text, s.col);
        return s;
    }
    if (t[from].kind == Tok::Word && t[from + 1].op("(")
            && match_paren(t, from + 1, to) == to - 1) {
        return call_type(t, from, to, lookup);
    }
    /* arithmetic: the widest of the operands */
    std::vector<std::pair<size_t, size_t>> parts;
    bool plus_only = true;
    int depth = 0;
    size_t start = from;
    for (size_t k = from; k < to; k++) {
        if (t[k].op("(")) {
            depth++;
        } else if (t[k].op(")")) {
            depth--;
        } else if (depth == 0 && k > start
                   && (t[k].op("+") || t[k].op("-") || t[k].op("*")
                           || t[k].op("/") || t[k].op("%"))
                   && (t[k - 1].kind != Tok::Op || t[k - 1].op(")"))) {
            parts.emplace_back(start, k);
            plus_only = plus_only && t[k].op("+");
            start = k + 1;
        }
    }
    if (parts.empty()) {
        return none;
    }
    parts.emplace_back(start, to);
    bool exact = false, flt = false, chars = true, ints = true;
    for (auto &p : parts) {
        StaticType s = static_type(t, p.first, p.second, lookup);
        if (!s.known) {
            return none;
        }
        exact = exact || is_exact_type(s.col);
        flt = flt || s.col.type == SybType::Real
              || s.col.type == SybType::Float;
        chars = chars && is_char_type(s.col);
        ints = ints && is_number_type(s.col) && !is_exact_type(s.col)
               && s.col.type != SybType::Real && s.col.type != SybType::Float;
    }
    if (flt) {
        return known(SybType::Float, 8);
    }
    if (exact) {
        StaticType s = known(SybType::Numeric, 17);
        s.col.precision = 38;
        return s;
    }
    if (ints) {
        return known(SybType::Int, 4);
    }
    if (chars && plus_only) {
        return known(SybType::VarChar, 255);
    }
    return none;
}

} // namespace standin
