// The device layer over the ALSA back end, with ALSA's file plug-in over the null PCM in place
// of a sound card: PCM, DoP and native DSD frames that the layer makes reach the PCM byte for
// byte, and capture from an input file reaches the callback exactly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AlsaHal.h"
#include "AudioObjectProperties.h"
#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "IOKit.h"
#include "MakerIds.h"
#include "CoreAudioInternalSupport.h"
#include "SimHardwareFixture.h"
#include "platform/hal/plugin/FakeCard.h"

using namespace internaltest;
using namespace platform;
using namespace platform::sim;
namespace fs = std::filesystem;

namespace {

std::vector<UInt8> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<UInt8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where a channel's callback stream begins in what the PCM received (the IO ran silent before
// the callback was attached), or npos.
size_t StreamStart(const std::vector<UInt8>& dsd, int channel) {
    for (size_t i = 0; i + 16 <= dsd.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < 16 && match; ++k)
            match = dsd[i + k] == StreamByte(channel, k);
        if (match)
            return i;
    }
    return std::string::npos;
}

// Keeps the first input samples of channel 0 and 1, interleaved.
class InputRecorder : public StreamCallback {
public:
    explicit InputRecorder(size_t samples) { input.reserve(samples); }
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const AudioIODeviceCallbackContext& context) override {
        if (numInputs >= 2)
            for (int k = 0; k < numSamples && input.size() < input.capacity(); ++k) {
                input.push_back(inputs[0][k]);
                input.push_back(inputs[1][k]);
            }
        StreamCallback::audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, numSamples, context);
    }
    std::vector<float> input;
};

class AlsaDeviceLayerTest : public SimHardwareTest {
protected:
    void SetUp() override {
        SimHardwareTest::SetUp();
        dir = fs::temp_directory_path() / ("th-alsa-layer-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        SimHardwareTest::TearDown();
        fs::remove_all(dir);
    }
    std::shared_ptr<SimDevice> Add(const std::string& name, const std::string& input = "") {
        std::string error;
        auto device = alsa::AddPcmDevice(*hal, alsa::FilePcmDevice(name, "file:" + name, Out().string(), input), &error);
        EXPECT_NE(device, nullptr) << error;
        return device;
    }
    fs::path Out() const { return dir / "played.raw"; }
    fs::path dir;
};

}  // namespace

TEST_F(AlsaDeviceLayerTest, PcmReachesThePcmAsExactIntegers) {
    auto sim = Add("File Out");
    ASSERT_NE(sim, nullptr);
    {
        TestDevice device(sim->id());
        sim->setClockMode(ClockMode::Stepped);
        ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 48000, 512), "");
        const auto format = sim->physicalFormat(false);
        ASSERT_EQ(format.mBitsPerChannel, 32u);  // S32_LE
        StreamCallback callback;
        device.start(&callback);
        ASSERT_TRUE(sim->step(4));
        device.stop();
        sim->setClockMode(ClockMode::FreeRunning);
        device.internal->stop(false);
    }
    const auto bytes = ReadAll(Out());
    ASSERT_GE(bytes.size(), 4u * 512 * 8);
    // The callback's ramp, (c + 1) / 16 + k / 65536, as 32-bit integers in each of 4 periods.
    size_t first = 0;
    while (first < bytes.size() && bytes[first] == 0)
        ++first;
    first -= first % 8;
    ASSERT_LE(first + 4 * 512 * 8, bytes.size());
    for (size_t n = 0; n < 4 * 512; ++n)
        for (int c = 0; c < 2; ++c) {
            int32_t v;
            std::memcpy(&v, bytes.data() + first + (n * 2 + size_t(c)) * 4, 4);
            const double expected = std::ldexp(double(float(c + 1) / 16.0f + float(n % 512) / 65536.0f), 31);
            ASSERT_EQ(double(v), expected) << n;
        }
}

