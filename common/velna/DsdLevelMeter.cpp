#include "DsdLevelMeter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "KaiserWindowCoeffs.h"
#include "util/DsdUtil.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using FilterHalf = std::array<float, CDsdToPeakValueBase::kFilterHalfLength>;

FilterHalf MakeFilterHalf()
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kBeta = 4.34;
    constexpr double kCentre = (2 * CDsdToPeakValueBase::kFilterHalfLength - 1) / 2.0;  // 191.5
    constexpr double kWindowHalfWidth = 192.0;  // a window of 385 samples
    const double ratio = 2.0 * 30000.0 / 2822400.0;
    const CKaiserWindowCoeffs bessel;
    const double denom = bessel.BesselFunction(kBeta);
    FilterHalf coeffs{};
    for (unsigned k = 0; k < coeffs.size(); ++k) {
        const double d = k - kCentre;
        const double t = d / kWindowHalfWidth;
        const double window = bessel.BesselFunction(kBeta * std::sqrt(1.0 - t * t)) / denom;
        const double x = kPi * ratio * d;
        coeffs[k] = float(2.0 * ratio * std::sin(x) / x * window);
    }
    return coeffs;
}

const auto& kByteSum = CDsdUtil::m_afByteSumTable;

// The same bit sums as integers (-8 ... +8).
constexpr std::array<int8_t, 256> MakeByteSumInt()
{
    std::array<int8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = int8_t(CDsdUtil::m_afByteSumTable[b]);
    return table;
}
constexpr std::array<int8_t, 256> kByteSumInt = MakeByteSumInt();

// A byte's bit sum is twice its one bits less 8, so that a sum over 8 bytes is twice their one
// bits less 64: what the vector search below counts.
constexpr bool ByteSumsCountOnes()
{
    for (int b = 0; b < 256; ++b) {
        int ones = 0;
        for (int k = 0; k < 8; ++k)
            ones += (b >> k) & 1;
        if (kByteSumInt[size_t(b)] != 2 * ones - 8)
            return false;
    }
    return true;
}
static_assert(ByteSumsCountOnes());

// How far before its position a running sum's first byte lies.
constexpr unsigned kSumReach = DsdPeakLevelDetector::DsdPeakLevelDetectorMono::kSumDelay + 8 - 1;

int OnesOf8(const unsigned char* p)
{
    int ones = 0;
    for (int k = 0; k < 8; ++k)
        ones += kByteSumInt[p[k]];
    return (ones + 64) / 2;
}

// The extremes of the running sum within one search, and where they lie.
struct Extremes {
    int maxSum;
    int minSum;
    unsigned maxPos;
    unsigned minPos;
    bool maxMoved = false;
    bool minMoved = false;

    void Track(int value, unsigned position)
    {
        if (value > maxSum) {
            maxSum = value;
            maxPos = position;
            maxMoved = true;
        }
        if (value < minSum) {
            minSum = value;
            minPos = position;
            minMoved = true;
        }
    }
    // value = 2 ones - 64 + carried; value > maxSum <=> ones > (maxSum + 64 - carried) / 2,
    // value < minSum <=> ones < the same bound rounded up.
    int AboveMax(int carried) const { return std::clamp((maxSum + 64 - carried) >> 1, -1, 64); }
    int BelowMin(int carried) const { return std::clamp((minSum + 64 - carried + 1) >> 1, 0, 65); }
};

// The widest search this processor runs, unless a test or benchmark narrowed it.
unsigned DetectSearchLanes()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    // GCC's checks of AVX2 and AVX-512 include the operating system's saving of the wide
    // registers.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx2"))
        return __builtin_cpu_supports("avx512bitalg") ? DsdPeakLevelDetector::kSearchLanesCounted : 64;
    if (__builtin_cpu_supports("avx2"))
        return 32;
    return 16;  // SSE2 is part of x86-64
#else
    return 1;
#endif
}
std::atomic<unsigned> g_searchLanes{DetectSearchLanes()};

#if defined(__x86_64__)
// The one bits of each byte.
inline __m128i OnesPerByte(__m128i x)
{
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), m1));
    x = _mm_add_epi8(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi16(x, 2), m2));
    return _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi16(x, 4)), m4);
}

// Lanes m to 15 of lo, then lanes 0 to m - 1 of hi.
template <int M>
inline __m128i Joined(__m128i lo, __m128i hi)
{
    return _mm_or_si128(_mm_srli_si128(lo, M), _mm_slli_si128(hi, 16 - M));
}

// Lane k: the one bits of bytes k to k + 7 of the 32 bytes whose counts are lo, hi.
inline __m128i OnesOf8Bytes(__m128i lo, __m128i hi)
{
    const __m128i pairLo = _mm_add_epi8(lo, Joined<1>(lo, hi));
    const __m128i pairHi = _mm_add_epi8(hi, _mm_srli_si128(hi, 1));
    const __m128i quadLo = _mm_add_epi8(pairLo, Joined<2>(pairLo, pairHi));
    const __m128i quadHi = _mm_add_epi8(pairHi, _mm_srli_si128(pairHi, 2));
    return _mm_add_epi8(quadLo, Joined<4>(quadLo, quadHi));
}

// Positions i, i + 16, ... while 16 more fit, first being the first summed byte of i: sixteen
// positions at a time are checked against the extremes; only a step that holds a new one is
// walked position by position, in order, as the scalar loop would. Returns the next position.
unsigned Search16(const unsigned char* first, unsigned i, unsigned count, unsigned start, int carried,
                  Extremes& e)
{
    __m128i highest = _mm_set1_epi8(char(e.AboveMax(carried)));
    __m128i lowest = _mm_set1_epi8(char(e.BelowMin(carried)));
    __m128i counts = OnesPerByte(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
    for (; i + 16 <= count; i += 16, first += 16) {
        const __m128i next = OnesPerByte(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16)));
        const __m128i ones = OnesOf8Bytes(counts, next);
        counts = next;
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi8(ones, highest), _mm_cmplt_epi8(ones, lowest)));
        if (hits == 0)
            continue;
        alignas(16) uint8_t lane[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lane), ones);
        for (unsigned k = 0; k < 16; ++k)
            e.Track(2 * lane[k] - 64 + carried, start + i + k);
        highest = _mm_set1_epi8(char(e.AboveMax(carried)));
        lowest = _mm_set1_epi8(char(e.BelowMin(carried)));
    }
    return i;
}

