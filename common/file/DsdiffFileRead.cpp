#include "DsdiffFileRead.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "DsdFloatRead.h"
#include "ID3v2Read.h"
#include "ID3v2ReadFactory.h"
#include "util/DsdUtil.h"
#include "util/TextUtil.h"

namespace {
// Texts of DITI, DIAR and of comments are read up to this many bytes.
constexpr uint32_t kMaxTextBytes = 1023;
// Fixed part of a MARK chunk's data and of one comment.
constexpr int64_t kMarkFieldBytes = 22;
constexpr int64_t kCommentHeaderBytes = 14;
}  // namespace

CDsdiffFileRead::CDsdiffFileRead(uint32_t blockSize) : m_blockSize(blockSize) {}

CDsdiffFileRead::~CDsdiffFileRead() { CloseFile(); }

int64_t CDsdiffFileRead::ReadData(int byteCount) { return m_entity ? m_entity->ReadDataBigEndian(byteCount) : 0; }

void CDsdiffFileRead::ResetState() {
    m_buffer.clear();
    m_validBytes = m_readPosition = 0;
    m_formStart = 0;
    m_pictureSize = m_lyricsSize = 0;
    m_diinStart = m_diinEnd = 0;
    m_firstComment = m_comtEnd = 0;
    m_numComments = 0;
    m_dataStart = m_dataEnd = 0;
    m_rangeStart = m_rangeEnd = 0;
    m_filePosition = 0;
    m_dataCutOff = false;
    m_markers.clear();
    m_readError = false;
}

void CDsdiffFileRead::CloseFile() {
    if (m_entity != nullptr) {
        m_entity->Close();
        deleteEntity();
    }
    Initialize();
    m_metadataTag.Clear();
    ResetState();
}

int CDsdiffFileRead::OpenPostProc() {
    Initialize();
    ResetState();
    m_metadataTag.Clear();
    auto refuse = [this](int code) {
        CloseFile();
        return code;
    };

    Seek(0, 0);
    if (Read(m_frm8ID, 4) != 4) return refuse(4);
    m_frm8Size = static_cast<uint64_t>(ReadData(8));
    if (Read(m_formType, 4) != 4) return refuse(4);
    if (!CTextUtil::CompID(m_frm8ID, "FRM8") || !CTextUtil::CompID(m_formType, "DSD ")) return refuse(4);
    m_formStart = Tell();

    if (FindChunk12("FVER", -1) < 16) return refuse(3);
    Read(m_fverID, 4);
    m_fverSize = static_cast<uint64_t>(ReadData(8));
    m_version = static_cast<uint32_t>(ReadData(4));
    Seek(m_formStart, 0);
    if (ReadPropertyChunk() != 0) return refuse(3);

    Seek(m_formStart, 0);
    if (FindChunk12("DSD ", -1) == 0) return refuse(4);
    Read(m_dsdID, 4);
    m_dsdSize = static_cast<uint64_t>(ReadData(8));
    m_dataStart = Tell();
    // The sound chunk's size is believed only as far as the file reaches, in whole frames.
    const int64_t fileSize = GetFileSize();
    const uint64_t available = fileSize > m_dataStart ? static_cast<uint64_t>(fileSize - m_dataStart) : 0;
    m_dataCutOff = m_dsdSize > available;
    uint64_t dataBytes = std::min(m_dsdSize, available);
    dataBytes -= dataBytes % m_numChannels;
    m_dataEnd = m_dataStart + static_cast<int64_t>(dataBytes);
    m_rangeStart = m_dataStart;
    m_rangeEnd = m_dataEnd;

    if (!m_skipMetaData) {
        Seek(m_formStart, 0);
        const int64_t diin = FindChunk12("DIIN", -1);
        if (diin != 0) {
            const int64_t at = Tell();
            m_diinStart = at + 12;
            m_diinEnd = std::min(at + diin, fileSize);
        }
        Seek(m_formStart, 0);
        const int64_t comt = FindChunk12("COMT", -1);
        if (comt >= kCommentHeaderBytes) {
            const int64_t at = Tell();
            m_firstComment = at + kCommentHeaderBytes;
            m_comtEnd = std::min(at + comt, fileSize);
            Seek(at + 12, 0);
            m_numComments = static_cast<uint16_t>(ReadData(2));
        }
        ReadTag();
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
        BuildMarkers();
    }

    Seek(m_dataStart, 0);
    m_filePosition = m_dataStart;
    const uint32_t blockSize = m_blockSize != 0 ? m_blockSize : kDefaultBlockSize;
    // At least a whole piece of frames, so that one read fetches 64 KiB or more.
    if (!DirectReading())
        m_buffer.assign(std::max<size_t>(static_cast<size_t>(m_numChannels) * blockSize, CAbstractFile::PieceBytesOf(m_numChannels)), 0);
    EmptyBuffer();
    m_readError = false;
    return 0;
}

