// Ilo I Control Panel: the thin main over the control panel's library. One control panel runs
// per user: a later start hands its command line to the running one (which ignores it) and
// ends. It needs a display: without one it says so and ends with 1.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "IloIControlPanelApplication.h"
#include "platform/system/FileSystem.h"
#include "platform/system/InstanceChannel.h"
#include "platform/system/ProcessSignals.h"

juce::JUCEApplicationBase* juce_CreateApplication() { return new IloIControlPanelApplication(); }

int main(int argc, char* argv[])
{
    // A file-size limit makes a write fail (and be reported) instead of ending the program.
    platform::ignoreFileSizeLimitSignal();
    const char* const name = IloIControlPanelApplication::kApplicationName;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) {
        std::cerr << name << ": no display: DISPLAY names no X server to show the window on" << std::endl;
        return 1;
    }

    // The session's quit signals wait until the application takes them as quit requests (it
    // unblocks them on its message thread once it can answer them); the framework's threads
    // keep them blocked.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quitSignals, signal);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    const std::string folder = platform::userDataFolder(name);
    platform::InstanceChannel channel(folder, name);
    if (!platform::makeUserDataFolder(folder)) {
        std::cerr << name << ": cannot make the per-user folder " << folder << ": " << std::strerror(errno)
                  << std::endl;
    } else {
        std::string commandLine;
        for (int i = 1; i < argc; ++i)
            commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
        switch (channel.claim(commandLine)) {
            case platform::InstanceChannel::Role::handedOver: return 0;
            case platform::InstanceChannel::Role::busy: std::cerr << name << ": " << channel.error() << std::endl; return 1;
            case platform::InstanceChannel::Role::unavailable:
                std::cerr << name << ": " << channel.error() << "; a second start cannot be refused" << std::endl;
                break;
            case platform::InstanceChannel::Role::primary:
                // A later start only needs its answer: the running control panel stays as it is.
                if (!channel.listen([](std::string) {}))
                    std::cerr << name << ": " << channel.error() << std::endl;
                break;
        }
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    const int result = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    channel.close();
    return result;
}
