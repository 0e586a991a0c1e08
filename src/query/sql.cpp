/*
 * sql.cpp --
 *
 *	kessql: sends one SQL batch on an open connection, synchronously or
 *	asynchronously, after discarding whatever the connection still had
 *	pending and applying the text size and floating-point precision kept
 *	in kesmsg.
 */

#include "kestrin.h"

#include <cstdio>

/* Precision used when kesmsg(floatprec) is not between 1 and 17. */
constexpr int MAX_FLOAT_PRECISION = 17;

/*
 *----------------------------------------------------------------------
 *
 * send_text_size --
 *
 *	Sends the TEXTSIZE option when kesmsg(maxtext) holds a positive
 *	value other than the one last sent from the slot. The option goes
 *	out as a batch of its own, always synchronously; its outcome is
 *	left to the handlers.
 *
 * Side effects:
 *	Updates max_text before anything is sent.
 *
 *----------------------------------------------------------------------
 */

static void
send_text_size(Tcl_Interp *interp, ConnSlot &slot)
{
    int size = leading_integer(get_kesmsg(interp, MSG_MAXTEXT));
    if (size <= 0 || size == slot.max_text) {
        return;
    }
    slot.max_text = size;
    char text[16];
    std::snprintf(text, sizeof text, "%d", size);
    dbsetopt(slot.dbproc, DBTEXTSIZE, text, -1);
    /* The command buffer still holds the previous batch, which dbsqlexec
     * would send again after the option. Without it, dbsqlexec sends the
     * option alone and then reports FAIL, which is ignored. */
    dbfreebuf(slot.dbproc);
    dbsqlexec(slot.dbproc);
    dbcancel(slot.dbproc);
}

/*
 *----------------------------------------------------------------------
 *
 * set_float_format --
 *
 *	Prints the slot's float_format from kesmsg(floatprec).
 *
 *----------------------------------------------------------------------
 */

static void
set_float_format(Tcl_Interp *interp, ConnSlot &slot)
{
    int precision = leading_integer(get_kesmsg(interp, MSG_FLOATPREC));
    if (precision < 1 || precision > MAX_FLOAT_PRECISION) {
        precision = MAX_FLOAT_PRECISION;
    }
    std::snprintf(
            slot.float_format, sizeof slot.float_format, "%%.%dg", precision);
}

/* Records a text as kesmsg(nextrow) and as the result. */
static void
report_next_row(Tcl_Interp *interp, const char *text)
{
    set_kesmsg(interp, MSG_NEXTROW, text);
    set_result(interp, text);
}

/*
 *----------------------------------------------------------------------
 *
 * kessql_cmd --
 *
 *	kessql handle sql_str ?async?
 *
 *----------------------------------------------------------------------
 */

int
kessql_cmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 3, " handle sql_str", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    DBPROCESS *dbproc = slot.dbproc;

    /* The cancel reads what is left of the previous batch, its late
     * messages and errors included; they belong to that batch, not to
     * this one, so the per-command elements are cleared once more. A
     * script that wants them calls kescancel first. */
    dbcancel(dbproc);
    clear_messages(interp);
    forget_slot_errors(index);
    slot.last_results = NO_MORE_RESULTS;
    slot.last_next_row = NO_MORE_ROWS;
    clear_pending_row(slot);
    slot.async_pending = 0;
    poll_expect_reply(index, false);
    if (argc >= 4 && keyword_prefix(argv[3], "async")) {
        slot.async_pending = 1;
    }

    send_text_size(interp, slot);
    set_float_format(interp, slot);

    /* dbcancel leaves the command buffer alone, and dbcmd appends to a
     * batch that was never sent. */
    dbfreebuf(dbproc);
    if (dbcmd(dbproc, argv[2]) == FAIL) {
        return command_failed(interp, index, argv[0], ": dbcmd failed ");
    }
    RETCODE rc = slot.async_pending ? dbsqlsend(dbproc) : dbsqlexec(dbproc);
    if (rc == FAIL) {
        return command_failed(interp, index, argv[0], ": dbsqlexec failed ");
    }
    poll_expect_reply(index, slot.async_pending != 0);
    slot.last_results = NO_MORE_RESULTS;
    slot.last_next_row = NO_MORE_ROWS;

    if (slot.async_pending) {
        report_next_row(interp, "PENDING");
        return TCL_OK;
    }

    rc = dbresults(dbproc);
    if (rc == FAIL) {
        return command_failed(interp, index, argv[0], ": dbresults failed ");
    }
    slot.last_results = rc;
    if (dbhasretstat(dbproc)) {
        char status[16];
        std::snprintf(status, sizeof status, "%d", dbretstatus(dbproc));
        set_kesmsg(interp, MSG_RETSTATUS, status);
    }
    if (rc == NO_MORE_RESULTS) {
        slot.last_next_row = NO_MORE_ROWS;
        report_next_row(interp, "NO_MORE_ROWS");
    } else if (dbrows(dbproc)) {
        slot.last_next_row = REG_ROW;
        report_next_row(interp, "REG_ROW");
    } else {
        slot.last_next_row = NO_MORE_ROWS;
        report_next_row(interp, "NO_MORE_ROWS");
    }
    return TCL_OK;
}
