// The simple buffers and the PCM and DSD rings: lengths, capacity, reading past the data,
// quick resets, pulling from a DsdSource and hostile sizes (the two-thread test is in tsan/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "RingBuffer.h"
#include "SampleBuffer.h"

namespace {

// Gives a fixed number of samples per call from a counter pattern.
class CountingSource : public DsdSource {
public:
    CountingSource(uint16_t channels, uint32_t perCall) : m_channels(channels), m_perCall(perCall) {}
    uint16_t GetNumChannels() const override { return m_channels; }
    uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override
    {
        ++calls;
        const uint32_t bytes = std::min(samples, m_perCall) / 8;
        for (uint16_t c = 0; c < m_channels; ++c)
            for (uint32_t i = 0; i < bytes; ++i)
                if (dest[c])
                    dest[c][i] = uint8_t(m_next + i + c);
        m_next += bytes;
        return std::min(samples, m_perCall) & ~7u;
    }
    int calls = 0;

private:
    uint16_t m_channels;
    uint32_t m_perCall;
    uint32_t m_next = 0;
};

}  // namespace

TEST(SampleBuffer, PowerOfTwoLengths)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024},
                                                   {1025, 2048}, {0xFFFFFFFFu, 0x80000000u}};
    for (const auto& [size, length] : cases)
        EXPECT_EQ(RoundUpToPowerOfTwo(size), length) << size;
    CSimpleBufferPcm pcm(1000, 2, true), plain(1000, 2, false);
    EXPECT_EQ(pcm.GetBufferLength(), 1024u);
    EXPECT_EQ(plain.GetBufferLength(), 1000u);
    CSimpleBufferDsd dsd(3, 1, true);
    EXPECT_EQ(dsd.GetBufferSizePerCh(), 4u);
    EXPECT_EQ(dsd.GetBufferPointer(0)[3], 0x96);
    EXPECT_EQ(dsd.GetBufferPointer(1), nullptr);
}

// Small buffers come from the allocator and large ones as pages of their own: either way a
// buffer made where a dirtied one of its size was just freed starts silent, and every byte of
// it is there to be written.
TEST(SampleBuffer, BuffersMadeAfterDirtiedOnesStartSilentAtEverySize)
{
    for (const uint32_t length : {100u, 4096u, 1u << 20, (1u << 20) + 3}) {
        SCOPED_TRACE(length);
        for (int round = 0; round < 2; ++round) {
            CSimpleBufferPcm pcm(length, 2, false);
            CSimpleBufferDsd dsd(length, 2, false);
            for (uint16_t c = 0; c < 2; ++c) {
                const float* p = pcm.GetBufferPointer()[c];
                const uint8_t* d = dsd.GetBufferPointer(c);
                ASSERT_NE(p, nullptr);
                ASSERT_NE(d, nullptr);
                EXPECT_TRUE(std::all_of(p, p + length, [](float v) { return v == 0.0f; })) << "channel " << c;
                EXPECT_TRUE(std::all_of(d, d + length, [](uint8_t v) { return v == 0x96; })) << "channel " << c;
                // Dirtied before they go, so that the next round meets these bytes if it reuses them.
                std::memset(pcm.GetBufferPointer()[c], 0x7F, length * sizeof(float));
                std::memset(dsd.GetBufferPointer(c), 0x11, length);
            }
        }
    }
}

TEST(SampleBuffer, PcmFillAddAndResetOneChannel)
{
    CSimpleBufferPcm b(4, 2, false);
    const float values[2] = {0.5f, -1.0f};
    b.FillValue(values);
    b.AddValue(values);
    EXPECT_EQ(b.GetBufferPointer()[0][3], 1.0f);
    EXPECT_EQ(b.GetBufferPointer()[1][0], -2.0f);
    b.Reset(1);
    b.Reset(7);  // out of range: nothing
    EXPECT_EQ(b.GetBufferPointer()[0][0], 1.0f);
    EXPECT_EQ(b.GetBufferPointer()[1][2], 0.0f);
}

TEST(RingBuffer, CapacityAndReadinessOfAPcmRing)
{
    CRingBufferPcm ring(1000, 2);
    EXPECT_EQ(ring.GetBufferLength(), 1024u);
    EXPECT_EQ(ring.GetBufferFilledSamples(), 0u);
    EXPECT_EQ(ring.GetBufferWriteReadySamples(), 1022u);
    EXPECT_FALSE(ring.BufferWriteReady(1022));
    EXPECT_TRUE(ring.BufferWriteReady(1021));
    std::vector<float> a(2000, 0.25f), b(2000, -0.25f);
    const float* src[2] = {a.data(), b.data()};
    EXPECT_EQ(ring.WriteToBuffer(src, 2000), 1022u);
    EXPECT_EQ(ring.GetBufferWriteReadySamples(), 0u);
    EXPECT_EQ(ring.WriteToBuffer(src, 1), 0u);
    EXPECT_LT(ring.GetBufferFilledPercent(), 100.0);
    EXPECT_GT(ring.GetBufferFilledPercent(), 99.0);
}