// DoP (S32_LE frames 00 B1 B0 05 / 00 B3 B2 FA) at the carrier rate, and native DSD_U32_BE
// for a device named as the interface: the callback's DSD bytes, unchanged.
TEST_F(AlsaDeviceLayerTest, DsdReachesThePcmAsDopOrNativeFrames) {
    struct Case {
        const char* name;
        bool native;
    };
    for (const Case& c : {Case{"DoP File DAC", false}, Case{"TEVO Qx Audio Device", true}}) {
        SCOPED_TRACE(c.name);
        hal->reset();
        auto sim = Add(c.name);
        ASSERT_NE(sim, nullptr);
        int spf = 0;
        {
            TestDevice device(sim->id());
            device.internal->useFamilyDsdProcessors();
            spf = device.internal->getDsdSamplesPerFrame();
            sim->setClockMode(ClockMode::Stepped);  // null does not pace: no free-running clock
            ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 2822400, 1024 * spf), "");
            EXPECT_EQ(sim->nominalRate(), c.native ? 88200.0 : 176400.0);
            EXPECT_EQ(sim->switchValue(FourCC("TVOB")), c.native ? 1u : 0u);
            StreamCallback callback;
            callback.dsd = true;
            device.start(&callback);
            ASSERT_TRUE(sim->step(3));
            // Past the maker's muted start, if any.
            for (int i = 0; i < 50 && device.internal->getHandshakePhase() != CoreAudioInternal::kRunning; ++i)
                ASSERT_TRUE(sim->step(1));
            ASSERT_TRUE(sim->step(3));
            Stepper stepper(*sim);  // the maker's muted stop waits for cycles
            device.stop();
            device.internal->stop(false);
        }
        const auto bytes = ReadAll(Out());
        const auto format = PcmFormat(2, 32, false, !c.native, 0, 0).mFormat;
        ASSERT_EQ(bytes.size() % 8, 0u);
        const size_t perCycle = 1024 * size_t(spf) / 8;  // bytes per channel
        for (int channel = 0; channel < 2; ++channel) {
            std::vector<UInt8> dsd;
            std::vector<DopFrame> frames;
            if (c.native) {
                dsd = DecodeNative32(bytes, 2, UInt32(channel));
            } else {
                frames = DecodeDop(bytes, format, UInt32(channel));
                for (const auto& f : frames) {
                    dsd.push_back(f.first);
                    dsd.push_back(f.second);
                }
            }
            const size_t start = StreamStart(dsd, channel);
            ASSERT_NE(start, std::string::npos) << "channel " << channel;
            ASSERT_GE(dsd.size() - start, 3 * perCycle);
            for (size_t k = 0; k < 3 * perCycle; ++k)
                ASSERT_EQ(dsd[start + k], StreamByte(channel, k)) << "channel " << channel << ", byte " << k;
            if (c.native)
                continue;
            // Little-endian S32 DoP words: 00, the later byte, the earlier byte, the marker
            // (05 and FA in turn).
            for (size_t i = start / 2; i < (start + 3 * perCycle) / 2; ++i) {
                const UInt8* word = bytes.data() + (i * 2 + size_t(channel)) * 4;
                ASSERT_EQ(word[0], 0x00) << i;
                ASSERT_EQ(word[1], dsd[2 * i + 1]) << i;
                ASSERT_EQ(word[2], dsd[2 * i]) << i;
                if (i > start / 2)
                    ASSERT_EQ(word[3], frames[i - 1].marker == 0x05 ? 0xFA : 0x05) << i;
                else
                    ASSERT_TRUE(word[3] == 0x05 || word[3] == 0xFA);
            }
            // From the first word to the close, the stop and the muted stop included, every
            // word the PCM got is DoP-marked, the markers alternating: no zero word drops the
            // DAC out of DSD.
            for (size_t i = 0; i < frames.size(); ++i) {
                ASSERT_TRUE(frames[i].marker == 0x05 || frames[i].marker == 0xFA) << i << " of " << frames.size();
                if (i > 0) {
                    ASSERT_NE(frames[i].marker, frames[i - 1].marker) << i;
                }
            }
        }
        fs::remove(Out());
    }
}

