// The linear-phase low-pass (73 and 129 taps, 2.8224 MHz stereo) and the RIAA + DC-cut biquads
// (11.2896 MHz stereo), each beside a plain scalar form of the same filter on the same data in
// the same run: the FIR as a per-sample sum over the taps with its own history, the biquads as
// the section equations sample by sample with double state. Same build flags for both.
// Prints ours / reference (below 1 = ours faster), the median of 5 runs with min and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "FirLpfCoeffs.h"
#include "LinearPhaseLpfIPP.h"
#include "PhonoEQControl.h"

namespace {

constexpr unsigned kBlock = 4096;  // samples per channel and call, as the converters use
constexpr int kRuns = 5;

using Stereo = std::vector<std::vector<float>>;

Stereo noise(size_t n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Stereo s(2, std::vector<float>(n));
    for (auto& ch : s)
        for (auto& x : ch)
            x = d(rng);
    return s;
}

double seconds(const std::function<void()>& job)
{
    const auto t0 = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs ours and the reference alternately on fresh copies of the input, kRuns times each,
// and prints the ratios; both outputs are compared so the reference does the same work.
void compare(const char* name, const Stereo& input, const std::function<void(Stereo&)>& ours,
             const std::function<void(Stereo&)>& reference, double tolerance)
{
    std::vector<double> ratio, tOurs, tRef;
    double worst = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        Stereo a = input, b = input;
        const double to = seconds([&] { ours(a); });
        const double tr = seconds([&] { reference(b); });
        for (size_t ch = 0; ch < a.size(); ++ch)
            for (size_t i = 0; i < a[ch].size(); ++i)
                worst = std::max(worst, double(std::fabs(a[ch][i] - b[ch][i])));
        benchmark::DoNotOptimize(a[0].data());
        benchmark::DoNotOptimize(b[0].data());
        tOurs.push_back(to);
        tRef.push_back(tr);
        ratio.push_back(to / tr);
    }
    std::sort(ratio.begin(), ratio.end());
    std::sort(tOurs.begin(), tOurs.end());
    std::sort(tRef.begin(), tRef.end());
    std::printf("%-34s ours/reference %.3f (min %.3f, max %.3f); ours %.1f ms, reference %.1f ms; "
                "largest difference %.2e%s\n",
                name, ratio[kRuns / 2], ratio.front(), ratio.back(), tOurs[kRuns / 2] * 1e3, tRef[kRuns / 2] * 1e3,
                worst, worst <= tolerance ? "" : " (TOO LARGE)");
}

// ---- FIR ----

std::vector<float> lowPassTaps(unsigned taps)
{
    CFirLpfCoeffs d;
    d.SetSampleRate(2822400);
    d.SetCutoffFreq(158000);
    d.SetSideLobeAttenuation(120.0);
    d.SetFilterLength(int(taps));
    d.SetGain(0.0);
    std::vector<float> h(taps);
    for (unsigned n = 0; n < taps; ++n)
        h[n] = float(d.GetFilterCoeff(int(n)));
    return h;
}

void firOurs(Stereo& s, unsigned taps)
{
    LinearPhaseLpfIPP f(2);
    f.SetupFilter(2822400, 158000, 120.0f, taps, 0.0f);
    for (size_t at = 0; at < s[0].size(); at += kBlock) {
        const unsigned n = unsigned(std::min<size_t>(kBlock, s[0].size() - at));
        float* ch[2] = {s[0].data() + at, s[1].data() + at};
        f.Process(ch, ch, n);
    }
}

// y[n] = sum over k of h[k] x[n - k], in float, history kept between blocks.
void firReference(Stereo& s, unsigned taps)
{
    const std::vector<float> h = lowPassTaps(taps);
    for (auto& ch : s) {
        std::vector<float> ext(taps - 1 + kBlock, 0.0f);  // history, then the block
        for (size_t at = 0; at < ch.size(); at += kBlock) {
            const size_t n = std::min<size_t>(kBlock, ch.size() - at);
            std::copy(ch.begin() + long(at), ch.begin() + long(at + n), ext.begin() + (taps - 1));
            for (size_t i = 0; i < n; ++i) {
                float acc = 0.0f;
                for (unsigned k = 0; k < taps; ++k)
                    acc += h[k] * ext[i + taps - 1 - k];
                ch[at + i] = acc;
            }
            std::copy(ext.begin() + long(n), ext.begin() + long(n + taps - 1), ext.begin());
        }
    }
}

// ---- biquads ----

void phonoOurs(Stereo& s)
{
    CPhonoEQControl control(2);
    control.SetSampleRate(11289600);
    control.SetPhonoEQType(2);  // RIAA and the DC cut
    for (size_t at = 0; at < s[0].size(); at += kBlock) {
        const unsigned n = unsigned(std::min<size_t>(kBlock, s[0].size() - at));
        float* ch[2] = {s[0].data() + at, s[1].data() + at};
        control.Process(ch, n);
    }
}

// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 per section, double state, float samples.
void phonoReference(Stereo& s)
{
    struct Section {
        double b0, b1, b2, a1, a2;
    } sections[2];
    int q = 0;
    for (int band : {CEqualizerCoefficient::kEQBandPhonoRIAA, CEqualizerCoefficient::kEQBandDcCut}) {
        CEqualizerCoefficient c;
        c.SetSampleRate(11289600);
        c.SetBandType(band);
        const auto k = c.GetCoefficients();
        sections[q++] = {k.b0, k.b1, k.b2, -k.a1, -k.a2};
    }
    for (auto& ch : s) {
        double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
        for (auto& v : ch) {
            double x = v;
            for (int i = 0; i < 2; ++i) {
                const Section& c = sections[i];
                const double y = c.b0 * x + c.b1 * x1[i] + c.b2 * x2[i] - c.a1 * y1[i] - c.a2 * y2[i];
                x2[i] = x1[i];
                x1[i] = x;
                y2[i] = y1[i];
                y1[i] = y;
                x = y;
            }
            v = float(x);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Accepts the Google Benchmark flags that scripts/bench passes; --benchmark_filter picks
    // cases by name.
    std::string filter = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_filter=", 0) == 0)
            filter = a.substr(19);
    }
    const std::regex pick(filter);
    auto wanted = [&](const char* name) { return std::regex_search(name, pick); };

    const Stereo dsd64 = noise(2822400 / 4);      // 0.25 s at 2.8224 MHz
    const Stereo dsd256 = noise(11289600 / 4);    // 0.25 s at 11.2896 MHz
    if (wanted("VectorFilters/Fir73"))
        compare("VectorFilters/Fir73 (2.8224 MHz)", dsd64, [](Stereo& s) { firOurs(s, 73); },
                [](Stereo& s) { firReference(s, 73); }, 1e-5);
    if (wanted("VectorFilters/Fir129"))
        compare("VectorFilters/Fir129 (2.8224 MHz)", dsd64, [](Stereo& s) { firOurs(s, 129); },
                [](Stereo& s) { firReference(s, 129); }, 1e-5);
    if (wanted("VectorFilters/PhonoRiaaDcCut"))
        compare("VectorFilters/PhonoRiaaDcCut (11.2896 MHz)", dsd256, phonoOurs, phonoReference, 1e-5);
    return 0;
}
