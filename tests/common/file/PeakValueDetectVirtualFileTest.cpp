// The peak sinks: extremes and their positions for float, integer and DSD blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "file/PeakValueDetectVirtualFile.h"
#include "file/PeakValueDetectVirtualFileDsd.h"

namespace th_test_file_peak_value_detect_virtual_file {

namespace {

PeakChannelData Peak(const CPeakValueDetectVirtualFile& f, uint16_t c)
{
    PeakChannelData d;
    d.maxValue = d.minValue = 99.0f;  // must be overwritten
    f.GetPeakData(&d, c);
    return d;
}

void Write(CPeakValueDetectVirtualFile& f, std::vector<std::vector<float>> x)
{
    std::vector<const float*> p;
    for (auto& c : x)
        p.push_back(c.data());
    EXPECT_EQ(f.WriteAudioData(p.data(), uint32_t(x[0].size())), uint32_t(x[0].size()));
}

}  // namespace

TEST(PeakValueDetectVirtualFile, StereoExtremesAndAbsolutePeak)
{
    CPeakValueDetectVirtualFile f(44100, 32, 2);
    Write(f, {{0.5f, -0.75f}, {-0.25f, 0.25f}});
    const PeakChannelData a = Peak(f, 0), b = Peak(f, 1);
    EXPECT_EQ(a.maxValue, 0.5f);
    EXPECT_EQ(a.maxPosition, 0);
    EXPECT_EQ(a.minValue, -0.75f);
    EXPECT_EQ(a.minPosition, 1);
    EXPECT_EQ(b.maxValue, 0.25f);
    EXPECT_EQ(b.maxPosition, 1);
    EXPECT_EQ(b.minValue, -0.25f);
    EXPECT_EQ(b.minPosition, 0);
    EXPECT_EQ(f.GetAbsPeakValue(), 0.75f);
    EXPECT_EQ(f.GetAbsPeakPosition(), 1);
    EXPECT_EQ(f.GetSamplesWritten(), 2u);
}

TEST(PeakValueDetectVirtualFile, SilenceFirstOccurrenceAndResets)
{
    CPeakValueDetectVirtualFile f(48000, 32, 2);
    Write(f, {std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f)});
    for (uint16_t c = 0; c < 2; ++c) {
        const PeakChannelData d = Peak(f, c);
        EXPECT_EQ(d.maxValue, 0.0f);
        EXPECT_EQ(d.minValue, 0.0f);
        EXPECT_EQ(d.maxPosition, 0);
        EXPECT_EQ(d.minPosition, 0);
    }
    EXPECT_EQ(f.GetAbsPeakValue(), 0.0f);
    EXPECT_EQ(f.GetAbsPeakPosition(), 0);

    // A repeated extreme keeps its first position, also across blocks.
    Write(f, {{0.0f, 0.5f, 0.5f, -0.5f, -0.5f}, {0, 0, 0, 0, 0}});
    Write(f, {{0.5f, -0.5f}, {0, 0}});
    EXPECT_EQ(Peak(f, 0).maxPosition, 101);
    EXPECT_EQ(Peak(f, 0).minPosition, 103);
    // Equal maximum and minimum magnitudes: the later candidate (the minimum) wins.
    EXPECT_EQ(f.GetAbsPeakPosition(), 103);

    // ResetPeakData keeps counting positions; Reset starts them at 0 again.
    f.ResetPeakData();
    EXPECT_EQ(Peak(f, 0).maxValue, 0.0f);
    Write(f, {{0.0f, 0.1f}, {0, 0}});
    EXPECT_EQ(Peak(f, 0).maxPosition, 108);
    f.Reset();
    Write(f, {{0.0f, 0.1f}, {0, 0}});
    EXPECT_EQ(Peak(f, 0).maxPosition, 1);
}

