/*
 * Opens a RIFF/WAVE file, checks its format and hands out its samples per channel, along with
 * texts, markers and a front cover. OpenPostProc drives the set-up: the format chunk comes first
 * because its block align turns bytes into frames everywhere else, then the data range, then the
 * optional metadata. Reading goes through one buffer of whole frames, and the sample position is
 * worked out from the file position and that buffer's two counters. Code that moves the file
 * position must therefore restore it or reset the buffer. The extract range limits what is read,
 * and markers are counted from its start.
 */
#include "WavFileRead.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ID3v2ReadFactory.h"
#include "ID3v2_3Read.h"
#include "util/DataUtil.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"

namespace {
// The standard media sub-type GUID ends in these bytes; Data2 is 0 and Data3 16.
constexpr uint8_t kSubFormatTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Counted in wchar_t characters, not bytes; the tag readers get this count as their limit.
constexpr int kWavImportBufferSize = 1024;
// Cue points read per file access while building the markers.
constexpr uint32_t kCuePointsPerRead = 256;

// Needs 24 readable bytes at p: six 4-byte fields, with the numbers in little-endian order. The
// chunk ID is copied byte for byte, since it is text and has no terminating zero.
void decodeCuePoint(const uint8_t* p, CWavFormat::CuePointData& point) {
    point.dwIdentifier = static_cast<uint32_t>(CDataUtil::LittleEndian(p, 4));
    point.dwPosition = static_cast<uint32_t>(CDataUtil::LittleEndian(p + 4, 4));
    std::memcpy(point.fccChunk, p + 8, 4);
    point.dwChunkStart = static_cast<uint32_t>(CDataUtil::LittleEndian(p + 12, 4));
    point.dwBlockStart = static_cast<uint32_t>(CDataUtil::LittleEndian(p + 16, 4));
    point.dwSampleOffset = static_cast<uint32_t>(CDataUtil::LittleEndian(p + 20, 4));
}

// Ties the four-character ID of an INFO sub-chunk to the metadata field that receives its text.
struct InfoTextField {
    const char* id;
    MetadataTag::MetadataText field;
};
// SetupInfoTexts walks this table, so supporting another INFO text takes one more row. The ICRD
// date is provisional: a recording date in the ID3v2 tag replaces it later.
constexpr InfoTextField kInfoTexts[] = {
    {"INAM", MetadataTag::kMetadataTitle},    {"IART", MetadataTag::kMetadataArtist},
    {"IPRD", MetadataTag::kMetadataAlbum},    {"IGNR", MetadataTag::kMetadataGenre},
    {"IARL", MetadataTag::kMetadataLocation}, {"ISFT", MetadataTag::kMetadataEncodingDevice},
    {"ICRD", MetadataTag::kMetadataRecDate},
};
}  // namespace

CWavFileRead::CWavFileRead() = default;

// The qualified call makes plain that this class's own CloseFile runs, as virtual dispatch in a
// destructor does not reach a derived class. CloseFile only zeroes the buffer, so its memory is
// given up separately here.
CWavFileRead::~CWavFileRead() {
    CWavFileRead::CloseFile();
    m_readBuffer.clear();
    m_readBuffer.shrink_to_fit();
}

// Without an entity every number reads as 0. Callers cast the 64-bit result to the width of the
// field they read.
int64_t CWavFileRead::ReadData(int byteCount) { return m_entity ? m_entity->ReadDataLittleEndian(byteCount) : 0; }

// Puts format fields, chunk positions, buffer counters and metadata back to their starting values,
// so that nothing of one file shows up in the next. A chunk position of 0 stands for "absent",
// which works because a chunk body cannot start at the beginning of a RIFF file.
void CWavFileRead::ResetState() {
    CWavFormat::Initialize();
    m_metadataTag.Clear();
    std::fill(m_readBuffer.begin(), m_readBuffer.end(), 0);
    m_readBufferFilled = 0;
    m_readBufferConsumed = 0;
    m_riffBodyStart = 0;
    m_dataStart = 0;
    m_dataEnd = 0;
    m_extractStart = 0;
    m_extractEnd = 0;
    m_listInfoStart = 0;
    m_listEnd = 0;
    m_cuePointsStart = 0;
    m_cueEnd = 0;
    m_id3Start = 0;
    m_id3End = 0;
    m_readError = false;
    m_markers.clear();
    // A picture of the previous file must not be reported for the next one.
    m_attachedPictureSize = 0;
    m_hasPicture = false;
}

