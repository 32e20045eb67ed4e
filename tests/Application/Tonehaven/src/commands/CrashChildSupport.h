#pragma once
// Shared by the crash tests of the undoable edits and their children: a child run for a while
// and killed once it is ready, and the library a child opens in its folder.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <string>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"

#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"

namespace crashtest {

// Starts the program on the folder, waits until it has opened the library, lets it run for the
// milliseconds more and kills it; a child that ended by itself is a test failure.
inline void KillChildAfter(const char* program, const std::string& folder, int milliseconds)
{
    managertest::KillChildAfterReady({program, folder}, milliseconds);
}

// In a child: this thread as the message thread, the song-list parameters, the host and the
// command manager, and the library of the folder loaded.
inline Tonehaven::CommandManager* OpenLibrary(const char* folder)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    SongListControlParameter::setup();
    CTHHost::CreateInstance();
    auto* commands = Tonehaven::CommandManager::CreateInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(folder)));
    Tonehaven::PlaylistManager::getInstance()->loadDatabase();
    // The test waits for this line before it starts timing its kill.
    std::printf("ready\n");
    std::fflush(stdout);
    return commands;
}

}  // namespace crashtest