TEST(RingBuffer, ReadingPastTheDataGivesSilenceInEveryNonNullChannel)
{
    CRingBufferPcm pcm(1000, 2);
    std::vector<float> l(100, 9.0f), r(100, 9.0f);
    float* dest[2] = {l.data(), nullptr};
    EXPECT_EQ(pcm.ReadFromBuffer(dest, 100), 0u);
    EXPECT_EQ(l, std::vector<float>(100, 0.0f));
    EXPECT_EQ(pcm.ReadFromBuffer(dest, 0), 0u);

    CRingBufferDsd dsd(1000, 2);
    std::vector<uint8_t> x(100, 0), y(100, 0);
    uint8_t* bytes[2] = {x.data(), y.data()};
    EXPECT_EQ(dsd.ReadFromBuffer(bytes, 100), 0u);
    EXPECT_EQ(x, std::vector<uint8_t>(100, 0x96));
    EXPECT_EQ(y, std::vector<uint8_t>(100, 0x96));

    // Part real, part silence: the missing tail only.
    const float one[3] = {1, 2, 3};
    const float* src[2] = {one, one};
    pcm.WriteToBuffer(src, 3);
    std::vector<float> m(5, 9.0f);
    float* d2[2] = {m.data(), nullptr};
    EXPECT_EQ(pcm.ReadFromBuffer(d2, 5), 3u);
    EXPECT_EQ(m, (std::vector<float>{1, 2, 3, 0, 0}));
}

TEST(RingBuffer, WriteTenReadFourAndQuickReset)
{
    CRingBufferPcm pcm(64, 1);
    std::vector<float> data(10);
    for (int i = 0; i < 10; ++i)
        data[size_t(i)] = float(i);
    const float* src[1] = {data.data()};
    ASSERT_EQ(pcm.WriteToBuffer(src, 10), 10u);
    std::vector<float> out(4);
    float* dest[1] = {out.data()};
    EXPECT_EQ(pcm.ReadFromBuffer(dest, 4), 4u);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(pcm.GetBufferFilledSamples(), 6u);
    const uint32_t write = pcm.GetWritePosition();
    pcm.QuickReset();
    EXPECT_EQ(pcm.GetBufferFilledSamples(), 0u);
    EXPECT_EQ(pcm.GetWritePosition(), write);

    CRingBufferDsd dsd(64, 1);
    std::vector<uint8_t> bytes(10, 0x12);
    const uint8_t* bsrc[1] = {bytes.data()};
    ASSERT_EQ(dsd.WriteToBuffer(bsrc, 10), 10u);
    uint8_t got[4];
    uint8_t* bdest[1] = {got};
    EXPECT_EQ(dsd.CopyAudioDataTo(bdest, 37), 32u);  // whole bytes only
    EXPECT_EQ(dsd.GetBufferFilledSizePerCh(), 6u);
    EXPECT_EQ(dsd.GetBufferFilledSamples(), 48u);
    dsd.QuickReset();
    EXPECT_EQ(dsd.GetBufferFilledSizePerCh(), 0u);
    EXPECT_EQ(dsd.GetBufferWriteReadySize(), 62u);
}

TEST(RingBuffer, WrapsAroundTheEndOfTheChannels)
{
    CRingBufferPcm pcm(8, 1);  // holds 6
    std::vector<float> out(6);
    float* dest[1] = {out.data()};
    float next = 0.0f, expect = 0.0f;
    for (int round = 0; round < 20; ++round) {
        float in[5] = {next, next + 1, next + 2, next + 3, next + 4};
        const float* src[1] = {in};
        const uint32_t w = pcm.WriteToBuffer(src, 5);
        next += float(w);
        const uint32_t r = pcm.ReadFromBuffer(dest, 5);
        for (uint32_t i = 0; i < r; ++i)
            ASSERT_EQ(out[i], expect++) << round;
    }
}

