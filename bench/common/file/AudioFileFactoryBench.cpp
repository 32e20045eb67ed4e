// Reading and writing 60 s of 24-bit/96 kHz stereo material through the suite's readers as
// the rest of the suite gets them (HighcrestFileUtil::CreateAudioFileReadObject) and through
// CWavFileWrite, each beside ffmpeg doing the same to the same file in the same run:
//   - WAV read: our reader against `ffmpeg -i file.wav -f null -`;
//   - WAV copy: our reader into CWavFileWrite against `ffmpeg -i file.wav -c:a pcm_s24le out.wav`;
//   - FLAC read (the same material, encoded by ffmpeg) against `ffmpeg -f null`;
//   - DSF and DSDIFF read (60 s of stereo DSD64: no tool here turns PCM into DSD, so the DSD
//     files hold noise of the same length) against `ffmpeg -f null`, which also filters the
//     DSD down to PCM.
// The ratio printed at the end is ffmpeg's time over ours: above 1 means we are faster.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "file/WavFileWrite.h"
#include "util/TextUtil.h"
#include "PeerBench.h"
#include "common/file/DsdBenchFiles.h"

namespace {

constexpr uint32_t kPcmRate = 96000;
constexpr uint32_t kDsdRate = 2822400;
constexpr uint32_t kSeconds = 60;
constexpr uint16_t kChannels = 2;
constexpr uint64_t kPcmFrames = uint64_t{kPcmRate} * kSeconds;
constexpr uint64_t kDsdBytesPerChannel = uint64_t{kDsdRate} * kSeconds / 8;
constexpr uint32_t kPcmBlock = 4096;    // frames per read or write
constexpr uint32_t kDsdBlock = 65536;   // bytes per channel and read

using benchsupport::Shell;

struct Files {
    benchsupport::TempFolder folder;
    const std::string wav = folder.file("sixty.wav"), flac = folder.file("sixty.flac"), dsf = folder.file("sixty.dsf"),
                      dff = folder.file("sixty.dff"), copy = folder.file("copy.wav"),
                      ffmpegCopy = folder.file("ffmpeg-copy.wav");
    bool ok = false;
    Files() {
        if (!folder.ok()) return;
        // Pink noise at -6 dBFS, so that FLAC has real work to do.
        ok = Shell("ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.5:sample_rate=96000:duration=60 "
                   "-ac 2 -c:a pcm_s24le '" + wav + "'") &&
             Shell("ffmpeg -v error -nostdin -y -i '" + wav + "' -c:a flac '" + flac + "'");
        benchfiles::writeDsf(dsf, kDsdRate, kChannels, kDsdBytesPerChannel);
        benchfiles::writeDsdiffStereo(dff, kDsdRate, kDsdBytesPerChannel);
    }
};

const Files& files() {
    static const Files f;
    return f;
}

std::unique_ptr<CAudioFileReadBase> openThroughFactory(const std::string& path) {
    return std::unique_ptr<CAudioFileReadBase>(
        HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(path), true));
}

void readPcm(benchmark::State& state, const std::string& path) {
    std::vector<int32_t> left(kPcmBlock), right(kPcmBlock);
    int32_t* channels[kChannels] = {left.data(), right.data()};
    for (auto _ : state) {
        auto reader = openThroughFactory(path);
        if (!reader) {
            state.SkipWithError("the factory opened no reader");
            return;
        }
        uint64_t frames = 0;
        while (const uint32_t n = reader->ReadAudioData(channels, kPcmBlock, 0)) frames += n;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        if (frames != kPcmFrames) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPcmFrames * kChannels * 3));
}

void BM_WavRead(benchmark::State& state) { readPcm(state, files().wav); }
void BM_FlacRead(benchmark::State& state) { readPcm(state, files().flac); }

void BM_WavCopy(benchmark::State& state) {
    std::vector<int32_t> left(kPcmBlock), right(kPcmBlock);
    int32_t* channels[kChannels] = {left.data(), right.data()};
    const int32_t* const* written = channels;
    for (auto _ : state) {
        auto reader = openThroughFactory(files().wav);
        CWavFileWrite writer;
        if (!reader || writer.OpenFile(CTextUtil::ConvertToWString(files().copy), kPcmRate, 24, kChannels, 0) != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        uint64_t frames = 0;
        while (const uint32_t n = reader->ReadAudioData(channels, kPcmBlock, 0)) {
            if (writer.WriteAudioData(written, n) != n) break;
            frames += n;
        }
        writer.CloseFile();
        if (frames != kPcmFrames || writer.HasWriteError()) state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPcmFrames * kChannels * 3));
}

