#include "WavFileWrite.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "ID3v2_3Create.h"
#include "HighcrestFileUtil.h"
#include "ImageFileReadBase.h"
#include "util/DataUtil.h"
#include "util/PcmUtil.h"

namespace {

constexpr uint32_t kBufferBytesPerChannel = 3072;
constexpr uint32_t kMaxCuePoints = 1024;
constexpr uint32_t kCuePointSize = 24;

// The INFO sub-chunks in the order they are written, with the metadata field of each.
const struct {
    const char* id;
    MetadataTag::MetadataText field;
} kInfoTexts[] = {
    {"INAM", MetadataTag::kMetadataTitle},   {"IART", MetadataTag::kMetadataArtist},
    {"IPRD", MetadataTag::kMetadataAlbum},   {"IGNR", MetadataTag::kMetadataGenre},
    {"IARL", MetadataTag::kMetadataLocation}, {"ICRD", MetadataTag::kMetadataRecDate},
    {"ISFT", MetadataTag::kMetadataEncodingDevice},
};

bool isPrintableAscii(const char* text) {
    for (; *text; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The picture that the metadata's picture path names, through the picture look-up.
std::unique_ptr<CImageFileReadBase> openPicture(const std::wstring& path) {
    return std::unique_ptr<CImageFileReadBase>(HighcrestFileUtil::CreateImageFileReadObject(path));
}

// Interleaves float samples as their little-endian single-precision bit patterns.
void packFloats(const float* const* src, uint32_t srcOffset, uint32_t count, uint16_t channels, uint8_t* dest) {
    for (uint16_t c = 0; c < channels; ++c) {
        if (src[c] == nullptr) continue;
        uint8_t* out = dest + 4u * c;
        for (uint32_t i = 0; i < count; ++i, out += 4u * channels)
            CDataUtil::LittleEndian(out, std::bit_cast<uint32_t>(src[c][srcOffset + i]), 4);
    }
}

bool hasNullChannel(const void* const* channels, uint16_t count) {
    for (uint16_t c = 0; c < count; ++c)
        if (channels[c] == nullptr) return true;
    return false;
}

}  // namespace

// ---- LIST/INFO builder ----

void CWavFileWrite::CListInfoChunkCreate::Clear() {
    CBinaryFileWriteBuffer::Clear();
    Write("LIST", 4);
    WriteData(4, 4);
    Write("INFO", 4);
}

void CWavFileWrite::CListInfoChunkCreate::CreateLocalChunk(const char* utf8, const char* id) {
    MoveToEnd();
    if (utf8 == nullptr || *utf8 == 0 || !isPrintableAscii(utf8)) return;
    const uint32_t length = static_cast<uint32_t>(std::strlen(utf8));
    // One terminating zero, and a second one that keeps the sub-chunk at an even size.
    const uint32_t zeros = length % 2 == 0 ? 2 : 1;
    const uint32_t size = length + zeros;
    if (static_cast<uint64_t>(GetBufFilledSize()) + 8 + size > 0xFFFFFFFFull) return;
    Write(id, 4);
    WriteData(size, 4);
    Write(utf8, length);
    const uint8_t pad[2] = {0, 0};
    Write(pad, zeros);
    UpdateListSize();
}

void CWavFileWrite::CListInfoChunkCreate::UpdateListSize() {
    Seek(4);
    WriteData(static_cast<int64_t>(GetBufFilledSize()) - 8, 4);
    MoveToEnd();
}

// ---- writer ----

CWavFileWrite::CWavFileWrite() = default;

CWavFileWrite::~CWavFileWrite() { CWavFileWrite::CloseFile(); }

int CWavFileWrite::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample,
                            uint16_t numChannels, int) {
    CloseFile();
    if (bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) return 2;
    if (numChannels == 0 || sampleRate == 0) return 2;
    const uint64_t blockAlign = static_cast<uint64_t>(bitsPerSample / 8) * numChannels;
    if (blockAlign > 0xFFFF || blockAlign * sampleRate > 0xFFFFFFFFull) return 2;

    if (!OpenOutputFile(path)) return 2;
    Initialize();
    SetSampleRate(sampleRate);
    SetBitsPerSample(bitsPerSample);
    SetNumChannels(numChannels);
    m_dataStart = m_dataEnd = m_fileEnd = 0;
    // The RIFF size stays at -8 (F8 FF FF FF) and the data size at 0 until the close.
    if (!WriteHeader()) {
        FinishOutputFile(false);
        ResetState();
        return 2;
    }
    m_dataStart = m_dataEnd = m_fileEnd = Tell();

    // Whole frames, at least a piece, so that one write moves 64 KiB or more.
    const uint32_t bufferBytes = std::max(kBufferBytesPerChannel * numChannels, PieceBytesOf(m_blockAlign));
    m_writeBuffer.assign(bufferBytes, 0);
    m_fillCount = 0;
    m_framesPerBuffer = bufferBytes / m_blockAlign;
    m_intScratch.clear();
    m_floatScratch.clear();
    return 0;
}

void CWavFileWrite::CloseFile() {
    if (IsFileOpen()) {
        FlushWriteBuffer();
        m_fileEnd = m_dataEnd;
        // An odd-sized data chunk gets its pad byte, so that chunk walkers find the footer.
        if ((m_dataEnd - m_dataStart) % 2 != 0 && SeekTo(m_dataEnd)) {
            const uint8_t zero = 0;
            if (WriteBlock(&zero, 1)) m_fileEnd = m_dataEnd + 1;
        }
        WriteFooter();
        WriteHeader();
        // Bytes of a partial frame or chunk left by a failed write lie beyond the logical
        // end; cut them off so that the RIFF size matches the file.
        if (GetFileSize() > m_fileEnd && ::ftruncate(m_fd, static_cast<off_t>(m_fileEnd)) != 0) MarkWriteError();
    }
    FinishOutputFile();
    ResetState();
}

void CWavFileWrite::ResetState() {
    Initialize();
    std::fill(m_writeBuffer.begin(), m_writeBuffer.end(), 0);
    m_fillCount = 0;
    m_dataStart = m_dataEnd = m_fileEnd = 0;
}

int64_t CWavFileWrite::GetCurSamplePosition() const {
    if (m_blockAlign == 0) return 0;
    return (m_dataEnd + m_fillCount - m_dataStart) / m_blockAlign;
}

uint32_t CWavFileWrite::FramesWithinLimit(uint32_t count) const {
    // Both the data size and the RIFF size (file end - 8, the data's pad byte included)
    // must fit in their 32-bit fields.
    const uint64_t maxRiff = GetMaxRiffSize();
    const uint64_t maxEnd = maxRiff + 8 - 1;
    const uint64_t start = static_cast<uint64_t>(m_dataStart);
    uint64_t maxData = maxEnd > start ? std::min(maxRiff, maxEnd - start) : 0;
    maxData -= maxData % m_blockAlign;
    const uint64_t used = static_cast<uint64_t>(m_dataEnd - m_dataStart) + m_fillCount;
    const uint64_t frames = used < maxData ? (maxData - used) / m_blockAlign : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(count, frames));
}

