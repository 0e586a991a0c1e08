/*
 * main.cpp --
 *
 *	kestrin-standin: a TDS 5.0 (or, with --family mssql, TDS 7.x) server
 *	over SQLite for DB-Library clients.
 *	Parses the command line, listens on a loopback port, runs one thread
 *	per connection and shuts down cleanly on SIGTERM or SIGINT.
 */

#include "engine.h"
#include "wire/wire.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kUsage[] =
        "usage: kestrin-standin [--user NAME] [--password-file FILE] "
        "[--host 127.0.0.1] [--port N] [--data DIR] [--name SERVERNAME] "
        "[--interfaces FILE] [--login-timeout S] [--max-connections N] "
        "[--family sybase|mssql]\n";

/* The rest of what --help prints. */
const char kHelp[] =
        "A Sybase-style (or SQL Server-style) SQL server over TDS, with its "
        "data in SQLite.\n"
        "\n"
        "  --user NAME           the one login name (default sa)\n"
        "  --password-file FILE  read the password from the first line of "
        "FILE\n"
        "  --host ADDRESS        the address to listen on (default "
        "127.0.0.1)\n"
        "  --port N              the TCP port; 0, the default, picks a free "
        "one\n"
        "  --data DIR            keep database NAME as DIR/NAME.db across "
        "restarts\n"
        "                        (default: a private folder removed at exit)\n"
        "  --name SERVERNAME     @@servername and the interfaces entry "
        "(default STANDIN)\n"
        "  --interfaces FILE     write an interfaces file entry for "
        "SERVERNAME\n"
        "  --login-timeout S     close a connection not logged in within S "
        "seconds\n"
        "                        (default 60; 0 waits for ever)\n"
        "  --max-connections N   refuse logins beyond N open connections "
        "(default 1000)\n"
        "  --family sybase|mssql the server family: Sybase over TDS 5.0 (the "
        "default)\n"
        "                        or SQL Server over TDS 7.x\n"
        "  --help                show this text and exit\n"
        "  --version             show the version and exit\n"
        "\n"
        "The password comes from --password-file or else from the environment\n"
        "variable KESTRIN_STANDIN_PASSWORD, never from the command line. When\n"
        "ready the server prints one line, \"listening on HOST:PORT\". "
        "SIGTERM\n"
        "or SIGINT stops it.\n";

int signal_pipe[2] = {-1, -1}; /* written by the signal handler */

extern "C" void
on_signal(int)
{
    int saved = errno;
    char c = 1;
    ssize_t r = write(signal_pipe[1], &c, 1);
    (void)r;
    errno = saved;
}

struct Options {
    std::string user = "sa";
    std::string password_file;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string data;
    std::string name = "STANDIN";
    std::string interfaces;
    int login_timeout = 60; /* seconds; 0: no limit */
    int max_connections = 1000;
    standin::Family family = standin::kSybaseFamily;
};

[[noreturn]] void
usage_error(const char *why)
{
    if (why != nullptr) {
        std::fprintf(stderr, "kestrin-standin: %s\n", why);
    }
    std::fputs(kUsage, stderr);
    std::exit(2);
}

/* A whole decimal number from `low` to `high`, the value of `opt`. */
int
number_value(
        const std::string &opt, const std::string &val, long low, long high)
{
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(val.c_str(), &end, 10);
    if (val.empty() || *end != '\0' || errno != 0 || n < low || n > high) {
        usage_error(("bad value \"" + val + "\" for " + opt).c_str());
    }
    return int(n);
}

