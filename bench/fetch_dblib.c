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

#include "bench_dblib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

int
main(int argc, char **argv)
{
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
    dbproc = bench_connect(argv[1], argv[2], argv[3], argv[4], "fetch_dblib");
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
                        dbdatlen(dbproc, col), SYBCHAR, (BYTE *)text[col - 1],
                        -1);
            }
            if (check) {
                char line[600];
                int n = snprintf(
                        line, sizeof line, "%s\t%s\n", text[0], text[1]);
                crc = crc32(crc, (const Bytef *)line, (uInt)n);
            }
            rows++;
        }
    }
    printf("rows %lld crc %lu\n", rows, check ? crc : 0UL);
    dbclose(dbproc);
    dbexit();
    return 0;
}
