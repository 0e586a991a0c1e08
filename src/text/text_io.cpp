/*
 * text_io.cpp --
 *
 *	keswritetext and kesreadtext: move text and image values between a
 *	column and a file through a fixed 32768-byte buffer, so that a value
 *	of any size never has to be held whole by the extension.
 */

#include "kestrin.h"

#include <tcl.h>
#include <sybfront.h>
#include <sybdb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

/* The most bytes moved by one read, dbmoretext or write. */
constexpr int TEXT_CHUNK = 32768;

/* The largest size dbwritetext can declare: its size is a DBINT. */
constexpr long long MAX_TEXT_SIZE = INT32_MAX;

/* Open file descriptor, closed at scope exit unless closed before. */
class FileFd {
  public:
    explicit FileFd(int fd) noexcept : fd_(fd) {}
    ~FileFd() { close_now(); }
    FileFd(const FileFd &) = delete;
    FileFd &operator=(const FileFd &) = delete;
    int get() const noexcept { return fd_; }
    /* Closes the descriptor; returns what close(2) returned, 0 when
     * there was nothing to close. */
    int close_now() noexcept
    {
        int rc = 0;
        if (fd_ >= 0) {
            rc = ::close(fd_);
            fd_ = -1;
        }
        return rc;
    }

  private:
    int fd_;
};

/*
 *----------------------------------------------------------------------
 *
 * drain_results --
 *
 *	Discards the rest of a batch, starting from the dbresults code
 *	`code`: rows with dbcanquery, result sets with dbresults, until
 *	NO_MORE_RESULTS or FAIL (which a dead connection gives for ever).
 *
 *----------------------------------------------------------------------
 */

static void
drain_results(DBPROCESS *dbproc, RETCODE code)
{
    while (code != NO_MORE_RESULTS && code != FAIL) {
        dbcanquery(dbproc);
        code = dbresults(dbproc);
    }
}

