#include "DsfFileRead.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "DsdFloatRead.h"
#include "ID3v2Read.h"
#include "ID3v2ReadFactory.h"
#include "util/DsdUtil.h"
#include "util/TextUtil.h"

CDsfFileRead::CDsfFileRead() = default;

CDsfFileRead::~CDsfFileRead() { CloseFile(); }

int64_t CDsfFileRead::ReadData(int byteCount) { return m_entity ? m_entity->ReadDataLittleEndian(byteCount) : 0; }

void CDsfFileRead::ResetState() {
    m_blockBuffer.clear();
    m_validBytes = m_readPosition = 0;
    m_startOffset = m_pendingSkip = 0;
    m_dataStart = m_dataEnd = 0;
    m_rangeStart = m_rangeEnd = 0;
    m_lastBlockBytes = m_dataLastBlockBytes = 0;
    m_bufferSetPos = m_nextSetPos = 0;
    m_pieceStart = 0;
    m_pieceBytes = 0;
    m_setOffset = 0;
    m_pictureSize = m_lyricsSize = 0;
    m_dataCutOff = false;
    m_readError = false;
}

void CDsfFileRead::CloseFile() {
    if (m_entity != nullptr) {
        m_entity->Close();
        deleteEntity();
    }
    Initialize();
    m_metadataTag.Clear();
    ResetState();
}

int CDsfFileRead::OpenPostProc() {
    Initialize();
    ResetState();
    m_metadataTag.Clear();
    auto refuse = [this](int code) {
        CloseFile();
        return code;
    };

    // Everything below reads fixed offsets of the 92-byte header; a shorter file has none.
    const int64_t fileSize = GetFileSize();
    if (fileSize < static_cast<int64_t>(kHeaderSize)) return refuse(4);

    Seek(0, 0);
    if (Read(m_dsdChunkID, 4) != 4) return refuse(4);
    m_dsdChunkSize = static_cast<uint64_t>(ReadData(8));
    m_totalFileSize = static_cast<uint64_t>(ReadData(8));
    m_metadataOffset = static_cast<uint64_t>(ReadData(8));

    Seek(kFmtChunkOffset, 0);
    if (Read(m_fmtChunkID, 4) != 4) return refuse(4);
    m_fmtChunkSize = static_cast<uint64_t>(ReadData(8));
    m_formatVersion = static_cast<uint32_t>(ReadData(4));
    m_formatID = static_cast<uint32_t>(ReadData(4));
    m_channelType = static_cast<uint32_t>(ReadData(4));
    m_channelNum = static_cast<uint32_t>(ReadData(4));
    m_samplingFrequency = static_cast<uint32_t>(ReadData(4));
    m_bitsPerSample = static_cast<uint32_t>(ReadData(4));
    m_sampleCount = static_cast<uint64_t>(ReadData(8));
    m_blockSizePerChannel = static_cast<uint32_t>(ReadData(4));
    m_reserved = static_cast<uint32_t>(ReadData(4));
    if (!CTextUtil::CompID(m_fmtChunkID, "fmt ") || m_bitsPerSample != 1 || m_channelNum == 0 || m_formatID != 0 ||
        m_blockSizePerChannel != kBlockSizePerChannel || !CTextUtil::CompID(m_dsdChunkID, "DSD "))
        return refuse(4);
    // A DSF file of more channels than any reader buffer is sized for: the right format,
    // parameters that are not supported.
    if (m_channelNum > dsd_float_read::kMaxChannels) return refuse(3);

    Seek(kDataChunkOffset, 0);
    if (Read(m_dataChunkID, 4) != 4 || !CTextUtil::CompID(m_dataChunkID, "data")) return refuse(4);
    m_dataChunkSize = static_cast<uint64_t>(ReadData(8));

    m_dataStart = Tell();
    if (m_dataStart != static_cast<int64_t>(kHeaderSize)) return refuse(4);
    const auto setBytes = static_cast<uint64_t>(BlockSetBytes());
    // The sample bytes are whole block sets. The header's size is believed only as far as
    // the file reaches: a size beyond it (a cut-off file or a hostile header) keeps the
    // block sets that begin inside the file, the last of which then reads short.
    uint64_t dataBytes = m_dataChunkSize >= 12 ? m_dataChunkSize - 12 : 0;
    dataBytes -= dataBytes % setBytes;
    const uint64_t available = static_cast<uint64_t>(fileSize - m_dataStart);
    const uint64_t availableSets = (available + setBytes - 1) / setBytes * setBytes;
    const bool cutOff = dataBytes > availableSets;
    if (cutOff) dataBytes = availableSets;
    m_dataCutOff = cutOff;
    int64_t end = m_dataStart + static_cast<int64_t>(dataBytes);
    m_dataLastBlockBytes = 0;
    if (!cutOff && m_sampleCount % kSamplesPerBlock != 0 && dataBytes >= setBytes) {
        // The last block set is partial: only (sample count div 8) mod 4096 bytes of each
        // of its blocks are samples.
        end -= static_cast<int64_t>(setBytes);
        m_dataLastBlockBytes = static_cast<uint32_t>((m_sampleCount / 8) % kBlockSizePerChannel);
    }
    m_dataEnd = end;
    // The same range as ExtractData (0, 0) and Reload give: where the data chunk holds
    // more than the header's sample count, the count decides.
    SetRange(0, 0);

    if (!m_skipMetaData) {
        ReadTag();
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
    }

    Seek(m_dataStart, 0);
    m_blockBuffer.assign(CAbstractFile::PieceBytesOf(static_cast<uint32_t>(setBytes)), 0);
    m_nextSetPos = m_rangeStart;
    m_pendingSkip = 0;
    EmptyBuffer();
    m_readError = false;
    return 0;
}

