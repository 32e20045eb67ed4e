// Peak files of whole files as the generation job makes them (factory reader -> generator ->
// two peak files), beside `ffmpeg -i FILE -f null -` decoding the same file in the same run:
// a 10-minute 44.1 kHz/16-bit stereo WAV and a 10-minute DSD64 stereo DSF. ffmpeg's start-up,
// measured on a 0.1 s file of the same kind, is shown and taken off. Every case runs 5 times;
// the report gives medians with min-max, ours / reference (below 1 = faster), and the peak
// resident size of the process after our runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "PeerBench.h"
#include "common/file/DsdBenchFiles.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "util/TextUtil.h"
#include "waveform/WaveformGeneratorDsd.h"
#include "waveform/WaveformGeneratorPcm.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 600;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct Files {
    benchsupport::TempFolder folder;
    const std::string wav = folder.file("ten.wav"), wavTiny = folder.file("tiny.wav"), dsf = folder.file("ten.dsf"),
                      dsfTiny = folder.file("tiny.dsf");
    bool ok = false;
    Files()
    {
        const std::string noise =
            "ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.25:sample_rate=44100:";
        ok = folder.ok() &&
             benchsupport::Shell(noise + "duration=" + std::to_string(kSeconds) + " -ac 2 -c:a pcm_s16le " + Quoted(wav)) &&
             benchsupport::Shell(noise + "duration=0.1 -ac 2 -c:a pcm_s16le " + Quoted(wavTiny));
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
        const juce::String base(files().folder.file("peaks"));
        std::unique_ptr<Tonehaven::WaveformGeneratorBase> generator;
        if (reader->GetBitsPerSample() == 1)
            generator = std::make_unique<Tonehaven::WaveformGeneratorDsd>(reader.get(), base);
        else
            generator = std::make_unique<Tonehaven::WaveformGeneratorPcm>(reader.get(), base);
        if (!generator->Process()) {
            state.SkipWithError("peak files not written");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void Ffmpeg(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = benchsupport::Shell("ffmpeg -nostdin -hide_banner -i " + Quoted(path) + " -f null - >/dev/null 2>&1");
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_OursWav(benchmark::State& s) { Ours(s, files().wav); }
void BM_FfmpegWav(benchmark::State& s) { Ffmpeg(s, files().wav); }
void BM_FfmpegWavStartup(benchmark::State& s) { Ffmpeg(s, files().wavTiny); }
void BM_OursDsf(benchmark::State& s) { Ours(s, files().dsf); }
void BM_FfmpegDsf(benchmark::State& s) { Ffmpeg(s, files().dsf); }
void BM_FfmpegDsfStartup(benchmark::State& s) { Ffmpeg(s, files().dsfTiny); }

#define TH_PEER_CASE(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TH_PEER_CASE(BM_OursWav);
TH_PEER_CASE(BM_FfmpegWav);
TH_PEER_CASE(BM_FfmpegWavStartup);
TH_PEER_CASE(BM_OursDsf);
TH_PEER_CASE(BM_FfmpegDsf);
TH_PEER_CASE(BM_FfmpegDsfStartup);

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; }, "cannot make the material (is ffmpeg installed?)", [&] {
            std::printf("\nWaveform peak files of whole files, %d runs each:\n", kRuns);
            benchsupport::PrintPeerRatio(reporter, "10 min 44.1 kHz/16-bit stereo WAV, ours / ffmpeg -f null",
                                         "BM_OursWav", "BM_FfmpegWav", "BM_FfmpegWavStartup");
            benchsupport::PrintPeerRatio(reporter, "10 min DSD64 stereo DSF, ours / ffmpeg -f null", "BM_OursDsf",
                                         "BM_FfmpegDsf", "BM_FfmpegDsfStartup");
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::printf("peak resident size of the benchmark process: %ld MiB\n", usage.ru_maxrss / 1024);
        });
}
