// Every vector version of the sample kernels gives the portable loop's bytes, for every length
// 0-257 and at odd alignments, without touching a byte outside its buffers.
#include "util/SampleKernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/SignalSupport.h"

namespace {

using sample_kernels::Kernels;
using sample_kernels::SimdLevel;

// Going one past 256 takes in whole multiples of 16 and 32 bytes as well as the leftovers between
// them, where a vector loop hands over to its tail. The largest buffer, 6 * 257 = 1542 bytes, fits
// the two usable pages at all placements.
constexpr size_t kMaxLength = 257;
constexpr uint8_t kUntouched = 0xA5;

// One buffer of a kernel call, placed either so that it ends where an inaccessible page begins
// (a read or write past the end faults) or at a given distance from a 64-byte boundary. The
// rest of its pages holds a marker, so that a write before or after the buffer shows.
class GuardedBuffer {
public:
    // Maps three pages and makes the last one inaccessible, leaving two for data. If mapping fails
    // the constructor throws, so the destructor does not run and there is nothing to unmap.
    GuardedBuffer()
    {
        m_page = size_t(::sysconf(_SC_PAGESIZE));
        void* p = ::mmap(nullptr, 3 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_base = static_cast<uint8_t*>(p);
        ::mprotect(m_base + 2 * m_page, m_page, PROT_NONE);
    }
    ~GuardedBuffer() { ::munmap(m_base, 3 * m_page); }
    // The object owns its mapping; a copy would unmap the same pages a second time.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // placement < 0: the buffer ends at the guard page; else it starts placement bytes after a
    // page boundary.
    template <class T>
    T* Place(size_t count, int placement)
    {
        // Both usable pages are refilled, so a new placement wipes what the previous one held.
        // Pointers from an earlier call on the same object still point into these pages, but their
        // contents are gone.
        std::memset(m_base, kUntouched, 2 * m_page);
        m_bytes = count * sizeof(T);
        // With 4096-byte pages, five int32_t at placement -1 take 20 bytes and start at 8192 - 20
        // = 8172, so the next byte after them faults. The caller must keep placement plus size
        // within two pages, as nothing is checked here.
        m_start = placement < 0 ? 2 * m_page - m_bytes : size_t(placement);
        // Placements 1, 3 and 7 give addresses that are not aligned for int32_t or float. The
        // tests therefore fill and compare these buffers with memcpy and memcmp.
        return reinterpret_cast<T*>(m_base + m_start);
    }
    // True when no byte outside the placed buffer changed.
    bool SurroundingsUntouched() const
    {
        // The scan stops before the guard page, which cannot be read. For a length of 0 no byte is
        // exempt, so a kernel that writes anything at all into these pages is noticed.
        for (size_t i = 0; i < 2 * m_page; ++i)
            if ((i < m_start || i >= m_start + m_bytes) && m_base[i] != kUntouched)
                return false;
        return true;
    }

private:
    size_t m_page = 0;
    uint8_t* m_base = nullptr;
    // Offset and size in bytes of the latest placement. They mean something only after Place has
    // run, which also writes the marker that SurroundingsUntouched looks for.
    size_t m_start = 0;
    size_t m_bytes = 0;
};

// Placements: against the guard page, and 0, 1, 3 and 7 bytes past an aligned boundary.
constexpr int kPlacements[] = {-1, 0, 1, 3, 7};

// Random integers mixed with the values where rounding saturates or wraps.
std::vector<int32_t> TestIntegers(size_t n, unsigned seed)
{
    // With half = 0x80, as Pack24 uses for 24 bits, INT32_MAX - 0x80 plus half is exactly
    // INT32_MAX, while INT32_MAX - 0x7F plus half is one too large for int32_t. The neighbours lie
    // on either side of that step.
    static const int32_t kEdges[] = {INT32_MAX, INT32_MAX - 0x7F, INT32_MAX - 0x80, INT32_MAX - 0x81,
                                     INT32_MIN, INT32_MIN + 1, 0, -1, 0x7F, 0x80, -0x80, 0x12345680};
    // A fixed seed makes the sequence the same on each run, so a failure reported for some length
    // can be repeated.
    std::mt19937 rng(seed);
    std::vector<int32_t> v(n);
    for (size_t j = 0; j < n; ++j)
        v[j] = rng() % 4 == 0 ? kEdges[rng() % std::size(kEdges)] : int32_t(rng());
    return v;
}

// Random floats mixed with the limits, NaN, infinities, signed zeros and subnormals.
std::vector<float> TestFloats(size_t n, unsigned seed)
{
    // The nextafter values lie one step beyond or inside full scale. The 0.75f / 2147483648.0f
    // pair becomes 0.75 and -0.75 when scaled by 2^31, where rounding to nearest and cutting off
    // give different integers.
    const float kEdges[] = {1.0f, -1.0f, 0.0f, -0.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                            std::nextafter(1.0f, 0.0f), std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                            0.75f / 2147483648.0f, -0.75f / 2147483648.0f, 3.0e38f, -3.0e38f};
    std::mt19937 rng(seed);
    // The range goes past -1 and 1 so that ordinary random values also exceed full scale, not just
    // the listed edges.
    std::uniform_real_distribution<float> level(-1.5f, 1.5f);
    std::vector<float> v(n);
    for (size_t j = 0; j < n; ++j)
        v[j] = rng() % 4 == 0 ? kEdges[rng() % std::size(kEdges)] : level(rng);
    return v;
}

// Compares bytes, not values: 0.0f and -0.0f count as different, a NaN can equal a NaN, and
// unaligned addresses are no problem. A failing ASSERT here leaves only this helper, so the
// calling test carries on with its loops.
template <class T>
void ExpectSameBytes(const T* actual, const std::vector<T>& expected, const char* what, size_t n, int placement)
{
    ASSERT_EQ(std::memcmp(actual, expected.data(), expected.size() * sizeof(T)), 0)
        << what << ": length " << n << ", placement " << placement;
}

// Each test runs once per SimdLevel. It lets the portable kernel work on plain vectors to get the
// expected result, then runs the level under test on guarded buffers holding the same input and
// compares the two.
class SampleKernelsTest : public ::testing::TestWithParam<SimdLevel> {
protected:
    void SetUp() override
    {
        // Relies on SimdLevel values being ordered from least to most capable. Without the skip, a
        // test could execute instructions the processor lacks.
        if (GetParam() > sample_kernels::BestLevel())
            GTEST_SKIP() << "this processor has no " << sample_kernels::LevelName(GetParam());
    }
    const Kernels& Vector() const { return sample_kernels::KernelsOf(GetParam()); }
    const Kernels& Portable() const { return sample_kernels::KernelsOf(SimdLevel::Portable); }

