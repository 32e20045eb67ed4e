// Start, stop and reopen against the ALSA back end's IO thread, under ThreadSanitizer: the
// port opened by the starter and reopened, driven and closed by the clock thread. The PCM is
// the file plug-in over null, writing to /dev/null (null does not pace: the clock runs free).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../CoreAudioInternalSupport.h"
#include "AlsaHal.h"
#include "AudioObjectProperties.h"
#include "SimHal.h"
#include "../../../../platform/hal/plugin/FakeCard.h"

using namespace internaltest;
using namespace platform;
using namespace platform::sim;

TEST(AlsaStress, StartStopAndReopenAgainstTheIOThread) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    std::string error;
    auto sim = alsa::AddPcmDevice(hal, alsa::FilePcmDevice("DoP Stress", "stress", "/dev/null", ""), &error);
    ASSERT_NE(sim, nullptr) << error;
    sim->setClockMode(ClockMode::RealTime);  // paced by the PCM alone
    {
        TestDevice device(sim->id());
        device.internal->useFamilyDsdProcessors();
        BigInteger stereo;
        stereo.setRange(0, 2, true);
        for (int round = 0; round < 4; ++round) {
            const double rate = round % 2 ? 2822400 : 48000;
            StreamCallback callback;
            callback.dsd = round % 2 == 1;
            ASSERT_EQ(device.internal->reopen(BigInteger(), stereo, rate, 512 * (1 + round % 3)), "");
            device.start(&callback);
            ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 3; }, 60000));
            device.stop();
            device.internal->stop(false);
        }
    }
    hal.reset();
    MessageManager::deleteInstance();
}

// Rates and formats tested by property sets while the IO thread drives the PCM: a test never
// touches the running handle, and what runs stays accepted.
TEST(AlsaStress, RateAndFormatSetsAgainstTheRunningIO) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    std::string error;
    auto sim = alsa::AddPcmDevice(hal, alsa::FilePcmDevice("Probe Stress", "probe", "/dev/null", ""), &error);
    ASSERT_NE(sim, nullptr) << error;
    sim->setClockMode(ClockMode::RealTime);  // paced by the PCM alone
    {
        TestDevice device(sim->id());
        BigInteger stereo;
        stereo.setRange(0, 2, true);
        ASSERT_EQ(device.internal->reopen(BigInteger(), stereo, 48000, 512), "");
        StreamCallback callback;
        device.start(&callback);
        ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 3; }, 60000));
        const auto streams = GetPropertyArray<AudioStreamID>(
            sim->id(), PropertyAddress(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeOutput));
        ASSERT_FALSE(streams.empty());
        AudioStreamBasicDescription format{};
        ASSERT_EQ(GetPropertyValue(streams[0], PropertyAddress(kAudioStreamPropertyPhysicalFormat), format), noErr);
        std::thread sets([&] {
            for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(SetPropertyValue(sim->id(), PropertyAddress(kAudioDevicePropertyNominalSampleRate), Float64(48000)),
                          noErr);
                EXPECT_EQ(SetPropertyValue(streams[0], PropertyAddress(kAudioStreamPropertyPhysicalFormat), format), noErr);
            }
        });
        sets.join();
        const uint64_t cycles = callback.cycles.load();
        ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > cycles + 3; }, 60000));
        device.stop();
        device.internal->stop(false);
    }
    hal.reset();
    MessageManager::deleteInstance();
}

// The card's mixer read again by the watcher while properties set it and another program
// changes it, with the IO thread running: the mixer has its own lock and the IO thread never
// touches it.
TEST(AlsaStress, MixerChecksAgainstPropertySetsAndTheIOThread) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    const std::string state =
        (std::filesystem::temp_directory_path() / ("th-tsan-card-" + std::to_string(::getpid()))).string();
    {
        fakecard::FakeCard card(state, true);
        const alsa::PcmDevice pcm = alsa::FilePcmDevice("Mixer Stress", "alsa:THFake:0", "/dev/null", "",
                                                        {fakecard::FakeCard::kControlName, card.configuration()});
        alsa::DeviceWatcher watcher(hal, [pcm] { return std::vector<alsa::PcmDevice>{pcm}; }, std::chrono::hours(1));
        auto sim = hal.deviceNamed("Mixer Stress");
        ASSERT_NE(sim, nullptr);
        sim->setClockMode(ClockMode::RealTime);  // paced by the PCM alone
        const auto volume = PropertyAddress(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0);
        const auto mute = PropertyAddress(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput);
        TestDevice device(sim->id());
        BigInteger stereo;
        stereo.setRange(0, 2, true);
        ASSERT_EQ(device.internal->reopen(BigInteger(), stereo, 48000, 512), "");
        StreamCallback callback;
        device.start(&callback);
        std::thread checks([&] {
            for (int i = 0; i < 100; ++i) {
                card.changeOutside(i % 256, (i * 7) % 256, i % 2, 1);
                watcher.update();
            }
        });
        for (int i = 0; i < 100; ++i) {
            SetPropertyValue(sim->id(), volume, Float32(float(i % 11) / 10.0f));
            SetPropertyValue(sim->id(), mute, UInt32(i % 2));
        }
        checks.join();
        ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 3; }, 10000));
        ASSERT_EQ(SetPropertyValue(sim->id(), volume, Float32(1.0f)), noErr);
        EXPECT_EQ(card.state().volume[0].load(), 255);
        device.stop();
        device.internal->stop(false);
    }
    hal.reset();
    std::filesystem::remove(state);
    MessageManager::deleteInstance();
}
