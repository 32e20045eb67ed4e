#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Facts about the mounted audio CDs: their volume paths and their CDDB disc IDs.
class CDiscUtilMac {
public:
    // The CDDB disc ID of the audio CD mounted at the volume path (a folder directly under
    // the volumes root), from its table of contents: bits 24-31 the checksum of the tracks'
    // start seconds modulo 255, bits 8-23 the playing time in seconds, bits 0-7 the number
    // of tracks. 0 when no audio CD is mounted there.
    static int32_t GetCDDBID(const std::wstring& volumePath);
    // The same from a table of contents: each track's start block and the lead-out block, in
    // sectors of 1/75 second counted as the drive counts them (the first track at 150,
    // after the two-second lead-in). 0 when the checksum is 0 or there is no track.
    static int32_t CalculateCDDBID(const std::vector<int64_t>& trackStartBlocks, int64_t leadoutBlock);
    // The volume paths of the audio CDs mounted now (the volumes root, "/", the volume's
    // name as the file system holds it), sorted by name.
    static std::vector<std::wstring> GetMountedAudioCDPaths();
};
