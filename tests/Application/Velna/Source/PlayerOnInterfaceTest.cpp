// The multitrack player on the simulated interface at DSD64, as the recording application opens
// it: a take of two mono DSDIFF track files played through the device layer, the device's
// native DSD frames captured and decoded. At gain 1.0 the capture is the tracks' bytes; at
// gain 0.5 ffmpeg hears the tone of the capture 6.02 dB below the track's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AudioFileWriteBase.h"
#include "AudioSetting.h"
#include "DsdiffFileWrite.h"
#include "HighcrestFileUtil.h"
#include "MultipleMonoDsdiffFileRead.h"
#include "Preference.h"
#include "TevoAudioDeviceManager.h"
#include "common/velna/PlayerFixtures.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "platform/system/Preferences.h"
#include "support/AudioPeers.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace th_test_velna_player_on_interface {

using namespace platform;
using namespace platform::sim;

namespace {

// Plays a two-track take through the player and the device layer, and compares what the simulated
// interface captured with the tracks. SetUp opens the device while its clock runs freely, writes
// and opens the track files, lets the player fill, and then switches to a stepped clock and
// attaches the callback. After that, Cycle moves the audio: a device step makes PlayerCallback
// pull a block from the player, and the wait lets the player's thread prepare the next. The tests
// seek, wait for the refill, play, clear the capture and cycle until enough has arrived.
constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr uint32_t kRate = 2822400;
// One-bit samples, eight to a byte: 2822400 / 8 = 352800 bytes a second, so 1058400 bytes for each
// track.
constexpr size_t kTrackBytes = 3 * kRate / 8;  // 3 s

// The transport manager's part: the player's channels go to the first outputs, the others
// carry the silence pattern.
struct PlayerCallback : juce::AudioIODeviceCallback {
    explicit PlayerCallback(VelnaPlayer& p) : player(p) {}
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // The float pointers carry packed one-bit data, so the count is in samples, not in floats.
        player.Process(nullptr, const_cast<float**>(outputs), unsigned(numSamples));
        // Starts at the first channel the player does not fill. Without this the remaining outputs
        // would keep whatever their buffers held.
        for (int c = player.GetOutputChannels(); c < numOutputs; ++c)
            std::memset(outputs[c], 0x96, size_t(numSamples / 8));
    }
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override
    {
        // JUCE calls this before the first audio callback, so the player is already limited to the
        // device's active outputs when Process writes into them.
        player.LimitOutputChannels(uint16_t(device->getActiveOutputChannels().countNumberOfSetBits()));
    }
    void audioDeviceStopped() override {}
    VelnaPlayer& player;
};

