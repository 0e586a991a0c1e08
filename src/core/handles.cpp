/*
 * handles.cpp --
 *
 *	The connection slot table, the handle names "kestrin0" to
 *	"kestrin49", and the common first step of every command that takes a
 *	handle.
 */

#include "kestrin.h"

#include <tcl.h>

#include <cstdio>
#include <cstring>

/* The connection table, shared by every interpreter in the process; set to
 * its initial values by the first successful Kestrin_Init. */
std::array<ConnSlot, MAX_CONNECTIONS> conn_slots;

/*
 *----------------------------------------------------------------------
 *
 * format_handle --
 *
 *	Puts the canonical handle name of slot `index` into `buf`, which
 *	holds HANDLE_NAME_SIZE bytes: the prefix and the index in decimal,
 *	without leading zeros.
 *
 *----------------------------------------------------------------------
 */

void
format_handle(int index, char *buf)
{
    std::snprintf(buf, HANDLE_NAME_SIZE, "%s%d", HANDLE_PREFIX, index);
}

/*
 *----------------------------------------------------------------------
 *
 * lookup_handle --
 *
 *	Finds the open slot a handle text names. The prefix must match
 *	exactly and be followed by at least one digit; the run of digits is
 *	the index (leading zeros allowed) and whatever follows it is
 *	ignored.
 *
 * Results:
 *	The slot index, or -1 when the text names no open slot.
 *
 *----------------------------------------------------------------------
 */

int
lookup_handle(const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    std::size_t prefix_len = std::strlen(HANDLE_PREFIX);
    if (std::strncmp(text, HANDLE_PREFIX, prefix_len) != 0) {
        return -1;
    }
    const char *p = text + prefix_len;
    if (*p < '0' || *p > '9') {
        return -1;
    }
    /* Stop accumulating once the index is out of range, so a long run of
     * digits cannot overflow. */
    int index = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (index < MAX_CONNECTIONS) {
            index = index * 10 + (*p - '0');
        }
    }
    if (index >= MAX_CONNECTIONS) {
        return -1;
    }
    if (conn_slots[index].in_use == 0) {
        return -1;
    }
    return index;
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_command --
 *
 *	The common first step of every command that takes a handle: checks
 *	the number of words, looks up the handle in argv[1], refuses it while
 *	a DB-Library call on its connection is reporting, makes this
 *	interpreter the one the DB-Library handlers report to, records the
 *	handle as written in kesmsg(handle) and clears the per-command
 *	kesmsg elements.
 *
 * Results:
 *	The slot index, or -1 with the error message appended to the
 *	interpreter result.
 *
 * Side effects:
 *	On success, sets callback_interp and writes kesmsg; on failure
 *	changes nothing but the result.
 *
 *----------------------------------------------------------------------
 */

int
prepare_command(Tcl_Interp *interp, int argc, const char **argv, int min_args,
        const char *usage)
{
    /* argv[1] is read below, so fewer than two words is always a usage
     * error whatever the caller's minimum. */
    if (argc < min_args || argc < 2) {
        Tcl_AppendResult(interp, "wrong # args: ", argv[0], usage, nullptr);
        return -1;
    }
    int index = lookup_handle(argv[1]);
    if (index < 0) {
        Tcl_AppendResult(
                interp, argv[0], ": handle ", argv[1], " not open ", nullptr);
        return -1;
    }
    /* A trace on kesmsg can run a command while DB-Library reports from
     * inside a call on this connection; closing or reusing it then would
     * pull the connection from under that call. */
    if (slot_reporting(index)) {
        Tcl_AppendResult(
                interp, argv[0], ": handle ", argv[1], " is busy ", nullptr);
        return -1;
    }
    callback_interp = interp;
    kesmsg_begin(interp);
    set_kesmsg(interp, MSG_HANDLE, argv[1]);
    clear_messages(interp);
    return index;
}

/*
 *----------------------------------------------------------------------
 *
 * clear_pending_row --
 *
 *	Drops a held-back row: empties pending_row, releasing its storage,
 *	and clears row_pending. The dynamic string stays ready for use.
 *
 *----------------------------------------------------------------------
 */

void
clear_pending_row(ConnSlot &slot)
{
    Tcl_DStringFree(&slot.pending_row);
    slot.row_pending = 0;
}

/*
 *----------------------------------------------------------------------
 *
 * set_result --
 *
 *	Makes a copy of `text` the interpreter result.
 *
 *----------------------------------------------------------------------
 */

void
set_result(Tcl_Interp *interp, const char *text)
{
    /* Tcl 8.6 declares the text char *; TCL_VOLATILE makes Tcl copy it at
     * once and never write to it. */
    Tcl_SetResult(interp, const_cast<char *>(text), TCL_VOLATILE);
}