void CDsfFileRead::ReadTag() {
    m_metadataTag.Clear();
    if (m_metadataOffset == 0 || m_metadataOffset >= static_cast<uint64_t>(GetFileSize())) return;
    const std::wstring path = GetFilePathW();
    std::unique_ptr<CID3v2Read> reader(
        HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), static_cast<int64_t>(m_metadataOffset)));
    if (!reader) return;
    m_metadataTag.ImportID3v2TextFrames(reader.get());
    m_metadataTag.ImportID3v2URLLinkFrames(reader.get());
    const uint32_t pictureSize = reader->ReadImageFrontCover(nullptr, 0);
    if (pictureSize != 0) {
        m_pictureSize = pictureSize;
        m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, path, false);
    }
    const uint32_t lyricsSize = reader->ReadLyrics(nullptr, 0);
    if (lyricsSize != 0) m_lyricsSize = lyricsSize;
}

uint32_t CDsfFileRead::GetAttachedPictureSize() const { return m_skipMetaData ? 0 : m_pictureSize; }

uint32_t CDsfFileRead::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    if (m_skipMetaData || m_metadataOffset == 0 || m_entity == nullptr)
        return CDsdFileReadBase::ReadAttachedPicture(buffer, size);
    std::unique_ptr<CID3v2Read> reader(
        HighcrestFileUtil::CreateID3v2ReadObject(GetFilePathW().c_str(), static_cast<int64_t>(m_metadataOffset)));
    if (!reader) return CDsdFileReadBase::ReadAttachedPicture(buffer, size);
    return reader->ReadImageFrontCover(buffer, size);
}

uint32_t CDsfFileRead::ReadLyrics(wchar_t* buffer, uint32_t size) {
    if (m_metadataOffset == 0 || m_entity == nullptr) return CDsdFileReadBase::ReadLyrics(buffer, size);
    std::unique_ptr<CID3v2Read> reader(
        HighcrestFileUtil::CreateID3v2ReadObject(GetFilePathW().c_str(), static_cast<int64_t>(m_metadataOffset)));
    if (!reader) return CDsdFileReadBase::ReadLyrics(buffer, size);
    return reader->ReadLyrics(buffer, size);
}

