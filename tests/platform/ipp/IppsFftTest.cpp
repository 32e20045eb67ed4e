// The real FFT in packed format against a double-precision DFT, its scaling flags, and the
// products of packed spectra against complex arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ipp/IppsCpu.h"
#include "platform/ipp/ipps.h"
#include "support/TestSupport.h"

namespace {

// Bin k of the packed layout: R0, R1, I1, ..., R(N/2).
std::complex<double> bin(const std::vector<float>& pack, int k, int n)
{
    // The first and last bins of a real signal's spectrum have no imaginary part, which is how n/2
    // + 1 bins fit in n floats.
    if (k == 0)
        return {pack[0], 0.0};
    // Must come before the general case, which for this k would read pack[n], one past the end.
    // With n = 8, bin 4 is pack[7] and bin 3 is pack[5] and pack[6].
    if (k == n / 2)
        return {pack[size_t(n - 1)], 0.0};
    return {pack[size_t(2 * k - 1)], pack[size_t(2 * k)]};
}

// Owns the spec and frees it at the end of the scope. It must not be copied, or two objects would
// free the same spec.
struct Fft {
    IppsFFTSpec_R_32f* spec = nullptr;
    std::vector<Ipp8u> work;
    Fft(int order, int flag)
    {
        // EXPECT and not ASSERT, because an ASSERT returns from its function and cannot be used in
        // a constructor.
        EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, order, flag, ippAlgHintNone), ippStsNoErr);
        int bytes = 0;
        EXPECT_EQ(ippsFFTGetBufSize_R_32f(spec, &bytes), ippStsNoErr);
        // The spare byte leaves room to pass the buffer from its second byte on, as the alignment
        // check does.
        work.resize(size_t(bytes) + 1);
    }
    ~Fft() { ippsFFTFree_R_32f(spec); }
};

}  // namespace

TEST(IppsFft, PackedSpectraMatchTheDftAndInverseDividesByN)
{
    for (int order : {1, 2, 3, 5, 8, 11}) {
        SCOPED_TRACE(order);
        const int n = 1 << order;
        const auto x = testsupport::noise(size_t(n), unsigned(order));
        Fft fft(order, IPP_FFT_DIV_INV_BY_N);
        std::vector<float> pack(static_cast<size_t>(n)), back(static_cast<size_t>(n));
        // An unaligned work buffer serves as well as an aligned one.
        ASSERT_EQ(ippsFFTFwd_RToPack_32f(x.data(), pack.data(), fft.spec, fft.work.data() + 1), ippStsNoErr);
        double worst = 0.0;
        // The reference is summed directly in double, n terms for each bin. That takes n * (n/2 +
        // 1) steps, about two million at order 11.
        for (int k = 0; k <= n / 2; ++k) {
            std::complex<double> want;
            for (int t = 0; t < n; ++t)
                want += double(x[size_t(t)]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
            worst = std::max(worst, std::abs(bin(pack, k, n) - want));
        }
        // The allowance grows with the square root of n, as the size of a noise spectrum does:
        // about 1.1e-4 for n = 8 and 1.8e-3 for n = 2048.
        EXPECT_LT(worst, 1e-5 * std::sqrt(double(n)) * 4);
        ASSERT_EQ(ippsFFTInv_PackToR_32f(pack.data(), back.data(), fft.spec, fft.work.data()), ippStsNoErr);
        for (int t = 0; t < n; ++t)
            EXPECT_NEAR(back[size_t(t)], x[size_t(t)], 1e-6 * order);
        // In place, too.
        std::vector<float> inPlace = x;
        // Output over input must give the very same bits, not just close values.
        ippsFFTFwd_RToPack_32f(inPlace.data(), inPlace.data(), fft.spec, fft.work.data());
        EXPECT_TRUE(testsupport::sameBits(inPlace, pack));
    }
}

TEST(IppsFft, ScalingFlagsAndRefusals)
{
    const auto x = testsupport::noise(64, 3);
    std::vector<float> a(64), b(64);
    Fft plain(6, IPP_FFT_NODIV_BY_ANY), fwdDiv(6, IPP_FFT_DIV_FWD_BY_N), sqrtDiv(6, IPP_FFT_DIV_BY_SQRTN);
    ippsFFTFwd_RToPack_32f(x.data(), a.data(), plain.spec, plain.work.data());
    ippsFFTFwd_RToPack_32f(x.data(), b.data(), fwdDiv.spec, fwdDiv.work.data());
    // The divided spectrum is 1/64 of the plain one, so multiplying by 64 brings the two together.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(b[size_t(i)] * 64.0f, a[size_t(i)], 1e-5);
    // Each direction divides by 8, the square root of 64, so the round trip divides by 64 in all
    // and returns the input.
    ippsFFTFwd_RToPack_32f(x.data(), b.data(), sqrtDiv.spec, sqrtDiv.work.data());
    ippsFFTInv_PackToR_32f(b.data(), b.data(), sqrtDiv.spec, sqrtDiv.work.data());
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(b[size_t(i)], x[size_t(i)], 1e-5);

    // A non-null start value shows that the failed call itself stores null. The pointer is never
    // followed.
    IppsFFTSpec_R_32f* spec = reinterpret_cast<IppsFFTSpec_R_32f*>(1);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, 0, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone), ippStsFftOrderErr);
    EXPECT_EQ(spec, nullptr);
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, 27, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone), ippStsFftOrderErr);
    // Order 4 is acceptable, so it is the flag that is refused here.
    EXPECT_EQ(ippsFFTInitAlloc_R_32f(&spec, 4, 3, ippAlgHintNone), ippStsFftFlagErr);
    EXPECT_EQ(ippsFFTFwd_RToPack_32f(x.data(), a.data(), plain.spec, nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTFree_R_32f(nullptr), ippStsNullPtrErr);
}

