// The DSD-output player's ring and buffering stages: the ring's two modes, the converter each
// rate pair gets, and PCM songs resampled to the 352.8 kHz ring and interpolated to the DSD
// rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "AudioFilePlayerDsdOutputBuffering.h"
#include "AudioFilePlayerDsdOutputPcmBufferingRev2.h"
#include "DsdPlayerDynamicControl.h"
#include "FsConverterDsdDecimation.h"
#include "FsConverterDsdDirect.h"
#include "FsConverterDsdInterpolation.h"
#include "FsConverterDsdInterpolationRev2.h"
#include "RingBufferUnit.h"
#include "file/AudioPlayerInput.h"

namespace {

TEST(RingBufferUnit, PcmModeCountsWrapsAndPadsWithZeros)
{
    CRingBufferUnit ring(64, 2);  // 16 floats per channel, at most 14 held
    EXPECT_FALSE(ring.IsBufferModeDsd());
    EXPECT_EQ(ring.GetBufferFilledSamples(), 0u);
    EXPECT_EQ(ring.GetBufferWriteReadySamples(), 14u);
    // Sizes are per channel: 14 floats of 4 bytes make 56, however many channels there are.
    EXPECT_EQ(ring.GetBufferWriteReadySize(), 56u);

    // The channels carry opposite signs, so a mix-up between them would show.
    std::vector<float> a(20), b(20);
    for (int i = 0; i < 20; ++i) {
        a[i] = float(i + 1);
        b[i] = -float(i + 1);
    }
    const float* src[2] = {a.data(), b.data()};
    EXPECT_EQ(ring.WriteToBuffer(src, 20), 14u);  // as many as fit
    EXPECT_EQ(ring.GetBufferFilledSamples(), 14u);
    EXPECT_EQ(ring.GetBufferReadReadySamples(), 14u);
    EXPECT_EQ(ring.GetBufferWriteReadySamples(), 0u);

    std::vector<float> l(10, 9.0f), r(10, 9.0f);
    float* dest[2] = {l.data(), r.data()};
    EXPECT_EQ(ring.ReadFromBuffer(dest, 10), 10u);
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(r[9], -10.0f);
    // Across the end of the arrays.
    const float* more[2] = {a.data() + 14, b.data() + 14};
    // Of the 14 floats written, 10 were read and 4 are left. These six go to slots 14 and 15 and
    // then 0 to 3, so the next read gives 11 to 14 from before the wrap and 15 to 20 from across
    // it.
    EXPECT_EQ(ring.WriteToBuffer(more, 6), 6u);
    EXPECT_EQ(ring.GetBufferFilledSamples(), 10u);
    EXPECT_EQ(ring.ReadFromBuffer(dest, 10), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(l[i], float(11 + i));
    // Dry: the real count comes back, the rest is zeros; a null channel is skipped.
    float* left[2] = {l.data(), nullptr};
    std::fill(r.begin(), r.end(), 7.0f);
    EXPECT_EQ(ring.ReadFromBuffer(left, 10), 0u);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(r[0], 7.0f);

    ring.WriteToBuffer(src, 5);
    ring.QuickReset();  // empties without clearing
    EXPECT_EQ(ring.GetBufferFilledSamples(), 0u);
    EXPECT_EQ(ring.GetBufferWriteReadySamples(), 14u);
}

TEST(RingBufferUnit, ModeChangeResetsAndDsdModeIsTheByteRing)
{
    CRingBufferUnit ring(64, 1);
    std::vector<float> a(8, 0.5f);
    const float* src[1] = {a.data()};
    ring.WriteToBuffer(src, 8);
    ring.SetBufferModeDsd(false);  // unchanged: no reset
    EXPECT_EQ(ring.GetBufferFilledSamples(), 8u);

    ring.SetBufferModeDsd(true);
    EXPECT_TRUE(ring.IsBufferModeDsd());
    EXPECT_EQ(ring.GetBufferFilledSizePerCh(), 0u);
    EXPECT_EQ(ring.GetBufferWriteReadySize(), 62u);  // bytes: size - 2
    EXPECT_EQ(ring.WriteToBuffer(src, 8), 0u);       // no floats in DSD mode
    std::vector<uint8_t> bytes(10, 0x5A);
    const uint8_t* bsrc[1] = {bytes.data()};
    EXPECT_EQ(ring.WriteToBuffer(bsrc, 10), 10u);
    // In DSD mode a sample is one bit, so 10 bytes count as 80 samples.
    EXPECT_EQ(ring.GetBufferFilledSamples(), 80u);
    // Bytes of one mode mean nothing in the other, so the switch has to drop the 10 held bytes
    // instead of offering them as floats.
    ring.SetBufferModeDsd(false);
    EXPECT_EQ(ring.GetBufferFilledSamples(), 0u);
    EXPECT_EQ(ring.GetBufferWriteReadySamples(), 14u);
}

// The player's ring of megabytes starts as PCM silence (zero bytes) without being filled, its
// DSD mode is DSD silence, and PCM mode is zero again, also where a dirtied ring was freed.
TEST(RingBufferUnit, ALargeRingIsSilentInEachModeFromItsStart)
{
    constexpr uint32_t kBytes = 4u << 20;
    // The second round may be given the memory the first one left full of 0x5A, so a ring that
    // merely relied on fresh pages being zero would fail there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CRingBufferUnit ring(kBytes, 2);
        // Looks at the storage itself. ReadFromBuffer would not do, because an empty ring pads
        // with zeros whatever its memory holds.
        auto all = [&](uint8_t value) {
            for (uint16_t c = 0; c < 2; ++c) {
                const uint8_t* p = ring.GetBufferPointer(c);
                if (!std::all_of(p, p + kBytes, [value](uint8_t v) { return v == value; }))
                    return false;
            }
            return true;
        };
        EXPECT_EQ(ring.GetBufferFilledSamples(), 0u);
        EXPECT_EQ(ring.GetBufferWriteReadySamples(), kBytes / 4 - 2);
        EXPECT_TRUE(all(0x00));
        ring.SetBufferModeDsd(true);
        // 0x96 has four ones and four zeros, so it averages to silence as DSD, whereas a run of
        // zero bytes would be full negative level.
        EXPECT_TRUE(all(0x96));
        ring.SetBufferModeDsd(false);
        EXPECT_TRUE(all(0x00));
        for (uint16_t c = 0; c < 2; ++c)
            std::memset(ring.GetBufferPointer(c), 0x5A, kBytes);
    }
}

// A PCM or DSD song of a rate: a sine of 1 kHz at amplitude 0.5 (PCM), or silence bytes (DSD).
class SongStub : public CAudioPlayerInput {
public:
    SongStub(uint32_t rate, int64_t samples) : m_rate(rate), m_samples(samples) {}
    uint32_t GetSampleRate() const override { return m_rate; }
    // The rate alone decides the kind of song: from 2822400 Hz up the stub reports one bit, below
    // that 32.
    uint16_t GetBitsPerSample() const override { return m_rate >= 2822400 ? 1 : 32; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return m_samples; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    // Clamping keeps the position within 0 and m_samples, so the remaining count in ReadAudioData
    // can never be negative.
    int64_t SetCurSamplePosition(int64_t p) override { return m_position = std::clamp<int64_t>(p, 0, m_samples); }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        // The last read is cut to what is left, and from then on 0 is returned, which the pumping
        // loops take as the end of the song. `offset` shifts only the place in the destination;
        // the tone's phase follows m_position.
        const auto n = uint32_t(std::min<int64_t>(count, m_samples - m_position));
        for (uint32_t i = 0; i < n; ++i) {
            const float v = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(m_position + i) / m_rate));
            channels[0][offset + i] = v;
            channels[1][offset + i] = v;
        }
        m_position += n;
        return n;
    }

