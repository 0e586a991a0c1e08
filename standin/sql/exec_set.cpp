/*
 * exec_set.cpp --
 *
 *	Variables and set: declare, assignment (set @v, select @v = ...)
 *	and the set options.
 */

#include "sql/runner.h"

#include "sql/catalog.h"
#include "sql/charset.h"
#include "sql/decimal.h"
#include "sql/errors.h"
#include "sql/moments.h"
#include "sql/typing.h"

#include <cmath>
#include <cstdlib>

namespace standin {

/* Declarations hold for the whole batch or procedure, wherever they
 * stand, as the real server binds them before it runs anything: a declare
 * inside a loop declares once. A bad one stops the batch. */
bool
Runner::declare_all(const std::vector<Statement> &stmts, bool last)
{
    f_.declared = true;
    for (const Statement &st : stmts) {
        if (st.verb() == "declare") {
            // Set before declare(), so that an error reported from there already finds it. A bad
            // declaration ends the batch, so the flag depends on last alone and not on how many
            // statements follow.
            more_ = !last;
            if (!declare(st)) {
                return false;
            }
        }
    }
    return true;
}

// Reads a comma-separated list of names and types and enters each variable in the frame without a
// value. Returns false at the first bad entry, after reporting it; the variables entered before
// that stay in the frame.
bool
Runner::declare(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    size_t i = 1;
    while (i < t.size()) {
        if (t[i].kind != Tok::Variable) {
            fail(syntax_error(fam(), t[i].text, line));
            return false;
        }
        std::string name = t[i].text;
        size_t e = i + 1;
        int depth = 0;
        // Commas inside parentheses belong to the type: "@d decimal(10, 2), @n int" is split only
        // after the closing parenthesis.
        while (e < t.size() && !(depth == 0 && t[e].op(","))) {
            if (t[e].op("(")) {
                depth++;
            } else if (t[e].op(")")) {
                depth--;
            }
            e++;
        }
        std::string type;
        // Glues the type together again for parse_type(). An "as" is dropped only directly after
        // the name, and a space is put in only between two words: "double precision" keeps its
        // space, while "decimal ( 10 , 2 )" becomes "decimal(10,2)".
        for (size_t k = i + 1; k < e; k++) {
            if (t[k].is("as") && k == i + 1) {
                continue;
            }
            type += t[k].text;
            if (t[k].kind == Tok::Word && k + 1 < e
                    && t[k + 1].kind == Tok::Word) {
                type += ' ';
            }
        }
        Var var;
        if (!parse_type(type, var.type)) {
            // The message names the type without its length: "foo(10)" is reported as 'foo'.
            fail(make_message(fam(), 2715,
                    "Can't find type '" + type.substr(0, type.find('(')) + "'.",
                    line));
            return false;
        }
        // The name is kept here as written; the map key is in lower case, so @A and @a are the
        // same variable.
        var.type.name = name;
        // A procedure's parameters are already in its frame when the body starts, so declaring a
        // variable with a parameter's name fails here as well.
        if (f_.vars.count(lower(name)) != 0) {
            fail(make_message(fam(), 134,
                    "The variable name '" + name
                            + "' has already been declared. Variable names "
                              "must be unique within a query batch or stored "
                              "procedure.",
                    line));
            return false;
        }
        f_.vars[lower(name)] = var;
        i = e + 1;
    }
    /* No DONE: the real server sends none for a declare, and a DONE of its
     * own would come between a batch's start and an exec's return status,
     * where DB-Library clients then miss it. */
    return true;
}

// Handles two unrelated forms. With a variable, the expression is run as a query of its own and
// the result goes through assign(). With an option name, the setting is stored in the session s_,
// where it outlasts the batch or procedure that made it.
void
Runner::set(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    if (t.size() < 2) {
        fail(syntax_error(fam(), "set", line));
        return;
    }
    if (t[1].kind == Tok::Variable) {
        /* set @v = expr */
        auto it = f_.vars.find(lower(t[1].text));
        if (it == f_.vars.end()) {
            fail(must_declare(fam(), t[1].text, line));
            return;
        }
        // Four tokens at least, so the expression copied below is never empty.
        if (t.size() < 4 || !t[2].op("=")) {
            fail(syntax_error(
                    fam(), t.size() > 2 ? t[2].text : t[1].text, line));
            return;
        }
        // Turns the assignment into a query that translate() understands: "set @n = @n + 1" is run
        // as "select @n + 1".
        std::vector<Token> sel;
        Token s;
        s.kind = Tok::Word;
        s.text = s.lower = "select";
        sel.push_back(s);
        sel.insert(sel.end(), t.begin() + 3, t.end());
        // Lets translate() look up the declared types of the variables used in the expression.
        VarTypeFn vt = [this](const std::string &n, Column &c) {
            return var_type(n, c);
        };
        cur_toks_ = &sel;
        Translation tr = translate(sel, 0, sel.size(), vt);
        if (!tr.ok) {
            fail(translation_error(fam(), tr, line));
            return;
        }
        Stmt q;
        int rc = q.prepare(s_.db.get(), tr.sql);
        // SQLite can report success and still give no statement when the text holds nothing to
        // run, so both are tested.
        if (rc != SQLITE_OK || !q) {
            fail_sqlite(rc, line);
            return;
        }
        if (!bind(q.get(), tr, line)) {
            return;
        }
        rc = sqlite3_step(q.get());
        if (rc != SQLITE_ROW) {
            fail_sqlite(rc, line);
            return;
        }
        if (!assign(it->second, sqlite3_column_value(q.get(), 0), line)) {
            return;
        }
        // The -1 stands for no row count; assign_rows() passes a real one.
        done(false, -1);
        return;
    }
    const std::string &opt = t[1].lower;
    // Reads the option's value from the third token, which must be a number or a variable. For
    // anything else it returns false, and the caller reports a syntax error.
    auto number = [&](int64_t &out) {
        if (t.size() < 3) {
            return false;
        }
        if (t[2].kind == Tok::Number) {
            out = std::atoll(t[2].text.c_str());
            return true;
        }
        if (t[2].kind == Tok::Variable) {
            SqlValue v;
            if (!eval(t, 2, 3, line, v)) {
                return false;
            }
            out = v.cls == SQLITE_INTEGER ? v.i : std::atoll(v.s.c_str());
            return true;
        }
        return false;
    };
    int64_t n = 0;
    if (opt == "rowcount") {
        if (!number(n)) {
            fail(syntax_error(
                    fam(), t.size() > 2 ? t[2].text : "rowcount", line));
            return;
        }
        // 0 means no limit, as assign_rows() reads it, and a negative number is treated the same
        // way.
        s_.rowcount = n < 0 ? 0 : n;
    } else if (opt == "textsize") {
        if (!number(n)) {
            fail(syntax_error(
                    fam(), t.size() > 2 ? t[2].text : "textsize", line));
            return;
        }
        // Zero or less selects 32768, so the stored size is always positive after this.
        // out_value() hands it to read_value().
        s_.textsize = n <= 0 ? 32768 : n;
    } else if (opt == "nocount") {
        if (t.size() < 3 || (!t[2].is("on") && !t[2].is("off"))) {
            fail(syntax_error(
                    fam(), t.size() > 2 ? t[2].text : "nocount", line));
            return;
        }
        s_.nocount = t[2].is("on");
    } else if (opt == "fmtonly") {
        if (t.size() < 3 || (!t[2].is("on") && !t[2].is("off"))) {
            fail(syntax_error(
                    fam(), t.size() > 2 ? t[2].text : "fmtonly", line));
            return;
        }
        s_.fmtonly = t[2].is("on");
    } else if (opt == "datefirst") {
        // The order of the tests matters: n holds the user's value only once number() has
        // succeeded.
        if (!number(n) || n < 1 || n > 7) {
            fail(syntax_error(
                    fam(), t.size() > 2 ? t[2].text : "datefirst", line));
            return;
        }
        s_.datefirst = static_cast<int>(n);
    }
    /* Other options (ansinull, quoted_identifier, chained, transaction
     * isolation level ...) have no effect on SQLite and are accepted. */
    done(false, -1);
}

/* Converts `v` to the variable's type and stores it; a value the real
 * server would not convert unasked (character data for a number) or that
 * does not fit fails the statement. */
bool
Runner::assign(Var &var, sqlite3_value *v, int line, bool implicit)
{
    SqlValue out; /* the variable keeps its value when this fails */
    // NULL is stored for every type before any conversion is tried, so the code below never sees
    // one as input.
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        var.value = out;
        return true;
    }
    const Column &t = var.type;
    Decimal exact;
    DecType exact_type;
    // Exact decimals are themselves kept as text, as the money and decimal case below does. This
    // test tells them from ordinary character data, which a number variable treats quite
    // differently.
    bool is_exact = decode_decimal(v, exact, exact_type);
    Stmt conversion; /* holds the converted value */
    if (is_number_type(t) && !is_exact && sqlite3_value_type(v) == SQLITE_TEXT
            && dialect().mssql) {
        /* SQL Server converts character data to the variable's type */
        int rc = conversion.prepare(s_.db.get(), "select kes_implicit(?1, ?2)");
        if (rc == SQLITE_OK) {
            std::string type = type_name(t);
            sqlite3_bind_value(conversion.get(), 1, v);
            // SQLite must copy the text, because type goes out of scope at the end of this block
            // while the statement lives on.
            sqlite3_bind_text(conversion.get(), 2, type.c_str(),
                    static_cast<int>(type.size()), SQLITE_TRANSIENT);
            rc = sqlite3_step(conversion.get());
        }
        // Covers both calls: if the prepare fails, the step is skipped and rc still holds the
        // error.
        if (rc != SQLITE_ROW) {
            fail_sqlite(rc, line);
            return false;
        }
        // The new v belongs to the statement's current row, so conversion must not be stepped,
        // reset or destroyed until the switch below is through with v.
        v = sqlite3_column_value(conversion.get(), 0);
        // Looked at again, since the converted value may now be an exact decimal.
        is_exact = decode_decimal(v, exact, exact_type);
    }
    // Text that was not converted above and binary data are refused for a number variable. The
    // column from exists only to word the message.
    if (is_number_type(t) && !is_exact
            && (sqlite3_value_type(v) == SQLITE_TEXT
                    || sqlite3_value_type(v) == SQLITE_BLOB)) {
        Column from;
        from.type = sqlite3_value_type(v) == SQLITE_TEXT ? SybType::VarChar
                                                         : SybType::VarBinary;
        fail(make_message(
                fam(), kMsgConvert, implicit_conversion(from, t), line));
        return false;
    }
    switch (t.type) {
    case SybType::TinyInt:
    case SybType::SmallInt:
    case SybType::Int:
    case SybType::BigInt:
    case SybType::Bit:
        out.cls = SQLITE_INTEGER;
        if (is_exact) {
            Decimal whole;
            rescale(exact, 0, false, whole);
            // The magnitude is 128 bits wide, so it is checked before money_units() yields a
            // 64-bit integer.
            if (whole.mag > static_cast<unsigned __int128>(INT64_MAX)) {
                fail(make_message(fam(), kMsgArithOverflow,
                        "Arithmetic overflow occurred.", line));
                return false;
            }
            out.i = money_units(whole);
        } else {
            // A float loses its fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
            out.i = sqlite3_value_type(v) == SQLITE_FLOAT
                            ? static_cast<int64_t>(
                                    std::trunc(sqlite3_value_double(v)))
                            : sqlite3_value_int64(v);
        }
        // Any whole number other than 0 becomes 1, so 5 is stored as 1.
        if (t.type == SybType::Bit) {
            out.i = out.i != 0;
        }
        break;
    case SybType::Real:
    case SybType::Float:
        out.cls = SQLITE_FLOAT;
        // Goes by way of the decimal's text, so that strtod() picks the double from the full
        // digits.
        out.f = is_exact ? std::strtod(format_decimal(exact).c_str(), nullptr)
                         : sqlite3_value_double(v);
        break;
    case SybType::Money:
    case SybType::SmallMoney:
    case SybType::Numeric:
    case SybType::Decimal: {
        DecType dt;
        dec_type_of(t, dt);
        std::string error;
        // The result is 0 on success and otherwise the number of the message to send, with its
        // text in error. convert_moment() below works the same way.
        int rc = convert_decimal(v, dt, implicit, false, out.s, error);
        if (rc != 0) {
            fail(make_message(fam(), rc, error, line));
            return false;
        }
        out.cls = SQLITE_TEXT;
        break;
    }
    case SybType::DateTime:
    case SybType::SmallDateTime: {
        // Reading the value as a column of this type first brings it to the precision that type
        // can hold; the text is then built from the result.
        Value x;
        Column c = t;
        read_value(v, c, 0, x);
        // out is still empty here, so leaving the switch stores NULL.
        if (x.is_null) {
            break;
        }
        DateTime dt;
        dt.days = x.days;
        // Datetime ticks are 1/300 second, turned into milliseconds and rounded: 1 tick gives 11 /
        // 3 = 3, 2 give 21 / 3 = 7 and 3 give 31 / 3 = 10. Smalldatetime counts minutes, so 90
        // gives 5400000.
        dt.ms = t.type == SybType::DateTime ? static_cast<int32_t>(
                        (static_cast<int64_t>(x.ticks) * 10 + 1) / 3)
                                            : x.ticks * 60000;
        out.cls = SQLITE_TEXT;
        out.s = format_datetime(dt);
        break;
    }
    case SybType::Date:
    case SybType::Time:
    case SybType::DateTime2:
    case SybType::DateTimeOffset:
    case SybType::UniqueIdentifier: {
        bool null = false;
        std::string error;
        int rc = convert_moment(v, t, false, null, out.s, error);
        if (rc != 0) {
            fail(make_message(fam(), rc, error, line));
            return false;
        }
        // The conversion may itself yield NULL, which must be marked in cls since out.s alone
        // cannot show it.
        out.cls = null ? SQLITE_NULL : SQLITE_TEXT;
        break;
    }
    case SybType::Binary:
    case SybType::VarBinary:
    case SybType::Image:
        out.cls = SQLITE_BLOB;
        out.s.assign(static_cast<const char *>(sqlite3_value_blob(v)),
                static_cast<size_t>(sqlite3_value_bytes(v)));
        // Longer data is cut without an error and shorter data is not padded: a variable of length
        // 4 given 6 bytes keeps the first 4. Image has no such limit.
        if (t.type != SybType::Image
                && static_cast<int>(out.s.size()) > t.length) {
            out.s.resize(static_cast<size_t>(t.length));
        }
        break;
    default:
        out.cls = SQLITE_TEXT;
        if (is_exact) {
            out.s = format_decimal(exact);
        } else {
            out.s.assign(reinterpret_cast<const char *>(sqlite3_value_text(v)),
                    static_cast<size_t>(sqlite3_value_bytes(v)));
        }
        // Done before the cut to length, so that the length applies to the narrowed text.
        if (dialect().mssql && !t.national) {
            out.s = narrow_text(out.s); /* what code page 1252 holds */
        }
        /* Cut to the variable's length as a column's value is (in
         * characters where the family counts them), never padded. */
        fit_to_column(out.s, t, SybType::Text, SybType::Text, ' ');
        break;
    }
    var.value = std::move(out);
    return true;
}

