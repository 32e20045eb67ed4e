// The DSD-output player behind the device manager on a simulated DoP DAC: a unity-gain DSD
// song reaches the device's DoP words bit-exact, the markers unbroken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "AudioFilePlayerDsdOutputX.h"
#include "ManagerFixture.h"
#include "THAudioDeviceManager.h"
#include "common/daw/player/DsdPlayerTestSupport.h"
#include "file/AudioPlayerInput.h"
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

using DsdOutputPlayerOnDevicesTest = ManagerOnSimHardwareTest;

// What reached a device of one channel, as DSD bytes; false when its framing broke.
using Decoder = std::function<bool(SimDevice&, platform::UInt32, std::vector<uint8_t>&)>;

bool DecodeDopChannel(SimDevice& device, platform::UInt32 channel, std::vector<uint8_t>& bytes)
{
    const auto frames = DecodeDop(device.capturedBytes(), device.physicalFormat(false), channel);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The markers alternate without a break, silence included.
        const uint8_t expected = (frames[0].marker == 0x05) == (i % 2 == 0) ? 0x05 : 0xFA;
        if (frames[i].marker != expected) {
            ADD_FAILURE() << "DoP marker broken at frame " << i;
            return false;
        }
        bytes.push_back(frames[i].first);
        bytes.push_back(frames[i].second);
    }
    return true;
}

// Plays a 1.5 s unity-gain DSD64 song on the device and compares what it received with the
// song: unchanged from the direct path after the fade-in until the fade-out of the last 50 ms.
void PlaysBitExact(CTHAudioDeviceManager* manager, SimDevice& device, const std::string& name, const Decoder& decode)
{
    device.setClockMode(ClockMode::Stepped);
    ASSERT_EQ(manager->open(name, "", 44100, 0, 0, 512), "");
    ASSERT_EQ(manager->setSampleRate(kDsd64, false), "");

    const std::vector<std::vector<uint8_t>> song = {DsdTone(kDsd64, 1.5, 1000.0, 0.5), DsdTone(kDsd64, 1.5, 1500.0, 0.5)};
    DsdSong input(kDsd64, song);
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(kDsd64));
    ASSERT_TRUE(player.SetPlayerInput(&input));
    PlayerProcessor processor;
    processor.player = &player;
    manager->setProcessor(&processor);
    device.clearCapture();
    player.Play();
    ASSERT_TRUE(PlayUntil(device, player, [&] { return player.GetState() != 0; }));
    ASSERT_TRUE(PlayUntil(device, player, [&] { return player.GetState() == 0; }))
        << "the song did not end";
    manager->setProcessor(nullptr);

    for (platform::UInt32 channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(decode(device, channel, bytes));
        const auto& s = song[channel];
        const size_t probe = s.size() / 2;
        const auto it = std::search(bytes.begin(), bytes.end(), s.begin() + probe, s.begin() + probe + 32);
        ASSERT_NE(it, bytes.end());
        const size_t at = size_t(it - bytes.begin());
        const size_t from = kDsd64 * 3 / 80;           // 0.3 s into the song
        const size_t to = s.size() - kDsd64 / 8 / 10;  // 0.1 s before its end
        ASSERT_GE(at, probe - from);
        EXPECT_TRUE(std::equal(s.begin() + from, s.begin() + to, bytes.begin() + (at - probe) + from));
    }
    player.EjectInputFile();
}

TEST_F(DsdOutputPlayerOnDevicesTest, UnitySongReachesADopDacBitExact)
{
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    manager->initialize();
    PlaysBitExact(manager, *dop, "DoP USB DAC", DecodeDopChannel);
}

TEST_F(DsdOutputPlayerOnDevicesTest, UnitySongReachesANative16BitDacBitExact)
{
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    manager->initialize();
    PlaysBitExact(manager, *dac, "TEVO 2ch 1bit Audio Device", [](SimDevice& d, platform::UInt32 c, std::vector<uint8_t>& b) {
        b = DecodeNative16(d.capturedBytes(), d.physicalFormat(false).mChannelsPerFrame, c);
        return true;
    });
}

TEST_F(DsdOutputPlayerOnDevicesTest, UnitySongReachesANative32BitInterfaceBitExact)
{
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    AddUsb(*qx, MakerIds::kUsbProductIdIloI);
    manager->initialize();
    PlaysBitExact(manager, *qx, "TEVO Qx Audio Device", [](SimDevice& d, platform::UInt32 c, std::vector<uint8_t>& b) {
        b = DecodeNative32(d.capturedBytes(), d.physicalFormat(false).mChannelsPerFrame, c);
        return true;
    });
}

}  // namespace
