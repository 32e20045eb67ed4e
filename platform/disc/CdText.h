#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// CD-TEXT language codes of the blocks a disc can carry.
enum : uint8_t {
    kCdTextLanguageNone = 0x00,
    kCdTextLanguageEnglish = 0x09,
    kCdTextLanguageKorean = 0x65,
    kCdTextLanguageJapanese = 0x69,
    kCdTextLanguageChinese = 0x75,
};

// One language block of a disc's CD-TEXT: titles and performers by track, 0 standing for
// the whole disc, 1 to 99 for the tracks. Texts are UTF-8.
struct CdTextBlock {
    uint8_t languageCode = kCdTextLanguageNone;
    std::map<int, std::string> titles;
    std::map<int, std::string> performers;
    // Texts the disc gives as bytes in the encoding of the block's language (the reader
    // decodes them); a track has either a text or bytes for each kind.
    std::map<int, std::string> titleBytes;
    std::map<int, std::string> performerBytes;
};

// A disc carries at most eight blocks; tracks run from 1 to 99.
constexpr size_t kMaxCdTextBlocks = 8;
constexpr int kMaxCdTextTrack = 99;

// The simulated drive: a mounted audio CD is a folder under volumesRoot() holding its AIFC
// track files, and its CD-TEXT is the description file of this name in that folder.
extern const char* const kCdTextFileName;

// Reads the CD-TEXT of the disc mounted as the named volume (a folder name directly under
// volumesRoot()). 0 when at least one block was read; 1 when there is no such volume, it
// has no CD-TEXT, or its CD-TEXT cannot be read. blocks is cleared first.
int readCdText(const std::string& volumeName, std::vector<CdTextBlock>& blocks);

// Parses a CD-TEXT description (the format of README.md). Lines that do not parse are
// passed over; the result is the blocks found (none for a text without blocks).
std::vector<CdTextBlock> parseCdText(const std::string& text);

// The language code of a language name as the disc-recording service gives it: "" none,
// names beginning with "en" English, "ko", "ja", "zh"; anything else 0.
uint8_t cdTextLanguageCode(const std::string& name);

}  // namespace platform
