/*
 * text_memory.c --
 *
 *	The plain DB-Library reader that kesreadtext's memory is compared
 *	with: selects one text or image value, writes it to a file with
 *	dbreadtext through a 32768-byte buffer and reports the process's
 *	resident memory before and after, in KiB.
 *
 *	text_memory_read user password server ifile textsize sql outfile
 */

#include "bench_dblib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

int
main(int argc, char **argv)
{
    static BYTE buf[32768];
    DBPROCESS *dbproc;
    FILE *out;
    char option[64];
    long long count = 0;
    long baseline;
    STATUS rc;

    if (argc != 8) {
        fprintf(stderr,
                "usage: %s user password server ifile textsize sql "
                "outfile\n",
                argv[0]);
        return 2;
    }
    dbproc = bench_connect(
            argv[1], argv[2], argv[3], argv[4], "text_memory_read");
    if (dbproc == NULL) {
        return 1;
    }

    snprintf(option, sizeof option, "set textsize %s", argv[5]);
    dbcmd(dbproc, option);
    if (dbsqlexec(dbproc) == FAIL) {
        return 1;
    }
    while (dbresults(dbproc) == SUCCEED) {
    }

    baseline = status_kib("VmHWM");
    dbcmd(dbproc, argv[6]);
    if (dbsqlexec(dbproc) == FAIL || dbresults(dbproc) != SUCCEED) {
        return 1;
    }
    out = fopen(argv[7], "wb");
    if (out == NULL) {
        return 1;
    }
    while ((rc = dbreadtext(dbproc, buf, sizeof buf)) != NO_MORE_ROWS) {
        if (rc == -1) {
            return 1;
        }
        if (rc > 0) {
            fwrite(buf, 1, (size_t)rc, out);
            count += rc;
        }
    }
    fclose(out);
    printf("bytes %lld baseline_kib %ld peak_kib %ld\n", count, baseline,
            status_kib("VmHWM"));
    dbclose(dbproc);
    dbexit();
    return 0;
}
