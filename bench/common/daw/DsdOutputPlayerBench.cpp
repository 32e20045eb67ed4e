// One audio callback of the DSD-output player, stereo, 4096 samples per channel, at DSD64,
// DSD128 and DSD256: a DSD song at the device's rate sent direct (unity gain), the same song at
// +1 dB (the low-pass and the re-modulator), and a 44.1 kHz song (352.8 kHz ring, linear
// interpolation, re-modulator). Each case runs beside memcpy of the callback's output bytes in
// the same run (bench/ratios.py prints ours / memcpy with the spread of both); the counter
// "of_buffer" is the CPU time of one callback as a fraction of the buffer's duration (target at
// most one third of a core). The reader thread runs as in play; a callback that found the ring
// dry would flatter the figure, so the case fails when one does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AudioFilePlayerDsdOutputX.h"
#include "BenchSupport.h"
#include "DsdPlayerDynamicControl.h"
#include "file/AudioPlayerInput.h"

namespace {

constexpr uint32_t kBlock = 4096;
constexpr int64_t kEndless = int64_t(1) << 40;

// An endless song: a 1 kHz tone, as DSD bytes from a first-order loop or as floats, repeated.
class EndlessSong : public CAudioPlayerInput {
public:
    explicit EndlessSong(uint32_t rate) : m_rate(rate)
    {
        const uint32_t period = rate >= 2822400 ? rate / 1000 * 8 : rate / 10;  // whole tone cycles
        if (rate >= 2822400) {
            m_bytes.assign(period / 8, 0);
            double integ = 0.0, y = 1.0;
            for (uint32_t i = 0; i < period; ++i) {
                integ += 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / rate) - y;
                y = integ >= 0.0 ? 1.0 : -1.0;
                if (y > 0)
                    m_bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
            }
        } else {
            m_floats.resize(period);
            for (uint32_t i = 0; i < period; ++i)
                m_floats[i] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / rate));
        }
    }
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return m_rate >= 2822400 ? 1 : 32; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return kEndless; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t p) override { return m_position = std::clamp<int64_t>(p, 0, kEndless) / 8 * 8; }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override
    {
        const size_t n = m_bytes.size();
        for (uint32_t k = 0; k < count / 8; ++k) {
            const uint8_t b = m_bytes[size_t(m_position / 8 + k) % n];
            channels[0][offset / 8 + k] = b;
            channels[1][offset / 8 + k] = b;
        }
        m_position += count / 8 * 8;
        return count / 8 * 8;
    }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        const size_t n = m_floats.size();
        for (uint32_t k = 0; k < count; ++k)
            channels[0][offset + k] = channels[1][offset + k] = m_floats[size_t(m_position + k) % n];
        m_position += count;
        return count;
    }

private:
    uint32_t m_rate;
    std::vector<uint8_t> m_bytes;
    std::vector<float> m_floats;
    int64_t m_position = 0;
};

enum Case { kDirect, kGain, kPcm };

void BM_PlayerCallback(benchmark::State& state, uint32_t deviceRate, Case kind)
{
    EndlessSong song(kind == kPcm ? 44100 : deviceRate);
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(deviceRate));
    player.SetPlayerInput(&song);
    if (kind == kGain)
        player.GetDsdDynamicControl()->SetGaindB(1.0f);
    std::vector<uint8_t> l(kBlock / 8), r(kBlock / 8);
    uint8_t* ptrs[2] = {l.data(), r.data()};
    auto* out = reinterpret_cast<float* const*>(ptrs);
    player.Play();
    // Into play, past the fade-in and the change of path; the ring full again.
    for (int i = 0; i < 20000 && player.GetState() != CAudioFileTransport::kStatePlaying; ++i) {
        player.Process(nullptr, out, kBlock);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (int i = 0; i < 200; ++i)
        player.Process(nullptr, out, kBlock);
    for (int i = 0; i < 10000 && player.GetBufferFilledPercent() < 90.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t dry = 0;
    for (auto _ : state) {
        dry += player.Process(nullptr, out, kBlock) < kBlock ? 1 : 0;
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    if (dry > 0)
        state.SkipWithError("the ring ran dry during the run");
    benchsupport::SetReference(state, 2 * kBlock / 8);
    state.counters["of_buffer"] = benchmark::Counter(double(kBlock) / deviceRate, benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
    player.EjectInputFile();
}

const int kRegistered = [] {
    const std::pair<const char*, uint32_t> rates[] = {{"Dsd64", 2822400}, {"Dsd128", 5644800}, {"Dsd256", 11289600}};
    const std::pair<const char*, Case> cases[] = {{"direct", kDirect}, {"gain+1dB", kGain}, {"pcm44k", kPcm}};
    for (const auto& [rateName, rate] : rates)
        for (const auto& [caseName, kind] : cases)
            benchsupport::Repeated(benchmark::RegisterBenchmark(
                (std::string("DsdOutputPlayerCallback") + rateName + "Stereo/" + caseName).c_str(), BM_PlayerCallback,
                rate, kind));
    benchsupport::RegisterMemcpyReference(2 * kBlock / 8);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
