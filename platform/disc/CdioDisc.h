#pragma once
// Audio CDs as libcdio reads them: a disc in one of the machine's optical drives (a device
// from libcdio's list of Linux drives), or a disc image that libcdio's image drivers read
// (BIN/CUE, cdrdao TOC), which goes through the same code as a drive. The table of contents
// (sessions, data tracks, lead-out), the CD-TEXT and the audio samples, read through
// libcdio-paranoia with its error correction.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CdText.h"
#include "DiscToc.h"

namespace platform {

// What a disc is: its table of contents in blocks counted as the disc's addresses count
// them (track 1 of a plain disc starts at block 150, two seconds in), and its CD-TEXT.
struct CdDiscInfo {
    std::string source;  // the device or image it was read from
    DiscToc toc;
    std::vector<CdTextBlock> cdText;
    // The disc's name: its CD-TEXT album title, else "Audio CD".
    std::string title;
    bool hasAudio() const;
};

// The reason a table of contents cannot be a CD's, or "" when it can: no track, more than
// 99 tracks, starts below 0 or going backwards, a lead-out before the last start.
std::string discTocProblem(const DiscToc& toc);

// Reads the disc's table of contents and CD-TEXT; false with the reason when there is no
// disc, or it cannot be read, or its table makes no sense.
bool readCdDiscInfo(const std::string& source, CdDiscInfo& info, std::string& error);

// The disc's samples: whole sectors of 588 stereo frames (16-bit, host order), read through
// paranoia. Reads run forward best; another position seeks.
class CdioDisc {
public:
    ~CdioDisc();
    CdioDisc(const CdioDisc&) = delete;
    CdioDisc& operator=(const CdioDisc&) = delete;

    static std::unique_ptr<CdioDisc> open(const std::string& source, std::string& error);

    // Reads count sectors from the block (as the table of contents counts) into out (1176
    // samples a sector). A sector that cannot be read even after paranoia's retries is zeros,
    // and the answer false.
    bool readSectors(int64_t block, int count, int16_t* out);
    // Whether the disc is still there (the drive still holds a disc; the image still exists).
    bool stillPresent() const;
    const std::string& source() const { return m_source; }

    struct Handles;

private:
    CdioDisc() = default;
    std::string m_source;
    std::unique_ptr<Handles> m;
};

// libcdio's own reports on stderr are kept to its assertions (the layer reports failures).
void quietLibcdioLog();

// The devices of the machine's optical drives, as libcdio lists them for Linux.
std::vector<std::string> opticalDevicePaths();

// The audio CDs in the drives now, with the volume names they appear under (their titles,
// " 2", " 3" … when two discs share one). Drives are looked at cheaply (the kernel's drive
// status and media-change flag); a disc is read again only when it changed.
struct DriveDisc {
    std::string device;
    std::string volumeName;
    CdDiscInfo info;
};
std::vector<DriveDisc> discsInDrives();
// The disc shown as that volume name, if any.
std::optional<DriveDisc> discForVolume(const std::string& volumeName);

namespace detail {
// Tests: the device list stands for the drives (image files allowed); nullopt gives libcdio's.
void setOpticalDevices(std::optional<std::vector<std::string>> devices);
}  // namespace detail

}  // namespace platform
