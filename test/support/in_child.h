// Runs a check in a forked child process, for tests of process-wide state
// (the hash seed) that must start from its initial value every time.
#ifndef ORDERLY_TEST_IN_CHILD_H
#define ORDERLY_TEST_IN_CHILD_H

#include <sys/wait.h>
#include <unistd.h>

// True when check() returned true in the child.
template <typename F>
bool in_child(F check)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(check() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

#endif
