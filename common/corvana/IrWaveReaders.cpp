/*
 * Parses WAVE sources and delivers their samples from a stdio file or a caller's memory block,
 * through one set of templates that work on either source. Opening a parser runs parseWave, which
 * checks the header and fills a WavFormatState. ReadAudioData then goes through readFrames, which
 * loads the data chunk piece by piece into the state's buffer and hands on one 32-bit word per
 * sample. The read position stays in that state, so successive calls continue where the last one
 * stopped. A successful Open has to come before ReadAudioData, otherwise the process aborts.
 */
#include "IrWaveReaders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Tonecraft {

namespace {

// For broken calling contracts only; bad input data is reported through return values and messages
// instead. It never returns, so callers need no path after it.
[[noreturn]] void programmingError(const char* what)
{
    std::fprintf(stderr, "IrWaveReaders: %s\n", what);
    std::abort();
}

uint16_t le16(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }
// Each byte is widened to unsigned before its shift, because b[3] << 24 on a promoted int could
// run into the sign bit. Assembling from bytes also works at any alignment.
uint32_t le32(const uint8_t* b) { return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24); }
uint32_t be32(const uint8_t* b) { return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]); }

// Reads n bytes through the source, zeros in place of those past the end.
template <class Source>
void readPadded(Source& s, uint8_t* b, uint32_t n)
{
    // Read reports how much it really delivered, so a short read leaves zeros rather than stale
    // stack bytes in the caller's buffer.
    const uint32_t got = s.Read(b, n);
    std::memset(b + got, 0, n - got);
}

// The chunk search both sources share. Offsets are kept in 64 bits, so a size field near
// 4 GiB cannot wrap the position back into the data and loop.
template <class Source>
uint32_t findChunk(Source& s, const char* id, int occurrence, uint32_t start, uint32_t end, uint32_t length)
{
    // An end of 0 means the whole source; a larger end than the length is cut to it.
    const uint64_t limit = end == 0 ? length : std::min<uint64_t>(end, length);
    uint64_t pos = std::min<uint64_t>(start, length);
    for (;;) {
        // A header that ends exactly at the limit is not examined either, since no data could
        // follow it. The result 0 therefore covers both a missing chunk and an empty one.
        if (pos + 8 >= limit)
            return 0;
        s.Seek(uint32_t(pos), 0);
        uint8_t header[8];
        // Besides fetching the header this moves the source to the chunk's first data byte, where
        // callers expect it after a match.
        readPadded(s, header, 8);
        const uint32_t size = le32(header + 4);
        if (std::memcmp(header, id, 4) == 0) {
            // Occurrences count from 1, and 0 acts like 1. With 2, the first match lowers the
            // counter to 1 and the second match is returned.
            if (occurrence < 2)
                return size;
            --occurrence;
        }
        pos += 8 + uint64_t(size);
    }
}

