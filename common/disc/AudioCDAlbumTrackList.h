#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One track of an audio CD to burn: its texts, its temporary AIFF file, its pre-gap in CD
// frames (75 a second) and the samples in the file.
struct AudioCDTrackInfo {
    std::wstring title;
    std::wstring performer;
    std::wstring filePath;
    uint32_t preGapFrames = 0;
    int64_t numSamples = 0;
};

// The album of an audio CD to burn, its tracks in burn order.
class AudioCDAlbumTrackList {
public:
    std::wstring albumTitle;
    std::wstring albumPerformer;
    std::vector<AudioCDTrackInfo> tracks;
};
