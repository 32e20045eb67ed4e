// The fixed-ratio polyphase resampler: argument checks, the time and output bookkeeping, unit
// gain at 0 Hz, and the portable and AVX2 inner products bit-identical.
#include <gtest/gtest.h>

#include "support/SignalSupport.h"

#include "platform/ipp/IppsCpu.h"
#include "platform/ipp/IppsResampleKernel.h"
#include "platform/ipp/ipps.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using platform::ipp::ForceKernelPath;
using platform::ipp::KernelPath;

namespace {

// Owns the raw bytes of one filter bank. get() derives the pointer from the block on each call
// instead of storing it, so a Spec returned by value carries no stale address.
struct Spec {
    std::vector<Ipp8u> block;
    IppsResamplingPolyphaseFixed_32f* get()
    {
        return reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(block.data());
    }
};

// Follows the order the library needs: ask for the size, allocate, then initialise in place. It
// uses EXPECT because ASSERT needs a function returning void, so after a failure the caller still
// gets a Spec back.
Spec design(int inRate, int outRate, int len, float rollf = 0.9f, float alpha = 9.0f)
{
    Spec s;
    int size = 0, length = 0, height = 0;
    EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(inRate, outRate, len, &size, &length, &height,
                                                    ippAlgHintFast), ippStsNoErr);
    // The block must have its final size before get() is called, since a later resize could move
    // the bytes.
    s.block.resize(size_t(size));
    EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(inRate, outRate, len, rollf, alpha, s.get(),
                                                 ippAlgHintFast), ippStsNoErr);
    return s;
}

}  // namespace

TEST(IppsResample, SizesReduceTheRatioAndRefuseBadArguments)
{
    int size = 0, length = 0, height = 0;
    ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_32f(44100, 48000, 97, &size, &length, &height, ippAlgHintFast),
              ippStsNoErr);
    EXPECT_EQ(length, 98);  // rounded up to even: the odd length keeps its last tap
    // 44100 and 48000 share the factor 300, which leaves 147:160, and the height is the reduced
    // output rate: one row of taps per phase.
    EXPECT_EQ(height, 160);
    // Only a lower bound, 160 rows of 96 four-byte floats or 61440 bytes, so the test does not fix
    // the header or padding around the table.
    EXPECT_GE(size, 160 * 96 * 4);
    ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_32f(88200, 44100, 192, &size, &length, &height, ippAlgHintFast),
              ippStsNoErr);
    EXPECT_EQ(height, 1);

    // In the last case nothing reduces: 2000000000 rows of 1000 floats need about 8e12 bytes,
    // which the int size cannot express.
    struct Case { int in, out, len; IppStatus status; } cases[] = {
        {0, 48000, 96, ippStsSizeErr}, {44100, 0, 96, ippStsSizeErr}, {44100, 48000, 1, ippStsSizeErr},
        {-1, 48000, 96, ippStsSizeErr}, {1, 2000000000, 1000, ippStsSizeErr},  // table beyond int
    };
    for (const auto& c : cases)
        EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(c.in, c.out, c.len, &size, &length, &height,
                                                        ippAlgHintFast), c.status) << c.in << " " << c.out;
    EXPECT_EQ(ippsResamplePolyphaseFixedGetSize_32f(44100, 48000, 96, nullptr, &length, &height, ippAlgHintFast),
              ippStsNullPtrErr);

    // One mebibyte is well above the 61440 bytes of taps counted above, so the refusals below come
    // from the arguments and not from a lack of room.
    std::vector<Ipp8u> block(size_t(1) << 20);
    auto* spec = reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(block.data());
    // The accepted range ends at 1, which a later test uses. NaN is listed because it compares
    // false with everything, so a check made of "too small or too large" tests would let it
    // through.
    for (float rollf : {0.0f, -0.5f, 1.5f, std::nanf("")})
        EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(44100, 48000, 96, rollf, 5.0f, spec, ippAlgHintFast),
                  ippStsBadArgErr);
    EXPECT_EQ(ippsResamplePolyphaseFixedInit_32f(44100, 48000, 96, 0.9f, -1.0f, spec, ippAlgHintFast),
              ippStsBadArgErr);
}

