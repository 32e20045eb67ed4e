// The two rings and their switch, and the direct generator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "DirectDsdGenerator.h"
#include "DsdParallelBufferSwitch.h"

namespace {

// Writes the two streams (bytes) into the rings and reads the 512 bytes of look-ahead left
// from reset, so that the streams' first byte is the next one read.
void Load(CDsdParallelBufferSwitch& sw, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    ASSERT_LE(a.size(), sw.GetMaxBufferWriteSize());
    std::memcpy(sw.GetBufferWritePtr(0), a.data(), a.size());
    std::memcpy(sw.GetBufferWritePtr(1), b.data(), b.size());
    sw.IncrementBufferWriteIndex(uint32_t(a.size()));
    std::vector<uint8_t> skip(512);
    ASSERT_EQ(sw.ReadFromBuffer(skip.data(), 512 * 8), 512u * 8);
}

}  // namespace

TEST(DsdParallelBufferSwitch, StateAfterReset)
{
    CDsdParallelBufferSwitch sw;
    EXPECT_EQ(sw.GetWriteIndex(), 0u);
    EXPECT_EQ(sw.GetReadIndex(), 3584u);
    EXPECT_EQ(sw.GetReadOffsetSize(), 512u);  // the look-ahead
    EXPECT_EQ(sw.GetMaxBufferWriteSize(), 3583u);
    EXPECT_EQ(sw.GetCurrentSelection(), 0u);
    EXPECT_EQ(sw.GetCurrentStatus(), 0);
    EXPECT_EQ(CDsdParallelBufferSwitch::GetSwitchDelaySamples(), 4096);
    uint8_t out[8];
    EXPECT_EQ(sw.ReadFromBuffer(out, 64), 0u);  // nothing readable before anything is written
    EXPECT_EQ(sw.ReadFromBuffer(out, 7), 0u);
    // Both rings hold the silence pattern, also after a dirty run and Reset.
    std::memset(sw.GetBufferWritePtr(0), 0x00, 3583);
    std::memset(sw.GetBufferWritePtr(1), 0xFF, 3583);
    sw.IncrementBufferWriteIndex(5000);  // at most the free space
    EXPECT_EQ(sw.GetWriteIndex(), 3583u);
    sw.ForceSelection(1, 0);
    sw.Reset();
    EXPECT_EQ(sw.GetCurrentSelection(), 1u);  // kept
    EXPECT_EQ(sw.GetReadIndex(), 3584u);
    EXPECT_EQ(sw.GetBitMatchOffset(), 511u);  // all equal: the run ends in the last byte
    sw.IncrementBufferWriteIndex(3583);
    std::vector<uint8_t> all(3583);
    EXPECT_EQ(sw.ReadFromBuffer(all.data(), 3583 * 8), 3583u * 8);
    for (uint8_t b : all)
        ASSERT_EQ(b, 0x96);
    for (unsigned i : {0u, 1u})
        for (uint32_t k = 0; k < 512; ++k)
            ASSERT_EQ(sw.GetBufferWritePtr(i)[k], 0x96);
    EXPECT_EQ(sw.GetBufferWritePtr(2), nullptr);
}

// Crafted ring pairs: A is 0x00 everywhere, B the complement of where the bits agree.
TEST(DsdParallelBufferSwitch, BitMatchOffsetFindsTheFirstLongestRun)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint8_t>> equalBits;  // byte, bits that agree
        bool allEqual;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"all equal", {}, true, 511},
        {"none equal", {}, false, 0},
        {"one byte", {{100, 0xFF}}, false, 100},
        {"tie of whole bytes", {{50, 0xFF}, {300, 0xFF}}, false, 50},
        {"longer later", {{50, 0xFF}, {300, 0xFF}, {301, 0x80}}, false, 301},
        {"runs across bytes, tie",
         {{10, 0x01}, {11, 0xFF}, {200, 0x0F}, {201, 0xFC}, {400, 0x03}, {401, 0xFF}},
         false, 201},
        {"single bits", {{7, 0x10}, {9, 0x01}}, false, 7},
        {"the last byte", {{511, 0x01}, {20, 0x60}}, false, 20},
        {"run ends in the last byte", {{510, 0x07}, {511, 0xFF}}, false, 511},
    };
    for (const Case& c : cases) {
        CDsdParallelBufferSwitch sw;
        std::vector<uint8_t> a(512, 0x00), b(512, c.allEqual ? 0x00 : 0xFF);
        for (auto [byte, bits] : c.equalBits)
            b[size_t(byte)] = uint8_t(~bits);
        Load(sw, a, b);
        EXPECT_EQ(sw.GetBitMatchOffset(), c.expected) << c.name;
    }
}

