#include "IppsResample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "IppsResampleKernel.h"

namespace {

constexpr std::uint32_t kMagic = 0x52504658;  // "RPFX": a block Init has filled
constexpr std::size_t kCoeffAlign = 64;

struct SpecHeader {
    std::uint32_t magic;
    std::int32_t up;      // L: phases, output samples per M input samples
    std::int32_t down;    // M
    std::int32_t length;  // taps per phase (even)
    std::int32_t stride;  // floats from one phase's row to the next (a multiple of 16)
};

struct Layout {
    int up = 0, down = 0, length = 0, stride = 0;
    std::int64_t bytes = 0;
};

// Reduces the ratio and sizes the block; false for arguments out of range.
bool MakeLayout(int inRate, int outRate, int len, Layout& out)
{
    if (inRate <= 0 || outRate <= 0 || len < 2)
        return false;
    const int g = std::gcd(inRate, outRate);
    out.up = outRate / g;
    out.down = inRate / g;
    out.length = len & ~1;
    out.stride = (out.length + 15) & ~15;
    const std::int64_t floats = std::int64_t{out.up} * out.stride;
    out.bytes = std::int64_t(sizeof(SpecHeader) + alignof(SpecHeader) + kCoeffAlign) +
                floats * std::int64_t(sizeof(float));
    return out.bytes <= std::int64_t{INT32_MAX};
}

SpecHeader* HeaderOf(void* block)
{
    auto p = reinterpret_cast<std::uintptr_t>(block);
    p = (p + alignof(SpecHeader) - 1) & ~std::uintptr_t(alignof(SpecHeader) - 1);
    return reinterpret_cast<SpecHeader*>(p);
}

float* CoeffsOf(SpecHeader* header)
{
    auto p = reinterpret_cast<std::uintptr_t>(header + 1);
    p = (p + kCoeffAlign - 1) & ~std::uintptr_t(kCoeffAlign - 1);
    return reinterpret_cast<float*>(p);
}

// Modified Bessel function of the first kind, order 0 (power series).
double BesselI0(double x)
{
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

}  // namespace

IppStatus ippsResamplePolyphaseFixedGetSize_32f(int inRate, int outRate, int len, int* pSize,
                                                int* pLen, int* pHeight, IppHintAlgorithm)
{
    if (pSize == nullptr || pLen == nullptr || pHeight == nullptr)
        return ippStsNullPtrErr;
    Layout layout;
    if (!MakeLayout(inRate, outRate, len, layout))
        return ippStsSizeErr;
    *pSize = int(layout.bytes);
    *pLen = layout.length;
    *pHeight = layout.up;
    return ippStsNoErr;
}

IppStatus ippsResamplePolyphaseFixedInit_32f(int inRate, int outRate, int len, Ipp32f rollf,
                                             Ipp32f alpha, IppsResamplingPolyphaseFixed_32f* pSpec,
                                             IppHintAlgorithm)
{
    if (pSpec == nullptr)
        return ippStsNullPtrErr;
    Layout layout;
    if (!MakeLayout(inRate, outRate, len, layout))
        return ippStsSizeErr;
    if (!(rollf > 0.0f && rollf <= 1.0f) || !(alpha >= 0.0f) || !std::isfinite(alpha))
        return ippStsBadArgErr;

    SpecHeader* header = HeaderOf(pSpec);
    header->magic = 0;
    header->up = layout.up;
    header->down = layout.down;
    header->length = layout.length;
    header->stride = layout.stride;
    float* coeffs = CoeffsOf(header);

    const int L = layout.up;
    const int n = layout.length;
    const double half = n / 2;
    // Cut-off relative to the input's Nyquist frequency.
    const double fc = double(rollf) * std::min(1.0, double(outRate) / double(inRate));
    const double i0Beta = BesselI0(alpha);
    const double pi = 3.14159265358979323846;

    // Design in double, then scale the whole bank to unit gain at 0 Hz (mean phase sum 1).
    std::vector<double> bank(std::size_t(L) * std::size_t(n));
    double total = 0.0;
    for (int p = 0; p < L; ++p) {
        for (int j = 0; j < n; ++j) {
            const double d = (half - 1.0 - j) + double(p) / L;  // output time minus input time
            double h = 0.0;
            if (std::fabs(d) < half) {
                const double r = d / half;
                const double w = BesselI0(alpha * std::sqrt(1.0 - r * r)) / i0Beta;
                const double x = pi * fc * d;
                h = (x == 0.0 ? fc : fc * std::sin(x) / x) * w;
            }
            bank[std::size_t(p) * n + j] = h;
            total += h;
        }
    }
    const double scale = total != 0.0 ? double(L) / total : 0.0;
    for (int p = 0; p < L; ++p) {
        float* row = coeffs + std::size_t(p) * layout.stride;
        for (int j = 0; j < n; ++j)
            row[j] = float(bank[std::size_t(p) * n + j] * scale);
        for (int j = n; j < layout.stride; ++j)
            row[j] = 0.0f;
    }
    header->magic = kMagic;
    return ippStsNoErr;
}

IppStatus ippsResamplePolyphaseFixed_32f(const Ipp32f* pSrc, int len, Ipp32f* pDst, Ipp32f norm,
                                         Ipp64f* pTime, int* pOutlen,
                                         const IppsResamplingPolyphaseFixed_32f* pSpec)
{
    if (pSrc == nullptr || pDst == nullptr || pTime == nullptr || pOutlen == nullptr ||
        pSpec == nullptr)
        return ippStsNullPtrErr;
    const SpecHeader* header = HeaderOf(const_cast<IppsResamplingPolyphaseFixed_32f*>(pSpec));
    if (header->magic != kMagic)
        return ippStsBadArgErr;
    const double time = *pTime;
    if (!(time >= 0.0) || !(time < 9.0e15))
        return ippStsBadArgErr;

    const std::int64_t L = header->up;
    const std::int64_t M = header->down;
    // Outputs lie on a grid of 1/L input samples: the phase is recovered exactly from the time.
    std::int64_t i = std::int64_t(std::floor(time));
    std::int64_t p = std::llround((time - double(i)) * double(L));
    if (p >= L) {
        i += p / L;
        p %= L;
    }
    const std::int64_t limit = std::int64_t(std::floor(time)) + len;
    const float* coeffs = CoeffsOf(const_cast<SpecHeader*>(header));
    const std::int64_t back = header->length / 2 - 1;
    const platform::ipp::DotKernel dot = platform::ipp::ActiveDotKernel();

    int produced = 0;
    while (i < limit) {
        pDst[produced++] =
            dot(pSrc + (i - back), coeffs + p * header->stride, header->length) * norm;
        p += M;
        i += p / L;
        p %= L;
    }
    *pOutlen = produced;
    *pTime = double(i) + double(p) / double(L);
    return ippStsNoErr;
}
