/*
 * text_transfer.c --
 *
 *	The floor of the text transfer benchmark: a plain DB-Library client
 *	that writes a file into an image column with dbwritetext and
 *	dbmoretext, or reads the value back into a file with dbreadtext,
 *	through a 32768-byte buffer either way.
 *
 *	text_transfer write user password server ifile file
 *	text_transfer read user password server ifile file textsize
 *
 *	The table is bench_blob (id int, img image), row id 1. Prints
 *	"bytes N seconds S peak_kib P": the bytes moved, the wall time of the
 *	transfer alone and the process's peak resident memory.
 */

#include "bench_dblib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static BYTE buf[32768];

/* Reads one "Name:   N kB" line of /proc/self/status; -1 if missing. */
static long
status_kib(const char *name)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    size_t len = strlen(name);
    if (f == NULL) {
        return -1;
    }
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, name, len) == 0 && line[len] == ':') {
            value = strtol(line + len + 1, NULL, 10);
            break;
        }
    }
    fclose(f);
    return value;
}

static double
now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static long long
write_image(DBPROCESS *dbproc, const char *path)
{
    struct stat st;
    FILE *in;
    long long total = 0;
    size_t n;

    dbcmd(dbproc, "select img from bench_blob where id = 1");
    if (dbsqlexec(dbproc) == FAIL || dbresults(dbproc) != SUCCEED
            || dbnextrow(dbproc) != REG_ROW) {
        return -1;
    }
    in = fopen(path, "rb");
    if (in == NULL || fstat(fileno(in), &st) != 0) {
        return -1;
    }
    /* The pointer and timestamp stay valid once the rows are skipped. */
    DBBINARY textptr[DBTXPLEN];
    DBBINARY timestamp[DBTXTSLEN];
    memcpy(textptr, dbtxptr(dbproc, 1), DBTXPLEN);
    memcpy(timestamp, dbtxtimestamp(dbproc, 1), DBTXTSLEN);
    dbcanquery(dbproc);
    while (dbresults(dbproc) == SUCCEED) {
    }
    if (dbwritetext(dbproc, "bench_blob.img", textptr, DBTXPLEN, timestamp,
                FALSE, (DBINT)st.st_size, NULL)
            == FAIL) {
        return -1;
    }
    if (dbsqlok(dbproc) == FAIL || dbresults(dbproc) == FAIL) {
        return -1;
    }
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (dbmoretext(dbproc, (DBINT)n, buf) == FAIL) {
            return -1;
        }
        total += (long long)n;
    }
    fclose(in);
    if (dbsqlok(dbproc) == FAIL) {
        return -1;
    }
    while (dbresults(dbproc) == SUCCEED) {
    }
    return total;
}

static long long
read_image(DBPROCESS *dbproc, const char *path, const char *textsize)
{
    char option[64];
    FILE *out;
    long long total = 0;
    STATUS rc;

    snprintf(option, sizeof option, "set textsize %s", textsize);
    dbcmd(dbproc, option);
    if (dbsqlexec(dbproc) == FAIL) {
        return -1;
    }
    while (dbresults(dbproc) == SUCCEED) {
    }
    dbcmd(dbproc, "select img from bench_blob where id = 1");
    if (dbsqlexec(dbproc) == FAIL || dbresults(dbproc) != SUCCEED) {
        return -1;
    }
    out = fopen(path, "wb");
    if (out == NULL) {
        return -1;
    }
    while ((rc = dbreadtext(dbproc, buf, sizeof buf)) != NO_MORE_ROWS) {
        if (rc == -1) {
            return -1;
        }
        if (rc > 0) {
            fwrite(buf, 1, (size_t)rc, out);
            total += rc;
        }
    }
    fclose(out);
    return total;
}

int
main(int argc, char **argv)
{
    DBPROCESS *dbproc;
    long long bytes;
    double start;
    int writing;

    writing = argc == 7 && strcmp(argv[1], "write") == 0;
    if (!writing && !(argc == 8 && strcmp(argv[1], "read") == 0)) {
        fprintf(stderr,
                "usage: %s write user password server ifile file\n"
                "       %s read user password server ifile file textsize\n",
                argv[0], argv[0]);
        return 2;
    }
    dbproc = bench_connect(argv[2], argv[3], argv[4], argv[5], "text_transfer");
    if (dbproc == NULL) {
        return 1;
    }
    start = now();
    bytes = writing ? write_image(dbproc, argv[6])
                    : read_image(dbproc, argv[6], argv[7]);
    if (bytes < 0) {
        fprintf(stderr, "transfer failed\n");
        return 1;
    }
    printf("bytes %lld seconds %.3f peak_kib %ld\n", bytes, now() - start,
            status_kib("VmHWM"));
    dbclose(dbproc);
    dbexit();
    return 0;
}
