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


std::string Ffmpeg(const std::string& in) { return "ffmpeg -nostdin -i " + Quoted(in) + " -af astats -f null -"; }
std::string Sox(const std::string& in) { return "sox " + Quoted(in) + " -n rate -v 44100 stats"; }

void BM_OursDsd(benchmark::State& state) { Ours(state, files().dsf, 88200); }
void BM_OursPcm(benchmark::State& state) { Ours(state, files().wav96, 44100); }
void BM_Ffmpeg(benchmark::State& state) { benchsupport::TimeCommand(state, Ffmpeg(files().dsf)); }
void BM_FfmpegStartup(benchmark::State& state) { benchsupport::TimeCommand(state, Ffmpeg(files().dsfTiny)); }
void BM_Sox(benchmark::State& state) { benchsupport::TimeCommand(state, Sox(files().wav96)); }
void BM_SoxStartup(benchmark::State& state) { benchsupport::TimeCommand(state, Sox(files().tiny96)); }

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_OursDsd)->Arg(0)->Arg(1);
TIMED(BM_Ffmpeg);
TIMED(BM_FfmpegStartup);
TIMED(BM_OursPcm)->Arg(0)->Arg(1);
TIMED(BM_Sox);
TIMED(BM_SoxStartup);
#undef TIMED

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; }, "cannot make the material (are ffmpeg and sox installed?)",
        [&] {
            const double dsd[2] = {0.5, 0.5}, pcm[2] = {1.0, 1.0};
            benchsupport::PrintQualitiesAgainstReference(
                reporter, kRuns, "Peak of 60 s stereo DSF DSD64 (measured through 88.2 kHz)", "BM_OursDsd",
                "BM_Ffmpeg", "BM_FfmpegStartup", "ffmpeg astats", dsd);
            benchsupport::PrintQualitiesAgainstReference(
                reporter, kRuns, "Peak of 60 s stereo WAV 96 kHz / 24 for a 44.1 kHz export", "BM_OursPcm", "BM_Sox",
                "BM_SoxStartup", "sox rate -v stats", pcm);
        });
}
