// ReplayGain analysis of whole files as the analysis job runs it (factory reader ->
// ReplayGainAnalyzer on its thread), beside the outside programs doing the same job on the same
// file in the same run:
//   a 10-minute 44.1 kHz stereo FLAC beside `metaflac --add-replay-gain` (on a fresh copy, the
//   copy made untimed) and `ffmpeg -af replaygain -f null -`;
//   a 10-minute DSD64 stereo DSF beside `ffmpeg -af aresample=88200,replaygain -f null -` (the
//   filter refuses 352.8 kHz, so ffmpeg converts the DSD to 88.2 kHz PCM first, as ours does).
// Each outside program's start-up, measured on a 0.1 s file of the same kind, is shown and taken
// off. Every case runs 5 times; the report gives medians with min-max and ours / reference
// (below 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PeerBench.h"
#include "ReplayGainAnalyzer.h"
#include "common/file/DsdBenchFiles.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "util/TextUtil.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 600;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct Files {
    benchsupport::TempFolder folder;
    const std::string flac = folder.file("ten.flac"), flacTiny = folder.file("tiny.flac"),
                      copy = folder.file("copy.flac"), dsf = folder.file("ten.dsf"), dsfTiny = folder.file("tiny.dsf");
    bool ok = false;
    Files()
    {
        // Music-like material: pink noise at -12 dBFS, 16-bit FLAC.
        const std::string noise =
            "ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.25:sample_rate=44100:";
        ok = folder.ok() &&
             benchsupport::Shell(noise + "duration=" + std::to_string(kSeconds) + " -ac 2 -sample_fmt s16 " +
                                 Quoted(flac)) &&
             benchsupport::Shell(noise + "duration=0.1 -ac 2 -sample_fmt s16 " + Quoted(flacTiny));
        if (ok) {
            benchfiles::writeDsf(dsf, 2822400, 2, uint64_t(kSeconds) * 2822400 / 8);
            benchfiles::writeDsf(dsfTiny, 2822400, 2, 2822400 / 80);
        }
    }
};

const Files& files()
{
    static const Files f;
    return f;
}

class AlbumWaiter : public ReplayGainAnalyzerListener {
public:
    void OnAnalysisStatusUpdated(float, int) override {}
    void OnAnalysisCanceled() override {}
    void OnAnalysisTitleCompleted(float gain, float, int) override { titleGain = gain; }
    void OnAnalysisAlbumCompleted(float, float) override {}
    void OnAnalysisPostFrameProcess() override {}
    float titleGain = 0.0f;
};

void Ours(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(path), true));
        if (!reader) {
            state.SkipWithError("cannot open");
            return;
        }
        ReplayGainAnalyzer analyzer(0);
        AlbumWaiter waiter;
        analyzer.AddListener(&waiter);
        analyzer.StartAnalysis({reader.get()});
        while (analyzer.IsThreadRunning())
            CThread::Sleep(1);
        analyzer.StopThread(-1);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        state.counters["gain_dB"] = waiter.titleGain;
    }
}

void Program(benchmark::State& state, const std::string& command, const std::string& copyFrom = "")
{
    for (auto _ : state) {
        if (!copyFrom.empty() && !benchsupport::Shell("cp " + Quoted(copyFrom) + " " + Quoted(files().copy))) {
            state.SkipWithError("cannot copy");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = benchsupport::Shell(command + " >/dev/null 2>&1");
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the outside program failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

std::string Ffmpeg(const std::string& path, const std::string& filter)
{
    return "ffmpeg -nostdin -hide_banner -i " + Quoted(path) + " -af " + filter + " -f null -";
}

void BM_OursFlac(benchmark::State& s) { Ours(s, files().flac); }
void BM_Metaflac(benchmark::State& s) { Program(s, "metaflac --add-replay-gain " + Quoted(files().copy), files().flac); }
void BM_MetaflacStartup(benchmark::State& s)
{
    Program(s, "metaflac --add-replay-gain " + Quoted(files().copy), files().flacTiny);
}
void BM_FfmpegFlac(benchmark::State& s) { Program(s, Ffmpeg(files().flac, "replaygain")); }
void BM_FfmpegFlacStartup(benchmark::State& s) { Program(s, Ffmpeg(files().flacTiny, "replaygain")); }
void BM_OursDsf(benchmark::State& s) { Ours(s, files().dsf); }
void BM_FfmpegDsf(benchmark::State& s) { Program(s, Ffmpeg(files().dsf, "aresample=88200,replaygain")); }
void BM_FfmpegDsfStartup(benchmark::State& s) { Program(s, Ffmpeg(files().dsfTiny, "aresample=88200,replaygain")); }

#define TH_PEER_CASE(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TH_PEER_CASE(BM_OursFlac);
TH_PEER_CASE(BM_Metaflac);
TH_PEER_CASE(BM_MetaflacStartup);
TH_PEER_CASE(BM_FfmpegFlac);
TH_PEER_CASE(BM_FfmpegFlacStartup);
TH_PEER_CASE(BM_OursDsf);
TH_PEER_CASE(BM_FfmpegDsf);
TH_PEER_CASE(BM_FfmpegDsfStartup);

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; }, "cannot make the material (is ffmpeg installed?)", [&] {
            std::printf("\nReplayGain of whole files, %d runs each:\n", kRuns);
            benchsupport::PrintPeerRatio(reporter, "10 min 44.1 kHz stereo FLAC, ours / metaflac --add-replay-gain", "BM_OursFlac",
                       "BM_Metaflac", "BM_MetaflacStartup");
            benchsupport::PrintPeerRatio(reporter, "10 min 44.1 kHz stereo FLAC, ours / ffmpeg -af replaygain", "BM_OursFlac",
                       "BM_FfmpegFlac", "BM_FfmpegFlacStartup");
            benchsupport::PrintPeerRatio(reporter, "10 min DSD64 stereo DSF, ours / ffmpeg -af aresample=88200,replaygain",
                       "BM_OursDsf", "BM_FfmpegDsf", "BM_FfmpegDsfStartup");
        });
}