#define TH_AVX2 __attribute__((target("avx2")))

// The one bits of each byte, from a table of the sixteen nibbles.
TH_AVX2 inline __m256i OnesPerByte256(__m256i x)
{
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
    const __m256i high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    return _mm256_add_epi8(low, high);
}

// Lanes m to 31 of lo, then lanes 0 to m - 1 of hi (1 <= m <= 15): the byte shift of the
// two registers joined, across the halves the shuffle instructions work in.
template <int M>
TH_AVX2 inline __m256i Joined256(__m256i lo, __m256i hi)
{
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(lo, hi, 0x21), lo, M);
}

// Lane k: the one bits of bytes k to k + 7 of the 64 bytes whose counts are lo, hi.
TH_AVX2 inline __m256i OnesOf8Bytes256(__m256i lo, __m256i hi)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pairLo = _mm256_add_epi8(lo, Joined256<1>(lo, hi));
    const __m256i pairHi = _mm256_add_epi8(hi, Joined256<1>(hi, zero));
    const __m256i quadLo = _mm256_add_epi8(pairLo, Joined256<2>(pairLo, pairHi));
    const __m256i quadHi = _mm256_add_epi8(pairHi, Joined256<2>(pairHi, zero));
    return _mm256_add_epi8(quadLo, Joined256<4>(quadLo, quadHi));
}

// The same search as Search16, 32 positions at a time.
TH_AVX2 unsigned Search32(const unsigned char* first, unsigned i, unsigned count, unsigned start, int carried,
                          Extremes& e)
{
    __m256i highest = _mm256_set1_epi8(char(e.AboveMax(carried)));
    __m256i lowest = _mm256_set1_epi8(char(e.BelowMin(carried)));
    __m256i counts = OnesPerByte256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)));
    for (; i + 32 <= count; i += 32, first += 32) {
        // The next 32 bytes run from i + 5 to i + 36, of which only the first 7 are summed:
        // near the block's end they are read from a copy, never past the block.
        __m256i next;
        if (i + 37 <= count) {
            next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 32));
        } else {
            alignas(32) uint8_t tail[32] = {};
            const unsigned available = count - (i + 32) + 27;  // bytes from first + 32 to the end
            std::memcpy(tail, first + 32, std::min(32u, available));
            next = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
        }
        next = OnesPerByte256(next);
        const __m256i ones = OnesOf8Bytes256(counts, next);
        counts = next;
        const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi8(ones, highest), _mm256_cmpgt_epi8(lowest, ones));
        uint32_t hits = uint32_t(_mm256_movemask_epi8(outside));
        if (hits == 0)
            continue;
        alignas(32) uint8_t lane[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), ones);
        // A lane inside the bounds the step began with holds no new extreme, as the extremes
        // only move outwards: the lanes outside them, in order, are all the scalar loop would
        // have taken.
        for (; hits != 0; hits &= hits - 1) {
            const unsigned k = unsigned(__builtin_ctz(hits));
            e.Track(2 * lane[k] - 64 + carried, start + i + k);
        }
        highest = _mm256_set1_epi8(char(e.AboveMax(carried)));
        lowest = _mm256_set1_epi8(char(e.BelowMin(carried)));
    }
    return i;
}
#undef TH_AVX2

#define TH_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// The one bits of each byte, from a table of the sixteen nibbles.
TH_AVX512 inline __m512i OnesPerByte512(__m512i x)
{
    // Bytes 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4 in every quarter, set as constants: GCC 12's
    // broadcast intrinsic leaves its pass-through operand undefined and warns about it.
    const __m512i table = _mm512_set4_epi32(0x04030302, 0x03020201, 0x03020201, 0x02010100);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i low = _mm512_shuffle_epi8(table, _mm512_and_si512(x, nibble));
    const __m512i high = _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble));
    return _mm512_add_epi8(low, high);
}

// The 32-bit lanes n to 15 of lo, then 0 to n - 1 of hi. The all-lanes mask gives the unmasked
// result; GCC 12's unmasked form leaves its pass-through operand undefined and warns about it.
template <int N>
TH_AVX512 inline __m512i AlignDwords(__m512i hi, __m512i lo)
{
    return _mm512_maskz_alignr_epi32(__mmask16(0xFFFF), hi, lo, N);
}

// Lanes m to 63 of lo, then lanes 0 to m - 1 of hi (1 <= m <= 15): each 128-bit quarter of lo
// is joined to the quarter after it (the 32-bit lanes moved down by four), and the byte shift
// runs within the quarters.
template <int M>
TH_AVX512 inline __m512i Joined512(__m512i lo, __m512i hi)
{
    return _mm512_alignr_epi8(AlignDwords<4>(hi, lo), lo, M);
}

// Bytes 0 to count - 1 of a 64-byte register as a load or lane mask (all 64 from 64 on).
inline __mmask64 FirstBytes(unsigned count)
{
    return count >= 64 ? ~__mmask64(0) : (__mmask64(1) << count) - 1;
}

// The one bits of each byte with the byte count instruction of AVX512-BITALG. Written as an
// instruction rather than its intrinsic so that the search below is one body for both ways of
// counting: only Search64Counted, called where the processor has the instruction, runs it.
struct ByteCountInstruction {
    TH_AVX512 static inline __m512i Ones(__m512i x)
    {
        __m512i ones;
        asm("vpopcntb %1, %0" : "=v"(ones) : "v"(x));
        return ones;
    }
};
struct ByteCountTable {
    TH_AVX512 static inline __m512i Ones(__m512i x) { return OnesPerByte512(x); }
};

