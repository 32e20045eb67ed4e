// Reading an audio CD as from a real drive: a 70-minute disc image (14 tracks of 5 minutes,
// BIN/CUE) read whole through the reader of the machine's drives (libcdio's image driver and
// libcdio-paranoia's error correction, the reader's sector copies into 32-bit channels),
// beside cd-paranoia reading the same image through libcdio to /dev/null in the same run;
// cd-paranoia's start-up (a one-second image) taken off.
// Median of 5 runs with min-max; ratio ours / reference (below 1 = faster); target <= 1.1.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "PeerBench.h"
#include "platform/disc/AudioCdReader.h"

namespace {

constexpr int kRuns = 5;
constexpr int kTracks = 14;
constexpr int kTrackSeconds = 300;

struct Material {
    benchsupport::TempFolder folder;
    std::string cue, tinyCue;
    bool ok = false;
    Material() {
        if (!folder.ok()) return;
        const std::string bin = folder.file("disc.bin"), tinyBin = folder.file("tiny.bin");
        if (!benchsupport::Shell("sox -R -n -r 44100 -b 16 -c 2 -e signed -L -t raw '" + bin + "' synth " +
                                 std::to_string(kTracks * kTrackSeconds) + " pinknoise vol 0.3") ||
            !benchsupport::Shell("sox -R -n -r 44100 -b 16 -c 2 -e signed -L -t raw '" + tinyBin + "' synth 1 pinknoise vol 0.3"))
            return;
        std::string sheet = "FILE \"disc.bin\" BINARY\n";
        for (int t = 0; t < kTracks; ++t) {
            char line[96];
            std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:00:00\n", t + 1, t * kTrackSeconds / 60);
            sheet += line;
        }
        cue = folder.file("disc.cue");
        tinyCue = folder.file("tiny.cue");
        FILE* f = std::fopen(cue.c_str(), "w");
        FILE* g = std::fopen(tinyCue.c_str(), "w");
        if (f == nullptr || g == nullptr) return;
        std::fputs(sheet.c_str(), f);
        std::fputs("FILE \"tiny.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", g);
        ok = std::fclose(f) == 0 && std::fclose(g) == 0;
    }
};

Material& material() {
    static Material m;
    return m;
}

void BM_ReadOurs(benchmark::State& state) {
    std::vector<int32_t> left(588 * 64), right(588 * 64);
    int32_t* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto reader = platform::AudioCdReader::createReaderForDisc(material().cue);
        bool ok = reader != nullptr;
        const int64_t end = ok ? reader->getPositionOfTrackStart(reader->getNumTracks()) : 0;
        for (int64_t pos = ok ? reader->getPositionOfTrackStart(0) : 0; ok && pos < end;) {
            const int n = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(left.size()), end - pos));
            ok = reader->read(channels, 2, pos, n);
            pos += n;
        }
        benchmark::DoNotOptimize(left.data());
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the disc image could not be read");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_ReadOurs)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

void BM_ReadCdParanoia(benchmark::State& state) {
    benchsupport::TimeCommand(state, "cd-paranoia -q -d '" + material().cue + "' -r -- 1- -");
}
BENCHMARK(BM_ReadCdParanoia)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

void BM_ReadCdParanoiaStartup(benchmark::State& state) {
    benchsupport::TimeCommand(state, "cd-paranoia -q -d '" + material().tinyCue + "' -r -- 1- -");
}
BENCHMARK(BM_ReadCdParanoiaStartup)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "the disc image could not be made (sox)", [&] {
            benchsupport::PrintPeerRatio(reporter,
                                         "A 70-minute audio CD image read through libcdio-paranoia, beside cd-paranoia (target <= 1.1)",
                                         "BM_ReadOurs", "BM_ReadCdParanoia", "BM_ReadCdParanoiaStartup");
        });
}
