/*
 * standin_process.h --
 *
 *	A private kestrin-standin for a test program: started from the
 *	binary KESTRIN_STANDIN names, in a fresh directory with a made-up
 *	password and its own interfaces file, and stopped with SIGTERM.
 */

#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct StandinProcess {
    std::string dir;      /* the server's private directory */
    std::string ifile;    /* its interfaces file */
    std::string password; /* made up for this run */
    int port = 0;
    pid_t pid = -1;

    /* Starts the server with `extra` arguments; false (with `error` set)
     * when it does not come up. */
    bool start(const std::vector<std::string> &extra, std::string &error)
    {
        const char *bin = std::getenv("KESTRIN_STANDIN");
        if (bin == nullptr) {
            error = "KESTRIN_STANDIN is not set";
            return false;
        }
        char tmpl[] = "/tmp/standin-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            error = "mkdtemp failed";
            return false;
        }
        dir = tmpl;
        ifile = dir + "/interfaces";
        password = "pw" + std::to_string(getpid()) + "x";
        std::string pwfile = dir + "/password";
        FILE *f = std::fopen(pwfile.c_str(), "w");
        if (f == nullptr) {
            error = "cannot write " + pwfile;
            return false;
        }
        std::fprintf(f, "%s\n", password.c_str());
        std::fclose(f);
        std::vector<std::string> args = {bin, "--password-file", pwfile,
                "--interfaces", ifile, "--name", "STANDIN"};
        args.insert(args.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe(out) != 0) {
            error = "pipe failed";
            return false;
        }
        pid = fork();
        if (pid < 0) {
            error = "fork failed";
            return false;
        }
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            unsetenv("KESTRIN_STANDIN_PASSWORD");
            std::vector<char *> argv;
            for (auto &a : args) {
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            execv(bin, argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out[0]);
        if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &port)
                != 1) {
            error = "the server said: " + line;
            return false;
        }
        return true;
    }

    /* Stops the server and removes its directory; false if it did not
     * exit cleanly. */
    bool stop()
    {
        bool clean = true;
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid = -1;
        }
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "could not remove %s\n", dir.c_str());
            }
        }
        return clean;
    }
};