// The statuses: force (at once or after a count), switch (count, then the match), reserve.
TEST(DsdParallelBufferSwitch, SelectionChanges)
{
    const std::vector<uint8_t> a(1024, 0xAA), b(1024, 0x55);
    auto fresh = [&](CDsdParallelBufferSwitch& sw) { Load(sw, a, b); };
    std::vector<uint8_t> out(1024);

    {   // 7 bits are no byte: at once.
        CDsdParallelBufferSwitch sw;
        fresh(sw);
        sw.ForceSelection(1, 7);
        EXPECT_EQ(sw.GetCurrentSelection(), 1u);
        EXPECT_EQ(sw.GetCurrentStatus(), 0);
        sw.ForceSelection(2, 0);  // no such ring
        EXPECT_EQ(sw.GetCurrentSelection(), 1u);
        sw.ReserveSelection(1);  // already selected
        EXPECT_EQ(sw.GetCurrentStatus(), 0);
    }
    {   // After a count of 3 bytes, without matching.
        CDsdParallelBufferSwitch sw;
        fresh(sw);
        sw.ForceSelection(1, 24);
        EXPECT_EQ(sw.GetCurrentStatus(), 2);
        EXPECT_EQ(sw.GetCountdown(), 3u);
        EXPECT_EQ(sw.ReadFromBuffer(out.data(), 10 * 8), 80u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10),
                  std::vector<uint8_t>({0xAA, 0xAA, 0xAA, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}));
        EXPECT_EQ(sw.GetCurrentSelection(), 1u);
        EXPECT_EQ(sw.GetCurrentStatus(), 0);
    }
    {   // Reserve, then a switch after 2 bytes at the longest match: A and B agree only in byte 2 + 5.
        CDsdParallelBufferSwitch sw;
        std::vector<uint8_t> b2 = b;
        b2[7] = 0xAA;
        Load(sw, a, b2);
        sw.ReserveSelection(1);
        EXPECT_EQ(sw.GetCurrentStatus(), 1);
        sw.ReserveSelection(0);  // only while idle and to the other ring
        EXPECT_EQ(sw.GetCurrentStatus(), 1);
        sw.SwitchSelection(1, 16);
        EXPECT_EQ(sw.GetCurrentStatus(), 3);
        EXPECT_EQ(sw.ReadFromBuffer(out.data(), 2 * 8), 16u);
        EXPECT_EQ(sw.GetCurrentStatus(), 4);
        EXPECT_EQ(sw.GetCountdown(), 5u);
        EXPECT_EQ(sw.ReadFromBuffer(out.data() + 2, 8 * 8), 64u);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 10),
                  std::vector<uint8_t>({0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x55, 0x55}));
        EXPECT_EQ(sw.GetCurrentSelection(), 1u);
        EXPECT_EQ(sw.GetCurrentStatus(), 0);
        // Switching to the selected ring cancels; a force to it too.
        sw.SwitchSelection(0, 80);
        EXPECT_EQ(sw.GetCurrentStatus(), 3);
        sw.ForceSelection(1, 80);
        EXPECT_EQ(sw.GetCurrentStatus(), 0);
        EXPECT_EQ(sw.GetCurrentSelection(), 1u);
    }
    {   // A switch with no count and the match at byte 0 toggles at once.
        CDsdParallelBufferSwitch sw2;
        std::vector<uint8_t> b3 = b;
        b3[0] = 0xAA;
        Load(sw2, a, b3);
        sw2.SwitchSelection(1, 0);
        EXPECT_EQ(sw2.GetCurrentSelection(), 1u);
        EXPECT_EQ(sw2.GetCurrentStatus(), 0);
    }
}

