/*
 * next.cpp --
 *
 *	kesnext with the handle alone and kescancel: the walk through the
 *	result sets and rows of a batch, one row per call, and the result
 *	state of a connection that the walk moves on. kesnext with a command
 *	is handed to the row loop, which fetches each row through next_row.
 */

#include "kestrin.h"

#include <cstdio>
#include <cstring>

/*
 *----------------------------------------------------------------------
 *
 * record_return_status --
 *
 *	Writes kesmsg(retstatus) when DB-Library holds a return status.
 *
 *----------------------------------------------------------------------
 */

static void
record_return_status(Tcl_Interp *interp, DBPROCESS *dbproc)
{
    if (dbhasretstat(dbproc)) {
        char status[16];
        std::snprintf(status, sizeof status, "%d", dbretstatus(dbproc));
        set_kesmsg(interp, MSG_RETSTATUS, status);
    }
}

/* kesmsg(nextrow) text of a row code: "REG_ROW" or the compute id. */
static void
format_row_code(int code, char *buf, std::size_t size)
{
    if (code == REG_ROW) {
        std::snprintf(buf, size, "REG_ROW");
    } else {
        std::snprintf(buf, size, "%d", code);
    }
}

/* The element objects of a row being converted, each without a
 * reference, until the list is made of them: room for most rows in the
 * frame, a heap array for wider ones. */
class RowElements {
  public:
    explicit RowElements(int count) : objs_(in_frame_)
    {
        if (count > static_cast<int>(IN_FRAME)) {
            objs_ = static_cast<Tcl_Obj **>(static_cast<void *>(Tcl_Alloc(
                    sizeof(Tcl_Obj *) * static_cast<std::size_t>(count))));
        }
    }
    ~RowElements()
    {
        for (int i = 0; i < used_; i++) {
            /* Left over after a failed column: freed here. */
            Tcl_IncrRefCount(objs_[i]);
            Tcl_DecrRefCount(objs_[i]);
        }
        if (objs_ != in_frame_) {
            Tcl_Free(static_cast<char *>(static_cast<void *>(objs_)));
        }
    }
    RowElements(const RowElements &) = delete;
    RowElements &operator=(const RowElements &) = delete;

    /* Where the next element's object goes; count it once it is there. */
    Tcl_Obj **next() noexcept { return &objs_[used_]; }
    void keep() noexcept { used_++; }

    /* A new list of the elements made so far; it holds their references. */
    Tcl_Obj *take_list() noexcept
    {
        Tcl_Obj *list = Tcl_NewListObj(used_, objs_);
        used_ = 0;
        return list;
    }

  private:
    static constexpr std::size_t IN_FRAME = 32;
    Tcl_Obj *in_frame_[IN_FRAME];
    Tcl_Obj **objs_;
    int used_ = 0;
};

/*
 *----------------------------------------------------------------------
 *
 * convert_row --
 *
 *	Appends every column of the row just fetched to the interpreter
 *	result, one list element per column.
 *
 * Results:
 *	1 on success; 0 when a column failed, with parse_column's message
 *	in the interpreter result.
 *
 *----------------------------------------------------------------------
 */