// Can be called with no file open: the close is skipped and the state is reset all the same.
// OpenPostProc relies on this in its failure paths.
void CWavFileRead::CloseFile() {
    if (m_entity != nullptr && m_entity->IsFileOpen()) Close();
    ResetState();
}

// The per-channel size of 3072 divides by 2, 3 and 4 bytes per sample, so it holds whole frames at
// each accepted bit depth.
uint32_t CWavFileRead::ReadBufferSize() const {
    if (m_blockAlign == 0) return 0;
    // At least a whole piece of frames, so that one read fetches 64 KiB or more.
    const uint64_t wanted = std::max<uint64_t>(static_cast<uint64_t>(m_numChannels) * kReadBufferBytesPerChannel,
                                               CAbstractFile::PieceBytesOf(m_blockAlign));
    if (wanted <= kMaxReadBufferBytes) return static_cast<uint32_t>(wanted);
    // Rounded down to whole frames. With 342 channels of 16 bits, 1050624 bytes are wanted and the
    // block align is 684, so the result is 1533 * 684 = 1048572 bytes.
    return kMaxReadBufferBytes / m_blockAlign * m_blockAlign;
}

// Drops buffered audio after a seek; otherwise the next read would still deliver frames from the
// old place. The size of the buffer stays.
void CWavFileRead::ResetReadBuffer() {
    std::fill(m_readBuffer.begin(), m_readBuffer.end(), 0);
    m_readBufferFilled = 0;
    m_readBufferConsumed = 0;
}

// Returns 0 on success, 4 when the RIFF/WAVE IDs or usable audio data are absent, and 3 when the
// format chunk is absent or not supported. Each failure closes the file first.
int CWavFileRead::OpenPostProc() {
    Seek(0, 0);
    char riffId[4] = {};
    char form[4] = {};
    Read(riffId, 4);
    const auto riffSize = static_cast<uint32_t>(ReadData(4));
    Read(form, 4);
    if (!CTextUtil::CompID(riffId, "RIFF") || !CTextUtil::CompID(form, "WAVE")) {
        CloseFile();
        return 4;
    }
    m_riffChunkSize = riffSize;
    // The first chunk follows the RIFF ID, the size and the form type, 4 bytes each. Searches for
    // top-level chunks start here.
    m_riffBodyStart = 12;

    if (!ReadFormatChunk()) {
        CloseFile();
        return 3;
    }

    // Starting over from the first chunk finds the data chunk even when it lies before the format
    // chunk.
    Seek(m_riffBodyStart, 0);
    if (FindChunk8("data", -1) == 0) {
        CloseFile();
        return 4;
    }
    Read(m_dataChunkID, 4);
    m_dataChunkSize = static_cast<uint32_t>(ReadData(4));
    if (m_dataChunkSize == 0) {
        CloseFile();
        return 4;
    }
    m_dataStart = Tell();
    // The size is believed only as far as the file reaches, in whole frames: programs
    // writing to a pipe leave 0xFFFFFFFF, and a cut-off file claims more than it holds.
    const int64_t available = std::max<int64_t>(GetFileSize() - m_dataStart, 0);
    // With 1003 bytes available and a block align of 4, a claimed 0xFFFFFFFF becomes 1000. The
    // cast cannot overflow, as the available size is smaller than a 32-bit value here, and
    // ReadFormatChunk has ruled out a block align of 0. A size that fits the file is kept
    // unrounded; GetNumSamples and the reading loop leave out a trailing partial frame.
    if (m_dataChunkSize > available) m_dataChunkSize = static_cast<uint32_t>(available - available % m_blockAlign);
    // Checked again because the cut above gives 0 when the file ends before one whole frame.
    if (m_dataChunkSize == 0) {
        CloseFile();
        return 4;
    }
    m_dataEnd = m_dataStart + m_dataChunkSize;
    m_extractStart = m_dataStart;
    m_extractEnd = m_dataEnd;

    // The order matters: the chunk positions must be known before texts and markers are read, and
    // the extract range set above decides which markers count. The file's time stamp serves as the
    // date only if neither INFO nor the tag supplied one.
    if (!m_skipMetaData) {
        FindMetadataChunks();
        SetupMetaData();
        if (!m_metadataTag.IsRecDateAvailable()) UseFileTimeStampAsRecDate();
        SetupPlayerMarkers();
    }

    // The metadata search has moved the file position, so it goes back to the first frame before
    // any audio is read.
    Seek(m_extractStart, 0);
    m_readBuffer.assign(ReadBufferSize(), 0);
    m_readBufferFilled = 0;
    m_readBufferConsumed = 0;
    m_readError = false;
    return 0;
}

