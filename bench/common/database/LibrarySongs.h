#pragma once
// The library of the database benchmarks: 100,000 song rows as an import makes them.
#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"

namespace benchsupport {

constexpr int kLibrarySongs = 100000;

// Rows as an import makes them: file XML, tags, controls, some absent numbers.
inline const std::vector<TonehavenPlaylistRecord>& LibrarySongs()
{
    static const std::vector<TonehavenPlaylistRecord> songs = [] {
        static const char* genres[] = {"Jazz", "Classical", "Rock", "Electronic", "Folk"};
        static const char* formats[] = {"FLAC", "DSF", "WAV", "AIFF", "DSDIFF"};
        std::vector<TonehavenPlaylistRecord> v(kLibrarySongs);
        for (int i = 0; i < kLibrarySongs; ++i) {
            auto& r = v[i];
            const int album = i / 12, track = i % 12 + 1;
            const std::string artist = "Artist " + std::to_string(album % 700);
            r.SongID = Poco::UInt64(i + 1);
            r.Title = "Song title number " + std::to_string(i);
            r.Artist = artist;
            r.Album = "Album " + std::to_string(album);
            r.AlbumArtist = artist;
            if (i % 7 == 0)
                r.SortArtist = "Sort " + artist;
            r.Genre = genres[album % 5];
            r.FileFormat = formats[album % 5];
            r.FilePaths = "<FilePaths><File Path=\"/home/listener/Music/" + artist + "/" + r.Album + "/" +
                          std::to_string(track) + " " + r.Title + ".flac\" Format=\"" + r.FileFormat +
                          "\" Offset=\"0\" Length=\"0\"/></FilePaths>";
            r.SampleRate = i % 3 ? 44100 : 2822400;
            r.BitsPerSample = Poco::UInt16(i % 3 ? 16 : 1);
            r.BitRate = 1411200;
            r.SetTotalTime(180 + i % 400);
            r.SetRecDate(1950 + album % 70, 1 + album % 12, Poco::Nullable<int>());
            r.TrackNumber = Poco::UInt16(track);
            r.TotalTracks = Poco::UInt16(12);
            if (i % 2)
                r.DiscNumber = Poco::UInt16(1);
            if (i % 4 == 0) {
                r.TitleReplayGain = -6.5f;
                r.TitlePeakLevel = 0.98f;
            }
            r.Markers = i % 10 == 0 ? "0;441000;" : "";
        }
        return v;
    }();
    return songs;
}

}  // namespace benchsupport