private:
    uint32_t m_rate;
    int64_t m_samples;
    int64_t m_position = 0;
};

TEST(DsdOutputBuffering, ConverterByRatePair)
{
    struct Case {
        uint32_t song, device;
        bool hq;
        const char* kind;
        int rate;
    };
    // The ratio picks the converter: equal rates go direct, a faster device interpolates and a
    // slower one decimates. The 0 entries belong to kinds whose rate is not checked.
    const Case cases[] = {
        {2822400, 2822400, false, "direct", 0},       {2822400, 11289600, false, "rev2", 4},
        {2822400, 5644800, false, "rev2", 2},         {11289600, 2822400, false, "decimation", 4},
        {5644800, 2822400, false, "decimation", 2},   {2822400, 5644800, true, "interpolation", 0},
        {5644800, 2822400, true, "decimation", 2},    {2822400, 2822400, true, "direct", 0},
        // High quality has no 4 : 1 or 1 : 4 converter of its own: the plain ones serve.
        {2822400, 11289600, true, "rev2", 4},         {11289600, 2822400, true, "decimation", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.song << " -> " << c.device << (c.hq ? " hq" : ""));
        CRingBufferUnit ring(0x10000, 2);
        CDsdPlayerDynamicControl chain(2);
        // The buffering is given bare pointers to the ring and the chain, so it is declared after
        // them and destroyed first.
        std::unique_ptr<CAudioFilePlayerDsdOutputDsdBuffering> buffering;
        if (c.hq)
            buffering = std::make_unique<CAudioFilePlayerDsdOutputDsdBufferingHQ>(&ring, &chain);
        else
            buffering = std::make_unique<CAudioFilePlayerDsdOutputDsdBuffering>(&ring, &chain);
        EXPECT_TRUE(ring.IsBufferModeDsd());
        SongStub song(c.song, 1 << 20);
        // The converter depends on both rates, so it is looked at only after the song and the
        // device rate have been set.
        buffering->SetPlayerInput(&song);
        buffering->SetOutputSampleRate(float(c.device));
        CFsConverterDsdBase* conv = buffering->GetConverter();
        const std::string kind = c.kind;
        if (kind == "direct") {
            EXPECT_NE(dynamic_cast<CFsConverterDsdDirect*>(conv), nullptr);
        } else if (kind == "rev2") {
            auto* rev2 = dynamic_cast<CFsConverterDsdInterpolationRev2*>(conv);
            ASSERT_NE(rev2, nullptr);
            EXPECT_EQ(rev2->GetInterpolationRate(), c.rate);
        } else if (kind == "interpolation") {
            ASSERT_NE(dynamic_cast<CFsConverterDsdInterpolation*>(conv), nullptr);
            EXPECT_TRUE(conv->IsHighQuality());
        } else {
            auto* dec = dynamic_cast<CFsConverterDsdDecimation*>(conv);
            ASSERT_NE(dec, nullptr);
            EXPECT_EQ(dec->GetDecimationRate(), c.rate);
            // High quality reaches the decimator only at 2 : 1; at 4 : 1 the plain filter serves
            // and must say so.
            EXPECT_EQ(dec->IsHighQuality(), c.hq && c.rate == 2);
        }
    }
}

