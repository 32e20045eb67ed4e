#include "IppsResampleKernel.h"

#include <immintrin.h>

#include "IppsCpu.h"

namespace platform::ipp {

namespace {

// Folds 8 lanes: (l0+l4, l1+l5, l2+l6, l3+l7), then (.0+.2, .1+.3), then the two.
inline float Fold8(const float* b)
{
    const float c0 = b[0] + b[4], c1 = b[1] + b[5], c2 = b[2] + b[6], c3 = b[3] + b[7];
    const float d0 = c0 + c2, d1 = c1 + c3;
    return d0 + d1;
}

}  // namespace

float DotPortable(const float* x, const float* c, int n)
{
    float a[32] = {};
    int j = 0;
    for (; j + 32 <= n; j += 32)
        for (int l = 0; l < 32; ++l)
            a[l] += x[j + l] * c[j + l];
    for (; j + 8 <= n; j += 8)
        for (int l = 0; l < 8; ++l)
            a[l] += x[j + l] * c[j + l];
    float b[8];
    for (int l = 0; l < 8; ++l)
        b[l] = (a[l] + a[l + 8]) + (a[l + 16] + a[l + 24]);
    float s = Fold8(b);
    for (; j < n; ++j)
        s += x[j] * c[j];
    return s;
}

__attribute__((target("avx2"))) float DotAvx2(const float* x, const float* c, int n)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int j = 0;
    for (; j + 32 <= n; j += 32) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(c + j)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(x + j + 8), _mm256_loadu_ps(c + j + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(x + j + 16), _mm256_loadu_ps(c + j + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(x + j + 24), _mm256_loadu_ps(c + j + 24)));
    }
    for (; j + 8 <= n; j += 8)
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(c + j)));
    const __m256 b = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    const __m128 c4 = _mm_add_ps(_mm256_castps256_ps128(b), _mm256_extractf128_ps(b, 1));
    const __m128 d2 = _mm_add_ps(c4, _mm_movehl_ps(c4, c4));
    float s = _mm_cvtss_f32(_mm_add_ss(d2, _mm_shuffle_ps(d2, d2, 1)));
    for (; j < n; ++j)
        s += x[j] * c[j];
    return s;
}

DotKernel ActiveDotKernel()
{
    return ActiveKernelPath() == KernelPath::Avx2 ? DotAvx2 : DotPortable;
}

}  // namespace platform::ipp
