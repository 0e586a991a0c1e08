/*
 * messages.c --
 *
 *	The plain DB-Library side of the message benchmark: runs
 *	bench_messages with the number of messages asked for and counts them
 *	in its message handler, keeping each text as a client would.
 *
 *	messages user password server ifile count
 *
 *	Prints "messages N seconds S", the wall time of the batch.
 */

#include "bench_dblib.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

static long received = 0;
static size_t kept = 0;

static int
count_handler(DBPROCESS *dbproc, DBINT msgno, int msgstate, int severity,
        char *msgtext, char *srvname, char *procname, int line)
{
    (void)dbproc;
    (void)msgno;
    (void)msgstate;
    (void)severity;
    (void)srvname;
    (void)procname;
    (void)line;
    received++;
    kept += msgtext != NULL ? strlen(msgtext) + 1 : 1;
    return 0;
}

int
main(int argc, char **argv)
{
    DBPROCESS *dbproc;
    char sql[64];
    struct timespec start, end;

    if (argc != 6) {
        fprintf(stderr, "usage: messages user password server ifile count\n");
        return 2;
    }
    dbproc = bench_connect(argv[1], argv[2], argv[3], argv[4], "messages");
    if (dbproc == NULL) {
        return 1;
    }
    dbmsghandle(count_handler);
    snprintf(sql, sizeof sql, "exec bench_messages %d", atoi(argv[5]));
    clock_gettime(CLOCK_MONOTONIC, &start);
    dbcmd(dbproc, sql);
    if (dbsqlexec(dbproc) == FAIL) {
        return 1;
    }
    while (dbresults(dbproc) != NO_MORE_RESULTS) {
        while (dbnextrow(dbproc) != NO_MORE_ROWS) {
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("messages %ld seconds %.3f\n", received,
            (double)(end.tv_sec - start.tv_sec)
                    + (end.tv_nsec - start.tv_nsec) / 1e9);
    dbclose(dbproc);
    dbexit();
    return 0;
}
