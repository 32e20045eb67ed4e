#include "gui/controls/DsdiffFormatWaveform.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Velna {

namespace {

constexpr juce::int64 kFilterSamples = 8 * juce_DsdiffAudioFormatReader::kWindowBytes;  // 384
constexpr juce::int64 kHalfFilter = kFilterSamples / 2;                                  // 192

std::atomic<bool> g_readAhead{true};
std::atomic<bool> g_directSearch{true};
std::atomic<bool> g_countInstruction{true};

// ---- the direct search of a block's extremes
//
// The detector's reading of a block is the 48 bytes ending at the first position where its
// running sum (the one bits of the 8 bytes from 27 to 20 before the position) is highest, and
// the same where it is lowest. Over a block held in memory with its history in front, those two
// positions are found in three passes: the one bits of each byte, the eight-byte sums with
// their largest and smallest value, and the first position holding each.

#if defined(__x86_64__)
bool RunsAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
const bool g_avx512 = RunsAvx512();

#define TH_AVX512 __attribute__((target("avx512f,avx512bw")))

TH_AVX512 inline __m512i OneBitsPerByte(__m512i x)
{
    const __m512i table = _mm512_set4_epi32(0x04030302, 0x03020201, 0x03020201, 0x02010100);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    return _mm512_add_epi8(_mm512_shuffle_epi8(table, _mm512_and_si512(x, nibble)),
                           _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble)));
}

// One half of the register. The all-lanes mask gives the unmasked result; GCC 12's unmasked
// forms leave their pass-through operand undefined and warn about it.
template <int H>
TH_AVX512 inline __m256i Half(__m512i v)
{
    return _mm512_maskz_extracti64x4_epi64(__mmask8(0xF), v, H);
}

// The largest (or smallest) byte of the register.
TH_AVX512 inline unsigned LargestByte(__m512i v)
{
    __m256i a = _mm256_max_epu8(Half<0>(v), Half<1>(v));
    __m128i b = _mm_max_epu8(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    b = _mm_max_epu8(b, _mm_srli_si128(b, 8));
    b = _mm_max_epu8(b, _mm_srli_si128(b, 4));
    b = _mm_max_epu8(b, _mm_srli_si128(b, 2));
    b = _mm_max_epu8(b, _mm_srli_si128(b, 1));
    return unsigned(_mm_cvtsi128_si32(b) & 0xFF);
}
TH_AVX512 inline unsigned SmallestByte(__m512i v)
{
    __m256i a = _mm256_min_epu8(Half<0>(v), Half<1>(v));
    __m128i b = _mm_min_epu8(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 8));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 4));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 2));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 1));
    return unsigned(_mm_cvtsi128_si32(b) & 0xFF);
}

// Lanes m to 63 of lo, then lanes 0 to m - 1 of hi (1 <= m <= 16): the 128-bit quarters
// joined to the ones after them, then shifted within each quarter.
template <int M>
TH_AVX512 inline __m512i Across(__m512i lo, __m512i hi)
{
    return _mm512_alignr_epi8(_mm512_maskz_alignr_epi32(__mmask16(0xFFFF), hi, lo, 4), lo, M);
}

// The first positions of the highest and of the lowest sum over the n bytes (1 ... 4096) at
// block, which has at least 27 bytes of history before it. Reads up to 100 bytes past the
// block's end; no result depends on them. sums holds 4096 bytes. ONES gives the one bits of
// each of 64 bytes.
#define TH_FIRST_EXTREMES(ONES)                                                                    \
    {                                                                                               \
    const unsigned char* first = block - 27;  /* the first byte position 0 sums */                 \
    const unsigned steps = (n + 63) / 64;                                                          \
    __m512i highest = _mm512_setzero_si512(), lowest = _mm512_set1_epi8(char(-1));                 \
    /* Position k sums the one bits of first[k] to first[k + 7]: a step of 64 positions takes */   \
    /* its own 64 bytes and the first 7 of the next. */                                            \
    __m512i bits = ONES(_mm512_loadu_si512(first));                                                \
    for (unsigned s = 0; s < steps; ++s) {                                                         \
        const __m512i next = ONES(_mm512_loadu_si512(first + 64 * s + 64));                        \
        const __m512i pairs = _mm512_add_epi8(bits, Across<1>(bits, next));                        \
        const __m512i nextPairs = _mm512_add_epi8(next, _mm512_bsrli_epi128(next, 1));             \
        const __m512i quads = _mm512_add_epi8(pairs, Across<2>(pairs, nextPairs));                 \
        const __m512i nextQuads = _mm512_add_epi8(nextPairs, _mm512_bsrli_epi128(nextPairs, 2));   \
        const __m512i ones = _mm512_add_epi8(quads, _mm512_maskz_alignr_epi32(__mmask16(0xFFFF), nextQuads, quads, 1)); \
        bits = next;                                                                               \
        _mm512_storeu_si512(sums + 64 * s, ones);                                                  \
        const unsigned left = n - 64 * s;                                                          \
        const __mmask64 valid = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;           \
        highest = _mm512_mask_max_epu8(highest, valid, highest, ones);                             \
        lowest = _mm512_mask_min_epu8(lowest, valid, lowest, ones);                                \
    }                                                                                              \
    const __m512i top = _mm512_set1_epi8(char(LargestByte(highest)));                              \
    const __m512i bottom = _mm512_set1_epi8(char(SmallestByte(lowest)));                           \
    maxPos = minPos = n;                                                                           \
    for (unsigned s = 0; s < steps && (maxPos == n || minPos == n); ++s) {                         \
        const __m512i ones = _mm512_loadu_si512(sums + 64 * s);                                    \
        const unsigned left = n - 64 * s;                                                          \
        const __mmask64 valid = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;           \
        const __mmask64 atTop = _mm512_mask_cmpeq_epi8_mask(valid, ones, top);                     \
        const __mmask64 atBottom = _mm512_mask_cmpeq_epi8_mask(valid, ones, bottom);               \
        if (maxPos == n && atTop != 0)                                                             \
            maxPos = 64 * s + unsigned(__builtin_ctzll(atTop));                                    \
        if (minPos == n && atBottom != 0)                                                          \
            minPos = 64 * s + unsigned(__builtin_ctzll(atBottom));                                 \
    }                                                                                              \
    }

