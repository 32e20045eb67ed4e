#include "ImportAction.h"

#include <set>

#include "RemoveSongAction.h"
#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"

namespace Tonehaven {

namespace {

bool isLibraryImportTarget(const TonehavenPlaylist* playlist)
{
    return playlist == PlaylistManager::getInstance()->getLibraryPlaylist();
}

}  // namespace

ImportAction::ImportAction(TonehavenPlaylist* destination) : UndoableActionBase(nullptr)
{
    if (!destination)
        return;
    m_destinationName = destination->GetTableName();
    if (!isLibraryImportTarget(destination))
        m_firstPlayOrder = destination->GetNumRecords() + 1;
}

TonehavenPlaylist* ImportAction::destination() const
{
    PlaylistGroup* group = PlaylistManager::getInstance()->getGroup(0);
    return group ? group->getPlaylist(m_destinationName) : nullptr;
}

TonehavenPlaylist* ImportAction::userDestination() const
{
    TonehavenPlaylist* playlist = m_firstPlayOrder != 0 ? destination() : nullptr;
    return playlist && !isLibraryImportTarget(playlist) ? playlist : nullptr;
}

Poco::UInt64 ImportAction::endPlayOrder() const
{
    TonehavenPlaylist* playlist = destination();
    return m_firstPlayOrder != 0 && playlist ? playlist->GetNumRecords() + 1 : 0;
}

bool ImportAction::importSongs(std::vector<TonehavenPlaylistRecord>& records)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_stopped)
        return false;
    TonehavenPlaylist* playlist = destination();
    // A destination playlist removed meanwhile must not send the songs to the library alone.
    if (!playlist)
        return false;
    PlaylistManager::getInstance()->addSongs(playlist, records, &m_newSongIDs);
    return true;
}

void ImportAction::notifyImportCompletion()
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_complete)
        return;
    m_complete = true;
    m_lastPlayOrder = endPlayOrder();
}

bool ImportAction::isStopped() const
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopped;
}

bool ImportAction::isComplete() const
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_complete;
}

std::vector<Poco::UInt64> ImportAction::getNewSongIDs() const
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_newSongIDs;
}

Poco::UInt64 ImportAction::getLastPlayOrder() const
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_lastPlayOrder;
}

bool ImportAction::undo()
{
    // Waits for a batch being written; an import still running is stopped here and counts as
    // complete with what it has written (an undo that failed would cost the whole history).
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_complete) {
        m_stopped = true;
        m_complete = true;
        m_lastPlayOrder = endPlayOrder();
    }
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* libraryTable = manager->getLibraryPlaylist();
    if (!libraryTable)
        return false;
    TonehavenPlaylist* playlist = userDestination();
    const bool toPlaylist = playlist != nullptr;
    const std::set<Poco::UInt64> newSongs(m_newSongIDs.begin(), m_newSongIDs.end());

    auto lock = manager->lock();
    // The rows to take out are read before anything changes. The last play order is one past
    // the last imported row: the rows end before it, so a row the user appended after the
    // import stays.
    std::vector<TonehavenPlaylistRecord> kept;
    if (toPlaylist) {
        if (m_lastPlayOrder > m_firstPlayOrder) {
            playlist->GetRecordsWithPlayOrderRange(m_firstPlayOrder, m_lastPlayOrder - 1, &kept);
            if (kept.size() != m_lastPlayOrder - m_firstPlayOrder)
                return false;
        }
    } else {
        for (const Poco::UInt64 songID : m_newSongIDs) {
            TonehavenPlaylistRecord row;
            if (libraryTable->GetRecordWithSongID(songID, &row))
                kept.push_back(row);
        }
    }

    CTHHost* host = CTHHost::GetInstance();
    Poco::UInt64 playAfter = 0;
    const bool playingGoes = host && host->GetCurrentSongID() != 0 && newSongs.count(host->GetCurrentSongID()) != 0;
    if (playingGoes && host->GetCurrentPlaylist()) {
        std::set<Poco::UInt64> rows;
        for (const Poco::UInt64 songID : m_newSongIDs) {
            std::vector<TonehavenPlaylistRecord> records;
            host->GetCurrentPlaylist()->GetRecordsWithSongID(songID, &records);
            for (const auto& r : records)
                rows.insert(Poco::UInt64(r.Id));
        }
        playAfter = RemoveSongAction::getRecordIDToPlayAfterRemove(rows);
    }

    {
        Brightwell::SQLiteTransaction transaction(*libraryTable);
        if (toPlaylist && !kept.empty())
            manager->deleteSongsWithPlayOrderRange(playlist, m_firstPlayOrder, m_lastPlayOrder - 1);
        manager->deleteSongsWithSongIDs(m_newSongIDs);
        transaction.Commit();
    }
    m_keptRows = std::move(kept);
    if (playingGoes)
        host->SetPlayerCurrentSong(host->GetCurrentPlaylist(), playAfter, false);
    return true;
}

bool ImportAction::perform()
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_keptRows.empty())
        return true;
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* libraryTable = manager->getLibraryPlaylist();
    if (!libraryTable)
        return false;
    TonehavenPlaylist* playlist = userDestination();
    const bool toPlaylist = playlist != nullptr;
    auto lock = manager->lock();
    std::vector<TonehavenPlaylistRecord> rows = m_keptRows;
    // A kept row's ID is that of the playlist it stood in, or a library row ID that a later
    // song may have taken meanwhile: either would replace an unrelated library row.
    TonehavenPlaylistRecord other;
    for (auto& r : rows)
        if (toPlaylist || (r.Id != 0 && libraryTable->ReadRecord(&other, r.Id)))
            r.Id = 0;
    manager->addSongs(toPlaylist ? playlist : libraryTable, rows, nullptr);
    if (toPlaylist && !rows.empty()) {
        // The rows went to the end of the playlist as it is now.
        m_firstPlayOrder = rows.front().PlayOrder;
        m_lastPlayOrder = rows.back().PlayOrder + 1;
    }
    m_keptRows.clear();
    return true;
}

}  // namespace Tonehaven
