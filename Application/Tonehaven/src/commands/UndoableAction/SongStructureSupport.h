#pragma once
// What the edits that make new songs out of old ones share: opening a song row's file
// structure for reading, and moving the host to a new current song at a given time while
// keeping it playing when it played.
#include <Poco/Types.h>

#include <vector>

#include "Playlist.h"
#include "SongRead.h"
#include "TonehavenPlaylistRecord.h"

class TonehavenPlaylist;

namespace Tonehaven {

// Builds the row's song structure from its FilePaths, gives it the row's markers and opens it.
// False for a damaged FilePaths text, a song without sections and a file that cannot be
// opened; the reader is then closed.
bool openRecordSong(const TonehavenPlaylistRecord& record, CPlaylistSong& song, CSongRead& reader);

// The row's markers, in samples from the start of the song.
std::vector<Poco::UInt64> recordMarkers(const TonehavenPlaylistRecord& record);

bool isLibraryPlaylist(const TonehavenPlaylist* playlist);

// Makes the row of the playlist the host's current song at the time (seconds), playing again
// when the host was playing. Nothing without a host.
void moveCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, double seconds);

}  // namespace Tonehaven