int64_t CDsfFileRead::BlockSetOffset(int64_t base, int64_t byteInChannel) const {
    return base + (byteInChannel / kBlockSizePerChannel) * BlockSetBytes();
}

int64_t CDsfFileRead::DataSampleCount() const {
    if (m_channelNum == 0) return 0;
    return 8 * ((m_dataEnd - m_dataStart) / m_channelNum + m_dataLastBlockBytes);
}

int64_t CDsfFileRead::GetNumSamples() const {
    if (m_channelNum == 0) return 0;
    return 8 * ((m_rangeEnd - m_rangeStart) / m_channelNum + m_lastBlockBytes - static_cast<int64_t>(m_startOffset));
}

int64_t CDsfFileRead::GetAbsStartSample() const {
    if (m_channelNum == 0) return 0;
    return 8 * ((m_rangeStart - m_dataStart) / m_channelNum + m_startOffset);
}

int64_t CDsfFileRead::GetCurSamplePosition() const {
    if (m_channelNum == 0) return 0;
    // Counted from the block set in the buffer while one is there, so that the padding of a
    // partial last block set never counts as samples; else from the next block set.
    if (m_validBytes > 0)
        return 8 * ((m_bufferSetPos - m_rangeStart) / m_channelNum + m_readPosition -
                    static_cast<int64_t>(m_startOffset));
    return 8 * ((m_nextSetPos - m_rangeStart) / m_channelNum + m_pendingSkip - static_cast<int64_t>(m_startOffset));
}

void CDsfFileRead::EmptyBuffer() {
    m_validBytes = 0;
    m_readPosition = 0;
    m_pieceBytes = 0;
}

void CDsfFileRead::ExtractData(int64_t start, int64_t stop) {
    if (m_channelNum == 0 || m_entity == nullptr) return;
    SetRange(start, stop);
    Seek(m_rangeStart, 0);
    m_nextSetPos = m_rangeStart;
    m_pendingSkip = m_startOffset;
    EmptyBuffer();
    m_readError = false;
}

void CDsfFileRead::SetRange(int64_t start, int64_t stop) {
    const int64_t headerCount =
        m_sampleCount > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(m_sampleCount);
    // The header's sample count, but never beyond the samples the data holds.
    const int64_t total = std::min(headerCount, DataSampleCount());
    const int64_t s = std::clamp<int64_t>(start, 0, total);
    int64_t e = std::min(stop, total);
    if (e <= s) e = total;
    m_rangeStart = BlockSetOffset(m_dataStart, s / 8);
    m_rangeEnd = BlockSetOffset(m_dataStart, e / 8);
    m_startOffset = static_cast<uint32_t>((s / 8) % kBlockSizePerChannel);
    m_lastBlockBytes = static_cast<uint32_t>((e / 8) % kBlockSizePerChannel);
}

int64_t CDsfFileRead::SetCurSamplePosition(int64_t position) {
    if (m_channelNum == 0 || m_entity == nullptr) return 0;
    const int64_t p = std::clamp<int64_t>(position, 0, GetNumSamples());
    int64_t q = p + 8 * static_cast<int64_t>(m_startOffset);
    int64_t target = BlockSetOffset(m_rangeStart, q / 8);
    const int64_t landed = Seek(target, 0);
    if (landed != target) {
        q = 8 * ((landed - m_rangeStart) / m_channelNum);
        target = BlockSetOffset(m_rangeStart, q / 8);
        Seek(target, 0);
    }
    m_nextSetPos = target;
    m_pendingSkip = static_cast<uint32_t>((q / 8) % kBlockSizePerChannel);
    EmptyBuffer();
    m_readError = false;
    return GetCurSamplePosition();
}