int CDsdiffFileRead::ReadPropertyChunk() {
    const int64_t prop = FindChunk12WithType("PROP", "SND ", -1);
    if (prop < 16) return 3;
    const int64_t propStart = Tell();
    Read(m_propID, 4);
    m_propSize = static_cast<uint64_t>(ReadData(8));
    Read(m_propType, 4);
    const int64_t localStart = Tell();
    const int64_t limit = propStart + prop - localStart;

    if (FindChunk12("FS  ", limit) < 16) return 3;
    Read(m_fsID, 4);
    m_fsSize = static_cast<uint64_t>(ReadData(8));
    m_sampleRate = static_cast<uint32_t>(ReadData(4));

    Seek(localStart, 0);
    const int64_t chnl = FindChunk12("CHNL", limit);
    if (chnl < 14) return 3;
    Read(m_chnlID, 4);
    m_chnlSize = static_cast<uint64_t>(ReadData(8));
    m_numChannels = static_cast<uint16_t>(ReadData(2));
    // More channels than any reader buffer is sized for count as unsupported parameters.
    if (m_numChannels == 0 || m_numChannels > dsd_float_read::kMaxChannels) return 3;
    // The IDs are kept when the chunk holds them all.
    m_channelIDs.clear();
    if (chnl >= 14 + 4 * static_cast<int64_t>(m_numChannels)) {
        std::string ids(4 * static_cast<size_t>(m_numChannels), ' ');
        if (Read(ids.data(), static_cast<uint32_t>(ids.size())) == ids.size()) m_channelIDs = ids;
    }

    Seek(localStart, 0);
    if (FindChunk12("CMPR", limit) < 16) return 3;
    Read(m_cmprID, 4);
    m_cmprSize = static_cast<uint64_t>(ReadData(8));
    if (Read(m_compressionType, 4) != 4 || !CTextUtil::CompID(m_compressionType, "DSD ")) return 3;
    return 0;
}

int64_t CDsdiffFileRead::FindID3TagOffset() {
    if (m_entity == nullptr) return 0;
    const int64_t saved = Tell();
    Seek(m_formStart, 0);
    int64_t offset = 0;
    if (FindChunk12("ID3 ", -1) != 0) offset = Tell() + 12;
    Seek(saved, 0);
    return offset;
}

void CDsdiffFileRead::ReadTag() {
    m_metadataTag.Clear();
    bool haveID3 = false;
    const int64_t tagOffset = FindID3TagOffset();
    if (tagOffset > 0) {
        const std::wstring path = GetFilePathW();
        std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), tagOffset));
        if (reader) {
            haveID3 = true;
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
    }
    // The edited-master texts stand in only for a missing ID3 tag.
    if (!haveID3 && m_diinEnd > m_diinStart) {
        ReadDiinText("DITI", MetadataTag::kMetadataTitle);
        ReadDiinText("DIAR", MetadataTag::kMetadataArtist);
    }
    if (m_numComments > 0) ReadCommentDate();
}

void CDsdiffFileRead::ReadDiinText(const char* id, MetadataTag::MetadataText field) {
    const int64_t saved = Tell();
    Seek(m_diinStart, 0);
    const int64_t found = FindChunk12(id, m_diinEnd - m_diinStart);
    if (found >= 16) {
        const int64_t at = Tell();
        Seek(at + 12, 0);
        const auto length = static_cast<uint32_t>(ReadData(4));
        const int64_t room = std::min(found, m_diinEnd - at) - 16;
        const auto n = static_cast<uint32_t>(std::clamp<int64_t>(std::min<int64_t>(length, kMaxTextBytes), 0, room));
        char text[kMaxTextBytes + 1] = {};
        const uint32_t got = Read(text, n);
        m_metadataTag.SetMetadataText(field, std::string(text, strnlen(text, got)), true);
    }
    Seek(saved, 0);
}