// Fills the format fields and accepts only combinations that the decoder calls below can be given.
// The fields keep what was read even on false; OpenPostProc then clears them through CloseFile.
bool CWavFileRead::ReadFormatChunk() {
    Seek(m_riffBodyStart, 0);
    // The returned length includes the 8-byte chunk header, so 24 means the 16 bytes of basic
    // fields are there. The search leaves the file position on the chunk ID, which is read next.
    if (FindChunk8("fmt ", -1) < 24) return false;
    Read(m_fmtChunkID, 4);
    m_fmtChunkSize = static_cast<uint32_t>(ReadData(4));
    m_formatTag = static_cast<uint16_t>(ReadData(2));
    m_numChannels = static_cast<uint16_t>(ReadData(2));
    m_sampleRate = static_cast<uint32_t>(ReadData(4));
    m_avgBytesPerSec = static_cast<uint32_t>(ReadData(4));
    m_blockAlign = static_cast<uint16_t>(ReadData(2));
    m_bitsPerSample = static_cast<uint16_t>(ReadData(2));

    // Computed in 64 bits: a product that wraps around could otherwise match a stored
    // block align of 0 and later divide by it.
    const uint64_t bytesPerSample = m_bitsPerSample / 8;
    // For 24-bit stereo at 44100 Hz the block align must be 3 * 2 = 6 and the byte rate 6 * 44100
    // = 264600.
    if (m_blockAlign != bytesPerSample * m_numChannels) return false;
    if (m_avgBytesPerSec != bytesPerSample * m_sampleRate * m_numChannels) return false;

    if (m_formatTag == kFormatTagExtensible) {
        // An extensible body has 16 basic bytes, 8 skipped below, and a 16-byte sub-format GUID.
        if (m_fmtChunkSize < 40) return false;
        Jump(8);  // extension size, valid bits and channel mask are not used
        const auto data1 = static_cast<uint32_t>(ReadData(4));
        const auto data2 = static_cast<uint16_t>(ReadData(2));
        const auto data3 = static_cast<uint16_t>(ReadData(2));
        uint8_t tail[8] = {};
        Read(tail, 8);
        if (data2 != 0 || data3 != 16 || std::memcmp(tail, kSubFormatTail, 8) != 0) return false;
        // The tag is replaced by the plain one, so the checks below and IsFloatingPoint need not
        // know about the extensible form.
        if (data1 == kFormatTagPcm) m_formatTag = kFormatTagPcm;
        else if (data1 == kFormatTagFloat) m_formatTag = kFormatTagFloat;
        else return false;
    }

    switch (m_bitsPerSample) {
    case 16:
    case 24:
        if (m_formatTag != kFormatTagPcm) return false;
        break;
    case 32:
        if (m_formatTag != kFormatTagPcm && m_formatTag != kFormatTagFloat) return false;
        break;
    default:
        return false;
    }
    // A rate of 0 would make every time computation of the callers divide by zero.
    return m_numChannels != 0 && m_sampleRate != 0;
}