// Horizontal extremes of 64 bytes, signed or unsigned: the halves, quarters, ... folded onto
// the first byte. The 128-bit lanes are swapped under the all-lanes mask, as in AlignDwords.
template <__m512i (*Fold)(__m512i, __m512i)>
TH_AVX512 inline int FoldBytes(__m512i v)
{
    v = Fold(v, _mm512_maskz_shuffle_i64x2(__mmask8(0xFF), v, v, 0x4E));
    v = Fold(v, _mm512_maskz_shuffle_i64x2(__mmask8(0xFF), v, v, 0xB1));
    v = Fold(v, _mm512_bsrli_epi128(v, 8));
    v = Fold(v, _mm512_bsrli_epi128(v, 4));
    v = Fold(v, _mm512_bsrli_epi128(v, 2));
    v = Fold(v, _mm512_bsrli_epi128(v, 1));
    return _mm512_cvtsi512_si32(v);
}
TH_AVX512 inline __m512i MaxSigned(__m512i a, __m512i b) { return _mm512_max_epi8(a, b); }
TH_AVX512 inline __m512i MinSigned(__m512i a, __m512i b) { return _mm512_min_epi8(a, b); }
TH_AVX512 inline __m512i MinUnsigned(__m512i a, __m512i b) { return _mm512_min_epu8(a, b); }
TH_AVX512 inline int MaxOfBytes(__m512i v) { return int8_t(FoldBytes<MaxSigned>(v)); }
TH_AVX512 inline int MinOfBytes(__m512i v) { return int8_t(FoldBytes<MinSigned>(v)); }
TH_AVX512 inline unsigned MinOfUnsignedBytes(__m512i v) { return uint8_t(FoldBytes<MinUnsigned>(v)); }

// Where in a run of 64-position steps the lane's extreme was first reached: each lane keeps
// its own highest (lowest) count and the step that first gave it, without a branch, and the
// run's extreme is then the first position of the lanes' extreme, the earliest step winning and
// within a step the lowest lane. That is the position the scalar loop's strict comparison
// keeps, so the two searches agree on every tie.
struct LaneExtremes {
    __m512i value;
    __m512i step;
};

// The first position of the run's extreme, if it lies beyond bound (above it for the
// highest, below for the lowest), in the run's own numbering (step * 64 + lane).
template <bool kHighest>
TH_AVX512 inline bool FirstOfRun(const LaneExtremes& lanes, int bound, int& value, unsigned& position)
{
    value = kHighest ? MaxOfBytes(lanes.value) : MinOfBytes(lanes.value);
    if (kHighest ? value <= bound : value >= bound)
        return false;
    const __mmask64 at = _mm512_cmpeq_epi8_mask(lanes.value, _mm512_set1_epi8(char(value)));
    const unsigned step = MinOfUnsignedBytes(_mm512_mask_mov_epi8(_mm512_set1_epi8(char(0xFF)), at, lanes.step));
    const uint64_t first = at & _mm512_cmpeq_epi8_mask(lanes.step, _mm512_set1_epi8(char(step)));
    position = step * 64 + unsigned(__builtin_ctzll(first));
    return true;
}

// The 8-byte bit counts of 64 positions from the byte counts of the 64 bytes they start at
// and of the 64 after (of which the first 7 are used): the joins across the 128-bit quarters
// build pairs, quads and the eights from the counts in registers. Each 64 bytes are loaded and
// counted once, for the step that starts with them and the step before it.
template <class Count>
struct SumsByShifts {
    __m512i counts;

    // The bytes from p; `valid` of them readable, the rest count 0.
    TH_AVX512 void Start(const unsigned char* p, unsigned valid)
    {
        counts = Count::Ones(_mm512_maskz_loadu_epi8(FirstBytes(valid), p));
    }
    // The sums of this step; ahead holds the 64 bytes after it, all readable when kWhole,
    // else `left` of them. Bytes past the block count 0.
    template <bool kWhole>
    TH_AVX512 __m512i Next(const unsigned char* ahead, unsigned left)
    {
        const __m512i next =
            Count::Ones(kWhole ? _mm512_loadu_si512(ahead) : _mm512_maskz_loadu_epi8(FirstBytes(left), ahead));
        // Only the first 7 lanes of next, 6 of its pairs and 4 of its quads take part: the
        // shifts within its first quarter are enough.
        const __m512i pair = _mm512_add_epi8(counts, Joined512<1>(counts, next));
        const __m512i pairNext = _mm512_add_epi8(next, _mm512_bsrli_epi128(next, 1));
        const __m512i quad = _mm512_add_epi8(pair, Joined512<2>(pair, pairNext));
        const __m512i quadNext = _mm512_add_epi8(pairNext, _mm512_bsrli_epi128(pairNext, 2));
        counts = next;
        return _mm512_add_epi8(quad, AlignDwords<1>(quadNext, quad));
    }
    // Bytes the first step reads past the 64 it starts with.
    static constexpr unsigned kReachPast = 0;
};

// The same from the bit counts of 4 bytes from each position, loaded at the four offsets
// and counted with the processor's byte count: four counts and one join per step instead of
// one count and seven shuffles, which is faster where counting is one instruction. The quads
// of the 64 bytes after a step are the next step's own, so each is made once; they reach 3
// bytes past those 64.
struct SumsByQuads {
    __m512i quads;

    template <bool kWhole>
    TH_AVX512 static inline __m512i From(const unsigned char* p, unsigned k, unsigned valid)
    {
        return ByteCountInstruction::Ones(kWhole ? _mm512_loadu_si512(p + k)
                                                 : _mm512_maskz_loadu_epi8(FirstBytes(valid > k ? valid - k : 0), p + k));
    }
    template <bool kWhole>
    TH_AVX512 static inline __m512i Quads(const unsigned char* p, unsigned valid)
    {
        const __m512i pair = _mm512_add_epi8(From<kWhole>(p, 0, valid), From<kWhole>(p, 1, valid));
        const __m512i pairOn = _mm512_add_epi8(From<kWhole>(p, 2, valid), From<kWhole>(p, 3, valid));
        return _mm512_add_epi8(pair, pairOn);
    }
    TH_AVX512 void Start(const unsigned char* p, unsigned valid) { quads = Quads<false>(p, valid); }
    template <bool kWhole>
    TH_AVX512 __m512i Next(const unsigned char* ahead, unsigned left)
    {
        const __m512i next = Quads<kWhole>(ahead, left);
        const __m512i ones = _mm512_add_epi8(quads, AlignDwords<1>(next, quads));
        quads = next;
        return ones;
    }
    static constexpr unsigned kReachPast = 3;
};

