#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One launch as it was asked for (kept while recording is on).
struct LaunchRequest {
    std::string name;                    // as the caller gave it
    std::string path;                    // the program it resolved to, empty when none
    std::vector<std::string> arguments;  // passed after the program's own path
};

// Starts other programs by name. The program is run directly (never through a shell), so
// no name or argument is ever interpreted as a command line, and it runs detached: it
// outlives the caller and leaves no zombie behind.
class Launcher {
public:
    // A name holding '/' is taken as a path. A plain name is looked up as an executable file
    // in the programs folder ("<folder>/<name>", else the program folder form
    // "<folder>/<name>/<name>"), then in each absolute folder of $PATH.
    static std::optional<std::string> resolve(std::string_view nameOrPath);

    // True when the program was found and started (its exec succeeded). While recording is
    // on, nothing is started: the request is recorded and the result is whether it resolved.
    static bool launch(std::string_view nameOrPath, const std::vector<std::string>& arguments = {});

    // The programs folder: the one set with setProgramsFolder, else $TONEHAVEN_PROGRAMS,
    // else the running executable's own folder.
    static std::string programsFolder();
    static void setProgramsFolder(const std::string& path);  // "" returns to the default

    static void setRecording(bool record);
    static std::vector<LaunchRequest> recordedRequests();
    static void clearRecordedRequests();
};

}  // namespace platform
