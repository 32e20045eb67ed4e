/*
 * Keeps a "bext" chunk in memory and moves texts in and out of its fixed-size fields. The
 * constructor leaves an empty chunk with its ID and size set; the setters then fill single fields
 * through setField, and the getters copy them out through getField. The coding history is not
 * taken as given but built as one line from the audio format and an optional text.
 */
#include "BextChunk.h"

#include <cstdio>
#include <cstring>

#include "util/TextUtil.h"

namespace {
constexpr int kLineBufferSize = 1024;

// A null or refused text leaves the field as it was, so an earlier value survives a failed set.
void setField(char* field, int fieldSize, const char* text) {
    if (text == nullptr || CTextUtil::IsNonAsciiIncluded(text)) return;
    CTextUtil::CopyText(field, fieldSize, text, static_cast<int>(std::strlen(text)), true, false, 0);
}

// The field size is passed along because a full field has no terminator to stop at. Without a
// usable buffer nothing is written and the length is 0.
int getField(const char* field, int fieldSize, char* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    return CTextUtil::CopyText(buffer, capacity, field, fieldSize, true, true, 0);
}
}  // namespace

CBextChunk::CBextChunk() { Initialize(); }

void CBextChunk::Initialize() {
    // Zeroing comes first, since it would wipe the ID and size; calling this again also discards
    // the texts set so far.
    std::memset(&m_chunk, 0, sizeof m_chunk);
    CTextUtil::SetID(m_chunk.ckID, "bext");
    m_chunk.ckSize = kBodySize;
}

void CBextChunk::SetDescription(const char* t) { setField(m_chunk.Description, sizeof m_chunk.Description, t); }
void CBextChunk::SetOriginator(const char* t) { setField(m_chunk.Originator, sizeof m_chunk.Originator, t); }
void CBextChunk::SetOriginationDate(const char* t) {
    setField(m_chunk.OriginationDate, sizeof m_chunk.OriginationDate, t);
}
void CBextChunk::SetOriginationTime(const char* t) {
    setField(m_chunk.OriginationTime, sizeof m_chunk.OriginationTime, t);
}

int CBextChunk::GetDescription(char* b, int c) const {
    return getField(m_chunk.Description, sizeof m_chunk.Description, b, c);
}
int CBextChunk::GetOriginator(char* b, int c) const {
    return getField(m_chunk.Originator, sizeof m_chunk.Originator, b, c);
}
int CBextChunk::GetOriginationDate(char* b, int c) const {
    return getField(m_chunk.OriginationDate, sizeof m_chunk.OriginationDate, b, c);
}
int CBextChunk::GetOriginationTime(char* b, int c) const {
    return getField(m_chunk.OriginationTime, sizeof m_chunk.OriginationTime, b, c);
}
int CBextChunk::GetCodingHistory(char* b, int c) const {
    return getField(m_chunk.CodingHistory, sizeof m_chunk.CodingHistory, b, c);
}

// For 44100 Hz, 16 bits, two channels and the text "Test" the line is
// "A=PCM,F=44100,W=16,M=stereo,T=Test," before CR LF. A null text leaves out the T part too.
void CBextChunk::SetCodingHistoryFormatted(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                                           const char* utf8) {
    char mode[16];
    if (numChannels == 2) std::snprintf(mode, sizeof mode, "stereo");
    else if (numChannels == 1) std::snprintf(mode, sizeof mode, "monoral");
    else std::snprintf(mode, sizeof mode, "%dch", static_cast<int>(numChannels));

    // Formatted with bounds: a long text is cut at the line buffer, and the line at the
    // 256-byte field, instead of running past either.
    char line[kLineBufferSize];
    const bool withText = utf8 != nullptr && !CTextUtil::IsNonAsciiIncluded(utf8);
    int length;
    if (withText)
        length = std::snprintf(line, sizeof line, "A=PCM,F=%u,W=%u,M=%s,T=%s,", static_cast<unsigned>(sampleRate),
                               static_cast<unsigned>(bitsPerSample), mode, utf8);
    else
        length = std::snprintf(line, sizeof line, "A=PCM,F=%u,W=%u,M=%s,", static_cast<unsigned>(sampleRate),
                               static_cast<unsigned>(bitsPerSample), mode);
    if (length < 0) length = 0;
    // snprintf returns the length the whole text would have had, which can exceed the buffer. The
    // limit of 1021 leaves indexes 1021 to 1023 for CR, LF and the terminator.
    if (length > kLineBufferSize - 3) length = kLineBufferSize - 3;
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = '\0';
    CTextUtil::CopyText(m_chunk.CodingHistory, sizeof m_chunk.CodingHistory, line, length, true, false, 0);
}
