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

// How the outputs are formed (see IppsResampleKernel.h). Integer interpolation and decimation
// by a small factor use the folded form: their phases are symmetric low-passes (or mirror
// images of each other), and consecutive outputs of one phase step evenly through the input,
// so eight of them fill the lanes of a vector. Other ratios take the eight-lane inner product
// of each output's own phase row.
enum class Mode : std::int32_t { Generic, Interpolate, Decimate };

constexpr int kTile = 32;               // input positions per interpolation pass
// Outputs per decimation pass: the pass regroups the span of input it reads, so a long pass
// copies each sample about once.
constexpr int kDecimateTile = 256;
constexpr int kMaxFoldedUp = 16;        // interpolation factors taking the folded form
constexpr int kMaxFoldedDown = 4;       // decimation factors taking the folded form
constexpr int kMaxTileFloats = 8192;    // the stack block a pass copies its input into

struct SpecHeader {
    std::uint32_t magic;
    std::int32_t up;      // L: phases, output samples per M input samples
    std::int32_t down;    // M
    std::int32_t length;  // taps per phase (even)
    std::int32_t stride;  // floats from one phase's row to the next (a multiple of 16)
    Mode mode;
    std::int32_t tileRow;  // decimation: floats per row of the regrouped input (one row per input phase)
};

// Where one phase's terms start in the pair and single lists.
struct PhaseTerms {
    std::int32_t pairStart, pairCount, singleStart, singleCount;
};

struct Layout {
    int up = 0, down = 0, length = 0, stride = 0;
    Mode mode = Mode::Generic;
    int tileRow = 0;
    std::int64_t coeffBytes = 0, phaseBytes = 0, pairBytes = 0;
    std::int64_t bytes = 0;
};

std::int64_t AlignUp(std::int64_t v, std::int64_t a) { return (v + a - 1) / a * a; }

// Reduces the ratio, picks the form and sizes the block; false for arguments out of range.
bool MakeLayout(int inRate, int outRate, int len, Layout& out)
{
    if (inRate <= 0 || outRate <= 0 || len < 2)
        return false;
    const int g = std::gcd(inRate, outRate);
    out.up = outRate / g;
    out.down = inRate / g;
    // Rows hold an even number of taps; an odd filter length keeps its last tap in the
    // extra slot.
    out.length = int((std::int64_t{len} + 1) & ~std::int64_t{1});
    if (out.length > (1 << 24))
        return false;
    out.stride = (out.length + 15) & ~15;
    const std::int64_t n = out.length;
    out.mode = Mode::Generic;
    if (out.down == 1 && out.up >= 2 && out.up <= kMaxFoldedUp && kTile + n <= kMaxTileFloats)
        out.mode = Mode::Interpolate;
    if (out.up == 1 && out.down <= kMaxFoldedDown) {
        const std::int64_t row = kDecimateTile + n / out.down + 2;
        if (row * out.down <= kMaxTileFloats) {
            out.mode = Mode::Decimate;
            out.tileRow = int(row);
        }
    }
    const std::int64_t taps = std::int64_t{out.up} * n;
    out.coeffBytes = AlignUp(std::int64_t{out.up} * out.stride * std::int64_t(sizeof(float)), 16);
    if (out.mode != Mode::Generic) {
        out.phaseBytes = std::int64_t{out.up} * std::int64_t(sizeof(PhaseTerms));
        out.pairBytes = (taps / 2 + out.up) * std::int64_t(sizeof(platform::ipp::FoldedTap));
    }
    const std::int64_t singleBytes =
        out.mode != Mode::Generic ? taps * std::int64_t(sizeof(platform::ipp::SingleTap)) : 0;
    out.bytes = std::int64_t(sizeof(SpecHeader) + alignof(SpecHeader) + kCoeffAlign) + out.coeffBytes +
                out.phaseBytes + out.pairBytes + singleBytes;
    return out.bytes <= std::int64_t{INT32_MAX};
}

SpecHeader* HeaderOf(void* block)
{
    auto p = reinterpret_cast<std::uintptr_t>(block);
    p = (p + alignof(SpecHeader) - 1) & ~std::uintptr_t(alignof(SpecHeader) - 1);
    return reinterpret_cast<SpecHeader*>(p);
}

