#pragma once
// The undo record of an import: undo takes out the songs the import created (from the library
// and every user playlist) and every row it appended to its destination playlist, also rows of
// songs that were already in the library; redo gives the songs back under the same SongIDs
// with their ReplayGain values.
//
// The import job stacks the action before importing and adds every batch of songs through
// importSongs, which collects the SongIDs the library hands out, then calls
// notifyImportCompletion. Undo may come while the import still runs (the job runs on the
// import pool): it stops the import first, waiting for the batch being written, so that no
// song arrives after the undo, and undoes what was imported so far.
#include <Poco/Types.h>

#include <mutex>
#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"

namespace Tonehaven {

class ImportAction : public UndoableActionBase {
public:
    // The destination: the library table or a user playlist.
    explicit ImportAction(TonehavenPlaylist* destination);

    // Adds a batch of imported songs to the destination (the manager's addSongs), noting the
    // SongIDs it creates. False, with nothing added, once the import has been stopped by an
    // undo: the job then ends.
    bool importSongs(std::vector<TonehavenPlaylistRecord>& records);
    // Called by the import job when it has committed its last songs.
    void notifyImportCompletion();
    bool isStopped() const;
    bool isComplete() const;

    bool perform() override;
    bool undo() override;

    std::vector<Poco::UInt64> getNewSongIDs() const;
    Poco::UInt64 getFirstPlayOrder() const { return m_firstPlayOrder; }
    Poco::UInt64 getLastPlayOrder() const;

private:
    TonehavenPlaylist* destination() const;
    // The destination when it is a user playlist, else null.
    TonehavenPlaylist* userDestination() const;
    // One past the destination's last row (0 for the library).
    Poco::UInt64 endPlayOrder() const;

    std::string m_destinationName;
    Poco::UInt64 m_firstPlayOrder = 0;
    // Guards what the import thread writes: the new SongIDs, the last play order, the state.
    mutable std::mutex m_mutex;
    Poco::UInt64 m_lastPlayOrder = 0;
    bool m_complete = false;
    bool m_stopped = false;
    std::vector<Poco::UInt64> m_newSongIDs;
    std::vector<TonehavenPlaylistRecord> m_keptRows;
};

}  // namespace Tonehaven
