/*
 * Fills a "bext" chunk for a writer, which reads it through a const pointer. The constructor runs
 * Initialize, so the setters start from zeroed fields, and a text that is refused leaves its field
 * untouched. The coding history line is put together here from the audio format and an optional
 * text.
 */
#include "BextChunkWrite.h"

#include <cstdio>
#include <cstring>

#include "util/TextUtil.h"

void CBextChunkWrite::Initialize() {
    // Must precede the ID and size, which it would otherwise erase. A later call starts the chunk
    // afresh and drops the texts already set.
    std::memset(&m_chunk, 0, sizeof m_chunk);
    std::memcpy(m_chunk.ckID, "bext", 4);
    // The size counts the body only, without the eight bytes of the ID and the size itself.
    m_chunk.ckSize = kBodySize;
}

void CBextChunkWrite::SetAsciiField(char* field, int size, const char* utf8) {
    if (utf8 == nullptr || CTextUtil::IsNonAsciiIncluded(utf8)) return;
    CTextUtil::CopyText(field, size, utf8, static_cast<int>(std::strlen(utf8)), true, false, 0);
}

void CBextChunkWrite::SetDescription(const char* utf8) {
    SetAsciiField(m_chunk.Description, sizeof m_chunk.Description, utf8);
}

void CBextChunkWrite::SetOriginator(const char* utf8) {
    SetAsciiField(m_chunk.Originator, sizeof m_chunk.Originator, utf8);
}

void CBextChunkWrite::SetOriginationDate(const char* utf8) {
    SetAsciiField(m_chunk.OriginationDate, sizeof m_chunk.OriginationDate, utf8);
}

void CBextChunkWrite::SetOriginationTime(const char* utf8) {
    SetAsciiField(m_chunk.OriginationTime, sizeof m_chunk.OriginationTime, utf8);
}

void CBextChunkWrite::SetCodingHistoryFormatted(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                                                const char* utf8) {
    // Large enough for the longest mode: 65535 channels give "65535ch", seven characters and a
    // terminator. Six channels give "6ch".
    char mode[16];
    if (numChannels == 2)
        std::snprintf(mode, sizeof mode, "stereo");
    else if (numChannels == 1)
        std::snprintf(mode, sizeof mode, "monoral");
    else
        std::snprintf(mode, sizeof mode, "%dch", static_cast<int>(numChannels));

    char line[1024];
    // Replaces null, which neither the ASCII test nor %s should be handed.
    const char* text = utf8 != nullptr ? utf8 : "";
    if (CTextUtil::IsNonAsciiIncluded(text))
        std::snprintf(line, sizeof line, "A=PCM,F=%u,W=%u,M=%s,\r\n", static_cast<unsigned>(sampleRate),
                      static_cast<unsigned>(bitsPerSample), mode);
    else
        std::snprintf(line, sizeof line, "A=PCM,F=%u,W=%u,M=%s,T=%s,\r\n", static_cast<unsigned>(sampleRate),
                      static_cast<unsigned>(bitsPerSample), mode, text);
    // The line ends in CR LF, which the ASCII test of the other fields would refuse.
    CTextUtil::CopyText(m_chunk.CodingHistory, sizeof m_chunk.CodingHistory, line,
                        static_cast<int>(std::strlen(line)), true, false, 0);
}
