/*
 * handles.cpp --
 *
 *	The connection slot table, the handle names "kestrin0" to
 *	"kestrin49", and the common first step of every command that takes a
 *	handle.
 */

#include "kestrin.h"

#include <tcl.h>

#include <atomic>
#include <cstdio>
#include <cstring>

/* The connection table, shared by every interpreter in the process; set to
 * its initial values by the first successful Kestrin_Init. */
std::array<ConnSlot, MAX_CONNECTIONS> conn_slots;

/* Per slot: holds taken by the commands that work on it now. */
static std::array<int, MAX_CONNECTIONS> holds;

/* The thread inside the extension, or null; and how many commands deep it
 * is (traces and the row loop's command call in again). The depth is
 * touched only by the thread that owns the gate. */
static std::atomic<Tcl_ThreadId> gate_owner{nullptr};
static int gate_depth = 0;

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
 * SlotHold::take, SlotHold::release, slot_busy --
 *
 *	Hold a slot busy and let it go; slot_busy tells whether any command
 *	holds it. A holder holds one slot at a time.
 *
 *----------------------------------------------------------------------
 */

void
SlotHold::take(int index) noexcept
{
    release();
    if (index >= 0 && index < MAX_CONNECTIONS) {
        holds[index]++;
        index_ = index;
    }
}

void
SlotHold::release() noexcept
{
    if (index_ >= 0) {
        holds[index_]--;
        index_ = -1;
    }
}

bool
slot_busy(int index)
{
    return index >= 0 && index < MAX_CONNECTIONS
           && (holds[index] > 0 || slot_reporting(index));
}

/*
 *----------------------------------------------------------------------
 *
 * CommandHold::enter, CommandHold::~CommandHold --
 *
 *	The gate that keeps a second thread out while a command runs: the
 *	slot table, callback_interp and DB-Library itself are process-wide
 *	and unlocked, so a command of another thread would race this one's
 *	(and FreeTDS would hang or crash). The thread that owns the gate may
 *	enter again, as traces and the row loop's command do.
 *
 *----------------------------------------------------------------------
 */

bool
CommandHold::enter(Tcl_Interp *interp, const char *name) noexcept
{
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    if (gate_owner.load() != self) {
        Tcl_ThreadId free_gate = nullptr;
        if (!gate_owner.compare_exchange_strong(free_gate, self)) {
            if (interp != nullptr) {
                Tcl_AppendResult(interp, name,
                        ": kestrin is in use by another thread ", nullptr);
            }
            return false;
        }
    }
    gate_depth++;
    entered_ = true;
    return true;
}

CommandHold::~CommandHold()
{
    slot.release();
    if (entered_) {
        gate_depth--;
        if (gate_depth == 0) {
            gate_owner.store(nullptr);
        }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * prepare_command --
 *
 *	The common first step of every command that takes a handle: enters
 *	the extension against other threads, checks the number of words,
 *	looks up the handle in argv[1], refuses it while another command
 *	works on its slot, holds the slot busy in `hold` for the rest of the
 *	command, makes this interpreter the one the DB-Library handlers
 *	report to, records the handle as written in kesmsg(handle) and
 *	clears the per-command kesmsg elements.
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
        const char *usage, CommandHold &hold)
{
    if (!hold.enter(interp, argv[0])) {
        return -1;
    }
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
    /* Any kesmsg access can run a trace, which can run a command; closing
     * or reusing the connection then would pull it, its row buffers and
     * its state from under the command that is using them. */
    if (slot_busy(index)) {
        Tcl_AppendResult(
                interp, argv[0], ": handle ", argv[1], " is busy ", nullptr);
        return -1;
    }
    hold.slot.take(index);
    forget_slot_errors(index);
    callback_interp = interp;
    kesmsg_begin(interp);
    set_kesmsg(interp, MSG_HANDLE, argv[1]);
    clear_messages(interp);
    return index;
}

/*
 *----------------------------------------------------------------------
 *
 * explain_failure, command_failed --
 *
 *	explain_failure makes sure a failing command leaves its cause in
 *	kesmsg; command_failed does so and fails the command with its fixed
 *	text. FreeTDS can find the connection
 *	dead without reporting anything (its network loop closes it when
 *	poll(2) fails, as on a reset by the server), and the step that
 *	failed would then be all the script learns. Every DB-Library call
 *	first checks for a dead connection and reports that check's error,
 *	so one such call, a dbcancel, which does nothing else on a dead
 *	connection, puts DB-Library's own error for it into kesmsg.
 *
 *----------------------------------------------------------------------
 */

void
explain_failure(int index)
{
    DBPROCESS *dbproc =
            index >= 0 && index < MAX_CONNECTIONS && conn_slots[index].in_use
                    ? conn_slots[index].dbproc
                    : nullptr;
    if (dbproc != nullptr && dbdead(dbproc) && !slot_error_reported(index)) {
        dbcancel(dbproc);
    }
}

int
command_failed(
        Tcl_Interp *interp, int index, const char *name, const char *text)
{
    explain_failure(index);
    Tcl_AppendResult(interp, name, text, nullptr);
    return TCL_ERROR;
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
