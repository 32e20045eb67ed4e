// The players and the PCM recorder behind the device manager on ALSA devices of the file
// plug-in over the null PCM (no sound card): a sox sine played by the PCM-output player reaches
// the PCM as sox decodes it; a DSF played by the DSD-output player reaches it as DoP words or,
// on the interface, as native DSD_U32_BE frames carrying what our reader delivers; a capture
// from an input file is recorded into a WAV equal to the source, also when the device vanishes
// mid-recording. Null does not pace: the clock is stepped and only bytes are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "AlsaHal.h"
#include "AudioFilePlayerDsdOutputX.h"
#include "AudioFilePlayerPcmOutputX.h"
#include "AudioFileRecorderPcm.h"
#include "ManagerFixture.h"
#include "common/daw/player/DsdPlayerTestSupport.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/AudioFileWriteFactory.h"
#include "file/DsfFileRead.h"
#include "file/DsfFileWrite.h"
#include "file/HighcrestFileUtil.h"
#include "library/tevo_juce/audio_devices/CoreAudioInternalSupport.h"
#include "library/tevo_juce/audio_devices/DevicePlayers.h"
#include "support/TestSupport.h"

using namespace platform;
using namespace platform::sim;
using testsupport::TempDir;

namespace {

// Hands each IO cycle to a transport (a player or a recorder) and counts the frames it was
// given while `counting` is on.
struct TransportProcessor : CTHAudioDeviceManagerProcessor {
    void audioDeviceIOCallback(const float** inputs, int, float** outputs, int, int numSamples) override
    {
        if (transport)
            transport->Process(inputs, outputs, uint32_t(numSamples));
        if (counting.load())
            delivered.fetch_add(uint64_t(numSamples));
    }
    CAudioFileTransport* transport = nullptr;
    std::atomic<bool> counting{false};
    std::atomic<uint64_t> delivered{0};
};

class AlsaChainTest : public ManagerOnSimHardwareTest {
protected:
    void TearDown() override
    {
        alsa::ClearPcmFaults();
        ManagerOnSimHardwareTest::TearDown();
    }
    // A file-plug-in device playing into `played` (and capturing from `input` when given),
    // known to the manager, its clock stepped by the test.
    std::shared_ptr<SimDevice> Add(const std::string& name, const std::string& input = "")
    {
        std::string error;
        auto device = alsa::AddPcmDevice(*hal, alsa::FilePcmDevice(name, "file:" + name, played, input), &error);
        EXPECT_NE(device, nullptr) << error;
        if (device)
            device->setClockMode(ClockMode::Stepped);
        manager->initialize();
        return device;
    }

    void PlaysDsf(const char* name, bool native);
    void Records(bool vanish);

    TempDir dir;
    const std::string played = dir.file("gespielt.raw");
};

TEST_F(AlsaChainTest, PcmPlayerWritesASoxSineAsSoxDecodesIt)
{
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    const std::string wav = dir.file("sinus 48k ä.wav");
    const std::vector<uint8_t> sox = playertest::SoxSine(wav);
    ASSERT_EQ(sox.size(), size_t(12000 * 2 * 4));
    auto device = Add("File Monitor");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(manager->open("File Monitor", "", 48000, 0, 0, 512), "");
    ASSERT_EQ(device->physicalFormat(false).mBitsPerChannel, 32u);  // S32_LE

    std::unique_ptr<CAudioFileReadBase> reader(
        HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(wav), true));
    ASSERT_NE(reader, nullptr);
    CAudioFilePlayerPcmOutputX player(2);
    player.SetOutputSampleRate(48000.0f);
    ASSERT_TRUE(player.SetPlayerInput(reader.get()));
    TransportProcessor processor;
    processor.transport = &player;
    manager->setProcessor(&processor);
    player.Play();
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetState() == 0; })) << "the song did not end";
    ASSERT_TRUE(device->step(2));
    manager->setProcessor(nullptr);
    player.EjectInputFile();
    manager->close();

    // The sine starts at zero: find sox's second frame on, then the whole song from the frame
    // before it, with silence around.
    const auto bytes = testsupport::readFile(played);
    auto at = std::search(bytes.begin(), bytes.end(), sox.begin() + 8, sox.begin() + 8 + 256);
    ASSERT_NE(at, bytes.end());
    const size_t start = size_t(at - bytes.begin()) - 8;
    ASSERT_EQ(start % 8, 0u);
    ASSERT_LE(start + sox.size(), bytes.size());
    EXPECT_TRUE(std::equal(sox.begin(), sox.end(), bytes.begin() + long(start))) << "played bytes differ from sox's";
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + long(start), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + long(start + sox.size()), bytes.end(), [](uint8_t b) { return b == 0; }));
}