bool CDsdiffFileRead::SeekToComment(uint16_t index) {
    int64_t at = m_firstComment;
    for (uint16_t i = 0; i < index; ++i) {
        if (at + kCommentHeaderBytes > m_comtEnd) return false;
        Seek(at + 10, 0);
        const auto length = static_cast<uint64_t>(static_cast<uint32_t>(ReadData(4)));
        at += kCommentHeaderBytes + static_cast<int64_t>(length + (length & 1));
    }
    if (at + kCommentHeaderBytes > m_comtEnd) return false;
    Seek(at, 0);
    return true;
}

bool CDsdiffFileRead::ReadCommentHeaderHere(DsdiffCommentHeader& header) {
    header.year = static_cast<uint16_t>(ReadData(2));
    header.month = static_cast<uint8_t>(ReadData(1));
    header.day = static_cast<uint8_t>(ReadData(1));
    header.hour = static_cast<uint8_t>(ReadData(1));
    header.minutes = static_cast<uint8_t>(ReadData(1));
    header.commentType = static_cast<uint16_t>(ReadData(2));
    header.commentReference = static_cast<uint16_t>(ReadData(2));
    header.textLength = static_cast<uint32_t>(ReadData(4));
    return Tell() <= m_comtEnd;
}

uint32_t CDsdiffFileRead::ReadComment(DsdiffCommentHeader* header, char* buffer, uint32_t size, uint16_t index) {
    if (header != nullptr) *header = DsdiffCommentHeader();
    if (buffer != nullptr && size > 0) std::memset(buffer, 0, size);
    if (index >= m_numComments || m_entity == nullptr) return 0;
    const int64_t saved = Tell();
    uint32_t got = 0;
    DsdiffCommentHeader h;
    if (SeekToComment(index) && ReadCommentHeaderHere(h)) {
        if (header != nullptr) *header = h;
        if (buffer != nullptr && size > 0) {
            const int64_t room = m_comtEnd - Tell();
            const auto n = static_cast<uint32_t>(std::clamp<int64_t>(std::min<int64_t>(size - 1, h.textLength), 0, room));
            got = Read(buffer, n);
            buffer[got] = '\0';
        }
    }
    Seek(saved, 0);
    return got;
}

void CDsdiffFileRead::ReadCommentDate() {
    const int64_t saved = Tell();
    DsdiffCommentHeader first;
    if (SeekToComment(0) && ReadCommentHeaderHere(first)) {
        char date[32];
        char time[32];
        std::snprintf(date, sizeof date, "%s", "    -  -  ");
        std::snprintf(time, sizeof time, "%s", "  :  :  ");
        if (first.year != 0) {
            if (first.month == 0) {
                std::snprintf(date, sizeof date, "%04d-  -  ", first.year);
            } else if (first.day == 0) {
                std::snprintf(date, sizeof date, "%04d-%02d-  ", first.year, first.month);
            } else {
                std::snprintf(date, sizeof date, "%04d-%02d-%02d", first.year, first.month, first.day);
                std::snprintf(time, sizeof time, "%02d:%02d:00", first.hour, first.minutes);
            }
        }
        // Kept as built: the blanks stand for the unknown parts.
        m_metadataTag.SetMetadataText(MetadataTag::kMetadataRecDate, date, false);
        m_metadataTag.SetMetadataText(MetadataTag::kMetadataRecTime, time, false);
    }

    // File history comments of the creating machine name the encoding device; the last wins.
    // One walk over the chunk, so that many comments cost one pass.
    int64_t at = m_firstComment;
    for (uint32_t i = 0; i < m_numComments; ++i) {
        if (at + kCommentHeaderBytes > m_comtEnd) break;
        Seek(at, 0);
        DsdiffCommentHeader h;
        if (!ReadCommentHeaderHere(h)) break;
        if (h.commentType == 3 && h.commentReference == 2) {
            const int64_t room = m_comtEnd - Tell();
            const auto n =
                static_cast<uint32_t>(std::clamp<int64_t>(std::min<int64_t>(h.textLength, kMaxTextBytes), 0, room));
            char text[kMaxTextBytes + 1] = {};
            const uint32_t got = Read(text, n);
            m_metadataTag.SetMetadataText(MetadataTag::kMetadataEncodingDevice, std::string(text, strnlen(text, got)),
                                          true);
        }
        const uint64_t length = h.textLength;
        at += kCommentHeaderBytes + static_cast<int64_t>(length + (length & 1));
    }
    Seek(saved, 0);
}