TEST(DsdOutputPcmBuffering, DesignByRate)
{
    struct Case {
        uint32_t rate, up, down, cutoff, taps;
    };
    // up / down is 352800 / rate in lowest terms: 48000 and 352800 share 2400, which gives 147 /
    // 20. The taps are a multiple of the larger of the two: 147 * 32 = 4704 at 48000, 147 * 20 =
    // 2940 at 96000, and 160 * 32 = 5120 at 384000, where down is larger.
    const Case cases[] = {
        {44100, 8, 1, 22050, 256},      {48000, 147, 20, 22050, 4704}, {88200, 4, 1, 31500, 80},
        {96000, 147, 40, 31500, 2940},  {176400, 2, 1, 50000, 32},     {352800, 1, 1, 50000, 32},
        {384000, 147, 160, 50000, 5120}, {705600, 1, 2, 50000, 64},
        {50000, 882, 125, 22050, 28224},  // neither family: the reduced exact ratio
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const auto d = CAudioFilePlayerDsdOutputPcmBufferingRev2::DesignFor(c.rate);
        ASSERT_TRUE(d.valid);
        EXPECT_EQ(d.up, c.up);
        EXPECT_EQ(d.down, c.down);
        EXPECT_EQ(d.cutoff, c.cutoff);
        EXPECT_EQ(d.taps, c.taps);
    }
    // A rate whose exact ratio would need a huge filter is refused.
    EXPECT_FALSE(CAudioFilePlayerDsdOutputPcmBufferingRev2::DesignFor(44101).valid);
    // Rate 0 has no ratio to reduce, so it too must come back invalid.
    EXPECT_FALSE(CAudioFilePlayerDsdOutputPcmBufferingRev2::DesignFor(0).valid);
}