// The subformat GUID of the extensible format is the format tag followed by this suffix.
constexpr uint8_t kGuidSuffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Checks run from the outermost structure inwards, and the format fields are stored only after the
// last one passes. A failure changes nothing in the state but its message.
template <class Source>
bool parseWave(Source& s, WavFormatState& st)
{
    const uint32_t length = s.GetLength();
    auto fail = [&st](const char* m) {
        st.message = m;
        return false;
    };
    // ReadRiffHeader
    if (length > kMaxWaveSourceBytes)
        return fail("Illegal file size");
    if (length < 12)
        return fail("File too small");
    uint8_t riff[12];
    s.Seek(0, 0);
    readPadded(s, riff, 12);
    if (std::memcmp(riff, "RIFF", 4) != 0)
        return fail("Not RIFF file");
    if (std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail("Not WAVE file");
    if (le32(riff + 4) < 4)  // the form type itself does not fit the RIFF chunk
        return fail("File too small");

    // ReadFormatChunk
    const uint32_t fmtSize = s.FindChunk("fmt ", 1, 12, 0);
    // FindChunk left the position at the chunk's data, so Tell gives its start. The sum is made in
    // 64 bits because fmtSize comes straight from the file and could wrap 32 bits.
    if (fmtSize < 16 || uint64_t(s.Tell()) + fmtSize > length)
        return fail("Can't find fmt chunk");
    // The array holds the 40 bytes of the extensible layout. A plain 16-byte chunk fills only the
    // front, and a longer chunk is cut off here.
    uint8_t fmt[40] = {};
    readPadded(s, fmt, std::min<uint32_t>(fmtSize, 40));
    uint16_t tag = le16(fmt);
    const uint16_t channels = le16(fmt + 2);
    const uint32_t rate = le32(fmt + 4);
    const uint16_t align = le16(fmt + 12);
    const uint16_t bits = le16(fmt + 14);
    // The extension must be declared at least 22 bytes long and the GUID must end in the known
    // suffix before its first two bytes replace the tag. Otherwise the tag stays 0xFFFE and is
    // refused below.
    if (tag == 0xFFFE && fmtSize >= 40 && le16(fmt + 16) >= 22 && std::memcmp(fmt + 26, kGuidSuffix, 14) == 0)
        tag = le16(fmt + 24);
    if (tag != 1 && tag != 3)
        return fail("Not linear PCM or Float");
    if (channels != 1 && channels != 2)
        return fail("Unsupported numChannels");
    if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || (tag == 3 && bits != 32))
        return fail("Unsupported bitsPerSample");
    // Frames lie block-align bytes apart in the reading: any other spacing than the frame's
    // own size would put frames across the buffer's end.
    if (align != channels * (bits / 8))
        return fail("Unsupported bitsPerSample");

    // ReadDataChunkHeader
    const uint32_t dataSize = s.FindChunk("data", 1, 12, 0);
    if (dataSize == 0)
        return fail("Can't find data chunk");
    const uint32_t start = s.Tell();
    // Once this holds, start + dataSize is at most the source length, so the 32-bit dataEnd below
    // cannot wrap.
    if (uint64_t(start) + dataSize > length)
        return fail("Illegal file size");
    st.formatTag = tag;
    st.sampleRate = rate;
    st.bitsPerSample = bits;
    st.numChannels = channels;
    st.blockAlign = align;
    st.dataStart = start;
    st.dataEnd = start + dataSize;
    // Both divisions round down, so an incomplete last frame is not counted: 1001 bytes of 16-bit
    // stereo give 500 samples and 250 frames.
    st.frameCount = dataSize / (bits / 8) / channels;
    st.readPosition = start;
    st.bufferFill = 0;
    st.bufferPosition = 0;
    st.message.clear();
    return true;
}

// Delivers frames as left-justified 32-bit words through put(channel, frame, word).
template <class Source, class Put>
uint32_t readFrames(Source& s, WavFormatState& st, uint32_t frames, Put put)
{
    const uint32_t bytes = st.bitsPerSample / 8u;
    const uint32_t align = st.blockAlign;
    const int channels = st.numChannels;
    uint32_t done = 0;
    while (done < frames) {
        // Reloads when no whole frame is left in the buffer. The fresh state has fill and position
        // at 0, so the first call loads here too.
        if (st.bufferPosition + align > st.bufferFill) {
            const uint32_t remaining = st.dataEnd - st.readPosition;
            // Ends the reading at the end of the data chunk; trailing bytes that make no whole
            // frame are dropped.
            if (remaining < align)
                break;
            const uint32_t want = std::min<uint32_t>(remaining, sizeof(st.buffer));
            // The source is repositioned for each load, so other reads or seeks on it between two
            // calls do not disturb the sample stream.
            s.Seek(st.readPosition, 0);
            const uint32_t got = s.Read(st.buffer, want);
            st.readPosition += got;
            st.bufferFill = got;
            st.bufferPosition = 0;
            if (got < align) {
                st.readPosition = st.dataEnd;  // the source ended early: nothing more to come
                break;
            }
        }
        const uint8_t* frame = st.buffer + st.bufferPosition;
        for (int c = 0; c < channels; ++c) {
            const uint8_t* b = frame + c * bytes;
            uint32_t word = 0;
            if (bytes == 1) {
                word = uint32_t(uint8_t(b[0] ^ 0x80)) << 24;  // unsigned, 128 is zero
            } else {
                // Shifts the little-endian bytes to the top of the word. For 16 bits the shifts
                // are 16 and 24, so bytes 34 12 become 0x12340000; for 24 bits they are 8, 16 and
                // 24.
                for (uint32_t i = 0; i < bytes; ++i)
                    word |= uint32_t(b[i]) << (8 * (i + 4 - bytes));
            }
            put(c, done, word);
        }
        st.bufferPosition += align;
        ++done;
    }
    return done;
}

