// The recording window's audio callback while an 8-track take records at DSD256 (11289600 Hz)
// into track files in a temporary folder: the time of each device block of 512 and of 4096
// samples, beside a memcpy of the same bytes (the eight inputs' bytes to the outputs) timed
// block by block in the same run. Each of 5 runs (--runs=N) records 0.5 s of audio; printed:
// the median, 99th percentile and maximum block time, ours / memcpy (median, min and max over
// the runs) and the "Audio IO Time" load the window would show.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "Application/Velna/VelnaBenchDevice.h"
#include "BenchSupport.h"
#include "PeerBench.h"
#include "TransportManager.h"
#include "VelnaDocument.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::Percentile;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr double kRate = 11289600;
constexpr int kChannels = 8;

struct BenchComponent : TransportManagerComponent {
    VelnaDocument* getDocument() override { return doc; }
    juce::AudioIODevice* getCurrentAudioDevice() override { return device; }
    float deviceDcOffsetLevel(juce::AudioIODevice*) override { return 0.0f; }
    void recFinished(int64_t) override {}
    VelnaDocument* doc = nullptr;
    juce::AudioIODevice* device = nullptr;
};

struct Run {
    std::vector<double> ours, reference;  // seconds per block
    double load = 0;
};

Run OneRun(int block, const std::string& folder)
{
    Run run;
    VelnaDocument doc(juce::String(folder), "Bench", "DSD", kChannels, "Bench", block, int(kRate));
    juce::File(doc.getWorkingDirectory()).createDirectory();
    benchsupport::VelnaBenchDevice device(kRate, kChannels, block);
    BenchComponent component;
    component.doc = &doc;
    component.device = &device;
    TransportManager manager(&component);
    manager.audioDeviceAboutToStart(&device);
    if (!manager.record()) {
        std::fprintf(stderr, "the take did not start (free space?)\n");
        return run;
    }
    const size_t bytes = size_t(block) / 8;
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(size_t(block))),
        out(kChannels, std::vector<float>(size_t(block)));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (int c = 0; c < kChannels; ++c) {
        auto* p = reinterpret_cast<uint8_t*>(in[size_t(c)].data());
        for (size_t k = 0; k < bytes; ++k)
            p[k] = uint8_t(k * 131 + size_t(c) * 7);
        inputs.push_back(in[size_t(c)].data());
        outputs.push_back(out[size_t(c)].data());
    }
    const int blocks = int(kRate / 2 / block);
    const juce::AudioIODeviceCallbackContext context{};
    for (int b = 0; b < blocks; ++b) {
        auto t0 = Clock::now();
        manager.audioDeviceIOCallbackWithContext(inputs.data(), kChannels, outputs.data(), kChannels, block, context);
        run.ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(outputs[size_t(c)], inputs[size_t(c)], bytes);
        run.reference.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        // Paced like the device: the writer thread gets the block's time to store it.
        const auto until = t0 + std::chrono::duration<double>(double(block) / kRate);
        while (Clock::now() < until) {
        }
    }
    run.load = manager.maxLoadPercent.load();
    manager.stop(false);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    const auto base = std::filesystem::temp_directory_path() / ("th-transport-bench-" + std::to_string(::getpid()));
    std::printf("Transport callback, %d tracks recording at DSD256 into track files, %d runs of 0.5 s\n", kChannels,
                runs);
    for (int block : {512, 4096}) {
        std::vector<double> medians, p99s, maxima, ratios, loads, refMedians;
        for (int r = 0; r < runs; ++r) {
            const auto folder = base / (std::to_string(block) + "-" + std::to_string(r));
            std::filesystem::create_directories(folder);
            const Run run = OneRun(block, folder.string());
            std::filesystem::remove_all(folder);
            if (run.ours.empty())
                return 1;
            const double o = Percentile(run.ours, 0.5), ref = Percentile(run.reference, 0.5);
            medians.push_back(o);
            refMedians.push_back(ref);
            p99s.push_back(Percentile(run.ours, 0.99));
            maxima.push_back(Percentile(run.ours, 1.0));
            ratios.push_back(o / ref);
            loads.push_back(run.load);
        }
        const Spread m = SpreadOf(medians), rm = SpreadOf(refMedians), p = SpreadOf(p99s), x = SpreadOf(maxima),
                     q = SpreadOf(ratios), l = SpreadOf(loads);
        const double blockUs = double(block) / kRate * 1e6;
        std::printf("  block %4d (%.1f us of audio)\n", block, blockUs);
        std::printf("    callback  median %.2f us  [%.2f - %.2f]  p99 %.2f us  max %.2f us\n", m.median * 1e6,
                    m.min * 1e6, m.max * 1e6, p.median * 1e6, x.median * 1e6);
        std::printf("    memcpy    median %.2f us  [%.2f - %.2f]  (%d x %d bytes)\n", rm.median * 1e6, rm.min * 1e6,
                    rm.max * 1e6, kChannels, block / 8);
        std::printf("    ours / memcpy  %.2f  (runs %.2f - %.2f)\n", q.median, q.min, q.max);
        std::printf("    Audio IO Time %3.2f%%  (runs %3.2f%% - %3.2f%%)\n", l.median, l.min, l.max);
    }
    std::filesystem::remove_all(base);
    return 0;
}
