// Under ThreadSanitizer: the song list's state (selection, command flags, last sort, line
// counters, the LineOffset re-entry flag) used at once by the three threads that reach it: the
// job thread writing the interface's values, a WebSocket thread sending and asking for the
// selection set, and the message thread republishing for the library and reading the flags.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Application/Tonehaven/src/parameter/SongListTestSupport.h"
#include "THParameterManager.h"
#include "module/SongListControlParameter.h"
#include "support/TestSupport.h"

namespace {

using SLCP = SongListControlParameter;
using namespace songlisttest;

TEST(SongListThreads, JobServerAndMessageThreadsShareTheModuleState)
{
    testsupport::TempDir dir;
    SLCP::setup();
    Library library(dir.path(), {"P1"}, {});
    library.Add(0, 0, "song", 40);
    library.Add(0, 1, "p", 8);
    SLCP::Hooks* previous = SLCP::setHooks(&library);
    SLCP::numOfSongListChanged();
    Set(SLCP::kID_SelectedSongList, 0);
    Set(SLCP::kID_WindowSize, 10);

    // 10^5 operations in all; one in 128 reads the table, the rest are the state's own.
    constexpr int kPerThread = 33334;
    std::atomic<int> ready{0};
    auto start = [&] {
        ++ready;
        while (ready.load() < 3)
            std::this_thread::yield();
    };
    std::thread job([&] {
        start();
        for (int i = 0; i < kPerThread; ++i) {
            if (i % 128 == 0) {
                switch ((i / 128) % 4) {
                case 0: Set(SLCP::kID_AddSelectedSong, i % 40); break;
                case 1: Set(SLCP::kID_DelSelectedSong, (i * 7) % 40); break;
                case 2: Set(SLCP::kID_LineOffset, i % 30); break;
                default: Set(SLCP::kID_SetSelectedSong, i % 40); break;
                }
            } else {
                SLCP::setLastSort(i % 3);
            }
        }
    });
    std::thread server([&] {
        start();
        for (int i = 0; i < kPerThread; ++i) {
            if (i % 128 == 0) {
                std::vector<std::string> texts = {std::to_string(i % 40), "3"};
                Find(SLCP::kID_AddSelectedSongSet)->ReceiveStringSet(texts);
                std::vector<std::string> asked;
                Find(SLCP::kID_AddSelectedSongSet)->GetStringSet(asked);
                EXPECT_LE(asked.size(), 48u);
            } else {
                EXPECT_LE(SLCP::getSelectedRecordIDs().size(), 48u);
            }
        }
    });
    start();
    for (int i = 0; i < kPerThread - 2; ++i) {
        if (i % 128 == 0) {
            switch ((i / 128) % 5) {
            case 0: SLCP::refreshSongs(); break;
            case 1: SLCP::numOfSongChanged(); break;
            case 2: SLCP::refreshCommandAvailability(); break;
            case 3: Set(SLCP::kID_WindowSize, 10 + (i / 128) % 7); break;
            default: Set(SLCP::kID_SelectedSongList, (i / 128) % 2); break;
            }
        } else {
            // Songs of one format in stereo: never linkable, whatever the selection.
            SLCP::canCombineSelectedSongs();
            EXPECT_FALSE(SLCP::canChannelLinkSelectedSongs());
            EXPECT_LE(SLCP::getLastSort(), 2);
        }
    }
    job.join();
    server.join();
    // The lines asked for all exist, and no more than the largest window.
    EXPECT_NE(Find(SLCP::kID_SongLine(15)), nullptr);
    EXPECT_EQ(Find(SLCP::kID_SongLine(16)), nullptr);
    SLCP::setHooks(previous);
    THParameterManager::deleteInstance();
}

}  // namespace
