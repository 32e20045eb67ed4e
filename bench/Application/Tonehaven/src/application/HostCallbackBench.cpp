// The host's audio callback at DSD256 (65536 frames of two channels per block, 5.8 ms of audio)
// with a transport that copies its block, beside memcpy of the same bytes, in the same run:
// 10^5 calls per run, 5 runs. Prints each side's median time per call with min-max, the ratio
// ours / reference (below 1 = faster) and the 99th percentile of our calls as a fraction of the
// block's duration (target <= 2 %).
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "application/THHost.h"
#include "daw/player/AudioFileTransport.h"

namespace {

constexpr int kFrames = 65536;
constexpr int kCalls = 100000;
constexpr int kRuns = 5;
constexpr double kBlockSeconds = kFrames / 11289600.0;

// Copies the block it is given into the output, as a player copies its decoded block.
class CopyingTransport : public CAudioFileTransport {
public:
    CopyingTransport() : m_block(2, std::vector<float>(kFrames, 0.25f)) {}
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    uint32_t Process(const float* const*, float* const* output, uint32_t frames) override
    {
        for (int c = 0; c < 2; ++c)
            std::memcpy(output[c], m_block[size_t(c)].data(), frames * sizeof(float));
        return frames;
    }
    void GetPeakLeveldB(float* levels) override { levels[0] = levels[1] = -200.0f; }
    double GetCurTimeSecond() const override { return 0.0; }
    double GetBufferFilledPercent() override { return 100.0; }
    double GetCurPositionPercent() const override { return 0.0; }
    CMarker* GetMarkerPtr() override { return nullptr; }

private:
    std::vector<std::vector<float>> m_block;
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main()
{
    juce::MessageManager::getInstance();
    CTHHost* host = CTHHost::CreateInstance();
    CopyingTransport transport;
    host->setCurrentTransport(&transport);
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    std::vector<std::vector<float>> src(2, std::vector<float>(kFrames, 0.25f));
    float* outputs[] = {out[0].data(), out[1].data()};
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, reference, p99s;
    std::vector<double> calls(kCalls);
    for (int run = 0; run < kRuns; ++run) {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            const auto before = Clock::now();
            host->audioDeviceIOCallback(nullptr, 0, outputs, 2, kFrames);
            calls[size_t(i)] = std::chrono::duration<double>(Clock::now() - before).count();
        }
        ours.push_back(std::chrono::duration<double>(Clock::now() - start).count() / kCalls);
        std::sort(calls.begin(), calls.end());
        p99s.push_back(calls[size_t(kCalls * 99 / 100)]);
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            const auto before = Clock::now();
            for (int c = 0; c < 2; ++c)
                std::memcpy(outputs[c], src[size_t(c)].data(), kFrames * sizeof(float));
            asm volatile("" : : "r"(outputs[0]) : "memory");
            calls[size_t(i)] = std::chrono::duration<double>(Clock::now() - before).count();
        }
        reference.push_back(std::chrono::duration<double>(Clock::now() - start).count() / kCalls);
    }
    host->setCurrentTransport(nullptr);
    CTHHost::ReleaseInstance();
    auto us = [](double s) { return s * 1e6; };
    std::printf("host callback, DSD256 block of %d frames x 2 channels, %d calls x %d runs\n", kFrames, kCalls, kRuns);
    std::printf("  ours      median %.2f us [%.2f-%.2f]\n", us(Median(ours)), us(*std::min_element(ours.begin(), ours.end())),
                us(*std::max_element(ours.begin(), ours.end())));
    std::printf("  memcpy    median %.2f us [%.2f-%.2f]\n", us(Median(reference)),
                us(*std::min_element(reference.begin(), reference.end())),
                us(*std::max_element(reference.begin(), reference.end())));
    std::printf("  ours / memcpy %.3f\n", Median(ours) / Median(reference));
    std::printf("  p99 per call %.2f us = %.2f %% of the %.2f ms block (target <= 2 %%) [runs %.2f-%.2f %%]\n",
                us(Median(p99s)), 100.0 * Median(p99s) / kBlockSeconds, kBlockSeconds * 1e3,
                100.0 * *std::min_element(p99s.begin(), p99s.end()) / kBlockSeconds,
                100.0 * *std::max_element(p99s.begin(), p99s.end()) / kBlockSeconds);
    return 0;
}