// Every channel is tracked: the loudest sample of a six-channel song may lie in the sixth.
TEST(PeakValueDetectVirtualFile, EveryChannelIsTracked)
{
    CPeakValueDetectVirtualFile f(44100, 32, 6);
    EXPECT_EQ(f.GetNumChannels(), 6);
    std::vector<std::vector<float>> x(6, std::vector<float>(4, 0.1f));
    x[5][2] = -0.9f;
    Write(f, x);
    EXPECT_EQ(Peak(f, 5).minValue, -0.9f);
    EXPECT_EQ(f.GetAbsPeakValue(), 0.9f);
    EXPECT_EQ(f.GetAbsPeakPosition(), 2);
    const PeakChannelData none = Peak(f, 6);
    EXPECT_EQ(none.maxValue, 0.0f);
    EXPECT_EQ(none.minValue, 0.0f);
    // A null channel pointer is passed over; a null record is ignored.
    const float y[1] = {0.5f};
    const float* p[6] = {y, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(f.WriteAudioData(p, 1), 1u);
    f.GetPeakData(nullptr, 0);
}

// Integer blocks are read at full scale 2^31, in pieces, and the caller's buffers stay untouched.
TEST(PeakValueDetectVirtualFile, IntegerBlocksAtFullScale)
{
    CPeakValueDetectVirtualFile f(44100, 24, 2);
    std::vector<int32_t> l(10000, 0), r(10000, 0);
    l[9000] = INT32_MIN;
    r[5000] = 1 << 30;
    const std::vector<int32_t> l0 = l, r0 = r;
    const int32_t* p[2] = {l.data(), r.data()};
    EXPECT_EQ(f.WriteAudioData(p, 10000), 10000u);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    EXPECT_EQ(Peak(f, 0).minValue, -1.0f);
    EXPECT_EQ(Peak(f, 0).minPosition, 9000);
    EXPECT_EQ(Peak(f, 1).maxValue, 0.5f);
    EXPECT_EQ(Peak(f, 1).maxPosition, 5000);
    // DSD is not taken by the PCM sink.
    const uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t* q[2] = {b, b};
    EXPECT_EQ(f.WriteAudioData(q, 32), 0u);
}

TEST(PeakValueDetectVirtualFileDsd, MovingSumOverSixBytes)
{
    CPeakValueDetectVirtualFileDsd f(2822400, 1, 2);
    std::vector<uint8_t> ones(10, 0xFF), neutral(10, 0x96);
    const uint8_t* p[2] = {ones.data(), neutral.data()};
    // Byte by byte: the sum of all ones grows by 8 per byte and reads 2.0 from the sixth byte on.
    const float expected[] = {8, 16, 24, 32, 40, 48, 48};
    for (int j = 0; j < 7; ++j) {
        const uint8_t* q[2] = {p[0] + j, p[1] + j};
        EXPECT_EQ(f.WriteAudioData(q, 8), 8u);
        EXPECT_FLOAT_EQ(Peak(f, 0).maxValue, expected[j] / 24.0f) << j;
    }
    // The last occurrence is kept: the position is that of the last byte, 24 samples back.
    EXPECT_EQ(Peak(f, 0).maxPosition, 6 * 8 - 24);
    EXPECT_EQ(Peak(f, 1).maxValue, 0.0f);
    EXPECT_EQ(Peak(f, 1).minValue, 0.0f);
    // The raw sums stand behind the absolute peak.
    EXPECT_EQ(f.GetAbsPeakValue(), 48.0f);

    // 12 samples: one byte analysed, 8 returned.
    EXPECT_EQ(f.WriteAudioData(p, 12), 8u);
    EXPECT_EQ(f.GetSamplesWritten(), 64u);
    EXPECT_EQ(f.WriteAudioData(p, 7), 0u);

    // Reset starts the moving sums from silence again: zeros after it read -2.0 only at byte 6.
    f.Reset();
    std::vector<uint8_t> zeros(6, 0x00);
    const uint8_t* z[2] = {zeros.data(), zeros.data()};
    EXPECT_EQ(f.WriteAudioData(z, 40), 40u);
    EXPECT_FLOAT_EQ(Peak(f, 0).minValue, -40.0f / 24.0f);
    EXPECT_EQ(Peak(f, 0).minPosition, 4 * 8 - 24);
    EXPECT_EQ(f.WriteAudioData(z, 8), 8u);
    EXPECT_FLOAT_EQ(Peak(f, 0).minValue, -2.0f);
}

// A window three quarters ones reads 1.0; the absolute peak gives ties to the later candidate.
TEST(PeakValueDetectVirtualFileDsd, ScaleAndTies)
{
    CPeakValueDetectVirtualFileDsd f(2822400, 1, 2);
    std::vector<uint8_t> a(12, 0xEE), b(12, 0x11);  // six ones of eight; two ones of eight
    const uint8_t* p[2] = {a.data(), b.data()};
    EXPECT_EQ(f.WriteAudioData(p, 96), 96u);
    EXPECT_FLOAT_EQ(Peak(f, 0).maxValue, 1.0f);
    EXPECT_FLOAT_EQ(Peak(f, 1).minValue, -1.0f);
    EXPECT_EQ(Peak(f, 0).maxPosition, 11 * 8 - 24);
    // Channel 0's maximum and channel 1's minimum are equal in size: channel 1's wins.
    EXPECT_EQ(f.GetAbsPeakValue(), 24.0f);
    EXPECT_EQ(f.GetAbsPeakPosition(), Peak(f, 1).minPosition);
}

}  // namespace th_test_file_peak_value_detect_virtual_file