// Pumps a PCM song through the buffering: the reader side fills the ring, the audio side reads
// device blocks. Returns the floats of channel 0 at the device rate.
std::vector<float> Pump(CAudioFilePlayerDsdOutputPcmBufferingRev2& b, CRingBufferUnit& ring, uint32_t samples)
{
    std::vector<float> out, l(4096), r(4096);
    float* block[2] = {l.data(), r.data()};
    while (out.size() < samples) {
        // Reader and audio side take turns on one thread. The ring is topped up until 4096 samples
        // or fewer are free or the song has ended, and only then is a block taken.
        while (ring.GetBufferWriteReadySamples() > 4096 && b.WriteToBuffer() > 0) {
        }
        const uint32_t made = b.ReadFromBuffer(block, 4096);
        // Holds only while the song outlasts the request: callers must ask for less than the song
        // contains, or the last blocks come back short. The result is rounded up to whole blocks
        // of 4096.
        EXPECT_EQ(made, 4096u);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

TEST(DsdOutputPcmBuffering, SongsAreSixDecibelsDownAtEveryDeviceRate)
{
    for (uint32_t songRate : {44100u, 96000u, 352800u, 384000u}) {
        for (uint32_t device : {2822400u, 5644800u, 11289600u}) {
            SCOPED_TRACE(testing::Message() << songRate << " on " << device);
            CRingBufferUnit ring(0x400000, 2);
            // Set to DSD first, so that the check below shows the buffering's constructor
            // switching the ring back to PCM.
            ring.SetBufferModeDsd(true);
            CAudioFilePlayerDsdOutputPcmBufferingRev2 b(&ring);
            EXPECT_FALSE(ring.IsBufferModeDsd());
            EXPECT_TRUE(b.IsDsdFilterProcessed());
            SongStub song(songRate, songRate);  // 1 s
            b.SetPlayerInput(&song);
            b.SetOutputSampleRate(float(device));
            EXPECT_TRUE(b.CanConvert());
            // The ring always runs at 352800 Hz, so the second stage multiplies by 8, 16 or 32 for
            // the three device rates.
            EXPECT_EQ(b.GetInterpolationRate(), int(device / 352800));
            // A fifth of a second is drawn from a one-second song, so the ring never runs dry
            // here.
            const std::vector<float> out = Pump(b, ring, device / 5);
            // Past the filters' start, the 1 kHz tone at 0.5 comes out at 0.25.
            float peak = 0.0f;
            // The second half of the output is 0.1 s, or 100 periods of the tone, enough to find
            // its peak clear of the filters' start.
            for (size_t i = out.size() / 2; i < out.size(); ++i)
                peak = std::max(peak, std::fabs(out[i]));
            EXPECT_NEAR(20.0 * std::log10(peak / 0.5), -6.02, 0.1);
        }
    }
}

TEST(DsdOutputPcmBuffering, DryRingPadsZerosAndReportsTheRealCount)
{
    CRingBufferUnit ring(0x400000, 2);
    CAudioFilePlayerDsdOutputPcmBufferingRev2 b(&ring);
    SongStub song(44100, 100);  // 100 frames: 800 ring frames, 6400 device samples
    b.SetPlayerInput(&song);
    b.SetOutputSampleRate(2822400.0f);
    while (b.WriteToBuffer() > 0) {
    }
    std::vector<float> l(4096, 9.0f), r(4096, 9.0f);
    float* block[2] = {l.data(), r.data()};
    // At 8 device samples per ring frame a block uses up 512 of the roughly 800 frames.
    EXPECT_EQ(b.ReadFromBuffer(block, 4096), 4096u);
    const uint32_t held = ring.GetBufferFilledSamples();
    // The rest must be less than a block's 512 frames, or the next read would be full and show no
    // padding. It also keeps l.begin() + held * 8 inside the vector.
    ASSERT_LT(held, 512u);
    EXPECT_EQ(b.ReadFromBuffer(block, 4096), held * 8);
    EXPECT_TRUE(std::all_of(l.begin() + held * 8, l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(b.ReadFromBuffer(block, 4096), 0u);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return v == 0.0f; }));
}

TEST(DsdOutputPcmBuffering, UnconvertibleRateWritesNothing)
{
    CRingBufferUnit ring(0x10000, 2);
    CAudioFilePlayerDsdOutputPcmBufferingRev2 b(&ring);
    // 44101 and 352800 have no common factor, so the ratio cannot be reduced and the design is
    // refused.
    SongStub song(44101, 44101);
    b.SetPlayerInput(&song);
    EXPECT_FALSE(b.CanConvert());
    EXPECT_EQ(b.WriteToBuffer(), 0u);
    // The song must not have been read either: a refused rate uses up none of its samples.
    EXPECT_EQ(song.GetCurSamplePosition(), 0);
}

}  // namespace