float* CoeffsOf(const SpecHeader* header)
{
    auto p = reinterpret_cast<std::uintptr_t>(header + 1);
    p = (p + kCoeffAlign - 1) & ~std::uintptr_t(kCoeffAlign - 1);
    return reinterpret_cast<float*>(p);
}

// The term lists follow the coefficients.
struct Terms {
    PhaseTerms* phases;
    platform::ipp::FoldedTap* pairs;
    platform::ipp::SingleTap* singles;
};

Terms TermsOf(const SpecHeader* header)
{
    const std::int64_t n = header->length, up = header->up;
    auto* base = reinterpret_cast<char*>(CoeffsOf(header)) +
                 AlignUp(up * header->stride * std::int64_t(sizeof(float)), 16);
    Terms t;
    t.phases = reinterpret_cast<PhaseTerms*>(base);
    t.pairs = reinterpret_cast<platform::ipp::FoldedTap*>(base + up * std::int64_t(sizeof(PhaseTerms)));
    t.singles = reinterpret_cast<platform::ipp::SingleTap*>(
        reinterpret_cast<char*>(t.pairs) + (up * n / 2 + up) * std::int64_t(sizeof(platform::ipp::FoldedTap)));
    return t;
}

platform::ipp::TermList ListOf(const Terms& t, int phase)
{
    const PhaseTerms& p = t.phases[phase];
    return {t.pairs + p.pairStart, p.pairCount, t.singles + p.singleStart, p.singleCount};
}

void BuildTerms(SpecHeader* header, float largest);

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
    const std::int64_t back = n / 2 - 1;
    // The prototype low-pass at L times the input rate has its taps on the grid of 1/L input
    // samples, k = (back - j) L + p for tap j of phase p. The row's span holds the symmetric
    // taps |k| <= reach: L n - 1 of them, the whole Kaiser window, whose ends (1 / I0(beta))
    // fall on the outermost taps. The one slot left over (k = -reach - 1) stays 0.
    const std::int64_t reach = std::int64_t{L} * (back + 1) - 1;
    // Cut-off relative to the input's Nyquist frequency.
    const double fc = double(rollf) * std::min(1.0, double(outRate) / double(inRate));
    const double i0Beta = BesselI0(alpha);
    const double pi = 3.14159265358979323846;

    // Design in double, then scale the whole bank to unit gain at 0 Hz (mean phase sum 1).
    std::vector<double> bank(std::size_t(L) * std::size_t(n));
    double total = 0.0;
    for (int p = 0; p < L; ++p) {
        for (int j = 0; j < n; ++j) {
            const std::int64_t k = (back - j) * L + p;
            double h = 0.0;
            if (k >= -reach && k <= reach) {
                const double d = double(k) / L;  // output time minus input time
                const double r = reach > 0 ? double(k) / double(reach) : 0.0;
                const double w = BesselI0(alpha * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
                const double x = pi * fc * d;
                h = (x == 0.0 ? fc : fc * std::sin(x) / x) * w;
            }
            bank[std::size_t(p) * n + j] = h;
            total += h;
        }
    }
    const double scale = total != 0.0 ? double(L) / total : 0.0;
    float largest = 0.0f;
    for (int p = 0; p < L; ++p) {
        float* row = coeffs + std::size_t(p) * layout.stride;
        for (int j = 0; j < n; ++j) {
            row[j] = float(bank[std::size_t(p) * n + j] * scale);
            largest = std::max(largest, std::fabs(row[j]));
        }
        for (int j = n; j < layout.stride; ++j)
            row[j] = 0.0f;
    }
    header->mode = layout.mode;
    header->tileRow = layout.tileRow;
    if (layout.mode != Mode::Generic)
        BuildTerms(header, largest);
    header->magic = kMagic;
    return ippStsNoErr;
}

IppStatus ippsResamplePolyphaseGetFixedFilter_32f(Ipp32f* pDst, int step, int height,
                                                  const IppsResamplingPolyphaseFixed_32f* pSpec)
{
    if (pDst == nullptr || pSpec == nullptr)
        return ippStsNullPtrErr;
    const SpecHeader* header = HeaderOf(const_cast<IppsResamplingPolyphaseFixed_32f*>(pSpec));
    if (header->magic != kMagic)
        return ippStsBadArgErr;
    if (height <= 0 || height > header->up || step < header->length)
        return ippStsSizeErr;
    const float* coeffs = CoeffsOf(header);
    for (int p = 0; p < height; ++p)
        std::memcpy(pDst + std::size_t(p) * step, coeffs + std::size_t(p) * header->stride,
                    std::size_t(header->length) * sizeof(float));
    return ippStsNoErr;
}

