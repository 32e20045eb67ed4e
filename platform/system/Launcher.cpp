/*
 * Turns a program name into the path of an executable file and starts it detached, or only notes
 * the request while recording is on. A launch resolves the name first, then looks at the recording
 * flag, and forks only when that is off. The programs folder, the flag and the noted requests form
 * one process-wide state behind a mutex, held for brief reads and writes but not during file
 * lookups or the fork.
 */
#include "Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "Resources.h"

#ifndef CLOSE_RANGE_CLOEXEC
// For system headers without the name: the kernel's flag that marks a range of descriptors
// close-on-exec instead of closing them at once, which keeps the error pipe usable until the exec.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {

namespace {

struct State {
    std::mutex mutex;
    std::string programsFolder;
    bool recording = false;
    std::vector<LaunchRequest> requests;
};

State& state() {
    static State s;
    return s;
}

// stat follows symbolic links, so a link to a program counts. Folders usually carry the execute
// bit too, hence the test for a regular file.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs the program in a grandchild of a new session, so it is not our child to reap and
// keeps running when we end. The exec error, if any, comes back through a close-on-exec pipe:
// end of file without data means the exec succeeded.
bool spawnDetached(const std::string& path, const std::vector<std::string>& arguments) {
    // Everything the children use is prepared here: after fork only async-signal-safe calls.
    std::vector<char*> argv;
    // execv wants non-const pointers but leaves the strings alone. They point into path and
    // arguments, which must stay unchanged until the fork.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // Forked after setsid, the grandchild belongs to the new session without leading it, so it
        // cannot acquire a controlling terminal.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            // A failed second fork is reported through the same pipe as a failed exec.
            if (grandchild < 0) {
                const int e = errno;
                (void)!::write(pipeFds[1], &e, sizeof e);
            }
            ::_exit(0);
        }
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        // Only standard input is replaced; output and error stay those of the caller. Without
        // /dev/null the input stays as well.
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        // Descriptors the caller left open without close-on-exec do not leak into the program.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(path.c_str(), argv.data());
        const int e = errno;
        (void)!::write(pipeFds[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (devNull >= 0) ::close(devNull);
    if (child < 0) {
        ::close(pipeFds[0]);
        return false;
    }
    int status = 0;
    // Reaps the middle process, which exits right after its own fork, so this does not wait for
    // the program itself.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    ssize_t n;
    // Returns once an error arrives or the last write end is gone, which is why the parent closed
    // its own above. If the file vanished after the lookup, ENOENT arrives as one int, n is 4 and
    // the result is false.
    while ((n = ::read(pipeFds[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    return n == 0;
}

}  // namespace

std::string Launcher::programsFolder() {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.programsFolder.empty()) return s.programsFolder;
    }
    // An empty variable counts as unset.
    if (const char* env = std::getenv("TONEHAVEN_PROGRAMS"); env != nullptr && env[0] != 0) return env;
    return executableFolder();
}

void Launcher::setProgramsFolder(const std::string& path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.programsFolder = path;
}

std::optional<std::string> Launcher::resolve(std::string_view nameOrPath) {
    // A NUL inside the name would end the path early at c_str(), and another file would be checked
    // than the one asked for.
    if (nameOrPath.empty() || nameOrPath.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string name(nameOrPath);
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    if (name == "." || name == "..") return std::nullopt;
    const std::string inPrograms = programsFolder() + "/" + name;
    if (isExecutableFile(inPrograms)) return inPrograms;
    // A program installed in a folder of its own name, beside its Resources folder.
    if (isExecutableFile(inPrograms + "/" + name)) return inPrograms + "/" + name;
    const char* pathEnv = std::getenv("PATH");
    std::string_view dirs = pathEnv != nullptr ? pathEnv : "";
    // With "/usr/bin::bin:/opt/x" this tries /usr/bin, skips the empty entry and "bin", then tries
    // /opt/x.
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // Relative entries would make the result depend on the current folder: skipped.
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = std::string(dir) + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

bool Launcher::launch(std::string_view nameOrPath, const std::vector<std::string>& arguments) {
    // Resolved before locking: programsFolder takes the same mutex, which is not recursive.
    const auto path = resolve(nameOrPath);
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.recording) {
            // Names that did not resolve are noted too, with an empty path.
            s.requests.push_back({std::string(nameOrPath), path.value_or(std::string()), arguments});
            return path.has_value();
        }
    }
    if (!path) return false;
    // The program would see such an argument cut at its NUL.
    for (const auto& a : arguments)
        if (a.find('\0') != std::string::npos) return false;
    return spawnDetached(*path, arguments);
}

void Launcher::setRecording(bool record) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Requests already noted stay until they are cleared.
    s.recording = record;
}

std::vector<LaunchRequest> Launcher::recordedRequests() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.requests;
}

void Launcher::clearRecordedRequests() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.requests.clear();
}

}  // namespace platform
