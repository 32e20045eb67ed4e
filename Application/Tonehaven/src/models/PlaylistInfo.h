#pragma once
// Keeps the sort of every playlist (its first sort key and direction) across runs, in the table
// "TonehavenPlaylistDatabase" of its own file ("TonehavenPlayListInfo.db"): load applies the
// stored sorts to a group's playlists, save appends one row per playlist of a group. Rows are
// matched to playlists by name, in any group; the last row for a name wins.
//
// A file that cannot be opened (damaged, not a database) costs only the stored sorts: the
// object keeps the error for its owner to report, and load and save then do nothing. Failures
// of later statements reach the caller as SQLiteDatabaseException.
#include <memory>
#include <string>

#include "TonehavenPlaylistDatabase.h"

namespace Tonehaven {

class PlaylistGroup;

class PlaylistInfo {
public:
    static constexpr const char* kTableName = "TonehavenPlaylistDatabase";

    // Opens the file, creating it and the table when missing.
    explicit PlaylistInfo(const std::string& databasePath);
    virtual ~PlaylistInfo();
    PlaylistInfo(const PlaylistInfo&) = delete;
    PlaylistInfo& operator=(const PlaylistInfo&) = delete;

    // Applies the stored sorts to the group's playlists of the same names, in table order.
    void load(PlaylistGroup& group);
    // Appends a row for each playlist of the group (the first only when the group has a fixed
    // playlist), in group order, in one transaction.
    void save(PlaylistGroup& group);

    bool isOpen() const;
    // Why the file could not be opened; empty when it was.
    const std::string& openError() const { return m_openError; }

private:
    std::unique_ptr<TonehavenPlaylistDatabase> m_table;
    std::string m_openError;
};

}  // namespace Tonehaven
