/*
 * row_loop.cpp --
 *
 *	The row loop of kesnext with a command: parses the command template
 *	once, then fetches rows through next_row and evaluates the template
 *	once per row, with column values substituted as literal words or
 *	assigned to variables. A template whose references are all whole
 *	words is compiled once instead, its references reading each row's
 *	values through an internal command; any other is substituted as text
 *	for every row.
 */

#include "kestrin.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* Limit on the pieces (literal runs and column references) of a template. */
constexpr int MAX_PIECES = 300;

/* Templates up to this length are copied into the command's own buffer. */
constexpr int TEMPLATE_BUFFER = 4096;

enum class PieceKind { Literal, Column };

/* One piece of a parsed template. */
struct Piece {
    PieceKind kind;   /* literal text or a column reference */
    const char *text; /* start in the template copy */
    int length;       /* length in bytes there */
    int column;       /* reference: column number, 0 for the whole row */
};

/* A parsed template; the pieces point into the parsed copy. */
struct Template {
    std::array<Piece, MAX_PIECES> pieces; /* in template order */
    int piece_count;                      /* pieces in use */
    int highest;                          /* highest column referenced */
};

/* One fetched row, split: the row text and the texts of its columns. */
struct RowColumns {
    const char *text;   /* the row text */
    Tcl_Size length;    /* its length in bytes */
    Tcl_Size count;     /* columns in the row */
    const char **texts; /* the column texts, or null when not split */
};

/* The name of the command through which the references of a compiled
 * template read the row; it is internal to the row loop. */
constexpr const char *COLUMN_COMMAND = "::kestrin::column";

/* The variable that, set to "text", sends every template down the text
 * road, as a test of the two roads' agreement needs; internal too. */
constexpr const char *TEXT_ROAD_VARIABLE = "::kestrin::row_loop";

/* Deepest nesting of command substitutions the analysis follows; a
 * template nested deeper stays on the text road. */
constexpr int MAX_NESTING = 64;

/* The values that the references of the evaluation running on this
 * thread read: an object for each column the template refers to, by
 * column number, 0 for the row. */
struct RowValues {
    Tcl_Obj **values;      /* by column number, null where not referred to */
    unsigned char *wanted; /* by column number: 1 where referred to */
    int size;              /* entries in each: the highest referred to + 1 */
};
static thread_local const RowValues *current_values = nullptr;

/* A reference to a Tcl object, taken when given one and let go at scope
 * exit. */
class ObjRef {
  public:
    explicit ObjRef(Tcl_Obj *obj) noexcept : obj_(obj)
    {
        if (obj_ != nullptr) {
            Tcl_IncrRefCount(obj_);
        }
    }
    ~ObjRef()
    {
        if (obj_ != nullptr) {
            Tcl_DecrRefCount(obj_);
        }
    }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;

  private:
    Tcl_Obj *obj_; /* the object, or null */
};

/* Holds the values of one row: an object for each column the template
 * refers to, made by pick_values or by fill, let go at the end. Made
 * current, the references read them until then, when the values of the
 * evaluation it interrupted (a template that runs another row loop) are
 * put back. */
class ValuesHold {
  public:
    ValuesHold(RowValues &values, const int *columns, int filled) noexcept
        : values_(values), columns_(columns), filled_(filled)
    {
    }
    ~ValuesHold()
    {
        if (current_) {
            current_values = saved_;
        }
        /* A row narrower than the references has none for the columns
         * it lacks. */
        for (int i = 0; i < filled_; i++) {
            Tcl_Obj *&value = values_.values[columns_[i]];
            if (value != nullptr) {
                Tcl_DecrRefCount(value);
                value = nullptr;
            }
        }
    }
    ValuesHold(const ValuesHold &) = delete;
    ValuesHold &operator=(const ValuesHold &) = delete;
    /* Makes the objects of `count` columns from a split row. */
    void fill(const RowColumns &row, int count) noexcept
    {
        for (; filled_ < count; filled_++) {
            int column = columns_[filled_];
            Tcl_Obj *value =
                    column == 0 ? Tcl_NewStringObj(row.text, row.length)
                                : Tcl_NewStringObj(row.texts[column - 1], -1);
            Tcl_IncrRefCount(value);
            values_.values[column] = value;
        }
    }
    void make_current() noexcept
    {
        saved_ = current_values;
        current_values = &values_;
        current_ = true;
    }

