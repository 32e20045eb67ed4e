#pragma once
#include <string>
#include <vector>

namespace platform {

// The simulated drive's audio CDs: a mounted audio CD is a folder directly under
// volumesRoot() that holds its tracks as AIFC files named "*.aiff".

// The names of the audio CDs mounted now (folders under the volumes root holding at least
// one track file), sorted.
std::vector<std::string> audioCdNames();

// The track files of a mounted audio CD (full paths of the files matching "*.aiff"
// directly inside the folder), in track order: by the number that leads each file name
// ("2 Track 2.aiff" before "10 Track 10.aiff"), files without one after those with one,
// then by name. Hidden files are no tracks. Empty for a folder without tracks.
std::vector<std::string> audioCdTrackFiles(const std::string& volumePath);

// Whether the volume lies on an optical drive: a simulated audio CD (a folder with track
// files), or a mounted file system of the kinds discs carry (ISO 9660, UDF).
bool isOnCdDrive(const std::string& volumePath);

}  // namespace platform
