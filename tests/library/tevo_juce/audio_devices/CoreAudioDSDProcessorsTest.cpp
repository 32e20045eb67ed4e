#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CoreAudioDSDProcessors.h"
#include "RealTimeProbe.h"
#include "SimHal.h"

using namespace juce;

namespace {

// The bytes of a float DoP word from the top byte down, as a 32-bit integer format receives it.
std::vector<uint8_t> WordBytes(float f) {
    const int32_t word = int32_t(std::lround(double(f) * 2147483648.0));
    return {uint8_t(uint32_t(word) >> 24), uint8_t(uint32_t(word) >> 16), uint8_t(uint32_t(word) >> 8),
            uint8_t(word)};
}

}  // namespace

TEST(CoreAudioDSDProcessorsTest, DopWithMarkersAlternatesPerChannelAcrossBlocks) {
    CoreAudioDSDOutputProcessorDsdToDoPFrames dop(2);
    const uint8_t dsd[] = {0x12, 0x34, 0x56, 0x78};
    float out[4] = {9, 9, 9, 9};
    ASSERT_EQ(dop.process(dsd, out, 0, 2, 32), 2u);  // stride 2: frames land on 0 and 2
    EXPECT_EQ(WordBytes(out[0]), (std::vector<uint8_t>{0x05, 0x12, 0x34, 0x00}));
    EXPECT_EQ(WordBytes(out[2]), (std::vector<uint8_t>{0xFA, 0x56, 0x78, 0x00}));
    EXPECT_EQ(out[1], 9.0f);
    EXPECT_EQ(out[0], float(0x05123400) * 4.656613e-10f);  // exact: the word times 2^-31
    ASSERT_EQ(dop.process(dsd, out, 0, 1, 16), 1u);          // the next block starts with 05 again
    EXPECT_EQ(WordBytes(out[0])[0], 0x05);
    ASSERT_EQ(dop.process(dsd, out, 1, 1, 17), 1u);          // 17 samples make one frame; channel 1 is fresh
    EXPECT_EQ(WordBytes(out[0])[0], 0x05);
    ASSERT_EQ(dop.process(dsd, out, 0, 1, 16), 1u);  // channel 0 goes on from its own count
    EXPECT_EQ(WordBytes(out[0])[0], 0xFA);
    EXPECT_EQ(dop.process(dsd, out, 0, 1, 15), 0u);  // less than a frame: nothing
    out[0] = 7;
    EXPECT_EQ(dop.process(dsd, out, 2, 1, 16), 0u);  // a channel the packer was not sized for
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(dop.getFormatBitDepth(), 32);
    EXPECT_FALSE(dop.getFormatIsInteger());
    EXPECT_EQ(dop.getDsdSamplesPerFrame(), 16);

    // Two packers (two devices) keep their own counts.
    CoreAudioDSDOutputProcessorDsdToDoPFrames other(2);
    other.process(dsd, out, 0, 1, 16);
    EXPECT_EQ(WordBytes(out[0])[0], 0x05);
}

TEST(CoreAudioDSDProcessorsTest, DopWithoutMarkerAndDopInput) {
    CoreAudioDSDOutputProcessorDsdToDoPFramesWithoutDsdMarker plain;
    const uint8_t dsd[] = {0xFF, 0x80};
    float out[1];
    ASSERT_EQ(plain.process(dsd, out, 0, 1, 16), 1u);
    EXPECT_EQ(WordBytes(out[0]), (std::vector<uint8_t>{0x00, 0xFF, 0x80, 0x00}));

    CoreAudioDSDOutputProcessorDsdToDoPFrames dop(1);
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
    float words[2];
    dop.process(bytes, words, 0, 1, 32);
    CoreAudioDSDInputProcessorDoPFramesToDsd in;
    uint8_t back[4] = {0};
    ASSERT_EQ(in.process(words, back, 0, 1, 2), 32u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));

    // Limits and rounding: full scale and beyond, halfway cases (ties to even), NaN.
    struct Case {
        float in;
        uint8_t first, second;
    };
    const Case cases[] = {
        {1.0f, 0xFF, 0xFF},                               // 2^31 limited to 2^31 - 1
        {-4.0f, 0x00, 0x00},                              // -2^31
        {float(0x00ABCD80) / 2147483648.0f, 0xAB, 0xCD},  // exact
        {float(0x7FFF) / 2147483648.0f * 256 + 0.5f / 2147483648.0f * 256, 0x7F, 0xFF},
        {NAN, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        uint8_t out2[2] = {0x55, 0x55};
        in.process(&c.in, out2, 0, 1, 1);
        EXPECT_EQ(out2[0], c.first) << c.in;
        EXPECT_EQ(out2[1], c.second) << c.in;
    }
}

