// The in-memory builders of the trailing DSDIFF chunks ("COMT" and "DIIN").
#include <cstdint>
#include <limits>
#include <string>

#include "DsdiffFileWrite.h"
#include "util/TextUtil.h"

namespace {

// The chunks carry plain ASCII: a text with anything else is left out, not converted.
bool toPrintableAscii(const std::wstring& text, std::string& out) {
    if (text.empty() || CTextUtil::IsNonAsciiIncluded(text.c_str())) return false;
    out.assign(text.begin(), text.end());
    return true;
}

// The buffer's positions are 32-bit: refuse an addition that would pass that limit, so
// that a chunk never holds a size field that disagrees with its contents.
bool fits(const CBinaryFileWriteBuffer& buffer, uint64_t more) {
    return static_cast<uint64_t>(buffer.GetBufFilledSize()) + more <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

void CDsdiffFileWrite::CCommentsChunkCreate::Clear() {
    CBinaryFileWriteBuffer::Clear();
    m_numComments = 0;
    Write("COMT", 4);
    WriteData(4, 8);
    WriteData(0, 2);
}

bool CDsdiffFileWrite::CCommentsChunkCreate::AddComment(const std::wstring& text, uint16_t type, uint16_t reference,
                                                        uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
                                                        uint8_t minutes) {
    std::string ascii;
    if (!toPrintableAscii(text, ascii)) return false;
    if (m_numComments == std::numeric_limits<uint16_t>::max()) return false;
    const uint64_t length = ascii.size();
    const uint64_t padded = length + (length & 1);
    if (length > std::numeric_limits<uint32_t>::max() || !fits(*this, 14 + padded)) return false;

    MoveToEnd();
    if (year == 0) {
        // An unknown date is no date at all, not year 0 of a known month.
        WriteData(0, 2);
        WriteData(0, 4);
    } else {
        WriteData(year, 2);
        WriteData(month, 1);
        WriteData(day, 1);
        WriteData(hour, 1);
        WriteData(minutes, 1);
    }
    WriteData(type, 2);
    WriteData(reference, 2);
    WriteData(static_cast<int64_t>(length), 4);
    Write(ascii.data(), static_cast<uint32_t>(length));
    if (length & 1) WriteData(0, 1);

    ++m_numComments;
    Seek(4);
    WriteData(static_cast<int64_t>(GetBufFilledSize()) - 12, 8);
    WriteData(m_numComments, 2);
    MoveToEnd();
    return true;
}

void CDsdiffFileWrite::CEditedMasterInformationChunkCreate::Clear() {
    CBinaryFileWriteBuffer::Clear();
    Write("DIIN", 4);
    WriteData(0, 8);
}

void CDsdiffFileWrite::CEditedMasterInformationChunkCreate::UpdateSize() {
    Seek(4);
    WriteData(static_cast<int64_t>(GetBufFilledSize()) - 12, 8);
    MoveToEnd();
}

bool CDsdiffFileWrite::CEditedMasterInformationChunkCreate::CreateTextChunk(const std::wstring& text,
                                                                            const char* chunkID) {
    std::string ascii;
    if (chunkID == nullptr || !toPrintableAscii(text, ascii)) return false;
    const uint64_t length = ascii.size();
    const uint64_t padded = length + (length & 1);
    if (length > std::numeric_limits<uint32_t>::max() || !fits(*this, 16 + padded)) return false;

    MoveToEnd();
    Write(chunkID, 4);
    WriteData(static_cast<int64_t>(padded + 4), 8);
    WriteData(static_cast<int64_t>(length), 4);
    Write(ascii.data(), static_cast<uint32_t>(length));
    if (length & 1) WriteData(0, 1);
    UpdateSize();
    return true;
}

bool CDsdiffFileWrite::CEditedMasterInformationChunkCreate::SetMarker(uint16_t hours, uint8_t minutes,
                                                                      uint8_t seconds, uint32_t samples, int32_t offset,
                                                                      uint16_t markerType, uint16_t markerChannel,
                                                                      uint16_t trackFlags, const std::string& text) {
    const uint64_t length = text.size();
    const uint64_t padded = length + (length & 1);
    if (length > std::numeric_limits<uint32_t>::max() || !fits(*this, 34 + padded)) return false;

    MoveToEnd();
    Write("MARK", 4);
    WriteData(static_cast<int64_t>(22 + padded), 8);
    WriteData(hours, 2);
    WriteData(minutes, 1);
    WriteData(seconds, 1);
    WriteData(samples, 4);
    WriteData(offset, 4);
    WriteData(markerType, 2);
    WriteData(markerChannel, 2);
    WriteData(trackFlags, 2);
    WriteData(static_cast<int64_t>(length), 4);
    if (length != 0) {
        Write(text.data(), static_cast<uint32_t>(length));
        if (length & 1) WriteData(0, 1);
    }
    UpdateSize();
    return true;
}
