/*
 * bench_dblib.h --
 *
 *	What every C DB-Library program of the benchmarks shares: handlers
 *	that print errors and server errors to stderr, and the login through
 *	an interfaces file.
 */

#ifndef BENCH_DBLIB_H
#define BENCH_DBLIB_H

#include <sybfront.h>
#include <sybdb.h>

#include <stdio.h>

static int
bench_err_handler(DBPROCESS *dbproc, int severity, int dberr, int oserr,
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
bench_msg_handler(DBPROCESS *dbproc, DBINT msgno, int msgstate, int severity,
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

/*
 * bench_connect --
 *
 *	Sets DB-Library up and logs in to `server` as found in `ifile`.
 *	Returns the connection, or NULL.
 */
static DBPROCESS *
bench_connect(const char *user, const char *password, const char *server,
        char *ifile, const char *app)
{
    LOGINREC *login;
    DBPROCESS *dbproc;

    if (dbinit() == FAIL) {
        return NULL;
    }
    dberrhandle(bench_err_handler);
    dbmsghandle(bench_msg_handler);
    dbsetifile(ifile);
    login = dblogin();
    if (login == NULL) {
        return NULL;
    }
    DBSETLUSER(login, user);
    DBSETLPWD(login, password);
    DBSETLAPP(login, app);
    dbproc = dbopen(login, server);
    dbloginfree(login);
    return dbproc;
}

#endif /* BENCH_DBLIB_H */
