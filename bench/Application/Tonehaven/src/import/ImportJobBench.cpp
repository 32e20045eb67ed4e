// Importing 10,000 WAV files (links of one file made by sox, in 100 folders) into the library
// through the import job with the analysis held back, beside the same job done in the same
// process with the libraries underneath: libavformat opening each file (its format probed and
// its header read), and the same library rows written through the sqlite3 C API in
// transactions of 100 into an empty library file of the same schema. Ours and the reference
// take turns on fresh files; ours / reference (below 1 = faster) as the median of the runs
// with min and max, and the peak memory of each.
extern "C" {
#include <libavformat/avformat.h>
}
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistGroup.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "common/database/SqliteReference.h"
#include "import/ImportJob.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "models/WaveformRepository.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
namespace fs = std::filesystem;
using Records = std::vector<TonehavenPlaylistRecord>;

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

// Every file below the folder, sorted, as the import lists them.
std::vector<std::string> ListFiles(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The reference: each file opened and probed by libavformat, its row written with the others
// of its hundred in one transaction.
void Reference(const std::vector<std::string>& files, const Records& rows, const std::string& library)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open(library.c_str(), &db), db, "open");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, InsertSql("Library").c_str(), -1, &insert, nullptr), db, "prepare");
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i % 100 == 0)
            Run(db, "BEGIN IMMEDIATE");
        AVFormatContext* context = nullptr;
        // Opening probes the format and reads the header, which gives a WAV's rate and
        // channels; avformat_find_stream_info, which decodes frames besides, is left out so
        // that the reference does no more than ours needs.
        Expect(avformat_open_input(&context, files[i].c_str(), nullptr, nullptr) == 0, "open a file");
        Expect(context->nb_streams == 1 && context->streams[0]->codecpar->sample_rate == 44100, "probe a file");
        TonehavenPlaylistRecord row = rows[i];
        row.SampleRate = Poco::UInt32(context->streams[0]->codecpar->sample_rate);
        row.NumChannels = Poco::UInt16(context->streams[0]->codecpar->ch_layout.nb_channels);
        avformat_close_input(&context);
        row.Id = 0;
        BindRow(insert, row);
        Check(sqlite3_step(insert), db, "write");
        sqlite3_reset(insert);
        if (i % 100 == 99 || i + 1 == files.size())
            Run(db, "COMMIT");
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("ImportJob", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        TempFolder folder;
        const std::string music = folder.file("music");
        std::printf("making %d files in %d folders ...\n", kFolders * kPerFolder, kFolders);
        Expect(Shell("sox -n -r 44100 -b 16 -c 2 " + folder.file("one.wav") + " synth 1 sine 440 vol 0.5"), "sox");
        for (int f = 0; f < kFolders; ++f) {
            const std::string sub = music + "/f" + std::to_string(100 + f);
            fs::create_directories(sub);
            for (int i = 0; i < kPerFolder; ++i)
                fs::create_hard_link(folder.file("one.wav"), sub + "/s" + std::to_string(1000 + i) + ".wav");
        }
        const std::vector<std::string> files = ListFiles(music);

        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        SongListControlParameter::setup();
        CTHHost::CreateInstance();
        auto* commands = Tonehaven::CommandManager::CreateInstance();
        Tonehaven::ImportManager::getInstance()->holdAnalysis(true);

        int run = 0;
        Records rows;
        const auto cleanOurs = [&] {
            commands->getUndoManager().clearUndoHistory();
            Tonehaven::WaveformRepository::deleteInstance();
            Tonehaven::PlaylistManager::deleteInstance();
        };
        // Ours: a fresh library folder, the import job run to its end on this thread (the
        // previous run's library closed first, inside the timing: against ours).
        const auto ours = [&] {
            cleanOurs();
            const std::string libraryFolder = folder.file("ours" + std::to_string(run++));
            fs::create_directories(libraryFolder);
            Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(libraryFolder));
            auto* manager = Tonehaven::PlaylistManager::getInstance();
            manager->loadDatabase();
            Tonehaven::ImportJob job(manager->getLibraryPlaylist(), {juce::String(music)});
            job.runJob();
            Expect(manager->getLibraryPlaylist()->GetNumRecords() == files.size(), "ours imported every file");
            if (rows.empty())
                manager->getLibraryPlaylist()->GetRecordsWithPlayOrderFrom(0, &rows);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        };
        ours();  // gives the rows the reference writes
        Expect(rows.size() == files.size(), "rows");
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.FilePaths < b.FilePaths; });

        // The reference writes into empty library files of our schema, made beforehand.
        std::vector<std::string> refLibraries;
        for (int i = 0; i <= kRuns; ++i) {
            refLibraries.push_back(folder.file("reference" + std::to_string(i) + ".db"));
            Tonehaven::PlaylistGroup group(refLibraries.back(), "Library");
        }
        std::size_t refRun = 0;
        const auto reference = [&] { Reference(files, rows, refLibraries.at(refRun++)); };
        const Measure m = Compare(ours, reference);
        cleanOurs();
        Print("import 10,000 WAV files", m);
        std::printf("target: ours / reference <= 1.5\n");
        Tonehaven::ImportManager::deleteInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        CTHHost::ReleaseInstance();
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ImportJobBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
