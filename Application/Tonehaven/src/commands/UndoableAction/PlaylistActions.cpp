#include "PlaylistActions.h"

#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

namespace {

PlaylistGroup* libraryGroup()
{
    return PlaylistManager::getInstance()->getGroup(0);
}

// A user playlist of the library group by name; the library table itself is never one.
TonehavenPlaylist* userPlaylist(const std::string& name)
{
    PlaylistGroup* group = libraryGroup();
    TonehavenPlaylist* playlist = group ? group->getPlaylist(name) : nullptr;
    return playlist && playlist != PlaylistManager::getInstance()->getLibraryPlaylist() ? playlist : nullptr;
}

}  // namespace

CreatePlaylistAction::CreatePlaylistAction(const std::string& name) : UndoableActionBase(nullptr), m_name(name) {}

bool CreatePlaylistAction::perform()
{
    PlaylistGroup* group = libraryGroup();
    TonehavenPlaylist* playlist = group ? group->create(m_name) : nullptr;
    if (!playlist)
        return false;
    m_name = playlist->GetTableName();
    PlaylistManager::getInstance()->setCurrentPlaylist(playlist);
    return true;
}

bool CreatePlaylistAction::undo()
{
    PlaylistGroup* group = libraryGroup();
    return userPlaylist(m_name) != nullptr && group->remove(m_name);
}

RemovePlaylistAction::RemovePlaylistAction(const std::string& name) : UndoableActionBase(nullptr), m_name(name) {}

bool RemovePlaylistAction::perform()
{
    TonehavenPlaylist* playlist = userPlaylist(m_name);
    if (!playlist)
        return false;
    // Read at every perform: rows added after an undo are given back by the next undo too.
    std::vector<TonehavenPlaylistRecord> rows;
    playlist->ReadRecords(&rows);
    m_keptRows = std::move(rows);
    return libraryGroup()->remove(m_name);
}

bool RemovePlaylistAction::undo()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* libraryTable = manager->getLibraryPlaylist();
    PlaylistGroup* group = libraryGroup();
    if (!group || !libraryTable)
        return false;
    auto lock = manager->lock();
    // Rows of songs the library lost meanwhile would stand in the playlist as orphans.
    TonehavenPlaylistRecord row;
    for (const auto& kept : m_keptRows)
        if (!libraryTable->GetRecordWithSongID(kept.SongID, &row))
            return false;
    TonehavenPlaylist* playlist = group->create(m_name);
    if (!playlist)
        return false;
    m_name = playlist->GetTableName();
    if (!m_keptRows.empty()) {
        Brightwell::SQLiteTransaction transaction(*playlist);
        playlist->WriteRecords(m_keptRows);
        transaction.Commit();
    }
    return true;
}

RenamePlaylistAction::RenamePlaylistAction(TonehavenPlaylist* playlist, const std::string& newName)
    : UndoableActionBase(playlist), m_newName(newName)
{
}

bool RenamePlaylistAction::perform()
{
    TonehavenPlaylist* playlist = getTargetPlaylist();
    if (!playlist || playlist == PlaylistManager::getInstance()->getLibraryPlaylist())
        return false;
    const std::string given = PlaylistManager::getInstance()->renamePlaylist(playlist, m_newName);
    if (given.empty())
        return false;
    m_newName = given;
    return true;
}

bool RenamePlaylistAction::undo()
{
    TonehavenPlaylist* playlist = userPlaylist(m_newName);
    if (!playlist)
        return false;
    return !PlaylistManager::getInstance()->renamePlaylist(playlist, getTargetPlaylistName()).empty();
}

AddSongAction::AddSongAction(TonehavenPlaylist* source, const std::set<Poco::UInt64>& rowIDs,
                             TonehavenPlaylist* destination)
    : UndoableActionBase(destination)
{
    if (!source)
        return;
    TonehavenPlaylistRecord record;
    for (const Poco::UInt64 id : rowIDs)
        if (source->ReadRecord(&record, Poco::Int64(id)))
            m_songIDs.push_back(record.SongID);
}

bool AddSongAction::perform()
{
    if (m_songIDs.empty())
        return true;
    m_firstPlayOrder = 0;
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    TonehavenPlaylist* libraryTable = manager->getLibraryPlaylist();
    if (!target || !libraryTable || target == libraryTable)
        return false;
    auto lock = manager->lock();
    std::vector<TonehavenPlaylistRecord> records(m_songIDs.size());
    for (std::size_t i = 0; i < m_songIDs.size(); ++i) {
        if (!libraryTable->GetRecordWithSongID(m_songIDs[i], &records[i]))
            return false;
        records[i].Id = 0;
    }
    manager->insertSongs(target, target->GetNumRecords() + 1, records);
    m_firstPlayOrder = records.front().PlayOrder;
    return true;
}

bool AddSongAction::undo()
{
    if (m_songIDs.empty())
        return true;
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (m_firstPlayOrder == 0 || !target)
        return false;
    auto lock = manager->lock();
    const Poco::UInt64 last = m_firstPlayOrder + m_songIDs.size() - 1;
    // The appended rows must still be there, else undo would take others.
    std::vector<TonehavenPlaylistRecord> rows;
    target->GetRecordsWithPlayOrderRange(m_firstPlayOrder, last, &rows);
    if (rows.size() != m_songIDs.size())
        return false;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].SongID != m_songIDs[i])
            return false;
    manager->deleteSongsWithPlayOrderRange(target, m_firstPlayOrder, last);
    return true;
}

}  // namespace Tonehaven
