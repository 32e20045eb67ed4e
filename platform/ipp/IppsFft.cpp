#include "IppsFft.h"

#include <fftw3.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "IppsCpu.h"

struct IppsFFTSpec_R_32f {
    int n = 0;
    float fwdScale = 1.0f;
    float invScale = 1.0f;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

namespace {

constexpr int kMaxOrder = 26;
constexpr uintptr_t kFftAlignment = 64;

// FFTW's planner keeps global state: every engine plans from its own control thread.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

struct PlanPair {
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// Indexed by order; guarded by the planner's mutex.
PlanPair* planCache()
{
    static PlanPair plans[kMaxOrder + 1];
    return plans;
}

// The transforms run out of place between two arrays of N + 2 floats in the work buffer,
// 64-byte aligned, so that the plans (made on aligned arrays) fit every call. Out of place,
// because FFTW's in-place real transforms allocate scratch memory while they run, which the
// audio thread must never do.
float* workOf(Ipp8u* buffer)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(buffer);
    return reinterpret_cast<float*>((p + kFftAlignment - 1) & ~(kFftAlignment - 1));
}

// Floats of each work array: N + 2, rounded up to whole 64-byte lines.
size_t workFloats(int n) { return (size_t(n) + 2 + 15) & ~size_t(15); }

void scaleFft(float* p, int n, float s)
{
    if (s == 1.0f)
        return;
    for (int i = 0; i < n; ++i)
        p[i] *= s;
}

}  // namespace

IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** ppSpec, int order, int flag, IppHintAlgorithm)
{
    if (ppSpec == nullptr)
        return ippStsNullPtrErr;
    *ppSpec = nullptr;
    if (order < 1 || order > kMaxOrder)
        return ippStsFftOrderErr;
    const int n = 1 << order;
    float fwd = 1.0f, inv = 1.0f;
    switch (flag) {
    case IPP_FFT_DIV_FWD_BY_N: fwd = 1.0f / float(n); break;
    case IPP_FFT_DIV_INV_BY_N: inv = 1.0f / float(n); break;
    case IPP_FFT_DIV_BY_SQRTN: fwd = inv = float(1.0 / std::sqrt(double(n))); break;
    case IPP_FFT_NODIV_BY_ANY: break;
    default: return ippStsFftFlagErr;
    }
    auto* spec = new (std::nothrow) IppsFFTSpec_R_32f;
    if (spec == nullptr)
        return ippStsMemAllocErr;
    spec->n = n;
    spec->fwdScale = fwd;
    spec->invScale = inv;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        // One pair of plans per size for the whole process: a plan is only read when it runs
        // (FFTW's execution with new arrays is safe from any thread), and every engine asks
        // for the same few sizes, so each is planned once and kept (at most one per order).
        PlanPair& plans = planCache()[order];
        if (plans.forward == nullptr || plans.inverse == nullptr) {
            // Estimated plans: the same plan (and so the same bits) on every run and every
            // machine state, and no measuring pass over the engine's start-up time.
            float* real = fftwf_alloc_real(size_t(n) + 2);
            fftwf_complex* complex = fftwf_alloc_complex(size_t(n) / 2 + 1);
            if (real != nullptr && complex != nullptr) {
                if (plans.forward == nullptr)
                    plans.forward = fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE);
                if (plans.inverse == nullptr)
                    plans.inverse = fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE);
            }
            fftwf_free(real);
            fftwf_free(complex);
        }
        spec->forward = plans.forward;
        spec->inverse = plans.inverse;
    }
    if (spec->forward == nullptr || spec->inverse == nullptr) {
        ippsFFTFree_R_32f(spec);
        return ippStsMemAllocErr;
    }
    *ppSpec = spec;
    return ippStsNoErr;
}

IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* pSpec)
{
    if (pSpec == nullptr)
        return ippStsNullPtrErr;
    // The plans belong to the process-wide cache.
    delete pSpec;
    return ippStsNoErr;
}

IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* pSpec, int* pBufferSize)
{
    if (pSpec == nullptr || pBufferSize == nullptr)
        return ippStsNullPtrErr;
    *pBufferSize = int(2 * (workFloats(pSpec->n) * sizeof(float)) + kFftAlignment);
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToPack_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pSpec, Ipp8u* pBuffer)
{
    if (pSrc == nullptr || pDst == nullptr || pSpec == nullptr || pBuffer == nullptr)
        return ippStsNullPtrErr;
    const int n = pSpec->n;
    float* r = workOf(pBuffer);
    float* w = r + workFloats(n);
    std::memcpy(r, pSrc, size_t(n) * sizeof(float));
    fftwf_execute_dft_r2c(pSpec->forward, r, reinterpret_cast<fftwf_complex*>(w));
    // Complex bins R0 0 R1 I1 ... R(N/2) 0 -> R0 R1 I1 ... R(N/2).
    pDst[0] = w[0];
    if (n > 2)
        std::memcpy(pDst + 1, w + 2, size_t(n - 2) * sizeof(float));
    pDst[n - 1] = w[n];
    scaleFft(pDst, n, pSpec->fwdScale);
    return ippStsNoErr;
}