// Only positions are recorded; the contents are read later. The file position is left wherever the
// last search ended.
void CWavFileRead::FindMetadataChunks() {
    m_listInfoStart = m_listEnd = 0;
    m_cuePointsStart = m_cueEnd = 0;
    m_id3Start = m_id3End = 0;
    const int64_t fileSize = GetFileSize();

    Seek(m_riffBodyStart, 0);
    int64_t length = FindChunk8WithType("LIST", "INFO", -1);
    if (length > 0) {
        const int64_t chunkStart = Tell();
        // Skips the ID, the size and the "INFO" type, to land on the first sub-chunk.
        m_listInfoStart = chunkStart + 12;
        m_listEnd = std::min(chunkStart + length, fileSize);
    }

    Seek(m_riffBodyStart, 0);
    length = FindChunk8("cue ", -1);
    if (length > 0) {
        const int64_t chunkStart = Tell();
        // Skips the 8-byte header and the 4-byte point count. A chunk at 100 with two points is 60
        // bytes long: the points run from 112 to 160, and 48 / 24 gives 2.
        m_cuePointsStart = chunkStart + 12;
        // A size beyond the end of the file must not turn into millions of points to read.
        m_cueEnd = std::max(m_cuePointsStart, std::min(chunkStart + length, fileSize));
    }

    // An "id3 " sub-chunk of the LIST/INFO chunk or a top-level chunk after it; failing
    // that, a top-level chunk anywhere, so that a tag is found also without LIST/INFO.
    Seek(m_listInfoStart != 0 ? m_listInfoStart : m_riffBodyStart, 0);
    length = FindChunk8("id3 ", -1);
    if (length == 0 && m_listInfoStart != 0) {
        Seek(m_riffBodyStart, 0);
        length = FindChunk8("id3 ", -1);
    }
    if (length > 0) {
        const int64_t chunkStart = Tell();
        m_id3Start = chunkStart + 8;
        m_id3End = chunkStart + length;
    }
}

bool CWavFileRead::ReadInfoText(const char* id, std::string& text) {
    text.clear();
    if (m_listInfoStart == 0 || m_listEnd <= m_listInfoStart) return false;
    const int64_t saved = Tell();
    Seek(m_listInfoStart, 0);
    bool found = false;
    // The limit keeps the search inside the LIST chunk, so that a chunk after it with the same ID
    // is not taken for a text.
    if (FindChunk8(id, m_listEnd - m_listInfoStart) > 0) {
        Jump(4);
        const auto size = static_cast<uint32_t>(ReadData(4));
        char buffer[kMaxInfoTextBytes + 1] = {};
        // At most 1023 bytes go into the zeroed 1024-byte buffer, so a zero follows even a text
        // stored without one. Longer texts are cut.
        Read(buffer, std::min(size, kMaxInfoTextBytes));
        text = buffer;
        found = true;
    }
    Seek(saved, 0);
    return found;
}

void CWavFileRead::SetupInfoTexts(bool onlyIntoEmpty) {
    if (m_listInfoStart == 0) return;
    std::string text;
    for (const auto& entry : kInfoTexts) {
        if (onlyIntoEmpty && !m_metadataTag.IsEmpty(entry.field)) continue;
        if (!ReadInfoText(entry.id, text)) continue;
        if (CTextUtil::IsNonAsciiIncluded(text.c_str())) continue;
        m_metadataTag.SetMetadataText(entry.field, text, true);
    }
}

// The INFO texts go in first because FillEmptyTextWithID3v2 checks which fields are still empty.
void CWavFileRead::SetupMetaData() {
    m_metadataTag.Clear();
    SetupInfoTexts(false);
    // The tag is read also when the file has no LIST/INFO chunk: a top-level "id3 "
    // chunk (as other programs write it) carries the texts of such files.
    SetupID3v2Metadata();
}

void CWavFileRead::SetupID3v2Metadata() {
    if (m_id3Start == 0) return;
    const std::wstring path = GetFilePathW();
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), m_id3Start));
    if (!reader) return;
    FillEmptyTextWithID3v2(reader.get());
    m_metadataTag.ImportID3v2URLLinkFrames(reader.get());
    // A call without a buffer asks only for the size of the picture; ReadAttachedPicture fetches
    // the bytes when they are wanted.
    const uint32_t pictureSize = reader->ReadImageFrontCover(nullptr, 0);
    if (pictureSize > 0) {
        // The picture path names the audio file itself, as the cover is embedded in it.
        m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPictureFilePath, path, false);
        m_attachedPictureSize = pictureSize;
        m_hasPicture = true;
    }
}

