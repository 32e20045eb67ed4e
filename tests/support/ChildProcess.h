#pragma once
// For a server that a test forks and runs.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

// Made before the fork; tie() is called in the child before its exec. The child then writes its
// output into `log` (a descriptor), not into the test's: a test that crashes would otherwise
// leave the server running with the output pipe that ctest reads until it closes, and the whole
// run waited on it for ever. A child forked by the test's main thread also ends with the test
// process. One forked by another thread is not tied so: the kernel's signal comes when the
// thread that forked ends, and a test's helper thread may start a server that outlives it.
struct TestChild {
    pid_t parent = getpid();
    bool fromMainThread = gettid() == getpid();

    void tie(int log) const {
        if (fromMainThread) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);  // the test ended before the tie was made
        }
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
    }
};

}  // namespace testsupport
