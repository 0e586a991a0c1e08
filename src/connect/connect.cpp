/*
 * connect.cpp --
 *
 *	The connection commands: kesconnect logs in to a server and puts the
 *	new connection into the lowest-numbered free slot, kesuse reports or
 *	changes the current database, kesclose closes a connection and frees
 *	its slot.
 */

#include "kestrin.h"

/* Initial TEXTSIZE of a slot; also the default of kesmsg(maxtext). */
constexpr int INITIAL_MAX_TEXT = 32768;

/* Login record, freed with dbloginfree at scope exit. */
class LoginRec {
  public:
    explicit LoginRec(LOGINREC *login) noexcept : login_(login) {}
    ~LoginRec()
    {
        if (login_ != nullptr) {
            dbloginfree(login_);
        }
    }
    LoginRec(const LoginRec &) = delete;
    LoginRec &operator=(const LoginRec &) = delete;
    LOGINREC *get() const noexcept { return login_; }

  private:
    LOGINREC *login_;
};

/*
 *----------------------------------------------------------------------
 *
 * free_slot_index --
 *
 *	Finds the lowest-numbered slot that holds no connection.
 *
 * Results:
 *	The slot index, or -1 when all slots are in use.
 *
 *----------------------------------------------------------------------
 */

static int
free_slot_index()
{
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        /* A slot whose dbopen is under way is taken although in_use is
         * still 0: a trace on kesmsg can run kesconnect from inside it. */
        if (!conn_slots[i].in_use && i != opening_slot) {
            return i;
        }
    }
    return -1;
}

/*
 *----------------------------------------------------------------------
 *
 * kesconnect_cmd --
 *
 *	kesconnect userid password ?server? ?appname? ?ifile?
 *
 *----------------------------------------------------------------------
 */

int
kesconnect_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    if (!hold.enter(interp, argv[0])) {
        return TCL_ERROR;
    }
    if (argc < 3) {
        Tcl_AppendResult(interp, "wrong # args: ", argv[0],
                " userid password ?server? ?appname? ?ifile? ", nullptr);
        return TCL_ERROR;
    }
    int index = free_slot_index();
    if (index < 0) {
        Tcl_AppendResult(
                interp, argv[0], ": no sybase dbprocs available", nullptr);
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    callback_interp = interp;

    LoginRec login(dblogin());
    if (login.get() == nullptr) {
        /* DB-Library has reported the allocation failure through the
         * handlers, under the slot being opened. */
        Tcl_AppendResult(
                interp, argv[0], ": kesconnect failed in dblogin", nullptr);
        return TCL_ERROR;
    }
    DBSETLUSER(login.get(), argv[1]);
    DBSETLPWD(login.get(), argv[2]);
    if (argc >= 5) {
        DBSETLAPP(login.get(), argv[4]);
    }
    /* Tcl strings are UTF-8 whatever the process locale, from which
     * DB-Library would otherwise pick the client character set. */
    DBSETLCHARSET(login.get(), "UTF-8");

    /* dbsetifile takes a writable name and crashes on a null one; an empty
     * name restores DB-Library's default search. */
    DString ifile;
    if (argc >= 6) {
        Tcl_DStringAppend(ifile.get(), argv[5], -1);
    }
    dbsetifile(Tcl_DStringValue(ifile.get()));

    /* Reports raised inside dbopen carry a DBPROCESS that no slot holds
     * yet; the handlers give them to the slot being opened. */
    int outer_opening = opening_slot;
    opening_slot = index;
    slot.dbproc = dbopen(login.get(), argc >= 4 ? argv[3] : nullptr);
    opening_slot = outer_opening;
    if (slot.dbproc == nullptr) {
        Tcl_AppendResult(
                interp, argv[0], ": kesconnect failed in dbopen", nullptr);
        return TCL_ERROR;
    }

    slot.in_use = 1;
    slot.last_results = NO_MORE_RESULTS;
    slot.last_next_row = NO_MORE_ROWS;
    slot.async_pending = 0;
    clear_pending_row(slot);
    /* A new connection starts at the server's default text size, so no
     * value sent by an earlier connection in this slot may count as sent. */
    slot.max_text = INITIAL_MAX_TEXT;

    /* The kesmsg writes below can run a trace; the new connection is
     * busy for it like any command's. */
    hold.slot.take(index);
    char handle[HANDLE_NAME_SIZE];
    format_handle(index, handle);
    set_kesmsg(interp, MSG_HANDLE, handle);
    clear_messages(interp);
    set_result(interp, handle);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * kesuse_cmd --
 *
 *	kesuse handle ?dbname?
 *
 *----------------------------------------------------------------------
 */

int
kesuse_cmd(ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index =
            prepare_command(interp, argc, argv, 2, " handle ?dbname?", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    if (argc == 2) {
        const char *name = dbname(slot.dbproc);
        set_result(interp, name != nullptr ? name : "");
        return TCL_OK;
    }
    poll_expect_reply(index, false);
    if (dbuse(slot.dbproc, argv[2]) != SUCCEED) {
        explain_failure(index);
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "kesuse: database cannot be used", nullptr);
        return TCL_ERROR;
    }
    set_result(interp, argv[2]);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * kesclose_cmd --
 *
 *	kesclose handle
 *
 *----------------------------------------------------------------------
 */

int
kesclose_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 2, " handle", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    dbclose(slot.dbproc);
    slot.last_results = NO_MORE_RESULTS;
    slot.last_next_row = NO_MORE_ROWS;
    slot.in_use = 0;
    slot.dbproc = nullptr;
    clear_pending_row(slot);
    slot.async_pending = 0;
    return TCL_OK;
}
