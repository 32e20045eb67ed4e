#include "CommandRunner.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// The program a name stands for: a path as given, a plain name from the system's folders.
std::string ProgramPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string path = folder + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class SystemRunner : public CommandRunner {
public:
    CommandOutput run(const std::vector<std::string>& argv) override {
        CommandOutput result;
        int pipeFds[2];
        if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0)
            return result;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const pid_t pid = spawn(argv, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (pid > 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if (result.output.size() < (1u << 20))
                    result.output.append(buffer, static_cast<size_t>(n));
            }
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.exitStatus = ExitStatus(status);
        }
        close(pipeFds[0]);
        return result;
    }

    long start(const std::vector<std::string>& argv) override {
        if (argv.empty())
            return -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const pid_t pid = spawn(argv, &actions);
        posix_spawn_file_actions_destroy(&actions);
        return pid > 0 ? static_cast<long>(pid) : -1;
    }

    std::optional<int> poll(long handle) override {
        if (handle <= 0)
            return -1;
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(handle), &status, WNOHANG);
        if (done == 0)
            return std::nullopt;
        return done < 0 ? -1 : ExitStatus(status);
    }

private:
    static pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
        const std::string program = ProgramPath(argv[0]);
        if (program.empty())
            return -1;
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), actions, nullptr, args.data(), environ) != 0)
            return -1;
        return pid;
    }
};

}  // namespace

CommandRunner& CommandRunner::System() {
    static SystemRunner runner;
    return runner;
}

}  // namespace platform
