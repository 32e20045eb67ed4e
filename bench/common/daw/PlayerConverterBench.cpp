// The PCM-output player's real-time rate conversion as its reader thread runs it (blocks of at
// most 4095 output frames, at most 65536 input frames), stereo, beside `sox … rate -v` on the
// same samples (raw 32-bit floats, one thread) in the same run: 44.1 -> 48, 96 -> 44.1 and 44.1 -> 192 kHz
// with the HQ and the Rev2 converter, DSD64 and DSD256 -> 44.1 kHz with Rev2 (the song reader's
// +-1 floats). sox runs as a process of its own: its start-up, measured on a tiny file, is
// shown and taken off. Every figure is seconds per minute of audio, the median of 5 runs with
// min-max, and ours / sox (below 1 = faster). Last, the audio thread's CPU time per callback
// (512 frames at 48 kHz, 96 kHz song, level chain at -6 dB) as a fraction of the buffer's
// duration.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioFilePlayerPcmOutputX.h"
#include "PeerBench.h"
#include "RealTimeFsConverterPcmOutputHQ.h"
#include "RealTimeFsConverterPcmOutputRev2.h"
#include "file/AudioPlayerInput.h"

namespace {

// Each benchmark is registered with a single iteration, so the spread in the printed figures comes
// from this many repetitions.
constexpr int kRuns = 5;

struct Pair {
    const char* name;
    uint32_t in, out;
    // DSD64 for 4 s and DSD256 for 1 s give the same 11,289,600 frames (2822400 * 4 = 11289600 *
    // 1).
    double seconds;  // of material (DSD: less, for memory); figures are scaled to a minute
    bool dsd;
};
// A row's index is also the argument of BM_Sox and the index into Material's arrays of five, so a
// new row means changing those sizes, the loop that fills them and the range of BM_Sox.
const Pair kPairs[] = {
    {"44.1 -> 48 kHz", 44100, 48000, 60.0, false},     {"96 -> 44.1 kHz", 96000, 44100, 60.0, false},
    {"44.1 -> 192 kHz", 44100, 192000, 60.0, false},   {"DSD64 -> 44.1 kHz", 2822400, 44100, 4.0, true},
    {"DSD256 -> 44.1 kHz", 11289600, 44100, 1.0, true},
};
struct Case {
    int pair;
    bool hq;
};
// An entry's index is the argument of BM_Ours and the loop counter in Print, both of which spell
// out the range 0 to 7.
const Case kCases[] = {{0, true}, {0, false}, {1, true}, {1, false}, {2, true}, {2, false}, {3, false}, {4, false}};

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Members are built in declaration order and tiny asks folder for its path, so folder has to stay
// first. The constructor returns early when a step fails, which leaves ok false.
struct Material {
    benchsupport::TempFolder folder;
    std::vector<std::vector<float>> channels[5];  // per pair: left, right
    std::string raw[5];
    std::string tiny = folder.file("tiny.f32");
    bool ok = false;