// A 1.5 s DSD64 DSF through our writer, played by the DSD-output player on a DoP DAC (S32_LE
// words 00 B1 B0 05 / 00 B3 B2 FA) and on the interface (DSD_U32_BE, four bytes of a channel
// per frame): between fade-in and fade-out the PCM carries the bytes our reader delivers.
void AlsaChainTest::PlaysDsf(const char* name, bool native)
{
    using namespace dsdplayertest;
    const std::string dsf = dir.file("ton.dsf");
    {
        const std::vector<std::vector<uint8_t>> song = {DsdTone(kDsd64, 1.5, 1000.0, 0.5),
                                                        DsdTone(kDsd64, 1.5, 1500.0, 0.5)};
        CDsfFileWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(dsf), kDsd64, 1, 2, 0), 0);
        const uint8_t* channels[2] = {song[0].data(), song[1].data()};
        ASSERT_EQ(writer.WriteAudioData(channels, uint32_t(song[0].size() * 8)), song[0].size() * 8);
        writer.CloseFile();
    }
    std::vector<std::vector<uint8_t>> delivered(2);
    {
        CDsfFileRead reader;
        ASSERT_EQ(reader.OpenFile(testsupport::widen(dsf)), 0);
        const auto samples = uint32_t(reader.GetNumSamples());
        for (auto& channel : delivered)
            channel.resize(samples / 8);
        uint8_t* channels[2] = {delivered[0].data(), delivered[1].data()};
        ASSERT_EQ(reader.ReadAudioData(channels, samples, 0), samples);
    }

    auto device = Add(name);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(manager->open(name, "", kDsd64, 0, 0, 0), "");
    EXPECT_EQ(device->switchValue(FourCC("TVOB")), native ? 1u : 0u);
    EXPECT_EQ(device->nominalRate(), native ? 88200.0 : 176400.0);  // DSD_U32_BE, or DoP in S32_LE
    const auto format = device->physicalFormat(false);
    EXPECT_EQ(format.mBitsPerChannel, 32u);

    std::unique_ptr<CAudioFileReadBase> reader(
        HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(dsf), true));
    ASSERT_NE(reader, nullptr);
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(kDsd64));
    ASSERT_TRUE(player.SetPlayerInput(reader.get()));
    TransportProcessor processor;
    processor.transport = &player;
    manager->setProcessor(&processor);
    player.Play();
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetState() != 0; }));
    ASSERT_TRUE(PlayUntil(*device, player, [&] { return player.GetState() == 0; })) << "the song did not end";
    manager->setProcessor(nullptr);
    player.EjectInputFile();
    {
        internaltest::Stepper stepper(*device);  // the maker's muted stop waits for cycles
        manager->close();
    }

    const auto bytes = testsupport::readFile(played);
    ASSERT_EQ(bytes.size() % 8, 0u);
    for (UInt32 channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        std::vector<uint8_t> got;
        if (native) {
            got = DecodeNative32(bytes, 2, channel);
        } else {
            // From the first marker on, every word of the channel is 00, the later byte,
            // the earlier byte, the marker, the markers alternating without a break.
            auto isZero = [](uint8_t b) { return b == 0; };
            auto marker = [&](size_t frame) { return bytes[frame * 8 + channel * 4 + 3]; };
            size_t first = 0;
            while (first * 8 < bytes.size() && marker(first) != 0x05 && marker(first) != 0xFA)
                ++first;
            ASSERT_LT(first * 8, bytes.size()) << "no DoP marker";
            const uint8_t other = marker(first) == 0x05 ? 0xFA : 0x05;
            for (size_t i = first; i * 8 < bytes.size(); ++i) {
                const uint8_t* word = bytes.data() + i * 8 + channel * 4;
                // Once the IO stopped, the device's last cycles before it closed were plain zeros.
                if (word[3] == 0x00 && std::all_of(bytes.begin() + long(i * 8), bytes.end(), isZero))
                    break;
                ASSERT_EQ(word[0], 0x00) << "frame " << i;
                ASSERT_EQ(word[3], (i - first) % 2 == 0 ? marker(first) : other) << "frame " << i;
                got.push_back(word[2]);
                got.push_back(word[1]);
            }
        }
        const auto& s = delivered[channel];
        const size_t probe = s.size() / 2;
        const auto it = std::search(got.begin(), got.end(), s.begin() + long(probe), s.begin() + long(probe) + 32);
        ASSERT_NE(it, got.end());
        const size_t at = size_t(it - got.begin());
        const size_t from = kDsd64 * 3 / 80;           // 0.3 s into the song
        const size_t to = s.size() - kDsd64 / 8 / 10;  // 0.1 s before its end
        ASSERT_GE(at, probe - from);
        EXPECT_TRUE(std::equal(s.begin() + long(from), s.begin() + long(to), got.begin() + long(at - probe + from)));
    }
}