/* read(2) of up to `length` bytes, repeated when a signal interrupts it. */
static ssize_t
read_some(int fd, BYTE *buf, std::size_t length)
{
    for (;;) {
        ssize_t got = read(fd, buf, length);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

/* Writes all `length` bytes, in as many write(2) calls as it takes.
 * Returns false on a write error. */
static bool
write_all(int fd, const BYTE *data, std::size_t length)
{
    while (length > 0) {
        ssize_t put = write(fd, data, length);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

/*
 *----------------------------------------------------------------------
 *
 * abandon_bulk --
 *
 *	Ends a writetext whose file gave out before its declared size.
 *	dbsqlok would flush the short data and leave the reply unread, so
 *	that every later batch read the reply of the one before. Instead an
 *	attention goes out, which makes the server drop the partial value;
 *	but FreeTDS cannot read the answer to an attention sent in the
 *	middle of BULK data, so the socket is shut down as well: the next
 *	command on the connection then reports it dead instead of reading
 *	answers that belong to other batches.
 *
 *----------------------------------------------------------------------
 */

static void
abandon_bulk(DBPROCESS *dbproc)
{
    dbcancel(dbproc);
    int fd = dbiordesc(dbproc);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
    }
    /* A send on the closed socket makes FreeTDS mark the connection dead
     * now, so that the next command says so. */
    dbfreebuf(dbproc);
    if (dbcmd(dbproc, "select 1") == SUCCEED) {
        dbsqlsend(dbproc);
    }
}

/*
 *----------------------------------------------------------------------
 *
 * resync_after_refusal --
 *
 *	Puts FreeTDS back in step after the server refused a writetext (a
 *	stale timestamp, for example). FreeTDS switches to sending BULK data
 *	when the server's answer ends, whether or not it accepted, so the
 *	next command's dbcancel would send an attention the server answers
 *	out of turn, and from then on every batch would read the answer of
 *	the one before. One inert batch, read to its end, leaves FreeTDS
 *	idle again.
 *
 *----------------------------------------------------------------------
 */

static void
resync_after_refusal(DBPROCESS *dbproc)
{
    dbfreebuf(dbproc);
    if (dbcmd(dbproc, "select 1") == SUCCEED && dbsqlexec(dbproc) == SUCCEED) {
        drain_results(dbproc, dbresults(dbproc));
    }
}

/*
 *----------------------------------------------------------------------
 *
 * keswritetext_cmd --
 *
 *	keswritetext handle object colnum filename ?-nolog?
 *
 *----------------------------------------------------------------------
 */

int
keswritetext_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 5,
            " handle object colnum filename ?-nolog? ", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    DBPROCESS *dbproc = slot.dbproc;

    int column = leading_integer(argv[3]);
    if (column <= 0) {
        Tcl_AppendResult(interp, argv[0], ": column number ", argv[3],
                " not valid ", nullptr);
        return TCL_ERROR;
    }

    /* The transfer declares the size up front, so only a regular file
     * will do. O_NONBLOCK keeps the open of a FIFO without a writer from
     * waiting for one; it means nothing to a regular file. */
    FileFd file(open(argv[4], O_RDONLY | O_NONBLOCK));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0
            || !S_ISREG(status.st_mode)) {
        Tcl_AppendResult(interp, argv[0], ": file ", argv[4],
                " cannot be opened for reading ", nullptr);
        return TCL_ERROR;
    }
    if (status.st_size > MAX_TEXT_SIZE) {
        Tcl_AppendResult(interp, argv[0], ": file ", argv[4],
                " is 2 GiB or larger, too large for dbwritetext ", nullptr);
        return TCL_ERROR;
    }
    DBINT declared = static_cast<DBINT>(status.st_size);
    DBBOOL log = TRUE;
    if (argc >= 6
            && (keyword_prefix(argv[5], "nolog")
                    || keyword_prefix(argv[5], "-nolog"))) {
        log = FALSE;
    }

    /* A row the row loop held back is the next row, and still
     * DB-Library's current one. FreeTDS keeps the text pointer of the
     * last row that had one, so after NO_MORE_ROWS, on a compute row or
     * on a never-written NULL value dbtxptr would point into another row.
     * An initialised NULL is an empty value with a pointer of its own and
     * passes. */
    RETCODE row = slot.row_pending ? slot.last_next_row : dbnextrow(dbproc);
    DBBINARY *pointer = dbtxptr(dbproc, column);
    if (row != REG_ROW || pointer == nullptr
            || dbdata(dbproc, column) == nullptr) {
        return command_failed(interp, index, argv[0], ": dbtxptr failed ");
    }
    DBBINARY text_pointer[DBTXPLEN];
    std::memcpy(text_pointer, pointer, DBTXPLEN);
    DBBINARY *stamp = dbtxtimestamp(dbproc, column);
    if (stamp == nullptr) {
        return command_failed(
                interp, index, argv[0], ": dbtxtimestamp failed ");
    }
    DBBINARY timestamp[DBTXTSLEN];
    std::memcpy(timestamp, stamp, DBTXTSLEN);

    drain_results(dbproc, slot.last_results);
    slot.last_results = NO_MORE_RESULTS;
    slot.last_next_row = NO_MORE_ROWS;
    clear_pending_row(slot);

    /* dbwritetext takes the object name as a writable string. */
    DString object;
    Tcl_DStringAppend(object.get(), argv[2], -1);
    if (dbwritetext(dbproc, Tcl_DStringValue(object.get()), text_pointer,
                DBTXPLEN, timestamp, log, declared, nullptr)
            == FAIL) {
        /* A size of 0 is refused before anything is sent. */
        if (declared > 0) {
            resync_after_refusal(dbproc);
        }
        return command_failed(interp, index, argv[0], ": dbwritetext failed ");
    }
    if (dbsqlok(dbproc) == FAIL) {
        return command_failed(
                interp, index, argv[0], ": dbsqlok after dbwritetext failed ");
    }
    for (RETCODE rc = dbresults(dbproc); rc != NO_MORE_RESULTS && rc != FAIL;
            rc = dbresults(dbproc)) {
    }

    /* Never more than declared: a file that grew since its size was taken
     * is cut there, as dbmoretext refuses anything beyond it. */
    BYTE buf[TEXT_CHUNK];
    DBINT count = 0;
    while (count < declared) {
        std::size_t want = static_cast<std::size_t>(
                declared - count < TEXT_CHUNK ? declared - count : TEXT_CHUNK);
        ssize_t got = read_some(file.get(), buf, want);
        if (got <= 0) {
            break;
        }
        count += static_cast<DBINT>(got);
        if (dbmoretext(dbproc, static_cast<DBINT>(got), buf) == FAIL) {
            return command_failed(
                    interp, index, argv[0], ": dbmoretext failed ");
        }
    }
    file.close_now();
    if (count < declared) {
        abandon_bulk(dbproc);
        return command_failed(interp, index, argv[0], ": dbmoretext failed ");
    }

    if (dbsqlok(dbproc) == FAIL) {
        return command_failed(
                interp, index, argv[0], ": dbsqlok after dbmoretext failed ");
    }
    drain_results(dbproc, dbresults(dbproc));

    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(count));
    set_result(interp, text);
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * kesreadtext_cmd --
 *
 *	kesreadtext handle filename
 *
 *----------------------------------------------------------------------
 */

int
kesreadtext_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index =
            prepare_command(interp, argc, argv, 3, " handle filename", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    ConnSlot &slot = conn_slots[index];
    DBPROCESS *dbproc = slot.dbproc;

    if (slot.last_next_row == NO_MORE_ROWS || dbnumcols(dbproc) != 1) {
        set_result(interp, "0");
        return TCL_OK;
    }
    FileFd file(open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (file.get() < 0) {
        Tcl_AppendResult(interp, argv[0], ": file ", argv[2],
                " could not be opened for writing ", nullptr);
        return TCL_ERROR;
    }

    /* dbreadtext crashes on a NULL value, so the rows are walked here and
     * each value is written from the row buffer FreeTDS already holds. A
     * row the row loop held back comes first: it is the next row, and
     * still DB-Library's current one. */
    long long count = 0;
    for (;;) {
        RETCODE rc = 0;
        if (slot.row_pending) {
            rc = slot.last_next_row;
            clear_pending_row(slot);
        } else {
            rc = dbnextrow(dbproc);
        }
        if (rc == NO_MORE_ROWS) {
            break;
        }
        if (rc != REG_ROW && rc <= 0) {
            return command_failed(
                    interp, index, argv[0], ": dbreadtext failed ");
        }
        /* A compute row, held back or not, holds no value of the column:
         * it is passed over. */
        const BYTE *data = rc == REG_ROW ? dbdata(dbproc, 1) : nullptr;
        if (data == nullptr) {
            continue;
        }
        DBINT length = dbdatlen(dbproc, 1);
        for (DBINT done = 0; done < length;) {
            DBINT piece =
                    length - done < TEXT_CHUNK ? length - done : TEXT_CHUNK;
            if (!write_all(file.get(), data + done,
                        static_cast<std::size_t>(piece))) {
                Tcl_AppendResult(interp, argv[0], ": file ", argv[2],
                        " could not be written ", nullptr);
                return TCL_ERROR;
            }
            done += piece;
            count += piece;
        }
    }
    if (file.close_now() != 0) {
        Tcl_AppendResult(interp, argv[0], ": file ", argv[2],
                " could not be written ", nullptr);
        return TCL_ERROR;
    }

    char text[24];
    std::snprintf(text, sizeof text, "%lld", count);
    set_result(interp, text);
    return TCL_OK;
}
