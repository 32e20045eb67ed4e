// The remastering chain's last stages on 60 s of stereo music-like material, each against a
// reference doing the same job in the same run; the two alternate for 5 runs and the medians
// are printed with min-max, as ours / reference (below 1 = faster), with real-time factors.
//
// - Modulation at x32 (352.8 kHz DXD to 11.2896 MHz DSD): InterpolDeltaSigmaModulator64 against
//   the conversion engine's fifth-order modulator CSdm5thCIFB producing the same output rate.
//   The reference takes its input at the DSD rate, so each block is interpolated to 11.2896 MHz
//   beforehand and only its Process calls are timed.
// - Up-sampling 44.1 kHz to 352.8 kHz: PcmToDxdConverter in calls of 4096 input samples against
//   libsoxr at very high quality (one thread, the whole input in one call, then flushed).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "InterpolDeltaSigmaModulator64.h"
#include "PcmToDxdConverter.h"
#include "Sdm5thCIFB.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 60;
constexpr double kDxd = 352800.0;

template <typename T>
std::vector<T> material(size_t n, unsigned seed, double scale)
{
    // Music-like: a few tones and some noise, at about -6 dBFS.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = T(scale * (0.2 * std::sin(0.013 * double(i)) + 0.1 * std::sin(0.29 * double(i) + seed) + noise(rng)));
    return v;
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Stats {
    double median, min, max;
};
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void report(const char* name, const char* ref, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / theirs[i]);
    const Stats a = stats(ours), b = stats(theirs), q = stats(ratios);
    std::printf("%s: ours %.1f ms (%.1f-%.1f, %.1fx real time), %s %.1f ms (%.1f-%.1f, %.1fx real time), "
                "ours/%s %.2f (runs %.2f-%.2f)\n",
                name, a.median * 1e3, a.min * 1e3, a.max * 1e3, kSeconds / a.median, ref, b.median * 1e3,
                b.min * 1e3, b.max * 1e3, kSeconds / b.median, ref, a.median / b.median, q.min, q.max);
}

void modulation()
{
    const size_t n = size_t(kDxd) * kSeconds;
    const auto l = material<double>(n, 1, 0.5), r = material<double>(n, 2, 0.5);
    constexpr unsigned kBlock = 4096, kRate = 32;
    std::vector<uint8_t> ol(kBlock * kRate / 8), orr(ol.size());
    std::vector<float> fl(kBlock * kRate), fr(fl.size());
    std::vector<double> ours, theirs;
    unsigned checksum = 0;
    for (int run = 0; run < kRuns; ++run) {
        InterpolDeltaSigmaModulator64 m;
        m.SetInterpolationRate(kRate);
        auto t0 = Clock::now();
        for (size_t at = 0; at < n; at += kBlock) {
            const unsigned count = unsigned(std::min<size_t>(kBlock, n - at));
            const double* in[2] = {l.data() + at, r.data() + at};
            uint8_t* out[2] = {ol.data(), orr.data()};
            m.Process(in, out, count);
            benchmark::DoNotOptimize(ol.data());
        }
        ours.push_back(seconds(t0));
        checksum += ol[0];

        CSdm5thCIFB sdm(2);
        double timed = 0.0, pl = 0.0, pr = 0.0;
        for (size_t at = 0; at < n; at += kBlock) {
            const unsigned count = unsigned(std::min<size_t>(kBlock, n - at));
            for (unsigned i = 0; i < count; ++i)
                for (unsigned k = 0; k < kRate; ++k) {
                    const double t = double(k + 1) / kRate;
                    fl[i * kRate + k] = float(pl + (l[at + i] - pl) * t);
                    fr[i * kRate + k] = float(pr + (r[at + i] - pr) * t);
                    if (k == kRate - 1) {
                        pl = l[at + i];
                        pr = r[at + i];
                    }
                }
            const float* in[2] = {fl.data(), fr.data()};
            uint8_t* out[2] = {ol.data(), orr.data()};
            t0 = Clock::now();
            sdm.Process(in, out, int(count * kRate));
            benchmark::DoNotOptimize(ol.data());
            timed += seconds(t0);
        }
        theirs.push_back(timed);
        checksum += ol[0];
    }
    report("modulation x32, 352.8 kHz -> 11.2896 MHz stereo", "CSdm5thCIFB", ours, theirs);
    std::printf("  (checksum %u)\n", checksum);
}

void upsampling()
{
    const size_t n = size_t(44100) * kSeconds;
    const auto l = material<float>(n, 3, 1.0), r = material<float>(n, 4, 1.0);
    std::vector<float> ol(n * 8 + 8192), orr(ol.size());
    std::vector<double> ours, theirs;
    size_t outOurs = 0, outTheirs = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = Clock::now();
        PcmToDxdConverter c(2);
        c.SetInputSampleRate(44100);
        size_t produced = 0;
        for (size_t at = 0; at < n; at += 4096) {
            const float* in[2] = {l.data() + at, r.data() + at};
            float* out[2] = {ol.data() + produced, orr.data() + produced};
            produced += c.Process(in, out, unsigned(std::min<size_t>(4096, n - at)));
        }
        benchmark::DoNotOptimize(ol.data());
        ours.push_back(seconds(t0));
        outOurs = produced;

        t0 = Clock::now();
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_t soxr = soxr_create(44100, 352800, 2, &error, &io, &quality, &runtime);
        if (soxr == nullptr || error != nullptr)
            return;
        const float* in[2] = {l.data(), r.data()};
        size_t done = 0, got = 0, more = 0;
        float* out[2] = {ol.data(), orr.data()};
        soxr_process(soxr, in, n, &done, out, ol.size(), &got);
        do {
            float* tail[2] = {ol.data() + got, orr.data() + got};
            soxr_process(soxr, nullptr, 0, nullptr, tail, ol.size() - got, &more);
            got += more;
        } while (more > 0 && got < ol.size());
        soxr_delete(soxr);
        benchmark::DoNotOptimize(ol.data());
        theirs.push_back(seconds(t0));
        outTheirs = got;
    }
    report("up-sampling 44.1 -> 352.8 kHz stereo", "soxr", ours, theirs);
    std::printf("  (%zu and %zu output frames)\n", outOurs, outTheirs);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // accepts the common arguments of scripts/bench
    std::printf("== remastering stages on 60 s of stereo, median of %d runs (min-max)\n", kRuns);
    modulation();
    upsampling();
    benchmark::Shutdown();
    return 0;
}
