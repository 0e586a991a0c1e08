/*
 * describe.cpp --
 *
 *	kescols and kesretval: the names, lengths and types of the current
 *	columns and the values of a stored procedure's return parameters,
 *	read without moving the batch on.
 */

#include "kestrin.h"

#include <cstdio>
#include <cstring>

/* Size of the lengths and types texts and of each formatted entry. */
constexpr std::size_t DESCRIBE_BUFFER = 4096;

/* A text of blank-separated entries built in a fixed buffer. */
struct EntryText {
    std::array<char, DESCRIBE_BUFFER> buf; /* the text, terminated */
    std::size_t length;                    /* bytes in use */
    int entries;                           /* entries appended */
    bool full;                             /* an entry did not fit */
};

static void init_entries(EntryText &text);
static void append_entry(EntryText &text, const char *entry);
static void append_number(EntryText &text, long value);
static bool may_read_return_parameters(const ConnSlot &slot);

/*
 *----------------------------------------------------------------------
 *
 * init_entries, append_entry, append_number --
 *
 *	Build a text of entries separated by single blanks. An entry that
 *	does not fit in what is left of the buffer is dropped, and so is
 *	every later one, so the text stays a true prefix of the description.
 *
 *----------------------------------------------------------------------
 */

static void
init_entries(EntryText &text)
{
    text.buf[0] = '\0';
    text.length = 0;
    text.entries = 0;
    text.full = false;
}

static void
append_entry(EntryText &text, const char *entry)
{
    if (text.full) {
        return;
    }
    std::size_t separator = text.entries > 0 ? 1 : 0;
    std::size_t size = std::strlen(entry);
    if (text.length + separator + size >= text.buf.size()) {
        text.full = true;
        return;
    }
    if (separator != 0) {
        text.buf[text.length++] = ' ';
    }
    std::memcpy(text.buf.data() + text.length, entry, size + 1);
    text.length += size;
    text.entries++;
}

static void
append_number(EntryText &text, long value)
{
    std::array<char, DESCRIBE_BUFFER> entry;
    std::snprintf(entry.data(), entry.size(), "%ld", value);
    append_entry(text, entry.data());
}

/*
 *----------------------------------------------------------------------
 *
 * may_read_return_parameters --
 *
 *	Tells whether dbnumrets and the calls built on it (dbretname,
 *	dbretlen, dbretdata) can be made without moving the batch on. When
 *	no return parameters have arrived they read ahead on the connection:
 *	after an asynchronous send they block until the server answers, and
 *	between result sets they swallow the result of a following statement
 *	without rows. They are therefore made only when the batch is over
 *	(nothing left to read) or a return status has already arrived.
 *
 *----------------------------------------------------------------------
 */

static bool
may_read_return_parameters(const ConnSlot &slot)
{
    if (slot.async_pending != 0) {
        return false;
    }
    if (slot.last_results == NO_MORE_RESULTS) {
        return true;
    }
    return dbhasretstat(slot.dbproc) == TRUE;
}

/*
 *----------------------------------------------------------------------
 *
 * kescols_cmd --
 *
 *	kescols handle
 *
 *----------------------------------------------------------------------
 */

extern "C" int
kescols_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 2, " handle", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    DBPROCESS *dbproc = slot.dbproc;
    Tcl_ResetResult(interp);
    if (slot.last_results != SUCCEED) {
        return TCL_OK;
    }

    enum class Described { ReturnParameters, Regular, Compute };
    Described what = Described::Regular;
    int count = 0;
    int code = slot.last_next_row;
    if (code == NO_MORE_ROWS && dbhasretstat(dbproc) == TRUE) {
        what = Described::ReturnParameters;
        count = dbnumrets(dbproc);
    } else if (code == REG_ROW || code == NO_MORE_ROWS) {
        what = Described::Regular;
        count = dbnumcols(dbproc);
    } else if (code < 1) {
        return TCL_OK;
    } else {
        what = Described::Compute;
        count = dbnumalts(dbproc, code);
    }

    EntryText lengths;
    EntryText types;
    init_entries(lengths);
    init_entries(types);
    std::array<char, DESCRIBE_BUFFER> element;
    for (int i = 1; i <= count; i++) {
        if (what == Described::ReturnParameters) {
            const char *name = dbretname(dbproc, i);
            append_element(interp, name != nullptr ? name : " ");
            append_number(lengths, dbretlen(dbproc, i));
            append_entry(types, dbprtype(dbrettype(dbproc, i)));
        } else if (what == Described::Regular) {
            const char *name = dbcolname(dbproc, i);
            append_element(interp, name != nullptr ? name : " ");
            append_number(lengths, dbcollen(dbproc, i));
            append_entry(types, dbprtype(dbcoltype(dbproc, i)));
        } else {
            const char *op = dbprtype(dbaltop(dbproc, code, i));
            const char *column = dbcolname(dbproc, dbaltcolid(dbproc, code, i));
            std::snprintf(element.data(), element.size(), "%s(%s)", op,
                    column != nullptr ? column : "");
            append_element(interp, element.data());
            append_number(lengths, dbadlen(dbproc, code, i));
            append_entry(types, dbprtype(dbalttype(dbproc, code, i)));
        }
    }
    set_kesmsg(interp, MSG_COLLENGTHS, lengths.buf.data());
    set_kesmsg(interp, MSG_COLTYPES, types.buf.data());
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * kesretval_cmd --
 *
 *	kesretval handle
 *
 *----------------------------------------------------------------------
 */

extern "C" int
kesretval_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 2, " handle", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    DBPROCESS *dbproc = slot.dbproc;
    Tcl_ResetResult(interp);
    if (slot.last_next_row != NO_MORE_ROWS) {
        return TCL_OK;
    }
    if (!may_read_return_parameters(slot)) {
        return TCL_OK;
    }
    int count = dbnumrets(dbproc);
    for (int i = 1; i <= count; i++) {
        int type = dbrettype(dbproc, i);
        DBINT length = dbretlen(dbproc, i);
        BYTE *data = dbretdata(dbproc, i);
        if (!parse_column(interp, index, type, length, data)) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}