// A reader that asks for the bytes ahead to be fetched (the next piece, past the filled part,
// across the end of the channels) still reads every byte once, in order, and leaves the ring's
// fill where reading alone would.
TEST(RingBuffer, DsdPrefetchAheadOfTheReaderChangesNothing)
{
    CRingBufferDsd ring(16, 2);  // holds 15 bytes
    uint8_t next = 0, expect = 0;
    uint8_t out[2][7];
    uint8_t* dest[2] = {out[0], out[1]};
    for (int round = 0; round < 20; ++round) {
        uint8_t in[2][6];
        for (int k = 0; k < 6; ++k)
            in[0][k] = in[1][k] = uint8_t(next + k);
        const uint8_t* src[2] = {in[0], in[1]};
        next = uint8_t(next + ring.WriteToBuffer(src, 6));
        const uint32_t filled = ring.GetBufferFilledSizePerCh();
        for (const uint32_t skip : {0u, 5u, filled, 1000u})
            ring.PrefetchForRead(skip, 1 + unsigned(round) * 3);
        ASSERT_EQ(ring.GetBufferFilledSizePerCh(), filled);
        const uint32_t r = ring.ReadFromBuffer(dest, 5);
        for (uint32_t i = 0; i < r; ++i, ++expect)
            ASSERT_TRUE(out[0][i] == expect && out[1][i] == expect) << round << " " << i;
    }
    EXPECT_GT(expect, 90);
    CRingBufferDsd none(0, 1), mute(10, 0);
    none.PrefetchForRead(0, 64);
    mute.PrefetchForRead(0, 64);
}

TEST(RingBuffer, DsdReaderLooksBackAtTheBytesItKeptWhileTheWriterFillsUp)
{
    // A ring of 32 bytes that keeps 6 behind its reader: the writer fills it as far as it
    // may, by copies and by pulls in turn; the reader takes pieces of every size by reading
    // and by skipping, round after round across the end of the arrays, and each time finds
    // the bytes it took last where it left them (in one or two pieces).
    constexpr uint32_t kKept = 6, kHolds = 32 - 2 - kKept;
    // Byte i of the stream: i in the first channel, i + 100 in the second.
    struct Counter : DsdSource {
        uint16_t GetNumChannels() const override { return 2; }
        uint32_t CopyAudioDataTo(uint8_t* const* dest, uint32_t samples) override
        {
            for (uint32_t i = 0; i < samples / 8; ++i) {
                dest[0][i] = uint8_t(next + i);
                dest[1][i] = uint8_t(next + i + 100);
            }
            next = uint8_t(next + samples / 8);
            return samples / 8 * 8;
        }
        uint8_t next = 0;
    };
    CRingBufferDsd ring(32, 2, kKept);
    EXPECT_EQ(ring.GetKeptBehindRead(), kKept);
    EXPECT_EQ(ring.GetBufferWriteReadySize(), kHolds);
    uint8_t written = 0, taken = 0;
    uint32_t takenInAll = 0;
    const uint32_t pieces[] = {1, 5, 7, 3, 13, 2, 11, 4, 24, 6};
    for (int round = 0; round < 40; ++round) {
        const uint32_t room = ring.GetBufferWriteReadySize();
        ASSERT_EQ(room, kHolds - ring.GetBufferFilledSizePerCh()) << round;
        ASSERT_EQ(ring.GetBufferWriteReadySamples(), room * 8) << round;
        if (round % 2 == 0) {
            uint8_t in[2][32];
            for (uint32_t k = 0; k < 32; ++k) {
                in[0][k] = uint8_t(written + k);
                in[1][k] = uint8_t(written + k + 100);
            }
            const uint8_t* src[2] = {in[0], in[1]};
            ASSERT_EQ(ring.WriteToBuffer(src, 32), room) << round;
        } else {
            Counter source;
            source.next = written;
            ASSERT_EQ(ring.CopyAudioDataFrom(&source, 8 * 32), room * 8) << round;
        }
        written = uint8_t(written + room);
        ASSERT_EQ(ring.GetBufferWriteReadySize(), 0u) << round;
        const uint32_t want = pieces[round % 10];
        if (round % 3 == 0) {
            uint8_t out[2][32];
            uint8_t* dest[2] = {out[0], out[1]};
            ASSERT_EQ(ring.ReadFromBuffer(dest, want), want) << round;
            ASSERT_EQ(out[1][want - 1], uint8_t(taken + want - 1 + 100)) << round;
        } else {
            ASSERT_EQ(ring.SkipRead(want), want) << round;
        }
        taken = uint8_t(taken + want);
        takenInAll += want;
        for (uint32_t back = 1; back <= std::min(kKept, takenInAll); ++back) {
            for (uint32_t done = 0; done < back;) {
                const uint8_t* at[2];
                const uint32_t part = ring.ReadBehind(back - done, back - done, at);
                ASSERT_GT(part, 0u);
                for (uint32_t i = 0; i < part; ++i) {
                    const uint8_t expect = uint8_t(taken - back + done + i);
                    ASSERT_EQ(at[0][i], expect) << round << " back " << back;
                    ASSERT_EQ(at[1][i], uint8_t(expect + 100)) << round << " back " << back;
                }
                done += part;
            }
        }
        if (round == 20) {
            // Emptied from the read position: the kept bytes stay, and the writer goes on
            // from just past them.
            ring.QuickResetKeepingRead();
            ASSERT_EQ(ring.GetBufferFilledSizePerCh(), 0u);
            ASSERT_EQ(ring.GetBufferWriteReadySize(), kHolds);
            const uint8_t* at[2];
            const uint32_t part = ring.ReadBehind(1, 1, at);
            ASSERT_EQ(part, 1u);
            ASSERT_EQ(at[0][0], uint8_t(taken - 1));
            written = taken;
        }
    }
    // Skipping more than is there takes what is there; a ring too small for what it should
    // keep keeps all it can.
    EXPECT_EQ(ring.SkipRead(1000), ring.GetBufferFilledSizePerCh() == 0 ? 0u : ring.GetBufferFilledSizePerCh());
    CRingBufferDsd tiny(4, 1, 100);
    EXPECT_EQ(tiny.GetKeptBehindRead(), 2u);
    EXPECT_EQ(tiny.GetBufferWriteReadySize(), 0u);
}

