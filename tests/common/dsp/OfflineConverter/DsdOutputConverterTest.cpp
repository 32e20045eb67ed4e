// The DSD-output offline converter on sources and sinks in memory: the chain of each rate pair,
// the block sizes and rebuilds, the writes while songs are joined, the end of every stream
// (flushed tail, ramp to rest, switch into the silence pattern), the bit-exact copy of a DSD
// song with its re-modulated fades, peaks, and the inputs that could break it (short and empty
// songs, partial blocks, cancel at every step).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "AudioFileConverterDsdOutput.h"
#include "ConverterChainTables.h"
#include "MemorySource.h"
#include "Sdm5thCIFB.h"
#include "common/dsp/RecordingOutput.h"

namespace {

constexpr uint32_t kDsd64 = 2822400, kDsd128 = 5644800, kDsd256 = 11289600;
constexpr uint32_t kSettle = CAudioFileConverterDsdOutput::kSettleSamples;

std::vector<float> Tone(size_t n, double rate, double amplitude = 0.5, double frequency = 1000.0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency / rate * double(i)));
    return v;
}

// Stereo DSD of a tone, made by the modulator (its start-up left out, as in a recording).
std::vector<std::vector<uint8_t>> DsdTone(double seconds, uint32_t rate = kDsd64, double amplitude = 0.25)
{
    const size_t lead = 8192, n = size_t(seconds * rate) / 8 * 8;
    const std::vector<float> x = Tone(n + lead, rate, amplitude);
    CSdm5thCIFB sdm(2);
    sdm.EnableDither(false);
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>((n + lead) / 8));
    const float* in[2] = {x.data(), x.data()};
    uint8_t* bits[2] = {out[0].data(), out[1].data()};
    sdm.Process(in, bits, int(n + lead));
    for (auto& c : out)
        c.erase(c.begin(), c.begin() + lead / 8);
    // The right channel inverted, so that the channels differ.
    for (auto& b : out[1])
        b = uint8_t(~b);
    return out;
}

// A sink of packed DSD that records every write and may act before it.
class DsdSink : public RecordingOutput {
public:
    DsdSink(uint32_t rate, uint16_t channels) : RecordingOutput(rate, 1, channels) {}
    std::function<void(uint32_t)> onWrite;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        if (onWrite)
            onWrite(count);
        return RecordingOutput::WriteAudioData(channels, count);
    }
    std::vector<std::vector<uint8_t>> bytes() const
    {
        std::vector<std::vector<uint8_t>> out(m_channels);
        for (const auto& blk : blocks)
            for (uint16_t c = 0; c < m_channels; ++c)
                out[c].insert(out[c].end(), blk.b[c].begin(), blk.b[c].end());
        return out;
    }
    size_t samples() const { return bytes()[0].size() * 8; }
};

// The mean of the bits (+1 / -1) over windows of 1024 samples from byte `from` to `to`: the
// largest absolute value, a crude low-pass level (a 1 kHz tone at 0.25 gives about 0.5, the
// rest state about 0).
double LargestWindowMean(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t w = from; w + 128 <= to; w += 128) {
        int sum = 0;
        for (size_t i = w; i < w + 128; ++i)
            sum += 2 * __builtin_popcount(bytes[i]) - 8;
        worst = std::max(worst, std::fabs(double(sum) / 1024.0));
    }
    return worst;
}

// Opens the protected steps for the tests.
class Probe : public CAudioFileConverterDsdOutput {
public:
    using CAudioFileConverterDsdOutput::CAudioFileConverterDsdOutput;
    using CAudioFileConverterDsdOutput::PreProcess;
    CConverterDsdOutputDspBase* chain() const { return static_cast<CConverterDsdOutputDspBase*>(GetConverterChain()); }
};

std::unique_ptr<MemorySource> FloatSong(uint32_t rate, size_t samples, double amplitude = 0.5)
{
    const std::vector<float> t = Tone(samples, rate, amplitude);
    return std::make_unique<MemorySource>(rate, std::vector<std::vector<float>>{t, t});
}

}  // namespace