// Runs a select that assigns to variables. Each row overwrites the values of the one before, so
// the last row read decides, and a query without rows leaves the variables as they were.
void
Runner::assign_rows(sqlite3_stmt *q, const Translation &tr, int line)
{
    const int n = sqlite3_column_count(q);
    // There must be one variable for each column: "select @a = x, y" has one name for two columns
    // and is refused before any row is read.
    if (static_cast<int>(tr.assign.size()) != n) {
        fail(make_message(fam(), 141,
                "A SELECT statement that assigns a value to a variable must "
                "not be combined with data-retrieval operations.",
                line));
        return;
    }
    // All names are looked up before the first step, so an undeclared one fails with no variable
    // changed.
    std::vector<Var *> targets;
    for (const std::string &name : tr.assign) {
        auto it = f_.vars.find(lower(name));
        if (it == f_.vars.end()) {
            fail(must_declare(fam(), name, line));
            return;
        }
        targets.push_back(&it->second);
    }
    int64_t rows = 0;
    int rc;
    int64_t limit = s_.rowcount > 0 ? s_.rowcount : -1;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        for (int i = 0; i < n; i++) {
            // A failure ends the statement at once; columns already assigned, in this row or
            // earlier ones, keep their new values.
            if (!assign(*targets[static_cast<size_t>(i)],
                        sqlite3_column_value(q, i), line)) {
                return;
            }
        }
        rows++;
        // Reaching the limit counts as a normal end, hence the change of rc, which the test after
        // the loop would otherwise take for an error. With rowcount 2 the second row's values stay
        // and a third is never fetched.
        if (limit >= 0 && rows >= limit) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        fail_sqlite(rc, line);
        return;
    }
    count_ = rows;
    done(false, rows);
}

} // namespace standin