IppStatus ippsFFTInv_PackToR_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pSpec, Ipp8u* pBuffer)
{
    if (pSrc == nullptr || pDst == nullptr || pSpec == nullptr || pBuffer == nullptr)
        return ippStsNullPtrErr;
    const int n = pSpec->n;
    float* w = workOf(pBuffer);
    float* r = w + workFloats(n);
    w[0] = pSrc[0];
    w[1] = 0.0f;
    if (n > 2)
        std::memcpy(w + 2, pSrc + 1, size_t(n - 2) * sizeof(float));
    w[n] = pSrc[n - 1];
    w[n + 1] = 0.0f;
    fftwf_execute_dft_c2r(pSpec->inverse, reinterpret_cast<fftwf_complex*>(w), r);
    const float s = pSpec->invScale;
    if (s == 1.0f) {
        std::memcpy(pDst, r, size_t(n) * sizeof(float));
    } else {
        for (int i = 0; i < n; ++i)
            pDst[i] = r[i] * s;
    }
    return ippStsNoErr;
}

namespace {

// The pairs (R, I) of bins 1 ... N/2-1 sit at positions (1, 2) ... (len-3, len-2); the first
// float is bin 0 and, for an even length, the last is bin N/2, both real. Each pair:
// re = ar*br - ai*bi, im = ar*bi + ai*br, then + add; the AVX2 loop computes exactly these
// operations (no fused multiply-add), so both paths give the same bits.
template <bool Accumulate>
void pairsPortable(const float* a, const float* b, const float* add, float* dst, int from, int end)
{
    for (int i = from; i + 1 < end; i += 2) {
        const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        const float re = ar * br - ai * bi;
        const float im = ar * bi + ai * br;
        if (Accumulate) {
            dst[i] = re + add[i];
            dst[i + 1] = im + add[i + 1];
        } else {
            dst[i] = re;
            dst[i + 1] = im;
        }
    }
}

template <bool Accumulate>
__attribute__((target("avx2"))) void pairsAvx2(const float* a, const float* b, const float* add, float* dst,
                                               int from, int end)
{
    int i = from;
    for (; i + 8 <= end; i += 8) {  // four pairs: floats i ... i + 7
        const __m256 va = _mm256_loadu_ps(a + i);
        const __m256 vb = _mm256_loadu_ps(b + i);
        const __m256 re = _mm256_moveldup_ps(va);                // ar ar
        const __m256 im = _mm256_movehdup_ps(va);                // ai ai
        const __m256 swapped = _mm256_permute_ps(vb, 0xB1);      // bi br
        const __m256 t1 = _mm256_mul_ps(re, vb);                 // ar*br ar*bi
        const __m256 t2 = _mm256_mul_ps(im, swapped);            // ai*bi ai*br
        __m256 r = _mm256_addsub_ps(t1, t2);                     // ar*br-ai*bi ar*bi+ai*br
        if (Accumulate)
            r = _mm256_add_ps(r, _mm256_loadu_ps(add + i));
        _mm256_storeu_ps(dst + i, r);
    }
    pairsPortable<Accumulate>(a, b, add, dst, i, end);
}

template <bool Accumulate>
IppStatus mulPack(const Ipp32f* a, const Ipp32f* b, const Ipp32f* add, Ipp32f* dst, int len)
{
    if (a == nullptr || b == nullptr || dst == nullptr || (Accumulate && add == nullptr))
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    dst[0] = Accumulate ? a[0] * b[0] + add[0] : a[0] * b[0];
    const int pairsEnd = (len % 2 == 0) ? len - 1 : len;  // one past the last pair's imaginary part
    if (platform::ipp::ActiveKernelPath() == platform::ipp::KernelPath::Avx2)
        pairsAvx2<Accumulate>(a, b, add, dst, 1, pairsEnd);
    else
        pairsPortable<Accumulate>(a, b, add, dst, 1, pairsEnd);
    if (len % 2 == 0 && len > 1)
        dst[len - 1] = Accumulate ? a[len - 1] * b[len - 1] + add[len - 1] : a[len - 1] * b[len - 1];
    return ippStsNoErr;
}

}  // namespace

IppStatus ippsMulPack_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len)
{
    return mulPack<false>(pSrc1, pSrc2, nullptr, pDst, len);
}

IppStatus ippsMulPackAdd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, const Ipp32f* pSrcAdd, Ipp32f* pDst, int len)
{
    return mulPack<true>(pSrc1, pSrc2, pSrcAdd, pDst, len);
}

IppStatus ippsAdd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len)
{
    if (pSrc1 == nullptr || pSrc2 == nullptr || pDst == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    for (int i = 0; i < len; ++i)
        pDst[i] = pSrc1[i] + pSrc2[i];
    return ippStsNoErr;
}

IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len)
{
    return ippsAdd_32f(pSrc, pSrcDst, pSrcDst, len);
}
