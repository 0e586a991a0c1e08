/*
 * exec_proc.cpp --
 *
 *	Procedures: exec and return.
 */

#include "sql/runner.h"

#include "sql/catalog.h"
#include "sql/errors.h"
#include "sql/procs.h"

namespace standin {

// Carries out return statements and procedure calls, which meet in the Frame. exec_proc parses the
// call, converts the arguments into the variables of a new Frame, runs the body in an inner Runner
// and then reads that frame back for the status, the output values and the failure flag. do_return
// fills in the status that is read there. The frame's kind decides who gets the reply: Done means
// a batch talking to the client, DoneInProc a procedure whose results go to its caller. The
// session s_ is shared by both runners.
void
Runner::do_return(const Statement &st)
{
    int line = line_of(st);
    int32_t status = 0;
    if (st.toks.size() > 1) {
        SqlValue v;
        if (!eval(st.toks, 1, st.toks.size(), line, v)) {
            return;
        }
        status = static_cast<int32_t>(
                v.cls == SQLITE_FLOAT ? static_cast<int64_t>(v.f) : v.i);
    }
    f_.returned = true;
    f_.status = status;
    /* return ends a procedure without a DONE of its own; in a batch it
     * ends the batch, whose reply still needs its last DONE. */
    if (f_.kind == DoneKind::Done) {
        // Cleared before done(), so that the DONE sent next is marked as the last of the reply.
        more_ = false;
        done(false, -1);
    }
}


/* A variable's value in the representation of column type `c`. */
void
Runner::out_value(const SqlValue &v, const Column &c, Value &out)
{
    // read_value() takes an SQLite value, so the variable is passed through a one-row SELECT to
    // get one. The same detour serves wherever assign() is called in this file.
    Stmt q;
    q.prepare(s_.db.get(), "SELECT ?1");
    bind_value(q.get(), 1, v);
    if (sqlite3_step(q.get()) == SQLITE_ROW) {
        read_value(sqlite3_column_value(q.get(), 0), c, s_.textsize, out);
    } else {
        out = Value();
        out.is_null = true;
    }
}

/* exec[ute] [@status =] NAME [[@p =] value [output], ...] */
void
Runner::exec_proc(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    // The word exec may be absent, in which case the name or status variable is the first token.
    size_t i = t[0].is("exec") || t[0].is("execute") ? 1 : 0;
    std::string status_var;
    // Needs a token after the "=". In "exec @r = p" i goes from 1 to 3 and stops on p.
    if (i + 2 < t.size() && t[i].kind == Tok::Variable && t[i + 1].op("=")) {
        status_var = t[i].text;
        // Checked before the call, so an undeclared status variable fails without running the
        // procedure. It also means that the lookup after the run finds an existing entry.
        if (f_.vars.count(lower(status_var)) == 0) {
            fail(must_declare(fam(), status_var, line));
            return;
        }
        i += 2;
    }
    if (i >= t.size() || (t[i].kind != Tok::Word && t[i].kind != Tok::Name)) {
        fail(syntax_error(
                fam(), i < t.size() ? t[i].text : t.back().text, line));
        return;
    }
    /* owner.name, db.owner.name, db..name, as written. */
    std::string name = t[i].text;
    i++;
    // A dot need not be followed by a name: for "db..p" the first round adds only a dot, the
    // second adds a dot and p.
    while (i < t.size() && t[i].op(".")) {
        name += ".";
        i++;
        if (i < t.size()
                && (t[i].kind == Tok::Word || t[i].kind == Tok::Name)) {
            name += t[i].text;
            i++;
        }
    }
    ProcDef def;
    Message err;
    if (!load_procedure(s_, name, def, err, line)) {
        fail(err);
        return;
    }

    /* The arguments, bound to the parameters. */
    Frame callee;
    callee.proc = def.name;
    // Keeps a return in the body from ending the batch, and makes calls from the body report as
    // nested ones.
    callee.kind = DoneKind::DoneInProc;
    // Both vectors are indexed by the parameter's place in the definition, not by the order of the
    // arguments. An empty out_to entry means that no variable is waiting for the value.
    std::vector<char> given(def.params.size(), 0);
    std::vector<std::string> out_to(def.params.size()); /* caller vars */
    size_t pos = 0;
    bool named_seen = false;
    while (i < t.size()) {
        size_t e = i;
        int depth = 0;
        // Only a comma outside parentheses ends an argument, so "f(1, 2), 3" is two arguments. On
        // leaving the loop e is one past the argument's last token.
        while (e < t.size() && !(depth == 0 && t[e].op(","))) {
            if (t[e].op("(")) {
                depth++;
            } else if (t[e].op(")")) {
                depth--;
            }
            e++;
        }
        size_t b = i;
        int idx = -1;
        // Three tokens at least: the name, the "=" and a value. A variable standing alone is a
        // positional argument.
        if (e >= b + 3 && t[b].kind == Tok::Variable && t[b + 1].op("=")) {
            for (size_t k = 0; k < def.params.size(); k++) {
                if (lower(def.params[k].name) == lower(t[b].text)) {
                    idx = static_cast<int>(k);
                }
            }
            if (idx < 0) {
                fail(make_message(
                        fam(), kMsgNoSuchParam, {def.name, t[b].text}, line));
                return;
            }
            b += 2;
            named_seen = true;
        } else {
            if (named_seen) {
                fail(make_message(fam(), 119,
                        "Must pass parameter number " + std::to_string(pos + 1)
                                + " and subsequent parameters as '@name = "
                                  "value'. After the form '@name = value' "
                                  "has been used, all subsequent parameters "
                                  "must be passed in the form '@name = "
                                  "value'.",
                        line));
                return;
            }
            if (pos >= def.params.size()) {
                fail(make_message(fam(), kMsgTooManyArgs, def.name, line));
                return;
            }
            idx = static_cast<int>(pos++);
        }
        // The value is the range from b up to, not including, ve, once a trailing output word is
        // taken off.
        size_t ve = e;
        bool output = false;
        if (ve > b && (t[ve - 1].is("output") || t[ve - 1].is("out"))) {
            output = true;
            ve--;
        }
        // Nothing is left to pass, as between two commas or when the argument is just "output".
        // Reading t[e - 1] is possible because the procedure name always stands before the
        // arguments.
        if (ve <= b) {
            fail(syntax_error(fam(), t[e - 1].text, line));
            return;
        }
        const ProcParam &p = def.params[static_cast<size_t>(idx)];
        Var var;
        var.type = p.type;
        // For "default" given stays 0, so the loop over the remaining parameters supplies the
        // default or reports the parameter as missing.
        if (!(ve == b + 1 && t[b].is("default"))) {
            SqlValue v;
            if (ve == b + 1
                    && (t[b].kind == Tok::Name
                            || (t[b].kind == Tok::Word && !t[b].is("null")))) {
                /* A bare name is a string argument: exec sp_help t */
                v.cls = SQLITE_TEXT;
                v.s = t[b].text;
            } else if (!eval(t, b, ve, line, v)) {
                return;
            }
            /* A remote call's parameter comes through a variable of the
             * stand-in's own, typed as the client sent it: character
             * data in it is read as the number it holds, as for any
             * client parameter (kes_param). */
            bool from_client = ve == b + 1 && t[b].kind == Tok::Variable
                               && lower(t[b].text).rfind("@kes_rpc_", 0) == 0;
            Stmt q;
            q.prepare(s_.db.get(),
                    from_client ? "SELECT kes_param(?1)" : "SELECT ?1");
            bind_value(q.get(), 1, v);
            // Converts to the parameter's type. A value that will not convert ends the call before
            // the body runs.
            if (sqlite3_step(q.get()) == SQLITE_ROW
                    && !assign(var, sqlite3_column_value(q.get(), 0), line)) {
                return;
            }
            given[static_cast<size_t>(idx)] = 1;
        }
        // Only a plain variable can take a value back. With an expression, as in "@a + 1 output",
        // the value is passed in and nothing is returned.
        if (output && ve == b + 1 && t[b].kind == Tok::Variable) {
            out_to[static_cast<size_t>(idx)] = t[b].text;
        }
        callee.vars[lower(p.name)] = var;
        i = e + 1;
    }
    for (size_t k = 0; k < def.params.size(); k++) {
        const ProcParam &p = def.params[k];
        if (given[k]) {
            continue;
        }
        if (!p.has_default) {
            fail(make_message(
                    fam(), kMsgMissingParam, {def.name, p.name}, line));
            return;
        }
        Var var;
        var.type = p.type;
        // A default that is empty or ends in null leaves the variable without a value, which is
        // how assign() stores NULL too.
        if (!p.def.empty() && !p.def.back().is("null")) {
            SqlValue v;
            if (!eval(p.def, 0, p.def.size(), line, v)) {
                return;
            }
            Stmt q;
            q.prepare(s_.db.get(), "SELECT ?1");
            bind_value(q.get(), 1, v);
            if (sqlite3_step(q.get()) == SQLITE_ROW
                    && !assign(var, sqlite3_column_value(q.get(), 0), line)) {
                return;
            }
        }
        callee.vars[lower(p.name)] = var;
    }

    int limit = fam().proc_nesting;
    // Tested before the level is raised: with a limit of 16, a call made at level 15 runs at level
    // 16, and one made at level 16 is refused.
    if (s_.nestlevel >= limit) {
        fail(make_message(fam(), kMsgProcNesting, std::to_string(limit), line));
        return;
    }
    // Every path between the two changes must reach the decrement, or later calls in the session
    // would hit the limit too early.
    s_.nestlevel++;
    {
        Runner inner(s_, callee);
        inner.run(def.body, false);
    }
    s_.nestlevel--;
    // Once stopped, neither the variables nor the client get any results from the call.
    if (stopped()) {
        return;
    }
    // An explicit return wins even if a statement failed earlier. Without one, a failed body gives
    // -6 and any other 0.
    int32_t status = callee.returned ? callee.status : (callee.failed ? -6 : 0);
    if (!status_var.empty()) {
        Var &sv = f_.vars[lower(status_var)];
        Stmt q;
        q.prepare(s_.db.get(), "SELECT ?1");
        sqlite3_bind_int(q.get(), 1, status);
        if (sqlite3_step(q.get()) == SQLITE_ROW) {
            assign(sv, sqlite3_column_value(q.get(), 0), line);
        }
    }
    std::vector<Column> cols;
    std::vector<Value> vals;
    for (size_t k = 0; k < def.params.size(); k++) {
        // Both sides must ask for it: the definition declares the parameter as output and the
        // caller passed a variable with the output word.
        if (!def.params[k].output || out_to[k].empty()) {
            continue;
        }
        const Var &cv = callee.vars[lower(def.params[k].name)];
        auto it = f_.vars.find(lower(out_to[k]));
        if (it != f_.vars.end()) {
            Stmt q;
            q.prepare(s_.db.get(), "SELECT ?1");
            bind_value(q.get(), 1, cv.value);
            if (sqlite3_step(q.get()) == SQLITE_ROW) {
                // The last argument turns off assign()'s implicit flag, which matters only for
                // money and decimal targets, where it is handed to convert_decimal().
                assign(it->second, sqlite3_column_value(q.get(), 0), line,
                        false);
            }
        }
        // The client sees the parameter's own type and name, whatever the type of the caller's
        // variable.
        Column c = def.params[k].type;
        c.name = def.params[k].name;
        c.nullable = c.type != SybType::Bit || bit_is_nullable();
        Value v;
        out_value(cv.value, c, v);
        cols.push_back(c);
        vals.push_back(v);
    }
    // Passes the failure up. If this runner is itself inside a procedure that never reaches a
    // return, its caller in turn sees f_.failed and gets -6.
    if (callee.failed) {
        failed_ = true;
        f_.failed = true;
    }
    if (f_.kind == DoneKind::Done) {
        // The client gets the return status first, then the output parameters if there are any,
        // then the DONE that closes the procedure.
        sink_.return_status(status);
        if (!cols.empty()) {
            sink_.params(cols, vals);
        }
        sink_.done(DoneKind::DoneProc, more_, callee.failed, -1);
    } else {
        /* A nested call reports to its caller only. */
        sink_.done(DoneKind::DoneInProc, more_, callee.failed, -1);
    }
    // After a failure last_error is left as it is, so that the next statement can still read it.
    if (!failed_) {
        s_.last_error = 0;
    }
}

} // namespace standin
