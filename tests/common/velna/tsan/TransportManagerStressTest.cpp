// The recording window's transport manager under ThreadSanitizer: an audio thread calling the
// callback without pause while the message thread records and stops takes of fresh projects,
// plays and pauses the player each take becomes, swaps transports, toggles the settings mode
// and reads positions, with the storage guard checking every millisecond. Every take keeps
// what it was given; the sanitizer reports no race and nothing waits forever.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "TransportManager.h"
#include "VelnaDocument.h"
#include "platform/system/FileSystem.h"
#include "support/TestSupport.h"

namespace {

// A device with fixed answers and no hardware behind it. Its start does nothing, so the test's own
// audio thread drives the manager's callback, with the same 512 samples per block that the device
// reports.
class StressDevice : public juce::AudioIODevice {
public:
    StressDevice() : juce::AudioIODevice("Stress", "Stress") {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {2822400.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {512}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 512; }
    double getCurrentSampleRate() override { return 2822400.0; }
    int getCurrentBitDepth() override { return 1; }
    // The value 3 sets bits 0 and 1, which means two active channels, matching the two inputs and
    // outputs passed to the callback.
    juce::BigInteger getActiveOutputChannels() const override { return juce::BigInteger(3); }
    juce::BigInteger getActiveInputChannels() const override { return juce::BigInteger(3); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
};

// Supplies the manager with the current document and device, and records the length of each
// finished take. The vector has no lock, so it relies on recFinished arriving on the thread that
// reads it.
struct StressComponent : TransportManagerComponent {
    VelnaDocument* getDocument() override { return doc; }
    juce::AudioIODevice* getCurrentAudioDevice() override { return device; }
    float deviceDcOffsetLevel(juce::AudioIODevice*) override { return 0.0f; }
    void recFinished(int64_t length) override { lengths.push_back(length); }
    VelnaDocument* doc = nullptr;
    juce::AudioIODevice* device = nullptr;
    std::vector<int64_t> lengths;
};

}  // namespace

TEST(TransportManagerStress, TakesAndSwapsWhileTheCallbackRuns)
{
    testsupport::TempDir dir;
    // Shifting 64 left by 30 bits gives a simulated volume of 64 GiB, so the storage guard works
    // on a known size and not on the build machine's disk.
    platform::simulateVolume(dir.path(), platform::kExtMagic, uint64_t(64) << 30);
    StressDevice device;
    StressComponent component;
    component.device = &device;
    TransportManager manager(&component);
    manager.getStorageThread().intervalMs = 1;
    // The device must be announced before the audio thread starts, because the first callback may
    // come at once.
    manager.audioDeviceAboutToStart(&device);

    std::atomic<bool> quit{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
        std::vector<std::vector<float>> in(2, std::vector<float>(512)), out(2, std::vector<float>(512));
        // A block of 512 one-bit samples fills 64 bytes, so only that much of each float buffer
        // needs a pattern. The buffers are larger than the data they carry.
        for (auto& c : in)
            std::memset(c.data(), 0x5A, 64);
        const float* inputs[2] = {in[0].data(), in[1].data()};
        float* outputs[2] = {out[0].data(), out[1].data()};
        const juce::AudioIODeviceCallbackContext context{};
        while (!quit.load()) {
            manager.audioDeviceIOCallbackWithContext(inputs, 2, outputs, 2, 512, context);
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // Waits until the given number of further callbacks has completed, counted from the moment of
    // the call. It measures progress in blocks, not time, because the sanitizer slows threads
    // unpredictably.
    const auto waitBlocks = [&](uint64_t count) {
        const uint64_t until = blocks.load() + count;
        while (blocks.load() < until)
            std::this_thread::yield();
    };

    constexpr int kTakes = 2;  // the second replaces the first take's player by a recorder
    std::vector<std::unique_ptr<VelnaDocument>> docs;
    for (int take = 0; take < kTakes; ++take) {
        // The vector keeps the documents of earlier takes alive while component.doc moves on to
        // the new one.
        docs.push_back(std::make_unique<VelnaDocument>(juce::String(dir.path()), "Take " + juce::String(take), "DSD", 2,
                                                       "Stress", 512, 2822400));
        ASSERT_TRUE(juce::File(docs.back()->getWorkingDirectory()).createDirectory());
        // Set before createTransport, because the manager reaches the document through
        // getDocument.
        component.doc = docs.back().get();
        manager.createTransport(nullptr, true);  // the player of the previous take goes
        ASSERT_NE(manager.getRecorder(), nullptr);
        // The settings vary by take: the first records with settings mode on and DC removal off,
        // the second the other way round.
        manager.setAudioSettingMode(take % 2 == 0);
        ASSERT_TRUE(manager.record());
        waitBlocks(20);
        EXPECT_GT(manager.remainSecond(), 0.0);
        manager.removeDCFromPeakMeter(take % 2 == 1);
        EXPECT_NE(manager.getWaveformFiles(), nullptr);
        // Stopping a recording also turns the transport into a player for the same take, which the
        // next check relies on.
        ASSERT_TRUE(manager.stop(false));
        ASSERT_NE(manager.getPlayer(), nullptr);
        // Twenty blocks of 512 samples make at least 10240. The callback keeps running until stop,
        // so the take may be longer and no exact length is expected.
        EXPECT_GE(component.lengths.back(), 20 * 512);
        manager.play();
        waitBlocks(10);
        // The argument is true for take 0 and false for take 1, so both ways of stopping a player
        // are run.
        manager.stop(take % 3 == 0);
        manager.setAudioSettingMode(false);
    }
    quit = true;
    // The callback thread uses the manager and the buffers by reference, so it must end before the
    // test leaves this scope.
    audio.join();
    EXPECT_EQ(component.lengths.size(), size_t(kTakes));
    EXPECT_EQ(manager.getWaveformLoads(), 0);
    platform::clearSimulatedVolumes();
}