// The output arrays must hold the full number of frames wanted, since whatever the source cannot
// supply is filled with zeros.
template <class Source>
uint32_t readInt(Source& s, WavFormatState& st, int32_t* const* out, uint32_t frames)
{
    const uint32_t done = readFrames(s, st, frames, [out](int c, uint32_t n, uint32_t w) { out[c][n] = int32_t(w); });
    for (int c = 0; c < st.numChannels; ++c)
        std::fill(out[c] + done, out[c] + frames, 0);
    return done;
}

template <class Source>
uint32_t readFloat(Source& s, WavFormatState& st, float* const* out, uint32_t frames)
{
    uint32_t done;
    // Float files carry IEEE values whose bits already fill the word, so they are copied unscaled.
    // Integer words are scaled by 2 to the power -31: 0x40000000 becomes 0.5 and 0x80000000
    // becomes -1.0.
    if (st.formatTag == 3) {
        done = readFrames(s, st, frames, [out](int c, uint32_t n, uint32_t w) { std::memcpy(&out[c][n], &w, 4); });
    } else {
        done = readFrames(s, st, frames,
                          [out](int c, uint32_t n, uint32_t w) { out[c][n] = float(int32_t(w)) * 0x1p-31f; });
    }
    for (int c = 0; c < st.numChannels; ++c)
        std::fill(out[c] + done, out[c] + frames, 0.0f);
    return done;
}

}  // namespace

// ---- BinaryFileRead ----

BinaryFileRead::~BinaryFileRead()
{
    // Closes the handle directly. When a derived parser is destroyed, its own Close has already
    // run and left the pointer null, so the file is not closed twice.
    if (m_file != nullptr)
        std::fclose(m_file);
}

void BinaryFileRead::RequireOpen() const
{
    if (m_file == nullptr)
        programmingError("file source used without an open file");
}

bool BinaryFileRead::Open(const std::string& path)
{
    // The qualified call avoids virtual dispatch, which would otherwise enter the derived Close
    // and reset the parser's state from inside the base class.
    BinaryFileRead::Close();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    struct stat st {};
    // The check is made on the open handle, so it describes the very file that will be read.
    // Directories, pipes and devices are refused because they have no dependable length.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > 0xFFFFFFFFu) {
        std::fclose(f);
        return false;
    }
    // The members are set only after every check, so a failed Open leaves the source closed with
    // an empty path and length 0.
    m_file = f;
    m_path = path;
    m_length = uint32_t(st.st_size);
    return true;
}