TEST(IppsFft, ProductsOfPackedSpectra)
{
    const int n = 16;
    // Any n floats form a valid packed spectrum, so noise serves directly and no transform is
    // needed.
    const auto a = testsupport::noise(n, 1), b = testsupport::noise(n, 2), c = testsupport::noise(n, 3);
    std::vector<float> prod(n), acc(n);
    ASSERT_EQ(ippsMulPack_32f(a.data(), b.data(), prod.data(), n), ippStsNoErr);
    ASSERT_EQ(ippsMulPackAdd_32f(a.data(), b.data(), c.data(), acc.data(), n), ippStsNoErr);
    for (int k = 0; k <= n / 2; ++k) {
        // Bins 0 and 8 are products of real numbers and the seven between are complex products, so
        // a kernel that treats all alike fails at the ends.
        const auto want = bin(a, k, n) * bin(b, k, n);
        EXPECT_NEAR(std::abs(bin(prod, k, n) - want), 0.0, 1e-6);
        EXPECT_NEAR(std::abs(bin(acc, k, n) - (want + bin(c, k, n))), 0.0, 1e-6);
    }
    // In place over the addend, as the convolvers' delay lines use it.
    std::vector<float> inPlace = c;
    // The third argument is added to the product, so with the same array as output it accumulates.
    ippsMulPackAdd_32f(a.data(), b.data(), inPlace.data(), inPlace.data(), n);
    EXPECT_TRUE(testsupport::sameBits(inPlace, acc));
    std::vector<float> sum(n);
    ASSERT_EQ(ippsAdd_32f(a.data(), b.data(), sum.data(), n), ippStsNoErr);
    EXPECT_EQ(sum[5], a[5] + b[5]);
    EXPECT_EQ(ippsMulPack_32f(a.data(), b.data(), prod.data(), 0), ippStsSizeErr);
    EXPECT_EQ(ippsMulPackAdd_32f(a.data(), b.data(), nullptr, prod.data(), n), ippStsNullPtrErr);
}

TEST(IppsFft, PortableAndAvx2ProductsGiveTheSameBits)
{
    if (!platform::ipp::CpuHasAvx2())
        GTEST_SKIP() << "no AVX2";
    // The path is a setting shared by the whole process, so it is put back at the end for the
    // tests that follow.
    const platform::ipp::KernelPath saved = platform::ipp::ActiveKernelPath();
    // Lengths around the vector width, with the bins at both ends.
    for (int n : {2, 4, 8, 10, 16, 18, 256, 4096}) {
        SCOPED_TRACE(n);
        const auto a = testsupport::noise(size_t(n), 11), b = testsupport::noise(size_t(n), 12);
        const auto c = testsupport::noise(size_t(n), 13);
        // First index the path, second the operation: product, then product with addition.
        std::vector<float> results[2][2];
        int k = 0;
        for (auto path : {platform::ipp::KernelPath::Portable, platform::ipp::KernelPath::Avx2}) {
            ASSERT_TRUE(platform::ipp::ForceKernelPath(path));
            results[k][0].resize(size_t(n));
            results[k][1].resize(size_t(n));
            ippsMulPack_32f(a.data(), b.data(), results[k][0].data(), n);
            ippsMulPackAdd_32f(a.data(), b.data(), c.data(), results[k][1].data(), n);
            ++k;
        }
        // Equal bits mean that both paths round alike, so results do not depend on the processor.
        EXPECT_TRUE(testsupport::sameBits(results[0][0], results[1][0]));
        EXPECT_TRUE(testsupport::sameBits(results[0][1], results[1][1]));
    }
    platform::ipp::ForceKernelPath(saved);
}

// Specs of one size share their plans: freeing one leaves the others working, and specs made and
// run on several threads at once give the bits of a spec alone.
TEST(IppsFft, SpecsOfOneSizeShareTheirPlansSafely)
{
    constexpr int kOrder = 12;
    constexpr int n = 1 << kOrder;
    const auto x = testsupport::noise(size_t(n), 159u);
    std::vector<float> alone(static_cast<size_t>(n));
    {
        Fft fft(kOrder, IPP_FFT_DIV_INV_BY_N);
        ASSERT_EQ(ippsFFTFwd_RToPack_32f(x.data(), alone.data(), fft.spec, fft.work.data()), ippStsNoErr);
    }
    auto first = std::make_unique<Fft>(kOrder, IPP_FFT_DIV_INV_BY_N);
    // The other scaling flag does not disturb the comparison: neither flag scales the forward
    // transform.
    Fft second(kOrder, IPP_FFT_NODIV_BY_ANY);
    // Freed before the second spec has run, so the second must hold its own claim on whatever they
    // share.
    first.reset();
    std::vector<float> pack(static_cast<size_t>(n));
    ASSERT_EQ(ippsFFTFwd_RToPack_32f(x.data(), pack.data(), second.spec, second.work.data()), ippStsNoErr);
    EXPECT_TRUE(testsupport::sameBits(pack, alone));

    // Sized before the threads start, so each can write to its own vector by reference without
    // anything moving.
    std::vector<std::vector<float>> results(4, std::vector<float>(static_cast<size_t>(n)));
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&x, &r] {
            // Each round makes and frees a spec while other threads do the same, 80 times in all.
            // The result kept is that of the last round.
            for (int round = 0; round < 20; ++round) {
                Fft fft(kOrder, IPP_FFT_DIV_INV_BY_N);
                ippsFFTFwd_RToPack_32f(x.data(), r.data(), fft.spec, fft.work.data());
            }
        });
    // The results may be read only once every thread has finished.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_TRUE(testsupport::sameBits(r, alone));
}