void CDsdiffFileRead::BuildMarkers() {
    m_markers.clear();
    if (m_diinEnd <= m_diinStart || m_entity == nullptr || m_numChannels == 0) return;
    const int64_t a = GetAbsStartSample();
    const int64_t n = GetNumSamples();
    const int64_t saved = Tell();
    int64_t at = m_diinStart;
    while (at + 12 <= m_diinEnd) {
        Seek(at, 0);
        const int64_t found = FindChunk12("MARK", m_diinEnd - at);
        if (found == 0) break;
        const int64_t chunk = Tell();
        const int64_t size = found - 12;
        if (size >= kMarkFieldBytes && chunk + 12 + kMarkFieldBytes <= m_diinEnd) {
            Seek(chunk + 12, 0);
            const auto hours = static_cast<int64_t>(static_cast<uint16_t>(ReadData(2)));
            const auto minutes = static_cast<int64_t>(static_cast<uint8_t>(ReadData(1)));
            const auto seconds = static_cast<int64_t>(static_cast<uint8_t>(ReadData(1)));
            const auto samples = static_cast<int64_t>(static_cast<uint32_t>(ReadData(4)));
            const auto offset = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ReadData(4))));
            const auto type = static_cast<uint16_t>(ReadData(2));
            if (type == 0 || type == 4) {
                const int64_t p =
                    (hours * 3600 + minutes * 60 + seconds) * static_cast<int64_t>(m_sampleRate) + samples + offset;
                if (a <= p && p < a + n) m_markers.push_back(static_cast<uint64_t>(p - a));
            }
        }
        const int64_t next = chunk + 12 + size + (size & 1);
        if (next <= at) break;
        at = next;
    }
    Seek(saved, 0);
}

uint32_t CDsdiffFileRead::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    const int64_t tagOffset = FindID3TagOffset();
    if (tagOffset == 0) return CDsdFileReadBase::ReadAttachedPicture(buffer, size);
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(GetFilePathW().c_str(), tagOffset));
    if (!reader) return CDsdFileReadBase::ReadAttachedPicture(buffer, size);
    return reader->ReadImageFrontCover(buffer, size);
}

uint32_t CDsdiffFileRead::ReadLyrics(wchar_t* buffer, uint32_t size) {
    const int64_t tagOffset = FindID3TagOffset();
    if (tagOffset == 0) return CDsdFileReadBase::ReadLyrics(buffer, size);
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(GetFilePathW().c_str(), tagOffset));
    if (!reader) return CDsdFileReadBase::ReadLyrics(buffer, size);
    return reader->ReadLyrics(buffer, size);
}

int64_t CDsdiffFileRead::GetNumSamples() const {
    if (m_numChannels == 0) return 0;
    return 8 * (m_rangeEnd - m_rangeStart) / m_numChannels;
}

int64_t CDsdiffFileRead::GetAbsStartSample() const {
    if (m_numChannels == 0) return 0;
    return 8 * (m_rangeStart - m_dataStart) / m_numChannels;
}

int64_t CDsdiffFileRead::GetCurSamplePosition() const {
    if (m_numChannels == 0) return 0;
    const int64_t unread = static_cast<int64_t>(m_validBytes) - m_readPosition;
    return 8 * ((m_filePosition - m_rangeStart) - unread) / m_numChannels;
}

void CDsdiffFileRead::EmptyBuffer() {
    m_validBytes = 0;
    m_readPosition = 0;
}