TH_AVX512 void FirstExtremes(const unsigned char* block, unsigned n, unsigned char* sums, unsigned& maxPos,
                             unsigned& minPos) TH_FIRST_EXTREMES(OneBitsPerByte)

// The same where the processor counts the one bits of bytes itself (AVX-512 BITALG).
__attribute__((target("avx512f,avx512bw,avx512bitalg"))) void FirstExtremesByCount(
    const unsigned char* block, unsigned n, unsigned char* sums, unsigned& maxPos,
    unsigned& minPos) TH_FIRST_EXTREMES(_mm512_popcnt_epi8)
#undef TH_FIRST_EXTREMES

// The bytes of sixteen windows turned into rows: rows[j] holds byte j of each window, window k
// in lane k. Sixteen bytes at a time through the usual interleaving network.
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline void SixteenWindowsToRows(
    const unsigned char* const* w, unsigned char (*rows)[16])
{
    constexpr unsigned kBytes = juce_DsdiffAudioFormatReader::kWindowBytes;
    for (unsigned t = 0; t < kBytes; t += 16) {
        __m128i r[16], a[16], b[16], d[16];
        for (unsigned k = 0; k < 16; ++k)
            r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w[k] + t));
        // Bytes of two windows in pairs, then pairs of pairs, and so on: after the last step
        // each register holds one byte position of all sixteen windows.
        for (unsigned i = 0; i < 8; ++i) {
            a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
            a[i + 8] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
        }
        for (unsigned h = 0; h < 16; h += 8)
            for (unsigned i = 0; i < 4; ++i) {
                b[h + i] = _mm_unpacklo_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
                b[h + i + 4] = _mm_unpackhi_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
            }
        for (unsigned g = 0; g < 16; g += 4)
            for (unsigned i = 0; i < 2; ++i) {
                d[g + i] = _mm_unpacklo_epi32(b[g + 2 * i], b[g + 2 * i + 1]);
                d[g + i + 2] = _mm_unpackhi_epi32(b[g + 2 * i], b[g + 2 * i + 1]);
            }
        for (unsigned m = 0; m < 16; m += 2) {
            _mm_store_si128(reinterpret_cast<__m128i*>(rows[t + m]), _mm_unpacklo_epi64(d[m], d[m + 1]));
            _mm_store_si128(reinterpret_cast<__m128i*>(rows[t + m + 1]), _mm_unpackhi_epi64(d[m], d[m + 1]));
        }
    }
}

