// The recording application's modulator beside the main application's on the same input in the
// same run: the kernel re-modulating 4 channels at DSD256, and the 8-channel front (two kernels)
// at DSD128 beside two of the main modulators. One second of a 1 kHz tone at 0.25 with a little
// noise of a fixed seed per channel, in blocks of 4096 samples; runs alternate. Prints medians
// with min-max, ours / main, and each one's speed against real time (seconds of audio per
// second of work).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Sdm5thCIFB.h"
#include "Sdm5thCIFBDsp.h"
#include "VelnaSdm5thCIFB.h"

#include "PeerBench.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 4096;

using benchsupport::Spread;
using benchsupport::SpreadOf;

std::vector<std::vector<float>> Material(int channels, uint32_t rate)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<std::vector<float>> in(channels, std::vector<float>(rate));
    for (int c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < rate; ++i)
            in[c][i] = float(0.25 * std::sin(2.0 * M_PI * 1000.0 * i / rate + c)) + noise(random);
    return in;
}

// Seconds to modulate the material through `modulate` (block pointers in, bytes out).
template <typename F>
double Time(const std::vector<std::vector<float>>& in, std::vector<std::vector<uint8_t>>& out, F modulate)
{
    const size_t channels = in.size(), total = in[0].size();
    std::vector<const float*> inputs(channels);
    std::vector<uint8_t*> outputs(channels);
    const auto start = Clock::now();
    for (size_t at = 0; at + kBlock <= total; at += kBlock) {
        for (size_t c = 0; c < channels; ++c)
            inputs[c] = in[c].data() + at, outputs[c] = out[c].data() + at / 8;
        modulate(inputs.data(), outputs.data());
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(const char* title, double audioSeconds, const std::vector<double>& ours, const std::vector<double>& main)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / main[i]);
    const Spread o = SpreadOf(ours), m = SpreadOf(main), r = SpreadOf(ratios);
    std::printf("%s\n", title);
    std::printf("  recording build   median %.4f s  [%.4f - %.4f]  %.1f x real time\n", o.median, o.min,
                o.max, audioSeconds / o.median);
    std::printf("  main build        median %.4f s  [%.4f - %.4f]  %.1f x real time\n", m.median, m.min,
                m.max, audioSeconds / m.median);
    std::printf("  ours / main       %.2f  (ratios of the runs %.2f - %.2f)\n", o.median / m.median, r.min,
                r.max);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));

    {
        const uint32_t rate = 11289600;
        const auto in = Material(4, rate);
        std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(rate / 8));
        std::vector<double> ours, main;
        for (int r = 0; r < runs; ++r) {
            CSdm5thCIFBDsp kernel(4);
            ::CSdm5thCIFB shared(4);
            ours.push_back(Time(in, out, [&](const float* const* i, uint8_t* const* o) { kernel.Process(i, o, kBlock); }));
            main.push_back(Time(in, out, [&](const float* const* i, uint8_t* const* o) { shared.Process(i, o, kBlock); }));
        }
        Report("Kernel, 4 channels at DSD256, 1 s of audio", 1.0, ours, main);
    }
    {
        const uint32_t rate = 5644800;
        const auto in = Material(8, rate);
        std::vector<std::vector<uint8_t>> out(8, std::vector<uint8_t>(rate / 8));
        std::vector<double> ours, main;
        for (int r = 0; r < runs; ++r) {
            Velna::CSdm5thCIFB front(8);
            ::CSdm5thCIFB first(4), second(4);
            ours.push_back(Time(in, out, [&](const float* const* i, uint8_t* const* o) { front.Process(i, o, kBlock); }));
            main.push_back(Time(in, out, [&](const float* const* i, uint8_t* const* o) {
                first.Process(i, o, kBlock);
                second.Process(i + 4, o + 4, kBlock);
            }));
        }
        Report("Front, 8 channels at DSD128, 1 s of audio", 1.0, ours, main);
    }
    return 0;
}
