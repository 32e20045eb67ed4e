// The DSD-output player behind the device manager on simulated DACs: a unity-gain DSD song
// reaches the device bit-exact (DoP with its markers unbroken, native 16 and 32 bits); a device
// removed mid-play and a rate the device refuses leave the player stopped and told, not hung.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// Stands in for the host between the manager and the player: a device that stops (removed,
// switched or its restart failed) stops the player.
struct DeviceWatch : CTHAudioDeviceManagerListener {
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override
    {
        ++stops;
        player->OutputStopped();
    }
    void audioDeviceReopenFailed() override
    {
        ++reopenFailed;
        player->OutputStopped();
    }
    CAudioFilePlayerDsdOutputX* player = nullptr;
    std::atomic<int> starts{0}, stops{0}, reopenFailed{0};
};

struct TransportListener : CAudioFileTransportListener {
    void OnAudioFileTransportStopped(CAudioFileTransport*) override { ++stopped; }
    void OnAudioFileTransportErrorOccured(CAudioFileTransport*) override { ++errors; }
    std::atomic<int> stopped{0}, errors{0};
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
    // Stepped only once the device runs at the song's rate: the switch from 44100 Hz stops
    // it, and a stepped clock that nobody steps never answers the maker's muted stop.
    ASSERT_EQ(manager->open(name, "", 44100, 0, 0, 512), "");
    ASSERT_EQ(manager->setSampleRate(kDsd64, false), "");
    device.setClockMode(ClockMode::Stepped);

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

// A 3 s DSD song played on the DoP DAC through the manager, with the host's watch on the device.
struct PlayingSetup {
    explicit PlayingSetup(CTHAudioDeviceManager* m)
        : manager(m), input(kDsd64, {DsdTone(kDsd64, 3.0, 1000.0, 0.5), DsdTone(kDsd64, 3.0, 1500.0, 0.5)})
    {
        player.SetOutputSampleRate(float(kDsd64));
        player.AddListener(&listener);
        EXPECT_TRUE(player.SetPlayerInput(&input));
        watch.player = &player;
        processor.player = &player;
    }
    ~PlayingSetup()
    {
        manager->setProcessor(nullptr);
        manager->RemoveListener(&watch);
        player.EjectInputFile();
    }
    // Opens the DAC at DSD64, then plays until 0.3 s in; false when either fails.
    bool Start()
    {
        if (manager->open("DoP USB DAC", "", 44100, 0, 0, 512) != "" || manager->setSampleRate(kDsd64, false) != "")
            return false;
        manager->AddListener(&watch);
        manager->setProcessor(&processor);
        player.Play();
        return testsupport::pumpUntil([&] { return player.GetState() == 1 && player.GetCurTimeSecond() > 0.3; }, 5000);
    }
    CTHAudioDeviceManager* manager;
    DsdSong input;
    CAudioFilePlayerDsdOutputX player{2};
    TransportListener listener;
    DeviceWatch watch;
    PlayerProcessor processor;
};

TEST_F(DsdOutputPlayerOnDevicesTest, ADeviceRemovedMidPlayStopsThePlayerAndItIsToldWithoutAHang)
{
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    manager->initialize();
    PlayingSetup s(manager);
    ASSERT_TRUE(s.Start());
    const int stopsBefore = s.watch.stops.load();

    dop->unplug();
    const auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return s.watch.stops.load() > stopsBefore || s.watch.reopenFailed.load() > 0; }, 8000));
    EXPECT_EQ(s.player.GetState(), 0);
    EXPECT_EQ(s.listener.stopped.load(), 1);
    EXPECT_EQ(s.listener.errors.load(), 0);
    const double at = s.player.GetCurTimeSecond();
    EXPECT_GT(at, 0.3);
    EXPECT_LT(at, 3.0);
    // The host can go on: eject without waiting for a fade no block would carry.
    EXPECT_TRUE(s.player.CanEjectCurrentSong());
    EXPECT_TRUE(s.player.EjectInputFile());
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(3));
}

TEST_F(DsdOutputPlayerOnDevicesTest, ARateTheDeviceRefusesLeavesThePlayerIdleWithTheManagersText)
{
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    manager->initialize();
    PlayingSetup s(manager);
    ASSERT_TRUE(s.Start());

    dop->failPropertySets(platform::kAudioDevicePropertyNominalSampleRate, platform::kAudioHardwareUnspecifiedError, 100);
    const juce::String text = manager->setSampleRate(5644800.0, false);
    EXPECT_EQ(text, "Couldn't change sample rate");  // for the host to show
    // The manager went back to the rate in force; the player stopped with the device and stays.
    ASSERT_NE(manager->getCurrentDevice(), nullptr);
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), double(kDsd64));
    EXPECT_EQ(s.player.GetState(), 0);
    EXPECT_EQ(s.player.GetOutputSampleRate(), float(kDsd64));
    EXPECT_EQ(s.listener.stopped.load(), 1);
    EXPECT_EQ(s.listener.errors.load(), 0);
    EXPECT_TRUE(s.player.CanEjectCurrentSong());
    // Idle on the running device: its DoP words carry the silence pattern, markers unbroken.
    testsupport::pumpMessages(50);
    dop->clearCapture();
    testsupport::pumpMessages(100);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(DecodeDopChannel(*dop, 0, bytes));
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0x96; }));
}

}  // namespace