// The detector's filter of 32 48-byte windows, each value the one FilterBytes gives: the same
// taps summed in the same order, in lanes. A tap adds coefficient x (older sample + newer
// sample), samples +-1: 2 x coefficient where both bits are ones, -2 x coefficient where both
// are zeros (both products exact), and nothing where they differ (adding a zero leaves a sum
// unchanged). Each window's bit pairs become lane masks once its bytes are transposed; two
// groups of sixteen lanes are summed side by side, so that each sum's additions, which must
// follow each other, overlap with the other's.
__attribute__((target("avx512f,avx512bw,avx512vl"))) void FilterThirtyTwoByMasks(const unsigned char* const* w,
                                                                                 float* out)
{
    constexpr unsigned kBytes = juce_DsdiffAudioFormatReader::kWindowBytes;
    alignas(16) unsigned char rowsA[kBytes][16];
    alignas(16) unsigned char rowsB[kBytes][16];
    SixteenWindowsToRows(w, rowsA);
    SixteenWindowsToRows(w + 16, rowsB);
    const auto& coeffs = DsdPeakLevelDetector::DsdPeakLevelDetectorMono::m_dsdFilterCoeffs;
    __m512 sumA = _mm512_setzero_ps(), sumB = _mm512_setzero_ps();
    for (unsigned j = 0; j < kBytes / 2; ++j) {
        const __m128i olderA = _mm_load_si128(reinterpret_cast<const __m128i*>(rowsA[j]));
        const __m128i newerA = _mm_load_si128(reinterpret_cast<const __m128i*>(rowsA[kBytes - 1 - j]));
        const __m128i olderB = _mm_load_si128(reinterpret_cast<const __m128i*>(rowsB[j]));
        const __m128i newerB = _mm_load_si128(reinterpret_cast<const __m128i*>(rowsB[kBytes - 1 - j]));
        for (unsigned b = 0; b < 8; ++b) {
            // Sample b: bit 7 - b of the older byte, bit b of the newer one (read mirrored).
            const __m128i olderBit = _mm_set1_epi8(char(0x80 >> b)), newerBit = _mm_set1_epi8(char(1 << b));
            const float c = coeffs[8 * j + b];
            const __m512 minus = _mm512_set1_ps(c * -2.0f), plus = _mm512_set1_ps(c * 2.0f);
            const __mmask16 olderOneA = _mm_test_epi8_mask(olderA, olderBit);
            const __mmask16 newerOneA = _mm_test_epi8_mask(newerA, newerBit);
            const __mmask16 olderOneB = _mm_test_epi8_mask(olderB, olderBit);
            const __mmask16 newerOneB = _mm_test_epi8_mask(newerB, newerBit);
            sumA = _mm512_mask_add_ps(sumA, __mmask16(~(olderOneA ^ newerOneA)), sumA,
                                      _mm512_mask_blend_ps(__mmask16(olderOneA & newerOneA), minus, plus));
            sumB = _mm512_mask_add_ps(sumB, __mmask16(~(olderOneB ^ newerOneB)), sumB,
                                      _mm512_mask_blend_ps(__mmask16(olderOneB & newerOneB), minus, plus));
        }
    }
    _mm512_storeu_ps(out, sumA);
    _mm512_storeu_ps(out + 16, sumB);
}
#undef TH_AVX512

bool RunsAvx512Vl()
{
    return g_avx512 && __builtin_cpu_supports("avx512vl");
}
const bool g_avx512vl = RunsAvx512Vl();

bool RunsBitalg()
{
    return g_avx512 && __builtin_cpu_supports("avx512bitalg");
}
const bool g_bitalg = RunsBitalg();
#else
const bool g_avx512 = false;
#endif

juce::int64 floorTo8(juce::int64 v)
{
    return v >= 0 ? v / 8 * 8 : -((-v + 7) / 8 * 8);
}

}  // namespace

juce_DsdiffAudioFormatReader::juce_DsdiffAudioFormatReader(juce::InputStream* stream)
    : juce::AudioFormatReader(stream, "DSDIFF file"),
      m_detector(std::make_unique<DsdPeakLevelDetector>(1, 65536u)),
      m_readAhead(g_readAhead.load())
{
    sampleRate = 0;
    bitsPerSample = 1;
    lengthInSamples = 0;
    numChannels = 0;
    usesFloatingPointData = false;
    if (input != nullptr) {
        m_stream = std::make_unique<juce::BufferedInputStream>(*input, 4096);
        parse();
        m_stream.reset();
    }
}

bool juce_DsdiffAudioFormatReader::setReadAhead(bool on)
{
    return g_readAhead.exchange(on);
}

bool juce_DsdiffAudioFormatReader::setDirectSearch(bool on)
{
    return g_directSearch.exchange(on);
}

bool juce_DsdiffAudioFormatReader::setCountInstruction(bool on)
{
    return g_countInstruction.exchange(on);
}

bool juce_DsdiffAudioFormatReader::countInstructionUsed()
{
    return directSearchUsed() && g_bitalg && g_countInstruction.load();
}

bool juce_DsdiffAudioFormatReader::directSearchUsed()
{
    return g_avx512 && g_directSearch.load();
}

juce_DsdiffAudioFormatReader::~juce_DsdiffAudioFormatReader()
{
    // The stream is deleted by the base after this: the read-ahead ends first.
    if (m_aheadThread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_aheadLock);
            m_aheadQuit = true;
        }
        m_aheadChanged.notify_all();
        m_aheadThread.join();
    }
}

