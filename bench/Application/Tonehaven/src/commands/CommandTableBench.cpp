// The command table as a menu asks it: one pass of getCommandInfo over all 77 entries on a
// library of 100,000 songs shown with a search keyword, each entry taking its whole snapshot
// (host, dialogs, parameters, undo history and the song list's two counts). Beside it, in the
// same process and run, the snapshot's two COUNT statements through the sqlite3 C API: ours /
// reference (below 1 = faster) as the median of paired runs with min and max.
//
// Before every timed pass another connection writes to the file, as an import or a second
// program would, so each pass starts with counts that must be taken again (the figure a menu
// sees after a change). The pass with nothing changed since the last is printed too, apart.
#include <sqlite3.h>

#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistGroup.h"
#include "THParameterManager.h"
#include "TJEResource.h"
#include "application/THHost.h"
#include "gui/ActionManager.h"
#include "commands/CommandManager.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "models/PlaylistManager.h"
#include "parameter/module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"
#include "platform/system/Resources.h"

namespace {

using namespace benchsupport;
const char* kKeyword = "title number 42";

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("CommandTable", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        // The message manager the playlist manager posts to (no display needed).
        juce::MessageManager::getInstance();
        benchsupport::TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        std::printf("building the library of %d songs ...\n", benchsupport::kLibrarySongs);
        {
            Tonehaven::PlaylistGroup group(path, "Library");
            group.getPlaylist("Library")->WriteRecords(benchsupport::LibrarySongs());
        }
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR_FOR_BENCH) + "/resources");
        CTJEResource* texts = CTJEResource::CreateInstance();
        for (auto setup : {&SongListControlParameter::setup, &ViewMenuParameter::setup, &ImportParameter::setup,
                           &ExportWindowParameter::setup, &DiscBurnWindowParameter::setup, &InfoEditorParameter::setup,
                           &AlertParameter::setup, &ShortcutKeyParameter::setup, &ProgressWindowParameter::setup,
                           &AboutWindowParameter::setup, &PlayerInformationParameter::setup,
                           &RecorderInformationParameter::setup})
            setup();
        Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(folder.file("").c_str())));
        CTHHost* host = CTHHost::CreateInstance();
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::CreateInstance();
        Tonehaven::PlaylistManager* manager = Tonehaven::PlaylistManager::getInstance();
        manager->loadDatabase();
        TonehavenPlaylist* library = manager->getLibraryPlaylist();
        Expect(library != nullptr && manager->setCurrentPlaylist(library), "library shown");
        library->SetSearchKeyword(kKeyword, "", Brightwell::SQLiteDatabase::SearchContains);

        Tonehaven::ActionManager actions;
        juce::Array<juce::CommandID> ids;
        actions.getAllCommands(ids);
        Expect(ids.size() == 77, "77 entries");

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_busy_timeout(db, 30000);
        Run(db, "CREATE TABLE IF NOT EXISTS \"BenchWrites\"(x)");
        const std::string pattern = std::string("%") + kKeyword + "%";
        long long records = -1, results = -1;
        auto reference = [&] {
            Run(db, "SELECT COUNT(*) FROM \"Library\"", {}, [&](sqlite3_stmt* st) { records = sqlite3_column_int64(st, 0); });
            Run(db, "SELECT COUNT(*) FROM \"Library\" WHERE \"Title\" LIKE ? ESCAPE '\\' OR \"Artist\" LIKE ? ESCAPE '\\' OR \"Album\" LIKE ? ESCAPE '\\'",
                {pattern, pattern, pattern}, [&](sqlite3_stmt* st) { results = sqlite3_column_int64(st, 0); });
        };
        int enabled = 0;
        auto pass = [&] {
            enabled = 0;
            for (juce::CommandID id : ids) {
                juce::ApplicationCommandInfo info(0);
                actions.getCommandInfo(id, info);
                enabled += (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
            }
        };
        // Another program's write before each timed run (outside the timing).
        auto write = [&] { Run(db, "INSERT INTO \"BenchWrites\" VALUES(1)"); };

        Measure changed;
        pass();
        reference();
        for (int i = 0; i < kRuns; ++i) {
            write();
            if (i % 2) {
                changed.reference.push_back(Seconds(reference, &changed.peakReference));
                write();
                changed.ours.push_back(Seconds(pass, &changed.peakOurs));
            } else {
                changed.ours.push_back(Seconds(pass, &changed.peakOurs));
                changed.reference.push_back(Seconds(reference, &changed.peakReference));
            }
        }
        Poco::UInt64 ourRecords = 0, ourResults = 0;
        library->GetNumRecordsAndSearchResults(ourRecords, ourResults);
        Expect(Poco::UInt64(records) == ourRecords && Poco::UInt64(results) == ourResults && results > 0, "counts");
        std::printf("counts: %lld songs, %lld found for \"%s\"; %d of 77 entries enabled\n", records, results, kKeyword,
                    enabled);
        Print("77 entries after a change", changed);

        Measure unchanged = Compare(pass, reference);
        Print("77 entries, nothing changed", unchanged);

        sqlite3_close(db);
        Tonehaven::PlaylistManager::deleteInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        CTHHost::ReleaseInstance();
        THParameterManager::deleteInstance();
        CTJEResource::ReleaseInstance();
        (void)texts;
        juce::MessageManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "CommandTableBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
