#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Facts about the mounted audio CDs: their volume paths and their CDDB disc IDs.
class CDiscUtilMac {
public:
    // The volume name of a path: the path without the volumes root and its slash (the root
    // stands for "/Volumes"); a path that does not begin with it comes back whole. A path
    // below a volume's root keeps the rest of the path in the name.
    static std::string GetVolumeName(const std::wstring& volumePath);
    // The volume's table-of-contents list (root + "/" + name + "/.TOC.plist") when that file
    // exists, else the empty text.
    static std::string GetTocPath(const std::wstring& volumePath);
    static std::string GetTocPath(const wchar_t* volumePath);
    // The path of the volume of that name: the volumes root, "/", the name.
    static std::wstring VolumesPath(const std::wstring& volumeName);
    // The CDDB disc ID of the audio CD mounted at the volume path, from the first session of
    // its table-of-contents list: bits 24-31 the checksum of the tracks' start seconds
    // modulo 255, bits 8-23 the playing time in seconds, bits 0-7 the number of tracks. The
    // start blocks are taken as the list gives them. 0 without a list; a list that cannot
    // be read is reported on stderr ("GetCDDBID: Caught <name>: <reason>") and gives 0.
    static int32_t GetCDDBID(const std::wstring& volumePath);
    // The same from each track's start block and the lead-out block, in sectors of 1/75
    // second. 0 when the checksum is 0 or there is no track. Any block values give an ID
    // (the playing time is kept to its 16 bits, the track count to its 8).
    static int32_t CalculateCDDBID(const std::vector<int64_t>& trackStartBlocks, int64_t leadoutBlock);
    // The volume paths of the audio CDs mounted now (the volumes root, "/", the volume's
    // name as the file system holds it), sorted by name.
    static std::vector<std::wstring> GetMountedAudioCDPaths();
};
