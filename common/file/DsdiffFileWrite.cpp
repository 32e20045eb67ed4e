#include "DsdiffFileWrite.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "DsdFileWriteTag.h"
#include "ID3v2_3Create.h"
#include "util/DsdUtil.h"

namespace {

// A big-endian scratch buffer for the header.
class CBigEndianBuffer : public CBinaryFileWriteBuffer {
public:
    void WriteData(int64_t value, int byteCount) override { WriteDataBigEndian(value, byteCount); }
};

// The decimal number in text[first .. first + count), blanks giving 0; reading stops at
// the first character that is not a digit, and characters past the end count as blanks.
unsigned parseField(const std::wstring& text, size_t first, size_t count) {
    unsigned value = 0;
    for (size_t i = first; i < first + count && i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L' ') continue;
        if (c < L'0' || c > L'9') break;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value;
}

}  // namespace

CDsdiffFileWrite::CDsdiffFileWrite(uint32_t blockSize) : m_blockSize(blockSize) {}

CDsdiffFileWrite::~CDsdiffFileWrite() { CDsdiffFileWrite::CloseFile(); }

std::vector<uint32_t> CDsdiffFileWrite::GetPossibleSampleRates() { return {2822400, 5644800, 11289600}; }
std::vector<uint16_t> CDsdiffFileWrite::GetPossibleBitsPerSamples() { return {1}; }
std::vector<uint16_t> CDsdiffFileWrite::GetPossibleNumChannels() { return {1, 2}; }
std::vector<uint32_t> CDsdiffFileWrite::GetPossibleQualityOptions() { return {}; }

int CDsdiffFileWrite::OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t, uint16_t numChannels, int) {
    CloseFile();
    // Positions are divided by the channel count, and direct writing copies one channel
    // array as it is: neither works for these.
    // More channels than the readers take would make a file that nothing here can play.
    if (numChannels == 0 || numChannels > kMaxReadableChannels || (m_blockSize == 0 && numChannels != 1)) return 2;
    const uint64_t bufferBytes = static_cast<uint64_t>(numChannels) * m_blockSize;
    if (bufferBytes > std::numeric_limits<uint32_t>::max()) return 2;
    try {
        m_blockBuffer.assign(static_cast<size_t>(bufferBytes), 0);
    } catch (const std::bad_alloc&) {
        ResetState();
        return 2;
    }
    if (!OpenOutputFile(path)) {
        ResetState();
        return 2;
    }
    m_sampleRate = sampleRate;
    SetNumChannels(numChannels);
    WriteHeader();
    const int64_t position = Tell();
    if (HasWriteError() || position != static_cast<int64_t>(GetHeaderSize())) {
        // Nothing can follow a header that did not reach the file.
        FinishOutputFile(false);
        ResetState();
        return 2;
    }
    m_dataStart = m_dataEnd = position;
    m_fillLevel = 0;
    return 0;
}

void CDsdiffFileWrite::WritePropertyChunk(CBinaryFileWriteBuffer& out) const {
    out.Write(m_propID, 4);
    out.WriteData(static_cast<int64_t>(m_propSize), 8);
    out.Write(m_propType, 4);
    out.Write(m_fsID, 4);
    out.WriteData(static_cast<int64_t>(m_fsSize), 8);
    out.WriteData(m_sampleRate, 4);
    out.Write(m_chnlID, 4);
    out.WriteData(static_cast<int64_t>(m_chnlSize), 8);
    out.WriteData(m_numChannels, 2);
    out.Write(m_channelIDs.data(), 4u * m_numChannels);
    out.Write(m_cmprID, 4);
    out.WriteData(static_cast<int64_t>(m_cmprSize), 8);
    out.Write(m_compressionType, 4);
    out.WriteData(m_compressionNameLength, 1);
    // The length byte rules: the name is cut or filled with 0x00 to match it.
    std::string name = m_compressionName;
    name.resize(m_compressionNameLength, '\0');
    out.Write(name.data(), m_compressionNameLength);
    out.WriteData(0, 1);  // pad to even
}

