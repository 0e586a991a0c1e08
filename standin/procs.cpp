/*
 * procs.cpp --
 *
 *	Stored procedures (see procs.h).
 */

#include "procs.h"

#include "errors.h"

namespace standin {

static void
not_yet(ProcContext &pc, const Statement &st)
{
    Message m = make_message(kMsgBackend, "procedures are not available yet.",
            st.line + pc.frame.line_base);
    pc.s.sink->message(m);
    pc.s.sink->done(DoneKind::Done, pc.more, true, -1);
}

void
create_procedure(ProcContext &pc, const Statement &st)
{
    not_yet(pc, st);
}

void
drop_procedure(ProcContext &pc, const Statement &st)
{
    not_yet(pc, st);
}

void
exec_procedure(ProcContext &pc, const Statement &st)
{
    Message m = unknown_procedure(
            st.toks.size() > 1 ? st.toks[1].text : "", st.line);
    pc.s.sink->message(m);
    pc.s.sink->done(DoneKind::Done, pc.more, true, -1);
}

} // namespace standin