juce::int64 juce_DsdiffAudioFormatReader::findChunk(const char* id, juce::int64 limit)
{
    const juce::int64 begin = m_stream->getPosition();
    const juce::int64 length = m_stream->getTotalLength();
    const juce::int64 end = limit < 0 || limit > length - begin ? length : begin + limit;
    juce::int64 pos = begin;
    while (pos + 12 <= end) {
        char name[4];
        if (!m_stream->setPosition(pos) || m_stream->read(name, 4) != 4)
            break;
        const juce::int64 size = m_stream->readInt64BigEndian();
        if (size < 1)
            break;
        if (std::memcmp(name, id, 4) == 0)
            return size;
        const juce::int64 rest = end - (pos + 12);
        if (size > rest)
            break;  // a size past the end: nothing further can be found
        pos += 12 + size + (size & 1);
    }
    m_stream->setPosition(begin);
    return 0;
}

juce::int64 juce_DsdiffAudioFormatReader::findChunkWithType(const char* id, const char* type, juce::int64 limit)
{
    const juce::int64 begin = m_stream->getPosition();
    const juce::int64 length = m_stream->getTotalLength();
    const juce::int64 end = limit < 0 || limit > length - begin ? length : begin + limit;
    for (;;) {
        const juce::int64 size = findChunk(id, end - m_stream->getPosition());
        if (size < 4)
            break;
        char found[4];
        if (m_stream->read(found, 4) != 4)
            break;
        if (std::memcmp(found, type, 4) == 0)
            return size - 4;
        const juce::int64 skip = size - 4 + ((size - 4) & 1);
        if (skip > end - m_stream->getPosition())
            break;
        m_stream->setPosition(m_stream->getPosition() + skip);
    }
    m_stream->setPosition(begin);
    return 0;
}

void juce_DsdiffAudioFormatReader::parse()
{
    char id[4];
    if (m_stream->read(id, 4) != 4 || std::memcmp(id, "FRM8", 4) != 0)
        return;
    m_stream->readInt64BigEndian();  // the form's size: the chunks are bounded by the stream
    if (m_stream->read(id, 4) != 4 || std::memcmp(id, "DSD ", 4) != 0)
        return;
    const juce::int64 p = m_stream->getPosition();

    if (findChunk("FVER", -1) <= 3)
        return;
    m_stream->readIntBigEndian();  // the version is not checked
    m_stream->setPosition(p);

    const juce::int64 propSize = findChunkWithType("PROP", "SND ", -1);
    if (propSize <= 0)
        return;
    const juce::int64 q = m_stream->getPosition();

    if (findChunk("FS  ", propSize) <= 3)
        return;
    const juce::int64 rate = juce::uint32(m_stream->readIntBigEndian());
    m_stream->setPosition(q);
    if (findChunk("CHNL", propSize) <= 1)
        return;
    const int channels = juce::uint16(m_stream->readShortBigEndian());
    // Track files are mono; a channel count the thumbnail could not hold is no track file.
    if (channels < 1 || channels > kMaxChannels)
        return;
    sampleRate = double(rate);
    numChannels = juce::uint32(channels);
    m_stream->setPosition(q);
    if (findChunk("CMPR", propSize) <= 3)
        return;
    if (m_stream->read(id, 4) != 4 || std::memcmp(id, "DSD ", 4) != 0)
        return;  // compressed (DST): the rate is known, but no level can be read

    m_stream->setPosition(p);
    const juce::int64 soundSize = findChunk("DSD ", -1);
    if (soundSize <= 0)
        return;
    m_dataStart = m_stream->getPosition();
    // A size field is believed only as far as the stream reaches.
    m_dataEnd = m_dataStart + std::min(soundSize, m_stream->getTotalLength() - m_dataStart);
    lengthInSamples = (m_dataEnd - m_dataStart) * 8;
}

bool juce_DsdiffAudioFormatReader::readSamples(int* const*, int, int, juce::int64, int)
{
    return true;  // levels only: sample data are never decoded here
}

void juce_DsdiffAudioFormatReader::readAheadLoop()
{
    std::unique_lock<std::mutex> lock(m_aheadLock);
    for (;;) {
        m_aheadChanged.wait(lock, [this] { return m_aheadQuit || m_ahead == Ahead::queued; });
        if (m_aheadQuit)
            return;
        m_ahead = Ahead::reading;
        const juce::int64 position = m_aheadPosition;
        const int want = m_aheadWant;
        unsigned char* to = m_aheadTo;
        lock.unlock();
        int got = 0;
        if (input->setPosition(position)) {
            // A file cut while it is read ends early: only what was read is handed over.
            while (got < want) {
                const int n = input->read(to + got, want - got);
                if (n <= 0)
                    break;
                got += n;
            }
        }
        lock.lock();
        m_aheadGot = got;
        m_ahead = Ahead::done;
        m_aheadChanged.notify_all();
    }
}

