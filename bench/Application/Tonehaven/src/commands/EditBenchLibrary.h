#pragma once
// The file of the edit benchmarks: the library of 100,000 songs and the user playlists
// "Mix 0", "Mix 1", ... each holding the same run of the library's songs in song order.
#include <cstdio>
#include <string>
#include <vector>

#include "PlaylistGroup.h"
#include "common/database/LibrarySongs.h"

namespace benchsupport {

inline void WriteLibraryWithPlaylists(const std::string& path, int playlists, int firstSong, int songs)
{
    std::printf("building the library of %d songs with %d playlists of %d ...\n", kLibrarySongs, playlists, songs);
    Tonehaven::PlaylistGroup group(path, "Library");
    group.getPlaylist("Library")->WriteRecords(LibrarySongs());
    std::vector<TonehavenPlaylistRecord> rows(LibrarySongs().begin() + firstSong,
                                              LibrarySongs().begin() + firstSong + songs);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].Id = 0;
        rows[i].PlayOrder = i + 1;
    }
    for (int p = 0; p < playlists; ++p)
        group.create("Mix " + std::to_string(p))->WriteRecords(rows);
}

}  // namespace benchsupport