// Each table row pairs a member function of the tag reader with its target field. A field is
// stored only when the reader returns more than 0, so a missing frame does not wipe out a text
// already there.
void CWavFileRead::FillEmptyTextWithID3v2(CID3v2Read* reader) {
    if (reader == nullptr) return;
    using Read = int (CID3v2Read::*)(wchar_t*, int);
    struct Step {
        Read read;
        MetadataTag::MetadataText field;
    };
    // The INFO texts win over these.
    static const Step kIntoEmpty[] = {
        {&CID3v2Read::ReadAlbum, MetadataTag::kMetadataAlbum},
        {&CID3v2Read::ReadTitle, MetadataTag::kMetadataTitle},
        {&CID3v2Read::ReadAlbumArtist, MetadataTag::kMetadataAlbumArtist},
        {&CID3v2Read::ReadGenre, MetadataTag::kMetadataGenre},
        {&CID3v2Read::ReadArtist, MetadataTag::kMetadataArtist},
        {&CID3v2Read::ReadEncodingDevice, MetadataTag::kMetadataEncodingDevice},
        {&CID3v2Read::ReadTrackNumber, MetadataTag::kMetadataTrackNumber},
    };
    // The tag wins over whatever is there.
    static const Step kAlways[] = {
        {&CID3v2Read::ReadRecDateFormatted, MetadataTag::kMetadataRecDate},
        {&CID3v2Read::ReadRecTimeFormatted, MetadataTag::kMetadataRecTime},
        {&CID3v2Read::ReadDiscNumber, MetadataTag::kMetadataDiscNumber},
        {&CID3v2Read::ReadSortAlbum, MetadataTag::kMetadataSortAlbum},
        {&CID3v2Read::ReadSortTitle, MetadataTag::kMetadataSortTitle},
        {&CID3v2Read::ReadSortAlbumArtist, MetadataTag::kMetadataSortAlbumArtist},
        {&CID3v2Read::ReadSortArtist, MetadataTag::kMetadataSortArtist},
        {&CID3v2Read::ReadTrackReplayGain, MetadataTag::kMetadataTrackReplayGain},
        {&CID3v2Read::ReadPeakTrackAmplitude, MetadataTag::kMetadataPeakTrackAmplitude},
        {&CID3v2Read::ReadAlbumReplayGain, MetadataTag::kMetadataAlbumReplayGain},
        {&CID3v2Read::ReadPeakAlbumAmplitude, MetadataTag::kMetadataPeakAlbumAmplitude},
    };
    wchar_t buffer[kWavImportBufferSize];
    for (const auto& step : kIntoEmpty) {
        if (!m_metadataTag.IsEmpty(step.field)) continue;
        std::fill(buffer, buffer + kWavImportBufferSize, L'\0');
        if ((reader->*step.read)(buffer, kWavImportBufferSize) > 0) m_metadataTag.SetMetadataTextW(step.field, buffer, true);
    }
    for (const auto& step : kAlways) {
        std::fill(buffer, buffer + kWavImportBufferSize, L'\0');
        if ((reader->*step.read)(buffer, kWavImportBufferSize) > 0) m_metadataTag.SetMetadataTextW(step.field, buffer, true);
    }
    if (reader->GetID3v2Version() >= 0x0300) {
        // ISRC and publisher are read through the CID3v2_3Read interface, hence the cast; a reader
        // of another type skips them. Like the second table, they replace what is there.
        if (auto* reader23 = dynamic_cast<CID3v2_3Read*>(reader)) {
            std::fill(buffer, buffer + kWavImportBufferSize, L'\0');
            if (reader23->ReadISRC(buffer, kWavImportBufferSize) > 0)
                m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataISRC, buffer, true);
            std::fill(buffer, buffer + kWavImportBufferSize, L'\0');
            if (reader23->ReadPublisher(buffer, kWavImportBufferSize) > 0)
                m_metadataTag.SetMetadataTextW(MetadataTag::kMetadataPublisher, buffer, true);
        }
    }
}

