#pragma once
// Shared by the crash tests of the undoable edits and their children: a child run for a while
// and killed, and the library a child opens in its folder.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"

extern char** environ;

namespace crashtest {

// Starts the program on the folder, lets it run for the milliseconds and kills it; a child that
// ended by itself is a test failure.
inline void KillChildAfter(const char* program, const std::string& folder, int milliseconds)
{
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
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
    return commands;
}

}  // namespace crashtest
