// libtonecraft's render direction through its C interface against the remastering chain driven
// directly, in the same run on the same material: 60 s of stereo 32-bit integer PCM at 44.1 kHz
// into DSD256 (device word rate 352800), preset 0, in the interface's blocks of 4096 frames.
// The interface adds only the (de)interleaving of each block, so the target is <= 1.05. The two
// jobs alternate for 5 runs; printed are the medians with min-max, real-time factors and the
// ratio interface / chain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Application/libTonecraft/libtonecraft.h"
#include "CorvanaRemastering.h"
#include "PeerBench.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 60;
constexpr unsigned kHostRate = 44100;
constexpr unsigned kDeviceRate = 352800;  // 32-bit words: DSD256
constexpr unsigned kBlock = 4096;
constexpr unsigned kOutBlock = kBlock * kDeviceRate / kHostRate;

using benchsupport::Clock;

// Interleaved stereo: two tones and a little noise, well below full scale.
std::vector<int32_t> material(size_t frames)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<int32_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            v[2 * i + c] = int32_t(2147483647.0 * (0.3 * std::sin(0.031 * double(i) + c) + 0.1 * std::sin(0.0021 * double(i)) +
                                                   noise(rng)));
    return v;
}

double throughInterface(const std::vector<int32_t>& pcm)
{
    LIBTONECRAFT_STRUCT* h = nullptr;
    if (LIBTONECRAFT_Init(&h, LIBTONECRAFT_DIRECTION_RENDER) != 0)
        return -1;
    const LIBTONECRAFT_FORMAT host{32, 2, kHostRate, LIBTONECRAFT_FORMAT_INT32};
    const LIBTONECRAFT_FORMAT device{32, 2, kDeviceRate, LIBTONECRAFT_FORMAT_DSD};
    if (LIBTONECRAFT_SetHostFormat(h, &host) || LIBTONECRAFT_SetDeviceFormat(h, &device) ||
        LIBTONECRAFT_SetOutputBufferFrameCount(h, kOutBlock) || LIBTONECRAFT_Setup(h) || LIBTONECRAFT_Reset(h)) {
        LIBTONECRAFT_Exit(h);
        return -1;
    }
    std::vector<uint32_t> out(size_t(kOutBlock) * 2);
    const auto t0 = Clock::now();
    for (size_t at = 0; at + kBlock <= pcm.size() / 2; at += kBlock)
        LIBTONECRAFT_Process(h, out.data(), kOutBlock, pcm.data() + 2 * at, kBlock);
    const double t = benchsupport::SecondsSince(t0);
    benchmark::DoNotOptimize(out.data());
    LIBTONECRAFT_Exit(h);
    return t;
}

// The same engine settings as the interface's Init and Setup, on channels already apart.
double chainDirectly(const std::vector<int32_t>& left, const std::vector<int32_t>& right)
{
    CorvanaRemastering e(262144);
    e.EnableRemastering(true);
    e.EnableInputLevel(true);
    e.SetPreset(0);
    e.Reset();
    e.EnableUserEQ(true);
    e.EnableMetering(true);
    e.SetSampleRates(kHostRate, kDeviceRate * 32);
    e.SetInputBufferLength(kBlock);
    e.SetLatencyLength(kOutBlock);
    std::vector<uint8_t> dl(size_t(kOutBlock) * 4), dr(size_t(kOutBlock) * 4);
    uint8_t* out[2] = {dl.data(), dr.data()};
    const auto t0 = Clock::now();
    for (size_t at = 0; at + kBlock <= left.size(); at += kBlock) {
        const int32_t* in[2] = {left.data() + at, right.data() + at};
        e.ProcessDsdOutput(in, out);
    }
    const double t = benchsupport::SecondsSince(t0);
    benchmark::DoNotOptimize(dl.data());
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // accepts the common arguments of scripts/bench
    benchsupport::TempFolder dir;
    if (!dir.ok() || !benchsupport::MakeImpulseResponse(dir.file("libtonecraftG.bin"))) {
        std::fprintf(stderr, "cannot make the impulse response\n");
        return 1;
    }
    CorvanaRemastering::SetImpulseResponseFolderForTesting(dir.file(""));
    const size_t frames = size_t(kHostRate) * kSeconds;
    const auto pcm = material(frames);
    std::vector<int32_t> left(frames), right(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = pcm[2 * i];
        right[i] = pcm[2 * i + 1];
    }
    std::vector<double> tInterface, tChain;
    for (int run = 0; run < kRuns; ++run) {
        tInterface.push_back(throughInterface(pcm));
        tChain.push_back(chainDirectly(left, right));
        if (tInterface.back() < 0) {
            std::fprintf(stderr, "the interface refused the configuration\n");
            return 1;
        }
    }
    const auto a = benchsupport::SpreadOf(tInterface), b = benchsupport::SpreadOf(tChain);
    std::printf("libtonecraft render, 60 s of stereo, 44.1 kHz int32 -> DSD256, preset 0, %d runs each:\n", kRuns);
    std::printf("  LIBTONECRAFT_Process: median %.0f ms (%.0f-%.0f), %.1fx real time\n", a.median * 1e3, a.min * 1e3,
                a.max * 1e3, kSeconds / a.median);
    std::printf("  chain driven directly: median %.0f ms (%.0f-%.0f), %.1fx real time\n", b.median * 1e3, b.min * 1e3,
                b.max * 1e3, kSeconds / b.median);
    std::printf("  interface / chain: %.3f (%.3f-%.3f), target <= 1.05\n", a.median / b.median, a.min / b.max,
                a.max / b.min);
    return 0;
}