TEST_F(AlsaDeviceLayerTest, CaptureFromAnInputFileReachesTheCallbackExactly) {
    const fs::path in = dir / "source.raw";
    { std::ofstream(in, std::ios::binary).put(0); }
    auto sim = Add("File Recorder", in.string());
    ASSERT_NE(sim, nullptr);
    TestDevice device(sim->id());
    sim->setClockMode(ClockMode::Stepped);
    ASSERT_EQ(device.internal->reopen(Bits(3), Bits(0), 96000, 256), "");
    const auto format = sim->physicalFormat(true);
    ASSERT_EQ(format.mBitsPerChannel, 32u);
    // 24-bit values in 32-bit slots (as a 24-bit source arrives in S32_LE): exact as floats.
    std::vector<int32_t> source;
    for (int k = 0; k < 4 * 256; ++k)
        for (int c = 0; c < 2; ++c)
            source.push_back(int32_t(uint32_t((k * 7919 + c * 104729) % (1 << 24) - (1 << 23)) << 8));
    {
        std::ofstream out(in, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size() * 4));
    }
    InputRecorder callback(source.size());
    device.start(&callback);
    ASSERT_TRUE(sim->step(5));
    device.stop();
    sim->setClockMode(ClockMode::FreeRunning);
    device.internal->stop(false);
    ASSERT_EQ(callback.input.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i)
        ASSERT_EQ(callback.input[i], float(std::ldexp(double(source[i]), -31))) << i;
}

TEST_F(AlsaDeviceLayerTest, FailingPcmCallsGiveTheLayersTextsAndNeverHang) {
    auto sim = Add("Hostile Out");
    ASSERT_NE(sim, nullptr);
    TestDevice device(sim->id());
    sim->setClockMode(ClockMode::Stepped);
    // A rate or a format the hardware refuses.
    alsa::FailPcmCalls(alsa::PcmCall::HwParams, EINVAL, 2);
    EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 96000, 512), "Couldn't change sample rate");
    alsa::ClearPcmFaults();
    alsa::FailPcmCalls(alsa::PcmCall::Format, EINVAL, 2);
    EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 48000, 512), "Couldn't change physical format");
    alsa::ClearPcmFaults();
    ASSERT_EQ(device.internal->reopen(Bits(0), Bits(3), 48000, 512), "");

    // Busy elsewhere: the start fails at once, nothing plays, and the host is told which
    // device and why.
    StreamCallback callback;
    alsa::FailPcmCalls(alsa::PcmCall::Open, EBUSY, 1);
    const auto began = Clock::now();
    device.start(&callback);
    EXPECT_FALSE(device.isPlaying());
    EXPECT_LT(Millis(began), 2000.0);
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        ASSERT_EQ(callback.errors.size(), 1);
        EXPECT_EQ(callback.errors[0], "Hostile Out is in use by another program");
    }
    EXPECT_EQ(device.internal->getStartError(), "Hostile Out is in use by another program");
    device.stop();
    // Any other failing start names the device and the reason too.
    alsa::FailPcmCalls(alsa::PcmCall::HwParams, EIO, 1);
    device.start(&callback);
    EXPECT_FALSE(device.isPlaying());
    {
        std::lock_guard<std::mutex> lock(callback.mutex);
        ASSERT_EQ(callback.errors.size(), 2);
        EXPECT_TRUE(callback.errors[1].startsWith("Hostile Out ")) << callback.errors[1];
    }
    device.stop();
    alsa::ClearPcmFaults();

    // An underrun is recovered; then the device vanishes mid-play: the IO stops, and stopping
    // and closing return.
    device.start(&callback);
    ASSERT_TRUE(device.isPlaying());
    alsa::FailPcmCalls(alsa::PcmCall::Write, EPIPE, 1);
    ASSERT_TRUE(sim->step(2));
    alsa::FailPcmCalls(alsa::PcmCall::Write, ENODEV, 1);
    sim->step(1, 500);
    EXPECT_TRUE(WaitFor([&] { return !sim->isRunning(); }));
    const uint64_t cycles = callback.cycles.load();
    EXPECT_FALSE(sim->step(1, 100));
    EXPECT_EQ(callback.cycles.load(), cycles);
    const auto stopping = Clock::now();
    device.stop();
    device.internal->stop(false);
    EXPECT_LT(Millis(stopping), 2000.0);
}

