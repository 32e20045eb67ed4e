// The mastering limiter and the output peak meter on 60 s of stereo DXD at 352.8 kHz, against
// a plain C++ loop of the same formulas compiled in the same run (below): the limiter's
// block peak, the maximum over the last L + 1 peaks, the required gain, the envelope, the
// Hann-smoothed gain and the clipped output; the meter's block peak in dB. The plain loop runs
// twice, with the maximum taken directly and as ours takes it, so the second figure compares
// the rest alone. All are fed calls of 4096 samples and alternate for 5 runs; printed are the
// medians with min-max, ours / reference (below 1 = faster) and the real-time factor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "MasteringLimiter.h"
#include "daw/dsp/PeakMeterPcm.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 60;
constexpr unsigned kRate = 352800;
constexpr unsigned kCall = 4096;

// The formulas written out plainly, one block at a time. The maximum over the last L + 1 peaks
// is taken either directly (the formula as written) or as the maximum of a suffix and a prefix
// maximum around position L (as ours takes it), so that the figure also shows the rest alone.
struct PlainLimiter {
    explicit PlainLimiter(bool direct) : directMax(direct) { Init(); }
    bool directMax;
    unsigned L = 470;
    double trim = 1.0, ceiling = std::pow(10.0, -0.3 / 20.0);
    float T = float(std::pow(10.0, -6.0 / 20.0));
    float r = float(std::pow(0.1, 1000.0 / (kRate * 100.0)));
    float e = 0;
    std::vector<double> w, in[2], out[2], g;
    std::vector<float> peaks, envs, suffix;
    unsigned fill = 0;

    void Init()
    {
        suffix.assign(L + 1, 0.0f);
        for (unsigned t = 0; t <= L; ++t)
            w.push_back((1.0 - std::cos(2.0 * M_PI * (t + 1) / (L + 2))) / (L + 2));
        for (int c = 0; c < 2; ++c) {
            in[c].assign(L, 0.0);
            out[c].assign(L, 0.0);
        }
        g.assign(L, 0.0);
        peaks.assign(2 * L + 1, 0.0f);
        envs.assign(2 * L + 1, 0.0f);
    }
    void Block()
    {
        for (unsigned k = 0; k < L; ++k) {
            for (int c = 0; c < 2; ++c)
                in[c][k] *= trim;
            peaks[L + 1 + k] = std::max(float(std::fabs(in[0][k])), float(std::fabs(in[1][k])));
        }
        suffix[L] = peaks[L];
        for (int k = int(L) - 1; k >= 0; --k)
            suffix[k] = std::max(suffix[k + 1], peaks[k]);
        float prefix = peaks[L];
        for (unsigned k = 0; k < L; ++k) {
            float m = 0;
            if (directMax) {
                for (unsigned t = k; t <= k + L; ++t)
                    m = std::max(m, peaks[t]);
            } else {
                prefix = std::max(prefix, peaks[k + L]);
                m = std::max(suffix[k], prefix);
            }
            const float h = 1.0f / std::max(m, T);
            e = std::min(r * e + (1.0f - r) * h, h);
            if (std::fabs(e) < 1.17549435e-38f)
                e = 0;
            envs[L + 1 + k] = e;
        }
        std::copy(peaks.begin() + L, peaks.end(), peaks.begin());
        for (unsigned k = 0; k < L; ++k) {
            double s = 0;
            for (unsigned t = 0; t <= L; ++t)
                s += envs[k + t] * w[t];
            g[k] = s;
        }
        std::copy(envs.begin() + L, envs.end(), envs.begin());
        for (int c = 0; c < 2; ++c)
            for (unsigned k = 0; k < L; ++k)
                out[c][k] = std::clamp(in[c][k] * g[k], -1.0, 1.0) * ceiling;
    }
    void Process(double* const* x, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                in[c][fill] = x[c][i];
                x[c][i] = out[c][fill];
            }
            if (++fill == L) {
                Block();
                fill = 0;
            }
        }
    }
};

