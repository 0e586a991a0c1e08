/*
 * handlers.cpp --
 *
 *	The DB-Library error and message handlers: each finds the slot a
 *	report concerns and writes the report into the kesmsg array of
 *	callback_interp.
 */

#include "kestrin.h"

#include <tcl.h>
#include <sybfront.h>
#include <sybdb.h>

#include <cstdio>

/* Index of the slot whose dbopen is running, or -1; set by kesconnect. */
int opening_slot = -1;

/* Per slot: reports being written to kesmsg right now. A trace on kesmsg
 * runs script while DB-Library is in the middle of a call on that
 * connection, so no command may use the connection until it returns. */
static std::array<int, MAX_CONNECTIONS> reporting;

/* Per slot: a DB-Library error was reported since the current command on
 * it began (see command_failed). */
static std::array<bool, MAX_CONNECTIONS> error_reported;

static int match_slot(DBPROCESS *dbproc);
static void set_kesmsg_int(Tcl_Interp *interp, const char *name, int value);

/*
 *----------------------------------------------------------------------
 *
 * match_slot --
 *
 *	Finds the slot a report concerns: the lowest slot holding the
 *	reported DBPROCESS. FreeTDS raises the reports of a dbopen with the
 *	half-built DBPROCESS, which no slot holds yet, so while a dbopen runs
 *	any report that matches no slot, and a null DBPROCESS, belong to the
 *	slot being opened. Otherwise a null DBPROCESS matches the lowest slot
 *	whose dbproc is null, which is the lowest free slot.
 *
 * Results:
 *	The slot index, or -1 when the report concerns no slot.
 *
 *----------------------------------------------------------------------
 */

static int
match_slot(DBPROCESS *dbproc)
{
    if (dbproc != nullptr || opening_slot < 0) {
        for (int i = 0; i < MAX_CONNECTIONS; i++) {
            if (conn_slots[i].dbproc == dbproc) {
                return i;
            }
        }
    }
    if (opening_slot >= 0 && opening_slot < MAX_CONNECTIONS) {
        return opening_slot;
    }
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * set_kesmsg_int --
 *
 *	Writes an integer into kesmsg(name) in decimal.
 *
 *----------------------------------------------------------------------
 */

static void
set_kesmsg_int(Tcl_Interp *interp, const char *name, int value)
{
    std::array<char, 16> buf;
    std::snprintf(buf.data(), buf.size(), "%d", value);
    set_kesmsg(interp, name, buf.data());
}

/*
 *----------------------------------------------------------------------
 *
 * slot_reporting --
 *
 *	True while a handler writes a report about slot `index` to kesmsg,
 *	that is, while a DB-Library call on its connection is under way.
 *
 *----------------------------------------------------------------------
 */

bool
slot_reporting(int index)
{
    return index >= 0 && index < MAX_CONNECTIONS && reporting[index] > 0;
}

/*
 *----------------------------------------------------------------------
 *
 * slot_error_reported, forget_slot_errors --
 *
 *	Tell whether DB-Library reported an error about slot `index` since
 *	forget_slot_errors, which a command calls as it begins on the slot.
 *
 *----------------------------------------------------------------------
 */

bool
slot_error_reported(int index)
{
    return index >= 0 && index < MAX_CONNECTIONS && error_reported[index];
}

void
forget_slot_errors(int index)
{
    if (index >= 0 && index < MAX_CONNECTIONS) {
        error_reported[index] = false;
    }
}

/*
 *----------------------------------------------------------------------
 *
 * error_handler --
 *
 *	DB-Library's error handler: writes handle, severity, dberr, oserr,
 *	dberrstr and oserrstr of the matching slot's report.
 *
 * Results:
 *	INT_CANCEL always: the failing DB-Library call returns FAIL. Every
 *	other value makes FreeTDS end the process.
 *
 *----------------------------------------------------------------------
 */

int
error_handler(DBPROCESS *dbproc, int severity, int dberr, int oserr,
        char *dberrstr, char *oserrstr) noexcept
{
    Tcl_Interp *interp = callback_interp;
    int index = match_slot(dbproc);
    if (index < 0 || interp == nullptr) {
        return INT_CANCEL;
    }
    std::array<char, HANDLE_NAME_SIZE> handle;
    format_handle(index, handle.data());
    error_reported[index] = true;
    reporting[index]++;
    set_kesmsg(interp, MSG_HANDLE, handle.data());
    set_kesmsg_int(interp, MSG_SEVERITY, severity);
    set_kesmsg_int(interp, MSG_DBERR, dberr);
    set_kesmsg_int(interp, MSG_OSERR, oserr);
    set_kesmsg(interp, MSG_DBERRSTR, dberrstr != nullptr ? dberrstr : "");
    /* FreeTDS passes strerror(0), "Success", when there is no system
     * error, and NULL with oserr -1 for server messages. */
    set_kesmsg(interp, MSG_OSERRSTR,
            oserr > 0 && oserrstr != nullptr ? oserrstr : "");
    reporting[index]--;
    return INT_CANCEL;
}

/*
 *----------------------------------------------------------------------
 *
 * message_handler --
 *
 *	DB-Library's message handler: writes handle, msgstate, severity,
 *	srvname, procname and line of the matching slot's server message
 *	and adds its number and text to msgno and msgtext.
 *
 * Results:
 *	0 always.
 *
 *----------------------------------------------------------------------
 */

int
message_handler(DBPROCESS *dbproc, DBINT msgno, int msgstate, int severity,
        char *msgtext, char *srvname, char *procname, int line) noexcept
{
    Tcl_Interp *interp = callback_interp;
    int index = match_slot(dbproc);
    if (index < 0 || interp == nullptr) {
        return 0;
    }
    std::array<char, HANDLE_NAME_SIZE> handle;
    format_handle(index, handle.data());
    reporting[index]++;
    set_kesmsg(interp, MSG_HANDLE, handle.data());
    set_kesmsg_int(interp, MSG_MSGSTATE, msgstate);
    set_kesmsg_int(interp, MSG_SEVERITY, severity);
    set_kesmsg(interp, MSG_SRVNAME, srvname != nullptr ? srvname : "");
    set_kesmsg(interp, MSG_PROCNAME, procname != nullptr ? procname : "");
    /* TDS 5.0 carries the line as 16 bits that FreeTDS widens with its
     * sign; taken unsigned it is never negative. */
    set_kesmsg_int(interp, MSG_LINE, static_cast<unsigned short>(line));
    std::array<char, 16> number;
    std::snprintf(number.data(), number.size(), "%d", static_cast<int>(msgno));
    append_kesmsg_line(interp, MSG_MSGNO, number.data());
    append_kesmsg_line(interp, MSG_MSGTEXT, msgtext != nullptr ? msgtext : "");
    reporting[index]--;
    return 0;
}
