#pragma once
// The base of the edits of one song's record (the marker edits): read the song's row, change it
// in memory, write it wherever the song stands. A song of the library group is read from the
// library by its SongID, so the edit reaches the song even once the playlist it was made
// through is gone; a disc song is read from its disc playlist by row ID.
#include <Poco/Types.h>

#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"

namespace Tonehaven {

class SongModifyActionBase : public UndoableActionBase {
public:
    // Looks up the row's SongID once (0 when the row cannot be read).
    SongModifyActionBase(TonehavenPlaylist* playlist, Poco::UInt64 rowID);

    bool perform() override { return doAction(&SongModifyActionBase::modifyRecord); }
    bool undo() override { return doAction(&SongModifyActionBase::revertRecord); }

    // Change the record in memory and its inverse; false: nothing to change, nothing written.
    virtual bool modifyRecord(TonehavenPlaylistRecord& record) = 0;
    virtual bool revertRecord(TonehavenPlaylistRecord& record) = 0;
    // Whether the player's markers follow the change of the playing song.
    virtual bool needsMarkerRefresh() const { return false; }

    Poco::UInt64 getSongID() const { return m_songID; }
    Poco::UInt64 getRecordID() const { return m_recordID; }

protected:
    // Read, change, write in one transaction of the song's file; false changes nothing.
    bool doAction(bool (SongModifyActionBase::*change)(TonehavenPlaylistRecord&));

private:
    Poco::UInt64 m_songID = 0;
    Poco::UInt64 m_recordID = 0;
};

}  // namespace Tonehaven
