// The DSD-output player behind the device manager on a simulated DoP DAC: a unity-gain DSD
// song reaches the device's DoP words bit-exact, the markers unbroken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "AudioFilePlayerDsdOutputX.h"
#include "THAudioDeviceManager.h"
#include "common/daw/player/DsdPlayerTestSupport.h"
#include "file/AudioPlayerInput.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace platform::sim;

namespace {

using namespace dsdplayertest;

struct PlayerProcessor : CTHAudioDeviceManagerProcessor {
    void audioDeviceIOCallback(const float**, int, float** outputs, int, int numSamples) override
    {
        player->Process(nullptr, outputs, uint32_t(numSamples));
    }
    CAudioFilePlayerDsdOutputX* player = nullptr;
};

class DsdOutputPlayerOnDevicesTest : public SimHardwareTest {
protected:
    void SetUp() override
    {
        SimHardwareTest::SetUp();
        testsupport::useAsMessageThread();
        platform::setResourcesFolder(resources.path());
        manager = CTHAudioDeviceManager::getInstance();
    }
    void TearDown() override
    {
        delete CTHAudioDeviceManager::getInstanceWithoutCreating();
        platform::setResourcesFolder("");
        SimHardwareTest::TearDown();
    }

    testsupport::TempDir preferences, resources;
    ScopedEnv preferencesEnv{"TONEHAVEN_PREFERENCES", preferences.path().c_str()};
    CTHAudioDeviceManager* manager = nullptr;
};

TEST_F(DsdOutputPlayerOnDevicesTest, UnitySongReachesTheDopDacBitExact)
{
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    dop->setClockMode(ClockMode::Stepped);
    manager->initialize();
    ASSERT_EQ(manager->open("DoP USB DAC", "", 44100, 0, 0, 512), "");
    ASSERT_EQ(manager->setSampleRate(kDsd64, false), "");

    const std::vector<std::vector<uint8_t>> song = {DsdTone(kDsd64, 1.5, 1000.0, 0.5), DsdTone(kDsd64, 1.5, 1500.0, 0.5)};
    DsdSong input(kDsd64, song);
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(kDsd64));
    ASSERT_TRUE(player.SetPlayerInput(&input));
    PlayerProcessor processor;
    processor.player = &player;
    manager->setProcessor(&processor);
    dop->clearCapture();
    player.Play();
    // Stepped a little at a time, so that the reader thread is never outrun.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.GetState() == 0 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(dop->step(4));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (player.GetState() != 0 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(dop->step(8));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(player.GetState(), 0) << "the song did not end";
    manager->setProcessor(nullptr);

    for (platform::UInt32 channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        const auto frames = DecodeDop(dop->capturedBytes(), dop->physicalFormat(false), channel);
        ASSERT_GT(frames.size(), size_t(kDsd64 / 16));
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < frames.size(); ++i) {
            // The markers alternate without a break, silence included.
            ASSERT_EQ(frames[i].marker, frames[0].marker == 0x05 ? (i % 2 ? 0xFA : 0x05) : (i % 2 ? 0x05 : 0xFA))
                << "frame " << i;
            bytes.push_back(frames[i].first);
            bytes.push_back(frames[i].second);
        }
        // The song's bytes, unchanged from the direct path after the fade-in until the last 50 ms.
        const auto& s = song[channel];
        const size_t probe = s.size() / 2;
        const auto it = std::search(bytes.begin(), bytes.end(), s.begin() + probe, s.begin() + probe + 32);
        ASSERT_NE(it, bytes.end());
        const size_t at = size_t(it - bytes.begin());
        ASSERT_GE(at, probe - kDsd64 * 3 / 80);
        const size_t from = kDsd64 * 3 / 80;                    // 0.3 s into the song
        const size_t to = s.size() - kDsd64 / 8 / 10;           // 0.1 s before its end
        EXPECT_TRUE(std::equal(s.begin() + from, s.begin() + to, bytes.begin() + (at - probe) + from));
    }
    player.EjectInputFile();
}

}  // namespace