// The DAC is switched to native DSD by a vendor request through libusb; a DAC that is not
// attached fails the DSD open with the layer's text.
TEST_F(AlsaDeviceLayerTest, AMissingUsbDeviceFailsTheNativeDsdOpen) {
    auto sim = Add("TEVO 2ch 1bit Audio Device");
    ASSERT_NE(sim, nullptr);
    if (UsbDevicePresent(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7))
        GTEST_SKIP() << "the DAC is attached";
    const UInt32 token = RegisterUsbAudioEngine(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, 1, sim->uid());
    {
        TestDevice device(sim->id());
        device.internal->useFamilyDsdProcessors();
        sim->setClockMode(ClockMode::Stepped);
        EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 2822400, 0), "Couldn't switch the device to native DSD");
        // The card is given back (hold released, its PCM closed) until the next open.
        EXPECT_EQ(sim->hogOwner(), -1);
        EXPECT_EQ(device.internal->reopen(Bits(0), Bits(3), 44100, 0), "");
    }
    UnregisterUsbAudioEngine(token);
}

// The layer's volume and mute through the framework device, on a card with a playback mixer
// (the fake card's control plug-in) and on one without: the host's mute is the card's playback
// switch, a DSD open raises the card's volume to unity and the close gives the user's back;
// without an element the same calls change nothing and the device plays.
TEST_F(AlsaDeviceLayerTest, TheLayersVolumeAndMuteReachTheCardsMixer) {
    for (bool element : {true, false}) {
        SCOPED_TRACE(element ? "playback element" : "no playback element");
        hal->reset();
        fakecard::FakeCard card((dir / "card.state").string(), element);
        std::string error;
        auto sim = alsa::AddPcmDevice(*hal,
                                      alsa::FilePcmDevice("DoP File DAC", "file:dop", Out().string(), "",
                                                          {fakecard::FakeCard::kControlName, card.configuration()}),
                                      &error);
        ASSERT_NE(sim, nullptr) << error;
        const auto volume = PropertyAddress(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0);
        ASSERT_EQ(AudioObjectHasProperty(sim->id(), &volume), Boolean(element));
        if (element) {
            ASSERT_EQ(SetPropertyValue(sim->id(), volume, Float32(0.5f)), noErr);
        }
        const int32_t userRaw = element ? 128 : 200;
        {
            CoreAudioIODeviceType type;
            type.scanForDevices();
            std::unique_ptr<AudioIODevice> made(type.createDevice("DoP File DAC", ""));
            auto* device = dynamic_cast<CoreAudioIODevice*>(made.get());
            ASSERT_NE(device, nullptr);
            TevoAudioIODevice& host = *device;
            host.SetMacMute(true);
            EXPECT_EQ(card.state().playbackSwitch[0].load(), element ? 0 : 1);
            EXPECT_EQ(card.state().playbackSwitch[1].load(), element ? 0 : 1);
            host.SetMacMute(false);
            EXPECT_EQ(card.state().playbackSwitch[0].load(), 1);

            sim->setClockMode(ClockMode::Stepped);  // null does not pace
            ASSERT_EQ(device->open({}, Bits(3), 2822400, 16 * 512), "");
            EXPECT_EQ(sim->nominalRate(), 176400.0);  // DoP
            EXPECT_EQ(card.state().volume[0].load(), element ? 255 : 200);
            EXPECT_EQ(card.state().volume[1].load(), element ? 255 : 200);
            StreamCallback callback;
            callback.dsd = true;
            device->start(&callback);
            ASSERT_TRUE(sim->step(4));
            ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() >= 1; }, 20000));
            device->stop();
            Stepper stepper(*sim);
            device->close();
        }
        EXPECT_EQ(card.state().volume[0].load(), userRaw);
        EXPECT_EQ(card.state().volume[1].load(), userRaw);
        EXPECT_EQ(card.state().playbackSwitch[0].load(), 1);
        if (!element) {
            EXPECT_EQ(card.state().writes.load(), 0u);
        }
        // What the callback gave reached the PCM as DoP words.
        const auto bytes = ReadAll(Out());
        const auto dop = DecodeDop(bytes, PcmFormat(2, 32, false, true, 0, 0).mFormat, 0);
        EXPECT_NE(StreamStart([&] {
                      std::vector<UInt8> dsd;
                      for (const auto& f : dop) {
                          dsd.push_back(f.first);
                          dsd.push_back(f.second);
                      }
                      return dsd;
                  }(),
                              0),
                  std::string::npos);
        hal->reset();
        fs::remove(Out());
    }
}
