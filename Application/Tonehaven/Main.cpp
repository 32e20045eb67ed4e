// Tonehaven: the thin main over the application's libraries. Before the framework starts, it
// makes sure that one program runs per per-user folder: a later start hands its command line
// to the running program and ends.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/system/InstanceChannel.h"
#include "application/THApp.h"
#include "platform/system/FileSystem.h"
#include "platform/system/ProcessSignals.h"

juce::JUCEApplicationBase* juce_CreateApplication() { return new CTHApp(); }

int main(int argc, char* argv[])
{
    // A file-size limit makes a write fail (and be reported) instead of ending the program.
    platform::ignoreFileSizeLimitSignal();

    // TONEHAVEN_STARTUP_TRACE=1 prints each start-up step with the milliseconds since main began,
    // to find where a slow start spends its time.
    if (const char* trace = std::getenv("TONEHAVEN_STARTUP_TRACE"); trace != nullptr && *trace == '1') {
        static const auto begin = std::chrono::steady_clock::now();
        CTHApp::setStepObserver([](CTHApp::Phase phase, int item) {
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            const char* name = phase == CTHApp::Phase::initialise    ? "initialise"
                               : phase == CTHApp::Phase::asyncUpdate ? "start"
                                                                     : "shutdown";
            std::fprintf(stderr, "Tonehaven start-up: %s %d at %.1f ms\n", name, item, ms);
        });
    }
    // The command line as the framework gives it to the application: arguments holding a
    // blank in double quotes, joined by blanks.
    juce::String commandLine;
    for (int i = 1; i < argc; ++i) {
        const juce::String argument = juce::String::fromUTF8(argv[i]);
        commandLine << (argument.containsChar(' ') && !argument.isQuotedString() ? argument.quoted('"') : argument);
        if (i + 1 < argc)
            commandLine << ' ';
    }

    const std::string folder = CTHApp::perUserFolder().getFullPathName().toStdString();
    platform::InstanceChannel channel(folder);
    if (!platform::makeUserDataFolder(folder)) {
        std::cerr << "Tonehaven: cannot make the per-user folder " << folder << ": " << std::strerror(errno)
                  << std::endl;
    } else {
        switch (channel.claim(commandLine.toStdString())) {
            case platform::InstanceChannel::Role::handedOver: return 0;
            case platform::InstanceChannel::Role::busy:
                std::cerr << "Tonehaven: " << channel.error() << std::endl;
                return 1;
            case platform::InstanceChannel::Role::unavailable:
                std::cerr << "Tonehaven: " << channel.error() << "; later starts cannot hand over their files"
                          << std::endl;
                break;
            case platform::InstanceChannel::Role::primary: CTHApp::setInstanceChannel(&channel); break;
        }
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    const int result = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    CTHApp::setInstanceChannel(nullptr);
    return result;
}
