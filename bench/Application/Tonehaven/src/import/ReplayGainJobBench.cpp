// The ReplayGain job on an album of 10 FLAC songs (10 s of pink noise each, 44.1 kHz stereo)
// in a real library, beside the analyser alone on the same songs (their files opened and
// measured, nothing read from or written to the library), and beside metaflac
// --add-replay-gain on copies of the files (its start-up, measured on a tiny file, taken off).
// The three take turns in each run; before each job run the library's values are emptied, so
// that the job measures and writes the whole album every time.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "HighcrestFileUtil.h"
#include "PeerBench.h"
#include "PlaylistManager.h"
#include "ReplayGainAnalyzer.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/ImportAction.h"
#include "file/AudioFileReadBase.h"
#include "import/ImportJob.h"
#include "import/ImportManager.h"
#include "import/ReplayGainJob.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "util/TextUtil.h"

namespace {

using namespace benchsupport;
using Clock = std::chrono::steady_clock;

constexpr int kSongs = 10;
constexpr int kJobRuns = 7;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Waits for the analyser's last report.
struct Done : ReplayGainAnalyzerListener {
    juce::WaitableEvent event;
    void OnAnalysisStatusUpdated(float, int) override {}
    void OnAnalysisCanceled() override { event.signal(); }
    void OnAnalysisTitleCompleted(float, float, int) override {}
    void OnAnalysisAlbumCompleted(float, float) override { event.signal(); }
    void OnAnalysisPostFrameProcess() override {}
};

double AnalyzerAlone(const std::vector<std::string>& paths)
{
    const auto t0 = Clock::now();
    std::vector<std::unique_ptr<CAudioFileReadBase>> readers;
    std::vector<CAudioPlayerInput*> songs;
    for (const auto& path : paths) {
        readers.emplace_back(HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(path), false));
        songs.push_back(readers.back().get());
    }
    Done done;
    ReplayGainAnalyzer analyzer(0);
    analyzer.AddListener(&done);
    analyzer.StartAnalysis(songs);
    done.event.wait(-1);
    analyzer.StopThread(5000);
    analyzer.RemoveListener(&done);
    return Seconds(t0, Clock::now());
}

}  // namespace

int main()
{
    TempFolder folder;
    std::vector<std::string> paths, copies;
    std::string copyList;
    for (int i = 0; i < kSongs; ++i) {
        paths.push_back(folder.file("album/s" + std::to_string(i) + ".flac"));
        copies.push_back(folder.file("copy" + std::to_string(i) + ".flac"));
        copyList += " '" + copies.back() + "'";
    }
    const std::string tiny = folder.file("tiny.flac");
    bool ok = folder.ok() && Shell("mkdir -p '" + folder.file("album") + "' '" + folder.file("library") + "'") &&
              Shell("sox -n -r 44100 -b 16 -c 2 '" + tiny + "' synth 0.1 sine 440 vol 0.3");
    for (int i = 0; ok && i < kSongs; ++i)
        ok = Shell("sox -R -n -r 44100 -b 16 -c 2 '" + paths[size_t(i)] + "' synth 10 pinknoise vol 0." +
                   std::to_string(2 + i % 7) + " && metaflac --set-tag=ALBUM=Bench '" + paths[size_t(i)] + "' && cp '" +
                   paths[size_t(i)] + "' '" + copies[size_t(i)] + "'");
    if (!ok) {
        std::fprintf(stderr, "cannot make the songs (sox, metaflac)\n");
        return 1;
    }

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    SongListControlParameter::setup();
    ImportParameter::setup();
    CTHHost::CreateInstance();
    Tonehaven::CommandManager::CreateInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(folder.file("library").c_str())));
    auto* manager = Tonehaven::PlaylistManager::getInstance();
    manager->loadDatabase();
    Tonehaven::ImportManager::getInstance()->holdAnalysis(true);
    juce::StringArray list;
    for (const auto& p : paths)
        list.add(juce::String::fromUTF8(p.c_str()));
    Tonehaven::ImportJob import(manager->getLibraryPlaylist(), list);
    import.runJob();
    const std::vector<Poco::UInt64> ids = import.getAction() ? import.getAction()->getNewSongIDs() : std::vector<Poco::UInt64>{};
    if (ids.size() != size_t(kSongs)) {
        std::fprintf(stderr, "the library holds %zu of %d songs\n", ids.size(), kSongs);
        return 1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(folder.file("library/Tonehaven.db").c_str(), &db) != SQLITE_OK)
        return 1;
    sqlite3_busy_timeout(db, 10000);

    std::vector<double> job, alone, metaflac, startup;
    for (int run = 0; run < kJobRuns; ++run) {
        sqlite3_exec(db, "UPDATE Library SET TitleReplayGain = '', TitlePeakLevel = '', AlbumReplayGain = '', AlbumPeakLevel = ''",
                     nullptr, nullptr, nullptr);
        Tonehaven::ReplayGainJob rg(ids, true);
        auto t0 = Clock::now();
        rg.runJob();
        job.push_back(Seconds(t0, Clock::now()));
        if (!rg.wasAnalysed()) {
            std::fprintf(stderr, "the job measured nothing\n");
            return 1;
        }
        alone.push_back(AnalyzerAlone(paths));
        t0 = Clock::now();
        if (!Shell("metaflac --add-replay-gain" + copyList))
            return 1;
        metaflac.push_back(Seconds(t0, Clock::now()));
        t0 = Clock::now();
        Shell("metaflac --add-replay-gain '" + tiny + "'");
        startup.push_back(Seconds(t0, Clock::now()));
    }
    sqlite3_close(db);
    const Spread j = SpreadOf(job), a = SpreadOf(alone), st = SpreadOf(startup);
    std::vector<double> work;
    for (double t : metaflac)
        work.push_back(t - st.median);
    const Spread m = SpreadOf(work);
    std::printf("ReplayGain of a 10-song FLAC album (10 s each), %d runs each:\n", kJobRuns);
    std::printf("  job: median %.0f ms (%.0f-%.0f)\n", j.median * 1e3, j.min * 1e3, j.max * 1e3);
    std::printf("  analyser alone: median %.0f ms (%.0f-%.0f)\n", a.median * 1e3, a.min * 1e3, a.max * 1e3);
    std::printf("  metaflac --add-replay-gain: median %.0f ms (%.0f-%.0f) after %.0f ms start-up taken off\n",
                m.median * 1e3, m.min * 1e3, m.max * 1e3, st.median * 1e3);
    std::printf("  job / analyser alone: %.3f (%.3f-%.3f), target <= 1.05\n", j.median / a.median, j.min / a.max,
                j.max / a.min);
    if (m.min > 0)
        std::printf("  job / metaflac: %.2f (%.2f-%.2f)\n", j.median / m.median, j.min / m.max, j.max / m.min);
    Tonehaven::ImportManager::deleteInstance();
    return 0;
}
