// Reading a simulated 74-minute audio CD whole (20 AIFC tracks of 16-bit stereo noise, a
// table of contents) through the disc reader, beside sox joining the same track files to raw
// samples (`sox t1 … t20 -t raw /dev/null`), in the same run. sox's start-up (the same
// command on one tiny track) is measured and taken off. Files are read from the page cache
// (each is read once before the first timing). Median of the runs with min-max; the ratio is
// ours / reference (below 1 = faster); target <= 1.2.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "PeerBench.h"
#include "file/AudioCDRead.h"
#include "util/TextUtil.h"

namespace {

constexpr int kRuns = 7;
constexpr int kTracks = 20;
constexpr long kDiscSectors = 74L * 60 * 75;

struct Disc {
    benchsupport::TempFolder folder;
    std::string volume;
    std::string tracks;  // the track files, quoted, in order
    std::string tiny;
    bool ok = false;
    Disc() {
        if (!folder.ok()) return;
        ::setenv("TONEHAVEN_VOLUMES", folder.file("").c_str(), 1);
        volume = folder.file("Long Disc");
        if (!benchsupport::Shell("mkdir -p '" + volume + "'")) return;
        const long perTrack = kDiscSectors / kTracks;
        std::string toc = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Sessions</key><array><dict>"
                          "<key>Leadout Block</key><integer>" + std::to_string(150 + perTrack * kTracks) +
                          "</integer><key>Track Array</key><array>";
        for (int t = 0; t < kTracks; ++t) {
            const std::string path = volume + "/" + std::to_string(t + 1) + " Track.aiff";
            if (!benchsupport::Shell("ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=r=44100:seed=" + std::to_string(t + 1) +
                                     ":a=0.3 -af atrim=end_sample=" + std::to_string(perTrack * 588) +
                                     " -ac 2 -c:a pcm_s16le -f aiff '" + path + "'"))
                return;
            tracks += " '" + path + "'";
            toc += "<dict><key>Start Block</key><integer>" + std::to_string(150 + perTrack * t) + "</integer></dict>";
        }
        toc += "</array></dict></array></dict></plist>";
        std::FILE* f = std::fopen((volume + "/.TOC.plist").c_str(), "w");
        if (f == nullptr || std::fputs(toc.c_str(), f) < 0 || std::fclose(f) != 0) return;
        tiny = folder.file("tiny.aiff");
        if (!benchsupport::Shell("ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=r=44100:seed=99 -af atrim=end_sample=588"
                                 " -ac 2 -c:a pcm_s16le -f aiff '" + tiny + "'"))
            return;
        ok = benchsupport::Shell("cat" + tracks + " > /dev/null");
    }
};

Disc& disc() {
    static Disc d;
    return d;
}

void BM_Ours(benchmark::State& state) {
    std::vector<int32_t> left(588 * 64), right(588 * 64);
    int32_t* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        CAudioCDRead reader(false);
        if (reader.OpenFile(CTextUtil::ConvertToWString(disc().volume)) != 0) {
            state.SkipWithError("cannot open the disc");
            return;
        }
        int64_t total = 0;
        for (uint32_t n; (n = reader.ReadAudioData(channels, static_cast<uint32_t>(left.size()), 0)) > 0;) total += n;
        const auto t1 = std::chrono::steady_clock::now();
        if (total != kDiscSectors / kTracks * kTracks * 588 || reader.AudioDataReadErrorOccured()) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(left.data());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

void BM_Sox(benchmark::State& state) { benchsupport::TimeCommand(state, "sox" + disc().tracks + " -t raw /dev/null"); }
void BM_SoxStartup(benchmark::State& state) {
    benchsupport::TimeCommand(state, "sox '" + disc().tiny + "' -t raw /dev/null");
}

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_Ours);
TIMED(BM_Sox);
TIMED(BM_SoxStartup);
#undef TIMED

}  // namespace

int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return disc().ok; }, "cannot make the disc (are ffmpeg and sox installed?)", [&] {
            benchsupport::PrintPeerRatio(reporter, "Whole 74-minute audio CD to samples, beside sox to raw (target <= 1.2)",
                                         "BM_Ours", "BM_Sox", "BM_SoxStartup");
        });
}