void juce_DsdiffAudioFormatReader::startReadAhead(juce::int64 position)
{
    const juce::int64 want = std::min<juce::int64>(kAheadBytes, m_dataEnd - position);
    if (want <= 0)
        return;
    unsigned char* to = slot(1 - m_current, int(want)) + kSlackBytes;  // idle: the spare slot is not in use
    {
        const std::lock_guard<std::mutex> lock(m_aheadLock);
        m_aheadTo = to;
        m_aheadPosition = position;
        m_aheadWant = int(want);
        m_aheadGot = 0;
        m_ahead = Ahead::queued;
    }
    if (!m_aheadThread.joinable())
        m_aheadThread = std::thread([this] { readAheadLoop(); });
    m_aheadChanged.notify_all();
}

int juce_DsdiffAudioFormatReader::finishReadAhead()
{
    std::unique_lock<std::mutex> lock(m_aheadLock);
    m_aheadChanged.wait(lock, [this] { return m_ahead == Ahead::idle || m_ahead == Ahead::done; });
    const int got = m_ahead == Ahead::done ? m_aheadGot : 0;
    m_ahead = Ahead::idle;
    return got;
}

void juce_DsdiffAudioFormatReader::cancelReadAhead()
{
    std::unique_lock<std::mutex> lock(m_aheadLock);
    if (m_ahead == Ahead::queued)
        m_ahead = Ahead::idle;  // not taken yet: it never touches the stream
    m_aheadChanged.wait(lock, [this] { return m_ahead != Ahead::reading; });
    m_ahead = Ahead::idle;
}

unsigned char* juce_DsdiffAudioFormatReader::slot(int index, int bytes)
{
    if (m_slotBytes[index] < bytes) {
        m_slots[index].malloc(size_t(kSlackBytes) + size_t(bytes));
        m_slotBytes[index] = bytes;
    }
    return m_slots[index].get();
}

void juce_DsdiffAudioFormatReader::dropBuffer()
{
    cancelReadAhead();
    m_bufferLength = 0;
}

int juce_DsdiffAudioFormatReader::bytesAt(juce::int64 position, int n, int ahead, const unsigned char*& bytes)
{
    if (n <= 0 || input == nullptr)
        return 0;
    for (;;) {
        if (position >= m_bufferStart && position + n <= m_bufferStart + m_bufferLength) {
            bytes = m_bufferData + (position - m_bufferStart);
            return n;
        }
        // The bytes read ahead continue the buffer: its unread end moves in front of them.
        const juce::int64 end = m_bufferStart + m_bufferLength;
        bool queued = false;
        {
            const std::lock_guard<std::mutex> lock(m_aheadLock);
            queued = m_ahead != Ahead::idle && m_aheadPosition == end;
        }
        if (!queued || position < m_bufferStart || position > end || end - position > kSlackBytes)
            break;
        const int got = finishReadAhead();
        const int tail = int(end - position);
        unsigned char* next = m_slots[1 - m_current].get() + kSlackBytes;
        std::memmove(next - tail, m_bufferData + (position - m_bufferStart), size_t(tail));
        m_current = 1 - m_current;
        m_bufferData = next - tail;
        m_bufferStart = position;
        m_bufferLength = tail + got;
        if (got == kAheadBytes && m_sequentialRun)
            startReadAhead(end + got);
        if (got <= 0 || position + n <= m_bufferStart + m_bufferLength) {
            bytes = m_bufferData;
            return std::min(n, m_bufferLength);
        }
    }
    // Anywhere else the file is read afresh from position.
    cancelReadAhead();
    const int want = int(std::min<juce::int64>(std::max(n, std::min(ahead, kReadBytes)), m_dataEnd - position));
    m_bufferStart = position;
    m_bufferLength = 0;
    if (want <= 0 || !input->setPosition(position))
        return 0;
    unsigned char* to = slot(m_current, want) + kSlackBytes;  // what it held is forgotten
    m_bufferData = to;
    // A file cut while it is read ends early: only what was read is held.
    while (m_bufferLength < want) {
        const int got = input->read(to + m_bufferLength, want - m_bufferLength);
        if (got <= 0)
            break;
        m_bufferLength += got;
    }
    if (m_sequentialRun && ahead >= kReadBytes && m_bufferLength == want)
        startReadAhead(position + want);
    bytes = to;
    return std::min(n, m_bufferLength);
}

float juce_DsdiffAudioFormatReader::levelAt(juce::int64 s)
{
    unsigned char window[kWindowBytes];
    std::memset(window, CDsdToPeakValueBase::kSilence, sizeof window);
    // Sampled ends lie anywhere: each is read afresh (the read buffer only serves the run of
    // a sequential pass, so that bytes read long before are never taken for the file's).
    dropBuffer();
    const unsigned char* bytes = nullptr;
    if (s >= 0) {
        const juce::int64 from = m_dataStart + s / 8;
        const juce::int64 n = std::min<juce::int64>(kWindowBytes, m_dataEnd - from);
        const int got = n > 0 ? bytesAt(from, int(n), int(n), bytes) : 0;
        if (got > 0)
            std::memcpy(window, bytes, size_t(got));
    } else {
        const juce::int64 silent = std::min<juce::int64>(kWindowBytes, (-s) / 8);
        const juce::int64 n = std::min<juce::int64>(kWindowBytes - silent, m_dataEnd - m_dataStart);
        const int got = n > 0 ? bytesAt(m_dataStart, int(n), int(n), bytes) : 0;
        if (got > 0)
            std::memcpy(window + silent, bytes, size_t(got));
    }
    m_continueAt = -1;
    const unsigned char* data[1] = {window};
    return m_detector->CalcPcmSampleValue(data, 0);
}