static int
convert_row(Tcl_Interp *interp, int index, int code, bool as_list)
{
    /* The row is built in a dynamic string, element by element as
     * parse_column would append it to the result, and handed over once:
     * the same text without a list object per column. For a script the
     * result is also a list object, its text set to exactly that text, so
     * that the script's first list operation finds the elements made; the
     * list is made once, of all of them. */
    DString row;
    Tcl_DStringGetResult(interp, row.get());
    as_list = as_list && Tcl_DStringLength(row.get()) == 0;
    DBPROCESS *dbproc = conn_slots[index].dbproc;
    bool regular = code == REG_ROW;
    int count = regular ? dbnumcols(dbproc) : dbnumalts(dbproc, code);
    RowElements elements(as_list ? count : 0);
    for (int col = 1; col <= count; col++) {
        int type = 0;
        DBINT length = 0;
        BYTE *data = nullptr;
        if (regular) {
            type = dbcoltype(dbproc, col);
            length = dbdatlen(dbproc, col);
            data = dbdata(dbproc, col);
        } else {
            /* dbadata points at the column buffer even for a NULL value;
             * a length of 0 is what marks it. */
            type = dbalttype(dbproc, code, col);
            length = dbadlen(dbproc, code, col);
            data = length == 0 ? nullptr : dbadata(dbproc, code, col);
        }
        Tcl_Obj **element = as_list ? elements.next() : nullptr;
        int ok = parse_column_row(
                interp, index, type, length, data, row.get(), element);
        if (element != nullptr && *element != nullptr) {
            elements.keep();
        }
        if (!ok) {
            return 0;
        }
    }
    if (!as_list) {
        Tcl_DStringResult(interp, row.get());
        return 1;
    }
    Tcl_Obj *list = elements.take_list();
    Tcl_Size size = Tcl_DStringLength(row.get());
    Tcl_InvalidateStringRep(list);
    list->bytes = alloc_bytes(static_cast<std::size_t>(size) + 1);
    std::memcpy(list->bytes, Tcl_DStringValue(row.get()),
            static_cast<std::size_t>(size) + 1);
    list->length = size;
    Tcl_SetObjResult(interp, list);
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * next_row --
 *
 *	kesnext handle: returns the next row of the connection's batch as
 *	a list, moving on to the next result set by itself, or an empty
 *	result with kesmsg(nextrow) saying why.
 *
 * Results:
 *	TCL_OK or TCL_ERROR.
 *
 * Side effects:
 *	Moves the slot's result state; may complete an asynchronous batch.
 *
 *----------------------------------------------------------------------
 */

int
next_row(
        ClientData client_data, Tcl_Interp *interp, int argc, const char **argv)
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 2,
            " handle ?commands? ?subchar? ?tclvar colnum ...?", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    DBPROCESS *dbproc = slot.dbproc;
    char text[16];

    /* A row the row loop held back goes out first, without any fetch. */
    if (slot.row_pending) {
        Tcl_DStringResult(interp, &slot.pending_row);
        slot.row_pending = 0;
        format_row_code(slot.last_next_row, text, sizeof text);
        set_kesmsg(interp, MSG_NEXTROW, text);
        return TCL_OK;
    }

    if (slot.async_pending) {
        poll_expect_reply(index, false);
        if (dbsqlok(dbproc) == FAIL) {
            return command_failed(interp, index, argv[0], ": dbsqlok failed ");
        }
        slot.last_next_row = NO_MORE_ROWS;
        slot.last_results = SUCCEED;
        slot.async_pending = 0;
    }

    if (slot.last_next_row == NO_MORE_ROWS) {
        if (slot.last_results != SUCCEED) {
            set_kesmsg(interp, MSG_NEXTROW, "NO_MORE_RESULTS");
            return TCL_OK;
        }
        RETCODE rc = dbresults(dbproc);
        slot.last_results = rc;
        if (rc == FAIL) {
            explain_failure(index);
            set_kesmsg(interp, MSG_NEXTROW, "FAIL");
            return TCL_OK;
        }
        record_return_status(interp, dbproc);
        if (rc == NO_MORE_RESULTS) {
            set_kesmsg(interp, MSG_NEXTROW, "NO_MORE_RESULTS");
            return TCL_OK;
        }
        if (!dbrows(dbproc)) {
            set_kesmsg(interp, MSG_NEXTROW, "NO_MORE_ROWS");
            return TCL_OK;
        }
    }

    STATUS code = dbnextrow(dbproc);
    slot.last_next_row = code;
    if (code == NO_MORE_ROWS) {
        set_kesmsg(interp, MSG_NEXTROW, "NO_MORE_ROWS");
        record_return_status(interp, dbproc);
        return TCL_OK;
    }
    if (code != REG_ROW && code <= 0) {
        std::snprintf(text, sizeof text, "%d", code);
        explain_failure(index);
        Tcl_AppendResult(interp, argv[0], ": handle ", argv[1],
                " had bad results from dbnextrow, return code = ", text,
                nullptr);
        return TCL_ERROR;
    }
    format_row_code(code, text, sizeof text);
    set_kesmsg(interp, MSG_NEXTROW, text);
    return convert_row(interp, index, code, client_data != &row_loop_fetch)
                   ? TCL_OK
                   : TCL_ERROR;
}

/*
 *----------------------------------------------------------------------
 *
 * kesnext_cmd --
 *
 *	kesnext handle ?commands? ?subchar? ?tclvar colnum ...?
 *
 *----------------------------------------------------------------------
 */

int
kesnext_cmd(ClientData client_data, Tcl_Interp *interp, int argc,
        const char **argv) noexcept
{
    if (argc >= 3) {
        return next_row_commands(client_data, interp, argc, argv);
    }
    return next_row(client_data, interp, argc, argv);
}

/*
 *----------------------------------------------------------------------
 *
 * kescancel_cmd --
 *
 *	kescancel handle
 *
 *----------------------------------------------------------------------
 */

int
kescancel_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 2, " handle", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    slot.last_results = NO_MORE_RESULTS;
    slot.last_next_row = NO_MORE_ROWS;
    clear_pending_row(slot);
    slot.async_pending = 0;
    dbcancel(slot.dbproc);
    return TCL_OK;
}