bool CWavFileRead::ReadCuePointData(uint32_t index, CuePointData& point) {
    if (m_cuePointsStart == 0 || m_cueEnd <= m_cuePointsStart) return false;
    // The index is widened to 64 bits before the multiplication, so a large one cannot wrap around
    // into the chunk. With points from 112 to 160, index 2 starts at 160 and is refused below.
    const int64_t at = m_cuePointsStart + static_cast<int64_t>(index) * kCuePointDataSize;
    if (at + kCuePointDataSize > m_cueEnd) return false;
    const int64_t saved = Tell();
    Seek(at, 0);
    uint8_t raw[kCuePointDataSize] = {};
    const bool ok = Read(raw, kCuePointDataSize) == kCuePointDataSize;
    // Restored even after a failed read, because ReadAudioData goes on from the current file
    // position. The caller's point is written only on success.
    Seek(saved, 0);
    if (ok) decodeCuePoint(raw, point);
    return ok;
}

// Rebuilds the markers for the current extract range, so it must run after that range has been
// set. They keep the order of the chunk, duplicates included.
void CWavFileRead::SetupPlayerMarkers() {
    m_markers.clear();
    if (m_cuePointsStart == 0 || m_cueEnd <= m_cuePointsStart) return;
    // The point count stored in the chunk is not used: the chunk's size decides.
    uint64_t remaining = static_cast<uint64_t>(m_cueEnd - m_cuePointsStart) / kCuePointDataSize;
    const int64_t absStart = GetAbsStartSample();
    const int64_t absEnd = absStart + GetNumSamples();
    const int64_t saved = Tell();
    Seek(m_cuePointsStart, 0);
    uint8_t raw[kCuePointsPerRead * kCuePointDataSize];
    while (remaining > 0) {
        const auto points = static_cast<uint32_t>(std::min<uint64_t>(remaining, kCuePointsPerRead));
        const uint32_t got = Read(raw, points * kCuePointDataSize) / kCuePointDataSize;
        for (uint32_t i = 0; i < got; ++i) {
            CuePointData point;
            decodeCuePoint(raw + i * kCuePointDataSize, point);
            const int64_t offset = point.dwSampleOffset;
            // Cue offsets count from the start of the data, markers from the start of the extract.
            // For an extract of frames 1000 to 5000, an offset of 1500 becomes marker 500, while
            // 5000 is already outside.
            if (offset >= absStart && offset < absEnd) m_markers.push_back(static_cast<uint64_t>(offset - absStart));
        }
        // A short read means the file gives no more; the points decoded so far are kept.
        if (got < points) break;
        remaining -= points;
    }
    Seek(saved, 0);
}

// Frames in the extract range, not in the whole data chunk; the division drops a trailing partial
// frame.
int64_t CWavFileRead::GetNumSamples() const {
    if (m_blockAlign == 0 || m_extractEnd <= m_extractStart) return 0;
    return (m_extractEnd - m_extractStart) / m_blockAlign;
}

int64_t CWavFileRead::GetAbsStartSample() const {
    if (m_blockAlign == 0 || m_extractStart <= m_dataStart) return 0;
    return (m_extractStart - m_dataStart) / m_blockAlign;
}

int64_t CWavFileRead::GetCurSamplePosition() const {
    if (m_blockAlign == 0 || m_entity == nullptr) return 0;
    // The file position is ahead of the caller by the bytes still waiting in the buffer. With an
    // extract start of 44, a position of 65580, 65536 bytes filled and 400 consumed, 400 bytes
    // remain, which is frame 100 at a block align of 4.
    const int64_t bytes = Tell() + m_readBufferConsumed - m_readBufferFilled - m_extractStart;
    return bytes > 0 ? bytes / m_blockAlign : 0;
}

// Positions count from the extract start. The end itself is allowed; a read from there delivers 0
// frames and fills the request with silence.
int64_t CWavFileRead::SetCurSamplePosition(int64_t position) {
    if (m_blockAlign == 0) return 0;
    position = std::clamp<int64_t>(position, 0, GetNumSamples());
    const int64_t target = m_extractStart + position * m_blockAlign;
    const int64_t landed = Seek(target, 0);
    if (landed != target) {
        // Back to a whole frame from the extract start.
        const int64_t frames = landed > m_extractStart ? (landed - m_extractStart) / m_blockAlign : 0;
        Seek(m_extractStart + frames * m_blockAlign, 0);
    }
    // Must come before GetCurSamplePosition, which would otherwise subtract the bytes of the old
    // buffer.
    ResetReadBuffer();
    m_readError = false;
    return GetCurSamplePosition();
}

