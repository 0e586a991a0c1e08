/*
 * fetch_dblib.c --
 *
 *	The floor of the row benchmark: a plain DB-Library client that
 *	fetches the benchmark rows with dbnextrow and converts every column
 *	to text with dbconvert, as any DB-Library program would.
 *
 *	fetch_dblib user password server ifile rows check
 *
 *	Prints "rows R crc C"; with check 1, C is the CRC-32 of every row's
 *	"id<TAB>name<LF>", otherwise 0.
 */

#include <sybfront.h>
#include <sybdb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

static int
err_handler(DBPROCESS *dbproc, int severity, int dberr, int oserr,
        char *dberrstr, char *oserrstr)
{
    (void) dbproc;
    (void) severity;
    (void) oserr;
    (void) oserrstr;
    fprintf(stderr, "db-lib error %d: %s\n", dberr, dberrstr);
    return INT_CANCEL;
}

static int
msg_handler(DBPROCESS *dbproc, DBINT msgno, int msgstate, int severity,
        char *msgtext, char *srvname, char *procname, int line)
{
    (void) dbproc;
    (void) msgstate;
    (void) srvname;
    (void) procname;
    (void) line;
    if (severity > 10) {
        fprintf(stderr, "server message %d: %s\n", (int) msgno, msgtext);
    }
    return 0;
}

int
main(int argc, char **argv)
{
    LOGINREC *login;
    DBPROCESS *dbproc;
    char sql[128];
    char text[5][256];
    long long rows = 0;
    unsigned long crc = crc32(0L, Z_NULL, 0);
    int check;
    int col;

    if (argc != 7) {
        fprintf(stderr, "usage: %s user password server ifile rows check\n",
                argv[0]);
        return 2;
    }
    check = atoi(argv[6]);
    if (dbinit() == FAIL) {
        return 1;
    }
    dberrhandle(err_handler);
    dbmsghandle(msg_handler);
    dbsetifile(argv[4]);
    login = dblogin();
    DBSETLUSER(login, argv[1]);
    DBSETLPWD(login, argv[2]);
    DBSETLAPP(login, "fetch_dblib");
    dbproc = dbopen(login, argv[3]);
    dbloginfree(login);
    if (dbproc == NULL) {
        return 1;
    }
    snprintf(sql, sizeof sql,
            "select id, name, amount, price, stamp from bench_rows"
            " where id <= %s",
            argv[5]);
    dbcmd(dbproc, sql);
    if (dbsqlexec(dbproc) == FAIL) {
        return 1;
    }
    while (dbresults(dbproc) == SUCCEED) {
        while (dbnextrow(dbproc) == REG_ROW) {
            for (col = 1; col <= 5; col++) {
                dbconvert(dbproc, dbcoltype(dbproc, col), dbdata(dbproc, col),
                        dbdatlen(dbproc, col), SYBCHAR,
                        (BYTE *) text[col - 1], -1);
            }
            if (check) {
                char line[600];
                int n = snprintf(line, sizeof line, "%s\t%s\n", text[0],
                        text[1]);
                crc = crc32(crc, (const Bytef *) line, (uInt) n);
            }
            rows++;
        }
    }
    printf("rows %lld crc %lu\n", rows, check ? crc : 0UL);
    dbclose(dbproc);
    dbexit();
    return 0;
}
