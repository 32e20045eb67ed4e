#pragma once
// The machine's optical drives behind the disc-recording service: one DRDevice per drive that
// libcdio lists. Information from the drive (vendor, product, firmware; write capabilities
// and write speeds from its MMC capabilities page), the medium's state from the kernel
// (CDROM_DRIVE_STATUS) and the drive (profile, blank and erasable flags, capacity), eject
// by CDROMEJECT. Burns and erases run the Debian tools as argument vectors, never through a
// shell: an audio CD disc-at-once by `cdrdao write` from the image drive's TOC, a data disc
// by `xorriso -as cdrecord` from genisoimage's image; erasing by `cdrdao blank` (CD-RW) or
// `xorriso -blank` (DVD±RW). Their progress and errors are read from their output.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DiscRecording.h"

namespace platform {

// The drives now, in libcdio's order; a drive keeps its object while it stays attached, and
// one that is gone is no longer valid.
std::vector<std::shared_ptr<DRDevice>> opticalDrives();

// A drive object for a device of libcdio's list (tests: any path).
std::shared_ptr<DRDevice> makeOpticalDrive(const std::string& device);

// What the tools print, turned into a burn's or erase's status: the state and fraction a
// line tells of (none for a line that tells nothing), and whether it is an error message.
struct ToolLine {
    std::optional<std::string> state;
    std::optional<double> fraction;
    bool error = false;
};
ToolLine parseToolLine(const std::string& tool, const std::string& line);

namespace detail {
// Tests: the medium a drive reports (none: ask the drive), and the longest a tool may run
// (none: scaled with the disc's length).
void setOpticalMedia(const std::string& device, std::optional<DRMediaInfo> media);
void setToolTimeout(std::optional<std::chrono::milliseconds> timeout);
}  // namespace detail

}  // namespace platform
