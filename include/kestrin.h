/*
 * kestrin.h --
 *
 *	Shared declarations of the Kestrin extension: the connection slot
 *	table, the kesmsg element names, the common preparation of the handle
 *	commands, the conversion of values to text and the small holders that
 *	free command-scoped storage on every path.
 */

#ifndef KESTRIN_H
#define KESTRIN_H

#include <tcl.h>
#include <sybfront.h>
#include <sybdb.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

/* Tcl 8.6 releases before 8.6.14 have no Tcl_Size; their lengths are
 * int, as Tcl_Size is in every Tcl 8.6 that has it. */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#endif

/*
 * The connection table.
 */

constexpr int MAX_CONNECTIONS = 50;
constexpr const char *HANDLE_PREFIX = "kestrin";

/* One connection slot; never copied, because pending_row points into
 * itself. */
struct ConnSlot {
    int in_use;              /* the slot holds an open connection */
    DBPROCESS *dbproc;       /* the connection, null while free */
    int last_results;        /* last kept dbresults code */
    int last_next_row;       /* last kept dbnextrow code */
    int row_pending;         /* a fetched row is held in pending_row */
    Tcl_DString pending_row; /* the held row, as a Tcl list */
    char float_format[20];   /* printf format for floating-point values */
    int async_pending;       /* dbsqlsend done, dbsqlok not yet */
    int max_text;            /* TEXTSIZE last sent from this slot */

    ConnSlot() = default;
    ConnSlot(const ConnSlot &) = delete;
    ConnSlot &operator=(const ConnSlot &) = delete;
};

static_assert(std::is_trivially_destructible_v<ConnSlot>);
static_assert(std::is_trivially_default_constructible_v<ConnSlot>);

extern std::array<ConnSlot, MAX_CONNECTIONS> conn_slots;

/* The interpreter whose kesmsg the DB-Library handlers write to. */
extern Tcl_Interp *callback_interp;

/* Index of the slot whose dbopen is running, or -1: reports raised inside
 * dbopen carry FreeTDS's half-built DBPROCESS, which no slot holds yet. */
extern int opening_slot;

/* True while a handler writes a report about slot `index` to kesmsg, that
 * is, while a DB-Library call on its connection is on the stack. */
bool slot_reporting(int index);

/* True when a DB-Library error about slot `index` has been reported since
 * the current command on it began; prepare_command starts the count. */
bool slot_error_reported(int index);
void forget_slot_errors(int index);

/* Puts the handle name of slot `index` into `buf` ("kestrin7"). */
constexpr std::size_t HANDLE_NAME_SIZE = 32;
void format_handle(int index, char *buf);

/* Marks a slot busy, for as long as it is held: prepare_command refuses
 * the handle of a busy slot, so that nothing closes or reuses a connection
 * while a command still works on it. Released at scope exit. */
class SlotHold {
  public:
    SlotHold() noexcept = default;
    ~SlotHold() { release(); }
    SlotHold(const SlotHold &) = delete;
    SlotHold &operator=(const SlotHold &) = delete;
    void take(int index) noexcept;
    void release() noexcept;

  private:
    int index_ = -1; /* the slot held, or -1 */
};

bool slot_busy(int index);

/* What a command holds while it runs: the extension, against a command of
 * another thread (one thread at a time may be inside it, any number of
 * times over), and its own slot. Both are let go at scope exit. */
class CommandHold {
  public:
    CommandHold() noexcept = default;
    ~CommandHold();
    CommandHold(const CommandHold &) = delete;
    CommandHold &operator=(const CommandHold &) = delete;
    /* Enters the extension, or appends "NAME: kestrin is in use by
     * another thread " to the result (when interp is not null) and
     * returns false. */
    bool enter(Tcl_Interp *interp, const char *name) noexcept;
    SlotHold slot; /* the command's own slot */

  private:
    bool entered_ = false; /* enter succeeded */
};

int lookup_handle(const char *text);
int prepare_command(Tcl_Interp *interp, int argc, const char **argv,
        int min_args, const char *usage, CommandHold &hold);

/* When the connection of slot `index` turned out dead and DB-Library has
 * not reported an error during the command, has its own check of a dead
 * connection report it, so that the cause of a failure is in kesmsg. */
void explain_failure(int index);
/* explain_failure, then appends `text` (a command's fixed error text)
 * after `name` to the result and returns TCL_ERROR. */