bool CDsfFileRead::LoadBlockSet() {
    const int64_t setBytes = BlockSetBytes();
    const uint32_t length = m_nextSetPos == m_rangeEnd ? m_lastBlockBytes : kBlockSizePerChannel;
    // Block sets arrive a piece (several whole sets) at a time with one read, so that reading
    // through the file needs no seek; a set that is not in the piece starts the next piece.
    if (m_nextSetPos < m_pieceStart || m_nextSetPos >= m_pieceStart + m_pieceBytes) {
        const int64_t setsEnd = m_rangeEnd + (m_lastBlockBytes != 0 ? setBytes : 0);
        const int64_t ask = std::clamp<int64_t>(setsEnd - m_nextSetPos, 0, static_cast<int64_t>(m_blockBuffer.size()));
        m_pieceStart = m_nextSetPos;
        m_pieceBytes = ReadPiece(m_nextSetPos, m_blockBuffer.data(), static_cast<uint32_t>(ask));
    }
    m_setOffset = static_cast<size_t>(m_nextSetPos - m_pieceStart);
    // Bytes of this set that arrived; a piece that came short (a file cut off) leaves each
    // channel's block with what the file still held.
    const int64_t present = m_pieceStart + m_pieceBytes - m_nextSetPos;
    uint32_t common = length;  // bytes that every channel received
    for (uint32_t c = 0; c < m_channelNum; ++c) {
        const int64_t got = std::clamp<int64_t>(present - static_cast<int64_t>(c) * kBlockSizePerChannel, 0, length);
        common = std::min(common, static_cast<uint32_t>(got));
    }
    if (common < length) m_readError = true;
    m_bufferSetPos = m_nextSetPos;
    if (!m_readError) {
        m_validBytes = length;
        m_readPosition = std::min(m_pendingSkip, length);
        m_pendingSkip = 0;
        m_nextSetPos += BlockSetBytes();
        return true;
    }
    // A short read: what every channel received is still delivered, the rest of this and
    // of every later request is silence until the next seek or range change.
    if (common > m_pendingSkip) {
        m_validBytes = common;
        m_readPosition = m_pendingSkip;
        m_pendingSkip = 0;
        return true;
    }
    EmptyBuffer();
    return false;
}

uint32_t CDsfFileRead::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr || m_channelNum == 0 || m_blockBuffer.empty()) return 0;
    const auto numChannels = static_cast<uint16_t>(m_channelNum);
    const uint32_t wanted = count / 8;
    const uint32_t byteOffset = offset / 8;
    uint32_t delivered = 0;
    for (;;) {
        if (m_readPosition < m_validBytes) {
            const uint32_t n = std::min(m_validBytes - m_readPosition, wanted - delivered);
            for (uint16_t c = 0; c < numChannels; ++c) {
                if (channels[c] == nullptr) continue;
                CDsdUtil::ReverseEachByte(m_blockBuffer.data() + m_setOffset + static_cast<size_t>(c) * kBlockSizePerChannel,
                                          channels[c], n, m_readPosition, byteOffset + delivered);
            }
            m_readPosition += n;
            delivered += n;
        }
        if (delivered >= wanted) return 8 * delivered;
        if (m_readError) break;
        if (m_nextSetPos > m_rangeEnd || (m_nextSetPos == m_rangeEnd && m_lastBlockBytes == 0)) {
            // The end of a cut-off file's data: the samples the header promised beyond it
            // are missing, which is a read error, not the end of the song.
            if (m_dataCutOff && m_rangeEnd == m_dataEnd) m_readError = true;
            break;
        }
        if (!LoadBlockSet()) break;
    }
    CDsdUtil::FillSilence(channels, wanted - delivered, numChannels, byteOffset + delivered, false);
    return 8 * delivered;
}

uint32_t CDsfFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    return dsd_float_read::ReadFloats(channels, count, offset, static_cast<uint16_t>(m_channelNum),
                                      [this](uint8_t** bytes, uint32_t n, uint32_t o) {
                                          return CDsfFileRead::ReadAudioData(bytes, n, o);
                                      });
}