void CDsdiffFileRead::ExtractData(int64_t start, int64_t stop) {
    if (m_numChannels == 0 || m_entity == nullptr) return;
    const int64_t total = 8 * (m_dataEnd - m_dataStart) / m_numChannels;
    const int64_t s = std::clamp<int64_t>(start, 0, total);
    int64_t e = std::min(stop, total);
    if (e <= s) e = total;
    m_rangeStart = m_dataStart + static_cast<int64_t>(m_numChannels) * (s / 8);
    m_rangeEnd = m_dataStart + static_cast<int64_t>(m_numChannels) * (e / 8);
    BuildMarkers();
    Seek(m_rangeStart, 0);
    m_filePosition = m_rangeStart;
    EmptyBuffer();
    m_readError = false;
}

int64_t CDsdiffFileRead::SetCurSamplePosition(int64_t position) {
    if (m_numChannels == 0 || m_entity == nullptr) return 0;
    const int64_t p = std::clamp<int64_t>(position, 0, GetNumSamples());
    int64_t target = m_rangeStart + static_cast<int64_t>(m_numChannels) * (p / 8);
    const int64_t landed = Seek(target, 0);
    if (landed != target) {
        target = m_rangeStart + static_cast<int64_t>(m_numChannels) * ((landed - m_rangeStart) / m_numChannels);
        Seek(target, 0);
    }
    m_filePosition = target;
    EmptyBuffer();
    m_readError = false;
    return GetCurSamplePosition();
}

uint32_t CDsdiffFileRead::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr || m_numChannels == 0 || m_entity == nullptr) return 0;
    const uint16_t numChannels = m_numChannels;
    const uint32_t wanted = count / 8;
    const uint32_t byteOffset = offset / 8;
    uint32_t delivered = 0;
    // The end of the range is the end of a cut-off file: the samples the header promised
    // beyond it are missing, which is a read error, not the end of the song.
    auto atEnd = [this]() {
        if (m_rangeEnd == m_dataEnd && m_dataCutOff) m_readError = true;
    };

    if (DirectReading()) {
        if (!m_readError && wanted > 0) {
            const int64_t remaining = std::max<int64_t>(m_rangeEnd - m_filePosition, 0);
            const auto ask = static_cast<uint32_t>(std::min<int64_t>(wanted, remaining));
            uint32_t got = 0;
            if (ask > 0) {
                if (channels[0] != nullptr) {
                    got = ReadPiece(m_filePosition, channels[0] + byteOffset, ask);
                    if (got < ask) m_readError = true;
                } else {
                    got = ask;  // nowhere to put them: passed over
                }
            }
            m_filePosition += got;
            delivered = got;
            if (delivered < wanted && m_filePosition >= m_rangeEnd) atEnd();
        }
    } else if (!m_buffer.empty()) {
        while (delivered < wanted) {
            const uint32_t frames = (m_validBytes - m_readPosition) / numChannels;
            if (frames > 0) {
                const uint32_t k = std::min(frames, wanted - delivered);
                CDsdUtil::InterleavedToNonInterleaved(m_buffer.data() + m_readPosition, channels, k, numChannels,
                                                      byteOffset + delivered);
                m_readPosition += k * numChannels;
                delivered += k;
                continue;
            }
            if (m_readError) break;
            if (m_filePosition >= m_rangeEnd) {
                atEnd();
                break;
            }
            const auto ask =
                static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(m_buffer.size()), m_rangeEnd - m_filePosition));
            const uint32_t got = ReadPiece(m_filePosition, m_buffer.data(), ask);
            m_filePosition += got;
            m_validBytes = got;
            m_readPosition = 0;
            // The whole frames of a short read are still delivered, then silence follows.
            if (got < ask) m_readError = true;
        }
    }
    CDsdUtil::FillSilence(channels, wanted - delivered, numChannels, byteOffset + delivered, false);
    return 8 * delivered;
}

uint32_t CDsdiffFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    return dsd_float_read::ReadFloats(channels, count, offset, m_numChannels,
                                      [this](uint8_t** bytes, uint32_t n, uint32_t o) {
                                          return CDsdiffFileRead::ReadAudioData(bytes, n, o);
                                      });
}
