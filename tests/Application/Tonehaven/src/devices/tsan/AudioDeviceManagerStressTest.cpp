// The device manager under ThreadSanitizer: PCM/DSD switches of the interface, rate and buffer
// changes, restarts and switches to another device while a processor plays on the IO thread,
// the processor is swapped from another thread and the watchdog samples the callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "MakerIds.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "THAudioDeviceManager.h"
#include "support/JuceTestSupport.h"

using namespace platform::sim;

namespace {

// Writes a block the size of the packed DSD data (valid at every rate) and counts its blocks.
struct Player : CTHAudioDeviceManagerProcessor {
    void audioDeviceIOCallback(const float**, int, float** outputs, int numOutputs, int numSamples) override {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                std::memset(outputs[c], 0x69, size_t(numSamples / 8));
        blocks.fetch_add(1);
    }
    std::atomic<uint64_t> blocks{0};
};

}  // namespace

TEST(AudioDeviceManagerStress, SwitchesRateChangesAndRestartsWhileAProcessorPlays) {
    testsupport::useAsMessageThread();
    SimHal& hal = SimHal::Install();
    hal.reset();
    SimUsb::instance().reset();
    auto qx = hal.addDevice(DeviceSpec::Interface(false));
    SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI, qx->uid(), 2);
    auto builtIn = hal.addDevice(DeviceSpec::BuiltIn());
    for (auto* device : {qx.get(), builtIn.get()})
        device->setClockMode(ClockMode::FreeRunning);
    {
        CTHAudioDeviceManager* manager = CTHAudioDeviceManager::getInstance();
        manager->initialize();
        Player first, second;
        auto blocks = [&] { return first.blocks.load() + second.blocks.load(); };
        // Some blocks reach a processor on the device's (new) IO thread.
        auto plays = [&] {
            const uint64_t from = blocks();
            return testsupport::pumpUntil([&] { return blocks() > from + 3; }, 5000);
        };
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            for (int i = 0; !done.load(); ++i) {
                manager->setProcessor(i % 2 ? &first : &second);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        const char* qxName = "TEVO Qx Audio Device";
        ASSERT_EQ(manager->open(qxName, qxName, 44100, 1, 1, 512), "");
        ASSERT_TRUE(plays());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            for (const double rate : {2822400.0, 44100.0, 96000.0, 2822400.0}) {
                ASSERT_EQ(manager->setSampleRate(rate, false), "") << rate;
                ASSERT_TRUE(plays()) << rate;
            }
            ASSERT_EQ(manager->restart(false), "");  // in place, at 2822400 Hz
            ASSERT_TRUE(plays());
            // Leaving the interface at a DSD rate, and coming back.
            ASSERT_EQ(manager->open("Built-in Audio", "", 48000, 0, 0, 0), "");
            ASSERT_TRUE(plays());
            ASSERT_EQ(manager->setBufferSize(256), "");
            ASSERT_TRUE(plays());
            ASSERT_EQ(manager->open(qxName, qxName, 44100, 1, 1, 1024), "");
            ASSERT_TRUE(plays());
        }
        done = true;
        swapper.join();
        manager->setProcessor(nullptr);
        manager->uninitialize();
        delete manager;
    }
    hal.reset();
    SimUsb::instance().reset();
    // The framework's timer thread ends before the process's statics go.
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
}
