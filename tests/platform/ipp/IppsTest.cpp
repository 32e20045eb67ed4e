// The vector library layer: argument checks, the plain vector operations, and the FIR and
// biquad kernels against straightforward double-precision forms of the same filters, with the
// portable and AVX2 paths bit-identical.
#include <gtest/gtest.h>

#include "platform/ipp/IppsCpu.h"
#include "platform/ipp/ipps.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using platform::ipp::ForceKernelPath;
using platform::ipp::KernelPath;

namespace {

using testsupport::noise;
using testsupport::sameBits;

// Restores the processor's own path after a test forced one.
struct PathGuard {
    // Read when the guard is built, so a test must declare the guard before forcing a path. The
    // destructor also runs when an ASSERT leaves the test early.
    KernelPath saved = platform::ipp::ActiveKernelPath();
    ~PathGuard() { ForceKernelPath(saved); }
};

// Portable comes first, so in the tests below the first result kept is the portable one and AVX2
// is compared with it.
std::vector<KernelPath> paths()
{
    std::vector<KernelPath> p{KernelPath::Portable};
    if (platform::ipp::CpuHasAvx2())
        p.push_back(KernelPath::Avx2);
    return p;
}

}  // namespace

TEST(IppsCore, AllocatesAlignedBlocksAndRefusesEmptyOnes)
{
    for (int len : {1, 3, 1000}) {
        Ipp32f* f = ippsMalloc_32f(len);
        Ipp64f* d = ippsMalloc_64f(len);
        Ipp8u* b = ippsMalloc_8u(len);
        ASSERT_NE(f, nullptr);
        // 64 bytes is twice the width of an AVX2 register, and the lengths 1 and 3 show that small
        // blocks get the same alignment.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 64, 0u);
        ippsFree(f);
        ippsFree(d);
        ippsFree(b);
    }
    // Zero and negative lengths yield null rather than an empty block, and freeing null is
    // accepted, so callers can free without a test.
    EXPECT_EQ(ippsMalloc_32f(0), nullptr);
    EXPECT_EQ(ippsMalloc_64f(-1), nullptr);
    ippsFree(nullptr);
}