// One step's sums against each lane's extremes. Each lane's extreme follows with max/min, so
// the chain from step to step is one instruction; the step number moves where the compare
// with the lane's extreme before the step says it grew. Positions past the block's end
// (positions and on, unless kWhole) take no part.
template <bool kWhole>
TH_AVX512 inline void Track64(__m512i ones, unsigned positions, __m512i step, LaneExtremes& high, LaneExtremes& low)
{
    if (kWhole) {
        const __mmask64 up = _mm512_cmpgt_epi8_mask(ones, high.value);
        const __mmask64 down = _mm512_cmpgt_epi8_mask(low.value, ones);
        high.value = _mm512_max_epi8(high.value, ones);
        low.value = _mm512_min_epi8(low.value, ones);
        high.step = _mm512_mask_mov_epi8(high.step, up, step);
        low.step = _mm512_mask_mov_epi8(low.step, down, step);
    } else {
        const __mmask64 valid = FirstBytes(positions);
        const __mmask64 up = _mm512_mask_cmpgt_epi8_mask(valid, ones, high.value);
        const __mmask64 down = _mm512_mask_cmpgt_epi8_mask(valid, low.value, ones);
        high.value = _mm512_mask_mov_epi8(high.value, up, ones);
        high.step = _mm512_mask_mov_epi8(high.step, up, step);
        low.value = _mm512_mask_mov_epi8(low.value, down, ones);
        low.step = _mm512_mask_mov_epi8(low.step, down, step);
    }
}

// The same search as Search16, 64 positions at a time, over a whole block. Position i sums
// the 8 bytes from i - 27; the first step's bytes are joined (the 27 kept from before the
// block, then the block's first ones: see SetData), the block's later bytes are read from
// ahead on. Steps whose bytes lie wholly in the block load them whole; the last one or two
// steps load masked to the bytes left in the block (AVX-512 loads never touch the bytes their
// mask leaves out), so nothing past it is read. Runs of up to 255 steps are searched
// branch-free (see LaneExtremes); the extremes only move outwards from run to run.
template <class Sums>
TH_AVX512 inline void Search64Body(const unsigned char* joined, const unsigned char* ahead, unsigned count,
                                   unsigned start, int carried, Extremes& e)
{
    unsigned i = 0;
    Sums sums;
    sums.Start(joined, kSumReach + count);
    const __m512i one = _mm512_set1_epi8(1);
    // Steps from here on read bytes past the block's end or hold positions past it.
    constexpr unsigned kWholeReach = 64 + (64 - kSumReach) + Sums::kReachPast;
    const unsigned wholeEnd = count >= kWholeReach ? count - kWholeReach + 1 : 0;
    while (i < count) {
        const int aboveMax = e.AboveMax(carried), belowMin = e.BelowMin(carried);
        LaneExtremes high{_mm512_set1_epi8(char(aboveMax)), _mm512_setzero_si512()};
        LaneExtremes low{_mm512_set1_epi8(char(belowMin)), _mm512_setzero_si512()};
        __m512i step = _mm512_setzero_si512();
        const unsigned runStart = i;
        unsigned steps = 0;
        for (; steps < 255 && i < wholeEnd; ++steps, i += 64, ahead += 64) {
            Track64<true>(sums.template Next<true>(ahead, 0), 64, step, high, low);
            step = _mm512_add_epi8(step, one);
        }
        for (; steps < 255 && i < count; ++steps, i += 64, ahead += 64) {
            // The block's bytes from ahead to its end.
            const unsigned left = count - i > 64 - kSumReach ? count - i - (64 - kSumReach) : 0;
            Track64<false>(sums.template Next<false>(ahead, left), count - i, step, high, low);
            step = _mm512_add_epi8(step, one);
        }
        int value = 0;
        unsigned position = 0;
        if (FirstOfRun<true>(high, aboveMax, value, position)) {
            e.maxSum = 2 * value - 64 + carried;
            e.maxPos = start + runStart + position;
            e.maxMoved = true;
        }
        if (FirstOfRun<false>(low, belowMin, value, position)) {
            e.minSum = 2 * value - 64 + carried;
            e.minPos = start + runStart + position;
            e.minMoved = true;
        }
    }
}

// The block's count positions; joined holds the 27 bytes kept from before the block followed
// by the block's first min(count, 40), in that order from its start, and the rest of the
// block follows bytes + 37.
TH_AVX512 void Search64(const unsigned char* joined, const unsigned char* bytes, unsigned count, unsigned start,
                        int carried, Extremes& e)
{
    Search64Body<SumsByShifts<ByteCountTable>>(joined, bytes + (64 - kSumReach), count, start, carried, e);
}

// The same with the processor's byte count (AVX512-BITALG).
TH_AVX512 void Search64Counted(const unsigned char* joined, const unsigned char* bytes, unsigned count,
                               unsigned start, int carried, Extremes& e)
{
    Search64Body<SumsByQuads>(joined, bytes + (64 - kSumReach), count, start, carried, e);
}
#undef TH_AVX512
#endif

}  // namespace

const FilterHalf DsdPeakLevelDetector::DsdPeakLevelDetectorMono::m_dsdFilterCoeffs = MakeFilterHalf();

// ---- one channel

