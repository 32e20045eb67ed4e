// The recording window's audio callback while its main component records an 8-track take at
// DSD256 (11289600 Hz, blocks of 4096): the time of each block on a paced audio thread, once
// with the message thread idle (the component's timer stopped) and once with the 50 ms timer
// running and the whole component repainted at each tick, the two alternating in the same run.
// Printed: the callback's median and 99th percentile in both (median, min and max over 5 runs,
// --runs=N for more) and the ratio busy / idle at p99, which should stay at or below 1.2.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Application/Velna/VelnaBenchDevice.h"
#include "BenchSupport.h"
#include "PeerBench.h"
#include "TransportManager.h"
#include "VelnaDocument.h"
#include "gui/VelnaComponent.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::Percentile;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr double kRate = 11289600;
constexpr int kChannels = 8;
constexpr int kBlock = 4096;
constexpr double kSeconds = 1.0;

// The component over the bench device; no dialog is shown.
class BenchComponent : public Velna::VelnaComponent {
public:
    juce::AudioIODevice* getCurrentAudioDevice() override { return &device; }
    void confirmProjectAudioDevice() override {}
    void showMessage(const juce::String&, const juce::String&) override {}
    void showQuickLauncher(int) override {}
    benchsupport::VelnaBenchDevice device{kRate, kChannels, kBlock};
};

// One take of kSeconds; the message thread idles or runs the timer and repaints meanwhile.
std::vector<double> OneTake(const std::string& folder, bool busy) {
    BenchComponent c;
    c.getStartupTimer()->launchOnFire = false;
    c.setDocument(new VelnaDocument(juce::String(folder), "Bench", "DSD", kChannels, "Bench", kBlock, int(kRate)));
    TransportManager& m = *c.getTransportManager();
    m.audioDeviceAboutToStart(&c.device);
    if (!busy) c.stopTimer();
    if (!m.record()) return {};
    const size_t bytes = size_t(kBlock) / 8;
    std::vector<std::vector<float>> in(kChannels, std::vector<float>(size_t(kBlock))),
        out(kChannels, std::vector<float>(size_t(kBlock)));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (int ch = 0; ch < kChannels; ++ch) {
        auto* p = reinterpret_cast<uint8_t*>(in[size_t(ch)].data());
        for (size_t k = 0; k < bytes; ++k) p[k] = uint8_t(k * 131 + size_t(ch) * 7);
        inputs.push_back(in[size_t(ch)].data());
        outputs.push_back(out[size_t(ch)].data());
    }
    std::vector<double> times;
    std::atomic<bool> done{false};
    std::thread audio([&] {
        const int blocks = int(kRate * kSeconds / kBlock);
        const juce::AudioIODeviceCallbackContext context{};
        auto next = Clock::now();
        for (int b = 0; b < blocks; ++b) {
            const auto t0 = Clock::now();
            m.audioDeviceIOCallbackWithContext(inputs.data(), kChannels, outputs.data(), kChannels, kBlock, context);
            times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kBlock) / kRate));
            while (Clock::now() < next) {
            }
        }
        done = true;
    });
    auto lastPaint = Clock::now();
    while (!done) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        if (busy && Clock::now() - lastPaint >= std::chrono::milliseconds(50)) {
            lastPaint = Clock::now();
            juce::Image image = c.createComponentSnapshot(c.getLocalBounds());
            juce::ignoreUnused(image);
        }
    }
    audio.join();
    c.performStop();
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0) runs = std::max(5, std::atoi(argv[i] + 7));
    juce::ScopedJuceInitialiser_GUI gui;
    const auto base = std::filesystem::temp_directory_path() / ("th-main-component-bench-" + std::to_string(::getpid()));
    std::printf("Main component: callback of an %d-track take at DSD256, blocks of %d, %d runs of %.1f s each way\n",
                kChannels, kBlock, runs, kSeconds);
    std::vector<double> idleMedian, idleP99, busyMedian, busyP99, ratios;
    for (int r = 0; r < runs; ++r) {
        double p99[2] = {0, 0};
        for (bool busy : {false, true}) {
            const auto folder = base / (std::to_string(r) + (busy ? "-busy" : "-idle"));
            std::filesystem::create_directories(folder);
            const std::vector<double> t = OneTake(folder.string(), busy);
            std::filesystem::remove_all(folder);
            if (t.empty()) {
                std::fprintf(stderr, "the take did not start (free space?)\n");
                return 1;
            }
            (busy ? busyMedian : idleMedian).push_back(Percentile(t, 0.5));
            (busy ? busyP99 : idleP99).push_back(Percentile(t, 0.99));
            p99[busy ? 1 : 0] = Percentile(t, 0.99);
        }
        ratios.push_back(p99[1] / p99[0]);
    }
    const Spread im = SpreadOf(idleMedian), ip = SpreadOf(idleP99), bm = SpreadOf(busyMedian), bp = SpreadOf(busyP99),
                 q = SpreadOf(ratios);
    std::printf("  idle (reference)   median %.2f us [%.2f - %.2f]  p99 %.2f us [%.2f - %.2f]\n", im.median * 1e6,
                im.min * 1e6, im.max * 1e6, ip.median * 1e6, ip.min * 1e6, ip.max * 1e6);
    std::printf("  timer + repaint    median %.2f us [%.2f - %.2f]  p99 %.2f us [%.2f - %.2f]\n", bm.median * 1e6,
                bm.min * 1e6, bm.max * 1e6, bp.median * 1e6, bp.min * 1e6, bp.max * 1e6);
    std::printf("  ours / reference at p99  %.2f  (runs %.2f - %.2f; at most 1.2 expected)\n", q.median, q.min, q.max);
    std::filesystem::remove_all(base);
    return 0;
}
