// The normalisation gain detection as an export session runs it (factory reader ->
// CNormalizeGainDetect), beside outside programs that find the same song's peak, on the same
// files in the same run:
//   60 s stereo DSF DSD64, measured through 88.2 kHz, beside `ffmpeg -i song.dsf -af astats -f null -`;
//   60 s stereo WAV 96 kHz / 24 for a 44.1 kHz export, beside `sox song.wav -n rate -v 44100 stats`;
// ours at both qualities. The outside programs' start-up, measured on a tiny file of the same
// kind, is shown and taken off. Every case runs 5 times; the report gives the medians with
// min-max and ours / reference (below 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileConverterPcmOutput.h"
#include "NormalizeGainDetect.h"
#include "PeerBench.h"
#include "common/dsp/DsfFromPcm.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "util/TextUtil.h"

namespace {

constexpr int kRuns = 5;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct Files {
    benchsupport::TempFolder folder;
    const std::string wav44 = folder.file("sixty44.wav"), tiny44 = folder.file("tiny44.wav"),
                      dsf = folder.file("sixty.dsf"), dsfTiny = folder.file("tiny.dsf"),
                      wav96 = folder.file("sixty96.wav"), tiny96 = folder.file("tiny96.wav");
    bool ok = false;
    Files()
    {
        // Music-like material: pink noise at -12 dBFS.
        const std::string noise = "ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.25:";
        ok = folder.ok() &&
             benchsupport::Shell(noise + "sample_rate=44100:duration=60 -ac 2 -c:a pcm_s16le " + Quoted(wav44)) &&
             benchsupport::Shell(noise + "sample_rate=44100:duration=0.05 -ac 2 -c:a pcm_s16le " + Quoted(tiny44)) &&
             benchsupport::Shell(noise + "sample_rate=96000:duration=60 -ac 2 -c:a pcm_s24le " + Quoted(wav96)) &&
             benchsupport::Shell(noise + "sample_rate=96000:duration=0.05 -ac 2 -c:a pcm_s24le " + Quoted(tiny96)) &&
             benchsupport::MakeDsf(wav44, dsf) && benchsupport::MakeDsf(tiny44, dsfTiny);
    }
};

const Files& files()
{
    static const Files f;
    return f;
}

void Ours(benchmark::State& state, const std::string& song, uint32_t exportRate)
{
    const int quality = int(state.range(0));
    float gain = 0.0f;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(song), true));
        CNormalizeGainDetect detect;
        if (!reader || !detect.SetInputFile(reader.get(), exportRate)) {
            state.SkipWithError("cannot open");
            return;
        }
        // The quality of the export the song is measured for.
        detect.GetConverterPtr()->SetConverterQuality(quality);
        gain = detect.StartDetection();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["gain_dB"] = gain;
}

void Peer(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = benchsupport::Shell(command + " >/dev/null 2>&1");
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the reference failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

std::string Ffmpeg(const std::string& in) { return "ffmpeg -nostdin -i " + Quoted(in) + " -af astats -f null -"; }
std::string Sox(const std::string& in) { return "sox " + Quoted(in) + " -n rate -v 44100 stats"; }

void BM_OursDsd(benchmark::State& state) { Ours(state, files().dsf, 88200); }
void BM_OursPcm(benchmark::State& state) { Ours(state, files().wav96, 44100); }
void BM_Ffmpeg(benchmark::State& state) { Peer(state, Ffmpeg(files().dsf)); }
void BM_FfmpegStartup(benchmark::State& state) { Peer(state, Ffmpeg(files().dsfTiny)); }
void BM_Sox(benchmark::State& state) { Peer(state, Sox(files().wav96)); }
void BM_SoxStartup(benchmark::State& state) { Peer(state, Sox(files().tiny96)); }

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_OursDsd)->Arg(0)->Arg(1);
TIMED(BM_Ffmpeg);
TIMED(BM_FfmpegStartup);
TIMED(BM_OursPcm)->Arg(0)->Arg(1);
TIMED(BM_Sox);
TIMED(BM_SoxStartup);
#undef TIMED

void Print(const benchsupport::TimesReporter& reporter, const char* title, const char* ours, const char* peer,
           const char* startup, const char* peerName, double target)
{
    using benchsupport::Spread;
    using benchsupport::SpreadOf;
    std::printf("\n%s, %d runs each:\n", title, kRuns);
    const auto* p = reporter.Times(peer);
    const auto* st = reporter.Times(startup);
    if (p == nullptr || st == nullptr) {
        std::printf("  reference not measured\n");
        return;
    }
    const Spread ps = SpreadOf(*p), sts = SpreadOf(*st);
    std::vector<double> reference;
    for (double t : *p)
        reference.push_back(t - sts.median);
    const Spread r = SpreadOf(reference);
    std::printf("  %s: median %.1f ms (%.1f-%.1f), start-up %.1f ms (%.1f-%.1f) taken off: %.1f ms (%.1f-%.1f)\n",
                peerName, ps.median * 1e3, ps.min * 1e3, ps.max * 1e3, sts.median * 1e3, sts.min * 1e3, sts.max * 1e3,
                r.median * 1e3, r.min * 1e3, r.max * 1e3);
    if (r.min <= 0) {
        std::printf("  the reference took no longer than its start-up: no ratio\n");
        return;
    }
    for (int quality = 0; quality < 2; ++quality) {
        const auto* o = reporter.Times(std::string(ours) + "/" + std::to_string(quality));
        if (o == nullptr) {
            std::printf("  ours at quality %d: not measured\n", quality);
            continue;
        }
        const Spread os = SpreadOf(*o);
        // The ratio of the medians; its range pairs our fastest run with the reference's slowest
        // and our slowest with its fastest.
        std::printf("  ours, quality %d: median %.1f ms (%.1f-%.1f); ours / %s %.2f (%.2f-%.2f), target <= %.1f\n",
                    quality, os.median * 1e3, os.min * 1e3, os.max * 1e3, peerName, os.median / r.median,
                    os.min / r.max, os.max / r.min, target);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; }, "cannot make the material (are ffmpeg and sox installed?)",
        [&] {
            Print(reporter, "Peak of 60 s stereo DSF DSD64 (measured through 88.2 kHz)", "BM_OursDsd", "BM_Ffmpeg",
                  "BM_FfmpegStartup", "ffmpeg astats", 0.5);
            Print(reporter, "Peak of 60 s stereo WAV 96 kHz / 24 for a 44.1 kHz export", "BM_OursPcm", "BM_Sox",
                  "BM_SoxStartup", "sox rate -v stats", 1.0);
        });
}
