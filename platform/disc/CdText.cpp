/*
 * Finds the CD-TEXT of a volume and turns its line-based description into language blocks.
 * readCdText takes the blocks from the drive's disc information, or, for a simulated disc, loads
 * the description file and passes it to parseCdText. The parser keeps one current block that text
 * lines are added to, and skips lines it cannot use instead of failing.
 */
#include "CdText.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CdioDisc.h"
#include "DiscBackend.h"
#include "platform/system/Volumes.h"

namespace platform {

// Including CdText.h first matters: its extern declaration gives this constant external linkage.
const char* const kCdTextFileName = ".cdtext";

namespace {

// The whole CD-TEXT area of a disc is far smaller (eight blocks of at most 256 packs of 18
// bytes); anything larger is not a CD-TEXT description.
constexpr std::streamoff kMaxDescriptionBytes = 256 * 1024;

// Takes one or two digits, 0 to 99, so "07" is 7 and "100" is refused. The length check also keeps
// atoi within range.
bool parseTrack(const std::string& text, int& track) {
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    track = std::atoi(text.c_str());
    return track <= kMaxCdTextTrack;
}

// Hex digits, pairs optionally separated by blanks, decoded in place.
bool parseHex(std::string& text) {
    std::string bytes;
    // The first digit of an unfinished pair, or -1 between pairs.
    int high = -1;
    for (const char c : text) {
        if (c == ' ') continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    // An odd number of digits fails. text is replaced only after this check, so a failure leaves
    // it as it was.
    if (high >= 0) return false;
    text = std::move(bytes);
    return true;
}

}  // namespace

uint8_t cdTextLanguageCode(const std::string& name) {
    if (name.empty()) return kCdTextLanguageNone;
    // Only English matches by prefix: "en-GB" is English, while "ja-JP" falls through to 0.
    if (name.rfind("en", 0) == 0) return kCdTextLanguageEnglish;
    if (name == "ko") return kCdTextLanguageKorean;
    if (name == "ja") return kCdTextLanguageJapanese;
    if (name == "zh") return kCdTextLanguageChinese;
    return 0;
}

std::vector<CdTextBlock> parseCdText(const std::string& text) {
    std::vector<CdTextBlock> blocks;
    bool inBlock = false;  // false also after the eighth block: the rest is passed over
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // "TITLE 3 My Song" splits into the key TITLE, track 3 and the value "My Song". A bare
        // "BLOCK" has an empty rest and so no language.
        const size_t keyEnd = line.find(' ');
        const std::string key = line.substr(0, keyEnd);
        const std::string rest = keyEnd == std::string::npos ? std::string() : line.substr(keyEnd + 1);
        if (key == "BLOCK") {
            inBlock = blocks.size() < kMaxCdTextBlocks;
            if (inBlock) {
                blocks.emplace_back();
                blocks.back().languageCode = cdTextLanguageCode(rest);
            }
            continue;
        }
        const bool bytes = key == "TITLE-BYTES" || key == "PERFORMER-BYTES";
        const bool title = key == "TITLE" || key == "TITLE-BYTES";
        // Lines before the first BLOCK end here, so blocks.back() below has a block to return.
        if (!inBlock || (!bytes && !title && key != "PERFORMER")) continue;
        const size_t trackEnd = rest.find(' ');
        int track = 0;
        if (!parseTrack(rest.substr(0, trackEnd), track)) continue;
        std::string value = trackEnd == std::string::npos ? std::string() : rest.substr(trackEnd + 1);
        if (bytes && !parseHex(value)) continue;
        CdTextBlock& block = blocks.back();
        // The later line wins: "TITLE 1 A" followed by "TITLE-BYTES 1 42" leaves only the byte
        // 0x42, because storing one form erases the other.
        auto& texts = title ? block.titles : block.performers;
        auto& byteTexts = title ? block.titleBytes : block.performerBytes;
        (bytes ? byteTexts : texts)[track] = value;
        (bytes ? texts : byteTexts).erase(track);
    }
    return blocks;
}

int readCdText(const std::string& volumeName, std::vector<CdTextBlock>& blocks) {
    blocks.clear();
    // A volume is one folder directly under the root; a name that walks elsewhere is none.
    if (volumeName.empty() || volumeName == "." || volumeName == ".." ||
        volumeName.find('/') != std::string::npos)
        return 1;
    if (!discSimulated()) {
        // A drive's disc: the CD-TEXT the drive gave when the disc was read.
        const std::optional<DriveDisc> disc = discForVolume(volumeName);
        // No matching disc leaves blocks empty, which gives the same result as a disc without
        // CD-TEXT.
        if (disc) blocks = disc->info.cdText;
        return blocks.empty() ? 1 : 0;
    }
    const std::string path = volumesRoot() + "/" + volumeName + "/" + kCdTextFileName;
    // Opened at the end so that tellg gives the size, which is checked before memory is set aside
    // for it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return 1;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxDescriptionBytes) return 1;
    std::string text(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(text.data(), size)) return 1;
    blocks = parseCdText(text);
    return blocks.empty() ? 1 : 0;
}

}  // namespace platform
