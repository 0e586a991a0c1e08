/*
 * row_loop.cpp --
 *
 *	The row loop of kesnext with a command: parses the command template
 *	once, then fetches rows through next_row and evaluates the template
 *	once per row, with column values substituted as literal words or
 *	assigned to variables.
 */

#include "kestrin.h"

#include <climits>
#include <cstring>

/* Limit on the pieces (literal runs and column references) of a template. */
constexpr int MAX_PIECES = 300;

/* Templates up to this length are copied into the command's own buffer. */
constexpr int TEMPLATE_BUFFER = 4096;

enum class PieceKind { Literal, Column };

/* One piece of a parsed template. */
struct Piece {
    PieceKind kind;   /* literal text or a column reference */
    const char *text; /* literal: start in the template copy */
    int length;       /* literal: length in bytes */
    int column;       /* reference: column number, 0 for the whole row */
};

/* A parsed template; the literal pieces point into the parsed copy. */
struct Template {
    std::array<Piece, MAX_PIECES> pieces; /* in template order */
    int piece_count;                      /* pieces in use */
    int highest;                          /* highest column referenced */
};

static bool add_piece(Template &tpl, PieceKind kind, const char *text,
        int length, int column);
static bool parse_template(char *text, int length, const char *subchar,
        int subchar_length, Template &tpl);
static bool needs_backslashes(const char *value);
static void append_value(Tcl_DString *command, const char *value);
static int column_value(int column, Tcl_Size count, const char **columns,
        const char *row, const char **value);

/*
 *----------------------------------------------------------------------
 *
 * add_piece --
 *
 *	Appends one piece to a template being parsed.
 *
 * Results:
 *	false when the template already holds MAX_PIECES pieces.
 *
 *----------------------------------------------------------------------
 */

