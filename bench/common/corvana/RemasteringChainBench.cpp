// The whole remastering chain on 60 s of stereo at 44.1 kHz into DSD256 (11.2896 MHz), in the
// library's blocks of 4096 frames, against the interpolating modulator alone making the same
// output rate from the same material at DXD (its share of the chain), in the same run; and
// preset 0 (reverb on) against preset 1 (reverb off). The impulse response is the one the
// build makes (scripts/make-impulse-response). The jobs alternate for 5 runs; printed are the
// medians with min-max, the real-time factors and the ratios (chain / modulator, target <= 4).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CorvanaRemastering.h"
#include "InterpolDeltaSigmaModulator64.h"
#include "PeerBench.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 60;
constexpr unsigned kIn = 44100;
constexpr unsigned kOut = 11289600;
constexpr unsigned kBlock = 4096;

using benchsupport::Clock;

std::vector<float> material(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.03);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(0.25 * std::sin(0.031 * double(i)) + 0.1 * std::sin(0.0021 * double(i) + seed) + noise(rng));
    return v;
}

double chain(int preset, const std::vector<float>& l, const std::vector<float>& r)
{
    CorvanaRemastering e(262144);
    e.EnableRemastering(true);
    e.EnableInputLevel(true);
    e.SetPreset(preset);
    e.Reset();
    e.EnableUserEQ(true);
    e.EnableMetering(true);
    e.SetSampleRates(kIn, kOut);
    e.SetInputBufferLength(kBlock);
    const unsigned bytes = kOut / kIn * kBlock / 8;
    std::vector<uint8_t> dl(bytes), dr(bytes);
    uint8_t* out[2] = {dl.data(), dr.data()};
    const auto t0 = Clock::now();
    for (size_t at = 0; at + kBlock <= l.size(); at += kBlock) {
        const float* in[2] = {l.data() + at, r.data() + at};
        e.ProcessDsdOutput(in, out);
    }
    const double t = benchsupport::SecondsSince(t0);
    benchmark::DoNotOptimize(dl.data());
    return t;
}

double modulator(const std::vector<double>& l, const std::vector<double>& r)
{
    InterpolDeltaSigmaModulator64 m;
    m.SetInterpolationRate(32);
    constexpr unsigned kDxdBlock = kBlock * 8;
    std::vector<uint8_t> dl(kDxdBlock * 4), dr(kDxdBlock * 4);
    uint8_t* out[2] = {dl.data(), dr.data()};
    const auto t0 = Clock::now();
    for (size_t at = 0; at + kDxdBlock <= l.size(); at += kDxdBlock) {
        const double* in[2] = {l.data() + at, r.data() + at};
        m.Process(in, out, kDxdBlock);
    }
    const double t = benchsupport::SecondsSince(t0);
    benchmark::DoNotOptimize(dl.data());
    return t;
}

void print(const char* what, const std::vector<double>& t)
{
    const auto s = benchsupport::SpreadOf(t);
    std::printf("  %s: median %.0f ms (%.0f-%.0f), %.1fx real time\n", what, s.median * 1e3, s.min * 1e3, s.max * 1e3,
                kSeconds / s.median);
}

void ratio(const char* what, const std::vector<double>& a, const std::vector<double>& b, const char* target)
{
    const auto x = benchsupport::SpreadOf(a), y = benchsupport::SpreadOf(b);
    std::printf("  %s: %.2f (%.2f-%.2f)%s\n", what, x.median / y.median, x.min / y.max, x.max / y.min, target);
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
    // The first preset with reverb, master equaliser and limiter on.
    int full = -1;
    {
        CorvanaRemasteringPreset table;
        for (int i = 0; i < 102 && full < 0; ++i) {
            const auto* p = table.getPresetParameter(i);
            if (p->enableReverb && p->enableLimiter && p->enableMasterEQ)
                full = i;
        }
    }
    const size_t n = size_t(kIn) * kSeconds;
    const auto l = material(n, 1), r = material(n, 2);
    // The modulator's input: the same material at DXD (linear interpolation is enough for timing).
    std::vector<double> dl(n * 8), dr(n * 8);
    for (size_t i = 0; i < n * 8; ++i) {
        dl[i] = 0.5 * l[i / 8];
        dr[i] = 0.5 * r[i / 8];
    }
    std::vector<double> tChain, tModulator, tReverb, tDry;
    for (int run = 0; run < kRuns; ++run) {
        tChain.push_back(chain(full, l, r));
        tModulator.push_back(modulator(dl, dr));
        tReverb.push_back(chain(0, l, r));
        tDry.push_back(chain(1, l, r));
    }
    std::printf("Remastering chain, 60 s of stereo, 44.1 kHz -> DSD256 (11.2896 MHz), %d runs each:\n", kRuns);
    std::printf("  preset %d (reverb, master equaliser, limiter)\n", full);
    print("chain", tChain);
    print("modulator alone, x32 from DXD", tModulator);
    ratio("chain / modulator", tChain, tModulator, ", target <= 4");
    print("preset 0 (reverb on, master equaliser and limiter off)", tReverb);
    print("preset 1 (reverb off, limiter on)", tDry);
    ratio("preset 0 / preset 1", tReverb, tDry, "");
    return 0;
}