int command_failed(
        Tcl_Interp *interp, int index, const char *name, const char *text);

/* Empties pending_row and clears row_pending. */
void clear_pending_row(ConnSlot &slot);

/*
 * The kesmsg array.
 */

constexpr const char *KESMSG = "kesmsg";
constexpr const char *MSG_VERSION = "version";
constexpr const char *MSG_HANDLE = "handle";
constexpr const char *MSG_NULLVALUE = "nullvalue";
constexpr const char *MSG_FLOATPREC = "floatprec";
constexpr const char *MSG_MAXTEXT = "maxtext";
constexpr const char *MSG_DATEFORMAT = "dateformat";
constexpr const char *MSG_FIXEDCHAR = "fixedchar";
constexpr const char *MSG_MSGNO = "msgno";
constexpr const char *MSG_MSGTEXT = "msgtext";
constexpr const char *MSG_SEVERITY = "severity";
constexpr const char *MSG_SVRNAME = "svrname";
constexpr const char *MSG_PROCNAME = "procname";
constexpr const char *MSG_LINE = "line";
constexpr const char *MSG_DBERR = "dberr";
constexpr const char *MSG_OSERR = "oserr";
constexpr const char *MSG_DBERRSTR = "dberrstr";
constexpr const char *MSG_OSERRSTR = "oserrstr";
constexpr const char *MSG_NEXTROW = "nextrow";
constexpr const char *MSG_RETSTATUS = "retstatus";
constexpr const char *MSG_COLLENGTHS = "collengths";
constexpr const char *MSG_COLTYPES = "coltypes";
constexpr const char *MSG_MSGSTATE = "msgstate";
constexpr const char *MSG_SRVNAME = "srvname";

/* The per-command elements that clear_messages empties, in order. */
inline constexpr std::array<const char *, 14> PER_COMMAND_ELEMENTS{
        MSG_MSGNO,
        MSG_MSGTEXT,
        MSG_SEVERITY,
        MSG_SVRNAME,
        MSG_PROCNAME,
        MSG_LINE,
        MSG_DBERR,
        MSG_OSERR,
        MSG_DBERRSTR,
        MSG_OSERRSTR,
        MSG_NEXTROW,
        MSG_RETSTATUS,
        MSG_COLLENGTHS,
        MSG_COLTYPES,
};

/* Writes kesmsg(name), always global. */
void set_kesmsg(Tcl_Interp *interp, const char *name, const char *value);
/* Adds a line to kesmsg(name): a newline unless the element is empty or
 * unset, then the text; appended in place, so the cost follows the line. */
void append_kesmsg_line(Tcl_Interp *interp, const char *name, const char *text);
/* Reads kesmsg(name), always global; an unset element reads as "". */
const char *get_kesmsg(Tcl_Interp *interp, const char *name);
void clear_messages(Tcl_Interp *interp);

/* The quick road to kesmsg (kesmsg_cache.cpp): Tcl_ObjSetVar2 and
 * Tcl_ObjGetVar2 with name objects made once per interpreter and shared
 * value objects, so traces see every access. kesmsg_begin finds the
 * interpreter's objects for the command that is starting; the quick set,
 * clear and get return false or null when the access must take
 * Tcl_SetVar2 or Tcl_GetVar2 (an interpreter being deleted). */
void kesmsg_begin(Tcl_Interp *interp);
void kesmsg_forget(Tcl_Interp *interp);
bool kesmsg_quick_set(Tcl_Interp *interp, const char *name, const char *value);
bool kesmsg_quick_clear(Tcl_Interp *interp);
const char *kesmsg_quick_get(Tcl_Interp *interp, const char *name);
/* A shared object of interp for a row element of no or one ASCII
 * character, or null (kesmsg_cache.cpp keeps them with its own). */
Tcl_Obj *shared_text(Tcl_Interp *interp, const char *text, std::size_t length);

/* Makes a volatile copy of `text` the interpreter result. */
void set_result(Tcl_Interp *interp, const char *text);

/*
 * The rules by which words and options are read.
 */

/* The leading-integer rule: optional white space, an optional sign,
 * decimal digits; the first other character ends the number; no digits
 * gives 0. A number too large for an int saturates at INT_MIN or INT_MAX. */
int leading_integer(const char *text);

/* True when `word` begins with `keyword`, compared case-sensitively over
 * the keyword's own length. */
bool keyword_prefix(const char *word, std::string_view keyword);

