#pragma once
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// What a finished command left: its exit status (-1 when it could not run or was killed by a
// signal) and what it wrote to its standard output.
struct CommandOutput {
    int exitStatus = -1;
    std::string output;
};

// Runs programs directly, never through a shell: no argument is ever read as a command line.
// The system services take one so that tests can check the command lines they would run.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs the command to its end; its standard output is kept (at most 1 MiB).
    virtual CommandOutput run(const std::vector<std::string>& argv) = 0;
    // Starts the command without waiting: a handle above 0, or -1 when it did not start.
    virtual long start(const std::vector<std::string>& argv) = 0;
    // The exit status of a started command once it has ended (-1 when killed by a signal or the
    // handle is unknown); nothing while it runs. An ended command is forgotten after this.
    virtual std::optional<int> poll(long handle) = 0;

    // Runs the programs on this machine. A plain program name is looked up in the system's own
    // folders only (/usr/sbin, /usr/bin, /sbin, /bin), never in $PATH or the current folder.
    static CommandRunner& System();
};

}  // namespace platform