// Limits reading to frames start up to, but not including, stop. With data at 44 and a block align
// of 4, frames 200 to 500 give bytes 844 to 2044. A stop that is not beyond start means up to the
// end of the data.
void CWavFileRead::ExtractData(int64_t start, int64_t stop) {
    if (m_blockAlign == 0) return;
    const int64_t frames = m_dataChunkSize / m_blockAlign;
    start = std::clamp<int64_t>(start, 0, frames);
    stop = std::min(stop, frames);
    m_extractStart = m_dataStart + start * m_blockAlign;
    m_extractEnd = start < stop ? m_dataStart + stop * m_blockAlign : m_dataEnd;
    if (!m_skipMetaData) SetupPlayerMarkers();
    Seek(m_extractStart, 0);
    ResetReadBuffer();
    m_readError = false;
}

// Alternates between decoding what the buffer holds and refilling it, until the request is met,
// the range ends or a read falls short. Returns the frames really read; the rest of the request is
// filled with silence, so a caller must use the result to recognise the end.
uint32_t CWavFileRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    uint32_t delivered = 0;
    const uint32_t bufferSize = static_cast<uint32_t>(m_readBuffer.size());
    if (m_blockAlign != 0 && bufferSize >= m_blockAlign && m_entity != nullptr) {
        const bool isFloat = m_formatTag == kFormatTagFloat;
        while (delivered < count) {
            if (m_readBufferConsumed < m_readBufferFilled) {
                const uint32_t frames =
                    std::min((m_readBufferFilled - m_readBufferConsumed) / m_blockAlign, count - delivered);
                if (frames == 0) {
                    // Marking the remainder as used lets the loop go on to a refill instead of
                    // repeating with 0 frames.
                    m_readBufferConsumed = m_readBufferFilled;  // never a partial frame
                    continue;
                }
                const uint32_t at = offset + delivered;
                CPcmUtil::DecodeStreamLsb1(m_readBuffer.data() + m_readBufferConsumed, channels, frames, m_numChannels,
                                           m_bitsPerSample, at);
                if (isFloat) {
                    // The unpacked words are float bit patterns; turned into integers in place.
                    CPcmUtil::FloatToSignedInt(reinterpret_cast<const float* const*>(channels), channels, frames,
                                               m_numChannels, at, at);
                }
                m_readBufferConsumed += frames * m_blockAlign;
                delivered += frames;
                continue;
            }
            // After a short read nothing more arrives until a seek or a new range.
            if (m_readError) break;
            const int64_t position = Tell();
            if (position < 0 || position >= m_extractEnd) break;
            // Stops at the extract end, so that chunks after the audio are not decoded as samples.
            const auto want = static_cast<uint32_t>(std::min<int64_t>(m_extractEnd - position, bufferSize));
            const uint32_t got = ReadPiece(position, m_readBuffer.data(), want);
            // The whole frames that did arrive are delivered before the silence.
            m_readBufferFilled = got - got % m_blockAlign;
            m_readBufferConsumed = 0;
            if (got < want) m_readError = true;
        }
    }
    if (delivered < count) CPcmUtil::FillSilence(channels, count - delivered, m_numChannels, offset + delivered);
    return delivered;
}

uint32_t CWavFileRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    // Both sample types are 4 bytes wide, so the caller's float arrays take the integers first and
    // are converted in place. Float files pass through integers here too.
    auto** integers = reinterpret_cast<int32_t**>(channels);
    const uint32_t delivered = ReadAudioData(integers, count, offset);
    // Only delivered frames are converted; an integer zero has the same bits as 0.0f, so the
    // silence after them is already right.
    CPcmUtil::SignedIntToFloat(integers, channels, delivered, m_numChannels, offset, offset);
    return delivered;
}

// Opens the tag anew for each call, since no reader is kept after the set-up. Without a cover in
// the tag the base class answers instead.
uint32_t CWavFileRead::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    if (!m_hasPicture || m_id3Start == 0) return CPcmFileReadBase::ReadAttachedPicture(buffer, size);
    const std::wstring path = GetFilePathW();
    std::unique_ptr<CID3v2Read> reader(HighcrestFileUtil::CreateID3v2ReadObject(path.c_str(), m_id3Start));
    if (!reader) return 0;
    return reader->ReadImageFrontCover(buffer, size);
}
