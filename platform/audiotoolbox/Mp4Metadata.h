#pragma once
// Internal: iTunes-style metadata of MPEG-4 audio files. Builds the user-data box
// (udta / meta / ilst) from an information dictionary and artwork, and puts it into a
// finished file in place of the one the muxer wrote.
#include <vector>

#include "platform/audiotoolbox/AudioToolboxTypes.h"

namespace platform::mp4 {

// Dictionary keys and their items: "title" ©nam, "artist" ©ART, "album" ©alb, "genre"
// ©gen, "composer" ©wrt, "recorded date" (else "year") ©day, "track number" trkn,
// "comments" ©cmt, "copyright" cprt, "encoding application" ©too, "ISRC" as the
// freeform item com.apple.iTunes:ISRC; the artwork as covr. Empty texts are left out.
std::vector<UInt8> BuildUserData(const AudioFileInfoDictionary& info, const AudioFileArtworkData& artwork);

// Replaces the movie box's user data of the file open at fd (read and write). The
// movie box that a muxer writes last is rewritten in place; one elsewhere is turned into
// free space and written again at the end, so no sample offset moves.
OSStatus ReplaceUserData(int fd, const std::vector<UInt8>& userData);

}  // namespace platform::mp4
