/*
 * standin_stream.c --
 *
 *	Streaming speed of kestrin-standin: fills a table of ROWS rows and
 *	five columns (int, varchar, float, datetime, money), then selects it
 *	all with dbnextrow, reading every column, and prints the CPU time per
 *	row spent by the server (from /proc/PID/stat) and by this client
 *	(getrusage) during the select. The server should cost less than the
 *	client, so that it never bounds a client's benchmark.
 *
 *	standin_stream user password server ifile server-pid [rows]
 */

#include "bench_dblib.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

/* User plus system CPU seconds of process `pid`, from /proc. */
static double
process_cpu(long pid)
{
    char path[64], buf[2048];
    unsigned long utime = 0, stime = 0;
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "r");
    if (f == NULL) {
        return -1;
    }
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    /* Fields 14 and 15, counted after the ")" that ends the name. */
    char *p = strrchr(buf, ')');
    if (p == NULL
            || sscanf(p + 2,
                       "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u "
                       "%*u %lu %lu",
                       &utime, &stime)
                       != 2) {
        return -1;
    }
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

static double
self_cpu(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6
           + (double)ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

static double
wall(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

static int
exec_sql(DBPROCESS *dbproc, const char *sql)
{
    dbcmd(dbproc, sql);
    if (dbsqlexec(dbproc) != SUCCEED) {
        return -1;
    }
    while (dbresults(dbproc) != NO_MORE_RESULTS) {
        while (dbnextrow(dbproc) != NO_MORE_ROWS) {
        }
    }
    return 0;
}

int
main(int argc, char **argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: standin_stream user password server ifile "
                        "server-pid [rows]\n");
        return 2;
    }
    long pid = atol(argv[5]);
    long rows = argc > 6 ? atol(argv[6]) : 1000000;
    DBPROCESS *dbproc =
            bench_connect(argv[1], argv[2], argv[3], argv[4], "standin_stream");
    if (dbproc == NULL) {
        return 1;
    }

    /* Fill the table by doubling, then trim it to `rows`. */
    char sql[512];
    if (exec_sql(dbproc, "create table stream5 (id int not null, name "
                         "varchar(30) not null, x float not null, d datetime "
                         "not null, m money not null)")
                    != 0
            || exec_sql(dbproc, "insert stream5 values (0, 'a row of five "
                                "columns', 0.5, '2024-02-29 13:45:30.500', "
                                "1234.5678)")
                       != 0) {
        return 1;
    }
    for (long have = 1; have < rows; have *= 2) {
        snprintf(sql, sizeof sql,
                "insert stream5 select id + %ld, name, x * 2, d, m + 1 "
                "from stream5 where id + %ld < %ld",
                have, have, rows);
        if (exec_sql(dbproc, sql) != 0) {
            return 1;
        }
    }

    double s0 = process_cpu(pid), c0 = self_cpu(), w0 = wall();
    dbcmd(dbproc, "select id, name, x, d, m from stream5");
    if (dbsqlexec(dbproc) != SUCCEED || dbresults(dbproc) != SUCCEED) {
        return 1;
    }
    long n = 0;
    long long check = 0;
    while (dbnextrow(dbproc) == REG_ROW) {
        for (int col = 1; col <= 5; col++) {
            check += dbdatlen(dbproc, col) + (dbdata(dbproc, col) != NULL);
        }
        check += *(DBINT *)dbdata(dbproc, 1);
        n++;
    }
    while (dbresults(dbproc) != NO_MORE_RESULTS) {
    }
    double s1 = process_cpu(pid), c1 = self_cpu(), w1 = wall();

    exec_sql(dbproc, "drop table stream5");
    dbclose(dbproc);
    dbexit();

    if (n != rows) {
        fprintf(stderr, "expected %ld rows, got %ld\n", rows, n);
        return 1;
    }
    double server_us = (s1 - s0) * 1e6 / (double)n;
    double client_us = (c1 - c0) * 1e6 / (double)n;
    printf("rows                %ld (check %lld)\n", n, check);
    printf("elapsed             %.3f s, %.0f rows/s\n", w1 - w0,
            (double)n / (w1 - w0));
    printf("server CPU per row  %.3f us\n", server_us);
    printf("client CPU per row  %.3f us\n", client_us);
    printf("server below client %s\n", server_us < client_us ? "yes" : "NO");
    return server_us < client_us ? 0 : 3;
}
