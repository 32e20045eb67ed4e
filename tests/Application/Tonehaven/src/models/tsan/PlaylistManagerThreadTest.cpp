// Under ThreadSanitizer: an import thread commits songs into a playlist and analysis results
// into the library while the message thread pages through the shown playlist, edits songs,
// creates and removes playlists and runs its message loop, and a disc loader fills and removes
// disc playlists. Every row ID handed back belongs to the caller's own song, and sqlite3 finds
// the invariants whole afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../ManagerTestSupport.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"

namespace {

using Records = std::vector<TonehavenPlaylistRecord>;

TEST(PlaylistManagerThreads, ImportCommitsWhileTheMessageThreadPagesEditsAndRemoves)
{
    testsupport::TempDir dir;
    testsupport::useAsMessageThread();
    SongListControlParameter::setup();
    CTHHost* host = CTHHost::CreateInstance();
    Tonehaven::CommandManager::CreateInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(dir.path()));
    auto* manager = Tonehaven::PlaylistManager::getInstance();
    manager->loadDatabase();
    Tonehaven::PlaylistGroup* library = manager->getGroup(0);
    TonehavenPlaylist* mix = library->create("Mix");
    Records seed = managertest::Songs("seed", 20);
    manager->addSongs(mix, seed, nullptr);
    manager->setCurrentPlaylist(mix);
    host->SetPlayerCurrentSong(mix, Poco::UInt64(seed[0].Id), false);

    std::atomic<int> running{2};
    std::atomic<int> wrongRows{0};
    std::thread import([&] {
        for (int round = 0; round < 15; ++round) {
            // Half new, half the previous round's.
            Records songs = managertest::Songs("import", 20, round * 10);
            manager->addSongs(mix, songs, nullptr);
            for (const auto& song : songs) {
                TonehavenPlaylistRecord row;
                if (!mix->ReadRecord(&row, song.Id) || row.FilePaths != song.FilePaths)
                    ++wrongRows;
                manager->writeReplayGain(song.SongID, -1.0f, 0.5f, -2.0f, 0.6f);
            }
        }
        --running;
    });
    std::thread loader([&] {
        for (int round = 0; round < 8; ++round) {
            TonehavenPlaylist* disc = manager->getGroup(1)->create("Disc");
            Records tracks = managertest::Songs("track", 10);
            manager->addSongs(disc, tracks, nullptr);
            manager->writeMetadata(disc, tracks, true);
            manager->getGroup(1)->remove(disc->GetTableName());
        }
        --running;
    });
    int rounds = 0;
    while (running > 0 || rounds < 5) {
        {
            auto lock = manager->lock();
            Records page;
            manager->getCurrentPlaylist()->ReadRecords(&page, 10, 5);
            if (!page.empty()) {
                page[0].Title = "edited " + std::to_string(rounds);
                manager->writeMetadata(mix, page[0], true);
            }
        }
        TonehavenPlaylist* temp = library->create("Temp");
        Records two = managertest::Songs("seed", 2);
        manager->addSongs(temp, two, nullptr);
        manager->deleteSong(temp, Poco::UInt64(two[0].Id));
        library->remove(temp->GetTableName());
        testsupport::pumpMessages(5);
        ++rounds;
    }
    import.join();
    loader.join();
    testsupport::pumpMessages(20);
    EXPECT_EQ(wrongRows.load(), 0);
    EXPECT_EQ(managertest::InvariantFaults(dir.file("Tonehaven.db"), dir.file("TonehavenDisc.db")), "");
    Tonehaven::PlaylistManager::deleteInstance();
    CTHHost::ReleaseInstance();
    Tonehaven::CommandManager::ReleaseInstance();
    THParameterManager::deleteInstance();
}

}  // namespace
