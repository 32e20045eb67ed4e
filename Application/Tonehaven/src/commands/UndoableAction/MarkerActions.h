#pragma once
// The edits of a song's markers: sample positions kept ascending in the Markers column. Adding,
// moving and removing are each one undoable step; each refusal (a position taken, an index out
// of range, a marker gone by undo time) writes nothing. The player's markers follow a change of
// the playing song.
#include <Poco/Types.h>

#include <set>
#include <vector>

#include "SongModifyActionBase.h"

namespace Tonehaven {

class AddMarkerAction : public SongModifyActionBase {
public:
    AddMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, Poco::UInt64 position);

    bool modifyRecord(TonehavenPlaylistRecord& record) override;
    bool revertRecord(TonehavenPlaylistRecord& record) override;
    bool needsMarkerRefresh() const override { return true; }

    // The index the added marker took, set by a successful perform.
    int getNewMarkerIndex() const { return m_newMarkerIndex; }

private:
    Poco::UInt64 m_position;
    int m_newMarkerIndex = -1;
};

class ChangeMarkerAction : public SongModifyActionBase {
public:
    ChangeMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, int markerIndex, Poco::UInt64 newPosition);

    bool modifyRecord(TonehavenPlaylistRecord& record) override;
    bool revertRecord(TonehavenPlaylistRecord& record) override;
    bool needsMarkerRefresh() const override { return true; }

    int getNewMarkerIndex() const { return m_newMarkerIndex; }
    // Whether the moved marker landed on another one and merged into it.
    bool isMerged() const { return m_merged; }

private:
    int m_markerIndex;
    Poco::UInt64 m_newPosition;
    int m_newMarkerIndex;
    Poco::UInt64 m_oldPosition = 0;
    bool m_merged = false;
};

class RemoveMarkerAction : public SongModifyActionBase {
public:
    // Removes every marker.
    RemoveMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID);
    // Removes the markers at those indices.
    RemoveMarkerAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, const std::set<Poco::UInt64>& indices);

    bool modifyRecord(TonehavenPlaylistRecord& record) override;
    bool revertRecord(TonehavenPlaylistRecord& record) override;
    bool needsMarkerRefresh() const override { return true; }

private:
    bool m_removeAll;
    std::set<Poco::UInt64> m_indices;
    std::vector<Poco::UInt64> m_removedPositions;
    // Remove-all keeps the list its first perform took, also across redo.
    bool m_taken = false;
};

}  // namespace Tonehaven
