#pragma once
#include <cstdint>
#include <vector>

#include "platform/disc/CdText.h"

// The CD-TEXT of an audio CD: titles and performers of the disc (track 0) and its tracks,
// in the user's language where the disc has it (Japanese for a Japanese user, otherwise
// English), falling back to English. One object per lookup; destroying it closes the drive.
class CCdTextInfoRead {
public:
    CCdTextInfoRead();
    ~CCdTextInfoRead();
    CCdTextInfoRead(const CCdTextInfoRead&) = delete;
    CCdTextInfoRead& operator=(const CCdTextInfoRead&) = delete;

    // Opens the disc of the mounted volume of that name and reads its CD-TEXT. 0 on
    // success; non-zero when the volume has no readable CD-TEXT.
    int OpenDrive(const wchar_t* volumeName);
    void CloseDrive();
    // Copy the text of the track (0: the whole disc) into the buffer (at most capacity - 1
    // characters and a terminator) and return its length; 0 leaves the buffer untouched.
    int GetTitle(wchar_t* buffer, int capacity, int track) const;
    int GetPerformer(wchar_t* buffer, int capacity, int track) const;

    uint8_t GetPreferredLanguageCode() const { return m_preferredCode; }

private:
    int GetText(bool title, wchar_t* buffer, int capacity, int track) const;
    int GetBlockText(size_t block, bool title, wchar_t* buffer, int capacity, int track) const;

    uint8_t m_preferredCode;
    size_t m_preferredBlock = 0;
    size_t m_englishBlock = 0;
    std::vector<platform::CdTextBlock> m_blocks;
};