juce::Range<float> juce_DsdiffAudioFormatReader::preciseProcess(juce::int64 start, juce::int64 count)
{
    const float a = 0.5f * levelAt(start - kHalfFilter);
    if (count <= 7)
        return {a, a};
    const float b = 0.5f * levelAt(start + count - kHalfFilter);
    return {std::min(a, b), std::max(a, b)};
}

juce_DsdiffAudioFormatReader::Measured juce_DsdiffAudioFormatReader::measureSpan(juce::int64 start, juce::int64 count)
{
    start = std::max<juce::int64>(0, start);
    const juce::int64 position = m_dataStart + start / 8;
    Measured span;
    span.firstReading = m_readings.size();
    span.continuing = m_continueAt >= 0 && m_continueAt == position;
    juce::int64 at = position;
    if (!span.continuing) {
        dropBuffer();  // a new pass reads afresh
        unsigned char window[kWindowBytes];
        const juce::int64 want = std::clamp<juce::int64>(m_dataEnd - position, 0, kWindowBytes);
        const unsigned char* bytes = nullptr;
        const int got = want > 0 ? bytesAt(position, int(want), kReadBytes, bytes) : 0;
        if (got > 0)
            std::memcpy(window, bytes, size_t(got));
        std::memset(window + got, CDsdToPeakValueBase::kSilence, size_t(kWindowBytes - got));
        const unsigned char* data[1] = {window};
        m_detector->Reset();
        m_detector->ResetWithAudioData(data);
        std::memcpy(m_tail, window, sizeof m_tail);
        at += got;
        count -= juce::int64(got) * 8;
    }
    while (count > 0) {
        const juce::int64 want = std::min<juce::int64>({kBufferBytes, count / 8, m_dataEnd - at});
        if (want <= 0)
            break;
        const unsigned char* bytes = nullptr;
        const int got = bytesAt(at, int(want), kReadBytes, bytes);
        if (got <= 0)
            break;
        m_detector->SetAudioData(&bytes, unsigned(got) * 8, 0);
        keepTail(bytes, got);
        Reading& r = m_readings.emplace_back();
        if (!m_detector->TakePendingWindows(0, r.maxWindow, r.minWindow)) {
            r.maxValue = m_detector->GetMaxPeakLevel(0);
            r.minValue = m_detector->GetMinPeakLevel(0);
            r.filtered = true;
        }
        at += got;
        count -= juce::int64(got) * 8;
    }
    m_continueAt = at;
    span.numReadings = m_readings.size() - span.firstReading;
    return span;
}

void juce_DsdiffAudioFormatReader::keepTail(const unsigned char* bytes, int count)
{
    if (count >= kWindowBytes) {
        std::memcpy(m_tail, bytes + count - kWindowBytes, kWindowBytes);
    } else if (count > 0) {
        std::memmove(m_tail, m_tail + count, size_t(kWindowBytes - count));
        std::memcpy(m_tail + kWindowBytes - count, bytes, size_t(count));
    }
}

int juce_DsdiffAudioFormatReader::runBytesAt(juce::int64 position, int n, juce::int64 runEnd,
                                             const unsigned char*& bytes)
{
    if (n <= 0 || input == nullptr)
        return 0;
    if (position >= m_runStart && position + n <= m_runStart + m_runLength) {
        bytes = m_runBytes + (position - m_runStart);
        return n;
    }
    const int want = int(std::min<juce::int64>(std::max<juce::int64>(n, std::min<juce::int64>(kRunBytes, runEnd - position)),
                                               m_dataEnd - position));
    const int lead = int(position & 63);
    m_runStart = position;
    m_runLength = 0;
    if (want <= 0)
        return 0;
    if (m_runCapacity < lead + want) {
        // Grown to what a run reads (a whole run of the fill at once, up to kRunBytes), zeroed:
        // the search's reads past a block may reach bytes never read.
        m_runCapacity = int(std::min<juce::int64>(kRunBytes + 64, std::max<juce::int64>(
                                                                      2 * juce::int64(m_runCapacity), lead + want)));
        m_run.calloc(size_t(m_runCapacity + kRunPadding + 128));
        // Reads start on a cache line of the file and of the buffer: the kernel's copy is then
        // the cheapest. The history lies in the line before.
        const auto address = reinterpret_cast<uintptr_t>(m_run.get()) + kWindowBytes;
        m_runData = m_run.get() + ((address + 63) / 64 * 64 - reinterpret_cast<uintptr_t>(m_run.get()));
        if (m_counts == nullptr)
            m_counts.calloc(size_t(kBufferBytes + 64));
    }
    m_runBytes = m_runData + lead;
    if (!input->setPosition(position - lead))
        return 0;
    // A file cut while it is read ends early: only what was read is held.
    int read = 0;
    while (read < lead + want) {
        const int got = input->read(m_runData + read, lead + want - read);
        if (got <= 0)
            break;
        read += got;
    }
    m_runLength = std::max(0, read - lead);
    // The detector's history goes in front of the bytes (over what the lead read there): a
    // block that continues its bytes finds them before it.
    std::memcpy(m_runBytes - kWindowBytes, m_tail, kWindowBytes);
    bytes = m_runBytes;
    return std::min(n, m_runLength);
}