DsdPeakLevelDetector::DsdPeakLevelDetectorMono::DsdPeakLevelDetectorMono(unsigned length)
    // The base's ring is not used by this detector (see m_recent): it is kept at its shortest.
    : CDsdToPeakValueBase(std::min(length, kKeptBytes), m_dsdFilterCoeffs)
{
    m_recent.fill(kSilence);
}

void DsdPeakLevelDetector::DsdPeakLevelDetectorMono::KeepNewest(const unsigned char* bytes, unsigned count,
                                                                unsigned start)
{
    const unsigned keep = std::min(count, kKeptBytes);
    const unsigned at = (start + count - keep) & (kKeptBytes - 1);
    const unsigned first = std::min(keep, kKeptBytes - at);
    std::memcpy(m_recent.data() + at, bytes + count - keep, first);
    std::memcpy(m_recent.data(), bytes + count - keep + first, keep - first);
}

void DsdPeakLevelDetector::DsdPeakLevelDetectorMono::Reset()
{
    m_recent.fill(kSilence);
    m_count = m_maxPos = m_minPos = 0;
    m_maxSearching = m_minSearching = false;
    m_maxTaken = m_minTaken = false;
    m_maxValue = m_minValue = 0.0f;
    m_maxSum = -64.0f;
    m_minSum = 64.0f;
    m_runningSum = 0.0f;
    Snapshot(m_maxBytes, 0, nullptr, 0);
    m_minBytes = m_maxBytes;
}

void DsdPeakLevelDetector::DsdPeakLevelDetectorMono::Snapshot(std::array<uint8_t, kFilterBytes>& to, unsigned position,
                                                              const unsigned char* block, unsigned start) const
{
    const unsigned first = position - (kFilterBytes - 1);
    for (unsigned k = 0; k < kFilterBytes; ++k) {
        const unsigned at = first + k;
        // Positions count up from 0 and wrap with the counter, as the kept bytes' do.
        to[k] = block != nullptr && at - start < position - start + 1 ? block[at - start] : RecentAt(at);
    }
}

void DsdPeakLevelDetector::DsdPeakLevelDetectorMono::StartSearch()
{
    // Just outside the sums' range, so that the first position of a search is always taken:
    // a search over full-scale bytes, where every sum ties with a bound of +-64, reads its own
    // window, not the bytes around an extreme of an earlier one.
    if (!m_maxSearching) {
        m_maxSum = -65.0f;
        m_maxSearching = true;
        m_maxTaken = false;
    }
    if (!m_minSearching) {
        m_minSum = 65.0f;
        m_minSearching = true;
        m_minTaken = false;
    }
}

void DsdPeakLevelDetector::DsdPeakLevelDetectorMono::SetData(const unsigned char* bytes, unsigned samples)
{
    StartSearch();
    const unsigned count = samples / 8;
    // The sums are small integers (|sum| <= 64): integer arithmetic gives the same values as
    // the float sums, faster.
    const unsigned start = m_count;
    int sum = int(m_runningSum);
    Extremes e{int(m_maxSum), int(m_minSum), m_maxPos, m_minPos};
    // The first 28 positions sum bytes that lie partly before the block: they read a plain copy
    // of the newest bytes kept followed by the block's first bytes.
    constexpr unsigned kFirst = kSumDelay + 8;  // 28
    const unsigned head = std::min(count, kFirst);
    // The kept bytes, then as many of the block's as a 64-byte step from window + 1 reads, and
    // the 3 after them that its quads reach.
    constexpr unsigned kWindowFromBlock = 64 - kSumReach + 3;  // 40
    std::array<uint8_t, kFirst + kWindowFromBlock> window;
    // The newest kFirst kept bytes, in one or two pieces of the kept ring.
    const unsigned from = (start - kFirst) & (kKeptBytes - 1);
    const unsigned firstPiece = std::min(kFirst, kKeptBytes - from);
    std::memcpy(window.data(), m_recent.data() + from, firstPiece);
    std::memcpy(window.data() + firstPiece, m_recent.data(), kFirst - firstPiece);
    std::memcpy(window.data() + kFirst, bytes, std::min(count, kWindowFromBlock));
    unsigned h = 0;
#if defined(__x86_64__)
    const unsigned lanes = g_searchLanes.load(std::memory_order_relaxed);
    if (head == kFirst && lanes >= 64) {
        // Head and block in one search: position h sums window bytes h + 1 to h + 8, so the
        // search starts at window + 1 and goes on in the block at byte 37. The running sum is
        // the bit sum of its 8 bytes plus what it carried in (0 unless the history began
        // unbalanced).
        const int carried = sum - (2 * OnesOf8(window.data()) - 64);
        if (lanes == DsdPeakLevelDetector::kSearchLanesCounted)
            Search64Counted(window.data() + 1, bytes, count, start, carried, e);
        else
            Search64(window.data() + 1, bytes, count, start, carried, e);
        sum = 2 * OnesOf8(bytes + count - kFirst) - 64 + carried;
        h = count;
    }
    // Head position h sums window bytes h + 1 to h + 8, so the head, with the block's first
    // four positions after it when the block has them, is one or two steps of the 16-wide
    // search over the window (which reads window bytes 1 to 32, or 1 to 48).
    const unsigned windowed = head == kFirst && lanes > 1 && lanes < 64 ? (count >= 32 ? 32 : 16) : 0;
    static_assert(kFirst + kWindowFromBlock >= 1 + 48, "the window holds what two 16-wide steps read");
    if (windowed > 0) {
        const int carriedIn = sum - (2 * OnesOf8(window.data()) - 64);
        h = Search16(window.data() + 1, 0, windowed, start, carriedIn, e);
        sum = 2 * OnesOf8(window.data() + h) - 64 + carriedIn;
    }
#endif
    for (; h < head; ++h) {
        sum += kByteSumInt[window[kFirst + h - kSumDelay]] - kByteSumInt[window[kFirst + h - kSumDelay - 8]];
        e.Track(sum, start + h);
    }
    unsigned i = h;
#if defined(__x86_64__)
    // From byte 28 on, the 8 summed bytes (i - 27 to i - 20) lie in the block: the running sum
    // is their bit sum plus what it carried in (0 unless the history began unbalanced), and
    // whole runs of positions are checked at once.
    if (head == kFirst && lanes > 1 && count >= i + 16) {
        const int carried = sum - (2 * OnesOf8(bytes + (i - 1) - (kFirst - 1)) - 64);
        // Search32 reads the 32 bytes of its first step's sums before it checks the length.
        if (lanes >= 32 && i + 32 <= count)
            i = Search32(bytes + (i - kFirst + 1), i, count, start, carried, e);
        i = Search16(bytes + (i - kFirst + 1), i, count, start, carried, e);
        sum = 2 * OnesOf8(bytes + (i - 1) - (kFirst - 1)) - 64 + carried;
    }
#endif
    for (; i < count; ++i) {
        sum += kByteSumInt[bytes[i - kSumDelay]] - kByteSumInt[bytes[i - kSumDelay - 8]];
        e.Track(sum, start + i);
    }
    // The bytes around a new extreme are taken while the block is at hand; the history then
    // keeps the newest bytes, which the next block's first positions reach back into.
    const auto takeWindow = [&](std::array<uint8_t, kFilterBytes>& to, unsigned position) {
        // A new extreme lies in this block; its window mostly does too.
        const unsigned offset = position - start;
        if (offset >= kFilterBytes - 1)
            std::memcpy(to.data(), bytes + offset - (kFilterBytes - 1), kFilterBytes);
        else
            Snapshot(to, position, bytes, start);
    };
    if (e.maxMoved)
        takeWindow(m_maxBytes, e.maxPos);
    if (e.minMoved)
        takeWindow(m_minBytes, e.minPos);
    KeepNewest(bytes, count, start);
    m_count = start + count;
    m_runningSum = float(sum);
    m_maxSum = float(e.maxSum);
    m_minSum = float(e.minSum);
    m_maxPos = e.maxPos;
    m_minPos = e.minPos;
}

