#include "AiffFileRead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ID3v2Read.h"
#include "ID3v2ReadFactory.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

namespace {
constexpr int64_t kChunkHeaderBytes = 8;
// COMM: channels (2), frames (4), bits (2), rate (10).
constexpr int64_t kMinCommonChunkBytes = kChunkHeaderBytes + CAiffFormat::kCommonChunkDataSize;
// SSND: offset (4) and block size (4) before the samples.
constexpr int64_t kMinSoundChunkBytes = kChunkHeaderBytes + 8;
}  // namespace

CAiffFileRead::CAiffFileRead() { ResetState(); }

CAiffFileRead::~CAiffFileRead() {
    if (m_entity != nullptr && m_entity->IsFileOpen()) m_entity->Close();
}

int64_t CAiffFileRead::ReadData(int byteCount) {
    return m_entity != nullptr ? m_entity->ReadDataBigEndian(byteCount) : 0;
}

void CAiffFileRead::ResetState() {
    Initialize();
    ClearReadBuffer();
    m_formStart = m_formEnd = 0;
    m_streamed = false;
    m_dataStart = m_dataEnd = m_rangeStart = m_rangeEnd = 0;
    m_pictureSize = m_lyricsSize = 0;
    m_readError = false;
}

void CAiffFileRead::ClearReadBuffer() {
    std::fill(m_readBuffer.begin(), m_readBuffer.end(), 0);
    m_validBytes = 0;
    m_readPos = 0;
}

void CAiffFileRead::CloseFile() {
    if (m_entity != nullptr && m_entity->IsFileOpen()) m_entity->Close();
    ResetState();
}

const char* CAiffFileRead::GetFormatUniqueID() const { return m_sAiffID; }

uint32_t CAiffFileRead::GetSampleRate() const { return CAiffFormat::GetSampleRate(); }

int CAiffFileRead::CheckFormHeader(const char* formType) {
    Seek(0, 0);
    if (Read(m_formID, 4) != 4) return 4;
    m_formSize = static_cast<uint32_t>(ReadData(4));
    if (Read(m_formType, 4) != 4) return 4;
    if (!CTextUtil::CompID(m_formID, "FORM") || !CTextUtil::CompID(m_formType, formType)) return 4;
    // A FORM chunk too small for its own form type holds nothing; size 0 is a file written to
    // a pipe, whose sizes were never filled in: it spans the file.
    m_streamed = m_formSize == 0;
    if (m_formSize < 4 && !m_streamed) return 4;
    m_formStart = Tell();
    if (m_streamed) {
        m_formEnd = GetFileSize();
        return m_formEnd > m_formStart ? 0 : 4;
    }
    // The size of a file still being written (or cut short) is larger than the file.
    m_formEnd = std::min<int64_t>(kChunkHeaderBytes + static_cast<int64_t>(m_formSize), GetFileSize());
    return m_formEnd > m_formStart ? 0 : 4;
}

int CAiffFileRead::ReadFormHeader() { return CheckFormHeader("AIFF"); }

int CAiffFileRead::ReadCommonChunk() {
    Seek(m_formStart, 0);
    const int64_t length = FindChunk8("COMM", FormLength());
    if (length < kMinCommonChunkBytes) return 3;
    const int64_t chunkStart = Tell();
    // The fields must lie inside the FORM chunk, not beyond the end of a cut file.
    if (chunkStart + kMinCommonChunkBytes > m_formEnd) return 3;
    Read(m_commID, 4);
    m_commSize = static_cast<uint32_t>(ReadData(4));
    m_numChannels = static_cast<uint16_t>(ReadData(2));
    m_numSampleFrames = static_cast<uint32_t>(ReadData(4));
    m_bitsPerSample = static_cast<uint16_t>(ReadData(2));
    if (Read(m_sampleRate, kSampleRateBytes) != kSampleRateBytes) return 3;
    if (m_bitsPerSample != 16 && m_bitsPerSample != 24) return 3;
    if (m_numChannels != 1 && m_numChannels != 2) return 3;
    return 0;
}

