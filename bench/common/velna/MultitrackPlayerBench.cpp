// The multitrack player's processing thread on a take of 8 tracks at DSD128 held in memory:
// the time to prepare one second of output in device blocks of 4096 samples, at gain 0.5
// (every channel filtered and re-modulated) against real time, and at gain 1.0 (the recorded
// DSD passed straight through, once the output stage is back on the direct path) against a
// memcpy of the same bytes (8 tracks x 1 s) in the same run. Runs alternate; median, min and
// max of 5 runs (--runs=N).
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DsdLevelMeter.h"
#include "VelnaPlayer.h"

#include "PeerBench.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr uint32_t kRate = 5644800;
constexpr uint16_t kTracks = 8;
constexpr uint32_t kBlock = 4096;
constexpr size_t kSecondBytes = kRate / 8;
constexpr size_t kWarmUpBytes = kSecondBytes / 2;  // fade-in and the return to the direct path

// The take: DSD bytes of a fixed seed per track, held in memory.
class MemoryTake : public VelnaPlayerInput {
public:
    using Bytes = std::vector<uint8_t>;
    MemoryTake()
    {
        for (uint16_t c = 0; c < kTracks; ++c) {
            std::mt19937 random(100 + c);
            Bytes& t = m_tracks.emplace_back(kWarmUpBytes + kSecondBytes + 65536);
            // A slowly changing bit density, as a recording at moderate level has.
            double phase = 0.0;
            for (auto& b : t) {
                uint8_t v = 0;
                for (int k = 0; k < 8; ++k) {
                    phase += 0.0005 * (c + 1);
                    const double p = 0.5 + 0.25 * std::sin(phase);
                    v = uint8_t(v << 1 | (double(random()) / random.max() < p ? 1 : 0));
                }
                b = v;
            }
        }
    }
    uint16_t GetNumChannels() const override { return kTracks; }
    uint32_t GetSampleRate() const override { return kRate; }
    int64_t GetNumSamples() const override { return int64_t(m_tracks[0].size()) * 8; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t p) override { return m_position = std::clamp<int64_t>(p, 0, GetNumSamples()) / 8 * 8; }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override { return 0; }
    float GetDcOffsetLevel(uint16_t) const override { return 0.0f; }
    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override
    {
        const size_t at = size_t(m_position / 8);
        const size_t bytes = std::min<size_t>(samples / 8, m_tracks[0].size() - at);
        for (uint16_t c = 0; c < kTracks; ++c)
            std::memcpy(dest[c], m_tracks[c].data() + at, bytes);
        m_position += int64_t(bytes) * 8;
        return uint32_t(bytes * 8);
    }
    const std::vector<Bytes>& Tracks() const { return m_tracks; }

private:
    std::vector<Bytes> m_tracks;
    int64_t m_position = 0;
};

// The processing thread's work, called from here: the player's own processing thread is only
// woken by the callback, which this never calls.
class BenchPlayer : public VelnaPlayer {
public:
    BenchPlayer() : VelnaPlayer(kTracks) {}
    void Prepare(uint8_t* const* out, unsigned n) { ProcessRealTime(out, n); }
};

