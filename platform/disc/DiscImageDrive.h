#pragma once
// The image drives: "Tonehaven CD Image" and "Tonehaven DVD Image" always hold a blank disc
// (an 80-minute CD-R, a DVD-R) and write each burn into the image folder: an audio CD as
// "<name>.bin" (16-bit little-endian stereo) with "<name>.cue" (CD-TEXT as Latin-1), a data
// disc as "<name>.iso" in ISO 9660 and UDF 1.02 made by genisoimage. Files carry temporary
// names until they are complete.
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>

#include "DiscRecording.h"

namespace platform {

inline constexpr const char* kCdImageDriveName = "Tonehaven CD Image";
inline constexpr const char* kDvdImageDriveName = "Tonehaven DVD Image";
inline constexpr uint64_t kCdImageSectors = 359849;    // 80 minutes
inline constexpr uint64_t kDvdImageSectors = 2298496;  // 4.7 GB

// The sectors of the image drive's blank disc: the full disc's, or a smaller one where
// TONEHAVEN_CD_IMAGE_SECTORS (TONEHAVEN_DVD_IMAGE_SECTORS for the DVD image) asks for it, so
// that a test can fill a disc with a few seconds of audio (a number from 1 to the full disc's;
// anything else is passed over).
uint64_t imageDriveSectors(bool dvd);

// $TONEHAVEN_DISC_IMAGES, else "Tonehaven Disc Images" in the user's music folder
// (XDG_MUSIC_DIR, else ~/Music).
std::string discImageFolder();

// The file-name stem an image gets from a label: without the letters a name cannot hold
// (control characters, / \ : * ? " < > |), leading dots and blanks and trailing blanks
// and dots removed, cut to 100 bytes on a character boundary; "Disc Image" when nothing is
// left.
std::string discImageStem(const std::string& label);

// A text for a CUE statement: as ISO Latin-1 bytes ('?' for what Latin-1 lacks), '"'
// becoming "'" and control characters a blank, cut to the 80 characters a CUE text holds.
std::string cueText(const std::string& utf8);

// The ISO/UDF volume label: at most 32 bytes of UTF-8, cut on a character boundary.
std::string isoVolumeLabel(const std::string& label);

// Writes the images of layouts, as the image drives keep them and the real drives burn them:
// an audio CD as "<stem>.bin" (16-bit little-endian stereo, each track's pre-gap as silence
// before it), "<stem>.cue" and "<stem>.toc" (cdrdao's format: disc-at-once, CD-TEXT, no
// pre-emphasis, the samples to be taken little-endian, cdrdao's --swap), a data disc as
// "<stem>.iso" by genisoimage. Files carry hidden temporary names until complete; a failure
// leaves none and gives the reason.
class DiscImageWriter {
public:
    virtual ~DiscImageWriter() = default;
    bool writeBinCue(const std::string& folder, const std::string& stem, const DRAudioLayout& tracks,
                     const DRBurnProperties& props, std::string& reason);
    bool writeIso(const std::string& folder, const std::string& stem, const DRDataTrack& track, std::string& reason);

protected:
    // fraction 0 to 1 of the image written.
    virtual void writingProgress(double fraction) = 0;
    static std::string temporaryPath(const std::string& folder, const std::string& name);
    void killChild();

    std::atomic<bool> m_abort {false};
    std::mutex m_childMutex;
    pid_t m_child = -1;
};

// The two image drives (created once).
std::shared_ptr<DRDevice> cdImageDrive();
std::shared_ptr<DRDevice> dvdImageDrive();

}  // namespace platform