TEST(DsdOutputConverter, ChainIndexBlockSizeAndQuality)
{
    const uint32_t sources[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, kDsd64, kDsd128, kDsd256};
    const uint32_t destinations[] = {kDsd64, kDsd128, kDsd256};
    for (int s = 0; s < 11; ++s)
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(CAudioFileConverterDsdOutput::GetConvertModeIndex(sources[s], destinations[d]), s * 3 + d);
    EXPECT_EQ(CAudioFileConverterDsdOutput::GetConvertModeIndex(kDsd128, kDsd64), 27);
    EXPECT_EQ(CAudioFileConverterDsdOutput::GetConvertModeIndex(44100, 44100), -1);
    EXPECT_EQ(CAudioFileConverterDsdOutput::GetConvertModeIndex(22050, kDsd64), -1);
    EXPECT_EQ(CAudioFileConverterDsdOutput::GetConvertModeIndex(kDsd64, 1411200), -1);

    struct Case {
        uint32_t in, out, block;
        int32_t index;
    } cases[] = {{44100, kDsd64, 512, 0}, {kDsd128, kDsd64, 8192, 27}, {kDsd64, kDsd64, 8192, 24},
                 {kDsd256, kDsd256, 8192, 32}, {96000, kDsd256, 276, 11}};
    for (const Case& c : cases) {
        auto song = FloatSong(c.in, 1000);
        DsdSink sink(c.out, 2);
        CAudioFileConverterDsdOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(song.get(), &sink, false)) << c.in;
        EXPECT_EQ(converter.GetChainIndex(), c.index);
        EXPECT_EQ(converter.GetBlockSize(), c.block) << c.in << " -> " << c.out;
        EXPECT_STREQ(converter_chains::DsdChainClassName(c.index), converter_chains::DsdChainClassName(c.index));
        // A quality change rebuilds every chain but those of one DSD rate in and out.
        const uint32_t builds = converter.GetChainBuildCount();
        converter.SetConverterQuality(1);
        const bool sameRate = c.index == 24 || c.index == 28 || c.index == 32;
        EXPECT_EQ(converter.GetChainBuildCount(), builds + (sameRate ? 0 : 1)) << c.index;
        EXPECT_EQ(converter.GetChainIndex(), c.index);
        EXPECT_EQ(converter.GetBlockSize(), c.block);
    }

    // Rates outside the table and more channels than the chain holds are refused.
    auto low = FloatSong(22050, 100);
    DsdSink sink(kDsd64, 2), pcmSink(44100, 2);
    CAudioFileConverterDsdOutput converter(2);
    EXPECT_FALSE(converter.SetAudioFiles(low.get(), &sink, false));
    EXPECT_EQ(converter.GetChainIndex(), -1);
    auto ok = FloatSong(44100, 100);
    EXPECT_FALSE(converter.SetAudioFiles(ok.get(), &pcmSink, false));
    const std::vector<float> t = Tone(100, 44100);
    MemorySource six(44100, std::vector<std::vector<float>>(6, t));
    DsdSink sixSink(kDsd64, 6);
    CAudioFileConverterDsdOutput wide(6);
    EXPECT_FALSE(wide.SetAudioFiles(&six, &sixSink, false));
}

// After priming, the modulator is at rest while the filters keep the song's start.
TEST(DsdOutputConverter, PrimingEndsWithTheModulatorAtRest)
{
    for (uint32_t rate : {44100u, kDsd128}) {
        SCOPED_TRACE(rate);
        std::unique_ptr<MemorySource> song;
        if (rate == kDsd128)
            song = std::make_unique<MemorySource>(rate, DsdTone(0.05, rate));
        else
            song = FloatSong(rate, 4000, 0.9);
        DsdSink sink(kDsd64, 2);
        Probe converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(song.get(), &sink, false));
        converter.PreProcess();
        const unsigned delay = converter.GetConverterChain()->GetDelayOffsetInputSamples();
        EXPECT_EQ(song->GetCurSamplePosition(), rate >= kDsd64 ? int64_t(delay / 8 * 8) : int64_t(delay));
        for (int stage = 0; stage < 5; ++stage)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(converter.chain()->GetSdmDelayValue(stage, c), 0.0f) << stage;
        EXPECT_TRUE(sink.blocks.empty());
    }
}