void BinaryFileRead::Close()
{
    m_path.clear();
    m_length = 0;
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

uint32_t BinaryFileRead::Tell()
{
    RequireOpen();
    const off_t p = ::ftello(m_file);
    // A failed position query reads as 0, and positions beyond 32 bits are held at the largest
    // value.
    return p < 0 ? 0 : uint32_t(std::min<uint64_t>(uint64_t(p), 0xFFFFFFFFu));
}

bool BinaryFileRead::Seek(uint32_t offset, int origin)
{
    RequireOpen();
    // An unknown origin counts as the start here, whereas the memory source keeps its position.
    // The offset is unsigned, so origins 1 and 2 can only move forwards.
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return ::fseeko(m_file, off_t(offset), whence) == 0;
}

uint32_t BinaryFileRead::Read(void* dst, uint32_t bytes)
{
    RequireOpen();
    return uint32_t(std::fread(dst, 1, bytes, m_file));
}

uint32_t BinaryFileRead::FindChunk(const char* id, int occurrence, uint32_t start, uint32_t end)
{
    RequireOpen();
    return findChunk(*this, id, occurrence, start, end, m_length);
}

uint8_t BinaryFileRead::ReadData1()
{
    RequireOpen();
    uint8_t b = 0;
    readPadded(*this, &b, 1);
    return b;
}

uint16_t BinaryFileRead::ReadData2LE()
{
    uint8_t b[2];
    RequireOpen();
    readPadded(*this, b, 2);
    return le16(b);
}

uint16_t BinaryFileRead::ReadData2BE()
{
    // Swapping after the padded read keeps missing bytes in the low half: a lone last byte 0x12
    // reads as 0x0012 and becomes 0x1200.
    uint16_t v = ReadData2LE();
    SwapInPlace(v);
    return v;
}

uint32_t BinaryFileRead::ReadData4LE()
{
    uint8_t b[4];
    RequireOpen();
    readPadded(*this, b, 4);
    return le32(b);
}

uint32_t BinaryFileRead::ReadData4BE()
{
    uint8_t b[4];
    RequireOpen();
    readPadded(*this, b, 4);
    return be32(b);
}

uint16_t BinaryFileRead::ReadData2() { return ReadData2LE(); }
uint32_t BinaryFileRead::ReadData4() { return ReadData4LE(); }

void BinaryFileRead::SwapInPlace(uint16_t& v) { v = __builtin_bswap16(v); }
void BinaryFileRead::SwapInPlace(uint32_t& v) { v = __builtin_bswap32(v); }
void BinaryFileRead::SwapInPlace(uint64_t& v) { v = __builtin_bswap64(v); }

// ---- MemoryBlockFileRead ----

MemoryBlockFileRead::~MemoryBlockFileRead() = default;

bool MemoryBlockFileRead::Open(const void* data, uint32_t size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_data = static_cast<const uint8_t*>(data);
    // A null pointer forces the size to 0, so later reads deliver nothing.
    m_size = data != nullptr ? size : 0;
    m_position = 0;
    return data != nullptr;
}

void MemoryBlockFileRead::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_data = nullptr;
    m_size = 0;
    m_position = 0;
}

bool MemoryBlockFileRead::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_data != nullptr;
}

uint32_t MemoryBlockFileRead::Tell()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_position;
}

uint32_t MemoryBlockFileRead::Seek(uint32_t offset, int origin)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The sum for origin 1 needs 64 bits, so a large offset is clamped to the end instead of
    // wrapping to an earlier position.
    uint64_t p = m_position;
    if (origin == 0)
        p = offset;
    else if (origin == 1)
        p = uint64_t(m_position) + offset;
    else if (origin == 2)
        p = offset >= m_size ? 0 : m_size - offset;
    // Keeps the position at or below the size, which Read relies on: its subtraction of the two
    // would wrap otherwise.
    m_position = uint32_t(std::min<uint64_t>(p, m_size));
    return m_position;
}

uint32_t MemoryBlockFileRead::Read(void* dst, uint32_t bytes)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const uint32_t n = std::min(bytes, m_size - m_position);
    // A closed source has a null data pointer, which must not reach memcpy even for zero bytes.
    if (n > 0)
        std::memcpy(dst, m_data + m_position, n);
    m_position += n;
    return n;
}

uint32_t MemoryBlockFileRead::FindChunk(const char* id, int occurrence, uint32_t start, uint32_t end)
{
    // Held over the whole search so that no other thread moves the position between its steps.
    // Seek and Read lock again inside it, which is why the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return findChunk(*this, id, occurrence, start, end, m_size);
}