bool CWavFileWrite::FlushWriteBuffer() {
    if (m_fillCount == 0) return true;
    const uint32_t written = Write(m_writeBuffer.data(), m_fillCount);
    if (written == m_fillCount) {
        m_dataEnd += written;
        m_fillCount = 0;
        return true;
    }
    // Keep only the whole frames that reached the file; what follows overwrites the rest.
    m_dataEnd += written - written % m_blockAlign;
    m_fillCount = 0;
    SeekTo(m_dataEnd);
    return false;
}

void CWavFileWrite::PrepareScratch(const void* const* channels, bool asFloat) {
    const size_t size = static_cast<size_t>(m_framesPerBuffer) * m_numChannels;
    if (asFloat && m_floatScratch.size() != size) m_floatScratch.assign(size, 0.0f);
    if (!asFloat && m_intScratch.size() != size) m_intScratch.assign(size, 0);
    m_floatPtrs.assign(m_numChannels, nullptr);
    m_intPtrs.assign(m_numChannels, nullptr);
    for (uint16_t c = 0; c < m_numChannels; ++c) {
        if (channels[c] == nullptr) continue;  // skipped channels stay null: silence
        const size_t offset = static_cast<size_t>(c) * m_framesPerBuffer;
        if (asFloat)
            m_floatPtrs[c] = m_floatScratch.data() + offset;
        else
            m_intPtrs[c] = m_intScratch.data() + offset;
    }
}