int CAiffFileRead::OpenPostProc() {
    ResetState();
    if (m_entity == nullptr) return 2;
    int result = ReadFormHeader();
    if (result != 0) return result;
    result = ReadCommonChunk();
    if (result != 0) return result;

    Seek(m_formStart, 0);
    const int64_t length = m_streamed ? FindStreamedSoundChunk() : FindChunk8("SSND", FormLength());
    if (length < kMinSoundChunkBytes) return 4;
    const int64_t chunkStart = Tell();
    if (chunkStart + kMinSoundChunkBytes > m_formEnd) return 4;
    Read(m_ssndID, 4);
    m_ssndSize = static_cast<uint32_t>(ReadData(4));
    m_offset = static_cast<uint32_t>(ReadData(4));
    m_blockSize = static_cast<uint32_t>(ReadData(4));
    // The samples lie inside the SSND chunk, and only as far as the file really extends.
    const int64_t soundEnd = std::min(chunkStart + length, m_formEnd);
    const int64_t blockAlign = GetBlockAlign();
    m_dataStart = Tell() + static_cast<int64_t>(m_offset);
    if (m_dataStart > soundEnd) return 4;
    const int64_t available = (soundEnd - m_dataStart) / blockAlign * blockAlign;
    // A streamed file's frame count was never filled in: it holds what the file holds.
    if (m_streamed && m_numSampleFrames == 0)
        m_numSampleFrames = static_cast<uint32_t>(std::min<int64_t>(available / blockAlign, UINT32_MAX));
    const int64_t stated = static_cast<int64_t>(m_numSampleFrames) * blockAlign;
    m_dataEnd = m_dataStart + std::min(stated, available);
    m_rangeStart = m_dataStart;
    m_rangeEnd = m_dataEnd;

    if (!m_skipMetaData) {
        SetupMetaData();
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
    }
    Seek(m_dataStart, 0);
    m_readError = false;
    m_readBuffer.assign(CAbstractFile::PieceBytesOf(GetBlockAlign()), 0);
    ClearReadBuffer();
    return 0;
}

int64_t CAiffFileRead::FindStreamedSoundChunk() {
    for (;;) {
        const int64_t here = Tell();
        if (here < 0 || here + kChunkHeaderBytes > m_formEnd) return 0;
        char id[4] = {};
        if (Read(id, 4) != 4) return 0;
        const auto size = static_cast<uint64_t>(ReadData(4)) & 0xFFFFFFFFull;
        if (CTextUtil::CompID(id, "SSND")) {
            Seek(here, 0);
            // The size of a streamed chunk is 0; one that was filled in is believed only as far
            // as the file reaches.
            const int64_t toEnd = m_formEnd - here;
            return size == 0 ? toEnd : std::min<int64_t>(toEnd, kChunkHeaderBytes + static_cast<int64_t>(size));
        }
        // Only the last chunk may leave its size open.
        if (size == 0) return 0;
        Seek(here + kChunkHeaderBytes + static_cast<int64_t>((size + 1) & ~1ull), 0);
    }
}

std::unique_ptr<CID3v2Read> CAiffFileRead::OpenID3Reader() {
    if (m_entity == nullptr || m_formEnd <= m_formStart) return nullptr;
    const int64_t saved = Tell();
    Seek(m_formStart, 0);
    const int64_t length = FindChunk8("ID3 ", FormLength());
    const int64_t chunkStart = Tell();
    Seek(saved, 0);
    if (length == 0) return nullptr;
    const std::wstring path = GetFilePathW();
    return std::unique_ptr<CID3v2Read>(
        HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), chunkStart + kChunkHeaderBytes));
}

void CAiffFileRead::SetupMetaData() {
    m_metadataTag.Clear();
    m_pictureSize = 0;
    m_lyricsSize = 0;
    std::unique_ptr<CID3v2Read> reader = OpenID3Reader();
    if (!reader) return;
    m_metadataTag.ImportID3v2TextFrames(reader.get());
    m_metadataTag.ImportID3v2URLLinkFrames(reader.get());
    m_pictureSize = reader->ReadImageFrontCover(nullptr, 0);
    if (m_pictureSize != 0)
        m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, GetFilePathW(), false);
    m_lyricsSize = reader->ReadLyrics(nullptr, 0);
}

uint32_t CAiffFileRead::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    std::unique_ptr<CID3v2Read> reader = OpenID3Reader();
    if (!reader) return 0;
    return reader->ReadImageFrontCover(buffer, size);
}

uint32_t CAiffFileRead::ReadLyrics(wchar_t* buffer, uint32_t size) {
    std::unique_ptr<CID3v2Read> reader = OpenID3Reader();
    if (!reader) return 0;
    return reader->ReadLyrics(buffer, size);
}