void juce_DsdiffAudioFormatReader::measureRunDirectly(juce::int64 startSample, juce::int64 samplesPerPoint,
                                                      int numPoints)
{
#if defined(__x86_64__)
    // The stream is this thread's from here on, and every run reads the file afresh.
    dropBuffer();
    const bool byCount = g_bitalg && g_countInstruction.load();
    m_runLength = 0;
    const juce::int64 runEnd =
        std::min(m_dataEnd, m_dataStart + floorTo8(startSample + juce::int64(numPoints) * samplesPerPoint) / 8);
    for (int i = 0; i < numPoints; ++i) {
        const juce::int64 from = startSample + juce::int64(i) * samplesPerPoint;
        const juce::int64 start = floorTo8(from);
        juce::int64 count = floorTo8(from + samplesPerPoint) - start;
        m_lastWasInstant = true;
        // As measureSpan, the bytes from the run buffer and each block's reading by the search.
        const juce::int64 position = m_dataStart + start / 8;
        Measured& span = m_spans.emplace_back();
        span.firstReading = m_readings.size();
        span.continuing = m_continueAt >= 0 && m_continueAt == position;
        juce::int64 at = position;
        if (!span.continuing) {
            m_runLength = 0;  // a new pass reads afresh
            unsigned char window[kWindowBytes];
            const juce::int64 want = std::clamp<juce::int64>(m_dataEnd - position, 0, kWindowBytes);
            const unsigned char* bytes = nullptr;
            const int got = want > 0 ? runBytesAt(position, int(want), runEnd, bytes) : 0;
            if (got > 0)
                std::memcpy(window, bytes, size_t(got));
            std::memset(window + got, CDsdToPeakValueBase::kSilence, size_t(kWindowBytes - got));
            std::memcpy(m_tail, window, sizeof m_tail);
            at += got;
            count -= juce::int64(got) * 8;
        }
        while (count > 0) {
            const juce::int64 want = std::min<juce::int64>({kBufferBytes, count / 8, m_dataEnd - at});
            if (want <= 0)
                break;
            const unsigned char* bytes = nullptr;
            const int got = runBytesAt(at, int(want), runEnd, bytes);
            if (got <= 0)
                break;
            unsigned maxPos = 0, minPos = 0;
            if (byCount)
                FirstExtremesByCount(bytes, unsigned(got), m_counts.get(), maxPos, minPos);
            else
                FirstExtremes(bytes, unsigned(got), m_counts.get(), maxPos, minPos);
            Reading& r = m_readings.emplace_back();
            std::memcpy(r.maxWindow, bytes + maxPos - (kWindowBytes - 1), kWindowBytes);
            std::memcpy(r.minWindow, bytes + minPos - (kWindowBytes - 1), kWindowBytes);
            keepTail(bytes, got);
            at += got;
            count -= juce::int64(got) * 8;
        }
        m_continueAt = at;
        span.numReadings = m_readings.size() - span.firstReading;
    }
    // The detector goes on from here as if it had measured the run itself: its state after a
    // block is its newest bytes (each reading starts a new search).
    const unsigned char* data[1] = {m_tail};
    m_detector->Reset();
    m_detector->ResetWithAudioData(data);
#else
    juce::ignoreUnused(startSample, samplesPerPoint, numPoints);
#endif
}

void juce_DsdiffAudioFormatReader::filterReadings(bool byMasks)
{
    m_windows.clear();
    for (const Reading& r : m_readings)
        if (!r.filtered) {
            m_windows.push_back(r.maxWindow);
            m_windows.push_back(r.minWindow);
        }
    m_values.resize(m_windows.size());
#if defined(__x86_64__)
    if (byMasks && g_avx512vl) {
        const unsigned n = unsigned(m_windows.size());
        for (unsigned i = 0; i < n; i += 32) {
            // The last few windows fill the lanes up with copies of the last one.
            const unsigned char* group[32];
            float values[32];
            for (unsigned k = 0; k < 32; ++k)
                group[k] = m_windows[std::min(i + k, n - 1)];
            FilterThirtyTwoByMasks(group, values);
            std::copy(values, values + std::min(32u, n - i), m_values.begin() + i);
        }
    } else
#endif
        DsdPeakLevelDetector::FilterWindows(m_windows.data(), unsigned(m_windows.size()), m_values.data());
    size_t k = 0;
    for (Reading& r : m_readings)
        if (!r.filtered) {
            r.maxValue = m_values[k++];
            r.minValue = m_values[k++];
            r.filtered = true;
        }
}

