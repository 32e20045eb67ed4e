// A 60 s stereo float WAV at 44.1 kHz read and written as a 16-bit WAV through the
// noise-shaped dither (factory reader -> CAudioRecorderOutputProcessNoiseShapedDither ->
// CWavFileWrite), beside `sox in.wav -b 16 out.wav dither -s` doing the same job to the same
// file in the same run. sox runs as a process of its own: its start-up, measured on a tiny
// file, is shown and taken off its time. Each side runs 5 times; the report gives the median
// with min-max and the ratio ours / sox (below 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioRecorderOutputProcessNoiseShapedDither.h"
#include "PeerBench.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "file/WavFileWrite.h"
#include "util/TextUtil.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeconds = 60;
constexpr uint16_t kChannels = 2;
constexpr uint64_t kFrames = uint64_t{kRate} * kSeconds;
constexpr uint32_t kBlock = 4096;
constexpr int kRuns = 5;


std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

struct Files {
    benchsupport::TempFolder folder;
    const std::string in = folder.file("sixty.wav"), tiny = folder.file("tiny.wav"), ours = folder.file("ours.wav"),
                      sox = folder.file("sox.wav"), soxTiny = folder.file("sox-tiny.wav");
    bool ok = false;
    Files() {
        // Music-like material: pink noise at -12 dBFS, stored as 32-bit float.
        const std::string noise = "ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.25:sample_rate=44100:";
        ok = folder.ok() && benchsupport::Shell(noise + "duration=60 -ac 2 -c:a pcm_f32le " + shellQuoted(in)) &&
             benchsupport::Shell(noise + "duration=0.01 -ac 2 -c:a pcm_f32le " + shellQuoted(tiny));
    }
};

const Files& files() {
    static const Files f;
    return f;
}

void BM_NoiseShapedDither(benchmark::State& state) {
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[kChannels] = {left.data(), right.data()};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(files().in), true));
        CWavFileWrite writer;
        if (!reader || writer.OpenFile(CTextUtil::ConvertToWString(files().ours), kRate, 16, kChannels, 0) != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        CAudioRecorderOutputProcessNoiseShapedDither dither;
        dither.SetAudioRecorderOutput(&writer);
        dither.SetInputOriginalBitsPerSample(32);
        uint64_t frames = 0;
        while (const uint32_t n = reader->ReadAudioData(channels, kBlock, 0)) {
            if (dither.WriteAudioData(channels, n) != n) break;
            frames += n;
        }
        writer.CloseFile();
        const auto t1 = std::chrono::steady_clock::now();
        if (frames != kFrames || writer.HasWriteError()) {
            state.SkipWithError("short conversion");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void soxDither(benchmark::State& state, const std::string& in, const std::string& out) {
    const std::string command = "sox " + shellQuoted(in) + " -b 16 " + shellQuoted(out) + " dither -s >/dev/null 2>&1";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = benchsupport::Shell(command);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_Sox(benchmark::State& state) { soxDither(state, files().in, files().sox); }
void BM_SoxStartup(benchmark::State& state) { soxDither(state, files().tiny, files().soxTiny); }

BENCHMARK(BM_NoiseShapedDither)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxStartup)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

void PrintRatio(const benchsupport::TimesReporter& reporter) {
    using benchsupport::Spread;
    using benchsupport::SpreadOf;
    const auto* ours = reporter.Times("BM_NoiseShapedDither");
    const auto* sox = reporter.Times("BM_Sox");
    const auto* startup = reporter.Times("BM_SoxStartup");
    std::printf("\n60 s stereo float WAV at 44.1 kHz -> 16-bit WAV with noise-shaped dither, %d runs each:\n", kRuns);
    if (ours == nullptr || sox == nullptr || startup == nullptr) {
        std::printf("  not measured\n");
        return;
    }
    const Spread o = SpreadOf(*ours), s = SpreadOf(*sox), st = SpreadOf(*startup);
    std::vector<double> reference;
    for (double t : *sox) reference.push_back(t - st.median);
    const Spread r = SpreadOf(reference);
    if (r.min <= 0) {
        std::printf("  sox took no longer than its start-up: no ratio\n");
        return;
    }
    // The ratio of the medians; its range pairs our fastest run with sox's slowest and our
    // slowest with sox's fastest.
    const Spread q{o.median / r.median, o.min / r.max, o.max / r.min};
    std::printf("  ours (reader + CAudioRecorderOutputProcessNoiseShapedDither + CWavFileWrite): "
                "median %.1f ms (%.1f-%.1f)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
    std::printf("  sox -b 16 dither -s: median %.1f ms (%.1f-%.1f), start-up %.1f ms (%.1f-%.1f) taken off: "
                "%.1f ms (%.1f-%.1f)\n", s.median * 1e3, s.min * 1e3, s.max * 1e3, st.median * 1e3, st.min * 1e3,
                st.max * 1e3, r.median * 1e3, r.min * 1e3, r.max * 1e3);
    std::printf("  ratio ours / sox: %.2f (%.2f-%.2f), target <= 1.0\n", q.median, q.min, q.max);
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; }, "cannot make the material (is ffmpeg installed?)",
        [&] { PrintRatio(reporter); });
}