    Material()
    {
        if (!folder.ok())
            return;
        // The fixed seed gives the same samples in every execution.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
        for (int p = 0; p < 5; ++p) {
            const auto frames = size_t(kPairs[p].in * kPairs[p].seconds);
            channels[p].assign(2, std::vector<float>(frames));
            // DSD pairs take one random bit per sample as +1 or -1, PCM pairs noise within +-0.25.
            // Left and right draw in turn from one generator, so the channels differ.
            for (size_t i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c)
                    channels[p][c][i] = kPairs[p].dsd ? ((rng() & 1) ? 1.0f : -1.0f) : noise(rng);
            raw[p] = folder.file("in" + std::to_string(p) + ".f32");
            FILE* f = std::fopen(raw[p].c_str(), "wb");
            if (f == nullptr)
                return;
            // The converters take one array per channel, while sox reads raw stereo as left,
            // right, left, right.
            std::vector<float> interleaved(frames * 2);
            for (size_t i = 0; i < frames; ++i) {
                interleaved[2 * i] = channels[p][0][i];
                interleaved[2 * i + 1] = channels[p][1][i];
            }
            const bool written = std::fwrite(interleaved.data(), 4, interleaved.size(), f) == interleaved.size();
            // fclose comes first in the condition so that the file is closed even after a short
            // write. It can fail itself when buffered data does not reach the disk.
            if (std::fclose(f) != 0 || !written)
                return;
        }
        // 882 floats are 441 stereo frames, 10 ms at 44.1 kHz: enough for sox to run, with next to
        // nothing to convert.
        std::vector<float> small(882, 0.1f);
        FILE* f = std::fopen(tiny.c_str(), "wb");
        ok = f != nullptr && std::fwrite(small.data(), 4, small.size(), f) == small.size();
        if (f != nullptr)
            ok = std::fclose(f) == 0 && ok;
    }
};

// Built once, on the first call, and then shared read-only by the benchmarks.
const Material& material()
{
    static const Material m;
    return m;
}

// The reader thread's loop over the whole material; returns the output frames.
uint64_t Convert(CRealTimeFsConverterPcmOutputBase& conv, const std::vector<std::vector<float>>& in,
                 std::vector<float>& readL, std::vector<float>& readR, float* const* out)
{
    const double ratio = double(conv.GetInputSampleRate()) / conv.GetOutputSampleRate();
    // Rounding down keeps the output at the nominal ratio within 4095 frames. 44.1 -> 48 kHz gives
    // 4095 * 0.91875 = 3762 input frames; DSD64 would give 262080, so the cap of 65536 applies and
    // a block yields about 1024 output frames.
    const auto block = uint32_t(std::min(4095.0 * ratio, 65536.0));
    float* read[2] = {readL.data(), readR.data()};
    uint64_t produced = 0;
    const size_t frames = in[0].size();
    for (size_t pos = 0; pos < frames; pos += block) {
        // The last block is whatever remains: 60 s at 44.1 kHz is 703 blocks of 3762 frames and
        // one of 1314.
        const auto n = uint32_t(std::min<size_t>(block, frames - pos));
        std::copy_n(in[0].data() + pos, n, read[0]);  // the reader's delivery into the read buffer
        std::copy_n(in[1].data() + pos, n, read[1]);
        produced += conv.Process(read, out, n);
    }
    // Nothing is pushed through after the last block, so output the converter may still hold back
    // is not counted. The caller's check allows for that.
    return produced;
}

void BM_Ours(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const Pair& p = kPairs[c.pair];
    // The sizes follow Convert's limits: 65536 input frames, and one more than the 4095 output
    // frames. Each block overwrites the one before, and allocation stays outside the timed span.
    std::vector<float> readL(65536), readR(65536), outL(4096), outR(4096);
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Every run starts with a new converter, so no filter state carries over. Construction and
        // SetSampleRates are part of the measured time.
        std::unique_ptr<CRealTimeFsConverterPcmOutputBase> conv;
        if (c.hq)
            conv = std::make_unique<CRealTimeFsConverterPcmOutputHQ>(2);
        else
            conv = std::make_unique<CRealTimeFsConverterPcmOutputRev2>(2);
        conv->SetSampleRates(p.in, p.out);
        const uint64_t produced = Convert(*conv, material().channels[c.pair], readL, readR, out);
        const auto t1 = std::chrono::steady_clock::now();
        // Accepts 1 % either way: 44.1 -> 48 kHz expects 2,880,000 frames, give or take 28,800. A
        // conversion that dropped input would otherwise look fast.
        if (std::fabs(double(produced) - p.seconds * p.out) > 0.01 * p.seconds * p.out) {
            state.SkipWithError("short conversion");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// The argument is a pair, not a case, so the HQ and Rev2 lines of a pair are compared with the
// same sox times. Rate, channels and format are spelled out because the raw file has no header,
// and /dev/null keeps disk writes out of the figure.
void BM_Sox(benchmark::State& state)
{
    const int p = int(state.range(0));
    benchsupport::TimeCommand(state, "sox --single-threaded -t f32 -r " + std::to_string(kPairs[p].in) + " -c 2 " + Quoted(material().raw[p]) +
                                         " -t f32 /dev/null rate -v " + std::to_string(kPairs[p].out));
}

void BM_SoxStartup(benchmark::State& state)
{
    benchsupport::TimeCommand(state, "sox --single-threaded -t f32 -r 44100 -c 2 " + Quoted(material().tiny) + " -t f32 /dev/null rate -v 48000");
}

// A song of noise at 96 kHz for the callback measurement.
class NoiseInput : public CAudioPlayerInput {
public:
    uint32_t GetSampleRate() const override { return 96000; }
    uint16_t GetBitsPerSample() const override { return 32; }
    uint16_t GetNumChannels() const override { return 2; }
    // Ten minutes, far more than the 21.3 s of song that 2000 callbacks use up, so the end is not
    // reached while measuring.
    int64_t GetNumSamples() const override { return 96000LL * 600; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t position) override { return m_position = std::clamp<int64_t>(position, 0, GetNumSamples()); }
    // Writes a ramp that repeats every 97 frames, from 0 to just under 0.1, the same in both
    // channels. It depends on the position alone, so a rewind brings the same samples back. At the
    // end n is 0.
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        const auto n = uint32_t(std::min<int64_t>(count, GetNumSamples() - m_position));
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < n; ++i)
                channels[c][offset + i] = 0.1f * float((m_position + i) % 97) / 97.0f;
        m_position += n;
        return n;
    }

private:
    int64_t m_position = 0;
};

// Counts the calling thread only: time spent asleep, or used by the player's other threads, is
// left out.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Manual time: the CPU seconds per callback.
void BM_Callback(benchmark::State& state)
{
    // Declared before the player, which is given its address, so that it is destroyed after the
    // player on the early returns too.
    NoiseInput song;
    CAudioFilePlayerPcmOutputX player(2);
    player.SetHighQualityMode(true);
    player.SetOutputSampleRate(48000.0f);
    player.SetMasterVolume(-6.0f);
    if (!player.SetPlayerInput(&song)) {
        state.SkipWithError("no song");
        return;
    }
    player.Play();
    while (player.IsBuffering())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    float left[512], right[512];
    float* out[2] = {left, right};
    constexpr int kCallbacks = 2000;  // 1,024,000 frames: inside the full ring
    for (auto _ : state) {
        player.SetCurTimeSecond(0.0);
        // Waits for 1,028,096 frames, so that the timed calls do not depend on the reader keeping
        // up. There is no time limit: raising kCallbacks beyond what the ring can hold would make
        // this wait forever.
        while (player.GetRingFilledFrames() < kCallbacks * 512 + 4096)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double t0 = ThreadCpuSeconds();
        uint64_t delivered = 0;
        for (int i = 0; i < kCallbacks; ++i)
            delivered += player.Process(nullptr, out, 512);
        const double t1 = ThreadCpuSeconds();
        // A callback that found too little data would do less work and look cheap, so a run short
        // of 1,024,000 frames is rejected.
        if (delivered != uint64_t(kCallbacks) * 512) {
            state.SkipWithError("underrun");
            return;
        }
        // Single callbacks are too short to time well, so 2000 are timed together and divided.
        state.SetIterationTime((t1 - t0) / kCallbacks);
    }
    player.EjectInputFile();
}

// Both ends of DenseRange count, so 0 to 7 is eight cases. The argument becomes the number after
// the slash in the names that Print looks up.
BENCHMARK(BM_Ours)->DenseRange(0, 7)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox)->DenseRange(0, 4)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxStartup)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Callback)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void Print(const benchsupport::TimesReporter& reporter)
{
    using benchsupport::Spread;
    using benchsupport::SpreadOf;
    const auto* startup = reporter.Times("BM_SoxStartup");
    // Without a start-up measurement nothing is taken off.
    const double st = startup ? SpreadOf(*startup).median : 0.0;
    std::printf("\nReal-time rate conversion, stereo, seconds per minute of audio, %d runs each "
                "(sox start-up %.1f ms taken off):\n", kRuns, st * 1e3);
    for (int i = 0; i < 8; ++i) {
        const Case& c = kCases[i];
        const Pair& p = kPairs[c.pair];
        const double perMinute = 60.0 / p.seconds;
        const auto* o = reporter.Times("BM_Ours/" + std::to_string(i));
        const auto* s = reporter.Times("BM_Sox/" + std::to_string(c.pair));
        if (o == nullptr || s == nullptr) {
            std::printf("  %-20s %-4s not measured\n", p.name, c.hq ? "HQ" : "Rev2");
            continue;
        }
        std::vector<double> sox;
        // The same median is subtracted from each run, which shifts the sox times but leaves their
        // spread as measured.
        for (double t : *s)
            sox.push_back(t - st);
        const Spread os = SpreadOf(*o), ss = SpreadOf(sox);
        std::printf("  %-20s %-4s ours %.3f s (%.3f-%.3f)  sox rate -v %.3f s (%.3f-%.3f)", p.name, c.hq ? "HQ" : "Rev2",
                    os.median * perMinute, os.min * perMinute, os.max * perMinute, ss.median * perMinute,
                    ss.min * perMinute, ss.max * perMinute);
        // With the minimum above zero, the median and maximum are too, so no division can fail.
        // The range pairs opposite extremes: ours 1.0-1.2 s against sox 2.0-2.4 s gives 0.42 to
        // 0.60.
        if (ss.min > 0)
            std::printf("  ours / sox %.2f (%.2f-%.2f)\n", os.median / ss.median, os.min / ss.max, os.max / ss.min);
        else
            std::printf("  sox took no longer than its start-up: no ratio\n");
    }
    if (const auto* cb = reporter.Times("BM_Callback")) {
        const Spread s = SpreadOf(*cb);
        // 10.67 ms; a callback of 53.3 us would be 0.005 of it.
        const double buffer = 512.0 / 48000.0;
        std::printf("\nAudio callback, 512 frames at 48 kHz: CPU %.2f us (%.2f-%.2f) per callback, "
                    "%.5f (%.5f-%.5f) of the buffer's %.2f ms\n",
                    s.median * 1e6, s.min * 1e6, s.max * 1e6, s.median / buffer, s.min / buffer, s.max / buffer,
                    buffer * 1e3);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "cannot make the material", [&] { Print(reporter); });
}