juce::Range<float> juce_DsdiffAudioFormatReader::finishSpan(const Measured& span)
{
    if (span.numReadings == 0) {
        // Nothing of the span lies in the data (past its end): silence.
        m_previousMin = m_previousMax = 0.0f;
        return {0.0f, 0.0f};
    }
    float maximum = -1.0f, minimum = 1.0f;
    for (size_t i = span.firstReading; i < span.firstReading + span.numReadings; ++i) {
        minimum = std::min(minimum, m_readings[i].minValue);
        maximum = std::max(maximum, m_readings[i].maxValue);
    }
    float low = minimum, high = maximum;
    if (span.continuing) {
        // Adjacent columns touch: the range reaches over to the previous block's.
        if (minimum > m_previousMax)
            low = m_previousMax;
        else if (maximum < m_previousMin)
            high = m_previousMin;
    }
    m_previousMin = minimum;
    m_previousMax = maximum;
    return {0.5f * low, 0.5f * high};
}

juce::Range<float> juce_DsdiffAudioFormatReader::instantProcess(juce::int64 start, juce::int64 count)
{
    m_readings.clear();
    const Measured span = measureSpan(start, count);
    filterReadings();
    return finishSpan(span);
}

void juce_DsdiffAudioFormatReader::readLevelsInSequence(juce::int64 startSample, juce::int64 samplesPerPoint,
                                                        int numPoints, juce::Range<float>* results)
{
    if (results == nullptr || numPoints <= 0)
        return;
    // Short spans are sampled at once (their readings are not the detector's); long ones are
    // measured in order and finished in order once every reading is filtered.
    m_readings.clear();
    m_spans.clear();
    // Every span long (over 2 x 384 samples, whatever the rounding to whole bytes) and none
    // before the data: the run is measured straight from memory.
    if (directSearchUsed() && startSample >= 0 && samplesPerPoint > 2 * kFilterSamples + 8 && input != nullptr) {
        measureRunDirectly(startSample, samplesPerPoint, numPoints);
        filterReadings(true);
        for (int i = 0; i < numPoints; ++i)
            results[i] = finishSpan(m_spans[size_t(i)]);
        return;
    }
    // A file cut since the last run (by another program) is read afresh: bytes read ahead
    // before the cut are not taken for the file's.
    if (input != nullptr && input->getTotalLength() < m_dataEnd)
        dropBuffer();
    // The points of a run lie one after the other in the file: its next bytes are read on the
    // read-ahead thread while the detector works.
    m_sequentialRun = m_readAhead;
    for (int i = 0; i < numPoints; ++i) {
        const juce::int64 from = startSample + juce::int64(i) * samplesPerPoint;
        const juce::int64 start = floorTo8(from);
        const juce::int64 count = floorTo8(from + samplesPerPoint) - start;
        Measured& span = m_spans.emplace_back();
        if (count > 2 * kFilterSamples) {
            m_lastWasInstant = true;
            span = measureSpan(start, count);
        } else {
            m_lastWasInstant = false;
            span.numReadings = size_t(-1);
            results[i] = preciseProcess(start, count);
        }
    }
    m_sequentialRun = false;
    filterReadings();
    for (int i = 0; i < numPoints; ++i)
        if (m_spans[size_t(i)].numReadings != size_t(-1))
            results[i] = finishSpan(m_spans[size_t(i)]);
}

void juce_DsdiffAudioFormatReader::readMaxLevels(juce::int64 startSample, juce::int64 numSamples,
                                                 juce::Range<float>* results, int numChannelsToRead)
{
    if (numChannelsToRead <= 0 || results == nullptr)
        return;
    const juce::int64 start = floorTo8(startSample);
    const juce::int64 count = floorTo8(startSample + numSamples) - start;
    if (count > 2 * kFilterSamples) {
        m_lastWasInstant = true;
        results[0] = instantProcess(start, count);
    } else {
        m_lastWasInstant = false;
        results[0] = preciseProcess(start, count);
    }
}

// ---- the format

DsdiffFormatWaveform::DsdiffFormatWaveform() : juce::AudioFormat(juce::translate("DSDIFF file"), ".dff") {}

juce::AudioFormatReader* DsdiffFormatWaveform::createReaderFor(juce::InputStream* sourceStream,
                                                               bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;
    auto reader = std::make_unique<juce_DsdiffAudioFormatReader>(sourceStream);
    if (reader->sampleRate > 0)
        return reader.release();
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

}  // namespace Velna