// Seconds to prepare one second of output after the warm-up.
double TimePlayer(MemoryTake& take, float gain, std::vector<std::vector<uint8_t>>& out)
{
    BenchPlayer player;
    take.SetCurSamplePosition(0);
    if (!player.SetPlayerInput(&take, 0))
        std::abort();
    player.SetGain(gain);
    while (player.IsRefilling())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    player.Play();
    std::vector<uint8_t*> outputs(kTracks);
    auto block = [&](size_t at) {
        for (uint16_t c = 0; c < kTracks; ++c)
            outputs[c] = out[c].data() + at;
        player.Prepare(outputs.data(), kBlock);
    };
    for (size_t at = 0; at < kWarmUpBytes; at += kBlock / 8)
        block(0);
    if (gain == 1.0f)
        for (uint16_t c = 0; c < kTracks; ++c)
            if (player.GetCurrentDsdSignalStatus(c) != 1) {
                std::fprintf(stderr, "track %u is not back on the direct path after the warm-up\n", c);
                std::abort();
            }
    const auto start = Clock::now();
    for (size_t at = 0; at + kBlock / 8 <= kSecondBytes; at += kBlock / 8)
        block(at);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double TimeMemcpy(const MemoryTake& take, std::vector<std::vector<uint8_t>>& out)
{
    const auto start = Clock::now();
    for (uint16_t c = 0; c < kTracks; ++c)
        std::memcpy(out[c].data(), take.Tracks()[c].data() + kWarmUpBytes, kSecondBytes);
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    return t;
}

// The reference with the metering the player must do on every byte it passes: the same
// memcpy, a batch at a time, each batch then read by a meter of the player's kind (the batch
// the player meters passed bytes in), while it is still in cache.
constexpr size_t kMeterBatchBytes = 3072;

double TimeMemcpyAndMeter(const MemoryTake& take, std::vector<std::vector<uint8_t>>& out, DsdPeakMeter& meter)
{
    const unsigned char* batch[kTracks];
    const auto start = Clock::now();
    for (size_t at = 0; at < kSecondBytes; at += kMeterBatchBytes) {
        const size_t bytes = std::min(kMeterBatchBytes, kSecondBytes - at);
        for (uint16_t c = 0; c < kTracks; ++c) {
            std::memcpy(out[c].data() + at, take.Tracks()[c].data() + kWarmUpBytes + at, bytes);
            batch[c] = out[c].data() + at;
        }
        meter.SetAudioData(batch, unsigned(bytes * 8), 1.0f);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string SearchName(unsigned lanes)
{
    return lanes == DsdPeakLevelDetector::kSearchLanesCounted ? std::string("64-wide counted")
                                                              : std::to_string(lanes) + "-wide";
}

void Print(const char* name, const Spread& s) { std::printf("  %-26s median %.4f s  [%.4f - %.4f]\n", name, s.median, s.min, s.max); }

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    MemoryTake take;
    std::vector<std::vector<uint8_t>> out(kTracks, std::vector<uint8_t>(kSecondBytes));
    std::vector<double> half, unity, copy, unityRatios, metered, meteredRatios;
    DsdPeakMeter meter(kTracks);
    meter.SetSampleRate(kRate);
    const unsigned widest = DsdPeakLevelDetector::SetSearchLanes(0);
    // The same with the meters' search narrower (64 positions at a time counting by table
    // where the widest counts with the processor's byte count instruction, 32 and 16), to show
    // what the widest one gains on this processor.
    struct Narrower {
        unsigned lanes;
        std::vector<double> times, ratios;
    };
    std::vector<Narrower> narrower;
    for (const unsigned lanes : {64u, 32u, 16u})
        if (widest > lanes)
            narrower.push_back({lanes, {}, {}});
    for (int r = 0; r < runs; ++r) {
        half.push_back(TimePlayer(take, 0.5f, out));
        unity.push_back(TimePlayer(take, 1.0f, out));
        copy.push_back(TimeMemcpy(take, out));
        unityRatios.push_back(unity.back() / copy.back());
        metered.push_back(TimeMemcpyAndMeter(take, out, meter));
        meteredRatios.push_back(unity.back() / metered.back());
        for (auto& n : narrower) {
            DsdPeakLevelDetector::SetSearchLanes(n.lanes);
            n.times.push_back(TimePlayer(take, 1.0f, out));
            DsdPeakLevelDetector::SetSearchLanes(0);
            n.ratios.push_back(unity.back() / n.times.back());
        }
    }
    const Spread h = SpreadOf(half), u = SpreadOf(unity), m = SpreadOf(copy), ur = SpreadOf(unityRatios);
    std::printf("Multitrack player, 8 tracks at DSD128, 1 s of audio in blocks of %u samples\n", kBlock);
    Print("gain 0.5 (re-modulated)", h);
    std::printf("    against real time       %.3f (%.1f x real time)\n", h.median, 1.0 / h.median);
    Print("gain 1.0 (direct)", u);
    Print("memcpy of the same bytes", m);
    std::printf("    gain 1.0 / memcpy       %.2f  (ratios of the runs %.2f - %.2f), target <= 2\n", u.median / m.median,
                ur.min, ur.max);
    const Spread mm = SpreadOf(metered), mr = SpreadOf(meteredRatios);
    Print("memcpy + the meters", mm);
    std::printf("    gain 1.0 / (memcpy + meters) %.2f  (ratios of the runs %.2f - %.2f)\n", u.median / mm.median, mr.min,
                mr.max);
    for (const auto& n : narrower) {
        const Spread t = SpreadOf(n.times), tr = SpreadOf(n.ratios);
        const std::string name = "gain 1.0, " + SearchName(n.lanes) + " search";
        Print(name.c_str(), t);
        std::printf("    %s / %s        %.2f  (ratios of the runs %.2f - %.2f)\n", SearchName(widest).c_str(),
                    SearchName(n.lanes).c_str(), u.median / t.median, tr.min, tr.max);
    }
    return 0;
}
