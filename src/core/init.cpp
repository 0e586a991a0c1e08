/*
 * init.cpp --
 *
 *	Kestrin_Init, the package's entry point: the once-per-process set-up
 *	of DB-Library and the slot table, the command registration, the
 *	kesmsg array with its defaults and per-command reset, and the exit
 *	handler that closes what is still open when Tcl exits.
 */

#include "kestrin.h"

#include <tcl.h>
#include <sybfront.h>
#include <sybdb.h>

#include <cstring>

/* DB-Library and conn_slots have been set up; set once, never cleared. */
static int initialised = 0;

/* The interpreter whose kesmsg the handlers write to. */
Tcl_Interp *callback_interp = nullptr;

/* Key of the per-interpreter data through which an interpreter's deletion
 * is noticed. */
static constexpr const char *ASSOC_KEY = "kestrin25";

/* One row of the command registration table. */
struct CommandEntry {
    const char *name;  /* the Tcl command name */
    Tcl_CmdProc *proc; /* its command procedure */
};

/* The commands, registered in this order: kesconnect, kesuse, kessql,
 * kespoll, kesnext, kescols, kescancel, kesretval, kesclose, keswritetext,
 * kesreadtext. The last row ends the table. */
static constexpr std::array COMMANDS{
        CommandEntry{"kesconnect", kesconnect_cmd},
        CommandEntry{"kesuse", kesuse_cmd},
        CommandEntry{"kessql", kessql_cmd},
        CommandEntry{"kespoll", kespoll_cmd},
        CommandEntry{"kesnext", kesnext_cmd},
        CommandEntry{"kescols", kescols_cmd},
        CommandEntry{"kescancel", kescancel_cmd},
        CommandEntry{"kesretval", kesretval_cmd},
        CommandEntry{"kesclose", kesclose_cmd},
        CommandEntry{"keswritetext", keswritetext_cmd},
        CommandEntry{"kesreadtext", kesreadtext_cmd},
        CommandEntry{nullptr, nullptr},
};

extern "C" {
static void forget_interp(ClientData client_data, Tcl_Interp *interp) noexcept;
}

/*
 *----------------------------------------------------------------------
 *
 * set_kesmsg, get_kesmsg --
 *
 *	Write and read one element of the global array kesmsg. An element
 *	that does not exist (or a kesmsg that is not an array) reads as an
 *	empty text; failed writes are ignored.
 *
 *----------------------------------------------------------------------
 */

void
set_kesmsg(Tcl_Interp *interp, const char *name, const char *value)
{
    if (kesmsg_quick_set(interp, name, value)) {
        return;
    }
    Tcl_SetVar2(interp, KESMSG, name, value, TCL_GLOBAL_ONLY);
}

const char *
get_kesmsg(Tcl_Interp *interp, const char *name)
{
    const char *quick = kesmsg_quick_get(interp, name);
    if (quick != nullptr) {
        return quick;
    }
    const char *value = Tcl_GetVar2(interp, KESMSG, name, TCL_GLOBAL_ONLY);
    return value != nullptr ? value : "";
}

/*
 *----------------------------------------------------------------------
 *
 * append_kesmsg_line --
 *
 *	Adds a line to kesmsg(name): a newline when the element is not
 *	empty, then the text; an unset element counts as empty. Tcl appends
 *	to the element's own value when nothing else shares it, so a command
 *	that gathers many messages costs in proportion to what they hold,
 *	not to the square of it; traces see one write per line.
 *
 *	The element grows without a limit. msgno is thus never cut short
 *	the way a fixed 4096-byte working buffer would cut it, and its n-th
 *	line always belongs to the n-th line of msgtext.
 *
 *----------------------------------------------------------------------
 */

void
append_kesmsg_line(Tcl_Interp *interp, const char *name, const char *text)
{
    DString line;
    if (get_kesmsg(interp, name)[0] != '\0') {
        Tcl_DStringAppend(line.get(), "\n", 1);
    }
    Tcl_DStringAppend(line.get(), text, -1);
    Tcl_SetVar2(interp, KESMSG, name, Tcl_DStringValue(line.get()),
            TCL_GLOBAL_ONLY | TCL_APPEND_VALUE);
}

/*
 *----------------------------------------------------------------------
 *
 * clear_messages --
 *
 *	Empties the fourteen per-command elements of kesmsg. version,
 *	handle, the options, msgstate and srvname keep their values.
 *
 *----------------------------------------------------------------------
 */

void
clear_messages(Tcl_Interp *interp)
{
    if (kesmsg_quick_clear(interp)) {
        return;
    }
    for (const char *name : PER_COMMAND_ELEMENTS) {
        set_kesmsg(interp, name, "");
    }
}

