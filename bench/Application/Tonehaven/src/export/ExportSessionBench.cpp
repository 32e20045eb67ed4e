// 1,000 one-second songs (stereo WAV 44.1 kHz/16-bit -> WAV 44.1 kHz/24-bit) exported through
// a converting session run by the export manager (its progress window, events on the message
// thread, the converter thread polled every 50 ms), beside the converter thread alone on the
// same songs and settings in the same run. The two take turns, 11 runs each; the report gives
// medians with min-max and ours / reference (below 1 = faster): what the session and the
// manager add to a run. The session's preparation (checking that every song's files open), which happens
// when the user confirms the export, is timed apart and printed beside the ratio.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The session of the session tests (their gtest fixture left out).
#define EXPORTTEST_NO_LIBRARY_FIXTURE
#include "ExportSessionTestSupport.h"
#include "PeerBench.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "export/ExportManager.h"
#include "export/THConverterThread.h"
#include "export/sessions/OutputExportSessionBase.h"
#include "module/ParameterModules.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace Tonehaven;

constexpr int kRuns = 11;
constexpr int kSongs = 1000;

struct Material {
    benchsupport::TempFolder folder;
    std::unique_ptr<TonehavenPlaylist> list;
    std::vector<uint64_t> ids;
    bool ok = false;

    Material()
    {
        if (!folder.ok())
            return;
        std::filesystem::create_directories(folder.file("src"));
        list = std::make_unique<TonehavenPlaylist>("Library");
        list->OpenTable(folder.file("library.db"), true);
        const std::string first = folder.file("src/song0000.wav");
        ok = benchsupport::Shell("sox -R -n -r 44100 -b 16 -c 2 '" + first + "' synth 1 pinknoise vol 0.5");
        std::vector<TonehavenPlaylistRecord> records;
        for (int i = 0; ok && i < kSongs; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "song%04d", i);
            const std::string path = folder.file(std::string("src/") + name + ".wav");
            std::error_code error;
            if (i > 0)
                ok = std::filesystem::copy_file(first, path, error);
            TonehavenPlaylistRecord r;
            r.FilePaths = exporttest::FilePaths(path);
            r.Title = name;
            r.FileFormat = "WAV";
            r.SampleRate = 44100;
            r.NumChannels = 2;
            r.BitsPerSample = Poco::UInt16(16);
            r.SongID = Poco::UInt64(i + 1);
            r.SetTotalTime(1);
            records.push_back(r);
        }
        if (!ok)
            return;
        list->WriteRecords(records);
        std::vector<TonehavenPlaylistRecord> written;
        list->ReadRecords(&written);
        for (const auto& r : written)
            ids.push_back(uint64_t(r.Id));
        ok = ids.size() == size_t(kSongs);
    }
};

const Material& material()
{
    static const Material m;
    return m;
}

std::string OutFolder()
{
    const std::string out = material().folder.file("out");
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out, ec);
    return out;
}

CTHConverterThread::ParameterSet Settings(const std::string& out)
{
    CTHConverterThread::ParameterSet p;
    p.songIDs = material().ids;
    p.songList = material().list.get();
    p.outputSampleRate = 44100;
    p.outputFolder = juce::File(out);
    p.formatUniqueID = "WAV";
    p.fileType = 1;
    p.bitDepth = 24;
    return p;
}

struct Ended : ExportSessionListener {
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    void exportEnded(ExportSession*, bool f) override
    {
        failed = f;
        ended = true;
    }
};

std::vector<double> s_preparationSeconds;

void SessionThroughManager(benchmark::State& state)
{
    ExportManager* manager = ExportManager::CreateInstance();
    Ended ended;
    manager->AddListener(&ended);
    const CommonExportParameter common;
    for (auto _ : state) {
        const std::string out = OutFolder();
        ended.ended = false;
        // The preparation (every song's files opened once to check them) happens when the user
        // confirms the export, before the run; it is timed apart.
        // A converting session as a file export runs it: targets checked, normalisation off,
        // the converter thread started and polled, one end event.
        auto* session = new exporttest::TestExportSession(common, juce::File(out));
        session->check(material().list.get(), material().ids);
        const auto p0 = std::chrono::steady_clock::now();
        const bool prepared = manager->prepare(session);
        s_preparationSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count());
        const auto t0 = std::chrono::steady_clock::now();
        if (!prepared || !manager->start(session)) {
            state.SkipWithError("the session did not start");
            break;
        }
        while (!ended.ended.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        const auto t1 = std::chrono::steady_clock::now();
        if (ended.failed.load()) {
            state.SkipWithError("the export failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    manager->RemoveListener(&ended);
    ExportManager::ReleaseInstance();
}

void ConverterThreadAlone(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string out = OutFolder();
        const auto t0 = std::chrono::steady_clock::now();
        CTHConverterThread thread(Settings(out));
        thread.startThread();
        while (!thread.hasFinished())
            thread.waitForThreadToExit(5);
        thread.waitForThreadToExit(-1);
        const auto t1 = std::chrono::steady_clock::now();
        if (!thread.getFailedSongs().empty()) {
            state.SkipWithError("a song failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    ProgressWindowParameter::setup();
    // The application's resource, as at start-up: the progress texts are looked up in it.
    CTJEResource::CreateInstance();
    benchsupport::TimesReporter reporter;
    // Ours and the reference take turns, one run each at a time, so that a slower spell of the
    // machine falls on both.
    for (int run = 0; run < kRuns; ++run) {
        benchmark::RegisterBenchmark("reference/converter_thread", ConverterThreadAlone)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ours/session_and_manager", SessionThroughManager)
            ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    const int result = benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "the songs could not be made", [&] {
            const auto* ours = reporter.Times("ours/session_and_manager");
            const auto* ref = reporter.Times("reference/converter_thread");
            std::printf("1,000 one-second songs exported through a session and the export manager:\n");
            if (ours == nullptr || ref == nullptr) {
                std::printf("  not measured\n");
                return;
            }
            const benchsupport::Spread o = benchsupport::SpreadOf(*ours), r = benchsupport::SpreadOf(*ref);
            std::printf("  ours: median %.0f ms (%.0f-%.0f)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
            std::printf("  converter thread alone: median %.0f ms (%.0f-%.0f)\n", r.median * 1e3, r.min * 1e3,
                        r.max * 1e3);
            std::printf("  ratio ours / reference: %.3f (%.3f-%.3f); target <= 1.05\n", o.median / r.median,
                        o.min / r.max, o.max / r.min);
            const benchsupport::Spread p = benchsupport::SpreadOf(s_preparationSeconds);
            std::printf("  the session's preparation before each run (not in the ratio): median %.0f ms (%.0f-%.0f)\n",
                        p.median * 1e3, p.min * 1e3, p.max * 1e3);
        });
    THParameterManager::deleteInstance();
    CTJEResource::ReleaseInstance();
    return result;
}
