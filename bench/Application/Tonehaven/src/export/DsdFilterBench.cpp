// Whether the export window shows its DSD filter choice, asked with the song list as the source
// at 176.4 kHz over a playlist of the library's 100,000 songs, all DSD 2.8 MHz (so every song
// must be looked at), beside the one statement that answers the same question through the
// sqlite3 C API in the same process: ours / reference (below 1 = faster) as the median of the
// paired runs with min and max.
#include <sqlite3.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistGroup.h"
#include "PlaylistManager.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "gui/dialogs/DialogManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Preferences.h"

namespace {

using namespace benchsupport;
using namespace Tonehaven;

constexpr int kDsdRate = 2822400;
constexpr int kPairs = 9;

}  // namespace

int main(int argc, char** argv)
{
    // scripts/bench passes Google Benchmark's options to every program: honour its filter.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("DsdFilter", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        std::printf("building a library of %d DSD songs ...\n", kLibrarySongs);
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        {
            std::vector<TonehavenPlaylistRecord> songs = LibrarySongs();
            for (auto& song : songs) {
                song.SampleRate = kDsdRate;
                song.BitsPerSample = Poco::UInt16(1);
            }
            Tonehaven::PlaylistGroup group(path, "Library");
            group.getPlaylist("Library")->WriteRecords(songs);
            // The song list as source needs a playlist other than the library: one of them all.
            for (std::size_t i = 0; i < songs.size(); ++i) {
                songs[i].Id = 0;
                songs[i].PlayOrder = i + 1;
            }
            group.create("Mix")->WriteRecords(songs);
        }
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        platform::Preferences::setFolder(folder.file("preferences"));
        SongListControlParameter::setup();
        ProgressWindowParameter::setup();
        DiscBurnWindowParameter::setup();
        ExportWindowParameter::setup();
        AlertParameter::setup();
        PlaylistManager::setDatabaseFolder(juce::File(folder.file("")));
        auto* manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        manager->setCurrentPlaylist(manager->getGroup(0)->getPlaylist("Mix"));
        CTHHost::CreateInstance();
        CommandManager::CreateInstance();
        DialogManager::CreateInstance();
        ExportManager::CreateInstance();
        ExportParameterHolder* holder = ExportParameterHolder::CreateInstance();
        {
            const juce::ScopedLock lock(holder->getLock());
            holder->getCommonParameter()->setParameterValue(CommonExportParameter::kSource,
                                                            CommonExportParameter::kSourceSelectedPlaylist, true);
            holder->getFileExportParameter()->setParameterValue(FileExportParameter::kSampleRate, 176400, true);
            Expect(holder->getFileExportParameter()->getSampleRate() == 176400 &&
                       holder->getCommonParameter()->getParameterValue(CommonExportParameter::kSource) ==
                           CommonExportParameter::kSourceSelectedPlaylist,
                   "176.4 kHz from the song list");
        }

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
        bool shown = false;
        Poco::UInt64 others = 1;
        const Measure m = Compare([&] { shown = ExportWindowParameter::shouldShowDsdFilter(); },
                                  [&] {
                                      Run(db, "SELECT count(*) FROM \"Mix\" WHERE \"SampleRate\" <> 2822400", {},
                                          [&](sqlite3_stmt* st) { others = Poco::UInt64(sqlite3_column_int64(st, 0)); });
                                  },
                                  kPairs);
        Expect(shown && others == 0, "every song is DSD");
        Print("DSD filter shown, 100,000 songs", m);
        sqlite3_close(db);
        ExportParameterHolder::ReleaseInstance();
        ExportManager::ReleaseInstance();
        DialogManager::ReleaseInstance();
        CommandManager::ReleaseInstance();
        CTHHost::ReleaseInstance();
        PlaylistManager::deleteInstance();
        THParameterManager::deleteInstance();
        platform::Preferences::setFolder("");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "DsdFilterBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