uint32_t CWavFileWrite::WriteAudioData(const int32_t* const* channels, uint32_t count) {
    if (!IsFileOpen() || HasWriteError() || channels == nullptr || count == 0 || m_writeBuffer.empty()) return 0;
    const uint32_t total = FramesWithinLimit(count);
    const auto* untyped = reinterpret_cast<const void* const*>(channels);
    const bool silence = hasNullChannel(untyped, m_numChannels);
    // A float file stores floats: integer input is converted, never stored as bit patterns.
    const bool toFloat = IsFloatingPoint();
    if (toFloat) PrepareScratch(untyped, true);
    const uint32_t bufferBytes = static_cast<uint32_t>(m_writeBuffer.size());

    uint32_t done = 0;
    while (done < total) {
        const uint32_t n = std::min(total - done, (bufferBytes - m_fillCount) / m_blockAlign);
        uint8_t* dest = m_writeBuffer.data() + m_fillCount;
        if (silence) std::memset(dest, 0, static_cast<size_t>(n) * m_blockAlign);
        if (toFloat) {
            CPcmUtil::SignedIntToFloat(channels, m_floatPtrs.data(), n, m_numChannels, done, 0);
            packFloats(m_floatPtrs.data(), 0, n, m_numChannels, dest);
        } else {
            CPcmUtil::EncodeStreamLsb1(channels, dest, n, m_numChannels, m_bitsPerSample, done);
        }
        m_fillCount += n * m_blockAlign;
        done += n;
        if (m_fillCount == bufferBytes && !FlushWriteBuffer()) return 0;
    }
    return total;
}

uint32_t CWavFileWrite::WriteAudioData(const float* const* channels, uint32_t count) {
    if (!IsFileOpen() || HasWriteError() || channels == nullptr || count == 0 || m_writeBuffer.empty()) return 0;
    const uint32_t total = FramesWithinLimit(count);
    const auto* untyped = reinterpret_cast<const void* const*>(channels);
    const bool silence = hasNullChannel(untyped, m_numChannels);
    // Integer files take the floats as clamped left-justified integers, converted in the
    // writer's own arrays: the caller's samples stay as they were.
    const bool toInt = !IsFloatingPoint();
    if (toInt) PrepareScratch(untyped, false);
    const uint32_t bufferBytes = static_cast<uint32_t>(m_writeBuffer.size());

    uint32_t done = 0;
    while (done < total) {
        const uint32_t n = std::min(total - done, (bufferBytes - m_fillCount) / m_blockAlign);
        uint8_t* dest = m_writeBuffer.data() + m_fillCount;
        if (silence) std::memset(dest, 0, static_cast<size_t>(n) * m_blockAlign);
        if (toInt) {
            CPcmUtil::FloatToSignedInt(channels, m_intPtrs.data(), n, m_numChannels, done, 0);
            CPcmUtil::EncodeStreamLsb1(m_intPtrs.data(), dest, n, m_numChannels, m_bitsPerSample, 0);
        } else {
            packFloats(channels, done, n, m_numChannels, dest);
        }
        m_fillCount += n * m_blockAlign;
        done += n;
        if (m_fillCount == bufferBytes && !FlushWriteBuffer()) return 0;
    }
    return total;
}

// ---- chunks ----

bool CWavFileWrite::SeekTo(int64_t position) { return SeekForWrite(position); }

bool CWavFileWrite::WriteBlock(const void* data, uint32_t count) { return Write(data, count) == count; }

bool CWavFileWrite::AppendChunk(const uint8_t* bytes, uint32_t size) {
    const uint64_t pad = size % 2;
    const uint64_t end = static_cast<uint64_t>(m_fileEnd) + size + pad;
    // A chunk that would take the RIFF size past its field is left out.
    if (end - 8 > GetMaxRiffSize()) return false;
    if (!SeekTo(m_fileEnd) || !WriteBlock(bytes, size)) return false;
    if (pad != 0) {
        const uint8_t zero = 0;
        if (!WriteBlock(&zero, 1)) return false;
    }
    m_fileEnd = static_cast<int64_t>(end);
    return true;
}

bool CWavFileWrite::WriteHeader() {
    return SeekTo(0) && WriteRiffHeader() && WriteFormatChunk() && WriteDataChunkHeader();
}

bool CWavFileWrite::WriteRiffHeader() {
    // -8 while the file is being written (its end is not known yet).
    m_riffChunkSize = static_cast<uint32_t>(m_fileEnd - 8);
    CBinaryFileWriteBuffer head;
    head.Write(m_riffChunkID, 4);
    head.WriteData(m_riffChunkSize, 4);
    head.Write(m_formType, 4);
    return WriteBlock(head.GetBufferPtr(), head.GetBufFilledSize());
}