Options
parse_options(int argc, char **argv)
{
    Options o;
    /* Every option but --help and --version takes a value. */
    static const char *const valued[] = {"--user", "--password-file", "--host",
            "--port", "--data", "--name", "--interfaces", "--login-timeout",
            "--max-connections", "--family", nullptr};
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (opt == "--version") {
            std::printf("kestrin-standin %s\n", KESTRIN_VERSION);
            std::exit(0);
        }
        bool known = false;
        for (int k = 0; valued[k] != nullptr; k++) {
            known = known || opt == valued[k];
        }
        if (!known) {
            usage_error(("unknown option " + opt).c_str());
        }
        if (i + 1 >= argc) {
            usage_error(("missing value for " + opt).c_str());
        }
        std::string val = argv[++i];
        if (opt == "--user") {
            o.user = val;
        } else if (opt == "--password-file") {
            o.password_file = val;
        } else if (opt == "--host") {
            o.host = val;
        } else if (opt == "--port") {
            char *end = nullptr;
            long p = std::strtol(val.c_str(), &end, 10);
            if (val.empty() || *end != '\0' || p < 0 || p > 65535) {
                usage_error(("bad port \"" + val + "\"").c_str());
            }
            o.port = int(p);
        } else if (opt == "--data") {
            o.data = val;
        } else if (opt == "--name") {
            o.name = val;
        } else if (opt == "--interfaces") {
            o.interfaces = val;
        } else if (opt == "--login-timeout") {
            o.login_timeout = number_value(opt, val, 0, 86400);
        } else if (opt == "--max-connections") {
            o.max_connections = number_value(opt, val, 1, 100000);
        } else {
            if (val == "sybase") {
                o.family = standin::kSybaseFamily;
            } else if (val == "mssql") {
                o.family = standin::kMsSqlFamily;
            } else {
                usage_error(("bad family \"" + val + "\"").c_str());
            }
        }
    }
    if (o.user.empty() || o.user.size() > 30) {
        usage_error("the user name must have 1 to 30 characters");
    }
    if (o.name.empty() || o.name.size() > 30) {
        usage_error("the server name must have 1 to 30 characters");
    }
    return o;
}

/* The password: the first line of --password-file, else the environment.
 * Never from the command line, where every local user could read it. */
bool
read_password(const Options &o, std::string &password, std::string &error)
{
    if (!o.password_file.empty()) {
        std::ifstream in(o.password_file);
        if (!in) {
            error = "cannot read password file " + o.password_file;
            return false;
        }
        std::getline(in, password);
        if (!password.empty() && password.back() == '\r') {
            password.pop_back();
        }
    } else if (const char *env = std::getenv("KESTRIN_STANDIN_PASSWORD")) {
        password = env;
    }
    if (password.empty()) {
        error = "no password: set KESTRIN_STANDIN_PASSWORD or give "
                "--password-file";
        return false;
    }
    if (password.size() > 30) {
        error = "the password must have at most 30 characters";
        return false;
    }
    return true;
}

/* Writes an interfaces file that pins the family's TDS version (5.0, or
 * 7.4 for the SQL Server family) for the server name. */
bool
write_interfaces(const Options &o, int port)
{
    std::string tmp = o.interfaces + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) {
            return false;
        }
        const char *tds =
                o.family.protocol == standin::Protocol::Tds7 ? "7.4" : "5.0";
        out << o.name << "\n"
            << "\tquery tcp " << tds << " " << o.host << " " << port << "\n"
            << "\tmaster tcp " << tds << " " << o.host << " " << port << "\n";
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(tmp.c_str(), o.interfaces.c_str()) == 0;
}

/* The open connections, so that shutdown can end them. */
struct Registry {
    std::mutex mu;
    std::condition_variable idle;
    std::set<int> fds;
    int threads = 0;
};

/* What a connection's thread is given. */
struct Connection {
    int fd;
    int spid;
    bool no_room; /* beyond --max-connections: refuse the login */
    standin::Server *server;
    const standin::WireConfig *cfg;
    Registry *reg;
};

/* The stack of every connection's thread, whatever the process's stack
 * limit says. The deepest a connection goes (procedures nested as deep as
 * the family allows, each in blocks and expressions as deep as a statement
 * may nest) needs about 0.5 MiB in the plain build and 2.5 MiB in the
 * sanitizer build. */
constexpr size_t kThreadStack = size_t(16) << 20;

extern "C" void *
connection_thread(void *arg)
{
    Connection *c = static_cast<Connection *>(arg);
    standin::serve_connection(c->fd, *c->server, *c->cfg, c->spid, c->no_room);
    std::lock_guard<std::mutex> lock(c->reg->mu);
    c->reg->fds.erase(c->fd);
    ::close(c->fd);
    c->reg->threads--;
    c->reg->idle.notify_all();
    delete c;
    return nullptr;
}

