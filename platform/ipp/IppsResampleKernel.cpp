#include "IppsResampleKernel.h"

#include <immintrin.h>

#include "IppsCpu.h"

namespace platform::ipp {

void Dot8RowPortable(const float* const* x, const float* c, int n, int count, float norm, float* out,
                     long outStride)
{
    for (int k = 0; k < count; ++k) {
        const float* xk = x[k];
        const float* ck = c;
        float a[8] = {};
        int j = 0;
        for (; j + 8 <= n; j += 8)
            for (int l = 0; l < 8; ++l)
                a[l] += xk[j + l] * ck[j + l];
        if (j < n)
            for (int l = 0; l < 8; ++l)
                a[l] += j + l < n ? xk[j + l] * ck[j + l] : 0.0f;
        out[k * outStride] = (((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]))) * norm;
    }
}

__attribute__((target("avx2"))) void Dot8RowAvx2(const float* const* x, const float* c, int n, int count, float norm,
                                                 float* out, long outStride)
{
    const float* xs[8];
    for (int k = 0; k < 8; ++k)
        xs[k] = x[k < count ? k : 0];
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    int j = 0;
    // Each block of the row is loaded once for the eight windows.
#define TH_ROW_STEP(k, load) a##k = _mm256_add_ps(a##k, _mm256_mul_ps(load(xs[k] + j), cv))
#define TH_ROW_ALL(load)                                                                                      \
    TH_ROW_STEP(0, load); TH_ROW_STEP(1, load); TH_ROW_STEP(2, load); TH_ROW_STEP(3, load);                 \
    TH_ROW_STEP(4, load); TH_ROW_STEP(5, load); TH_ROW_STEP(6, load); TH_ROW_STEP(7, load)
    for (; j + 8 <= n; j += 8) {
        const __m256 cv = _mm256_loadu_ps(c + j);
        TH_ROW_ALL(_mm256_loadu_ps);
    }
    if (j < n) {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 cv = _mm256_loadu_ps(c + j);
#define TH_ROW_MASKED(p) _mm256_maskload_ps(p, mask)
        TH_ROW_ALL(TH_ROW_MASKED);
#undef TH_ROW_MASKED
    }
#undef TH_ROW_ALL
#undef TH_ROW_STEP
    const __m256 h01 = _mm256_hadd_ps(a0, a1), h23 = _mm256_hadd_ps(a2, a3);
    const __m256 h45 = _mm256_hadd_ps(a4, a5), h67 = _mm256_hadd_ps(a6, a7);
    const __m256 q0 = _mm256_hadd_ps(h01, h23), q1 = _mm256_hadd_ps(h45, h67);
    const __m256 sum = _mm256_add_ps(_mm256_permute2f128_ps(q0, q1, 0x20), _mm256_permute2f128_ps(q0, q1, 0x31));
    alignas(32) float r[8];
    _mm256_store_ps(r, _mm256_mul_ps(sum, _mm256_set1_ps(norm)));
    for (int k = 0; k < count; ++k)
        out[k * outStride] = r[k];
}

void TermSumPortable(const float* block, const TermList& terms, int lanes, float norm, float* out)
{
    for (int l = 0; l < lanes; ++l) {
        const float* b = block + l;
        float s = 0.0f;
        for (int t = 0; t < terms.pairCount; ++t) {
            const FoldedTap& f = terms.pairs[t];
            s += f.c * (b[f.a] + b[f.b]);
        }
        for (int t = 0; t < terms.singleCount; ++t)
            s += terms.singles[t].c * b[terms.singles[t].a];
        out[l] = s * norm;
    }
}

__attribute__((target("avx2"))) void TermSumAvx2(const float* block, const TermList& terms, int lanes, float norm,
                                                 float* out)
{
    const __m256 vnorm = _mm256_set1_ps(norm);
    int l = 0;
    // Four blocks of 8 lanes per pass: each coefficient is broadcast once for 32 outputs and the
    // four sums hide the latency of the additions.
    for (; l + 32 <= lanes; l += 32) {
        const float* b = block + l;
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int t = 0; t < terms.pairCount; ++t) {
            const FoldedTap& f = terms.pairs[t];
            const __m256 c = _mm256_set1_ps(f.c);
            const float* pa = b + f.a;
            const float* pb = b + f.b;
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(c, _mm256_add_ps(_mm256_loadu_ps(pa), _mm256_loadu_ps(pb))));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(c, _mm256_add_ps(_mm256_loadu_ps(pa + 8), _mm256_loadu_ps(pb + 8))));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(c, _mm256_add_ps(_mm256_loadu_ps(pa + 16), _mm256_loadu_ps(pb + 16))));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(c, _mm256_add_ps(_mm256_loadu_ps(pa + 24), _mm256_loadu_ps(pb + 24))));
        }
        for (int t = 0; t < terms.singleCount; ++t) {
            const __m256 c = _mm256_set1_ps(terms.singles[t].c);
            const float* pa = b + terms.singles[t].a;
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(c, _mm256_loadu_ps(pa)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(c, _mm256_loadu_ps(pa + 8)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(c, _mm256_loadu_ps(pa + 16)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(c, _mm256_loadu_ps(pa + 24)));
        }
        _mm256_storeu_ps(out + l, _mm256_mul_ps(s0, vnorm));
        _mm256_storeu_ps(out + l + 8, _mm256_mul_ps(s1, vnorm));
        _mm256_storeu_ps(out + l + 16, _mm256_mul_ps(s2, vnorm));
        _mm256_storeu_ps(out + l + 24, _mm256_mul_ps(s3, vnorm));
    }
    for (; l + 8 <= lanes; l += 8) {
        const float* b = block + l;
        __m256 s = _mm256_setzero_ps();
        for (int t = 0; t < terms.pairCount; ++t) {
            const FoldedTap& f = terms.pairs[t];
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(f.c),
                                               _mm256_add_ps(_mm256_loadu_ps(b + f.a), _mm256_loadu_ps(b + f.b))));
        }
        for (int t = 0; t < terms.singleCount; ++t)
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(terms.singles[t].c),
                                               _mm256_loadu_ps(b + terms.singles[t].a)));
        _mm256_storeu_ps(out + l, _mm256_mul_ps(s, vnorm));
    }
}

Dot8RowKernel ActiveDot8RowKernel()
{
    return ActiveKernelPath() == KernelPath::Avx2 ? Dot8RowAvx2 : Dot8RowPortable;
}

TermSumKernel ActiveTermSumKernel()
{
    return ActiveKernelPath() == KernelPath::Avx2 ? TermSumAvx2 : TermSumPortable;
}

}  // namespace platform::ipp