struct PlainMeter {
    unsigned block = kRate / 20, fill = 0;
    int write = 1;
    float ring[2][128];
    PlainMeter() { std::fill(&ring[0][0], &ring[0][0] + 256, -200.0f); }
    void Process(const double* const* x, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float a = float(std::fabs(x[c][i]));
                const float l = a > 0 ? 20.0f * std::log10(a) : -200.0f;
                ring[c][write] = std::max(ring[c][write], l);
            }
            if (++fill == block) {
                fill = 0;
                write = (write + 1) % 128;
                ring[0][write] = ring[1][write] = -200.0f;
            }
        }
    }
};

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

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // accepts the common arguments of scripts/bench
    const size_t n = size_t(kRate) * kSeconds;
    std::vector<double> l(n), r(n);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (size_t i = 0; i < n; ++i) {  // music-like: tones, noise and louder passages
        const double loud = (i / kRate) % 4 == 3 ? 4.0 : 1.0;
        l[i] = loud * (0.1 * std::sin(0.0013 * double(i)) + 0.05 * std::sin(0.029 * double(i)) + noise(rng));
        r[i] = loud * (0.1 * std::sin(0.0017 * double(i)) + noise(rng));
    }
    std::vector<double> a(n), b(n);
    std::vector<double> ours, theirs, ratios, theirsRunning, ratiosRunning;
    double check = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::copy(l.begin(), l.end(), a.begin());
        std::copy(r.begin(), r.end(), b.begin());
        auto t0 = Clock::now();
        {
            MasteringLimiter lim(2);
            lim.SetSampleRate(kRate);
            lim.SetThreshold(-6.0f);
            lim.SetCeiling(-0.3f);
            PeakMeterPcm meter(2);
            meter.SetSampleRate(kRate);
            for (size_t at = 0; at < n; at += kCall) {
                const unsigned count = unsigned(std::min<size_t>(kCall, n - at));
                double* ch[2] = {a.data() + at, b.data() + at};
                lim.Process(ch, count);
                const double* cch[2] = {ch[0], ch[1]};
                meter.SetAudioData(cch, count);
            }
            benchmark::DoNotOptimize(a.data());
            check += meter.GetPeakLeveldB(0);
        }
        ours.push_back(seconds(t0));
        const double ourLast = a[n - 1000];

        for (int variant = 0; variant < 2; ++variant) {
            std::copy(l.begin(), l.end(), a.begin());
            std::copy(r.begin(), r.end(), b.begin());
            t0 = Clock::now();
            {
                PlainLimiter lim(variant == 0);
                PlainMeter meter;
                for (size_t at = 0; at < n; at += kCall) {
                    const unsigned count = unsigned(std::min<size_t>(kCall, n - at));
                    double* ch[2] = {a.data() + at, b.data() + at};
                    lim.Process(ch, count);
                    const double* cch[2] = {ch[0], ch[1]};
                    meter.Process(cch, count);
                }
                benchmark::DoNotOptimize(a.data());
                check += meter.ring[0][0];
            }
            (variant == 0 ? theirs : theirsRunning).push_back(seconds(t0));
            (variant == 0 ? ratios : ratiosRunning).push_back(ours.back() / (variant == 0 ? theirs : theirsRunning).back());
            check += std::fabs(ourLast - a[n - 1000]);
        }
    }
    const Stats o = stats(ours), t = stats(theirs), q = stats(ratios), u = stats(theirsRunning),
                qu = stats(ratiosRunning);
    std::printf("== limiter and peak meter, 60 s of stereo at 352.8 kHz, median of %d runs (min-max)\n", kRuns);
    std::printf("ours %.1f ms (%.1f-%.1f, %.1fx real time)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3,
                kSeconds / o.median);
    std::printf("plain loop, direct maximum: %.1f ms (%.1f-%.1f, %.1fx real time), ours/plain %.2f (runs %.2f-%.2f)\n",
                t.median * 1e3, t.min * 1e3, t.max * 1e3, kSeconds / t.median, o.median / t.median, q.min, q.max);
    std::printf("plain loop, suffix/prefix maximum: %.1f ms (%.1f-%.1f, %.1fx real time), ours/plain %.2f "
                "(runs %.2f-%.2f) [check %.3g]\n",
                u.median * 1e3, u.min * 1e3, u.max * 1e3, kSeconds / u.median, o.median / u.median, qu.min, qu.max,
                check);
    benchmark::Shutdown();
    return 0;
}
