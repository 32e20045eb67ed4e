// Tonehaven: the thin main over the application's libraries. Before the framework starts, it
// makes sure that one program runs per per-user folder: a later start hands its command line
// to the running program and ends.
#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/system/InstanceChannel.h"
#include "application/THApp.h"
#include "platform/system/FileSystem.h"

juce::JUCEApplicationBase* juce_CreateApplication() { return new CTHApp(); }

int main(int argc, char* argv[])
{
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