void CDsdiffFileWrite::WriteHeader(int64_t fileEnd) {
    SeekForWrite(0);
    // At open the file is still empty and this gives -12: the mark of a file never completed.
    m_frm8Size = static_cast<uint64_t>((fileEnd < 0 ? GetFileSize() : fileEnd) - 12);
    m_dsdSize = static_cast<uint64_t>(m_dataEnd - m_dataStart);

    CBigEndianBuffer header;
    header.Write(m_frm8ID, 4);
    header.WriteData(static_cast<int64_t>(m_frm8Size), 8);
    header.Write(m_formType, 4);
    m_fverOffset = header.Tell();
    header.Write(m_fverID, 4);
    header.WriteData(static_cast<int64_t>(m_fverSize), 8);
    header.WriteData(m_version, 4);
    WritePropertyChunk(header);
    header.Write(m_dsdID, 4);
    header.WriteData(static_cast<int64_t>(m_dsdSize), 8);
    Write(header.GetBufferPtr(), header.GetBufFilledSize());
}

uint32_t CDsdiffFileWrite::WriteAudioData(const uint8_t* const* channels, uint32_t count) {
    if (!IsFileOpen() || HasWriteError() || channels == nullptr) return 0;
    const uint32_t wanted = count / 8;
    if (m_blockSize == 0) {
        // Direct writing: the position and the result follow what reached the file.
        if (channels[0] == nullptr || wanted == 0) return 0;
        const int64_t before = m_dataEnd;
        WriteFrames(channels[0], wanted, 1, m_dataEnd);
        return static_cast<uint32_t>(8 * (m_dataEnd - before));
    }
    if (wanted == 0) return 0;
    const uint32_t bufferBytes = static_cast<uint32_t>(m_blockBuffer.size());
    const uint16_t numChannels = m_numChannels;
    uint32_t taken = 0;
    // Frames of this call in buffers that reached the file; the rest of a buffer that
    // failed is lost with it.
    uint32_t stored = 0;
    while (taken < wanted) {
        const uint32_t frames = std::min((bufferBytes - m_fillLevel) / numChannels, wanted - taken);
        CDsdUtil::NonInterleavedToInterleaved(channels, m_blockBuffer.data() + m_fillLevel, frames, numChannels,
                                              taken);
        m_fillLevel += frames * numChannels;
        taken += frames;
        if (m_fillLevel == bufferBytes) {
            m_fillLevel = 0;
            if (!WriteFrames(m_blockBuffer.data(), bufferBytes, numChannels, m_dataEnd)) return 8 * stored;
            stored = taken;
        }
    }
    return 8 * taken;
}

int64_t CDsdiffFileWrite::GetCurSamplePosition() const {
    if (m_numChannels == 0) return 0;
    return 8 * (m_dataEnd + m_fillLevel - m_dataStart) / m_numChannels;
}

int CDsdiffFileWrite::SetMultipleMonoChIndex(int index, uint16_t numChannels) {
    if (index < 0 || index >= numChannels || m_numChannels != 1) return -1;
    return CDsdiffFormat::SetMultipleMonoChIndex(index, numChannels);
}

void CDsdiffFileWrite::WriteCommentsChunk() {
    CCommentsChunkCreate chunk;
    const std::wstring& date = m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataRecDate);
    const std::wstring& time = m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataRecTime);
    chunk.AddComment(m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataEncodingDevice), 3, 2,
                     static_cast<uint16_t>(parseField(date, 0, 4)), static_cast<uint8_t>(parseField(date, 5, 2)),
                     static_cast<uint8_t>(parseField(date, 8, 2)), static_cast<uint8_t>(parseField(time, 0, 2)),
                     static_cast<uint8_t>(parseField(time, 3, 2)));
    if (chunk.GetBufFilledSize() > 14) Write(chunk.GetBufferPtr(), chunk.GetBufFilledSize());
}