namespace {

// Where the tap j of a window sits in the block a pass reads: the window itself when
// interpolating, the input regrouped by phase of the decimation (row r = j mod M) otherwise.
std::int32_t TermOffset(const SpecHeader* header, int j)
{
    if (header->mode == Mode::Decimate)
        return (j % header->down) * header->tileRow + j / header->down;
    return j;
}

// Lists each phase's terms. A row symmetric about a centre (its taps past the centre's mirror
// being 0) becomes folded pairs, outermost first, then its centre tap; any other row becomes
// single taps. Taps below 1e-12 of the largest are the rounding residue of the sinc's zeros
// (a cut-off at the lower Nyquist frequency puts every other tap of a half-band filter, or a
// whole interpolation phase but one tap, on them): they are left out.
void BuildTerms(SpecHeader* header, float largest)
{
    const float* coeffs = CoeffsOf(header);
    const Terms terms = TermsOf(header);
    const int n = header->length;
    const float tiny = largest * 1e-12f;
    auto zero = [tiny](float c) { return std::fabs(c) <= tiny; };
    int pairs = 0, singles = 0;
    for (int p = 0; p < header->up; ++p) {
        const float* row = coeffs + std::size_t(p) * header->stride;
        PhaseTerms& pt = terms.phases[p];
        pt.pairStart = pairs;
        pt.singleStart = singles;
        int centre = -1;  // twice the centre index
        for (int m : {n - 2, n - 1}) {
            bool symmetric = true;
            for (int j = 0; j < n && symmetric; ++j)
                symmetric = m - j >= 0 && m - j < n ? row[j] == row[m - j] : zero(row[j]);
            if (symmetric) {
                centre = m;
                break;
            }
        }
        if (centre >= 0) {
            for (int j = 0; 2 * j < centre; ++j)
                if (!zero(row[j]) && j >= centre - (n - 1))
                    terms.pairs[pairs++] = {row[j], TermOffset(header, j), TermOffset(header, centre - j)};
            if (centre % 2 == 0 && !zero(row[centre / 2]))
                terms.singles[singles++] = {row[centre / 2], TermOffset(header, centre / 2)};
        } else {
            for (int j = 0; j < n; ++j)
                if (!zero(row[j]))
                    terms.singles[singles++] = {row[j], TermOffset(header, j)};
        }
        pt.pairCount = pairs - pt.pairStart;
        pt.singleCount = singles - pt.singleStart;
    }
}

constexpr int RoundUp8(int v) { return (v + 7) & ~7; }

// Integer interpolation: passes over up to kTile input positions, every phase of each.
// Returns the outputs made; i and p advance past them.
int Interpolate(const SpecHeader* header, const float* src, std::int64_t& i, std::int64_t& p, std::int64_t limit,
                float norm, float* dst)
{
    const int L = header->up, n = header->length;
    const std::int64_t back = n / 2 - 1;
    const Terms terms = TermsOf(header);
    const platform::ipp::TermSumKernel sum = platform::ipp::ActiveTermSumKernel();
    alignas(32) float tile[kMaxTileFloats];
    alignas(32) float res[kTile];
    int produced = 0;
    while (i < limit) {
        // A pass starting inside a position (after a chunk ended there) finishes that position alone.
        const int first = int(p);
        const int positions = first != 0 ? 1 : int(std::min<std::int64_t>(kTile, limit - i));
        const int lanes = RoundUp8(positions);
        const float* window = src + (i - back);
        const float* block = window;
        if (positions < lanes) {
            // The last lanes would read past the input the caller holds: copy what is there.
            const int valid = positions - 1 + n;
            std::memcpy(tile, window, std::size_t(valid) * sizeof(float));
            std::memset(tile + valid, 0, std::size_t(lanes - positions) * sizeof(float));
            block = tile;
        }
        for (int q = first; q < L; ++q) {
            sum(block, ListOf(terms, q), lanes, norm, res);
            float* out = dst + produced + (q - first);
            for (int l = 0; l < positions; ++l)
                out[std::size_t(l) * L] = res[l];
        }
        produced += positions * L - first;
        i += positions;
        p = 0;
    }
    return produced;
}

// Integer decimation: passes over up to kDecimateTile outputs, the input they read regrouped
// into one row per input phase so that the outputs' samples for each tap lie side by side.
int Decimate(const SpecHeader* header, const float* src, std::int64_t& i, std::int64_t limit, float norm, float* dst)
{
    const int M = header->down, n = header->length, row = header->tileRow;
    const std::int64_t back = n / 2 - 1;
    const platform::ipp::TermList list = ListOf(TermsOf(header), 0);
    const platform::ipp::TermSumKernel sum = platform::ipp::ActiveTermSumKernel();
    alignas(32) float tile[kMaxTileFloats];
    alignas(32) float res[kDecimateTile];
    int produced = 0;
    while (i < limit) {
        const int outputs = int(std::min<std::int64_t>(kDecimateTile, (limit - i + M - 1) / M));
        const int lanes = RoundUp8(outputs);
        // The pass reads src[i - back + j + l M] for taps j < n - 1 (the last tap is 0).
        const float* window = src + (i - back);
        const std::int64_t valid = std::int64_t(outputs - 1) * M + n - 1;
        for (int r = 0; r < M; ++r) {
            float* to = tile + std::size_t(r) * row;
            const std::int64_t count = r < valid ? std::min<std::int64_t>(row, (valid - r + M - 1) / M) : 0;
            const float* from = window + r;
            for (std::int64_t q = 0; q < count; ++q)
                to[q] = from[q * M];
            for (std::int64_t q = count; q < row; ++q)
                to[q] = 0.0f;
        }
        if (outputs == lanes) {
            sum(tile, list, lanes, norm, dst + produced);
        } else {
            sum(tile, list, lanes, norm, res);
            std::memcpy(dst + produced, res, std::size_t(outputs) * sizeof(float));
        }
        produced += outputs;
        i += std::int64_t(outputs) * M;
    }
    return produced;
}

// Any other ratio. Outputs n and n + L share a phase and lie M input samples apart: the pass
// goes phase by phase, eight outputs of one phase per call of the inner product, so that each
// phase row is read once for them and stays in the cache.
int Resample(const SpecHeader* header, const float* src, std::int64_t& i, std::int64_t& p, std::int64_t limit,
             float norm, float* dst)
{
    const std::int64_t L = header->up, M = header->down;
    if (limit <= i)
        return 0;
    // Output n lies at i + (p + n M) / L: those before limit.
    const std::int64_t count = ((limit - i) * L - p + M - 1) / M;
    const std::int64_t back = header->length / 2 - 1;
    const float* coeffs = CoeffsOf(header);
    const platform::ipp::Dot8RowKernel dot = platform::ipp::ActiveDot8RowKernel();
    std::int64_t first = i, phase = p;
    for (std::int64_t n = 0; n < std::min(L, count); ++n) {
        const float* row = coeffs + phase * header->stride;
        const float* xs[8];
        for (std::int64_t k = n; k < count; k += 8 * L) {
            const int batch = int(std::min<std::int64_t>(8, (count - k + L - 1) / L));
            const float* x = src + (first + (k - n) / L * M - back);
            for (int b = 0; b < batch; ++b)
                xs[b] = x + b * M;
            dot(xs, row, header->length, batch, norm, dst + k, long(L));
        }
        phase += M;
        first += phase / L;
        phase %= L;
    }
    const std::int64_t next = p + count * M;
    i += next / L;
    p = next % L;
    return int(count);
}

}  // namespace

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
    // Outputs lie on a grid of 1/L input samples: the phase is recovered exactly from the time.
    std::int64_t i = std::int64_t(std::floor(time));
    std::int64_t p = std::llround((time - double(i)) * double(L));
    if (p >= L) {
        i += p / L;
        p %= L;
    }
    const std::int64_t limit = std::int64_t(std::floor(time)) + len;
    int produced = 0;
    switch (header->mode) {
    case Mode::Interpolate:
        produced = Interpolate(header, pSrc, i, p, limit, norm, pDst);
        break;
    case Mode::Decimate:
        produced = Decimate(header, pSrc, i, limit, norm, pDst);
        break;
    case Mode::Generic:
        produced = Resample(header, pSrc, i, p, limit, norm, pDst);
        break;
    }
    *pOutlen = produced;
    *pTime = double(i) + double(p) / double(L);
    return ippStsNoErr;
}