class PlayerOnInterfaceTest : public SimHardwareTest {
protected:
    void SetUp() override
    {
        SimHardwareTest::SetUp();
        testsupport::useAsMessageThread();
        Preferences::setFolder(folder.path());
        qx = hal->addDevice(DeviceSpec::Interface(true));
        qx->setClockMode(ClockMode::FreeRunning);
        Preference::CreateInstance();
        AudioSetting::startup();
        manager = std::make_unique<juce::TevoAudioDeviceManager>();
        setting = std::make_unique<AudioSetting>(*manager);
        ASSERT_TRUE(setting->setDevice(kQx, 0, int(kRate)));
        // The take: a 1 kHz and a 1.1 kHz tone at half scale, one DSDIFF file each.
        for (uint16_t c = 0; c < 2; ++c) {
            tracks.push_back(playertest::toneBytes(kTrackBytes, 7 + c));
            const std::string path = folder.file("Take 1 Tr\xc3\xa4" "ck " + std::to_string(c + 1) + ".dff");
            CDsdiffFileWrite writer(4096);
            ASSERT_EQ(writer.OpenFile(testsupport::widen(path), kRate, 1, 1, 0), 0);
            const uint8_t* data[1] = {tracks[c].data()};
            // The length is counted in one-bit samples, hence eight times the bytes: 8467200 for
            // each track.
            ASSERT_EQ(writer.WriteAudioData(data, uint32_t(8 * kTrackBytes)), 8 * kTrackBytes);
            writer.CloseFile();
            // Checked after CloseFile, so an error raised while closing is caught as well.
            ASSERT_FALSE(writer.HasWriteError());
            ASSERT_TRUE(take.OpenNewChannel(testsupport::widen(path), 0.0f)) << testsupport::narrow(take.GetLastError());
        }
        player = std::make_unique<VelnaPlayer>(2);
        player->PrepareToPlay(1 << 20);
        ASSERT_TRUE(player->SetPlayerInput(&take, 0));
        // Filling happens in the background; the player must have data ready before the first
        // device cycle asks for it.
        ASSERT_TRUE(playertest::waitFor([&] { return !player->IsRefilling(); }));
        callback = std::make_unique<PlayerCallback>(*player);
        // Stops the free clock before the callback is attached, so no block is used up before a
        // test steps the device.
        qx->setClockMode(ClockMode::Stepped);
        manager->addAudioCallback(callback.get());
    }
    // The checks for null allow for a SetUp that stopped early at a failed assertion. The callback
    // is detached first, so the device no longer reaches into the player, and the player is
    // destroyed after the device manager.
    void TearDown() override
    {
        if (manager)
            manager->removeAudioCallback(callback.get());
        if (qx)
            qx->setClockMode(ClockMode::FreeRunning);
        setting.reset();
        manager.reset();
        player.reset();
        while (Preference::GetReferenceCount() > 0)
            Preference::ReleaseInstance();
        Preferences::setFolder("");
        SimHardwareTest::TearDown();
    }
    // One device cycle at a time, each after the processing thread has made the next block.
    bool Cycle(int cycles)
    {
        for (int i = 0; i < cycles; ++i) {
            // The count is read before the step. Read afterwards, it could already include the new
            // block, and the wait would then look for one more that never comes.
            const uint64_t made = player->GetPreparedBlocks();
            if (!qx->step(1))
                return false;
            if (!playertest::waitFor([&] { return player->GetPreparedBlocks() > made; }))
                return false;
        }
        return true;
    }
    bool CycleUntilDirect()
    {
        // Status 1 on both channels marks the direct path. The limit on cycles ends the test with
        // a failure if the player never gets there.
        for (int i = 0; i < 20000; ++i) {
            if (player->GetCurrentDsdSignalStatus(0) == 1 && player->GetCurrentDsdSignalStatus(1) == 1)
                return true;
            if (!Cycle(1))
                return false;
        }
        return false;
    }
    std::vector<uint8_t> Captured(uint32_t channel)
    {
        const auto format = qx->physicalFormat(false);
        // The capture interleaves the device's channels; the decoder picks one out as a plain run
        // of DSD bytes.
        return DecodeNative32(qx->capturedBytes(), format.mChannelsPerFrame, channel);
    }
    // The level of the 1 kHz tone in ffmpeg's decode of a one-channel DSF file of the bytes.
    double ToneLevel(const std::vector<uint8_t>& bytes, const std::string& name)
    {
        const std::string path = folder.file(name + ".dsf");
        {
            // The inner scope destroys the writer before ffmpeg opens the file.
            std::unique_ptr<CAudioFileWriteBase> writer(
                HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), "dsf", kRate, 1, 1, 0));
            EXPECT_NE(writer, nullptr);
            // The ASSERT macros cannot be used in a function that returns a value, so a failed
            // creation is reported above and left by hand here.
            if (!writer)
                return 0.0;
            const uint8_t* data[1] = {bytes.data()};
            EXPECT_EQ(writer->WriteAudioData(data, uint32_t(bytes.size() * 8)), uint32_t(bytes.size() * 8));
            writer->CloseFile();
        }
        const auto decoded = testsupport::ffmpegDecodeRaw(path, "f32le");
        EXPECT_TRUE(decoded.ok) << decoded.output;
        const std::string raw = folder.file(name + ".f32");
        EXPECT_TRUE(testsupport::writeFile(raw, decoded.bytes));
        // ffmpeg decodes DSD to one float per eight bits, so the rate passed is 352800. The script
        // drops a tenth at each end and keeps whole blocks of 10 ms, 3528 samples. Such a block
        // holds exactly ten cycles of 1 kHz and eleven of 1.1 kHz, so the sum measures the first
        // tone without leakage from the second. An amplitude of 0.5 gives -6.02 dB.
        const auto result = testsupport::runPython(
            "import sys, numpy as np\n"
            "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)\n"
            "fs = float(sys.argv[2])\n"
            "x = x[len(x) // 10: len(x) - len(x) // 10]\n"
            "m = int(fs / 100)\n"
            "x = x[:len(x) // m * m]\n"
            "t = np.arange(len(x)) / fs\n"
            "print(20 * np.log10(2 * np.abs(np.sum(x * np.exp(-2j * np.pi * 1000 * t))) / len(x)))\n",
            {raw, std::to_string(kRate / 8)});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        double level = 0.0;
        EXPECT_EQ(std::sscanf(result.output.c_str(), "%lf", &level), 1) << result.output;
        return level;
    }

    testsupport::TempDir folder;
    std::shared_ptr<SimDevice> qx;
    std::unique_ptr<juce::TevoAudioDeviceManager> manager;
    std::unique_ptr<AudioSetting> setting;
    std::vector<playertest::Bytes> tracks;
    // Declared before the player that reads from it, so it is destroyed after it.
    MultipleMonoDsdiffFileRead take;
    std::unique_ptr<VelnaPlayer> player;
    std::unique_ptr<PlayerCallback> callback;
};

