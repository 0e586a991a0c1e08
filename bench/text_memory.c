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

#include <sybfront.h>
#include <sybdb.h>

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

static int
err_handler(DBPROCESS *dbproc, int severity, int dberr, int oserr,
        char *dberrstr, char *oserrstr)
{
    (void)dbproc;
    (void)severity;
    (void)oserr;
    (void)oserrstr;
    fprintf(stderr, "db-lib error %d: %s\n", dberr, dberrstr);
    return INT_CANCEL;
}

static int
msg_handler(DBPROCESS *dbproc, DBINT msgno, int msgstate, int severity,
        char *msgtext, char *srvname, char *procname, int line)
{
    (void)dbproc;
    (void)msgstate;
    (void)srvname;
    (void)procname;
    (void)line;
    if (severity > 10) {
        fprintf(stderr, "server message %d: %s\n", (int)msgno, msgtext);
    }
    return 0;
}

int
main(int argc, char **argv)
{
    static BYTE buf[32768];
    LOGINREC *login;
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
    if (dbinit() == FAIL) {
        return 1;
    }
    dberrhandle(err_handler);
    dbmsghandle(msg_handler);
    dbsetifile(argv[4]);
    login = dblogin();
    DBSETLUSER(login, argv[1]);
    DBSETLPWD(login, argv[2]);
    DBSETLAPP(login, "text_memory_read");
    dbproc = dbopen(login, argv[3]);
    dbloginfree(login);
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
