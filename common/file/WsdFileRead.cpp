#include "WsdFileRead.h"

#include <algorithm>
#include <array>

#include "util/DsdUtil.h"
#include "util/TextUtil.h"

CWsdFileRead::CWsdFileRead() = default;

CWsdFileRead::~CWsdFileRead() { CWsdFileRead::CloseFile(); }

int64_t CWsdFileRead::ReadData(int byteCount) { return m_entity ? m_entity->ReadDataBigEndian(byteCount) : 0; }

void CWsdFileRead::ResetBuffer() {
    std::fill(m_buffer.begin(), m_buffer.end(), 0);
    m_validBytes = 0;
    m_readPosition = 0;
}

void CWsdFileRead::CloseFile() {
    if (m_entity != nullptr && m_entity->IsFileOpen()) Close();
    CWsdFormat::Initialize();
    m_metadataTag.Clear();
    ResetBuffer();
    m_dataStart = m_dataEnd = 0;
    m_rangeStart = m_rangeEnd = 0;
    m_readError = false;
}

int CWsdFileRead::OpenPostProc() {
    if (m_entity == nullptr) return 2;
    CAbstractFile& file = *m_entity;
    Seek(0, 0);
    ReadGeneralInformation(file);
    if (!CTextUtil::CompID(m_fileID, "1bit")) {
        CloseFile();
        return 4;
    }
    Seek(kDataSpecificationOffset, 0);
    ReadDataSpecification(file);
    if (m_numChannels == 0) {
        CloseFile();
        return 3;
    }
    // The sizes of the header are checked against the file before they are used: the
    // sample data must start inside the file, and the stated end may not lie before it.
    const int64_t realSize = GetFileSize();
    if (static_cast<int64_t>(m_dataOffset) > realSize || m_fileSize < m_dataOffset) {
        CloseFile();
        return 4;
    }
    Seek(m_textOffset, 0);
    ReadTextFields(file);

    // A file cut short ends where its last whole frame ends.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(std::min<uint64_t>(m_fileSize, INT64_MAX)), realSize);
    m_dataStart = m_rangeStart = m_dataOffset;
    m_dataEnd = m_rangeEnd = m_dataStart + (end - m_dataStart) / m_numChannels * m_numChannels;

    if (!m_skipMetaData) {
        m_metadataTag.Clear();
        FillMetadataFromTextFields(m_metadataTag);
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
    }

    Seek(m_dataStart, 0);
    // At least a whole piece of frames, so that one read fetches 64 KiB or more.
    m_buffer.assign(std::max<size_t>(static_cast<size_t>(m_numChannels) * kBlockSize, CAbstractFile::PieceBytesOf(m_numChannels)), 0);
    m_validBytes = 0;
    m_readPosition = 0;
    m_readError = false;
    return 0;
}

void CWsdFileRead::ExtractData(int64_t start, int64_t stop) {
    if (m_numChannels == 0) return;
    const int64_t total = 8 * (m_dataEnd - m_dataStart) / m_numChannels;
    const int64_t s = std::clamp<int64_t>(start, 0, std::max<int64_t>(total, 0));
    int64_t e = std::min(stop, total);
    if (e <= s) e = total;
    m_rangeStart = m_dataStart + m_numChannels * (s / 8);
    m_rangeEnd = m_dataStart + m_numChannels * (e / 8);
    Seek(m_rangeStart, 0);
    ResetBuffer();
    m_readError = false;
}

int64_t CWsdFileRead::GetNumSamples() const {
    if (m_numChannels == 0 || m_rangeEnd <= m_rangeStart) return 0;
    return 8 * (m_rangeEnd - m_rangeStart) / m_numChannels;
}

int64_t CWsdFileRead::GetAbsStartSample() const {
    if (m_numChannels == 0 || m_rangeStart <= m_dataStart) return 0;
    return 8 * (m_rangeStart - m_dataStart) / m_numChannels;
}

int64_t CWsdFileRead::GetCurSamplePosition() const {
    if (m_numChannels == 0 || m_entity == nullptr) return 0;
    const int64_t bytes = (Tell() - m_rangeStart) - (static_cast<int64_t>(m_validBytes) - m_readPosition);
    return bytes > 0 ? 8 * bytes / m_numChannels : 0;
}

int64_t CWsdFileRead::SetCurSamplePosition(int64_t position) {
    if (m_numChannels == 0) return 0;
    position = std::clamp<int64_t>(position, 0, GetNumSamples());
    const int64_t target = m_rangeStart + m_numChannels * (position / 8);
    const int64_t landed = Seek(target, 0);
    if (landed != target) {
        const int64_t frames = landed > m_rangeStart ? (landed - m_rangeStart) / m_numChannels : 0;
        Seek(m_rangeStart + frames * m_numChannels, 0);
    }
    ResetBuffer();
    m_readError = false;
    return GetCurSamplePosition();
}

uint32_t CWsdFileRead::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    const uint32_t wanted = count / 8;
    const uint32_t byteOffset = offset / 8;
    const uint16_t numChannels = m_numChannels;
    const auto bufferSize = static_cast<uint32_t>(m_buffer.size());
    uint32_t delivered = 0;
    if (numChannels != 0 && bufferSize >= numChannels && m_entity != nullptr) {
        while (delivered < wanted) {
            if (m_readPosition < m_validBytes) {
                const uint32_t frames = std::min((m_validBytes - m_readPosition) / numChannels, wanted - delivered);
                if (frames == 0) {
                    m_readPosition = m_validBytes;  // never a partial frame
                    continue;
                }
                CDsdUtil::InterleavedToNonInterleaved(m_buffer.data() + m_readPosition, channels, frames, numChannels,
                                                      byteOffset + delivered);
                m_readPosition += frames * numChannels;
                delivered += frames;
                continue;
            }
            // After a short read nothing more arrives until a seek or a new range.
            if (m_readError) break;
            const int64_t position = Tell();
            if (position < 0 || position >= m_rangeEnd) break;
            const auto want = static_cast<uint32_t>(std::min<int64_t>(m_rangeEnd - position, bufferSize));
            const uint32_t got = ReadPiece(position, m_buffer.data(), want);
            // The whole frames of a short read are delivered before the silence; the bytes
            // of a partial frame at a cut-off end are dropped.
            m_validBytes = got - got % numChannels;
            m_readPosition = 0;
            if (got < want) m_readError = true;
        }
    }
    if (delivered < wanted)
        CDsdUtil::FillSilence(channels, wanted - delivered, numChannels, byteOffset + delivered, false);
    return 8 * delivered;
}

uint32_t CWsdFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    const uint16_t numChannels = m_numChannels;
    // The bytes are read into the start of each float range and expanded in place.
    std::array<uint8_t*, 256> bytes{};
    for (uint16_t c = 0; c < numChannels; ++c)
        bytes[c] = channels[c] != nullptr ? reinterpret_cast<uint8_t*>(channels[c] + offset) : nullptr;
    const uint32_t delivered = ReadAudioData(bytes.data(), count, 0);
    CDsdUtil::ByteToFloatSamples(bytes.data(), channels, count / 8, numChannels, offset);
    return delivered;
}