TEST_F(PlayerOnInterfaceTest, UnityGainReachesTheDeviceAsTheTracksBytes)
{
    ASSERT_EQ(qx->switchValue(FourCC("TVOB")), 1u);
    // Positions count one-bit samples, so this is half a second in, byte 176400 of the track.
    player->SetCurTime(AudioTime(int64_t(kRate) / 2));  // away from the song fades
    ASSERT_TRUE(playertest::waitFor([&] { return !player->IsRefilling(); }));
    player->Play();
    ASSERT_TRUE(CycleUntilDirect());  // past the fade-in, back on the direct path
    ASSERT_TRUE(Cycle(2));            // and the block that made the change played
    qx->clearCapture();
    // The loop ends at 75000 frames or more, about 0.85 s at 88200 frames a second, which leaves
    // the capture well inside the three-second track.
    while (qx->capturedFrames() * 4 < 300000)  // native 32-bit frames: four bytes a channel
        ASSERT_TRUE(Cycle(1));
    for (uint32_t c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        const auto out = Captured(c);
        ASSERT_GT(out.size(), 100000u);
        if (c >= 2) {
            for (uint8_t b : out)
                ASSERT_EQ(b, 0x96);
            continue;
        }
        // The whole capture is one stretch of the track.
        const size_t at = playertest::find(tracks[c], out.data(), 256);
        ASSERT_NE(at, SIZE_MAX) << "the capture's start is not in the track";
        ASSERT_LE(at + out.size(), tracks[c].size());
        EXPECT_EQ(0, std::memcmp(out.data(), tracks[c].data() + at, out.size()));
    }
    EXPECT_EQ(player->GetLateBlocks(), 0u);
}

TEST_F(PlayerOnInterfaceTest, HalfGainIsReModulatedSixDecibelsDown)
{
    if (!testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    player->SetGain(0.5f);
    player->SetCurTime(AudioTime(int64_t(kRate) / 2));
    ASSERT_TRUE(playertest::waitFor([&] { return !player->IsRefilling(); }));
    player->Play();
    const int64_t start = player->GetCurTime().m_position;
    // A tenth of a second is 282240 samples.
    while (player->GetCurTime().m_position < start + int64_t(kRate) / 10)  // well past the fade-in
        ASSERT_TRUE(Cycle(1));
    // With the gain at 0.5 the status is 2, not the 1 of the direct path, since the bits cannot be
    // passed through unchanged.
    EXPECT_EQ(player->GetCurrentDsdSignalStatus(0), 2);
    qx->clearCapture();
    // Dividing by eight turns the sample position into a byte offset, and the loop below runs for
    // 352800 bytes, one second. It checks after every 50 cycles, so it may run slightly past.
    const int64_t from = player->GetCurTime().m_position / 8;
    while (player->GetCurTime().m_position / 8 < from + int64_t(kRate / 8))
        ASSERT_TRUE(Cycle(50));
    const auto out = Captured(0);
    ASSERT_GT(out.size(), kRate / 8 / 2);
    // Takes an equally long stretch of the track from about the same place. Exact alignment is not
    // needed, because the level of a steady tone does not depend on its phase.
    const std::vector<uint8_t> original(tracks[0].begin() + from, tracks[0].begin() + from + int64_t(out.size()));
    const double heard = ToneLevel(out, "capture");
    const double recorded = ToneLevel(original, "track");
    std::printf("tone: track %.3f dB, played at gain 0.5 %.3f dB, difference %.3f dB\n", recorded, heard,
                heard - recorded);
    // Halving the amplitude gives 20 * log10(0.5) = -6.02 dB.
    EXPECT_NEAR(heard - recorded, -6.02, 0.2);
}

}  // namespace

}  // namespace th_test_velna_player_on_interface
