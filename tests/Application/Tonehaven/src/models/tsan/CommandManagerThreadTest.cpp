// Under ThreadSanitizer: four workers post library edits to the command manager, and one of
// them also records edits directly (taking the message-manager lock), while the message
// thread undoes and redoes. Every request is handled, and undoing what the history holds
// gives back the library file that sqlite3 read before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "../ManagerTestSupport.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"

namespace {

using Records = std::vector<TonehavenPlaylistRecord>;
using R = TonehavenPlaylistRecord;

TEST(CommandManagerThreads, WorkersPostEditsWhileTheMessageThreadUndoesAndRedoes)
{
    testsupport::TempDir dir;
    testsupport::useAsMessageThread();
    SongListControlParameter::setup();
    CTHHost::CreateInstance();
    auto* commands = Tonehaven::CommandManager::CreateInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(dir.path()));
    auto* manager = Tonehaven::PlaylistManager::getInstance();
    manager->loadDatabase();
    TonehavenPlaylist* library = manager->getLibraryPlaylist();
    Records songs = managertest::Songs("song", 40);
    manager->addSongs(library, songs, nullptr);
    Records rows;
    library->GetRecordsWithPlayOrderFrom(0, &rows);
    ASSERT_EQ(rows.size(), 40u);
    const std::string file = dir.path() + "/Tonehaven.db";
    const auto before = managertest::Sqlite3(file, ".dump");
    ASSERT_EQ(before.exitCode, 0);

    constexpr int kWorkers = 4, kEdits = 12;
    std::atomic<int> running{kWorkers};
    std::atomic<int> directFailures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEdits; ++i) {
                const auto row = Poco::UInt64(rows[size_t(w * 10 + i % 10)].Id);
                auto* edit = new Tonehaven::StringSetAction(library, row, &R::SetAlbum, &R::GetAlbum,
                                                            "w" + std::to_string(w) + "e" + std::to_string(i));
                // The last worker records every other edit itself, without posting.
                const bool post = w != kWorkers - 1 || i % 2 == 0;
                if (!commands->stackActionInUndoList(edit, true, "Action_Album", post))
                    ++directFailures;
            }
            --running;
        });
    int steps = 0;
    while (running > 0 || commands->getNumPendingRequests() > 0) {
        testsupport::pumpMessages(2);
        if (++steps % 2 == 0 && commands->canUndo())
            commands->undo();
        else if (commands->canRedo())
            commands->redo();
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(directFailures.load(), 0);
    EXPECT_EQ(Tonehaven::CommandManagerRequest::getNumAlive(), 0);

    // Every request was handled. Undoing every step left in the history (an edit after an
    // undo drops the undone steps) gives back the file as it was.
    while (commands->canRedo())
        ASSERT_TRUE(commands->redo());
    EXPECT_GT(commands->getUndoDescriptions().size(), 0);
    EXPECT_LE(commands->getUndoDescriptions().size(), kWorkers * kEdits);
    while (commands->canUndo())
        ASSERT_TRUE(commands->undo());
    const auto after = managertest::Sqlite3(file, ".dump");
    EXPECT_EQ(after.output, before.output);

    commands->getUndoManager().clearUndoHistory();
    Tonehaven::PlaylistManager::deleteInstance();
    Tonehaven::CommandManager::ReleaseInstance();
    CTHHost::ReleaseInstance();
    THParameterManager::deleteInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File());
}

// Under ThreadSanitizer: four threads post commands at once; each is invoked once, on the
// message thread, through the first command target.
TEST(CommandManagerThreads, CommandsPostedFromFourThreadsRunOnceEachOnTheMessageThread)
{
    testsupport::useAsMessageThread();
    auto* commands = Tonehaven::CommandManager::CreateInstance();
    struct Target : juce::ApplicationCommandTarget {
        std::atomic<int> performed{0}, offThread{0};
        std::vector<int> seen;  // message thread only
        juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
        void getAllCommands(juce::Array<juce::CommandID>& ids) override
        {
            for (int id = 100; id < 104; ++id)
                ids.add(id);
        }
        void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
        {
            info.setInfo("command " + juce::String(id), {}, "test", 0);
        }
        bool perform(const InvocationInfo& info) override
        {
            if (!juce::MessageManager::existsAndIsCurrentThread())
                ++offThread;
            seen.push_back(info.commandID);
            ++performed;
            return true;
        }
    } target;
    commands->registerAllCommandsForTarget(&target);
    commands->setFirstCommandTarget(&target);

    constexpr int kThreads = 4, kEach = 250;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                commands->invokeInMessageThread(100 + t);
        });
    EXPECT_TRUE(testsupport::pumpUntil([&] { return target.performed.load() == kThreads * kEach; }, 60000));
    for (auto& poster : posters)
        poster.join();
    testsupport::pumpMessages(20);
    EXPECT_EQ(target.performed.load(), kThreads * kEach) << "each post runs once";
    EXPECT_EQ(target.offThread.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(std::count(target.seen.begin(), target.seen.end(), 100 + t), kEach) << t;
    commands->setFirstCommandTarget(nullptr);
    Tonehaven::CommandManager::ReleaseInstance();
}

}  // namespace