TEST(RingBuffer, PullsFromADsdSourceInChunksThatStopAtTheEnd)
{
    CRingBufferDsd ring(16, 2);  // holds 14 bytes
    CountingSource plenty(2, 1 << 20);
    EXPECT_EQ(ring.CopyAudioDataFrom(&plenty, 8 * 10), 80u);
    uint8_t a[10], b[10];
    uint8_t* dest[2] = {a, b};
    ASSERT_EQ(ring.ReadFromBuffer(dest, 10), 10u);
    EXPECT_EQ(a[9], 9);
    EXPECT_EQ(b[9], 10);
    // Now write = 11: the next pull is split at the end of the arrays, then stops when full.
    plenty.calls = 0;
    EXPECT_EQ(ring.CopyAudioDataFrom(&plenty, 8 * 100), 8u * 14);
    EXPECT_EQ(plenty.calls, 2);

    // A source that gives 7 samples or fewer ends the pull after that pass.
    CRingBufferDsd fresh(64, 1);
    CountingSource meagre(1, 7);
    EXPECT_EQ(fresh.CopyAudioDataFrom(&meagre, 800), 0u);
    EXPECT_EQ(meagre.calls, 1);
    EXPECT_EQ(fresh.CopyAudioDataFrom(&meagre, 7), 0u);  // fewer than 8: nothing at all
    EXPECT_EQ(meagre.calls, 1);
    // A source with more channels than the ring would write through pointers it lacks.
    CountingSource wide(3, 800);
    EXPECT_EQ(fresh.CopyAudioDataFrom(&wide, 800), 0u);
    EXPECT_EQ(wide.calls, 0);
}

TEST(RingBuffer, SimpleDsdBufferCopiesAtMostItsLength)
{
    CSimpleBufferDsd buffer(4, 1, false);
    std::memset(buffer.GetBufferPointer(0), 0x55, 4);
    std::vector<uint8_t> out(16, 0);
    uint8_t* dest[1] = {out.data()};
    EXPECT_EQ(buffer.CopyAudioDataTo(dest, 8 * 16), 32u);
    EXPECT_EQ(out[3], 0x55);
    EXPECT_EQ(out[4], 0);
    CountingSource source(1, 1 << 20);
    EXPECT_EQ(buffer.CopyAudioDataFrom(&source, 8 * 100), 32u);
}

TEST(RingBuffer, ZeroFramesOrZeroChannelsAreSafe)
{
    CRingBufferPcm none(0, 2), mute(100, 0);
    std::vector<float> x(10, 1.0f);
    const float* src[2] = {x.data(), x.data()};
    float* dest[2] = {x.data(), x.data()};
    EXPECT_EQ(none.WriteToBuffer(src, 10), 0u);
    EXPECT_EQ(none.ReadFromBuffer(dest, 10), 0u);
    EXPECT_EQ(mute.WriteToBuffer(src, 10), 10u);
    EXPECT_EQ(mute.ReadFromBuffer(dest, 10), 10u);
    CRingBufferDsd dnone(0, 1), dmute(10, 0);
    uint8_t b[4] = {};
    const uint8_t* bs[1] = {b};
    uint8_t* bd[1] = {b};
    EXPECT_EQ(dnone.WriteToBuffer(bs, 4), 0u);
    EXPECT_EQ(dnone.ReadFromBuffer(bd, 4), 0u);
    EXPECT_EQ(dmute.ReadFromBuffer(bd, 4), 0u);
    CountingSource source(1, 64);
    EXPECT_EQ(dnone.CopyAudioDataFrom(&source, 64), 0u);
}