float DsdPeakLevelDetector::DsdPeakLevelDetectorMono::GetMaxPeakLevel()
{
    if (m_maxSearching || m_maxTaken) {
        m_maxValue = DsdPeakLevelDetector::FilterBytes(m_maxBytes.data());
        m_maxSearching = m_maxTaken = false;
    }
    return m_maxValue;
}

float DsdPeakLevelDetector::DsdPeakLevelDetectorMono::GetMinPeakLevel()
{
    if (m_minSearching || m_minTaken) {
        m_minValue = DsdPeakLevelDetector::FilterBytes(m_minBytes.data());
        m_minSearching = m_minTaken = false;
    }
    return m_minValue;
}

bool DsdPeakLevelDetector::DsdPeakLevelDetectorMono::TakePendingWindows(unsigned char* maxWindow,
                                                                        unsigned char* minWindow)
{
    if (!m_maxSearching || !m_minSearching)
        return false;
    std::copy(m_maxBytes.begin(), m_maxBytes.end(), maxWindow);
    std::copy(m_minBytes.begin(), m_minBytes.end(), minWindow);
    m_maxSearching = m_minSearching = false;
    m_maxTaken = m_minTaken = true;
    return true;
}

void DsdPeakLevelDetector::DsdPeakLevelDetectorMono::ResetWithAudioData(const unsigned char* data)
{
    // A reading handed out unfiltered keeps its value: the windows are replaced below.
    if (m_maxTaken) {
        m_maxValue = DsdPeakLevelDetector::FilterBytes(m_maxBytes.data());
        m_maxTaken = false;
    }
    if (m_minTaken) {
        m_minValue = DsdPeakLevelDetector::FilterBytes(m_minBytes.data());
        m_minTaken = false;
    }
    KeepNewest(data, kFilterBytes, 0);
    m_count = kFilterBytes;
    m_maxPos = m_minPos = kFilterBytes - 1;
    float sum = 0.0f;
    for (unsigned i = kSumDelay; i < kSumDelay + 8; ++i)
        sum += kByteSum[data[i]];
    m_runningSum = m_maxSum = m_minSum = sum;
    std::copy(data, data + kFilterBytes, m_maxBytes.begin());
    m_minBytes = m_maxBytes;
}

unsigned DsdPeakLevelDetector::SetSearchLanes(unsigned lanes)
{
    const unsigned widest = DetectSearchLanes();
    return g_searchLanes.exchange(lanes == 0 || lanes > widest ? widest
                                  : lanes >= kSearchLanesCounted ? kSearchLanesCounted
                                  : lanes >= 64                ? 64
                                  : lanes >= 32                ? 32
                                  : lanes >= 16                ? 16
                                                               : 1);
}

// ---- all channels

DsdPeakLevelDetector::DsdPeakLevelDetector(int channels, unsigned length)
{
    for (int c = 0; c < channels; ++c)
        m_channels.push_back(std::make_unique<DsdPeakLevelDetectorMono>(length));
}

void DsdPeakLevelDetector::Reset()
{
    for (auto& channel : m_channels)
        channel->Reset();
}

void DsdPeakLevelDetector::SetAudioData(const unsigned char* const* data, unsigned n, unsigned offset)
{
    for (size_t c = 0; c < m_channels.size(); ++c)
        if (data[c] != nullptr)
            m_channels[c]->SetData(data[c] + offset / 8, n);
}

float DsdPeakLevelDetector::GetMaxPeakLevel(unsigned short channel)
{
    return m_channels[channel]->GetMaxPeakLevel();
}

float DsdPeakLevelDetector::GetMinPeakLevel(unsigned short channel)
{
    return m_channels[channel]->GetMinPeakLevel();
}

void DsdPeakLevelDetector::ResetWithAudioData(const unsigned char* const* data)
{
    for (size_t c = 0; c < m_channels.size(); ++c)
        m_channels[c]->ResetWithAudioData(data[c]);
}

float DsdPeakLevelDetector::CalcPcmSampleValue(const unsigned char* const* data, unsigned short channel) const
{
    return FilterBytes(data[channel]);
}