TEST(IppsResample, RefusesAnUninitialisedFilterBankAndANegativeTime)
{
    // A zeroed block plays the part of a bank on which Init was not called; the call has to notice
    // this from the contents.
    std::vector<Ipp8u> block(4096, 0);
    auto* spec = reinterpret_cast<IppsResamplingPolyphaseFixed_32f*>(block.data());
    std::vector<float> src(64, 0.0f), dst(64);
    double time = 10.0;
    int outlen = -1;
    EXPECT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), 10, dst.data(), 1.0f, &time, &outlen, spec),
              ippStsBadArgErr);
    Spec s = design(2, 1, 8);
    // The bank is valid from here on, so the negative time is the sole reason left for the
    // refusal.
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
    // A call covers len input samples counted from the whole part of time. From 5.5 with len 3 the
    // limit is 5 + 3 = 8, giving 5.5, 6, 6.5, 7 and 7.5; counting from 5.5 itself would add a
    // sixth output at 8.
    for (const auto& c : cases) {
        Spec s = design(c.in, c.out, 8);
        std::vector<float> src(400, 0.25f), dst(400);
        double time = c.time;
        // Starts at -1 so that the rows expecting 0 outputs prove the call wrote the count.
        int outlen = -1;
        ASSERT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), c.len, dst.data(), 2.0f, &time, &outlen, s.get()),
                  ippStsNoErr);
        EXPECT_EQ(outlen, c.outputs) << c.in << "/" << c.out << " from " << c.time;
        // Compared with a tolerance because steps such as 147/160 = 0.91875 accumulate in a
        // double.
        EXPECT_NEAR(time, c.next, 1e-9);
        // Unit gain at 0 Hz on average over the phases, times norm.
        double sum = 0.0;
        for (int n = 0; n < outlen; ++n)
            sum += dst[size_t(n)];
        // The rows with len 0 and -3 make no output, and their mean would be a division by zero.
        if (outlen > 0) {
            EXPECT_NEAR(sum / outlen, 0.5, 1e-3);
        }
    }
}

// The copied filter bank is the one that filters: every output is its phase row applied to the
// window the header names, for decimation, interpolation and a rational ratio; bad sizes are refused.
TEST(IppsResample, FixedFilterCopyIsTheBankThatFilters)
{
    // Two of the lengths are odd and get rounded up, 73 to 74 and 17 to 18, so the row length used
    // below is the one GetSize reports, not len.
    struct Case { int in, out, len; } cases[] = {{8, 1, 73}, {1, 3, 24}, {3, 2, 17}};
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + ":" + std::to_string(c.out));
        Spec s = design(c.in, c.out, c.len);
        int size = 0, n = 0, height = 0;
        ASSERT_EQ(ippsResamplePolyphaseFixedGetSize_32f(c.in, c.out, c.len, &size, &n, &height, ippAlgHintFast),
                  ippStsNoErr);
        // Rows are spaced wider than their taps and prefilled with -7, so a write into the padding
        // can be seen.
        const int step = n + 3;
        std::vector<float> bank(size_t(height) * step, -7.0f);
        ASSERT_EQ(ippsResamplePolyphaseGetFixedFilter_32f(bank.data(), step, height, s.get()), ippStsNoErr);
        std::vector<float> src(600), dst(1200);
        for (auto& x : src)
            x = u(gen);
        // Starting n samples in keeps the first window inside src: its lowest index is n - n/2 +
        // 1. The highest, for n = 74, is about 474 + 37, below the 600 samples available.
        const double start = n;
        double time = start;
        int outlen = 0;
        ASSERT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), 400, dst.data(), 1.5f, &time, &outlen, s.get()),
                  ippStsNoErr);
        ASSERT_GT(outlen, 0);
        const int g = std::gcd(c.in, c.out), up = c.out / g, down = c.in / g;
        for (int k = 0; k < outlen; ++k) {
            // Integer positions avoid rounding. For 3:2 with start 18, output 1 lies at 18 * 2 + 3
            // = 39 half samples, so i = 19 and the phase p = 1, meaning time 19.5.
            const long grid = long(start) * up + long(k) * down;  // in 1/up input samples
            const long i = grid / up, p = grid % up;
            double want = 0.0;
            // The window holds n/2 - 1 samples before i, then i itself and n/2 after it; eight
            // taps would cover i - 3 to i + 4.
            for (int j = 0; j < n; ++j)
                want += double(bank[size_t(p) * step + j]) * src[size_t(i - n / 2 + 1 + j)];
            ASSERT_NEAR(dst[size_t(k)], 1.5 * want, 1e-5) << k;
        }
        EXPECT_EQ(bank[size_t(n)], -7.0f);  // only the taps are written
        // A step below n cannot hold a row, and a height other than the number of phases does not
        // describe this bank.
        EXPECT_EQ(ippsResamplePolyphaseGetFixedFilter_32f(bank.data(), n - 1, height, s.get()), ippStsSizeErr);
        EXPECT_EQ(ippsResamplePolyphaseGetFixedFilter_32f(bank.data(), step, height + 1, s.get()),
                  ippStsSizeErr);
        EXPECT_EQ(ippsResamplePolyphaseGetFixedFilter_32f(nullptr, step, height, s.get()), ippStsNullPtrErr);
    }
}