// A 96 kHz 24-bit sox file arriving as S32_LE from an input file, recorded into a WAV: the
// whole source, or (vanish) until the capture fails with -ENODEV part-way, when the host stops
// the recorder. The file reads as a WAV of exactly the frames delivered, equal to the source's.
void AlsaChainTest::Records(bool vanish)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffprobe") || !testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox, ffprobe or ffmpeg missing";
    constexpr uint32_t kPeriod = 256, kPeriods = 160;
    const std::string source = dir.file("quelle.wav"), input = dir.file("quelle.s32");
    testsupport::runOrFail("sox -R -r 96000 -n -b 24 -c 2 " + testsupport::shellQuote(source) + " synth " +
                           std::to_string(kPeriod * kPeriods) + "s pinknoise sine 997 vol 0.5");
    testsupport::runOrFail("sox " + testsupport::shellQuote(source) + " -t s32 " + testsupport::shellQuote(input));
    const auto reference = testsupport::readFile(input);
    ASSERT_EQ(reference.size(), size_t(kPeriod) * kPeriods * 8);

    auto device = Add("File Recorder", input);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(manager->open("File Recorder", "File Recorder", 96000, 0, 0, kPeriod), "");
    ASSERT_EQ(device->physicalFormat(true).mBitsPerChannel, 32u);

    const std::string path = dir.file(std::string("Aufnahme ") + (vanish ? "weg" : "ganz") + ".wav");
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), "WAV", 96000, 24, 2, 0));
    ASSERT_NE(writer, nullptr);
    CAudioFileRecorderPcm recorder(2);
    recorder.SetRecorderOutput(writer.get(), 0.0);
    recorder.Play();
    TransportProcessor processor;
    processor.transport = &recorder;
    processor.counting = true;
    manager->setProcessor(&processor);
    if (vanish) {
        ASSERT_TRUE(device->step(kPeriods / 2 + 3));
        alsa::FailPcmCalls(alsa::PcmCall::Read, ENODEV, 1);
        device->step(1, 500);
        EXPECT_TRUE(internaltest::WaitFor([&] { return !device->isRunning(); }));
        EXPECT_FALSE(device->step(1, 100));
    } else {
        ASSERT_TRUE(device->step(kPeriods));
    }
    const auto stopping = std::chrono::steady_clock::now();
    recorder.Stop();
    manager->setProcessor(nullptr);
    manager->close();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    ASSERT_TRUE(recorder.IsWriterReleased());
    EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kNoError);
    writer->CloseFile();

    const uint64_t frames = processor.delivered.load();
    EXPECT_EQ(frames, vanish ? uint64_t(kPeriods / 2 + 3) * kPeriod : uint64_t(kPeriods) * kPeriod);
    const auto probe = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts "
                                        "-of default=nw=1:nk=1 " + testsupport::shellQuote(path));
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(std::stoull(probe.output), frames);
    const std::string raw = dir.file("aufnahme.s32");
    testsupport::runOrFail("ffmpeg -v error -y -i " + testsupport::shellQuote(path) + " -f s32le -acodec pcm_s32le " +
                           testsupport::shellQuote(raw));
    const auto recorded = testsupport::readFile(raw);
    ASSERT_EQ(recorded.size(), frames * 8);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), reference.begin())) << "recorded samples differ";
}

TEST_F(AlsaChainTest, DsdPlayerWritesADsfAsDopWords)
{
    PlaysDsf("DoP File DAC", false);
}

TEST_F(AlsaChainTest, DsdPlayerWritesADsfAsNativeFramesToTheInterface)
{
    PlaysDsf("TEVO Qx Audio Device", true);
}

TEST_F(AlsaChainTest, CaptureFromAnInputFileIsRecordedIntoAWavEqualToTheSource)
{
    Records(false);
}

TEST_F(AlsaChainTest, DeviceVanishingMidRecordingLeavesTheDeliveredFramesInAValidFile)
{
    Records(true);
}

}  // namespace
