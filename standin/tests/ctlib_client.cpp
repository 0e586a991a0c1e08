/*
 * ctlib_client.cpp --
 *
 *	FreeTDS's CT-Library against kestrin-standin, one case per run, for
 *	what DBD::Sybase does not reach: option commands that read an option
 *	back, the descriptions of a prepared statement's parameters and
 *	columns, and a language command whose parameters have no names.
 *	Prints what the client saw, one line per result, for peers.tcl.
 *
 *	Usage: ctlib_client HOST PORT PASSWORD CASE
 */

#include <ctpublic.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

extern "C" CS_RETCODE
on_server_message(CS_CONTEXT *, CS_CONNECTION *, CS_SERVERMSG *m)
{
    if (m->severity > 10) {
        std::printf("msg %d sev %d: %s\n", int(m->msgnumber), int(m->severity),
                m->text);
    }
    return CS_SUCCEED;
}

/* The client library's own messages, shown only when connecting fails:
 * it reports that no configuration file names the server even when the
 * address is given. */
std::string g_client_messages;

extern "C" CS_RETCODE
on_client_message(CS_CONTEXT *, CS_CONNECTION *, CS_CLIENTMSG *m)
{
    g_client_messages += std::string("client: ") + m->msgstring + "\n";
    return CS_SUCCEED;
}

/* Prints every row of every result set as text, columns joined by |, and
 * each failed command. */
bool
print_results(CS_COMMAND *cmd)
{
    CS_RETCODE rc;
    CS_INT type;
    while ((rc = ct_results(cmd, &type)) == CS_SUCCEED) {
        if (type == CS_CMD_FAIL) {
            std::printf("failed\n");
        }
        if (type != CS_ROW_RESULT) {
            continue;
        }
        CS_INT n = 0;
        ct_res_info(cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr);
        char buf[16][256];
        CS_INT len[16];
        CS_SMALLINT ind[16];
        for (CS_INT i = 0; i < n && i < 16; i++) {
            CS_DATAFMT f;
            std::memset(&f, 0, sizeof f);
            f.datatype = CS_CHAR_TYPE;
            f.format = CS_FMT_NULLTERM;
            f.maxlength = sizeof buf[i];
            ct_bind(cmd, i + 1, &f, buf[i], &len[i], &ind[i]);
        }
        while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr)
                == CS_SUCCEED) {
            std::string line;
            for (CS_INT i = 0; i < n && i < 16; i++) {
                line += (i ? "|" : "");
                line += ind[i] == -1 ? "NULL" : buf[i];
            }
            std::printf("%s\n", line.c_str());
        }
    }
    return rc == CS_END_RESULTS;
}

/* Adds an input parameter without a name to the command. */
void
param(CS_COMMAND *cmd, CS_INT datatype, CS_INT maxlength, CS_VOID *data,
        CS_INT length)
{
    CS_DATAFMT f;
    std::memset(&f, 0, sizeof f);
    f.datatype = datatype;
    f.maxlength = maxlength;
    f.status = CS_INPUTVALUE;
    ct_param(cmd, &f, data, length, 0);
}

bool
run(CS_COMMAND *cmd, const char *sql)
{
    return ct_command(cmd, CS_LANG_CMD, const_cast<char *>(sql), CS_NULLTERM,
                   CS_UNUSED)
                   == CS_SUCCEED
           && ct_send(cmd) == CS_SUCCEED && print_results(cmd);
}

/* Sends a describe request for the prepared statement `id` and prints
 * each item it describes: name, CS datatype, maximum length. */
void
describe(CS_COMMAND *cmd, CS_INT which, const char *id, const char *what)
{
    ct_dynamic(cmd, which, const_cast<char *>(id), CS_NULLTERM, nullptr,
            CS_UNUSED);
    ct_send(cmd);
    CS_INT type;
    while (ct_results(cmd, &type) == CS_SUCCEED) {
        if (type != CS_DESCRIBE_RESULT) {
            continue;
        }
        CS_INT n = 0;
        ct_res_info(cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr);
        std::string line = std::string(what) + " " + std::to_string(n);
        for (CS_INT i = 1; i <= n; i++) {
            CS_DATAFMT f;
            std::memset(&f, 0, sizeof f);
            ct_describe(cmd, i, &f);
            line += std::string("|") + f.name + ":" + std::to_string(f.datatype)
                    + ":" + std::to_string(f.maxlength);
        }
        std::printf("%s\n", line.c_str());
    }
}

void
options_case(CS_CONNECTION *conn, CS_COMMAND *cmd)
{
    CS_INT day = CS_OPT_WEDNESDAY;
    ct_options(conn, CS_SET, CS_OPT_DATEFIRST, &day, CS_UNUSED, nullptr);
    day = 0;
    ct_options(conn, CS_GET, CS_OPT_DATEFIRST, &day, CS_UNUSED, nullptr);
    std::printf("datefirst after set %d\n", int(day));
    run(cmd, "select @@datefirst");
    run(cmd, "set datefirst 5");
    day = 0;
    ct_options(conn, CS_GET, CS_OPT_DATEFIRST, &day, CS_UNUSED, nullptr);
    std::printf("datefirst after language set %d\n", int(day));
    CS_BOOL on = CS_TRUE;
    ct_options(conn, CS_SET, CS_OPT_NOCOUNT, &on, CS_UNUSED, nullptr);
    on = CS_FALSE;
    ct_options(conn, CS_GET, CS_OPT_NOCOUNT, &on, CS_UNUSED, nullptr);
    std::printf("nocount %d\n", int(on));
}

