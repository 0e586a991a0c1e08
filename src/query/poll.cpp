/*
 * poll.cpp --
 *
 *	kespoll: tells which asynchronous batches have results waiting.
 *	FreeTDS's dbpoll is a stub that never reports a ready connection, so
 *	this file has its own small layer that watches the connections'
 *	sockets (dbiordesc) with poll(2).
 */

#include "kestrin.h"

#include <tcl.h>
#include <sybfront.h>
#include <sybdb.h>

#include <cerrno>
#include <ctime>
#include <poll.h>

/* Per slot: the reply to a batch that dbsqlsend sent is due and none of it
 * has been read yet. Only then does a readable socket mean that results
 * have arrived; an asynchronous slot without it (its send failed, or
 * dbsqlok already read part of the reply) can never become readable and
 * counts as ready at once. */
static std::array<bool, MAX_CONNECTIONS> reply_due;

/*
 *----------------------------------------------------------------------
 *
 * poll_expect_reply --
 *
 *	Records whether slot `index` waits for the untouched reply to a
 *	batch sent with dbsqlsend.
 *
 *----------------------------------------------------------------------
 */

void
poll_expect_reply(int index, bool due)
{
    if (index >= 0 && index < MAX_CONNECTIONS) {
        reply_due[index] = due;
    }
}

/* Milliseconds elapsed since `start` on the monotonic clock. */
static long long
elapsed_ms(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000LL
           + (now.tv_nsec - start.tv_nsec) / 1000000;
}

/*
 *----------------------------------------------------------------------
 *
 * wait_readable --
 *
 *	poll(2) over `count` descriptors for input, for up to `timeout`
 *	milliseconds (-1 without limit, 0 without waiting). A signal does
 *	not cut the wait short: the call is repeated for the time left.
 *
 * Results:
 *	The number of descriptors with events, 0 on timeout, -1 on error.
 *
 *----------------------------------------------------------------------
 */

static int
wait_readable(struct pollfd *fds, nfds_t count, int timeout)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int left = timeout;
    for (;;) {
        int rc = poll(fds, count, left);
        if (rc >= 0 || errno != EINTR) {
            return rc;
        }
        if (timeout > 0) {
            long long spent = elapsed_ms(start);
            if (spent >= timeout) {
                return 0;
            }
            left = static_cast<int>(timeout - spent);
        }
    }
}

/* A descriptor state that the next kesnext must see: data, or an error or
 * hang-up that dbsqlok will report. */
static bool
has_news(short revents)
{
    return (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

/*
 *----------------------------------------------------------------------
 *
 * poll_slot --
 *
 *	The layer's answer for one slot with an asynchronous batch: ready
 *	when its results have begun to arrive within `timeout`
 *	milliseconds, or at once when nothing can arrive any more.
 *
 *----------------------------------------------------------------------
 */

static bool
poll_slot(int index, int timeout)
{
    if (!reply_due[index]) {
        return true;
    }
    int fd = dbiordesc(conn_slots[index].dbproc);
    if (fd < 0) {
        return true;
    }
    struct pollfd pfd = {fd, POLLIN, 0};
    return wait_readable(&pfd, 1, timeout) > 0 && has_news(pfd.revents);
}

/*
 *----------------------------------------------------------------------
 *
 * poll_all --
 *
 *	Waits once, for up to `timeout` milliseconds, until any slot with an
 *	asynchronous batch is ready. Without such a slot a finite timeout is
 *	still waited out, but -1 returns at once, since nothing could ever
 *	end the wait.
 *
 *----------------------------------------------------------------------
 */

static void
poll_all(int timeout)
{
    std::array<struct pollfd, MAX_CONNECTIONS> fds;
    nfds_t count = 0;
    bool any_async = false;
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        ConnSlot &slot = conn_slots[i];
        if (!slot.in_use || !slot.async_pending) {
            continue;
        }
        any_async = true;
        int fd = reply_due[i] ? dbiordesc(slot.dbproc) : -1;
        if (fd < 0) {
            /* Ready at once: the per-slot test reports it. */
            return;
        }
        fds[count++] = {fd, POLLIN, 0};
    }
    if (!any_async && timeout < 0) {
        return;
    }
    wait_readable(fds.data(), count, timeout);
}

/*
 *----------------------------------------------------------------------
 *
 * kespoll_cmd --
 *
 *	kespoll handle ?timeout? ?all?
 *
 *----------------------------------------------------------------------
 */

int
kespoll_cmd(
        ClientData, Tcl_Interp *interp, int argc, const char **argv) noexcept
{
    CommandHold hold;
    int index = prepare_command(interp, argc, argv, 2, " handle", hold);
    if (index < 0) {
        return TCL_ERROR;
    }
    int timeout = 0;
    if (argc >= 3) {
        timeout = leading_integer(argv[2]);
        if (timeout < -1) {
            timeout = -1;
        }
    }
    bool all = argc >= 4
               && (keyword_prefix(argv[3], "all")
                       || keyword_prefix(argv[3], "-all"));

    char name[HANDLE_NAME_SIZE];
    if (!all) {
        if (conn_slots[index].async_pending && poll_slot(index, timeout)) {
            format_handle(index, name);
            Tcl_AppendElement(interp, name);
        }
        return TCL_OK;
    }

    /* Every slot polled is busy until the answer is made, as the
     * command's own is. */
    std::array<SlotHold, MAX_CONNECTIONS> polled;
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        if (conn_slots[i].in_use && conn_slots[i].async_pending) {
            polled[i].take(i);
        }
    }
    poll_all(timeout);
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        ConnSlot &slot = conn_slots[i];
        if (slot.in_use && slot.async_pending && poll_slot(i, 0)) {
            format_handle(i, name);
            Tcl_AppendElement(interp, name);
        }
    }
    return TCL_OK;
}