bool CWavFileWrite::WriteFormatChunk() {
    CBinaryFileWriteBuffer chunk;
    chunk.Write(m_fmtChunkID, 4);
    chunk.WriteData(m_fmtChunkSize, 4);
    chunk.WriteData(m_formatTag, 2);
    chunk.WriteData(m_numChannels, 2);
    chunk.WriteData(m_sampleRate, 4);
    chunk.WriteData(m_avgBytesPerSec, 4);
    chunk.WriteData(m_blockAlign, 2);
    chunk.WriteData(m_bitsPerSample, 2);
    return WriteBlock(chunk.GetBufferPtr(), chunk.GetBufFilledSize());
}

bool CWavFileWrite::WriteDataChunkHeader() {
    // The sample counting stops short of 4 GiB, so the size always fits.
    m_dataChunkSize = static_cast<uint32_t>(m_dataEnd - m_dataStart);
    CBinaryFileWriteBuffer head;
    head.Write(m_dataChunkID, 4);
    head.WriteData(m_dataChunkSize, 4);
    return WriteBlock(head.GetBufferPtr(), head.GetBufFilledSize());
}

bool CWavFileWrite::WriteFooter() {
    const bool cue = WriteCuePointsChunk();
    const bool list = WriteListInfoChunk();
    return cue && list;
}

bool CWavFileWrite::WriteCuePointsChunk() {
    std::vector<uint32_t> offsets;
    for (uint64_t marker : m_markers) {
        if (offsets.size() == kMaxCuePoints) break;
        // A position past the 32-bit field cannot be described; it is left out rather
        // than wrapped onto another sample.
        if (marker > 0xFFFFFFFFull) continue;
        offsets.push_back(static_cast<uint32_t>(marker));
    }
    if (offsets.empty()) return true;
    const uint32_t n = static_cast<uint32_t>(offsets.size());
    CBinaryFileWriteBuffer chunk;
    chunk.Write("cue ", 4);
    chunk.WriteData(kCuePointSize * n + 4, 4);
    chunk.WriteData(n, 4);
    const uint8_t noChunkID[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        chunk.WriteData(i + 1, 4);  // identifier
        chunk.WriteData(0, 4);      // position
        chunk.Write(noChunkID, 4);  // chunk ID
        chunk.WriteData(0, 4);      // chunk start
        chunk.WriteData(0, 4);      // block start
        chunk.WriteData(offsets[i], 4);
    }
    return AppendChunk(chunk.GetBufferPtr(), chunk.GetBufFilledSize());
}

bool CWavFileWrite::WriteListInfoChunk() {
    CListInfoChunkCreate list;
    for (const auto& text : kInfoTexts) {
        // A date that is only the blank template is no creation date.
        if (text.field == MetadataTag::kMetadataRecDate && !m_metadataTag.IsRecDateAvailable()) continue;
        list.CreateLocalChunk(m_metadataTag.GetMetadataText(text.field).c_str(), text.id);
    }

    // The tag goes into a top-level "id3 " chunk right after the LIST chunk: that is where
    // other programs look for it, and our readers search on from the LIST body to find it.
    // The LIST chunk is written even without texts then, as readers look for the tag only
    // in files that have one.
    CBinaryFileWriteBuffer id3;
    const bool withID3 = !m_noID3 && CreateID3v2LocalChunk("id3 ", id3);
    if (!list.HasSubChunks() && !withID3) return true;
    bool ok = AppendChunk(list.GetBufferPtr(), list.GetBufFilledSize());
    if (withID3) ok = AppendChunk(id3.GetBufferPtr(), id3.GetBufFilledSize()) && ok;
    return ok;
}

bool CWavFileWrite::CreateID3v2LocalChunk(const char* id, CBinaryFileWriteBuffer& chunk) const {
    CID3v2_3Create tag;
    m_metadataTag.ExportID3v2TextFrames(&tag);
    m_metadataTag.ExportID3v2URLLinkFrames(&tag);
    if (auto picture = openPicture(m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataPictureFilePath))) {
        const uint32_t size = picture->GetImageSize();
        if (size > 0 && picture->LoadImage() == size) tag.SetImageFrontCover(picture->GetImagePtr(), size);
    }
    const uint32_t size = tag.GetBufFilledSize();
    if (size == 0) return false;  // an empty tag is no tag
    chunk.Clear();
    chunk.Write(id, 4);
    chunk.WriteData(size, 4);
    chunk.Write(tag.GetBufferPtr(), size);
    return chunk.GetBufFilledSize() == size + 8;
}