static bool
add_piece(
        Template &tpl, PieceKind kind, const char *text, int length, int column)
{
    if (tpl.piece_count >= MAX_PIECES) {
        return false;
    }
    tpl.pieces[tpl.piece_count] = Piece{kind, text, length, column};
    tpl.piece_count++;
    if (kind == PieceKind::Column && column > tpl.highest) {
        tpl.highest = column;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * parse_template --
 *
 *	Splits a template into literal pieces and column references. `text`
 *	is a writable copy of `length` bytes (terminated); a doubled
 *	substitution character is reduced to one in place. `subchar` holds
 *	the substitution character, `subchar_length` bytes of it (a whole
 *	UTF-8 character), or none when that is 0. Touches nothing but its
 *	arguments, so it can be driven directly by a unit test or a fuzzer.
 *
 * Results:
 *	false when the template needs more than MAX_PIECES pieces, or the
 *	substitution character occurs once MAX_PIECES pieces exist.
 *
 *----------------------------------------------------------------------
 */

static bool
parse_template(char *text, int length, const char *subchar, int subchar_length,
        Template &tpl)
{
    tpl.piece_count = 0;
    tpl.highest = 0;
    int scan = 0;
    int literal = 0;
    int width = subchar_length;
    while (width > 0 && scan < length) {
        const char *found = static_cast<const char *>(
                std::memchr(text + scan, subchar[0], length - scan));
        if (found == nullptr) {
            break;
        }
        int p = static_cast<int>(found - text);
        if (p + width > length || std::memcmp(found, subchar, width) != 0) {
            scan = p + 1;
            continue;
        }
        if (tpl.piece_count >= MAX_PIECES) {
            return false;
        }
        char next = text[p + width];
        if (next >= '0' && next <= '9') {
            if (p > literal
                    && !add_piece(tpl, PieceKind::Literal, text + literal,
                            p - literal, 0)) {
                return false;
            }
            /* A run of digits too long for an int saturates, so it counts
             * as beyond any column count. */
            int q = p + width;
            long long number = 0;
            while (text[q] >= '0' && text[q] <= '9') {
                if (number <= INT_MAX) {
                    number = number * 10 + (text[q] - '0');
                }
                q++;
            }
            int column = number > INT_MAX ? INT_MAX : static_cast<int>(number);
            if (!add_piece(tpl, PieceKind::Column, nullptr, 0, column)) {
                return false;
            }
            scan = q;
            literal = q;
        } else if (p + 2 * width <= length
                   && std::memcmp(text + p + width, subchar, width) == 0) {
            std::memmove(text + p + width, text + p + 2 * width,
                    length - p - 2 * width + 1);
            length -= width;
            scan = p + width;
        } else {
            scan = p + width;
        }
    }
    if (tpl.piece_count == 0) {
        return add_piece(tpl, PieceKind::Literal, text, length, 0);
    }
    if (length > literal) {
        return add_piece(
                tpl, PieceKind::Literal, text + literal, length - literal, 0);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * needs_backslashes --
 *
 *	Tells whether a value holds a character that a braced list element
 *	leaves active inside a double-quoted word: '"', '[', '$' or '\'.
 *
 *----------------------------------------------------------------------
 */

static bool
needs_backslashes(const char *value)
{
    return std::strpbrk(value, "\"[$\\") != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * append_value --
 *
 *	Appends a substituted value to the command text as one word: a blank,
 *	the value quoted as a list element, a blank. The element is separated
 *	from the text before it as Tcl_DStringAppendElement separates it, and
 *	quoted as it quotes it, with two exceptions that keep server data from
 *	running as script:
 *	- a value holding '"', '[', '$' or '\' is quoted with backslashes
 *	  instead of braces, because a template may put the reference inside
 *	  a double-quoted word, where braces quote nothing;
 *	- a leading '#' is always quoted: at the start of a command the value
 *	  would otherwise open a comment, which ends at a newline that a later
 *	  braced value of the same command may hold.
 *
 *----------------------------------------------------------------------
 */

static void
append_value(Tcl_DString *command, const char *value)
{
    Tcl_DStringAppend(command, " ", 1);
    /* The blank just written separates the element unless an odd run of
     * backslashes before it escapes it. */
    int old = Tcl_DStringLength(command);
    const char *text = Tcl_DStringValue(command);
    int backslashes = 0;
    for (int i = old - 2; i >= 0 && text[i] == '\\'; i--) {
        backslashes++;
    }
    if (backslashes % 2 == 1) {
        Tcl_DStringAppend(command, " ", 1);
        old++;
    }
    int flags = 0;
    int room = Tcl_ScanElement(value, &flags);
    if (needs_backslashes(value)) {
        flags |= TCL_DONT_USE_BRACES;
        /* Backslash quoting at most doubles each byte, '#' included. */
        int escaped = 2 * static_cast<int>(std::strlen(value)) + 2;
        room = escaped > room ? escaped : room;
    }
    Tcl_DStringSetLength(command, old + room);
    int written =
            Tcl_ConvertElement(value, Tcl_DStringValue(command) + old, flags);
    Tcl_DStringSetLength(command, old + written);
    Tcl_DStringAppend(command, " ", 1);
}

/*
 *----------------------------------------------------------------------
 *
 * column_value --
 *
 *	Picks the text for column number `column` of a split row: the whole
 *	row for 0, a column's text for 1 to `count`.
 *
 * Results:
 *	1 with *value set, or 0 when the number is negative or beyond the
 *	row's columns.
 *
 *----------------------------------------------------------------------
 */

static int
column_value(int column, Tcl_Size count, const char **columns, const char *row,
        const char **value)
{
    if (column < 0 || column > count) {
        return 0;
    }
    *value = column == 0 ? row : columns[column - 1];
    return 1;
}

/*
 *----------------------------------------------------------------------
 *
 * next_row_commands --
 *
 *	kesnext handle commands ?subchar? ?tclvar colnum ...?
 *
 *----------------------------------------------------------------------
 */

int
next_row_commands(ClientData, Tcl_Interp *interp, int argc, const char **argv)
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 3,
            " handle ?commands? ?subchar? ?tclvar colnum ...?", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    /* The slot is static storage, so the reference stays valid whatever
     * the evaluated command does; its fields are re-read after every
     * evaluation, never kept in copies. The slot is held busy throughout
     * but for the evaluation, the loop's documented re-entry point, and
     * the fetches, which hold it themselves. */
    ConnSlot &slot = conn_slots[index];

    if (slot.last_results == NO_MORE_RESULTS && slot.async_pending == 0) {
        set_kesmsg(interp, MSG_NEXTROW, "NO_MORE_RESULTS");
        slot.last_next_row = NO_MORE_ROWS;
        return TCL_OK;
    }

    /* The first character of the word, whole: a UTF-8 character may take
     * several bytes. */
    const char *subchar = "@";
    int subchar_length = 1;
    if (argc > 3) {
        subchar = argv[3];
        subchar_length = argv[3][0] == '\0' || argv[3][0] == ' '
                                 ? 0
                                 : utf8_char_length(argv[3]);
    }

    int length = static_cast<int>(std::strlen(argv[2]));
    char local[TEMPLATE_BUFFER];
    TclBlock heap(length + 2 > TEMPLATE_BUFFER
                          ? alloc_bytes(static_cast<std::size_t>(length) + 1)
                          : nullptr);
    char *copy =
            heap.get() != nullptr ? static_cast<char *>(heap.get()) : local;
    std::memcpy(copy, argv[2], length + 1);
    Template tpl;
    if (!parse_template(copy, length, subchar, subchar_length, tpl)) {
        Tcl_AppendResult(interp, argv[0],
                ": too many column substitutions, 300 max", nullptr);
        return TCL_ERROR;
    }

    hold.slot.release();
    if (next_row(&row_loop_fetch, interp, 2, argv) != TCL_OK) {
        Tcl_AppendResult(interp, ": ", argv[0], ": kesnext failed", nullptr);
        return TCL_ERROR;
    }
    hold.slot.take(index);
    if (slot.last_next_row == NO_MORE_ROWS) {
        set_kesmsg(interp, MSG_NEXTROW,
                slot.last_results == NO_MORE_RESULTS ? "NO_MORE_RESULTS"
                                                     : "NO_MORE_ROWS");
        return TCL_OK;
    }
    int kind = slot.last_next_row;
    int kind_columns = kind == REG_ROW ? dbnumcols(slot.dbproc)
                                       : dbnumalts(slot.dbproc, kind);
    if (tpl.highest > kind_columns) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(
                interp, argv[0], ": @column number execeeds results", nullptr);
        return TCL_ERROR;
    }

    /* The row text is built by next_row from quoted elements, so it is
     * always a well-formed list: a template that refers to no column and
     * binds no variable has no use for the split. */
    bool needs_columns = argc >= 6;
    for (int i = 0; i < tpl.piece_count; i++) {
        if (tpl.pieces[i].kind == PieceKind::Column) {
            needs_columns = true;
        }
    }

    DString row;
    for (;;) {
        if (slot.last_next_row == NO_MORE_ROWS) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        if (slot.last_next_row != kind) {
            /* The row starts the next group: hold it for the next kesnext,
             * which hands it out before fetching anything. */
            Tcl_DStringGetResult(interp, &slot.pending_row);
            slot.row_pending = 1;
            return TCL_OK;
        }
        Tcl_DStringGetResult(interp, row.get());

        Tcl_Size count = 0;
        const char **columns = nullptr;
        if (needs_columns
                && Tcl_SplitList(interp, Tcl_DStringValue(row.get()), &count,
                           &columns)
                           != TCL_OK) {
            Tcl_AppendResult(
                    interp, argv[0], ": split columns failed", nullptr);
            return TCL_ERROR;
        }
        TclBlock column_block(static_cast<void *>(columns));
        const char *row_text = Tcl_DStringValue(row.get());

        DString command;
        for (int i = 0; i < tpl.piece_count; i++) {
            const Piece &piece = tpl.pieces[i];
            if (piece.kind == PieceKind::Literal) {
                Tcl_DStringAppend(command.get(), piece.text, piece.length);
                continue;
            }
            const char *value = nullptr;
            if (!column_value(piece.column, count, columns, row_text, &value)) {
                Tcl_ResetResult(interp);
                Tcl_AppendResult(interp, argv[0],
                        ": column sanity failed on column sub", nullptr);
                return TCL_ERROR;
            }
            append_value(command.get(), value);
        }

        for (int i = 4; i + 1 < argc; i += 2) {
            const char *value = nullptr;
            if (!column_value(leading_integer(argv[i + 1]), count, columns,
                        row_text, &value)) {
                Tcl_ResetResult(interp);
                Tcl_AppendResult(interp, argv[0],
                        ": column sanity failed on tclvar bind", nullptr);
                return TCL_ERROR;
            }
            if (Tcl_SetVar(interp, argv[i], value, TCL_LEAVE_ERR_MSG)
                    == nullptr) {
                Tcl_AppendResult(interp, ": tclvar bind failed while in ",
                        argv[0], nullptr);
                return TCL_ERROR;
            }
        }

        /* Tcl_EvalEx, not Tcl_Eval: Tcl_Eval also copies the result into
         * the old string result, which for a command such as lappend
         * builds the text of the whole growing list on every row. */
        hold.slot.release();
        int rc = Tcl_EvalEx(interp, Tcl_DStringValue(command.get()), -1, 0);
        if (rc == TCL_ERROR) {
            Tcl_AppendResult(
                    interp, ": eval failed while in ", argv[0], nullptr);
            return TCL_ERROR;
        }
        if (rc == TCL_BREAK) {
            return TCL_OK;
        }
        Tcl_ResetResult(interp);
        Tcl_DStringSetLength(row.get(), 0);
        if (next_row(&row_loop_fetch, interp, 2, argv) != TCL_OK) {
            Tcl_AppendResult(
                    interp, ": ", argv[0], ": kesnext failed", nullptr);
            return TCL_ERROR;
        }
        hold.slot.take(index);
    }
}