TEST(DsdOutputConverter, WritesWhileSongsAreJoined)
{
    auto a = FloatSong(44100, 10), b = FloatSong(44100, 10);
    DsdSink sink(kDsd64, 2);
    CAudioFileConverterDsdOutput converter(2);
    std::vector<uint8_t> l = {1, 2, 3, 4, 5, 6, 7}, r = {11, 12, 13, 14, 15, 16, 17};
    uint8_t* buffers[2] = {l.data(), r.data()};

    ASSERT_TRUE(converter.SetAudioFiles(a.get(), &sink, true));
    EXPECT_EQ(converter.WriteAudioData(buffers, 7, 2), 0u);  // fewer than 8 samples
    EXPECT_TRUE(sink.blocks.empty());
    // 3 bytes: 2 go to the sink, the third is held.
    EXPECT_EQ(converter.WriteAudioData(buffers, 24, 2), 24u);
    EXPECT_TRUE(converter.IsCarryPending());
    // 1 byte: it goes with the held one.
    uint8_t* fourth[2] = {l.data() + 3, r.data() + 3};
    EXPECT_EQ(converter.WriteAudioData(fourth, 8, 2), 16u);
    EXPECT_FALSE(converter.IsCarryPending());
    // 3 bytes again, then the last song of the run: the held byte first, then the rest.
    uint8_t* fifth[2] = {l.data() + 4, r.data() + 4};
    EXPECT_EQ(converter.WriteAudioData(fifth, 24, 2), 24u);
    for (const auto& blk : sink.blocks)
        EXPECT_EQ(blk.count % 16, 0u) << "odd write while joined: " << blk.count;
    ASSERT_TRUE(converter.SetAudioFiles(b.get(), &sink, false));
    EXPECT_TRUE(converter.IsJoinedToPrevious());
    EXPECT_TRUE(converter.IsCarryPending());
    std::vector<uint8_t> tail = {8, 9, 10}, tailR = {18, 19, 20};
    uint8_t* last[2] = {tail.data(), tailR.data()};
    EXPECT_EQ(converter.WriteAudioData(last, 24, 2), 32u);
    EXPECT_FALSE(converter.IsCarryPending());
    const auto out = sink.bytes();
    EXPECT_EQ(out[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(out[1], (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));

    // A new stream never receives the byte held in another.
    auto c = FloatSong(44100, 10), d = FloatSong(44100, 10);
    DsdSink first(kDsd64, 2), second(kDsd64, 2);
    ASSERT_TRUE(converter.SetAudioFiles(c.get(), &first, true));
    converter.WriteAudioData(buffers, 24, 2);
    ASSERT_TRUE(converter.IsCarryPending());
    converter.Cancel();
    ASSERT_TRUE(converter.SetAudioFiles(d.get(), &second, false));
    EXPECT_FALSE(converter.IsCarryPending());

    // A mono song fills the sink's further channels with channel 0.
    MemorySource mono(44100, std::vector<std::vector<float>>{Tone(10, 44100)});
    DsdSink stereo(kDsd64, 2);
    std::vector<uint8_t> m = {0x12, 0x34}, scratch(2, 0);
    uint8_t* monoBuffers[2] = {m.data(), scratch.data()};
    ASSERT_TRUE(converter.SetAudioFiles(&mono, &stereo, false));
    EXPECT_EQ(converter.WriteAudioData(monoBuffers, 16, 1), 16u);
    EXPECT_EQ(stereo.bytes()[1], m);
}

// A PCM song ends, inside its own length, with a fade, the ramp to rest and the switch into the
// silence pattern; songs joined to the next get none of it and write even byte counts.
TEST(DsdOutputConverter, StreamEndsAndJoinedSongs)
{
    const size_t n = 22050;
    auto song = FloatSong(44100, n, 0.5);
    DsdSink sink(kDsd64, 2);
    CAudioFileConverterDsdOutput converter(2);
    ASSERT_TRUE(converter.SetAudioFiles(song.get(), &sink, false));
    converter.Process();
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    const auto out = sink.bytes();
    ASSERT_EQ(out[0].size() * 8, n * 64);
    // The tone is there up to its fade, and the ramp ends at rest.
    const size_t tail = kSettle + 4096 * 8 + 1024, fade = 441 * 64;
    EXPECT_GT(LargestWindowMean(out[0], 100000 / 8, (n * 64 - tail - fade) / 8), 0.15);
    EXPECT_LT(LargestWindowMean(out[0], out[0].size() - 1024, out[0].size()), 0.05);
    // Every channel ends in the pure silence pattern.
    for (const auto& c : out)
        for (size_t i = c.size() - 128; i < c.size(); ++i)
            ASSERT_EQ(c[i], 0x96) << i;
    // The modulator's first integrator ended the ramp near rest.
    auto* chain = static_cast<CConverterDsdOutputDspBase*>(converter.GetConverterChain());
    EXPECT_LT(std::fabs(chain->GetSdmDelayValue(0, 0)), 1.0f);

    // The same tone as two joined songs: one stream, one tail.
    const std::vector<float> t = Tone(n, 44100);
    MemorySource first(44100, std::vector<std::vector<float>>{{t.begin(), t.begin() + 10001}, {t.begin(), t.begin() + 10001}});
    MemorySource second(44100, std::vector<std::vector<float>>{{t.begin() + 10001, t.end()}, {t.begin() + 10001, t.end()}});
    DsdSink joined(kDsd64, 2);
    ASSERT_TRUE(converter.SetAudioFiles(&first, &joined, true));
    converter.Process();
    const size_t firstSamples = joined.samples();
    for (const auto& blk : joined.blocks)
        EXPECT_EQ(blk.count % 16, 0u);
    EXPECT_LE(firstSamples, 10001 * 64u);  // no tail after the first song
    ASSERT_TRUE(converter.SetAudioFiles(&second, &joined, false));
    converter.Process();
    const auto whole = joined.bytes();
    ASSERT_EQ(whole[0].size(), out[0].size());
    // The same bits up to the fade (the modulator's dither in the quiet end is chosen per block,
    // and the blocks differ), and the same rest at the end.
    const size_t same = (n * 64 - tail - fade) / 8 - 2048;
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_TRUE(std::equal(out[c].begin(), out[c].begin() + same, whole[c].begin()))
            << "joined songs differ from the song in one piece";
        EXPECT_TRUE(std::equal(out[c].end() - 128, out[c].end(), whole[c].end() - 128));
    }
}

// Every re-modulated stream holds its song's length at the output rate in whole bytes, for
// every rate pair and for lengths that do not fill a byte: the signal fades out before the
// ramp, which ends at rest in the silence pattern. A song too short to hold the ramp keeps it
// after its end.
TEST(DsdOutputConverter, EveryStreamHoldsItsSongsLength)
{
    struct Case {
        uint32_t in, out;
        size_t samples;
    };
    const Case cases[] = {
        {44100, kDsd64, 44100},  {44100, kDsd128, 30011},  {44100, kDsd256, 22051}, {48000, kDsd64, 24001},
        {96000, kDsd128, 48000}, {192000, kDsd256, 96007}, {kDsd128, kDsd64, 1411200}, {kDsd64, kDsd256, 705600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " + std::to_string(c.samples));
        const bool dsd = c.in >= kDsd64;
        std::unique_ptr<MemorySource> song =
            dsd ? std::make_unique<MemorySource>(c.in, DsdTone(double(c.samples) / c.in, c.in)) : FloatSong(c.in, c.samples);
        DsdSink sink(c.out, 2);
        CAudioFileConverterDsdOutput converter(2);
        converter.GetDynamicControlParamsPtr()->SetGaindB(dsd ? -1.0f : 0.0f);  // no direct copy
        ASSERT_TRUE(converter.SetAudioFiles(song.get(), &sink, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        const auto out = sink.bytes();
        const size_t expected = size_t((unsigned __int128)c.samples * c.out / c.in) / 8 * 8;
        ASSERT_EQ(out[0].size() * 8, expected);
        ASSERT_EQ(out[1].size(), out[0].size());
        // The signal up to the fade, then rest.
        const size_t tail = kSettle + 4096 * 8 + 1024;
        const size_t fadeStart = expected - tail - size_t(c.out / 100);
        EXPECT_GT(LargestWindowMean(out[0], fadeStart / 8 - 20000, fadeStart / 8), 0.1);
        EXPECT_LT(LargestWindowMean(out[0], out[0].size() - 1024, out[0].size()), 0.05);
        for (const auto& ch : out)
            for (size_t i = ch.size() - 128; i < ch.size(); ++i)
                ASSERT_EQ(ch[i], 0x96) << i;
    }
    // Shorter than the ramp: the whole song, then the ramp after it.
    auto tiny = FloatSong(44100, 441, 0.5);
    DsdSink sink(kDsd64, 2);
    CAudioFileConverterDsdOutput converter(2);
    ASSERT_TRUE(converter.SetAudioFiles(tiny.get(), &sink, false));
    converter.Process();
    EXPECT_GE(sink.samples(), 441 * 64 + kSettle);
    EXPECT_EQ(sink.bytes()[0].back(), 0x96);
}

TEST(DsdOutputConverter, DirectCopyIsBitExact)
{
    const auto dsd = DsdTone(0.3);
    MemorySource song(kDsd64, dsd);
    DsdSink sink(kDsd64, 2);
    CAudioFileConverterDsdOutput converter(2);
    ASSERT_TRUE(converter.SetAudioFiles(&song, &sink, false));
    EXPECT_TRUE(converter.IsDirectProcessMode());
    converter.Process();
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    EXPECT_TRUE(sink.bytes() == dsd);
    float levels[2];
    int status = -1;
    converter.GetPeakLeveldB(levels, status);
    EXPECT_EQ(levels[0], 0.0f);
    EXPECT_EQ(levels[1], 0.0f);
    EXPECT_EQ(status, 0);

    // Inverted: every bit flipped, still no tail.
    MemorySource again(kDsd64, dsd);
    DsdSink inverted(kDsd64, 2);
    converter.GetDynamicControlParamsPtr()->SetInvert(true);
    ASSERT_TRUE(converter.SetAudioFiles(&again, &inverted, false));
    converter.Process();
    const auto out = inverted.bytes();
    ASSERT_EQ(out[0].size(), dsd[0].size());
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(out[0][i], uint8_t(~dsd[0][i])) << i;
}

// Fades of a direct copy: re-modulated, with the copy's bits exact on either side of them.
TEST(DsdOutputConverter, DirectCopyFades)
{
    // Fades are kept within the song less one second.
    const auto dsd = DsdTone(2.0);
    const size_t bytes = dsd[0].size();
    {  // Fade-in of 0.5 s: after settling and the switch the copy runs two bytes behind.
        MemorySource song(kDsd64, dsd);
        DsdSink sink(kDsd64, 2);
        CAudioFileConverterDsdOutput converter(2);
        converter.GetDynamicControlParamsPtr()->SetFadeParams(1, 0.5f, 1, 0.0f);
        ASSERT_TRUE(converter.SetAudioFiles(&song, &sink, false));
        ASSERT_TRUE(converter.IsDirectProcessMode());
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        const auto out = sink.bytes();
        ASSERT_EQ(out[0].size(), bytes + 2);
        // The fade runs in whole blocks of 8192; the switch lies in the block after the settling.
        const size_t fadeEnd = (size_t(0.5 * kDsd64) + 8191) / 8192 * 8192;
        const size_t switched = (fadeEnd + kSettle + 8192) / 8 + 2;
        for (int c = 0; c < 2; ++c) {
            size_t lastDiff = 0;
            for (size_t i = 2; i < out[c].size(); ++i)
                if (out[c][i] != dsd[c][i - 2])
                    lastDiff = i;
            EXPECT_LE(lastDiff, switched) << c;
            EXPECT_GT(lastDiff, size_t(0.5 * kDsd64 / 8)) << c;  // the fade-in was re-modulated
        }
        // The faded start is quiet.
        EXPECT_LT(LargestWindowMean(out[0], 0, 2822400 / 80 / 8), 0.05);
    }
    {  // Fade-out of 0.4 s: the copy is exact up to the switch, then the fade and the ramp.
        MemorySource song(kDsd64, dsd);
        DsdSink sink(kDsd64, 2);
        CAudioFileConverterDsdOutput converter(2);
        converter.GetDynamicControlParamsPtr()->SetFadeParams(1, 0.0f, 1, 0.4f);
        ASSERT_TRUE(converter.SetAudioFiles(&song, &sink, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        const auto out = sink.bytes();
        const int64_t fadeStart = converter.GetDynamicControlParamsPtr()->GetFadeOutStartSample();
        const size_t copied = size_t(fadeStart - 2 * 8192) / 8;
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(std::equal(dsd[c].begin(), dsd[c].begin() + copied, out[c].begin())) << c;
        EXPECT_GE(out[0].size() * 8, bytes * 8 + kSettle);
        EXPECT_LE(out[0].size() * 8, bytes * 8 + kSettle + 8192 + 1024);
        EXPECT_NE(out[0][bytes - 1000], dsd[0][bytes - 1000]);
        EXPECT_LT(LargestWindowMean(out[0], bytes - 2822400 / 80 / 8, out[0].size()), 0.05);
    }
    {  // A song that stops (a file cut short) while the fade-in settles still ends at rest.
        MemorySource song(kDsd64, dsd);
        song.failAt = int64_t(0.5 * kDsd64) + kSettle / 2;
        DsdSink sink(kDsd64, 2);
        CAudioFileConverterDsdOutput converter(2);
        converter.GetDynamicControlParamsPtr()->SetFadeParams(1, 0.5f, 1, 0.0f);
        ASSERT_TRUE(converter.SetAudioFiles(&song, &sink, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessReadError);
        const auto out = sink.bytes();
        EXPECT_GE(out[0].size() * 8, size_t(song.failAt) + kSettle);
        EXPECT_LE(out[0].size() * 8, size_t(song.failAt) + kSettle + 8192 + 1024);
        EXPECT_LT(LargestWindowMean(out[0], out[0].size() - 1024, out[0].size()), 0.05);
    }
}

TEST(DsdOutputConverter, PeaksAndClipStatus)
{
    auto quiet = FloatSong(44100, 8000, 0.1), loud = FloatSong(44100, 8000, 1.0);
    DsdSink sink(kDsd64, 2);
    CAudioFileConverterDsdOutput converter(3);
    float levels[3];
    int status = -1;
    converter.GetPeakLeveldB(levels, status);
    EXPECT_EQ(levels[0], -200.0f);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(converter.SetAudioFiles(quiet.get(), &sink, false));
    converter.Process();
    converter.GetPeakLeveldB(levels, status);
    EXPECT_NEAR(levels[0], -20.0, 1.0);
    EXPECT_EQ(levels[2], levels[0]);
    EXPECT_EQ(status, 0);
    converter.GetDynamicControlParamsPtr()->SetGaindB(12.0f);
    ASSERT_TRUE(converter.SetAudioFiles(loud.get(), &sink, false));
    converter.Process();
    converter.GetPeakLeveldB(levels, status);
    EXPECT_EQ(status, 2);
    EXPECT_GT(levels[0], 0.0f);
}

// Short, empty and partial songs, and a cancel at every step: a whole stream or a clean stop.
TEST(DsdOutputConverter, HostileInputsAndCancel)
{
    // Songs under a second have no fades: they are copied, or re-modulated when the gain changes.
    const auto dsd = DsdTone(0.01);
    struct Case {
        const char* name;
        size_t bytes;
        float gaindB, fadeIn, fadeOut;
    } cases[] = {{"shorter than a block, copied", 100, 0, 0, 0},   {"shorter than a block, fades", 100, 0, 0.5f, 0.5f},
                 {"shorter than a block, gain", 100, -1, 0, 0},     {"one byte, gain", 1, -1, 0, 0},
                 {"three bytes over a block, gain", 1027, -1, 0, 0}, {"empty, copied", 0, 0, 0.5f, 0},
                 {"empty, gain", 0, -1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<uint8_t>> bytes = {{dsd[0].begin(), dsd[0].begin() + c.bytes},
                                                         {dsd[1].begin(), dsd[1].begin() + c.bytes}};
        MemorySource song(kDsd64, bytes);
        DsdSink sink(kDsd64, 2);
        CAudioFileConverterDsdOutput converter(2);
        converter.GetDynamicControlParamsPtr()->SetGaindB(c.gaindB);
        converter.GetDynamicControlParamsPtr()->SetFadeParams(1, c.fadeIn, 1, c.fadeOut);
        ASSERT_TRUE(converter.SetAudioFiles(&song, &sink, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        const auto out = sink.bytes();
        if (converter.IsDirectProcessMode()) {
            EXPECT_TRUE(out == bytes);
        } else {
            EXPECT_GE(out[0].size() * 8, c.bytes * 8 + kSettle);
            EXPECT_LT(LargestWindowMean(out[0], out[0].size() - 256, out[0].size()), 0.05);
        }
    }
    {  // A DSD file whose last block is partial, and one cut short while the copy reads it.
        const auto longer = DsdTone(0.05);
        MemorySource partial(kDsd64, longer), cut(kDsd64, longer);
        cut.failAt = 8192 * 5 + 64;
        DsdSink a(kDsd64, 2), b(kDsd64, 2);
        CAudioFileConverterDsdOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(&partial, &a, false));
        converter.Process();
        EXPECT_TRUE(a.bytes() == longer);
        ASSERT_TRUE(converter.SetAudioFiles(&cut, &b, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessReadError);
        EXPECT_EQ(b.samples(), size_t(cut.failAt));
    }
    {  // A PCM song of no samples: a valid, silent stream.
        MemorySource empty(44100, std::vector<std::vector<float>>{{}, {}});
        DsdSink sink(kDsd64, 2);
        CAudioFileConverterDsdOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(&empty, &sink, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        const auto out = sink.bytes();
        EXPECT_GT(out[0].size(), 0u);
        for (uint8_t b : out[0])
            ASSERT_EQ(b, 0x96);
    }
    // Cancel after each write: the stream stops there and nothing follows the cancel.
    for (int fades = 0; fades < 3; ++fades) {
        for (int at = 0; at < 40; at += 3) {
            SCOPED_TRACE(std::to_string(fades) + " cancel at write " + std::to_string(at));
            std::unique_ptr<MemorySource> song;
            if (fades == 0)
                song = FloatSong(44100, 4000);
            else
                song = std::make_unique<MemorySource>(kDsd64, DsdTone(0.2));
            DsdSink sink(kDsd64, 2);
            CAudioFileConverterDsdOutput converter(2);
            if (fades == 1)
                converter.GetDynamicControlParamsPtr()->SetFadeParams(1, 0.05f, 1, 0.0f);
            if (fades == 2)
                converter.GetDynamicControlParamsPtr()->SetFadeParams(1, 0.0f, 1, 0.1f);
            int writes = 0;
            bool afterCancel = false;
            ASSERT_TRUE(converter.SetAudioFiles(song.get(), &sink, false));
            // The write that saw the cancel is still taken; none may follow it.
            sink.onWrite = [&](uint32_t) {
                if (afterCancel)
                    ADD_FAILURE() << "a write after the cancel";
                if (writes++ == at) {
                    converter.Cancel();
                    afterCancel = true;
                }
            };
            converter.Process();
            if (afterCancel) {
                EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessCancelled);
            }
        }
    }
}
