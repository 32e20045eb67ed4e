#pragma once
// The colours of the recording application's eight tracks (ARGB), shared by the meters, the
// track view and the export dialog.
#include <cstdint>

namespace Velna {

struct TrackColour {
    static constexpr int kNumTracks = 8;
    static constexpr uint32_t smColourValue[kNumTracks] = {0xffc1ff5c, 0xffffdd00, 0xffff8c00, 0xffff6633,
                                                          0xffff7bac, 0xffbf57ff, 0xff589bff, 0xff00c0d8};
};

}  // namespace Velna
