#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileReadBase.h"
#include "Playlist.h"
#include "SongReadNode.h"

// The pieces of one track played one after another as one source, through one file reader
// per piece. Positions count from the start of the track; its markers are those of its
// pieces, each shifted by the samples of the pieces before it.
class CTrackRead : public songread::CSongReadSequence<CAudioFileReadBase> {
public:
    CTrackRead() = default;
    ~CTrackRead() override = default;
    CTrackRead(const CTrackRead&) = delete;
    CTrackRead& operator=(const CTrackRead&) = delete;

    // Replaces whatever was open by the track's pieces. True when every piece was added (a
    // track without pieces too); otherwise nothing stays open.
    bool OpenTrack(const CPlaylistTrack* track);
    // Appends one piece: [start, stop) of the file (a negative stop: to its end), on the
    // medium given (0: any). Refused (false) when the file cannot be read, is bound to
    // another medium, differs in rate or channels from the first piece, or the range is
    // empty or starts outside the file.
    bool AddAudioFile(const std::wstring& path, int64_t startSample, int64_t stopSample, int32_t mediaUniqueID);
    // The reader of a piece, null when out of range.
    CAudioFileReadBase* GetFilePtr(unsigned int index) const;
    unsigned int GetNumFiles() const { return static_cast<unsigned int>(m_children.size()); }

    // Empties both tracks, then puts the pieces before the time into the first and those
    // from it on into the second (a piece that holds the time is split there). A 1-bit track
    // is cut on a byte boundary. A time that is not a number changes nothing.
    void DividePlaylist(CPlaylistTrack* first, CPlaylistTrack* second, double timeSecond) const;
    // The same at a sample position (below 0: everything goes to the second track).
    void DivideAtSample(CPlaylistTrack* first, CPlaylistTrack* second, int64_t sample) const;
    // Empties the track, then fills it with the samples [start, stop) of this one; a stop
    // below the start means the end of the track.
    void ExtractPlaylist(CPlaylistTrack* track, int64_t startSample, int64_t stopSample) const;
    // Appends a piece that holds no sample (its last file from the file's end on), so that a
    // section whose other tracks sound keeps this track's channels, silent, in their place.
    // Nothing without a piece or when the file cannot be opened.
    void AppendSilentPiece(CPlaylistTrack* track) const;

    std::vector<uint64_t> GetMarkers() const override { return m_markers; }

private:
    void ReleaseAll();
    // A reader of the piece restricted to its range, or null when it is refused.
    std::unique_ptr<CAudioFileReadBase> OpenPiece(const std::wstring& path, int64_t startSample,
                                                  int64_t stopSample, int32_t mediaUniqueID) const;

    std::vector<uint64_t> m_markers;
};
