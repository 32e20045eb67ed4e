// Tonehaven Recording Studio: the thin main over the recording studio's libraries. One
// program runs per user: a later start hands its command line (a project path) to the running
// one and ends. It needs a display: without one it says so and ends with 1.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "gui/VelnaApplication.h"
#include "platform/system/FileSystem.h"
#include "platform/system/InstanceChannel.h"
#include "platform/system/ProcessSignals.h"

juce::JUCEApplicationBase* juce_CreateApplication() { return new Velna::VelnaApplication(); }

int main(int argc, char* argv[])
{
    // A file-size limit makes a write fail (and be reported) instead of ending the program.
    platform::ignoreFileSizeLimitSignal();
    const char* const name = Velna::VelnaApplication::kApplicationName;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == 0) {
        std::cerr << name << ": no display: DISPLAY names no X server to show the window on" << std::endl;
        return 1;
    }
    // A DISPLAY naming a server that does not answer (gone, or no permission) would leave the
    // framework without a display: asked here first, it is the same clear message. A busy
    // server can turn a connection away for a moment (EAGAIN while its queue of new clients is
    // full), so it is asked again for up to two seconds before the program gives up.
    Display* x = nullptr;
    for (int attempt = 0; attempt < 20 && x == nullptr; ++attempt) {
        if (attempt > 0)
            usleep(100 * 1000);
        x = XOpenDisplay(display);
    }
    if (x == nullptr) {
        std::cerr << name << ": no display: the X server " << display << " does not answer" << std::endl;
        return 1;
    }
    XCloseDisplay(x);

    // The session's quit signals wait until the application takes them as quit requests (it
    // unblocks them on its message thread once it can answer them); the framework's threads
    // keep them blocked.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&quitSignals, signal);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);

    // The running program has a folder of its own: relative paths are made whole here, and
    // arguments holding a blank are quoted as the framework would.
    const juce::File here = juce::File::getCurrentWorkingDirectory();
    std::vector<std::string> arguments;
    juce::String commandLine;
    for (int i = 1; i < argc; ++i) {
        juce::String argument = juce::String::fromUTF8(argv[i]);
        if (argument.isNotEmpty() && !argument.startsWithChar('-') && !juce::File::isAbsolutePath(argument)
            && !argument.containsChar('"'))
            argument = here.getChildFile(argument).getFullPathName();
        arguments.push_back(argument.toStdString());
        commandLine << (argument.containsChar(' ') && !argument.isQuotedString() ? argument.quoted('"') : argument);
        if (i + 1 < argc)
            commandLine << ' ';
    }

    // The folder the recording studio keeps its history in.
    const std::string folder = platform::userDataFolder("TonehavenRecordingStudio");
    platform::InstanceChannel channel(folder, "TonehavenRecordingStudio");
    if (!platform::makeUserDataFolder(folder)) {
        std::cerr << name << ": cannot make the per-user folder " << folder << ": " << std::strerror(errno)
                  << std::endl;
    } else {
        switch (channel.claim(commandLine.toStdString())) {
            case platform::InstanceChannel::Role::handedOver: return 0;
            case platform::InstanceChannel::Role::busy: std::cerr << name << ": " << channel.error() << std::endl; return 1;
            case platform::InstanceChannel::Role::unavailable:
                std::cerr << name << ": " << channel.error() << "; later starts cannot hand over their projects"
                          << std::endl;
                break;
            case platform::InstanceChannel::Role::primary: Velna::VelnaApplication::setInstanceChannel(&channel); break;
        }
    }

    std::vector<const char*> argvWhole{argv[0]};
    for (const auto& argument : arguments)
        argvWhole.push_back(argument.c_str());
    argvWhole.push_back(nullptr);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    const int result = juce::JUCEApplicationBase::main(argc, argvWhole.data());
    Velna::VelnaApplication::setInstanceChannel(nullptr);
    return result;
}
