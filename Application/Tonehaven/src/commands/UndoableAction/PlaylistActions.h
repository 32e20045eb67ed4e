#pragma once
// Edits of the user's playlists as a whole: creating, removing and renaming a playlist of the
// library group, and appending songs to a playlist. Playlists are found again by name each
// time; names that are taken meanwhile are numbered ("Live 1") and the action follows the name
// actually given.
#include <Poco/Types.h>

#include <set>
#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "UndoableActionBase.h"

namespace Tonehaven {

// Creates a playlist under the requested name (numbered when taken) and shows it.
class CreatePlaylistAction : public UndoableActionBase {
public:
    explicit CreatePlaylistAction(const std::string& name);
    bool perform() override;
    bool undo() override;
    // The requested name, then the name actually created.
    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
};

// Removes a playlist; undo creates it again with the same rows, row IDs and play orders.
class RemovePlaylistAction : public UndoableActionBase {
public:
    explicit RemovePlaylistAction(const std::string& name);
    bool perform() override;
    bool undo() override;
    // The name of the playlist the action removes: after an undo that had to number the name,
    // the name actually re-created, so that a redo removes that playlist and no other.
    const std::string& getName() const { return m_name; }

private:
    std::string m_name;
    std::vector<TonehavenPlaylistRecord> m_keptRows;
};

// Renames a playlist (numbered when the name is taken); undo gives the old name back.
class RenamePlaylistAction : public UndoableActionBase {
public:
    RenamePlaylistAction(TonehavenPlaylist* playlist, const std::string& newName);
    bool perform() override;
    bool undo() override;
    const std::string& getNewName() const { return m_newName; }

private:
    std::string m_newName;
};

// Appends songs of a source playlist's rows (in ascending row ID; a song twice stays twice) to
// a destination playlist; undo removes exactly the appended rows.
class AddSongAction : public UndoableActionBase {
public:
    AddSongAction(TonehavenPlaylist* source, const std::set<Poco::UInt64>& rowIDs, TonehavenPlaylist* destination);
    bool perform() override;
    bool undo() override;
    const std::vector<Poco::UInt64>& getSongIDs() const { return m_songIDs; }
    Poco::UInt64 getFirstPlayOrder() const { return m_firstPlayOrder; }

private:
    std::vector<Poco::UInt64> m_songIDs;
    Poco::UInt64 m_firstPlayOrder = 0;
};

}  // namespace Tonehaven
