/*
 * cpu_time.c --
 *
 *	Runs a command and reports the CPU time it used, user plus system,
 *	in microseconds, from the rusage of the finished child. The command's
 *	own output passes through; the figure goes to stderr as
 *	"cpu_us N".
 *
 *	cpu_time command ?arg ...?
 */

#include <stdio.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
    pid_t pid;
    int status = 0;
    struct rusage usage;

    if (argc < 2) {
        fprintf(stderr, "usage: %s command ?arg ...?\n", argv[0]);
        return 2;
    }
    pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        return 1;
    }
    fprintf(stderr, "cpu_us %lld\n",
            (long long) usage.ru_utime.tv_sec * 1000000
                    + usage.ru_utime.tv_usec
                    + (long long) usage.ru_stime.tv_sec * 1000000
                    + usage.ru_stime.tv_usec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