TEST(CoreAudioDSDProcessorsTest, Native16And32BitFrames) {
    CoreAudioDSDOutputProcessorDsdToNative16bitFrames out16;
    const uint8_t dsd[] = {0x01, 0x80};
    float f;
    ASSERT_EQ(out16.process(dsd, &f, 0, 1, 16), 1u);
    EXPECT_EQ(f, -32767.0f / 32768.0f);

    CoreAudioDSDInputProcessorDsdNative16bitFramesToDsd in16;
    struct Case {
        float in;
        uint8_t low, high;
    };
    const Case cases[] = {{1.0f, 0xFF, 0x7F},           {-1.0f, 0x00, 0x80},
                          {-32767.0f / 32768, 0x01, 0x80}, {2.5f / 32768, 0x02, 0x00},
                          {3.5f / 32768, 0x04, 0x00},   {-9.0f, 0x00, 0x80}};
    for (const Case& c : cases) {
        uint8_t b[2];
        ASSERT_EQ(in16.process(&c.in, b, 0, 1, 1), 16u);
        EXPECT_EQ(b[0], c.low) << c.in;
        EXPECT_EQ(b[1], c.high) << c.in;
    }

    CoreAudioDSDOutputProcessorDsdToNative32bitIntegerFrames out32;
    const uint8_t four[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    float slots[4] = {0, 0, 0, 0};
    ASSERT_EQ(out32.process(four, slots, 0, 2, 64), 2u);
    EXPECT_EQ(out32.process(four, slots, 0, 2, 31), 0u);
    uint8_t raw[16];
    std::memcpy(raw, slots, 16);
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(std::vector<uint8_t>(raw + 8, raw + 12), (std::vector<uint8_t>{0x9A, 0xBC, 0xDE, 0xF0}));
    EXPECT_TRUE(out32.getFormatIsInteger());
    EXPECT_EQ(out32.getDsdSamplesPerFrame(), 32);

    CoreAudioDSDInputProcessorDsdNative32bitIntegerFramesToDsd in32;
    uint8_t back[8];
    ASSERT_EQ(in32.process(slots, back, 0, 2, 2), 64u);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), std::vector<uint8_t>(four, four + 8));
}

// Two 12-channel DoP devices playing at once through the simulated hardware: each channel of
// each device alternates 05/FA from its first frame on, block after block, and the packers
// run inside the IO cycle without allocating, locking or sleeping.
TEST(CoreAudioDSDProcessorsTest, TwoTwelveChannelDopDevicesAlternateOnEveryChannel) {
    using namespace platform;
    using namespace platform::sim;
    constexpr UInt32 kChannels = 12, kFrames = 64, kCycles = 3;
    SimHal& hal = SimHal::Install();
    hal.reset();

    struct Player {
        std::shared_ptr<SimDevice> device;
        CoreAudioDSDOutputProcessorDsdToDoPFrames packer{int(kChannels)};
        std::vector<std::vector<uint8_t>> dsd;  // per channel, one block
        AudioDeviceIOProcID proc = nullptr;
        static OSStatus Proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                             AudioBufferList* out, const AudioTimeStamp*, void* client) {
            auto* self = static_cast<Player*>(client);
            auto* device = static_cast<float*>(AudioBufferListBuffers(out)[0].mData);
            for (UInt32 c = 0; c < kChannels; ++c)
                self->packer.process(self->dsd[c].data(), device + c, uint16_t(c), kChannels, kFrames * 16);
            return noErr;
        }
    };
    Player players[2];
    for (int d = 0; d < 2; ++d) {
        DeviceSpec spec = DeviceSpec::DopDac();
        spec.uid += std::to_string(d);
        spec.outputStreams[0].channels = kChannels;
        for (auto& f : spec.outputStreams[0].formats)
            f = PcmFormat(kChannels, f.mFormat.mBitsPerChannel, false, true, 44100, 384000);
        spec.rate = 176400;
        spec.bufferFrames = kFrames;
        players[d].device = hal.addDevice(spec);
        players[d].device->setClockMode(ClockMode::Stepped);
        for (UInt32 c = 0; c < kChannels; ++c)
            players[d].dsd.push_back(std::vector<uint8_t>(kFrames * 2, uint8_t(0x10 * d + c)));
        ASSERT_EQ(AudioDeviceCreateIOProcID(players[d].device->id(), &Player::Proc, &players[d], &players[d].proc),
                  noErr);
        ASSERT_EQ(AudioDeviceStart(players[d].device->id(), players[d].proc), noErr);
    }
    rtprobe::reset();
    for (UInt32 cycle = 0; cycle < kCycles; ++cycle)
        for (auto& p : players)
            ASSERT_TRUE(p.device->step(1));
    EXPECT_EQ(rtprobe::counts().total(), 0u);

    for (int d = 0; d < 2; ++d) {
        auto& p = players[d];
        AudioDeviceStop(p.device->id(), p.proc);
        const auto format = p.device->physicalFormat(false);
        EXPECT_EQ(format.mBitsPerChannel, 24u);
        const auto capture = p.device->capturedBytes();
        for (UInt32 c = 0; c < kChannels; ++c) {
            const auto frames = DecodeDop(capture, format, c);
            ASSERT_EQ(frames.size(), kFrames * kCycles);
            for (size_t i = 0; i < frames.size(); ++i) {
                ASSERT_EQ(frames[i].marker, i % 2 ? 0xFA : 0x05) << "device " << d << " channel " << c << " frame " << i;
                ASSERT_EQ(frames[i].first, uint8_t(0x10 * d + c));
            }
        }
    }
    hal.reset();
}
