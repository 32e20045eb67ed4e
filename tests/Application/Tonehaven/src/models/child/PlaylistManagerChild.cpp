// The child of the crash test: opens the library in the folder given as its argument and changes
// it without end, 1,000 songs at a time, until it is killed: adds songs to the library and the
// playlist "Mix" (half of them already in the library), deletes them from the library (and so
// from "Mix"), from "Mix" alone or by a range of play orders, and fills a disc playlist.
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../ManagerTestSupport.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "models/PlaylistManager.h"
#include "module/SongListControlParameter.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s folder seed\n", argv[0]);
        return 2;
    }
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    SongListControlParameter::setup();
    CTHHost::CreateInstance();
    Tonehaven::CommandManager::CreateInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(argv[1])));
    auto* manager = Tonehaven::PlaylistManager::getInstance();
    try {
        manager->loadDatabase();
        Tonehaven::PlaylistGroup* library = manager->getGroup(0);
        TonehavenPlaylist* mix = library->getPlaylist("Mix");
        if (!mix)
            mix = library->create("Mix");
        TonehavenPlaylist* disc = manager->getGroup(1)->create("Disc");
        std::printf("ready\n");
        std::fflush(stdout);
        for (int round = std::atoi(argv[2]);; ++round) {
            // Half of each round's songs were the previous round's.
            auto songs = managertest::Songs("song", 1000, round * 500);
            manager->addSongs(mix, songs, nullptr);
            std::vector<Poco::UInt64> rowIDs, songIDs;
            for (const auto& song : songs) {
                rowIDs.push_back(Poco::UInt64(song.Id));
                songIDs.push_back(song.SongID);
            }
            switch (round % 3) {
            case 0:
                manager->deleteSongsWithSongIDs(songIDs);
                break;
            case 1:
                manager->deleteSongs(mix, rowIDs);
                break;
            default:
                manager->deleteSongsWithPlayOrderRange(mix, 1, 500);
                auto tracks = managertest::Songs("track", 1000, round * 1000);
                manager->addSongs(disc, tracks, nullptr);
                break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 1;
    }
}