uint8_t MemoryBlockFileRead::ReadData1()
{
    uint8_t b = 0;
    readPadded(*this, &b, 1);
    return b;
}

uint16_t MemoryBlockFileRead::ReadData2LE()
{
    uint8_t b[2];
    readPadded(*this, b, 2);
    return le16(b);
}

uint16_t MemoryBlockFileRead::ReadData2BE()
{
    uint16_t v = ReadData2LE();
    SwapInPlace(v);
    return v;
}

uint32_t MemoryBlockFileRead::ReadData4LE()
{
    uint8_t b[4];
    readPadded(*this, b, 4);
    return le32(b);
}

uint32_t MemoryBlockFileRead::ReadData4BE()
{
    uint8_t b[4];
    readPadded(*this, b, 4);
    return be32(b);
}

uint16_t MemoryBlockFileRead::ReadData2() { return ReadData2LE(); }
uint32_t MemoryBlockFileRead::ReadData4() { return ReadData4LE(); }

// ---- the parsers ----

WavFileRead::~WavFileRead() { WavFileRead::Close(); }

bool WavFileRead::Open(const std::string& path)
{
    WavFileRead::Close();
    // Too large for a response (also one beyond the 32-bit offsets): refused unread.
    struct stat st {};
    // Checked by path first so that files of 4 GiB and more get the size message too; the base
    // Open would refuse them as not openable. If stat itself fails, the open below reports it.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxWaveSourceBytes) {
        m_state.message = "Illegal file size";
        return false;
    }
    if (!BinaryFileRead::Open(path)) {
        m_state.message = "Can't open file";
        return false;
    }
    if (!parseWave(*this, m_state)) {
        // Close resets the whole state, message included, so the reason is copied out first and
        // put back afterwards.
        const std::string message = m_state.message;
        WavFileRead::Close();
        m_state.message = message;
        return false;
    }
    return true;
}

void WavFileRead::Close()
{
    BinaryFileRead::Close();
    m_state = WavFormatState{};
}

uint32_t WavFileRead::ReadAudioData(int32_t* const* channels, uint32_t frames)
{
    if (!IsOpen())
        programmingError("ReadAudioData without an open file");
    return readInt(*this, m_state, channels, frames);
}

uint32_t WavFileRead::ReadAudioData(float* const* channels, uint32_t frames)
{
    if (!IsOpen())
        programmingError("ReadAudioData without an open file");
    return readFloat(*this, m_state, channels, frames);
}

MemoryBlockWavFileRead::~MemoryBlockWavFileRead() { MemoryBlockWavFileRead::Close(); }

bool MemoryBlockWavFileRead::Open(const void* data, uint32_t size)
{
    MemoryBlockWavFileRead::Close();
    if (!MemoryBlockFileRead::Open(data, size)) {
        m_state.message = "File too small";
        return false;
    }
    // From here on the sequence matches the file parser, including saving the message across
    // Close.
    if (!parseWave(*this, m_state)) {
        const std::string message = m_state.message;
        MemoryBlockWavFileRead::Close();
        m_state.message = message;
        return false;
    }
    return true;
}

void MemoryBlockWavFileRead::Close()
{
    MemoryBlockFileRead::Close();
    m_state = WavFormatState{};
}

uint32_t MemoryBlockWavFileRead::ReadAudioData(int32_t* const* channels, uint32_t frames)
{
    if (!IsOpen())
        programmingError("ReadAudioData without an open block");
    return readInt(*this, m_state, channels, frames);
}

uint32_t MemoryBlockWavFileRead::ReadAudioData(float* const* channels, uint32_t frames)
{
    if (!IsOpen())
        programmingError("ReadAudioData without an open block");
    return readFloat(*this, m_state, channels, frames);
}

}  // namespace Tonecraft