float DsdPeakLevelDetector::FilterBytes(const unsigned char* bytes)
{
    // The same sum as a reading over the history, in the same order.
    constexpr unsigned kHalf = CDsdToPeakValueBase::kFilterBytes / 2;
    const auto& coeffs = DsdPeakLevelDetectorMono::m_dsdFilterCoeffs;
    float sum = 0.0f;
    for (unsigned j = 0; j < kHalf; ++j) {
        const auto& older = CDsdUtil::m_afBitToFloatTable[bytes[j]];
        const auto& newer =
            CDsdUtil::m_afBitToFloatTable[CDsdUtil::m_aiDsdReverseTable[bytes[CDsdToPeakValueBase::kFilterBytes - 1 - j]]];
        for (unsigned b = 0; b < 8; ++b)
            sum += coeffs[8 * j + b] * (older[b] + newer[b]);
    }
    return sum;
}

namespace {

#if defined(__x86_64__)
// Sixteen windows in the lanes of two registers: lane w sums, tap after tap in FilterBytes'
// order, coefficient x (older sample + newer sample), where a sample is +1 for a one bit and -1
// for a zero bit. The pair's sum (-2, +0 or +2) is formed exactly from the two bits, so every
// product and every partial sum is the scalar loop's, bit for bit.
__attribute__((target("avx2"))) void FilterSixteen(const unsigned char* const* w, float* out)
{
    constexpr unsigned kHalf = CDsdToPeakValueBase::kFilterBytes / 2;
    constexpr unsigned kLast = CDsdToPeakValueBase::kFilterBytes - 1;
    const auto& coeffs = DsdPeakLevelDetector::DsdPeakLevelDetectorMono::m_dsdFilterCoeffs;
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2);
    // Older byte: bit 7 - b is sample b (most significant first); newer byte, read mirrored:
    // bit b is sample b.
    const __m256i olderShift[8] = {_mm256_set1_epi32(7), _mm256_set1_epi32(6), _mm256_set1_epi32(5),
                                   _mm256_set1_epi32(4), _mm256_set1_epi32(3), _mm256_set1_epi32(2),
                                   _mm256_set1_epi32(1), _mm256_set1_epi32(0)};
    __m256 sumA = _mm256_setzero_ps(), sumB = _mm256_setzero_ps();
    for (unsigned j = 0; j < kHalf; ++j) {
        const __m256i olderA = _mm256_setr_epi32(w[0][j], w[1][j], w[2][j], w[3][j], w[4][j], w[5][j], w[6][j], w[7][j]);
        const __m256i olderB =
            _mm256_setr_epi32(w[8][j], w[9][j], w[10][j], w[11][j], w[12][j], w[13][j], w[14][j], w[15][j]);
        const unsigned m = kLast - j;
        const __m256i newerA = _mm256_setr_epi32(w[0][m], w[1][m], w[2][m], w[3][m], w[4][m], w[5][m], w[6][m], w[7][m]);
        const __m256i newerB =
            _mm256_setr_epi32(w[8][m], w[9][m], w[10][m], w[11][m], w[12][m], w[13][m], w[14][m], w[15][m]);
        for (unsigned b = 0; b < 8; ++b) {
            const __m256 c = _mm256_set1_ps(coeffs[8 * j + b]);
            const __m256i newerShift = olderShift[7 - b];
            const __m256i onesA = _mm256_add_epi32(_mm256_and_si256(_mm256_srlv_epi32(olderA, olderShift[b]), one),
                                                   _mm256_and_si256(_mm256_srlv_epi32(newerA, newerShift), one));
            const __m256i onesB = _mm256_add_epi32(_mm256_and_si256(_mm256_srlv_epi32(olderB, olderShift[b]), one),
                                                   _mm256_and_si256(_mm256_srlv_epi32(newerB, newerShift), one));
            const __m256 pairA = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_slli_epi32(onesA, 1), two));
            const __m256 pairB = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_slli_epi32(onesB, 1), two));
            sumA = _mm256_add_ps(sumA, _mm256_mul_ps(c, pairA));
            sumB = _mm256_add_ps(sumB, _mm256_mul_ps(c, pairB));
        }
    }
    _mm256_storeu_ps(out, sumA);
    _mm256_storeu_ps(out + 8, sumB);
}
#endif

}  // namespace

void DsdPeakLevelDetector::FilterWindows(const unsigned char* const* windows, unsigned n, float* out)
{
    unsigned i = 0;
#if defined(__x86_64__)
    if (g_searchLanes.load(std::memory_order_relaxed) >= 32) {
        for (; i + 16 <= n; i += 16)
            FilterSixteen(windows + i, out + i);
        if (i < n) {
            // The last few windows fill the lanes up with copies of the last one.
            const unsigned char* rest[16];
            float values[16];
            for (unsigned k = 0; k < 16; ++k)
                rest[k] = windows[std::min(i + k, n - 1)];
            FilterSixteen(rest, values);
            std::copy(values, values + (n - i), out + i);
            i = n;
        }
    }
#endif
    for (; i < n; ++i)
        out[i] = FilterBytes(windows[i]);
}

// ---- windows of peaks

DsdPeakMeter::DsdPeakMeter(int channels)
    : m_detector(channels, 0x10000), m_dcOffsets(size_t(channels)), m_history(channels),
      m_windows(size_t(channels) * 2 * CDsdToPeakValueBase::kFilterBytes), m_windowSources(size_t(channels) * 2),
      m_filtered(size_t(channels) * 2)
{
}

void DsdPeakMeter::Restart()
{
    m_detector.Reset();
    for (auto& history : m_history) {
        history.values.fill(0.0f);
        history.readIndex = 0;
    }
    m_delayWindows = int(m_latency / m_windowLength);
    m_writeIndex = (m_delayWindows + 1) & (kHistory - 1);
    m_windowFill = 0;
}

void DsdPeakMeter::SetSampleRate(unsigned rate)
{
    if (rate == m_sampleRate || rate == 0)
        return;
    m_sampleRate = rate;
    m_windowLength = unsigned(uint64_t(rate) * 30 / 1000);
    Restart();
}