    GuardedBuffer m_in[2], m_out[2];
};

TEST_P(SampleKernelsTest, ChosenLevelIsTheBestOne)
{
    EXPECT_EQ(sample_kernels::Active().level, sample_kernels::BestLevel());
    // The table handed out for a level must carry that level, otherwise the other tests would be
    // checking a different kernel from the one they name.
    EXPECT_EQ(Vector().level, GetParam());
}

TEST_P(SampleKernelsTest, ReverseEachByte)
{
    for (size_t n = 0; n <= kMaxLength; ++n)
        for (int placement : kPlacements) {
            // The seed depends on the length alone, so the five placements of one length see the
            // same data and differ only in address.
            const auto input = testsupport::randomBytes(n, unsigned(n));
            std::vector<uint8_t> expected(n);
            Portable().reverseEachByte(input.data(), expected.data(), n);
            uint8_t* src = m_in[0].Place<uint8_t>(n, placement);
            uint8_t* dest = m_out[0].Place<uint8_t>(n, placement);
            std::memcpy(src, input.data(), n);
            Vector().reverseEachByte(src, dest, n);
            ExpectSameBytes(dest, expected, "reverse", n, placement);
            ASSERT_TRUE(m_out[0].SurroundingsUntouched()) << n << " " << placement;
            // In place, as the DSF writer does it.
            Vector().reverseEachByte(src, src, n);
            // src still held the original input after the first call, so reversing it in place has
            // to give the same expected bytes. If the first call had altered its source, this
            // comparison would show it.
            ExpectSameBytes(src, expected, "reverse in place", n, placement);
        }
}

TEST_P(SampleKernelsTest, DsdStereoInterleaving)
{
    for (size_t n = 0; n <= kMaxLength; ++n)
        for (int placement : kPlacements) {
            const auto input = testsupport::randomBytes(2 * n, unsigned(n));
            std::vector<uint8_t> left(n), right(n);
            uint8_t* const expectedOut[2] = {left.data(), right.data()};
            Portable().deinterleave2(input.data(), expectedOut, n);

            uint8_t* src = m_in[0].Place<uint8_t>(2 * n, placement);
            std::memcpy(src, input.data(), 2 * n);
            // The right channel always ends at the guard page while the left follows the
            // placement, so the two outputs usually differ in alignment. For n = 5 and placement
            // 1, left starts at offset 1 and right 5 bytes before the guard page.
            uint8_t* const out[2] = {m_out[0].Place<uint8_t>(n, placement), m_out[1].Place<uint8_t>(n, -1)};
            Vector().deinterleave2(src, out, n);
            ExpectSameBytes(out[0], left, "deinterleave left", n, placement);
            ExpectSameBytes(out[1], right, "deinterleave right", n, placement);
            ASSERT_TRUE(m_out[0].SurroundingsUntouched() && m_out[1].SurroundingsUntouched());

            // And back: the interleaved bytes are the input again.
            uint8_t* back = m_in[1].Place<uint8_t>(2 * n, placement);
            const uint8_t* const channels[2] = {out[0], out[1]};
            // The outputs just checked serve as inputs here, so comparing with the original input
            // tests interleave2 without needing the portable version.
            Vector().interleave2(channels, back, n);
            ExpectSameBytes(back, input, "interleave", n, placement);
            ASSERT_TRUE(m_in[1].SurroundingsUntouched());
        }
}

TEST_P(SampleKernelsTest, Unpack24)
{
    for (unsigned channels = 1; channels <= 2; ++channels)
        for (bool bigEndian : {false, true})
            for (size_t n = 0; n <= kMaxLength; ++n)
                for (int placement : kPlacements) {
                    // Three bytes per sample and channel. The 1000 * channels keeps mono and
                    // stereo seeds apart, since n stays below 1000.
                    const auto input = testsupport::randomBytes(3 * channels * n, unsigned(n + 1000 * channels));
                    std::vector<int32_t> expected[2] = {std::vector<int32_t>(n), std::vector<int32_t>(n)};
                    int32_t* const expectedOut[2] = {expected[0].data(), expected[1].data()};
                    // The table is indexed by channel count less one, then by byte order, where
                    // false is 0 and true is 1.
                    Portable().unpack24[channels - 1][bigEndian](input.data(), expectedOut, n);

                    uint8_t* src = m_in[0].Place<uint8_t>(input.size(), placement);
                    std::memcpy(src, input.data(), input.size());
                    // The second output gets a different placement from the first: offset 1 when
                    // the first is at the guard page, otherwise the guard page itself. In mono it
                    // is placed but not compared, as the loop below stops at channels.
                    int32_t* const out[2] = {m_out[0].Place<int32_t>(n, placement),
                                             m_out[1].Place<int32_t>(n, placement < 0 ? 1 : -1)};
                    Vector().unpack24[channels - 1][bigEndian](src, out, n);
                    for (unsigned c = 0; c < channels; ++c) {
                        ExpectSameBytes(out[c], expected[c], bigEndian ? "unpack big-endian" : "unpack", n, placement);
                        ASSERT_TRUE(m_out[c].SurroundingsUntouched()) << n << " " << placement;
                    }
                }
}

TEST_P(SampleKernelsTest, Pack24)
{
    for (unsigned bits : {24u, 25u, 31u})
        for (unsigned channels = 1; channels <= 2; ++channels)
            for (bool bigEndian : {false, true})
                for (size_t n = 0; n <= kMaxLength; ++n)
                    for (int placement : kPlacements) {
                        // Half of the lowest kept step for the given bit depth: 0x80 for 24 bits,
                        // 0x40 for 25 and 1 for 31. The shift is done unsigned, since 0x80000000
                        // does not fit int32_t.
                        const int32_t half = int32_t(0x80000000u >> bits);
                        // Different seeds give the two channels different samples, so a kernel
                        // that swapped them or read one twice would not match.
                        const std::vector<int32_t> input[2] = {TestIntegers(n, unsigned(n)), TestIntegers(n, unsigned(n + 7))};
                        const int32_t* const expectedIn[2] = {input[0].data(), input[1].data()};
                        std::vector<uint8_t> expected(3 * channels * n);
                        Portable().pack24[channels - 1][bigEndian](expectedIn, expected.data(), n, half);

                        int32_t* const in[2] = {m_in[0].Place<int32_t>(n, placement),
                                                m_in[1].Place<int32_t>(n, placement < 0 ? 3 : -1)};
                        // Both inputs are filled even for mono, so src[1] points at real samples
                        // whatever the channel count.
                        for (unsigned c = 0; c < 2; ++c)
                            std::memcpy(in[c], input[c].data(), n * sizeof(int32_t));
                        uint8_t* out = m_out[0].Place<uint8_t>(expected.size(), placement);
                        const int32_t* const src[2] = {in[0], in[1]};
                        Vector().pack24[channels - 1][bigEndian](src, out, n, half);
                        ExpectSameBytes(out, expected, bigEndian ? "pack big-endian" : "pack", n, placement);
                        ASSERT_TRUE(m_out[0].SurroundingsUntouched()) << n << " " << placement;
                    }
}

TEST_P(SampleKernelsTest, IntegerAndFloat)
{
    for (size_t n = 0; n <= kMaxLength; ++n)
        for (int placement : kPlacements) {
            const auto integers = TestIntegers(n, unsigned(n));
            std::vector<float> expectedFloats(n);
            Portable().intToFloat(integers.data(), expectedFloats.data(), n);
            int32_t* intIn = m_in[0].Place<int32_t>(n, placement);
            std::memcpy(intIn, integers.data(), n * sizeof(int32_t));
            float* floatOut = m_out[0].Place<float>(n, placement);
            Vector().intToFloat(intIn, floatOut, n);
            // Comparing bytes means the vector conversion must round exactly as the portable one
            // does; a difference in the last bit fails.
            ExpectSameBytes(floatOut, expectedFloats, "int to float", n, placement);
            ASSERT_TRUE(m_out[0].SurroundingsUntouched());

            // This direction uses the second buffer of each pair, leaving the buffers of the first
            // conversion alone. The input includes NaN, infinities and values beyond full scale,
            // for which the vector code must give the very integers the portable loop gives.
            const auto floats = TestFloats(n, unsigned(n));
            std::vector<int32_t> expectedInts(n);
            Portable().floatToInt(floats.data(), expectedInts.data(), n);
            float* floatIn = m_in[1].Place<float>(n, placement);
            std::memcpy(floatIn, floats.data(), n * sizeof(float));
            int32_t* intOut = m_out[1].Place<int32_t>(n, placement);
            Vector().floatToInt(floatIn, intOut, n);
            ExpectSameBytes(intOut, expectedInts, "float to int", n, placement);
            ASSERT_TRUE(m_out[1].SurroundingsUntouched());
        }
}

// Portable is in the list too, so the plain loop is also run against the guard page and at odd
// addresses. The level's name becomes part of the test name, which googletest limits to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Levels, SampleKernelsTest,
                         ::testing::Values(SimdLevel::Portable, SimdLevel::Ssse3, SimdLevel::Avx2),
                         [](const auto& info) { return std::string(sample_kernels::LevelName(info.param)); });

}  // namespace
