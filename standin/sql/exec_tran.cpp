/*
 * exec_tran.cpp --
 *
 *	Transactions: begin, commit, rollback and save tran.
 */

#include "sql/runner.h"

#include "sql/errors.h"

namespace standin {

// Keeps a nesting count, s_.trancount, over SQLite's single real transaction, so only the
// outermost begin and commit reach the database. The verb picks the branch; a refused request
// returns early through fail(), while the rest end in fail_sqlite() or done(). Any verb other than
// begin, save or commit lands in the rollback branch, so callers must pass only transaction
// statements.
void
Runner::transaction(const Statement &st)
{
    int line = line_of(st);
    const auto &t = st.toks;
    const std::string &v = t[0].lower;
    // The name follows the optional keyword: `save tran x` has it at index 2, `save x` at index 1.
    // Without one it stays empty.
    bool tran =
            t.size() > 1
            && (t[1].is("tran") || t[1].is("transaction") || t[1].is("work"));
    std::string name;
    if (t.size() > 2 && tran) {
        name = t[2].text;
    } else if (t.size() > 1 && !tran) {
        name = t[1].text;
    }
    sqlite3 *db = s_.db.get();
    int rc = SQLITE_OK;
    if (v == "begin") {
        if (!tran) {
            fail(make_message(fam(), kMsgBackend,
                    "begin ... end blocks are not supported by the "
                    "stand-in.",
                    line));
            return;
        }
        // SQLite refuses BEGIN inside a transaction, so an inner begin only raises the count: two
        // begins and two commits send one BEGIN and one COMMIT.
        if (s_.trancount == 0) {
            rc = exec_sql(db, "BEGIN");
            if (rc == SQLITE_OK) {
                sink_.transaction_changed(TranChange::Began);
            }
        }
        if (rc == SQLITE_OK) {
            s_.trancount++;
        }
    } else if (v == "save") {
        if (s_.trancount == 0) {
            fail(make_message(fam(), kMsgSaveNoTran, "", line));
            return;
        }
        rc = exec_sql(db, ("SAVEPOINT " + quote_ident(name)).c_str());
    } else if (v == "commit") {
        if (s_.trancount == 0) {
            fail(make_message(fam(), kMsgCommitNoTran,
                    "The COMMIT TRANSACTION request has no corresponding "
                    "BEGIN TRANSACTION.",
                    line));
            return;
        }
        if (s_.trancount == 1) {
            rc = exec_sql(db, "COMMIT");
            if (rc == SQLITE_OK) {
                sink_.transaction_changed(TranChange::Committed);
            }
        }
        // Lowered only on success: if SQLite refuses the COMMIT, the count stays at 1 and the
        // transaction can still be committed or rolled back.
        if (rc == SQLITE_OK) {
            s_.trancount--;
        }
    } else {
        if (s_.trancount == 0) {
            fail(make_message(fam(), kMsgRollbackNoTran,
                    "The ROLLBACK TRANSACTION request has no corresponding "
                    "BEGIN TRANSACTION.",
                    line));
            return;
        }
        if (!name.empty()) {
            rc = exec_sql(db, ("ROLLBACK TO " + quote_ident(name)).c_str());
        } else {
            rc = exec_sql(db, "ROLLBACK");
            s_.trancount = 0;
            sink_.transaction_changed(TranChange::RolledBack);
        }
    }
    if (rc != SQLITE_OK) {
        fail_sqlite(rc, line);
        return;
    }
    done(false, -1);
}

} // namespace standin
