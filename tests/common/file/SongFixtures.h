#pragma once
// Files and songs for the song reader tests. Every sample of a fixture WAV file tells where
// it came from: a file number, its frame index in the file and its channel, so that a read
// through pieces, tracks and sections can be checked sample by sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "WavReadFixtures.h"
#include "file/Playlist.h"
#include "support/TestSupport.h"

namespace songfix {

// The 16-bit value of a fixture sample (frames below 4096, files 1 to 7), left-justified
// as the readers deliver it.
inline int32_t sampleOf(int file, int64_t frame, int channel) {
    const int32_t v = (file << 12) | static_cast<int32_t>(frame & 0xFFF);
    const int32_t value = channel == 0 ? v : channel == 1 ? -v : v / 2;
    return value * 65536;
}

// A 16-bit WAV file of the given file number, frames, channels and rate, with cue points.
inline void writeWav(const std::string& path, int file, uint32_t frames, uint16_t channels = 1,
                     uint32_t rate = 44100, const std::vector<uint32_t>& cues = {}) {
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<int16_t>(sampleOf(file, i, c) / 65536));
    wavfix::Fmt fmt;
    fmt.channels = channels;
    fmt.rate = rate;
    const wavfix::Bytes bytes = cues.empty()
        ? wavfix::riff({wavfix::chunk("fmt ", wavfix::fmtBody(fmt)), wavfix::chunk("data", wavfix::samples16(samples))})
        : wavfix::riff({wavfix::chunk("fmt ", wavfix::fmtBody(fmt)), wavfix::chunk("data", wavfix::samples16(samples)),
                        wavfix::cue(cues)});
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
}

struct Piece {
    std::string path;
    int64_t start = 0;
    int64_t stop = -1;
    int32_t medium = 0;
};
using Track = std::vector<Piece>;
using Section = std::vector<Track>;

inline void addTrack(CPlaylistSection* section, const Track& track) {
    CPlaylistTrack* t = section->CreateNewTrack();
    for (const Piece& p : track) t->CreateNewFile()->SetFile(testsupport::widen(p.path), p.start, p.stop, p.medium);
}

inline void addSection(CPlaylistSong& song, const Section& section) {
    CPlaylistSection* s = song.CreateNewSection();
    for (const Track& t : section) addTrack(s, t);
}

inline std::unique_ptr<CPlaylistSong> makeSong(const std::vector<Section>& sections) {
    auto song = std::make_unique<CPlaylistSong>();
    for (const Section& s : sections) addSection(*song, s);
    return song;
}

// A piece of the model as (path, start, stop) for comparisons.
struct Range {
    std::string path;
    int64_t start;
    int64_t stop;
    bool operator==(const Range& o) const { return path == o.path && start == o.start && stop == o.stop; }
};

inline std::ostream& operator<<(std::ostream& out, const Range& r) {
    return out << "(" << r.path << ", " << r.start << ", " << r.stop << ")";
}

inline std::vector<Range> rangesOf(const CPlaylistTrack* track) {
    std::vector<Range> out;
    if (track == nullptr) return out;
    for (unsigned i = 0; i < track->GetNumFiles(); ++i) {
        const CPlaylistFile* f = track->GetFilePtr(i);
        out.push_back({testsupport::narrow(f->GetFilePath()), f->GetAbsStartSample(), f->GetAbsStopSample()});
    }
    return out;
}

// The pieces of every track of every section: [section][track] -> pieces.
inline std::vector<std::vector<std::vector<Range>>> layoutOf(const CPlaylistSong& song) {
    std::vector<std::vector<std::vector<Range>>> out;
    for (unsigned s = 0; s < song.GetNumSections(); ++s) {
        out.emplace_back();
        for (unsigned t = 0; t < song.GetSectionPtr(s)->GetNumTracks(); ++t)
            out.back().push_back(rangesOf(song.GetSectionPtr(s)->GetTrackPtr(t)));
    }
    return out;
}

}  // namespace songfix