/* The length in bytes of the character that `text` begins with: one for
 * ASCII, an ill-formed byte or the end, two to four for a UTF-8 sequence,
 * six for a surrogate pair written as two three-byte sequences (the form
 * in which Tcl 8.6 holds a character outside the BMP). */
int utf8_char_length(const char *text);

/*
 * Conversion and row fetching.
 */

int parse_column(Tcl_Interp *interp, int slot_index, int datatype, int length,
        const BYTE *data);
/* parse_column into a row text being built, the same element appended the
 * same way; when `element` is not null, the element's object (no reference
 * held) is stored there, null on failure. kesnext builds its rows so, with
 * the interpreter result empty. */
int parse_column_row(Tcl_Interp *interp, int slot_index, int datatype,
        int length, const BYTE *data, Tcl_DString *row, Tcl_Obj **element);

/* next_row's client data when the row loop fetches: the row is then left
 * as text alone, which the loop splits itself. */
inline int row_loop_fetch = 0;

/* Pieces of the conversion that the differential unit test compares with
 * Tcl_AppendElement and dbconvert (parse_column.cpp). */
std::size_t append_row_element(
        Tcl_Interp *interp, Tcl_DString *row, const char *text);
/* Appends text to the interpreter result as a list element, quoted as in
 * append_row_element (the same on every Tcl). */
void append_element(Tcl_Interp *interp, const char *text);
bool own_integer(int datatype, int length, const BYTE *data, char *buf);
bool own_bit(int datatype, int length, const BYTE *data, char *buf);
bool own_numeric(int datatype, int length, const BYTE *data, char *buf);
bool own_money(int datatype, int length, const BYTE *data, char *buf);
bool own_datetime_text(int datatype, int length, const BYTE *data, char *buf);
bool own_double_text(
        const char *format, double value, char *buf, std::size_t size);

/* kesnext with the handle alone; argc is 2 when the row loop calls it. */
int next_row(ClientData client_data, Tcl_Interp *interp, int argc,
        const char **argv);
int next_row_commands(ClientData client_data, Tcl_Interp *interp, int argc,
        const char **argv);

/* Tells kespoll's poll layer whether slot `index` waits for the untouched
 * reply to a dbsqlsend: kessql clears it before sending and sets it once
 * dbsqlsend succeeded; kesnext (dbsqlok) and kesuse (dbuse) clear it
 * before they read from the connection. */
void poll_expect_reply(int index, bool due);

/*
 * The command procedures, in the order Kestrin_Init registers them.
 */

extern "C" {
/* The package's entry point, the library's only exported symbol. */
DLLEXPORT int Kestrin_Init(Tcl_Interp *interp) noexcept;

int kesconnect_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kesuse_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kessql_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kespoll_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kesnext_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kescols_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kescancel_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kesretval_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kesclose_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int keswritetext_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;
int kesreadtext_cmd(ClientData, Tcl_Interp *, int, const char **) noexcept;

int error_handler(DBPROCESS *dbproc, int severity, int dberr, int oserr,
        char *dberrstr, char *oserrstr) noexcept;
int message_handler(DBPROCESS *dbproc, DBINT msgno, int msgstate, int severity,
        char *msgtext, char *srvname, char *procname, int line) noexcept;
void exit_handler(ClientData client_data) noexcept;
}

/*
 * Holders for command-scoped storage.
 */

/* Tcl dynamic string, freed at scope exit. */
class DString {
  public:
    DString() noexcept { Tcl_DStringInit(&ds_); }
    ~DString() { Tcl_DStringFree(&ds_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    Tcl_DString *get() noexcept { return &ds_; }

  private:
    Tcl_DString ds_;
};

/* A block of `size` bytes from Tcl_Alloc, which returns char * in Tcl 8.6
 * and void * in Tcl 9. */
inline char *
alloc_bytes(std::size_t size)
{
    return static_cast<char *>(static_cast<void *>(Tcl_Alloc(size)));
}

/* Tcl_Alloc'd block, freed at scope exit. */
class TclBlock {
  public:
    explicit TclBlock(void *block) noexcept : block_(block) {}
    ~TclBlock()
    {
        if (block_ != nullptr) {
            Tcl_Free(static_cast<char *>(block_));
        }
    }
    TclBlock(const TclBlock &) = delete;
    TclBlock &operator=(const TclBlock &) = delete;
    void *get() const noexcept { return block_; }

  private:
    void *block_;
};

#endif /* KESTRIN_H */
