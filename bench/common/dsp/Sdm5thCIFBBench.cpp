// The delta-sigma modulator's vector path beside the plain recursion (one channel after the
// other, the same dither and clipping, identical bits) on the same input in the same run, for
// two and four channels. Prints ours / reference (below 1 = faster) as the median of 5 runs
// with min and max, and how many times faster than real time the vector path runs at DSD256.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Sdm5thCIFB.h"

#include "BenchSupport.h"

namespace {

constexpr int kBlock = 4096;
constexpr int kBlocks = 64;  // 262144 samples per channel and iteration
constexpr int kSamples = kBlock * kBlocks;
constexpr double kDsd256 = 11289600.0;
constexpr int kRuns = 5;

// A tone with a quiet stretch (dithered blocks) and a loud one, per channel.
const std::vector<std::vector<float>>& Input()
{
    static const std::vector<std::vector<float>> input = [] {
        std::vector<std::vector<float>> x(4, std::vector<float>(kSamples));
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1e-4f, 1e-4f);
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < kSamples; ++j) {
                const double level = j < kSamples / 4 ? 0.004 : 0.25;
                x[c][j] = float(level * std::sin(2 * std::numbers::pi * 1000.0 * j / 2822400.0 + c)) + noise(rng);
            }
        return x;
    }();
    return input;
}

std::vector<std::vector<uint8_t>> Run(CSdm5thCIFB& sdm, int channels)
{
    std::vector<std::vector<uint8_t>> out(channels, std::vector<uint8_t>(kSamples / 8));
    const auto& x = Input();
    for (int b = 0; b < kBlocks; ++b) {
        const float* in[4];
        uint8_t* dst[4];
        for (int c = 0; c < channels; ++c) {
            in[c] = x[c].data() + b * kBlock;
            dst[c] = out[c].data() + b * kBlock / 8;
        }
        sdm.Process(in, dst, kBlock);
    }
    return out;
}

void BM_Sdm(benchmark::State& state, bool vector)
{
    const int channels = int(state.range(0));
    CSdm5thCIFB sdm(channels);
    sdm.UseVectorPath(vector);
    for (auto _ : state) {
        auto out = Run(sdm, channels);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["steps_per_s"] =
        benchmark::Counter(double(state.iterations()) * kSamples, benchmark::Counter::kIsRate);
}

void BM_SdmVector(benchmark::State& state) { BM_Sdm(state, true); }
void BM_SdmPlain(benchmark::State& state) { BM_Sdm(state, false); }

BENCHMARK(BM_SdmVector)->Arg(2)->Arg(4)->Repetitions(kRuns)->MinTime(0.2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdmPlain)->Arg(2)->Arg(4)->Repetitions(kRuns)->MinTime(0.2)->Unit(benchmark::kMillisecond);

// Keeps each repetition's time per iteration to print the ratios after the console report.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_seconds[run.run_name.function_name + "/" + run.run_name.args].push_back(
                    run.GetAdjustedRealTime() / 1e3);  // ms -> s
    }

    void PrintRatios() const
    {
        for (const char* channels : {"2", "4"}) {
            const auto ours = m_seconds.find(std::string("BM_SdmVector/") + channels);
            const auto ref = m_seconds.find(std::string("BM_SdmPlain/") + channels);
            if (ours == m_seconds.end() || ref == m_seconds.end())
                continue;
            const std::vector<double> ratios = benchsupport::PairedRatios(ours->second, ref->second);
            const double oursMedian = benchsupport::Median(ours->second), refMedian = benchsupport::Median(ref->second);
            std::printf("modulator, %s channels: %.1f M frames/s vs plain recursion %.1f M frames/s; "
                        "ours / reference %.2f (median of %zu, min %.2f, max %.2f); real time at DSD256 x %.1f\n",
                        channels, kSamples / oursMedian / 1e6, kSamples / refMedian / 1e6, benchsupport::Median(ratios),
                        ratios.size(), ratios.front(), ratios.back(), kSamples / oursMedian / kDsd256);
        }
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Like with like: both paths must give the same bits on this input.
    for (int channels : {2, 4}) {
        CSdm5thCIFB vector(channels), plain(channels);
        plain.UseVectorPath(false);
        if (Run(vector, channels) != Run(plain, channels)) {
            std::fprintf(stderr, "modulator paths differ for %d channels\n", channels);
            return 1;
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