/*
 *----------------------------------------------------------------------
 *
 * set_up_process --
 *
 *	The once-per-process set-up: DB-Library, the handlers, the slot
 *	table and the exit handler.
 *
 * Results:
 *	1 on success, 0 when dbinit failed (nothing else was done then, so
 *	the next load tries again).
 *
 *----------------------------------------------------------------------
 */

static int
set_up_process(Tcl_Interp *interp)
{
    callback_interp = interp;
    if (dbinit() == FAIL) {
        return 0;
    }
    dbsetversion(DBVERSION_100);
    dbsetmaxprocs(MAX_CONNECTIONS);
    /* dbinit resets the error handler to FreeTDS's default, which exits
     * the process on some errors, so ours go in after it. */
    dberrhandle(error_handler);
    dbmsghandle(message_handler);
    for (ConnSlot &slot : conn_slots) {
        slot.in_use = 0;
        slot.dbproc = nullptr;
        slot.last_results = NO_MORE_RESULTS;
        slot.last_next_row = NO_MORE_ROWS;
        slot.row_pending = 0;
        Tcl_DStringInit(&slot.pending_row);
        std::strcpy(slot.float_format, "%g");
        slot.async_pending = 0;
        slot.max_text = 32768;
    }
    initialised = 1;
    Tcl_CreateExitHandler(exit_handler, nullptr);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * Kestrin_Init --
 *
 *	Called by Tcl's load for every interpreter that loads the library.
 *	Sets up the process on the first successful call, then registers
 *	the commands, sets the kesmsg defaults and provides the package
 *	Kestrin 2.5.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the stubs, dbinit or Tcl_PkgProvide
 *	failed; in the last case the commands and kesmsg are in place and
 *	the result holds Tcl's message.
 *
 *----------------------------------------------------------------------
 */

extern "C" DLLEXPORT int
Kestrin_Init(Tcl_Interp *interp) noexcept
{
    /* Any Tcl from 8.6 on is accepted here; the stubs library then admits
     * only the major version the library was built for. */
    if (Tcl_InitStubs(interp, "8.6-", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (initialised == 0 && set_up_process(interp) == 0) {
        return TCL_ERROR;
    }
    /* The handlers must never write to a deleted interpreter. */
    Tcl_SetAssocData(interp, ASSOC_KEY, forget_interp, nullptr);

    for (const CommandEntry &command : COMMANDS) {
        if (command.name != nullptr) {
            Tcl_CreateCommand(
                    interp, command.name, command.proc, nullptr, nullptr);
        }
    }

    set_kesmsg(interp, MSG_VERSION, "2.5");
    set_kesmsg(interp, MSG_HANDLE, "");
    set_kesmsg(interp, MSG_NULLVALUE, "default");
    set_kesmsg(interp, MSG_FLOATPREC, "");
    set_kesmsg(interp, MSG_MAXTEXT, "32768");
    set_kesmsg(interp, MSG_DATEFORMAT, "");
    set_kesmsg(interp, MSG_FIXEDCHAR, "");
    clear_messages(interp);

    return Tcl_PkgProvide(interp, "Kestrin", "2.5");
}

/*
 *----------------------------------------------------------------------
 *
 * forget_interp --
 *
 *	Runs when an interpreter that loaded the library is deleted. If the
 *	handlers were reporting to it, they report nowhere until the next
 *	command names a live interpreter.
 *
 *----------------------------------------------------------------------
 */

static void
forget_interp(ClientData, Tcl_Interp *interp) noexcept
{
    if (callback_interp == interp) {
        callback_interp = nullptr;
    }
    kesmsg_forget(interp);
}

/*
 *----------------------------------------------------------------------
 *
 * exit_handler --
 *
 *	Tcl's exit handler: closes every open connection, in slot order,
 *	but one whose DB-Library call is still on the stack, and resets
 *	every slot's held row; it does nothing while another thread is
 *	inside the extension. The closed slot's dbproc is
 *	cleared too, so no stale pointer stays in the table.
 *
 *----------------------------------------------------------------------
 */

void
exit_handler(ClientData) noexcept
{
    /* While another thread is inside the extension, neither the slots
     * nor DB-Library are touched from this one: the process ends, and the
     * system closes the sockets. */
    CommandHold hold;
    if (!hold.enter(nullptr, nullptr)) {
        return;
    }
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        ConnSlot &slot = conn_slots[i];
        /* A trace that exits from inside a DB-Library call leaves that
         * call on the stack, half-way through its connection's state:
         * FreeTDS must not be entered again on it. The process ends now,
         * and the system closes the socket. */
        if (slot.in_use != 0 && !slot_reporting(i)) {
            dbclose(slot.dbproc);
        }
        slot.dbproc = nullptr;
        slot.in_use = 0;
        clear_pending_row(slot);
    }
}