/* Starts a detached thread for `c`; false when the system has none to
 * give. */
bool
start_thread(Connection *c)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_t t;
    int rc = pthread_create(&t, &attr, connection_thread, c);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

/* How long the accept loop waits after the system refused it a
 * connection for want of descriptors or memory: the refused connection
 * stays in the backlog, so trying again at once would only spin. */
constexpr int kAcceptBackoffMs = 100;

} // namespace

int
main(int argc, char **argv)
{
    Options o = parse_options(argc, argv);
    standin::WireConfig cfg;
    std::string error;
    if (!read_password(o, cfg.password, error)) {
        std::fprintf(stderr, "kestrin-standin: %s\n", error.c_str());
        return 1;
    }
    cfg.user = o.user;
    cfg.server_name = o.name;
    cfg.login_timeout = o.login_timeout;
    cfg.family = o.family;

    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &addr.sin_addr) != 1) {
        usage_error(("bad host address \"" + o.host + "\"").c_str());
    }

    standin::ServerOptions sopts;
    sopts.data_dir = o.data;
    sopts.server_name = o.name;
    sopts.user = o.user;
    sopts.max_connections = o.max_connections;
    sopts.family = cfg.family;
    standin::ServerPtr server = standin::open_server(sopts, error);
    if (!server) {
        std::fprintf(stderr, "kestrin-standin: %s\n", error.c_str());
        return 1;
    }

    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (lfd < 0 || bind(lfd, (struct sockaddr *)&addr, sizeof addr) != 0
            || listen(lfd, 128) != 0) {
        std::fprintf(stderr, "kestrin-standin: cannot listen on %s:%d: %s\n",
                o.host.c_str(), o.port, std::strerror(errno));
        return 1;
    }
    socklen_t alen = sizeof addr;
    getsockname(lfd, (struct sockaddr *)&addr, &alen);
    int port = ntohs(addr.sin_port);
    if (!o.interfaces.empty() && !write_interfaces(o, port)) {
        std::fprintf(stderr, "kestrin-standin: cannot write %s\n",
                o.interfaces.c_str());
        return 1;
    }

    if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
        std::perror("kestrin-standin: pipe");
        return 1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("listening on %s:%d\n", o.host.c_str(), port);
    std::fflush(stdout);

    Registry reg;
    int next_spid = o.family.first_spid;
    int backoff = 0; /* ms to wait before the next accept */
    for (;;) {
        struct pollfd p[2] = {{lfd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        int r = poll(backoff > 0 ? p + 1 : p, backoff > 0 ? 1 : 2,
                backoff > 0 ? backoff : -1);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (p[1].revents != 0) {
            break;
        }
        if (backoff > 0) {
            backoff = 0;
            continue;
        }
        if (p[0].revents == 0) {
            continue;
        }
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS
                    || errno == ENOMEM) {
                backoff = kAcceptBackoffMs;
            }
            continue;
        }
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int spid = next_spid;
        next_spid = next_spid >= 32767 ? o.family.first_spid : next_spid + 1;
        std::lock_guard<std::mutex> lock(reg.mu);
        /* Beyond the limit a connection still gets its answer: its login
         * is read and refused, in at most the login time. */
        Connection *c = new Connection{fd, spid,
                reg.threads >= o.max_connections, server.get(), &cfg, &reg};
        reg.fds.insert(fd);
        reg.threads++;
        if (!start_thread(c)) {
            delete c;
            reg.fds.erase(fd);
            reg.threads--;
            ::close(fd);
        }
    }

    /* Shut down: no new connections, wake every connection thread, let
     * each finish its statement and close its session. */
    ::close(lfd);
    std::unique_lock<std::mutex> lock(reg.mu);
    for (int fd : reg.fds) {
        shutdown(fd, SHUT_RDWR);
    }
    if (!reg.idle.wait_for(lock, std::chrono::seconds(10),
                [&] { return reg.threads == 0; })) {
        /* A statement that will not end: committed data is on disk
         * already, so leave without tearing down under it. */
        std::fflush(nullptr);
        _exit(0);
    }
    lock.unlock();
    server.reset();
    return 0;
}