void DsdPeakMeter::SetLatencyLength(unsigned samples)
{
    if (samples == m_latency)
        return;
    m_latency = samples;
    Restart();
}

void DsdPeakMeter::SetDcOffsetLevel(float level, unsigned short channel)
{
    m_dcOffsets[channel].store(level, std::memory_order_relaxed);
}

void DsdPeakMeter::SetAudioData(const unsigned char* const* data, unsigned n, float gain)
{
    unsigned walked = 0;
    while (walked < n) {
        const unsigned chunk = std::min(n - walked, m_windowLength - m_windowFill);
        m_detector.SetAudioData(data, chunk, walked);
        m_windowFill += chunk;
        walked += chunk;
        if (m_windowFill < m_windowLength)
            continue;
        m_windowFill = 0;
        const int next = (m_writeIndex + 1) & (kHistory - 1);
        // The channels' readings are filtered side by side (the same values as one by one).
        unsigned pending = 0;
        for (size_t c = 0; c < m_history.size(); ++c) {
            unsigned char* windows = m_windows.data() + 2 * c * CDsdToPeakValueBase::kFilterBytes;
            if (m_detector.TakePendingWindows(uint16_t(c), windows, windows + CDsdToPeakValueBase::kFilterBytes)) {
                m_windowSources[pending++] = windows;
                m_windowSources[pending++] = windows + CDsdToPeakValueBase::kFilterBytes;
            }
        }
        DsdPeakLevelDetector::FilterWindows(m_windowSources.data(), pending, m_filtered.data());
        for (size_t c = 0, taken = 0; c < m_history.size(); ++c) {
            const unsigned char* windows = m_windows.data() + 2 * c * CDsdToPeakValueBase::kFilterBytes;
            const bool filtered = taken < pending && m_windowSources[taken] == windows;
            const float dc = m_dcOffsets[c].load(std::memory_order_relaxed);
            const float high = std::fabs((filtered ? m_filtered[taken] : m_detector.GetMaxPeakLevel(c)) - dc);
            const float low = std::fabs((filtered ? m_filtered[taken + 1] : m_detector.GetMinPeakLevel(c)) - dc);
            taken += filtered ? 2 : 0;
            m_history[c].values[m_writeIndex] = std::max(high, low) * gain;
            m_history[c].values[next] = 0.0f;
        }
        m_writeIndex = next;
    }
}

float DsdPeakMeter::GetPeakLeveldB(unsigned short channel)
{
    History& history = m_history[channel];
    const int slot = (m_writeIndex - m_delayWindows - 1) & (kHistory - 1);
    float value = history.values[slot];
    for (int i = slot == history.readIndex ? slot : (history.readIndex + 1) & (kHistory - 1); i != slot;
         i = (i + 1) & (kHistory - 1))
        value = std::max(value, history.values[i]);
    history.readIndex = slot;
    return value > 0.0f ? 20.0f * std::log10(value) : -200.0f;
}

// ---- DC offset

DsdDcOffsetDetector::DsdDcOffsetDetector(int channels) : m_sums(channels, 0.0) {}

void DsdDcOffsetDetector::Reset()
{
    std::fill(m_sums.begin(), m_sums.end(), 0.0);
    m_total = 0;
}

void DsdDcOffsetDetector::SetAudioData(const unsigned char* const* data, unsigned n)
{
    // A byte's bit sum is 2 x its one bits - 8: count the one bits eight bytes at a time.
    const unsigned bytes = (n + 7) / 8;
    for (size_t c = 0; c < m_sums.size(); ++c) {
        if (data[c] == nullptr)
            continue;
        const unsigned char* p = data[c];
        int64_t ones = 0;
        unsigned i = 0;
        for (; i + 8 <= bytes; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            ones += __builtin_popcountll(word);
        }
        for (; i < bytes; ++i)
            ones += __builtin_popcount(p[i]);
        m_sums[c] += double(2 * ones - 8 * int64_t(bytes));
    }
    m_total += n;
}

double DsdDcOffsetDetector::GetDcOffsetLevel(unsigned short channel) const
{
    // Nothing measured yet: no offset, rather than the 0/0 a stop right after the start gave.
    if (m_total <= 0)
        return 0.0;
    return 2.0 * m_sums[channel] / double(m_total);
}

// ---- the settings dialog's transport

VelnaTransportMeter::VelnaTransportMeter(int channels)
    : m_channels(uint16_t(channels)), m_meter(channels), m_sources(channels), m_destinations(channels)
{
}

unsigned VelnaTransportMeter::Process(float** inputs, float** outputs, unsigned n)
{
    for (uint16_t c = 0; c < m_channels; ++c) {
        m_sources[c] = DsdBytes(inputs[c]);
        m_destinations[c] = DsdBytes(outputs[c]);
    }
    CDsdUtil::Copy(m_sources.data(), m_destinations.data(), DsdBlockBytes(n), m_channels, 0, 0);
    const unsigned char* const* fed = m_destinations.data();
    m_meter.SetAudioData(fed, n & ~7u, 1.0f);
    return n;
}

void VelnaTransportMeter::ApplyDcOffset(float level)
{
    for (uint16_t c = 0; c < m_channels; ++c)
        m_meter.SetDcOffsetLevel(level, c);
}

void VelnaTransportMeter::RemoveDCFromPeakMeter(bool on)
{
    if (on == m_removeDc)
        return;
    m_removeDc = on;
    ApplyDcOffset(on ? m_expectedDcOffset : 0.0f);
}

void VelnaTransportMeter::SetExpectedDcOffsetLevel(float level)
{
    m_expectedDcOffset = level;
    if (m_removeDc)
        ApplyDcOffset(level);
}

void VelnaTransportMeter::GetPeakLeveldB(float* levels)
{
    for (uint16_t c = 0; c < m_channels; ++c)
        levels[c] = m_meter.GetPeakLeveldB(c);
}