// Random commands under random writes and reads: every byte read is the byte of one of the two
// rings at its position, and the rings never overflow.
TEST(DsdParallelBufferSwitch, RandomCommandsKeepWholeBytesOfOnePath)
{
    std::mt19937 rng(5);
    CDsdParallelBufferSwitch sw;
    uint64_t written = 0, read = 0;
    // Ring i's byte at stream position p.
    auto byteOf = [](int ring, uint64_t p) { return uint8_t(ring == 0 ? (p * 7 + 1) & 0xFF : ~((p * 7 + 1) & 0xFF)); };
    std::vector<uint8_t> out(4096);
    for (int step = 0; step < 5000; ++step) {
        const uint32_t n = std::uniform_int_distribution<uint32_t>(0, sw.GetMaxBufferWriteSize())(rng);
        for (uint32_t k = 0; k < n; ++k) {
            sw.GetBufferWritePtr(0)[k] = byteOf(0, written + k);
            sw.GetBufferWritePtr(1)[k] = byteOf(1, written + k);
        }
        sw.IncrementBufferWriteIndex(n);
        written += n;
        switch (rng() % 6) {
        case 0: sw.ForceSelection(rng() % 3, rng() % 5000); break;
        case 1: sw.SwitchSelection(rng() % 3, rng() % 5000); break;
        case 2: sw.ReserveSelection(rng() % 3); break;
        default: break;
        }
        const uint32_t got = sw.ReadFromBuffer(out.data(), uint32_t(rng() % 40000)) / 8;
        for (uint32_t k = 0; k < got; ++k) {
            // The first 512 bytes are the silence of reset.
            if (read + k < 512) {
                ASSERT_EQ(out[k], 0x96);
                continue;
            }
            const uint64_t p = read + k - 512;
            ASSERT_TRUE(out[k] == byteOf(0, p) || out[k] == byteOf(1, p)) << step;
        }
        read += got;
        ASSERT_LE(read + 512, written + 512 + 0u);
        ASSERT_LE(sw.GetReadOffsetSize(), 4095u);
    }
    EXPECT_GT(read, 100000u);
}

// Bits by the sign with 0 and -0.0 counting as positive, two bytes late; muted: 0x96.
TEST(DirectDsdGenerator, BitsSixteenSamplesLate)
{
    CDirectDsdGenerator g;
    EXPECT_FALSE(g.IsMuted());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in = {0.0f, -0.0f, -1.0f, 1e-30f, -1e-30f, nan, 5.0f, -5.0f,  // 1101 0010
                             1, 1, 1, 1, -1, -1, -1, -1,                               // 0xF0
                             -1, 1, -1, 1, -1, 1, -1, 1,                               // 0x55
                             1, -1, 1, -1, 1, -1, 1, -1};                              // 0xAA
    std::vector<uint8_t> out(4);
    g.Process(in.data(), out.data(), 32);
    EXPECT_EQ(out, std::vector<uint8_t>({0x96, 0x96, 0xD2, 0xF0}));
    g.Process(in.data(), out.data(), 8);  // one byte: the older held one
    EXPECT_EQ(out[0], 0x55);
    g.Process(in.data() + 8, out.data(), 16);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(out[1], 0xD2);
    g.Process(in.data(), out.data(), 7);  // no whole byte: nothing
    EXPECT_EQ(out[0], 0xAA);
    g.SetMute(true);
    EXPECT_TRUE(g.IsMuted());
    g.Process(in.data(), out.data(), 32);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0x96));
    g.SetMute(false);  // the held bytes start again from the pattern
    g.Process(in.data(), out.data(), 32);
    EXPECT_EQ(out, std::vector<uint8_t>({0x96, 0x96, 0xD2, 0xF0}));
}
