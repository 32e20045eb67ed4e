#pragma once
// Edits that cut one song into pieces: at a time (the play position), or at every marker that
// lies inside the song. A piece is only a new row whose FilePaths point into a stretch of the
// same audio files. The pieces join the library as new songs; in a user or disc playlist they
// take the song's place, in the library they stand beside it. When the song plays, the piece
// holding the play position becomes current at the same moment, and undo goes back to the
// whole song at that moment.
#include <Poco/Types.h>

#include <vector>

#include "Playlist.h"
#include "SongRead.h"
#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"

namespace Tonehaven {

class DivideSongActionBase : public UndoableActionBase {
public:
    // The song is the playlist's row, read now; a row that cannot be read refuses the edit.
    DivideSongActionBase(TonehavenPlaylist* playlist, Poco::UInt64 rowID);

    bool perform() override;
    bool undo() override;

    const TonehavenPlaylistRecord& getSourceRecord() const { return m_source; }
    const std::vector<Poco::UInt64>& getPieceSongIDs() const { return m_pieceSongIDs; }
    const std::vector<Poco::UInt64>& getAddedSongIDs() const { return m_addedSongIDs; }
    const std::vector<double>& getPieceDurations() const { return m_pieceDurations; }

protected:
    // Fills the list with the pieces of the song open in the reader; false when it cannot be divided.
    virtual bool doDivide(CSongRead& reader, CPlaylist& pieces) = 0;

private:
    bool m_sourceRead = false;
    TonehavenPlaylistRecord m_source;
    // The row ID of the song's entry in a user or disc playlist when the perform took it out.
    Poco::Int64 m_entryID = 0;
    std::vector<Poco::UInt64> m_pieceSongIDs;
    std::vector<Poco::UInt64> m_addedSongIDs;
    std::vector<double> m_pieceDurations;
};

// Two pieces: before the time (seconds from the start) and from it on, each with its markers.
class DivideSongAction : public DivideSongActionBase {
public:
    DivideSongAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, double divideTime);

protected:
    bool doDivide(CSongRead& reader, CPlaylist& pieces) override;

private:
    double m_divideTime;
};

// One piece per stretch between the markers (none empty); the pieces carry no markers.
class DivideAtMarksAction : public DivideSongActionBase {
public:
    DivideAtMarksAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID);

protected:
    bool doDivide(CSongRead& reader, CPlaylist& pieces) override;
};

}  // namespace Tonehaven