void CAiffFileRead::ExtractData(int64_t start, int64_t stop) {
    const int64_t blockAlign = GetBlockAlign();
    if (blockAlign == 0) return;
    const int64_t frames = (m_dataEnd - m_dataStart) / blockAlign;
    start = std::clamp<int64_t>(start, 0, frames);
    stop = std::clamp<int64_t>(stop, 0, frames);
    m_rangeStart = m_dataStart + start * blockAlign;
    m_rangeEnd = start < stop ? m_dataStart + stop * blockAlign : m_dataEnd;
    Seek(m_rangeStart, 0);
    m_readError = false;
    ClearReadBuffer();
}

int64_t CAiffFileRead::GetAbsStartSample() const {
    const int64_t blockAlign = GetBlockAlign();
    return blockAlign != 0 ? (m_rangeStart - m_dataStart) / blockAlign : 0;
}

int64_t CAiffFileRead::GetNumSamples() const {
    const int64_t blockAlign = GetBlockAlign();
    return blockAlign != 0 ? (m_rangeEnd - m_rangeStart) / blockAlign : 0;
}

int64_t CAiffFileRead::GetCurSamplePosition() const {
    const int64_t blockAlign = GetBlockAlign();
    if (blockAlign == 0 || m_entity == nullptr) return 0;
    const int64_t position = Tell() - static_cast<int64_t>(m_validBytes - m_readPos) - m_rangeStart;
    return position / blockAlign;
}

int64_t CAiffFileRead::SetCurSamplePosition(int64_t position) {
    const int64_t blockAlign = GetBlockAlign();
    if (blockAlign == 0 || m_entity == nullptr) return 0;
    position = std::clamp<int64_t>(position, 0, GetNumSamples());
    const int64_t target = m_rangeStart + position * blockAlign;
    const int64_t landed = Seek(target, 0);
    if (landed != target && landed >= m_rangeStart)
        Seek(m_rangeStart + (landed - m_rangeStart) / blockAlign * blockAlign, 0);
    m_readError = false;
    ClearReadBuffer();
    return GetCurSamplePosition();
}

void CAiffFileRead::DecodePcmData(const uint8_t* bytes, int32_t** channels, uint32_t frames, uint32_t offset) {
    CPcmUtil::DecodeStreamMsb1(bytes, channels, frames, m_numChannels, m_bitsPerSample, offset);
}

uint32_t CAiffFileRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    const uint32_t blockAlign = GetBlockAlign();
    uint32_t delivered = 0;
    bool shortRead = false;
    while (blockAlign != 0 && m_entity != nullptr && delivered < count) {
        const uint32_t buffered = (m_validBytes - m_readPos) / blockAlign;
        if (buffered == 0) {
            if (shortRead) break;
            const int64_t position = Tell();
            if (position < 0 || position >= m_rangeEnd) break;
            const auto wanted = static_cast<uint32_t>(
                std::min<int64_t>(static_cast<int64_t>(m_readBuffer.size()), m_rangeEnd - position));
            const uint32_t got = ReadPiece(position, m_readBuffer.data(), wanted);
            m_readPos = 0;
            if (got < wanted) {
                // A file cut while open: keep the whole frames, give up the partial one
                // and leave the position on its boundary, so that a later read starts on a
                // frame again; the rest of this request is silence.
                m_readError = true;
                shortRead = true;
                const uint32_t partial = got % blockAlign;
                if (partial != 0) Jump(-static_cast<int64_t>(partial));
                m_validBytes = got - partial;
            } else {
                m_validBytes = got;
            }
            continue;
        }
        const uint32_t frames = std::min(buffered, count - delivered);
        DecodePcmData(m_readBuffer.data() + m_readPos, channels, frames, offset + delivered);
        m_readPos += frames * blockAlign;
        delivered += frames;
    }
    if (delivered < count) CPcmUtil::FillSilence(channels, count - delivered, m_numChannels, offset + delivered);
    return delivered;
}

uint32_t CAiffFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    // The integers are decoded into the callers' float arrays and converted in place.
    auto** asIntegers = reinterpret_cast<int32_t**>(channels);
    const uint32_t delivered = ReadAudioData(asIntegers, count, offset);
    CPcmUtil::SignedIntToFloat(asIntegers, channels, delivered, m_numChannels, offset, offset);
    return delivered;
}