TEST(IppsResample, PortableAndAvx2KernelsAreBitIdentical)
{
    // The direct call below bypasses any path selection, so without this check an older processor
    // would stop on an illegal instruction.
    if (!platform::ipp::CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    using namespace platform::ipp;
    // Eight-lane inner products: every tail length, fewer than eight outputs, unaligned windows.
    const auto x = testsupport::uniformNoise(1200, 1), c = testsupport::uniformNoise(1200, 2);
    for (int n : {1, 7, 8, 9, 31, 32, 33, 72, 96, 134, 240, 384, 480, 517})
        for (int count : {1, 3, 8}) {
            // Just the first count pointers are set; a kernel that touched the others would read
            // through garbage.
            const float* xs[8];
            for (int k = 0; k < count; ++k)
                xs[k] = x.data() + 37 * k + 1;
            float a[16] = {}, b[16] = {};
            Dot8RowPortable(xs, c.data() + 5, n, count, 0.75f, a, 2);
            Dot8RowAvx2(xs, c.data() + 5, n, count, 0.75f, b, 2);
            // memcmp covers all sixteen floats, so it also catches a stray write to a slot that
            // one kernel leaves at zero, and tells +0 from -0, which == would not.
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << n << " " << count;
        }
    // Folded and single terms over 8, 32 and 40 lanes.
    std::vector<FoldedTap> pairs;
    std::vector<SingleTap> singles;
    // The two indices of a pair sum to 300, as for taps mirrored about a centre, and the singles
    // sit on odd indices.
    for (int t = 0; t < 37; ++t) {
        pairs.push_back({c[size_t(t)], t, 300 - t});
        singles.push_back({c[size_t(t + 50)], 2 * t + 1});
    }
    // 40 is 32 + 8, so a kernel working in blocks of 32 has a remainder to handle. Empty pair and
    // single lists must also agree.
    for (int lanes : {8, 32, 40})
        for (int np : {0, 1, 37})
            for (int ns : {0, 5}) {
                // The list borrows the vectors' storage, so it is built after the last push_back.
                const TermList list{pairs.data(), np, singles.data(), ns};
                std::vector<float> a(static_cast<size_t>(lanes)), b(static_cast<size_t>(lanes));
                TermSumPortable(x.data(), list, lanes, 1.25f, a.data());
                TermSumAvx2(x.data(), list, lanes, 1.25f, b.data());
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << lanes << " " << np;
            }
}

TEST(IppsResample, EveryFormIsBitIdenticalOnBothPathsAndForAnyChunking)
{
    // Rational (eight-lane products), integer interpolation with symmetric and mirrored phases,
    // half-band and plain decimation (folded taps), and a factor beyond the folded forms.
    struct Case { int in, out, len; float rollf; } cases[] = {
        {147, 160, 96, 1.0f}, {1, 2, 240, 1.0f}, {1, 4, 14, 0.94f}, {1, 3, 20, 1.0f},
        {2, 1, 480, 1.0f}, {4, 1, 56, 0.94f}, {8, 1, 104, 0.9f}, {1, 1, 64, 0.8f},
    };
    const KernelPath saved = platform::ipp::ActiveKernelPath();
    // The longest filter reads up to 240 samples past the end at 5240, which 6000 samples cover.
    const auto src = testsupport::uniformNoise(6000, 3);
    for (const auto& c : cases) {
        Spec s = design(c.in, c.out, c.len, c.rollf, 12.26526f);
        const int half = c.len / 2;
        // Calls over pieces of the input, each going on from the time the last one returned,
        // until every output before `end` is made.
        const double end = half + 5000.0;
        // The pieces repeat in turn until the end is reached, and time is the sole state carried
        // from call to call.
        auto run = [&](const std::vector<int>& pieces) {
            std::vector<float> out;
            double time = half;
            // The loop ends because a piece of one sample still yields the output at time itself
            // and moves time on, by 8 samples for 8:1.
            for (size_t k = 0; std::floor(time) < end; ++k) {
                // The last piece is cut to the input that remains, so runs with different pieces
                // stop at the same output.
                const int len = int(std::min<double>(pieces[k % pieces.size()], end - std::floor(time)));
                // Room for the proportional share plus slack for rounding: a one-sample piece at
                // 147:160 gets 1 + 160 + 2 = 163 slots.
                std::vector<float> dst(size_t(len) * size_t(c.out) / size_t(c.in) + size_t(c.out) + 2);
                int outlen = 0;
                EXPECT_EQ(ippsResamplePolyphaseFixed_32f(src.data(), len, dst.data(), 0.5f, &time, &outlen,
                                                         s.get()), ippStsNoErr);
                out.insert(out.end(), dst.begin(), dst.begin() + outlen);
            }
            return out;
        };
        std::vector<float> whole[2];
        int k = 0;
        for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
            // A path this processor lacks is refused and skipped, so k counts the paths that ran
            // and the comparison below needs both.
            if (!ForceKernelPath(path))
                continue;
            whole[k] = run({5000});
            // 5000 inputs need not give a whole number of outputs: 147:160 makes 5442.18, so one
            // either way is allowed.
            EXPECT_NEAR(double(whole[k].size()), 5000.0 * c.out / c.in, 1.0) << c.in << "/" << c.out;
            for (const std::vector<int>& pieces : {std::vector<int>{1}, {7, 333, 2}, {31, 4}})
                EXPECT_EQ(run(pieces), whole[k]) << c.in << "/" << c.out << " pieces of " << pieces[0];
            ++k;
        }
        if (k == 2) {
            EXPECT_EQ(whole[0], whole[1]) << c.in << "/" << c.out;
        }
    }
    ForceKernelPath(saved);
}
