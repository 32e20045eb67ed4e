// The sampling reverb's convolver as the audio server runs it: NupolsIPP with a 6 s stereo
// response at 96 kHz (576000 frames) over 60 s of noise in blocks of 128 samples, beside one
// whole-signal convolution of the same data by FFTW in the same run (single precision: the
// transforms of the response and the input, the products and the inverse transforms, with
// estimated plans made outside the timing, as ours makes them outside its processing).
// Both include transforming the response. Printed: medians of 5 alternating runs with min-max,
// ours / reference (the price of zero latency, so above 1), and the worst time of one block
// as a fraction of the 1.33 ms block period (target below 0.25 on one core), with the 99.9th
// percentile beside it. One thread throughout; ours runs under SCHED_FIFO where permitted, as
// the audio server's thread does, so that other programs on a busy machine do not preempt it
// (the report says whether it was granted). Like the audio thread, it rests between blocks
// (20 us, outside the timing), which also keeps it under the kernel's real-time throttling
// (95 % of each second), which would otherwise stop it for 50 ms once a second; ours' time is
// its construction plus the sum of its block times.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "NupolsIPP.h"
#include "platform/ipp/IppsCpu.h"

namespace {

constexpr int kRuns = 5;
constexpr unsigned kRate = 96000;
constexpr unsigned kSeconds = 60;
constexpr int kLength = 576000;
constexpr int kBlock = 128;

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

struct Ours {
    double total = 0, worst = 0, p999 = 0;
    float check = 0;
    bool realTime = false;
};

Ours runOurs(const std::vector<std::vector<float>>& ir, const std::vector<float>& x)
{
    Ours r;
    std::vector<double> blockTimes;
    blockTimes.reserve(x.size() / kBlock);
    std::vector<float> l(kBlock), rr(kBlock);
    float* out[] = {l.data(), rr.data()};
    const auto t0 = Clock::now();
    const float* p[] = {ir[0].data(), ir[1].data()};
    NupolsIPP conv(p, 2, kLength, kBlock, 0);
    conv.setDryWet(0.0f, 1.0f);
    int policy = 0;
    sched_param saved{};
    pthread_getschedparam(pthread_self(), &policy, &saved);
    sched_param fifo{};
    fifo.sched_priority = 80;
    r.total = seconds(t0);  // the construction
    r.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        const auto b0 = Clock::now();
        conv.process(x.data() + at, out);
        blockTimes.push_back(seconds(b0));
        timespec rest{0, 20000};
        nanosleep(&rest, nullptr);
        r.check += l[0] + rr[kBlock - 1];
    }
    pthread_setschedparam(pthread_self(), policy, &saved);
    for (double t : blockTimes)
        r.total += t;
    std::sort(blockTimes.begin(), blockTimes.end());
    r.worst = blockTimes.back();
    r.p999 = blockTimes[blockTimes.size() * 999 / 1000];
    return r;
}

struct Reference {
    size_t n;
    std::vector<float> in;
    fftwf_complex* spectrum;
    fftwf_complex* response;
    fftwf_plan forward, inverse;
    explicit Reference(size_t size) : n(size), in(size + 2)
    {
        spectrum = fftwf_alloc_complex(n / 2 + 1);
        response = fftwf_alloc_complex(n / 2 + 1);
        forward = fftwf_plan_dft_r2c_1d(int(n), in.data(), spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(int(n), spectrum, in.data(), FFTW_ESTIMATE);
    }
    ~Reference()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(spectrum);
        fftwf_free(response);
    }
    double run(const std::vector<std::vector<float>>& ir, const std::vector<float>& x, float& check)
    {
        const auto t0 = Clock::now();
        fftwf_complex* inputSpectrum = fftwf_alloc_complex(n / 2 + 1);
        std::fill(in.begin(), in.end(), 0.0f);
        std::copy(x.begin(), x.end(), in.begin());
        fftwf_execute_dft_r2c(forward, in.data(), spectrum);
        std::memcpy(inputSpectrum, spectrum, (n / 2 + 1) * sizeof(fftwf_complex));
        const float scale = 1.0f / float(n);
        for (const auto& h : ir) {
            std::fill(in.begin(), in.end(), 0.0f);
            std::copy(h.begin(), h.end(), in.begin());
            fftwf_execute_dft_r2c(forward, in.data(), response);
            for (size_t k = 0; k <= n / 2; ++k) {
                const float ar = inputSpectrum[k][0], ai = inputSpectrum[k][1];
                const float br = response[k][0], bi = response[k][1];
                spectrum[k][0] = (ar * br - ai * bi) * scale;
                spectrum[k][1] = (ar * bi + ai * br) * scale;
            }
            fftwf_execute_dft_c2r(inverse, spectrum, in.data());
            check += in[1000] + in[x.size() - 1];
        }
        fftwf_free(inputSpectrum);
        return seconds(t0);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // accepts the common arguments of scripts/bench
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::vector<std::vector<float>> ir(2, std::vector<float>(kLength));
    for (auto& h : ir)
        for (int n = 0; n < kLength; ++n)
            h[size_t(n)] = uni(rng) * float(std::exp(-6.9 * n / kLength));
    std::vector<float> x(size_t(kRate) * kSeconds);
    for (auto& v : x)
        v = 0.25f * uni(rng);
    size_t size = 1;
    while (size < x.size() + kLength)
        size *= 2;
    Reference reference(size);

    std::vector<double> ours, refs, ratios, worst, p999;
    float check = 0;
    bool realTime = true;
    for (int run = 0; run < kRuns; ++run) {
        const Ours o = runOurs(ir, x);
        const double t = reference.run(ir, x, check);
        check += o.check;
        realTime = realTime && o.realTime;
        ours.push_back(o.total);
        refs.push_back(t);
        ratios.push_back(o.total / t);
        worst.push_back(o.worst);
        p999.push_back(o.p999);
    }
    const double period = double(kBlock) / kRate;
    const Stats so = stats(ours), sr = stats(refs), sq = stats(ratios), sw = stats(worst), sp = stats(p999);
    std::printf("NupolsIPP, 6 s stereo response at 96 kHz, 60 s of noise in blocks of %d (%d runs)\n", kBlock, kRuns);
    std::printf("  ours (zero latency)        %8.3f s  [%.3f-%.3f]  %.0fx real time\n", so.median, so.min, so.max,
                kSeconds / so.median);
    std::printf("  FFTW whole-signal (%zu pt) %8.3f s  [%.3f-%.3f]\n", size, sr.median, sr.min, sr.max);
    std::printf("  ours / reference           %8.2f    [%.2f-%.2f]\n", sq.median, sq.min, sq.max);
    std::printf("  worst block / period       %8.3f    [%.3f-%.3f]  (target < 0.25; %.1f us of %.1f us)\n",
                sw.median / period, sw.min / period, sw.max / period, sw.median * 1e6, period * 1e6);
    std::printf("  99.9th pct block / period  %8.3f    [%.3f-%.3f]\n", sp.median / period, sp.min / period,
                sp.max / period);
    std::printf("  ours under SCHED_FIFO: %s; kernel path: %s  (checksum %g)\n", realTime ? "yes" : "no",
                platform::ipp::ActiveKernelPath() == platform::ipp::KernelPath::Avx2 ? "AVX2" : "portable",
                double(check));
    return 0;
}