void readDsd(benchmark::State& state, const std::string& path) {
    std::vector<uint8_t> left(kDsdBlock), right(kDsdBlock);
    uint8_t* channels[kChannels] = {left.data(), right.data()};
    for (auto _ : state) {
        auto reader = openThroughFactory(path);
        if (!reader) {
            state.SkipWithError("the factory opened no reader");
            return;
        }
        uint64_t samples = 0;
        while (const uint32_t n = reader->ReadAudioData(channels, 8 * kDsdBlock, 0)) samples += n;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        if (samples != 8 * kDsdBytesPerChannel) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDsdBytesPerChannel * kChannels));
}

void BM_DsfRead(benchmark::State& state) { readDsd(state, files().dsf); }
void BM_DsdiffRead(benchmark::State& state) { readDsd(state, files().dff); }

// ffmpeg runs as a process of its own: its wall time, start-up included, is the reference.
void ffmpeg(benchmark::State& state, const std::string& arguments, uint64_t bytes) {
    const std::string command = "ffmpeg -v error -nostdin -y " + arguments + " >/dev/null 2>&1";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = Shell(command);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

constexpr uint64_t kPcmBytes = kPcmFrames * kChannels * 3;
constexpr uint64_t kDsdBytes = kDsdBytesPerChannel * kChannels;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

void BM_FfmpegWavRead(benchmark::State& state) { ffmpeg(state, "-i " + quoted(files().wav) + " -f null -", kPcmBytes); }
void BM_FfmpegWavCopy(benchmark::State& state) {
    ffmpeg(state, "-i " + quoted(files().wav) + " -c:a pcm_s24le " + quoted(files().ffmpegCopy), kPcmBytes);
}
void BM_FfmpegFlacRead(benchmark::State& state) { ffmpeg(state, "-i " + quoted(files().flac) + " -f null -", kPcmBytes); }
void BM_FfmpegDsfRead(benchmark::State& state) { ffmpeg(state, "-i " + quoted(files().dsf) + " -f null -", kDsdBytes); }
void BM_FfmpegDsdiffRead(benchmark::State& state) { ffmpeg(state, "-i " + quoted(files().dff) + " -f null -", kDsdBytes); }

BENCHMARK(BM_WavRead)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FfmpegWavRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavCopy)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FfmpegWavCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlacRead)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FfmpegFlacRead)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsfRead)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FfmpegDsfRead)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsdiffRead)->Unit(benchmark::kMillisecond)->MinTime(0.3);
BENCHMARK(BM_FfmpegDsdiffRead)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void PrintRatios(const benchsupport::TimesReporter& reporter) {
    std::printf("\n60 s of stereo material, ours beside ffmpeg (ratio = ffmpeg time / our time):\n");
    for (const auto& [ours, theirs, label] : {
             std::tuple{"BM_WavRead", "BM_FfmpegWavRead", "WAV 24/96 read (factory reader | ffmpeg -f null)"},
             {"BM_WavCopy", "BM_FfmpegWavCopy", "WAV 24/96 read+write (factory reader + CWavFileWrite | ffmpeg pcm_s24le)"},
             {"BM_FlacRead", "BM_FfmpegFlacRead", "FLAC 24/96 read (factory reader | ffmpeg -f null)"},
             {"BM_DsfRead", "BM_FfmpegDsfRead", "DSF DSD64 read (factory reader | ffmpeg -f null)"},
             {"BM_DsdiffRead", "BM_FfmpegDsdiffRead", "DSDIFF DSD64 read (factory reader | ffmpeg -f null)"}}) {
        const double a = reporter.Median(ours), b = reporter.Median(theirs);
        if (a <= 0 || b <= 0) {
            std::printf("  %s: not measured\n", label);
            continue;
        }
        std::printf("  %-75s ours %7.1f ms, ffmpeg %7.1f ms, ratio %.1f\n", label, a * 1e3,
                    b * 1e3, b / a);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; },  // made once, before any timing
        "cannot make the material (is ffmpeg installed?)", [&] { PrintRatios(reporter); });
}
