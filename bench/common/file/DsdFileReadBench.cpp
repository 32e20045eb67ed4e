// Reading a 60 s stereo DSD64 file of each kind (DSF and DSDIFF) through our readers,
// beside ffmpeg decoding the same file to nothing (`ffmpeg -f null`), timed in the same run.
// ffmpeg does more than we do (it also filters the DSD down to PCM), so the ratio says how
// far our reading stays below the cost of the cheapest outside consumer of the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "file/DsdiffFileRead.h"
#include "file/DsfFileRead.h"
#include "util/TextUtil.h"
#include "PeerBench.h"
#include "common/file/DsdBenchFiles.h"

namespace {

constexpr uint32_t kRate = 2822400;
constexpr uint32_t kSeconds = 60;
constexpr uint16_t kChannels = 2;
constexpr uint64_t kBytesPerChannel = uint64_t{kRate} * kSeconds / 8;
constexpr uint32_t kRequestBytes = 65536;  // per channel and read

struct Files {
    benchsupport::TempFolder folder;
    const std::string dsf = folder.file("sixty.dsf"), dff = folder.file("sixty.dff");
    Files() {
        if (!folder.ok()) return;
        benchfiles::writeDsf(dsf, kRate, kChannels, kBytesPerChannel);
        benchfiles::writeDsdiffStereo(dff, kRate, kBytesPerChannel);
    }
};

const Files& files() {
    static const Files f;
    return f;
}

template <class Reader>
void readWhole(benchmark::State& state, const std::string& path, Reader& reader) {
    std::vector<uint8_t> left(kRequestBytes), right(kRequestBytes);
    uint8_t* channels[kChannels] = {left.data(), right.data()};
    for (auto _ : state) {
        if (reader.OpenFile(CTextUtil::ConvertToWString(path)) != 0) {
            state.SkipWithError("cannot open");
            return;
        }
        uint64_t samples = 0;
        while (const uint32_t n = reader.ReadAudioData(channels, 8 * kRequestBytes, 0)) samples += n;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        reader.CloseFile();
        if (samples != 8 * kBytesPerChannel) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerChannel * kChannels));
}

void BM_DsfRead(benchmark::State& state) {
    CDsfFileRead reader;
    readWhole(state, files().dsf, reader);
}

void BM_DsdiffRead(benchmark::State& state) {
    CDsdiffFileRead reader;
    readWhole(state, files().dff, reader);
}

void ffmpegNull(benchmark::State& state, const std::string& path) {
    const std::string command = "ffmpeg -v error -nostdin -i '" + path + "' -f null - >/dev/null 2>&1";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerChannel * kChannels));
}

void BM_FfmpegNullDsf(benchmark::State& state) { ffmpegNull(state, files().dsf); }
void BM_FfmpegNullDsdiff(benchmark::State& state) { ffmpegNull(state, files().dff); }

BENCHMARK(BM_DsfRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegNullDsf)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsdiffRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegNullDsdiff)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void PrintRatios(const benchsupport::TimesReporter& reporter) {
    const double megabytes = double(kBytesPerChannel * kChannels) / 1e6;
    for (const auto& [ours, theirs, label] :
         {std::tuple{"BM_DsfRead", "BM_FfmpegNullDsf", "DSF"}, {"BM_DsdiffRead", "BM_FfmpegNullDsdiff", "DSDIFF"}}) {
        const double a = reporter.Median(ours), b = reporter.Median(theirs);
        if (a <= 0 || b <= 0) continue;
        std::printf("%-6s 60 s stereo DSD64: reader %.0f MB/s, ffmpeg -f null %.0f MB/s, ratio (ffmpeg time / reader time) %.1f\n",
                    label, megabytes / a, megabytes / b, b / a);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter,
        [] { return files().folder.ok(); },  // written once, before any timing
        "cannot make a temporary folder", [&] { PrintRatios(reporter); });
}
