/*
 * procs.h --
 *
 *	Stored procedures: kept as their source text in each database's
 *	kes_procedures table, so they survive a restart; run by the same
 *	statement runner as a batch, in a Frame of their own.
 */

#pragma once

#include "batch.h"
#include "exec.h"
#include "session.h"

namespace standin {

struct ProcContext {
    Session &s;
    Frame &frame; /* the caller's scope */
    bool more;    /* MORE on the final DONE/DONEPROC */
};

void create_procedure(ProcContext &pc, const Statement &st);
void drop_procedure(ProcContext &pc, const Statement &st);
void exec_procedure(ProcContext &pc, const Statement &st);

} // namespace standin