/* Prepares `sql` as `id`, then prints how the client library describes
 * its parameters and its columns. */
void
prepare(CS_COMMAND *cmd, const char *id, const char *sql, const char *what)
{
    ct_dynamic(cmd, CS_PREPARE, const_cast<char *>(id), CS_NULLTERM,
            const_cast<char *>(sql), CS_NULLTERM);
    ct_send(cmd);
    print_results(cmd);
    describe(cmd, CS_DESCRIBE_INPUT, id, (std::string(what) + "input").c_str());
    describe(cmd, CS_DESCRIBE_OUTPUT, id,
            (std::string(what) + "output").c_str());
}

void
describe_case(CS_COMMAND *cmd)
{
    run(cmd, "create table #t (name varchar(20), age int, born datetime)");
    run(cmd, "insert #t values ('ann', 30, '2000-01-02')");
    run(cmd, "insert #t values ('bob', 40, '1990-03-04')");
    const char *id = "kes1";
    prepare(cmd, id, "select name, born from #t where age = ?", "");
    ct_dynamic(cmd, CS_EXECUTE, const_cast<char *>(id), CS_NULLTERM, nullptr,
            CS_UNUSED);
    CS_INT age = 40;
    param(cmd, CS_INT_TYPE, sizeof age, &age, sizeof age);
    ct_send(cmd);
    print_results(cmd);
    prepare(cmd, "kes2", "insert #t (age, name) values (?, ?)", "insert ");
}

void
unnamed_case(CS_COMMAND *cmd)
{
    const char *sql = "select @in1 + 1, @in2, @in1";
    ct_command(
            cmd, CS_LANG_CMD, const_cast<char *>(sql), CS_NULLTERM, CS_UNUSED);
    CS_INT one = 41;
    param(cmd, CS_INT_TYPE, sizeof one, &one, sizeof one);
    char two[] = "two";
    param(cmd, CS_CHAR_TYPE, 20, two, CS_INT(std::strlen(two)));
    ct_send(cmd);
    print_results(cmd);
}

} // namespace

int
main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: ctlib_client HOST PORT PASSWORD CASE\n");
        return 2;
    }
    CS_CONTEXT *ctx = nullptr;
    CS_CONNECTION *conn = nullptr;
    CS_COMMAND *cmd = nullptr;
    std::string addr = std::string(argv[1]) + " " + argv[2];
    CS_INT tds = CS_TDS_50;
    if (cs_ctx_alloc(CS_VERSION_100, &ctx) != CS_SUCCEED
            || ct_init(ctx, CS_VERSION_100) != CS_SUCCEED
            || ct_callback(ctx, nullptr, CS_SET, CS_SERVERMSG_CB,
                       (CS_VOID *)on_server_message)
                       != CS_SUCCEED
            || ct_callback(ctx, nullptr, CS_SET, CS_CLIENTMSG_CB,
                       (CS_VOID *)on_client_message)
                       != CS_SUCCEED
            || ct_con_alloc(ctx, &conn) != CS_SUCCEED
            || ct_con_props(conn, CS_SET, CS_USERNAME, const_cast<char *>("sa"),
                       CS_NULLTERM, nullptr)
                       != CS_SUCCEED
            || ct_con_props(
                       conn, CS_SET, CS_PASSWORD, argv[3], CS_NULLTERM, nullptr)
                       != CS_SUCCEED
            || ct_con_props(conn, CS_SET, CS_SERVERADDR, &addr[0], CS_NULLTERM,
                       nullptr)
                       != CS_SUCCEED
            || ct_con_props(
                       conn, CS_SET, CS_TDS_VERSION, &tds, CS_UNUSED, nullptr)
                       != CS_SUCCEED
            || ct_connect(conn, nullptr, 0) != CS_SUCCEED
            || ct_cmd_alloc(conn, &cmd) != CS_SUCCEED) {
        std::printf("connect failed\n%s", g_client_messages.c_str());
        return 1;
    }
    std::string which = argv[4];
    if (which == "options") {
        options_case(conn, cmd);
    } else if (which == "describe") {
        describe_case(cmd);
    } else if (which == "unnamed") {
        unnamed_case(cmd);
    } else {
        std::printf("no case %s\n", which.c_str());
    }
    ct_cmd_drop(cmd);
    ct_close(conn, CS_UNUSED);
    ct_con_drop(conn);
    ct_exit(ctx, CS_UNUSED);
    cs_ctx_drop(ctx);
    return 0;
}
