#pragma once
#include <optional>
#include <string>
#include <vector>

#include "DiscToc.h"

namespace platform {

// Audio CDs as volumes under volumesRoot(). The simulation's audio CD is a folder there that
// holds its tracks as AIFC files named "*.aiff". A real drive's audio CD has no folder: it
// is a volume that the drive's disc stands for, named by its CD-TEXT album title or "Audio
// CD" (platform::mountedVolumes lists it; its samples, table and CD-TEXT come from the drive).

// The names of the audio CDs mounted now, sorted: the simulation's folders holding at least
// one track file, or the discs in the real drives.
std::vector<std::string> audioCdNames();

// The track files of a mounted audio CD (full paths of the files matching "*.aiff"
// directly inside the folder), in track order: by the number that leads each file name
// ("2 Track 2.aiff" before "10 Track 10.aiff"), files without one after those with one,
// then by name. Hidden files are no tracks. Empty for a folder without tracks.
std::vector<std::string> audioCdTrackFiles(const std::string& volumePath);

// The table of contents of the audio CD that a real drive shows as this volume (a name
// under the volumes root), as the drive gives it; none for the simulation (its discs carry
// the ".TOC.plist" file) and for a name that no drive's disc has.
std::optional<DiscToc> driveDiscToc(const std::string& volumeName);

// Whether the volume lies on an optical drive: a simulated audio CD (a folder with track
// files), or a mounted file system of the kinds discs carry (ISO 9660, UDF).
bool isOnCdDrive(const std::string& volumePath);

}  // namespace platform
