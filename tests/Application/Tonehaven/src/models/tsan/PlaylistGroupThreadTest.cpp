// Under ThreadSanitizer: a disc loader's thread creates and removes disc playlists while the
// message thread reads the group (names, counts, the shown playlist, rows of held playlists).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PlaylistGroup.h"
#include "THParameterManager.h"
#include "module/SongListControlParameter.h"
#include "support/TestSupport.h"

namespace {

THParameter* Parameter(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

TEST(PlaylistGroupThreads, CreatingAndRemovingDiscPlaylistsWhileAnotherThreadReads)
{
    testsupport::TempDir dir;
    SongListControlParameter::setup();
    Tonehaven::PlaylistGroup disc(dir.file("TonehavenDisc.db"), "");
    disc.setGroupIndex(1);
    disc.setGroupParameter(Parameter(SongListControlParameter::kID_IsDiskPlayList));
    disc.setSelectionParameter(Parameter(SongListControlParameter::kID_SelectedDiskPlayList));
    Parameter(SongListControlParameter::kID_SelectedDiskPlayList)->SetValue(1);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread loader([&] {
        for (int round = 0; round < 20; ++round) {
            TonehavenPlaylist* a = disc.create("Disc");
            TonehavenPlaylistRecord track;
            track.Title = "Track";
            a->WriteRecords(std::vector<TonehavenPlaylistRecord>{track});
            disc.create("Disc");
            disc.rename("Disc 1", "Other disc");
            EXPECT_TRUE(disc.remove("Disc"));
            EXPECT_TRUE(disc.remove("Other disc"));
        }
        done = true;
    });
    while (!done) {
        const int count = disc.getNumPlaylists();
        const auto names = disc.getNames();
        for (int i = 0; i < count; ++i)
            if (const auto held = disc.holdPlaylist(i)) {
                try {
                    held->GetNumRecords();  // the table may be gone by now
                } catch (const Brightwell::SQLiteDatabaseException&) {
                }
            }
        disc.indexOf("Disc");
        disc.getCurrentPlaylist();
        disc.isCurrentGroup();
        ++reads;
    }
    loader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(disc.getNumPlaylists(), 0);
    THParameterManager::deleteInstance();
}

}  // namespace
