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
// The worst block is the machine's as much as the convolver's: a virtual machine's CPU can be
// taken away for milliseconds whatever the thread's policy. So that a spike can be told apart,
// every block of ours is followed (after its rest) by one block of fixed work timed the same
// way on the same thread: the convolver's heaviest tail block (MACs per step + 1 products of
// 2P-point spectra per channel, walking memory of the tail's size) without its scheduling.
// Its worst block is printed beside ours, with the page faults and involuntary context
// switches of the timed loop and the phase (block within the large period) of ours' worst.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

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
#include "platform/ipp/IppsFft.h"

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
    double fixedWorst = 0, fixedP999 = 0, fixedMedian = 0;
    int worstPhase = 0, scale = 1;
    long pageFaults = 0, preemptions = 0;
    float check = 0;
    bool realTime = false;
};

// The fixed work of one block: the convolver's heaviest tail block over memory of the tail's
// size (partitions and accumulators of both channels), the cursor walking it as the
// convolver's cursors do. Touched once before the timing, as the convolver's memory is.
class FixedWork {
public:
    FixedWork(int channels, int points, int partitions, int productsPerBlock)
        : m_points(points), m_partitions(partitions), m_products(productsPerBlock * channels),
          m_spectrum(size_t(points), 0.5f), m_memory(size_t(points) * size_t(2 * partitions + 2), 0.25f)
    {
    }
    void run()
    {
        const size_t n = size_t(m_points);
        for (int i = 0; i < m_products; ++i) {
            float* partition = m_memory.data() + size_t(m_cursor) * 2 * n;
            float* accumulator = partition + n;
            ippsMulPackAdd_32f(m_spectrum.data(), partition, accumulator + n, accumulator, m_points);
            m_cursor = (m_cursor + 1) % m_partitions;
        }
    }
    float check() const { return m_memory[size_t(m_points) + 1]; }

private:
    int m_points, m_partitions, m_products, m_cursor = 0;
    std::vector<float> m_spectrum, m_memory;
};

long faults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

long involuntarySwitches()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nivcsw;
}

Ours runOurs(const std::vector<std::vector<float>>& ir, const std::vector<float>& x)
{
    Ours r;
    // Sized (so touched) before the timing: the loop itself faults in no page.
    std::vector<double> blockTimes(x.size() / kBlock), fixedTimes(x.size() / kBlock);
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
    FixedWork fixed(2, 2 * conv.GetLargePartitionSize(), conv.GetNumberOfTailPartitions(), conv.GetMacsPerStep() + 1);
    r.scale = conv.GetScale();
    r.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    const long faults0 = faults(), switches0 = involuntarySwitches();
    for (size_t at = 0, block = 0; at + kBlock <= x.size(); at += kBlock, ++block) {
        const auto b0 = Clock::now();
        conv.process(x.data() + at, out);
        blockTimes[block] = seconds(b0);
        timespec rest{0, 20000};
        nanosleep(&rest, nullptr);
        r.check += l[0] + rr[kBlock - 1];
        const auto f0 = Clock::now();
        fixed.run();
        fixedTimes[block] = seconds(f0);
        nanosleep(&rest, nullptr);
    }
    r.pageFaults = faults() - faults0;
    r.preemptions = involuntarySwitches() - switches0;
    pthread_setschedparam(pthread_self(), policy, &saved);
    r.check += fixed.check() * 1e-30f;
    for (double t : blockTimes)
        r.total += t;
    r.worstPhase = int(std::max_element(blockTimes.begin(), blockTimes.end()) - blockTimes.begin()) % r.scale;
    std::sort(blockTimes.begin(), blockTimes.end());
    r.worst = blockTimes.back();
    r.p999 = blockTimes[blockTimes.size() * 999 / 1000];
    std::sort(fixedTimes.begin(), fixedTimes.end());
    r.fixedWorst = fixedTimes.back();
    r.fixedP999 = fixedTimes[fixedTimes.size() * 999 / 1000];
    r.fixedMedian = fixedTimes[fixedTimes.size() / 2];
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

    std::vector<double> ours, refs, ratios, worst, p999, fixedWorst, fixedP999, fixedMedian;
    std::vector<int> worstPhases;
    long pageFaults = 0, preemptions = 0;
    int scale = 1;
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
        fixedWorst.push_back(o.fixedWorst);
        fixedP999.push_back(o.fixedP999);
        fixedMedian.push_back(o.fixedMedian);
        worstPhases.push_back(o.worstPhase);
        pageFaults += o.pageFaults;
        preemptions += o.preemptions;
        scale = o.scale;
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
    const Stats fw = stats(fixedWorst), fp = stats(fixedP999), fm = stats(fixedMedian);
    std::printf("  fixed work, same thread and timing (heaviest tail block, no scheduling):\n");
    std::printf("    worst block / period     %8.3f    [%.3f-%.3f]\n", fw.median / period, fw.min / period,
                fw.max / period);
    std::printf("    99.9th pct / period      %8.3f    [%.3f-%.3f]  (median block %.3f)\n", fp.median / period,
                fp.min / period, fp.max / period, fm.median / period);
    std::printf("  ours' worst block's phase in the large period of %d blocks, by run:", scale);
    for (int phase : worstPhases)
        std::printf(" %d", phase);
    std::printf("\n  page faults in the timed loops: %ld; involuntary context switches: %ld\n", pageFaults,
                preemptions);
    std::printf("  ours under SCHED_FIFO: %s; kernel path: %s  (checksum %g)\n", realTime ? "yes" : "no",
                platform::ipp::ActiveKernelPath() == platform::ipp::KernelPath::Avx2 ? "AVX2" : "portable",
                double(check));
    return 0;
}
