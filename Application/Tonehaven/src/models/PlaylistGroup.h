#pragma once
// One database file of the song library seen as a list of playlists: every table of the file is
// one TonehavenPlaylist and the table's name is the playlist's name. Group 0 ("Tonehaven.db")
// has the fixed first playlist "Library"; group 1 ("TonehavenDisc.db") has none and holds one
// playlist per inserted disc.
//
// The playlists are kept in the order of their names: the fixed name first, then every other
// table in byte order. New and renamed playlists get names no other table of the group has,
// compared without regard to letter case. The group remembers which of its playlists the
// interface shows through its selection parameter, keeps that playlist shown across removals
// and renames, and tells its listeners about every change, synchronously on the changing
// thread.
//
// One thread changes a group at a time (changes are serialised) while others may read it: the
// lists are guarded, and holdPlaylist keeps a playlist alive for a reader even when another
// thread removes it meanwhile (its table is then gone, so its statements fail).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TonehavenPlaylist.h"

class THParameter;

namespace Tonehaven {

class PlaylistGroup {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void playlistAdded(PlaylistGroup* group, TonehavenPlaylist* playlist) = 0;
        virtual void playlistRenamed(PlaylistGroup* group, TonehavenPlaylist* playlist) = 0;
        virtual void playlistAboutToBeRemoved(PlaylistGroup* group, TonehavenPlaylist* playlist) = 0;
        virtual void playlistRemoved(PlaylistGroup* group, TonehavenPlaylist* playlist) = 0;
    };

    // Opens (creating it when missing) the fixed table and every table of the file. A file
    // that is not a database, or a table of another layout, fails with the connector's error.
    PlaylistGroup(const std::string& databasePath, const std::string& fixedName);
    // Deletes the playlist objects, last first; no table is touched.
    virtual ~PlaylistGroup();
    PlaylistGroup(const PlaylistGroup&) = delete;
    PlaylistGroup& operator=(const PlaylistGroup&) = delete;

    // Set by the owner right after construction.
    void setGroupIndex(int index) { m_groupIndex = index; }
    int getGroupIndex() const { return m_groupIndex; }
    // "SongListControl/IsDiskPlayList": the index of the group the interface shows.
    void setGroupParameter(THParameter* parameter) { m_groupParameter = parameter; }
    // The index of the shown playlist within this group.
    void setSelectionParameter(THParameter* parameter) { m_selectionParameter = parameter; }
    // Listeners are called in the order they were added; not owned.
    void addListener(Listener* listener);

    const std::string& getDatabasePath() const { return m_databasePath; }
    // The fixed first playlist's name; empty for a group without one.
    const std::string& getMainPlaylistName() const { return m_fixedName; }

    // Rebuilds the names from the file.
    void refreshNames();
    std::vector<std::string> getNames() const;
    int getNumPlaylists() const;
    // Exact byte comparison; -1 when absent.
    int indexOf(const std::string& name) const;
    // Null when absent. The pointer stays valid while the playlist is in the group.
    TonehavenPlaylist* getPlaylist(const std::string& name) const;
    TonehavenPlaylist* getPlaylist(int index) const;
    // The same, keeping the playlist alive as long as the caller holds it.
    std::shared_ptr<TonehavenPlaylist> holdPlaylist(const std::string& name) const;
    std::shared_ptr<TonehavenPlaylist> holdPlaylist(int index) const;

    // Whether the group parameter's value is this group's index.
    bool isCurrentGroup() const;
    // The playlist at the selection parameter's index, or null.
    TonehavenPlaylist* getCurrentPlaylist() const;
    // Sets the selection parameter to the playlist's index; false when the group lacks it or
    // it could not be made current (no selection parameter, or one that refused the index).
    bool setCurrentPlaylist(TonehavenPlaylist* playlist);

    // Creates the table under a free name (createName with the name) and returns its playlist;
    // never fails for a name: a name the engine keeps for itself is changed first.
    TonehavenPlaylist* create(const std::string& name);
    // The base, or the base followed by a blank and 1, 2, 3 ..., whichever first differs from
    // every name of the group but passOver, compared after lower-casing. An empty base becomes
    // "Playlist", and a base that starts with "sqlite_" (any case) gets "_" in front: the engine
    // refuses those names for tables.
    std::string createName(const std::string& base, const std::string& passOver) const;
    // Drops the table; false for the fixed name and for a name the group lacks.
    bool remove(const std::string& name);
    // The name the table now has: the old name when the names are equal or the old name is
    // the fixed one, empty text when no playlist has the old name.
    std::string rename(const std::string& oldName, const std::string& newName);

private:
    using PlaylistPtr = std::shared_ptr<TonehavenPlaylist>;

    std::vector<std::string> ReadNames() const;
    std::shared_ptr<TonehavenPlaylist> OpenPlaylist(const std::string& name) const;
    int IndexOfLocked(const std::string& name) const;
    int SelectionValue() const;
    void SetSelection(int index);
    std::vector<Listener*> Listeners() const;

    const std::string m_databasePath;
    const std::string m_fixedName;
    std::atomic<int> m_groupIndex{-1};
    std::atomic<THParameter*> m_groupParameter{nullptr};
    std::atomic<THParameter*> m_selectionParameter{nullptr};

    // Serialises the changes (create, remove, rename, refreshNames); a listener may change the
    // group again from inside its call.
    std::recursive_mutex m_changeMutex;
    // Guards the three lists; never held while a listener or the database runs.
    mutable std::mutex m_listMutex;
    std::vector<Listener*> m_listeners;
    std::vector<PlaylistPtr> m_playlists;
    std::vector<std::string> m_names;
};

}  // namespace Tonehaven
