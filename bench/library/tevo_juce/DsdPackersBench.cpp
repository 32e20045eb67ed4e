// The DSD frame packers (DoP with markers, native 16-bit, native 32-bit), 65536 DSD samples
// per channel in stereo into an interleaved device buffer, each beside memcpy of the same
// device-buffer bytes in the same run. Prints ours / memcpy (above 1 = slower than copying)
// as the median of 5 runs with min and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CoreAudioDSDProcessors.h"

namespace {

constexpr uint32_t kDsdSamples = 65536;  // per channel
constexpr int kChannels = 2;
constexpr int kRuns = 5;

const std::vector<std::vector<uint8_t>>& Dsd() {
    static const std::vector<std::vector<uint8_t>> dsd = [] {
        std::mt19937 rng(7);
        std::vector<std::vector<uint8_t>> d(kChannels, std::vector<uint8_t>(kDsdSamples / 8));
        for (auto& c : d)
            for (auto& b : c)
                b = uint8_t(rng());
        return d;
    }();
    return dsd;
}

std::unique_ptr<juce::CoreAudioDSDOutputProcessorBase> Make(int kind) {
    switch (kind) {
        case 0: return std::make_unique<juce::CoreAudioDSDOutputProcessorDsdToDoPFrames>(kChannels);
        case 1: return std::make_unique<juce::CoreAudioDSDOutputProcessorDsdToNative16bitFrames>();
        default: return std::make_unique<juce::CoreAudioDSDOutputProcessorDsdToNative32bitIntegerFrames>();
    }
}

const char* const kNames[] = {"DoP", "native 16-bit", "native 32-bit"};

// The device-buffer bytes one call of every channel writes.
size_t DeviceBytes(int kind) {
    auto packer = Make(kind);
    return size_t(kDsdSamples / packer->getDsdSamplesPerFrame()) * kChannels * sizeof(float);
}

void BM_Pack(benchmark::State& state) {
    const int kind = int(state.range(0));
    auto packer = Make(kind);
    const uint32_t frames = kDsdSamples / packer->getDsdSamplesPerFrame();
    std::vector<float> device(size_t(frames) * kChannels);
    const auto& dsd = Dsd();
    for (auto _ : state) {
        for (int c = 0; c < kChannels; ++c)
            packer->process(dsd[c].data(), device.data() + c, uint16_t(c), kChannels, kDsdSamples);
        benchmark::DoNotOptimize(device.data());
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = DeviceBytes(int(state.range(0)));
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Pack)->DenseRange(0, 2)->Repetitions(kRuns)->MinTime(0.1);
BENCHMARK(BM_Memcpy)->DenseRange(0, 2)->Repetitions(kRuns)->MinTime(0.1);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_seconds[run.run_name.function_name + "/" + run.run_name.args].push_back(run.GetAdjustedCPUTime());
    }

    void PrintRatios() const {
        for (int kind = 0; kind < 3; ++kind) {
            const auto ours = m_seconds.find("BM_Pack/" + std::to_string(kind));
            const auto ref = m_seconds.find("BM_Memcpy/" + std::to_string(kind));
            if (ours == m_seconds.end() || ref == m_seconds.end())
                continue;
            std::vector<double> ratios;
            for (size_t i = 0; i < std::min(ours->second.size(), ref->second.size()); ++i)
                ratios.push_back(ours->second[i] / ref->second[i]);
            std::sort(ratios.begin(), ratios.end());
            std::printf("%s packing, %u DSD samples x %d channels (%zu device bytes): ours / memcpy %.2f "
                        "(median of %zu, min %.2f, max %.2f)\n",
                        kNames[kind], kDsdSamples, kChannels, DeviceBytes(kind), ratios[ratios.size() / 2],
                        ratios.size(), ratios.front(), ratios.back());
        }
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
