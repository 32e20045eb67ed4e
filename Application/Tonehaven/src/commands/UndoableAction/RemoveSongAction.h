#pragma once
// Removes songs from a playlist, or from the library and with it every user playlist, showing
// its progress; undo puts every removed row back at its former play order (library songs keep
// their SongIDs and ReplayGain values). When the playing song goes, the next remaining song of
// the play order becomes current, else the previous one, else none.
#include <Poco/Types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"
#include "application/CommonProgressDialog.h"

namespace Tonehaven {

class RemoveSongAction : public UndoableActionBase {
public:
    // The rows to remove (delete of the selection, crop to the others); rows that cannot be
    // read are passed over.
    RemoveSongAction(TonehavenPlaylist* playlist, const std::set<Poco::UInt64>& rowIDs);
    RemoveSongAction(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs);

    bool perform() override;
    bool undo() override;

    // The row of the host's current playlist to make current when the rows go: the current
    // one when it stays, else the next staying one in play order, else the previous, else 0.
    static Poco::UInt64 getRecordIDToPlayAfterRemove(const std::set<Poco::UInt64>& rowIDs);

    const CommonProgressDialog& getProgressDialog() const { return m_progress; }

private:
    template <class C>
    void takeKeys(TonehavenPlaylist* playlist, const C& rowIDs);
    bool processRemoveSongs();
    bool processUndo();
    // Shows the progress window around the step and hides it after, whatever the result.
    bool withProgress(const char* titleKey, const char* messageKey, bool (RemoveSongAction::*step)());
    void reportSong(const char* messageKey, const std::string& title, float done);

    // SongIDs for the library, PlayOrders for any other playlist.
    std::set<Poco::UInt64> m_keys;
    std::vector<TonehavenPlaylistRecord> m_removedRecords;
    // Per playlist of the library group (0, the library, stays empty): PlayOrder to SongID
    // of the rows a library removal took.
    std::vector<std::map<Poco::UInt64, Poco::UInt64>> m_playlistEntries;
    CommonProgressDialog m_progress;
    // The translated message of the last key with its "#", made once a key, not once a song.
    std::string m_messageKey;
    juce::String m_messagePrefix;
};

}  // namespace Tonehaven
