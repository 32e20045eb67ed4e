// The fixed-ratio polyphase resampler: argument checks, the time and output bookkeeping, unit
// gain at 0 Hz, and the portable and AVX2 inner products bit-identical.
#include <gtest/gtest.h>

#include "platform/ipp/IppsCpu.h"
#include "platform/ipp/IppsResampleKernel.h"
#include "platform/ipp/ipps.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using platform::ipp::ForceKernelPath;
using platform::ipp::KernelPath;

namespace {

struct Spec {
    std::vector<Ipp8u> block;
    IppsResamplingPolyphaseFixed_32f* get()
    {
        return reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(block.data());
    }
};

Spec design(int inRate, int outRate, int len, float rollf = 0.9f, float alpha = 9.0f)
{
    Spec s;
    int size = 0, length = 0, height = 0;
    EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(inRate, outRate, len, &size, &length, &height,
                                                    ippAlgHintFast), ippStsNoErr);
    s.block.resize(size_t(size));
    EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(inRate, outRate, len, rollf, alpha, s.get(),
                                                 ippAlgHintFast), ippStsNoErr);
    return s;
}

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

}  // namespace

TEST(IppsResample, SizesReduceTheRatioAndRefuseBadArguments)
{
    int size = 0, length = 0, height = 0;
    ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_32f(44100, 48000, 97, &size, &length, &height, ippAlgHintFast),
              ippStsNoErr);
    EXPECT_EQ(length, 96);  // rounded down to even
    EXPECT_EQ(height, 160);
    EXPECT_GE(size, 160 * 96 * 4);
    ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_32f(88200, 44100, 192, &size, &length, &height, ippAlgHintFast),
              ippStsNoErr);
    EXPECT_EQ(height, 1);

    struct Case { int in, out, len; IppStatus status; } cases[] = {
        {0, 48000, 96, ippStsSizeErr}, {44100, 0, 96, ippStsSizeErr}, {44100, 48000, 1, ippStsSizeErr},
        {-1, 48000, 96, ippStsSizeErr}, {1, 2000000000, 1000, ippStsSizeErr},  // table beyond int
    };
    for (const auto& c : cases)
        EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(c.in, c.out, c.len, &size, &length, &height,
                                                        ippAlgHintFast), c.status) << c.in << " " << c.out;
    EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(44100, 48000, 96, nullptr, &length, &height, ippAlgHintFast),
              ippStsNullPtrErr);

    std::vector<Ipp8u> block(size_t(1) << 20);
    auto* spec = reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(block.data());
    for (float rollf : {0.0f, -0.5f, 1.5f, std::nanf("")})
        EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(44100, 48000, 96, rollf, 5.0f, spec, ippAlgHintFast),
                  ippStsBadArgErr);
    EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(44100, 48000, 96, 0.9f, -1.0f, spec, ippAlgHintFast),
              ippStsBadArgErr);
}

TEST(IppsResample, RefusesAnUninitialisedSpecificationAndANegativeTime)
{
    std::vector<Ipp8u> block(4096, 0);
    auto* spec = reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(block.data());
    std::vector<float> src(64, 0.0f), dst(64);
    double time = 10.0;
    int outlen = -1;
    EXPECT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), 10, dst.data(), 1.0f, &time, &outlen, spec),
              ippStsBadArgErr);
    Spec s = design(2, 1, 8);
    time = -1.0;
    EXPECT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), 10, dst.data(), 1.0f, &time, &outlen, s.get()),
              ippStsBadArgErr);
    EXPECT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), 10, dst.data(), 1.0f, nullptr, &outlen, s.get()),
              ippStsNullPtrErr);
}

TEST(IppsResample, TimeAndOutputCountFollowTheGridOfOutputs)
{
    // Table: ratio, start time, len -> outputs and the time of the next output.
    struct Case { int in, out; double time; int len; int outputs; double next; } cases[] = {
        {2, 1, 5.0, 10, 5, 15.0},        // outputs at 5, 7, 9, 11, 13
        {1, 2, 5.0, 3, 6, 8.0},          // every half sample from 5 to 7.5
        {1, 2, 5.5, 3, 5, 8.0},          // 5.5 ... 7.5: the fraction is kept
        {147, 160, 4.0, 147, 160, 151.0},
        {2, 1, 5.0, 0, 0, 5.0},          // nothing to do
        {2, 1, 5.0, -3, 0, 5.0},
    };
    for (const auto& c : cases) {
        Spec s = design(c.in, c.out, 8);
        std::vector<float> src(400, 0.25f), dst(400);
        double time = c.time;
        int outlen = -1;
        ASSERT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), c.len, dst.data(), 2.0f, &time, &outlen, s.get()),
                  ippStsNoErr);
        EXPECT_EQ(outlen, c.outputs) << c.in << "/" << c.out << " from " << c.time;
        EXPECT_NEAR(time, c.next, 1e-9);
        // Unit gain at 0 Hz on average over the phases, times norm.
        double sum = 0.0;
        for (int n = 0; n < outlen; ++n)
            sum += dst[size_t(n)];
        if (outlen > 0)
            EXPECT_NEAR(sum / outlen, 0.5, 1e-3);
    }
}

TEST(IppsResample, PortableAndAvx2InnerProductsAreBitIdentical)
{
    if (!platform::ipp::CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    const auto x = noise(600, 1), c = noise(600, 2);
    for (int n : {0, 1, 7, 8, 9, 31, 32, 33, 72, 96, 240, 384, 480, 517})
        for (int shift : {0, 1, 3}) {
            const float a = platform::ipp::DotPortable(x.data() + shift, c.data(), n);
            const float b = platform::ipp::DotAvx2(x.data() + shift, c.data(), n);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n << " " << shift;
        }

    // The whole resampler on each path.
    const KernelPath saved = platform::ipp::ActiveKernelPath();
    Spec s = design(147, 160, 96, 1.0f, 12.26526f);
    const auto src = noise(4096, 3);
    std::vector<float> out[2];
    int i = 0;
    for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
        ASSERT_TRUE(ForceKernelPath(path));
        out[i].assign(5000, 0.0f);
        double time = 49.0;
        int outlen = 0;
        ippsResamplePolyphaseFixed_32f(src.data(), 4096 - 98, out[i].data(), 1.0f, &time, &outlen, s.get());
        out[i].resize(size_t(outlen));
        ++i;
    }
    ForceKernelPath(saved);
    ASSERT_GT(out[0].size(), 4000u);
    EXPECT_EQ(out[0], out[1]);
}
