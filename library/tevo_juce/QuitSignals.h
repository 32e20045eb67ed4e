#pragma once
// Delivers the system's quit signals (SIGTERM, SIGINT, SIGHUP) to the message thread: the
// handler only writes the signal's number into a pipe, which the message loop watches; the
// handler installed here replaces the framework's own SIGINT handler, which only set a flag.
#include <functional>

namespace Tonehaven {

class QuitSignals {
public:
    // Called on the message thread with the signal's number and how many quit signals came
    // so far (1 for the first).
    using Handler = std::function<void(int signal, int count)>;

    // Message thread. Installs the handlers; a second call replaces the handler only.
    static bool install(Handler handler);
    // Message thread. Restores the actions found at install and stops watching the pipe.
    static void uninstall();
    static int getNumSignals();
};

}  // namespace Tonehaven