void CDsdiffFileWrite::WriteEditedMasterInformationChunk() {
    CEditedMasterInformationChunkCreate chunk;
    chunk.CreateTextChunk(m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataArtist), "DIAR");
    chunk.CreateTextChunk(m_metadataTag.GetMetadataTextW(MetadataTag::kMetadataTitle), "DITI");
    const uint64_t rate = m_sampleRate;
    // Without a rate a position has no time.
    if (rate != 0) {
        for (const uint64_t p : m_markers) {
            const uint64_t s = p / rate;
            // Hours are a 16-bit field: a marker beyond it cannot be written.
            if (s / 3600 > std::numeric_limits<uint16_t>::max()) continue;
            if (!chunk.SetMarker(static_cast<uint16_t>(s / 3600), static_cast<uint8_t>((s / 60) % 60),
                                 static_cast<uint8_t>(s % 60), static_cast<uint32_t>(p - rate * s), 0, 4, 0, 0, {}))
                break;
        }
    }
    if (chunk.GetBufFilledSize() > 12) Write(chunk.GetBufferPtr(), chunk.GetBufFilledSize());
}

void CDsdiffFileWrite::WriteID3v2Chunk() {
    CID3v2_3Create tag;
    const uint32_t size = CDsdFileWriteTag::BuildID3v2Tag(m_metadataTag, tag);
    if (size == 0) return;
    CBigEndianBuffer header;
    header.Write("ID3 ", 4);
    header.WriteData(size, 8);
    Write(header.GetBufferPtr(), header.GetBufFilledSize());
    Write(tag.GetBufferPtr(), size);
    // Chunks are of even length: an odd tag gets a pad byte that its size leaves out, so
    // that the FRM8 size stays even and other programs walking the chunks stay in step.
    if (size & 1) {
        const uint8_t zero = 0;
        Write(&zero, 1);
    }
}

void CDsdiffFileWrite::CloseFile() {
    if (IsFileOpen() && HasWriteError() && m_keepWrittenOnFailure && !IsRemoving()) {
        KeepWrittenPart();
        ResetState();
        return;
    }
    if (IsFileOpen()) {
        if (m_fillLevel != 0) {
            WriteFrames(m_blockBuffer.data(), m_fillLevel, m_numChannels, m_dataEnd);
            m_fillLevel = 0;
        }
        if ((m_dataEnd - m_dataStart) & 1) {
            // Chunks keep even sizes; the pad is silence and counted in the sound chunk.
            const uint8_t pad = CDsdUtil::kSilence96;
            if (Write(&pad, 1) == 1) m_dataEnd += 1;
        }
        if (MoveToEnd() < 0) NoteWrite(1, 0);
        WriteCommentsChunk();
        WriteEditedMasterInformationChunk();
        WriteID3v2Chunk();
        WriteHeader();
    }
    FinishOutputFile();
    ResetState();
}

void CDsdiffFileWrite::KeepWrittenPart() {
    // The buffered rest never reached the disk and has no room there.
    m_fillLevel = 0;
    const bool written = m_dataEnd > m_dataStart;
    ClearWriteError();
    if (written) {
        if ((m_dataEnd - m_dataStart) & 1) {
            // The pad byte of an odd chunk, if the disk still takes it; without it the
            // chunk ends the file and keeps its odd size, which readers take as it is.
            const uint8_t pad = CDsdUtil::kSilence96;
            if (SeekForWrite(m_dataEnd) && Write(&pad, 1) == 1) m_dataEnd += 1;
            ClearWriteError();
        }
        // Overwrites bytes already on the disk: no new space is needed.
        WriteHeader(m_dataEnd);
    }
    FinishOutputFile(written);
    // The file holds less than was given to it: callers still learn of the failure.
    NoteWrite(1, 0);
}

void CDsdiffFileWrite::ResetState() {
    Initialize();
    std::fill(m_blockBuffer.begin(), m_blockBuffer.end(), 0);
    m_fillLevel = 0;
    m_fverOffset = 0;
    m_dataStart = 0;
    m_dataEnd = 0;
}