  private:
    RowValues &values_;                /* the table filled */
    const int *columns_;               /* the column numbers to fill */
    int filled_;                       /* how many of them are filled */
    bool current_ = false;             /* made current */
    const RowValues *saved_ = nullptr; /* the values current before */
};

extern "C" {
static int column_cmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) noexcept;
}

static bool add_piece(Template &tpl, PieceKind kind, const char *text,
        int length, int column);
static bool parse_template(char *text, int length, const char *subchar,
        int subchar_length, Template &tpl);
static bool needs_backslashes(const char *value);
static void append_value(Tcl_DString *command, const char *value);
static bool contains(const char *start, const char *end, const char *text);
static bool bare_word(
        const char *script, const char *end, const Tcl_Token &token);
static bool scan_words(const char *script, Tcl_Size length, int nested,
        int depth, const Template &tpl, int &next);
static bool compilable(const char *text, int length, const Template &tpl);
static void build_script(const Template &tpl, Tcl_DString *script);
static bool text_forced(Tcl_Interp *interp);
static bool provide_column_command(Tcl_Interp *interp);
static const char *column_text(const RowColumns &row, int column);
static bool list_space(char c);
static bool pick_values(RowColumns &row, RowValues &values);
static int bind_variables(
        Tcl_Interp *interp, int argc, const char **argv, const RowColumns &row);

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
            if (!add_piece(tpl, PieceKind::Column, text + p, q - p, column)) {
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
 * contains, bare_word --
 *
 *	contains: whether the text from start to end holds `text`.
 *	bare_word: whether a word of a script stands between separators in
 *	the text itself: white space, a command's end or the script's edge on
 *	either side, so nothing of its own word lies next to it.
 *
 *----------------------------------------------------------------------
 */

static bool
contains(const char *start, const char *end, const char *text)
{
    std::size_t size = std::strlen(text);
    for (const char *at = start; at + size <= end; at++) {
        if (std::memcmp(at, text, size) == 0) {
            return true;
        }
    }
    return false;
}

static bool
bare_word(const char *script, const char *end, const Tcl_Token &token)
{
    const char *separators = " \t\n\v\f\r;";
    const char *after = token.start + token.size;
    bool starts = token.start == script
                  || std::strchr(separators, token.start[-1]) != nullptr;
    bool ends =
            after == end
            || (*after != '\0' && std::strchr(separators, *after) != nullptr)
            || (after[0] == '\\' && after + 1 < end && after[1] == '\n');
    return starts && ends;
}

/*
 *----------------------------------------------------------------------
 *
 * scan_words --
 *
 *	Walks the commands of a script as Tcl parses them, the scripts of
 *	its command substitutions included, and moves `next` past each
 *	reference of the template that stands as a whole word of its own:
 *	outside braces, double quotes and comments, with no other character
 *	in its word. `next` is the index of the next column piece still to
 *	be found; the references come in the order of the text, as the words
 *	do.
 *
 * Results:
 *	false when the script does not parse, nests too deep, or a
 *	reference was passed that is not a whole word.
 *
 *----------------------------------------------------------------------
 */

static bool
scan_words(const char *script, Tcl_Size length, int nested, int depth,
        const Template &tpl, int &next)
{
    if (depth > MAX_NESTING) {
        return false;
    }
    const char *end = script + length;
    const char *at = script;
    while (at < end) {
        Tcl_Parse parse;
        if (Tcl_ParseCommand(nullptr, at, end - at, nested, &parse) != TCL_OK) {
            return false;
        }
        bool ok = true;
        bool expands = contains(parse.commandStart,
                parse.commandStart + parse.commandSize, "{*}");
        for (int i = 0; ok && i < parse.numTokens; i++) {
            const Tcl_Token &token = parse.tokenPtr[i];
            if (token.type == TCL_TOKEN_COMMAND) {
                ok = scan_words(token.start + 1, token.size - 2, 1, depth + 1,
                        tpl, next);
                continue;
            }
            if (token.type != TCL_TOKEN_SIMPLE_WORD) {
                continue;
            }
            /* A reference before this word that was not found is inside
             * some word or in a comment. */
            while (next < tpl.piece_count
                    && (tpl.pieces[next].kind != PieceKind::Column
                            || tpl.pieces[next].text < token.start)) {
                if (tpl.pieces[next].kind == PieceKind::Column) {
                    ok = false;
                    break;
                }
                next++;
            }
            if (ok && next < tpl.piece_count
                    && tpl.pieces[next].text == token.start
                    && tpl.pieces[next].length == token.size) {
                /* Tcl expands a literal {*} word while it parses, into
                 * words that lie inside it: a command with {*} anywhere
                 * has none of its words trusted. */
                ok = !expands && bare_word(script, end, token);
                next++;
            }
        }
        const char *after = parse.commandStart + parse.commandSize;
        Tcl_FreeParse(&parse);
        if (!ok) {
            return false;
        }
        if (after <= at) {
            break;
        }
        at = after;
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * compilable --
 *
 *	Tells whether a parsed template can be compiled once and run per row
 *	with the row's values. Under text substitution a reference becomes
 *	a blank, the value quoted as one list element and a blank: where the
 *	reference is a whole word of the template, that puts in its place
 *	exactly one word whose value is the column's text, and a command
 *	substitution that yields the text makes the same word, leaving the
 *	rest of the script as it was. Anywhere else (inside a word with other
 *	characters, inside braces, double quotes or a comment, after {*}) the
 *	substitution may make something else, so the template stays on text
 *	substitution; so does a template that does not parse.
 *
 *	`text` is the template copy the pieces point into, `length` bytes.
 *
 *----------------------------------------------------------------------
 */

static bool
compilable(const char *text, int length, const Template &tpl)
{
    int next = 0;
    if (!scan_words(text, length, 0, 0, tpl, next)) {
        return false;
    }
    for (; next < tpl.piece_count; next++) {
        if (tpl.pieces[next].kind == PieceKind::Column) {
            return false;
        }
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * build_script --
 *
 *	The script of a compilable template: its literal text, each
 *	reference written as a call of the column command.
 *
 *----------------------------------------------------------------------
 */

static void
build_script(const Template &tpl, Tcl_DString *script)
{
    for (int i = 0; i < tpl.piece_count; i++) {
        const Piece &piece = tpl.pieces[i];
        if (piece.kind == PieceKind::Literal) {
            Tcl_DStringAppend(script, piece.text, piece.length);
            continue;
        }
        std::array<char, 48> call{};
        std::snprintf(call.data(), call.size(), "[%s %d]", COLUMN_COMMAND,
                piece.column);
        Tcl_DStringAppend(script, call.data(), -1);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * text_forced --
 *
 *	True when ::kestrin::row_loop is "text": every template is then run
 *	by text substitution, which lets a test compare the two roads. Read
 *	at every call, so a test can switch it at any time.
 *
 *----------------------------------------------------------------------
 */

static bool
text_forced(Tcl_Interp *interp)
{
    const char *road =
            Tcl_GetVar2(interp, TEXT_ROAD_VARIABLE, nullptr, TCL_GLOBAL_ONLY);
    return road != nullptr && std::strcmp(road, "text") == 0;
}

/*
 *----------------------------------------------------------------------
 *
 * provide_column_command --
 *
 *	Makes sure the interpreter has the column command, creating it
 *	again when a script deleted, renamed or replaced it.
 *
 * Results:
 *	false when it could not be created.
 *
 *----------------------------------------------------------------------
 */

static bool
provide_column_command(Tcl_Interp *interp)
{
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, COLUMN_COMMAND, &info) != 0
            && info.objProc == column_cmd) {
        return true;
    }
    return Tcl_CreateObjCommand(
                   interp, COLUMN_COMMAND, column_cmd, nullptr, nullptr)
           != nullptr;
}

/*
 *----------------------------------------------------------------------
 *
 * column_cmd --
 *
 *	::kestrin::column number: the value of a reference of a compiled
 *	template, read from the row its evaluation started with, so a row
 *	loop run meanwhile by the template changes nothing it reads. Internal
 *	to the row loop.
 *
 *----------------------------------------------------------------------
 */

static int
column_cmd(ClientData, Tcl_Interp *interp, int objc,
        Tcl_Obj *const objv[]) noexcept
{
    int column = -1;
    if (objc != 2 || current_values == nullptr
            || Tcl_GetIntFromObj(nullptr, objv[1], &column) != TCL_OK
            || column < 0 || column >= current_values->size
            || current_values->values[column] == nullptr) {
        Tcl_AppendResult(interp, Tcl_GetString(objv[0]),
                ": no such column of a row being looped over", nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, current_values->values[column]);
    return TCL_OK;
}

/* The characters that separate the elements of a Tcl list. */
static bool
list_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'
           || c == '\r';
}

/*
 *----------------------------------------------------------------------
 *
 * pick_values --
 *
 *	Reads a row text as Tcl reads a list, counting its elements, and
 *	makes an object of each element the template refers to (and of the
 *	row itself for 0), held in `values`: the elements are found where
 *	they lie, with no split of the whole row. An element in braces is
 *	its text between them; a bare element has its backslash sequences
 *	replaced, as Tcl_UtfBackslash reads them.
 *
 * Results:
 *	true with row.count set; false, with nothing made, for a text this
 *	reading leaves to Tcl_SplitList: an element in double quotes, a
 *	backslash-newline, a brace not matched or an element in braces with
 *	more text after it. next_row makes none of them.
 *
 *----------------------------------------------------------------------
 */

static bool
pick_values(RowColumns &row, RowValues &values)
{
    const char *at = row.text;
    const char *end = row.text + row.length;
    int index = 0;
    bool ok = true;
    while (ok) {
        while (at < end && list_space(*at)) {
            at++;
        }
        if (at == end) {
            break;
        }
        index++;
        const char *start = at;
        const char *stop = nullptr;
        bool escaped = false;
        if (*at == '{') {
            int depth = 0;
            for (; at < end; at++) {
                if (*at == '\\') {
                    ok = ok && at + 1 < end && at[1] != '\n';
                    at++;
                } else if (*at == '{') {
                    depth++;
                } else if (*at == '}' && --depth == 0) {
                    break;
                }
            }
            ok = ok && at < end && (at + 1 == end || list_space(at[1]));
            start++;
            stop = at++;
        } else {
            for (; at < end && !list_space(*at); at++) {
                if (*at == '\\') {
                    ok = ok && at + 1 < end && at[1] != '\n';
                    escaped = true;
                    at++;
                } else if (*at == '"' && at == start) {
                    ok = false;
                }
            }
            stop = at > end ? end : at;
        }
        if (!ok || index >= values.size || values.wanted[index] == 0) {
            continue;
        }
        Tcl_Obj *value = nullptr;
        if (!escaped) {
            value = Tcl_NewStringObj(start, stop - start);
        } else {
            DString text;
            const char *run = start;
            for (const char *c = start; c < stop;) {
                if (*c != '\\') {
                    c++;
                    continue;
                }
                std::array<char, 16> buf{};
                int read = 0;
                Tcl_DStringAppend(text.get(), run, c - run);
                Tcl_DStringAppend(text.get(), buf.data(),
                        Tcl_UtfBackslash(c, &read, buf.data()));
                c += read;
                run = c;
            }
            Tcl_DStringAppend(text.get(), run, stop - run);
            value = Tcl_NewStringObj(Tcl_DStringValue(text.get()),
                    Tcl_DStringLength(text.get()));
        }
        Tcl_IncrRefCount(value);
        values.values[index] = value;
    }
    if (ok && values.wanted[0] != 0) {
        values.values[0] = Tcl_NewStringObj(row.text, row.length);
        Tcl_IncrRefCount(values.values[0]);
    }
    if (!ok) {
        for (int i = 0; i < values.size; i++) {
            if (values.values[i] != nullptr) {
                Tcl_DecrRefCount(values.values[i]);
                values.values[i] = nullptr;
            }
        }
        return false;
    }
    row.count = index;
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * column_text --
 *
 *	The text of column number `column` of a split row: the whole row
 *	for 0, a column's text for 1 to the row's count.
 *
 * Results:
 *	The text, or null when the number is negative or beyond the row's
 *	columns.
 *
 *----------------------------------------------------------------------
 */

static const char *
column_text(const RowColumns &row, int column)
{
    if (column < 0 || column > row.count) {
        return nullptr;
    }
    return column == 0 ? row.text : row.texts[column - 1];
}

/*
 *----------------------------------------------------------------------
 *
 * bind_variables --
 *
 *	Assigns the tclvar colnum pairs of the arguments for one row, in
 *	argument order, with the texts of the columns.
 *
 *----------------------------------------------------------------------
 */

static int
bind_variables(
        Tcl_Interp *interp, int argc, const char **argv, const RowColumns &row)
{
    for (int i = 4; i + 1 < argc; i += 2) {
        const char *value = column_text(row, leading_integer(argv[i + 1]));
        if (value == nullptr) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, argv[0],
                    ": column sanity failed on tclvar bind", nullptr);
            return TCL_ERROR;
        }
        if (Tcl_SetVar(interp, argv[i], value, TCL_LEAVE_ERR_MSG) == nullptr) {
            Tcl_AppendResult(
                    interp, ": tclvar bind failed while in ", argv[0], nullptr);
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * next_row_commands --
 *
 *	kesnext handle commands ?subchar? ?tclvar colnum ...?
 *
 *	A template whose references are all whole words (compilable) is
 *	compiled once and run per row, its references reading the row's
 *	values; any other runs by text substitution, a command text built
 *	and evaluated per row. Both give the same words, so the same effects;
 *	only errorInfo and info frame differ, showing the template with each
 *	reference written as a call of ::kestrin::column instead of the text
 *	with the values in it.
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

    /* The row text is built by next_row from quoted elements, so it is
     * always a well-formed list: a template that refers to no column and
     * binds no variable has no use for the split. */
    bool references = false;
    for (int i = 0; i < tpl.piece_count; i++) {
        if (tpl.pieces[i].kind == PieceKind::Column) {
            references = true;
        }
    }
    bool needs_columns = references || argc >= 6;

    /* The compiled road: the script, compiled at its first evaluation and
     * kept by its object. */
    bool compiled =
            !text_forced(interp)
            && compilable(copy, static_cast<int>(std::strlen(copy)), tpl)
            && (!references || provide_column_command(interp));
    Tcl_Obj *script = nullptr;
    if (compiled) {
        DString text;
        build_script(tpl, text.get());
        script = Tcl_NewStringObj(
                Tcl_DStringValue(text.get()), Tcl_DStringLength(text.get()));
    }
    ObjRef script_ref(script);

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

    /* The values the compiled references read, by column number, sized
     * once the highest is known to be within the row, and the numbers
     * referred to, each once. */
    RowValues values{
            nullptr, nullptr, compiled && references ? tpl.highest + 1 : 0};
    std::size_t size = static_cast<std::size_t>(values.size);
    TclBlock values_block(
            size > 0 ? alloc_bytes(sizeof(Tcl_Obj *) * size) : nullptr);
    TclBlock wanted_block(size > 0 ? alloc_bytes(size) : nullptr);
    values.values = static_cast<Tcl_Obj **>(values_block.get());
    values.wanted = static_cast<unsigned char *>(wanted_block.get());
    std::array<int, MAX_PIECES> columns{};
    int column_count = 0;
    for (int i = 0; i < values.size; i++) {
        values.values[i] = nullptr;
        values.wanted[i] = 0;
    }
    for (int i = 0; values.size > 0 && i < tpl.piece_count; i++) {
        const Piece &piece = tpl.pieces[i];
        if (piece.kind == PieceKind::Column
                && values.wanted[piece.column] == 0) {
            values.wanted[piece.column] = 1;
            columns[column_count++] = piece.column;
        }
    }
    /* Without bound variables the compiled road picks out the referenced
     * columns alone; the text road and the bindings split the row. */
    bool pick = values.size > 0 && argc < 6;

    DString row_text;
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
        Tcl_DStringGetResult(interp, row_text.get());

        RowColumns row{Tcl_DStringValue(row_text.get()),
                Tcl_DStringLength(row_text.get()), 0, nullptr};
        bool picked = pick && pick_values(row, values);
        ValuesHold held(values, columns.data(), picked ? column_count : 0);
        if (!picked && needs_columns
                && Tcl_SplitList(interp, row.text, &row.count, &row.texts)
                           != TCL_OK) {
            Tcl_AppendResult(
                    interp, argv[0], ": split columns failed", nullptr);
            return TCL_ERROR;
        }
        TclBlock column_block(static_cast<void *>(row.texts));
        if (references && tpl.highest > row.count) {
            Tcl_ResetResult(interp);
            Tcl_AppendResult(interp, argv[0],
                    ": column sanity failed on column sub", nullptr);
            return TCL_ERROR;
        }
        if (bind_variables(interp, argc, argv, row) != TCL_OK) {
            return TCL_ERROR;
        }

        int rc = TCL_OK;
        if (compiled) {
            held.fill(row, column_count);
            held.make_current();
            hold.slot.release();
            rc = Tcl_EvalObjEx(interp, script, 0);
        } else {
            DString command;
            for (int i = 0; i < tpl.piece_count; i++) {
                const Piece &piece = tpl.pieces[i];
                if (piece.kind == PieceKind::Literal) {
                    Tcl_DStringAppend(command.get(), piece.text, piece.length);
                } else {
                    append_value(command.get(), column_text(row, piece.column));
                }
            }
            /* Tcl_EvalEx, not Tcl_Eval: Tcl_Eval also copies the result
             * into the old string result, which for a command such as
             * lappend builds the text of the whole growing list on every
             * row. */
            hold.slot.release();
            rc = Tcl_EvalEx(interp, Tcl_DStringValue(command.get()), -1, 0);
        }
        if (rc == TCL_ERROR) {
            Tcl_AppendResult(
                    interp, ": eval failed while in ", argv[0], nullptr);
            return TCL_ERROR;
        }
        if (rc == TCL_BREAK) {
            return TCL_OK;
        }
        Tcl_ResetResult(interp);
        Tcl_DStringSetLength(row_text.get(), 0);
        if (next_row(&row_loop_fetch, interp, 2, argv) != TCL_OK) {
            Tcl_AppendResult(
                    interp, ": ", argv[0], ": kesnext failed", nullptr);
            return TCL_ERROR;
        }
        hold.slot.take(index);
    }
}