TEST(IppsCore, VectorOperationsAndTheirArgumentChecks)
{
    std::vector<float> v{-3.0f, -0.5f, 0.0f, 0.25f, 2.0f, std::nanf("")};
    std::vector<float> out(v.size());
    // The length 5 stops short of the NaN in the sixth place.
    ASSERT_EQ(ippsMulC_32f(v.data(), 2.0f, out.data(), 5), ippStsNoErr);
    EXPECT_EQ(out[0], -6.0f);
    EXPECT_EQ(out[4], 4.0f);

    std::vector<float> c = v;
    // The two calls together clamp to -1 and 1. NaN is neither greater nor less than a limit, so
    // it must come out unchanged.
    ASSERT_EQ(ippsThreshold_GT_32f_I(c.data(), int(c.size()), 1.0f), ippStsNoErr);
    ASSERT_EQ(ippsThreshold_LT_32f_I(c.data(), int(c.size()), -1.0f), ippStsNoErr);
    EXPECT_EQ(c[0], -1.0f);
    EXPECT_EQ(c[1], -0.5f);
    EXPECT_EQ(c[4], 1.0f);
    EXPECT_TRUE(std::isnan(c[5]));

    // No absolute value can be -1, so a result left unwritten would show.
    float m = -1.0f;
    ASSERT_EQ(ippsMaxAbs_32f(v.data(), int(v.size()), &m), ippStsNoErr);
    EXPECT_EQ(m, 3.0f);  // the NaN is passed over

    std::vector<float> overlap{1, 2, 3, 4, 5};
    // The destination starts one element into the source. A plain forward copy would smear the
    // first value into 1, 1, 1, 1, 1, so the move has to allow for overlap.
    ASSERT_EQ(ippsMove_32f(overlap.data(), overlap.data() + 1, 4), ippStsNoErr);
    EXPECT_EQ(overlap, (std::vector<float>{1, 1, 2, 3, 4}));
    std::vector<double> z{1.0, 2.0};
    ASSERT_EQ(ippsZero_64f(z.data(), 2), ippStsNoErr);
    EXPECT_EQ(z, (std::vector<double>{0.0, 0.0}));

    // From here each call has one bad argument among good ones, so the status names the check that
    // fired.
    EXPECT_EQ(ippsZero_32f(nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsZero_32f(out.data(), 0), ippStsSizeErr);
    EXPECT_EQ(ippsMove_32f(v.data(), nullptr, 4), ippStsNullPtrErr);
    EXPECT_EQ(ippsMulC_32f_I(2.0f, out.data(), -1), ippStsSizeErr);
    EXPECT_EQ(ippsMaxAbs_32f(v.data(), 0, &m), ippStsSizeErr);
    EXPECT_EQ(ippsMaxAbs_32f(v.data(), 4, nullptr), ippStsNullPtrErr);
}

namespace {

// Holds the spec and the work buffer together. s points into spec, so a copied Fir would still
// refer to the original's bytes; use it in place.
struct Fir {
    std::vector<Ipp8u> spec, buf;
    IppsFIRSpec_32f* s = nullptr;
    explicit Fir(const std::vector<float>& taps)
    {
        int specSize = 0, bufSize = 0;
        // Both sizes come from one query: the spec keeps the filter, and the separate buffer is
        // handed to the filter call each time.
        EXPECT_EQ(ippsFIRSRGetSize(int(taps.size()), ipp32f, &specSize, &bufSize), ippStsNoErr);
        spec.resize(size_t(specSize));
        buf.resize(size_t(bufSize));
        s = reinterpret_cast<IppsFIRSpec_32f*>(spec.data());
        EXPECT_EQ(ippsFIRSRInit_32f(taps.data(), int(taps.size()), ippAlgAuto, s), ippStsNoErr);
    }
};

// y[n] = sum_k h[k] x[n - k] in double, with zeros before the signal.
std::vector<double> convolveDouble(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<double> y(x.size(), 0.0);
    // The bound k <= n stands for the zeros before the signal and keeps the unsigned index n - k
    // from wrapping.
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += double(h[k]) * double(x[n - k]);
    return y;
}

}  // namespace

TEST(IppsFir, MatchesDirectConvolutionAcrossCallsAndPaths)
{
    // Declared ahead of the loop, since the ASSERTs inside it can return with a path still forced.
    PathGuard guard;
    const auto h = noise(73, 1);
    const auto x = noise(5003, 2);
    const auto want = convolveDouble(h, x);
    std::vector<float> first;
    for (KernelPath path : paths()) {
        ASSERT_TRUE(ForceKernelPath(path));
        Fir fir(h);
        // Uneven pieces, in place, the delay line carried between calls.
        std::vector<float> y = x, dly(h.size() - 1, 0.0f);
        size_t at = 0;
        // The pieces add up to 5003. The first three total 48, less than the 72 samples of the
        // delay line, so old history has to be shifted along and not merely replaced by the newest
        // input.
        for (int piece : {1, 7, 40, 2100, 2855}) {
            // Input and output are the same memory, as are the old and new delay lines, so the
            // call must not overwrite samples it still needs.
            ASSERT_EQ(ippsFIRSR_32f(y.data() + at, y.data() + at, piece, fir.s, dly.data(), dly.data(), fir.buf.data()),
                      ippStsNoErr);
            at += size_t(piece);
        }
        ASSERT_EQ(at, x.size());
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(y[n], want[n], 2e-5) << n;
        // The delay line ends with the last input samples, oldest first.
        EXPECT_EQ(dly.back(), x.back());
        // With 73 taps the line holds 72 samples, so its front is x[5003 - 72] = x[4931].
        EXPECT_EQ(dly.front(), x[x.size() - dly.size()]);
        if (first.empty())
            first = y;
        else
            EXPECT_TRUE(sameBits(first, y)) << "the AVX2 path differs from the portable one";
    }
}

TEST(IppsFir, NullDelayLinesAndArgumentErrors)
{
    Fir fir({0.5f, 0.25f});
    std::vector<float> x{1.0f, 0.0f, 0.0f}, y(3);
    // A null delay line means silence before the signal, so a single 1 brings out the taps
    // themselves.
    ASSERT_EQ(ippsFIRSR_32f(x.data(), y.data(), 3, fir.s, nullptr, nullptr, fir.buf.data()), ippStsNoErr);
    EXPECT_EQ(y, (std::vector<float>{0.5f, 0.25f, 0.0f}));
    const float dly = 2.0f;
    ASSERT_EQ(ippsFIRSR_32f(x.data(), y.data(), 1, fir.s, &dly, nullptr, fir.buf.data()), ippStsNoErr);
    EXPECT_EQ(y[0], 1.0f);  // 0.5 * 1 + 0.25 * 2

    int a = 0, b = 0;
    EXPECT_EQ(ippsFIRSRGetSize(0, ipp32f, &a, &b), ippStsFIRLenErr);
    // The largest int would overflow any size computed from it, and has to be refused instead of
    // returning a small wrapped size.
    EXPECT_EQ(ippsFIRSRGetSize(std::numeric_limits<int>::max(), ipp32f, &a, &b), ippStsFIRLenErr);
    EXPECT_EQ(ippsFIRSRGetSize(4, ipp64f, &a, &b), ippStsDataTypeErr);
    EXPECT_EQ(ippsFIRSR_32f(x.data(), y.data(), 0, fir.s, nullptr, nullptr, fir.buf.data()), ippStsSizeErr);
    // Zeroed bytes do not form an initialised spec, and the call must report that instead of
    // filtering with them.
    std::vector<Ipp8u> junk(64, 0);
    EXPECT_EQ(ippsFIRSR_32f(x.data(), y.data(), 3, reinterpret_cast<IppsFIRSpec_32f*>(junk.data()), nullptr, nullptr,
                            fir.buf.data()),
              ippStsContextMatchErr);
}

namespace {

// Taps come six to a section. The state pointer is the one Init hands back, not a cast of
// mem.data(), and mem has to live as long as it is used.
struct Iir {
    std::vector<Ipp8u> mem;
    IppsIIRState64f_32f* s = nullptr;
    explicit Iir(const std::vector<double>& taps)
    {
        const int sections = int(taps.size() / 6);
        int size = 0;
        EXPECT_EQ(ippsIIRGetStateSize64f_BiQuad_32f(sections, &size), ippStsNoErr);
        mem.resize(size_t(size));
        EXPECT_EQ(ippsIIRInit64f_BiQuad_32f(&s, taps.data(), sections, nullptr, mem.data()), ippStsNoErr);
    }
};

// The cascade sample by sample in direct form I, double precision throughout.
std::vector<double> biquadsDouble(const std::vector<double>& taps, const std::vector<float>& x)
{
    // The signal is filtered in place: a section runs over the whole of it before the next one
    // takes the result as its input.
    std::vector<double> y(x.begin(), x.end());
    for (size_t q = 0; q < taps.size() / 6; ++q) {
        const double* t = &taps[6 * q];
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y) {
            // The order is b0, b1, b2, a0, a1, a2. Dividing by a0 here lets a section with a0 = 2
            // match one whose coefficients were halved beforehand.
            const double out = (t[0] * v + t[1] * x1 + t[2] * x2 - t[4] * y1 - t[5] * y2) / t[3];
            // The history is shifted oldest first, and the input v is saved in x1 before the last
            // line of the loop overwrites it.
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

}  // namespace

TEST(IppsIir, CascadeMatchesTheRecursionAcrossCallsAndPaths)
{
    PathGuard guard;
    // A low shelf with poles close to 1 (as at DSD rates), a resonance with an a0 other than
    // 1, and an odd third section (the sections run in pairs).
    const std::vector<double> taps{
        0.0503, -0.0499, 0.0, 1.0, -1.99990, 0.99991,
        0.3, 0.1, -0.2, 2.0, -1.6, 0.9,
        0.9, -0.3, 0.05, 1.0, -0.2, 0.05,
    };
    const auto x = noise(9001, 3);
    const auto want = biquadsDouble(taps, x);
    std::vector<float> first;
    for (KernelPath path : paths()) {
        ASSERT_TRUE(ForceKernelPath(path));
        Iir iir(taps);
        std::vector<float> y = x;
        size_t at = 0;
        // The pieces add up to 9001 and include lengths below, at and above eight, so state
        // carried over a call boundary is tested at uneven places.
        for (int piece : {3, 8, 13, 900, 8077}) {
            ASSERT_EQ(ippsIIR64f_32f_I(y.data() + at, piece, iir.s), ippStsNoErr);
            at += size_t(piece);
        }
        ASSERT_EQ(at, x.size());
        // The bound grows with outputs above 1. The shelf's gain at 0 Hz is 0.0004 / 0.00001 = 40,
        // so a fixed bound would be too strict for large values in float.
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(y[n], want[n], 1e-6 * std::max(1.0, std::fabs(want[n]))) << n;
        if (first.empty())
            first = y;
        else
            EXPECT_TRUE(sameBits(first, y)) << "the AVX2 path differs from the portable one";
    }
}

TEST(IppsIir, DelayLineRoundTripsAndArgumentErrors)
{
    Iir iir({1.0, 0.5, 0.25, 1.0, -0.5, 0.1});
    std::vector<float> x{1.0f, -1.0f, 0.5f};
    ASSERT_EQ(ippsIIR64f_32f_I(x.data(), 3, iir.s), ippStsNoErr);
    // One section keeps two values.
    double dly[2] = {};
    ASSERT_EQ(ippsIIRGetDlyLine64f_32f(iir.s, dly), ippStsNoErr);
    // A state of zeros would make the comparison below pass even if setting the delay line did
    // nothing.
    EXPECT_NE(dly[0], 0.0);
    // Continuing from a copy of the state gives what continuing the original gives.
    Iir copy({1.0, 0.5, 0.25, 1.0, -0.5, 0.1});
    ASSERT_EQ(ippsIIRSetDlyLine64f_32f(copy.s, dly), ippStsNoErr);
    std::vector<float> a{0.3f, 0.2f}, b = a;
    ippsIIR64f_32f_I(a.data(), 2, iir.s);
    ippsIIR64f_32f_I(b.data(), 2, copy.s);
    EXPECT_EQ(a, b);

    IppsIIRState64f_32f* s = nullptr;
    std::vector<Ipp8u> mem(4096);
    // The zero in the fourth place is a0, the divisor, so Init must refuse the section before any
    // sample is filtered.
    const double zeroA0[6] = {1, 0, 0, 0, 0, 0};
    int size = 0;
    EXPECT_EQ(ippsIIRInit64f_BiQuad_32f(&s, zeroA0, 1, nullptr, mem.data()), ippStsDivByZeroErr);
    EXPECT_EQ(ippsIIRGetStateSize64f_BiQuad_32f(0, &size), ippStsSizeErr);
    EXPECT_EQ(ippsIIR64f_32f_I(x.data(), 0, iir.s), ippStsSizeErr);
    EXPECT_EQ(ippsIIR64f_32f_I(nullptr, 3, iir.s), ippStsNullPtrErr);
    std::vector<Ipp8u> junk(256, 0);
    EXPECT_EQ(ippsIIR64f_32f_I(x.data(), 3, reinterpret_cast<IppsIIRState64f_32f*>(junk.data() + 64)),
              ippStsContextMatchErr);
}

TEST(IppsIir, DoubleCascadeMatchesTheRecursionAcrossCallsPathsAndKinds)
{
    PathGuard guard;
    const std::vector<double> taps{
        0.0503, -0.0499, 0.0, 1.0, -1.99990, 0.99991,
        0.3, 0.1, -0.2, 2.0, -1.6, 0.9,
        0.9, -0.3, 0.05, 1.0, -0.2, 0.05,
    };
    const auto xf = noise(9001, 4);
    const auto want = biquadsDouble(taps, xf);
    // Widening float to double is exact, so the reference and the library filter the same input.
    const std::vector<double> x(xf.begin(), xf.end());
    std::vector<double> first;
    for (KernelPath path : paths()) {
        ASSERT_TRUE(ForceKernelPath(path));
        int size = 0;
        ASSERT_EQ(ippsIIRGetStateSize_BiQuad_64f(3, &size), ippStsNoErr);
        std::vector<Ipp8u> mem(static_cast<size_t>(size));
        IppsIIRState_64f* s = nullptr;
        ASSERT_EQ(ippsIIRInit_BiQuad_64f(&s, taps.data(), 3, nullptr, mem.data()), ippStsNoErr);
        // Out of place, then in place, in pieces of every kind of length.
        std::vector<double> y(x.size(), 0.0);
        size_t at = 0;
        // The first three pieces, 3 + 8 + 13 = 24 samples, go from x to y; the last two are copied
        // into y and filtered there, with the same state throughout.
        for (int piece : {3, 8, 13, 900, 8077}) {
            if (at < 24)
                ASSERT_EQ(ippsIIR_64f(x.data() + at, y.data() + at, piece, s), ippStsNoErr);
            else {
                std::copy(x.begin() + long(at), x.begin() + long(at) + piece, y.begin() + long(at));
                ASSERT_EQ(ippsIIR_64f_I(y.data() + at, piece, s), ippStsNoErr);
            }
            at += size_t(piece);
        }
        // Poles 1e-4 from the unit circle amplify the rounding of either form.
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR(y[n], want[n], 1e-10 * std::max(1.0, std::fabs(want[n]))) << n;
        // One call gives the same bits as the pieces.
        std::vector<double> once(x.size());
        {
            // A second state in its own memory, so the single call starts from silence and leaves
            // s as the pieces left it.
            std::vector<Ipp8u> m(static_cast<size_t>(size));
            IppsIIRState_64f* t = nullptr;
            ASSERT_EQ(ippsIIRInit_BiQuad_64f(&t, taps.data(), 3, nullptr, m.data()), ippStsNoErr);
            ASSERT_EQ(ippsIIR_64f(x.data(), once.data(), int(x.size()), t), ippStsNoErr);
        }
        // Exact equality: where the input is cut must not change even the rounding.
        EXPECT_EQ(once, y);
        if (first.empty())
            first = y;
        else
            EXPECT_EQ(std::memcmp(first.data(), y.data(), y.size() * sizeof(double)), 0) << "AVX2 differs from portable";

        // The delay line reads back and continues a copy exactly; the float kind's state is
        // refused.
        double dly[6] = {};
        // Two values for each of the three sections. They are read before s filters further, so
        // that both states continue from the same point.
        ASSERT_EQ(ippsIIRGetDlyLine_64f(s, dly), ippStsNoErr);
        std::vector<Ipp8u> mem2(static_cast<size_t>(size));
        IppsIIRState_64f* copy = nullptr;
        // Here the saved values go in through Init, where the float test uses the separate set
        // call.
        ASSERT_EQ(ippsIIRInit_BiQuad_64f(&copy, taps.data(), 3, dly, mem2.data()), ippStsNoErr);
        std::vector<double> a(x.begin(), x.begin() + 40), b = a;
        ippsIIR_64f_I(a.data(), 40, s);
        ippsIIR_64f_I(b.data(), 40, copy);
        EXPECT_EQ(a, b);
        // Both kinds are opaque blocks behind a cast, so the state itself must tell them apart;
        // the mismatch is reported even with a null delay line.
        EXPECT_EQ(ippsIIRSetDlyLine64f_32f(reinterpret_cast<IppsIIRState64f_32f*>(s), nullptr), ippStsContextMatchErr);
        EXPECT_EQ(ippsIIR_64f_I(a.data(), 0, s), ippStsSizeErr);
        EXPECT_EQ(ippsIIR_64f_I(nullptr, 3, s), ippStsNullPtrErr);
    }
}
