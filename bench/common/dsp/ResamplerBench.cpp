// 60 s of stereo through the rational resampling stage at 44.1 -> 48 kHz and 96 -> 44.1 kHz,
// at both converter qualities, beside libsoxr at very high quality (its C API, one thread)
// on the same material in the same run. Each conversion includes designing the filter
// (creating the soxr object) and flushing; our stage gets the blocks the converter chains
// give it (1024 outputs' worth), then calls of 4096 input samples (the size of its own input
// buffer, as other callers feed it), soxr the whole input in one call. The two alternate for 5
// runs; printed are the medians with min-max and ours / soxr (below 1 = faster).
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "ResamplingFilters.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 60;

struct Case {
    const char* name;
    unsigned inRate, outRate, taps, L, M, quality;
    double attenuation;
    size_t block;  // input samples per call of our stage; 0: 1024 outputs' worth
};

std::vector<float> material(size_t n, unsigned seed)
{
    // Music-like: a few tones and some noise, at about -6 dBFS.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(0.2 * std::sin(0.013 * double(i)) + 0.1 * std::sin(0.29 * double(i) + seed)) + noise(rng);
    return v;
}

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t runOurs(const Case& c, const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& ol,
               std::vector<float>& orr)
{
    CFsConverter stage(2);
    stage.SetSideLobeAttenuation(c.attenuation);
    stage.SetFilterCoeffs(int(c.taps), c.inRate, 22050, c.L, c.M, 0.0);
    const size_t block = c.block != 0 ? c.block : size_t(1024) * c.M / c.L;
    size_t produced = 0;
    for (size_t at = 0; at < l.size(); at += block) {
        float* in[2] = {const_cast<float*>(l.data()) + at, const_cast<float*>(r.data()) + at};
        float* out[2] = {ol.data() + produced, orr.data() + produced};
        produced += size_t(stage.Process(in, out, int(std::min(block, l.size() - at))));
    }
    return produced;
}

size_t runSoxr(const Case& c, const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& ol,
               std::vector<float>& orr)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t soxr = soxr_create(c.inRate, c.outRate, 2, &error, &io, &quality, &runtime);
    if (soxr == nullptr || error != nullptr)
        return 0;
    const float* in[2] = {l.data(), r.data()};
    size_t done = 0, produced = 0;
    float* out[2] = {ol.data(), orr.data()};
    soxr_process(soxr, in, l.size(), &done, out, ol.size(), &produced);
    size_t more = 0;
    do {  // flush
        float* tail[2] = {ol.data() + produced, orr.data() + produced};
        soxr_process(soxr, nullptr, 0, nullptr, tail, ol.size() - produced, &more);
        produced += more;
    } while (more > 0 && produced < ol.size());
    soxr_delete(soxr);
    return produced;
}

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
    const Case cases[] = {
        {"44.1->48k quality 0", 44100, 48000, 15361, 160, 147, 0, 120, 0},
        {"44.1->48k quality 1", 44100, 48000, 38401, 160, 147, 1, 144, 0},
        {"96->44.1k quality 0", 96000, 44100, 56449, 147, 320, 0, 120, 0},
        {"96->44.1k quality 1", 96000, 44100, 70561, 147, 320, 1, 144, 0},
        {"44.1->48k quality 0, 4096-sample calls", 44100, 48000, 15361, 160, 147, 0, 120, 4096},
        {"44.1->48k quality 1, 4096-sample calls", 44100, 48000, 38401, 160, 147, 1, 144, 4096},
        {"96->44.1k quality 0, 4096-sample calls", 96000, 44100, 56449, 147, 320, 0, 120, 4096},
        {"96->44.1k quality 1, 4096-sample calls", 96000, 44100, 70561, 147, 320, 1, 144, 4096},
    };
    std::printf("== resampling 60 s of stereo: ours (CFsConverter) against libsoxr VHQ, one thread; "
                "median of %d runs (min-max)\n", kRuns);
    for (const auto& c : cases) {
        const size_t n = size_t(c.inRate) * kSeconds;
        const auto l = material(n, 1), r = material(n, 2);
        std::vector<float> ol(n * c.L / c.M + 4096), orr(ol.size());
        std::vector<double> ours, theirs, ratios;
        size_t outOurs = 0, outTheirs = 0;
        for (int run = 0; run < kRuns; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            outOurs = runOurs(c, l, r, ol, orr);
            benchmark::DoNotOptimize(ol.data());
            ours.push_back(seconds(t0));
            t0 = std::chrono::steady_clock::now();
            outTheirs = runSoxr(c, l, r, ol, orr);
            benchmark::DoNotOptimize(ol.data());
            theirs.push_back(seconds(t0));
            ratios.push_back(ours.back() / theirs.back());
        }
        const Stats a = stats(ours), b = stats(theirs), q = stats(ratios);
        std::printf("%s: ours %.1f ms (%.1f-%.1f), soxr %.1f ms (%.1f-%.1f), ours/soxr %.2f (runs %.2f-%.2f)"
                    " [%zu and %zu output frames]\n",
                    c.name, a.median * 1e3, a.min * 1e3, a.max * 1e3, b.median * 1e3, b.min * 1e3, b.max * 1e3,
                    a.median / b.median, q.min, q.max, outOurs, outTheirs);
    }
    benchmark::Shutdown();
    return 0;
}
