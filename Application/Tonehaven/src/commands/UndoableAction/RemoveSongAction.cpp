#include "RemoveSongAction.h"

#include <algorithm>

#include "SQLiteTransaction.h"
#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "parameter/module/SongListControlParameter.h"

namespace Tonehaven {

namespace {

bool isLibrary(TonehavenPlaylist* playlist)
{
    return playlist && playlist == PlaylistManager::getInstance()->getLibraryPlaylist();
}

constexpr std::size_t kBatch = 64;

// Puts rows back at their play orders, given ascending as (play order, record): a run of
// consecutive play orders goes in with one insertion, which is where each row of the run stood.
// `run` is scratch space kept across calls: its records are assigned over, not made anew.
void insertRuns(TonehavenPlaylist* playlist,
                const std::vector<std::pair<Poco::UInt64, const TonehavenPlaylistRecord*>>& rows,
                std::vector<TonehavenPlaylistRecord>& run)
{
    std::size_t n = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (run.size() <= n)
            run.resize(n + 1);
        run[n++] = *rows[k].second;
        if (k + 1 == rows.size() || rows[k + 1].first != rows[k].first + 1) {
            run.resize(n);
            const Poco::UInt64 position = rows[k].first + 1 - n;
            PlaylistManager::getInstance()->insertSongs(playlist, position, std::move(run));
            n = 0;
        }
    }
}

// The first row (the lowest row ID) of each of the songs in the playlist, a few hundred songs
// to a statement.
std::map<Poco::UInt64, TonehavenPlaylistRecord> firstRowsOf(TonehavenPlaylist* playlist,
                                                            const std::vector<Poco::UInt64>& songIDs)
{
    std::vector<TonehavenPlaylistRecord> rows;
    playlist->GetRecordsWithAnySongID(songIDs, &rows);
    std::map<Poco::UInt64, TonehavenPlaylistRecord> first;
    for (auto& row : rows) {
        auto [at, added] = first.emplace(row.SongID, TonehavenPlaylistRecord());
        if (added || row.Id < at->second.Id)
            at->second = std::move(row);
    }
    return first;
}

}  // namespace

RemoveSongAction::RemoveSongAction(TonehavenPlaylist* playlist, const std::set<Poco::UInt64>& rowIDs)
    : UndoableActionBase(playlist)
{
    takeKeys(playlist, rowIDs);
}

RemoveSongAction::RemoveSongAction(TonehavenPlaylist* playlist, const std::vector<Poco::UInt64>& rowIDs)
    : UndoableActionBase(playlist)
{
    takeKeys(playlist, rowIDs);
}

template <class C>
void RemoveSongAction::takeKeys(TonehavenPlaylist* playlist, const C& rowIDs)
{
    if (!playlist)
        return;
    const bool library = isLibrary(playlist);
    TonehavenPlaylistRecord record;
    for (const Poco::UInt64 id : rowIDs)
        if (playlist->ReadRecord(&record, Poco::Int64(id)))
            m_keys.insert(library ? record.SongID : record.PlayOrder);
}

bool RemoveSongAction::withProgress(const char* titleKey, const char* messageKey, bool (RemoveSongAction::*step)())
{
    m_progress.updateMessage(juce::translate(messageKey));
    m_progress.updateProgress(0.0f);
    m_progress.show(juce::translate(titleKey));
    m_messageKey.clear();  // translated anew each time: the language may have changed
    const bool result = (this->*step)();
    // Hidden whatever the result.
    m_progress.updateProgress(1.0f);
    m_progress.hide();
    return result;
}

void RemoveSongAction::reportSong(const char* messageKey, const std::string& title, float done)
{
    if (messageKey != m_messageKey) {
        m_messageKey = messageKey;
        m_messagePrefix = juce::translate(messageKey) + "#";
    }
    m_progress.updateMessage(m_messagePrefix + juce::String::fromUTF8(title.data(), int(title.size())));
    m_progress.updateProgress(done);
}

bool RemoveSongAction::perform()
{
    return withProgress("Action_RemoveSongs", "RemoveSongs_PreparingToRemoveSong", &RemoveSongAction::processRemoveSongs);
}

bool RemoveSongAction::undo()
{
    return withProgress("Menu_Item_Undo", "RemoveSongs_PreparingToUndoRemoveSong", &RemoveSongAction::processUndo);
}

bool RemoveSongAction::processRemoveSongs()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (!target)
        return false;
    CTHHost* host = CTHHost::GetInstance();
    TonehavenPlaylist* current = host ? host->GetCurrentPlaylist() : nullptr;
    const Poco::UInt64 currentID = host ? host->GetCurrentRecordID() : 0;
    Poco::UInt64 playAfter = currentID;
    const float count = float(std::max<std::size_t>(m_keys.size(), 1));

    auto lock = manager->lock();
    Brightwell::SQLiteTransaction transaction(*target);
    std::vector<TonehavenPlaylistRecord> removed(m_keys.size());
    std::set<Poco::UInt64> ids;

    if (!isLibrary(target)) {
        // Every key is read before anything changes: a vanished row refuses the whole removal.
        std::size_t slot = m_keys.size();
        for (auto key = m_keys.rbegin(); key != m_keys.rend(); ++key) {
            if (!target->GetRecordWithPlayOrder(*key, &removed[--slot]))
                return false;
            ids.insert(Poco::UInt64(removed[slot].Id));
        }
        if (target == current)
            playAfter = getRecordIDToPlayAfterRemove(ids);
        if (host && playAfter != currentID)
            host->SetPlayerCurrentSong(current, playAfter, false);
        std::size_t k = 0;
        for (const Poco::UInt64 key : m_keys) {
            reportSong("RemoveSongs_RemovingSong", removed[k].Title, float(k) / count);
            target->DeleteRecordsWithPlayOrderRange(key, key);
            ++k;
        }
        if (!m_keys.empty()) {
            std::vector<TonehavenPlaylistRecord> rest;
            target->GetRecordsWithPlayOrderFrom(*m_keys.begin(), &rest);
            Poco::UInt64 order = *m_keys.begin();
            for (auto& r : rest)
                r.PlayOrder = order++;
            if (!rest.empty())
                target->WriteRecords(rest);
        }
        transaction.Commit();
        m_removedRecords = std::move(removed);
        if (manager->getCurrentPlaylist() == target)
            SongListControlParameter::numOfSongChanged();
        return true;
    }

    PlaylistGroup* group = manager->getGroup(0);
    const int numPlaylists = group ? group->getNumPlaylists() : 1;
    std::vector<std::map<Poco::UInt64, Poco::UInt64>> entries(std::size_t(std::max(numPlaylists, 1)));
    const std::vector<Poco::UInt64> songIDs(m_keys.begin(), m_keys.end());
    {
        auto first = firstRowsOf(target, songIDs);
        std::size_t k = 0;
        for (const Poco::UInt64 key : m_keys) {
            auto row = first.find(key);
            if (row == first.end())
                return false;
            removed[k++] = std::move(row->second);
            ids.insert(Poco::UInt64(removed[k - 1].Id));
        }
    }
    if (target == current)
        playAfter = getRecordIDToPlayAfterRemove(ids);
    for (int p = 1; p < numPlaylists; ++p) {
        TonehavenPlaylist* playlist = group->getPlaylist(p);
        if (!playlist)
            continue;
        std::set<Poco::UInt64> rows;
        std::vector<TonehavenPlaylistRecord> records;
        playlist->GetRecordsWithAnySongID(songIDs, &records);
        for (const auto& r : records) {
            entries[std::size_t(p)][r.PlayOrder] = r.SongID;
            rows.insert(Poco::UInt64(r.Id));
        }
        if (playlist == current)
            playAfter = getRecordIDToPlayAfterRemove(rows);
    }
    if (host && playAfter != currentID)
        host->SetPlayerCurrentSong(current, playAfter, false);
    // Each song is reported; the manager deletes a batch at a time, and the play orders of
    // the user playlists are closed once, after the last batch, inside this transaction.
    std::vector<Poco::UInt64> batch;
    PlaylistManager::PlayOrderGaps gaps;
    for (std::size_t k = 0; k < removed.size(); ++k) {
        reportSong("RemoveSongs_RemovingSong", removed[k].Title, float(k) / count);
        batch.push_back(removed[k].SongID);
        if (batch.size() == kBatch || k + 1 == removed.size()) {
            manager->deleteSongsWithSongIDs(batch, gaps);
            batch.clear();
        }
    }
    manager->closePlayOrderGaps(gaps);
    transaction.Commit();
    m_removedRecords = std::move(removed);
    m_playlistEntries = std::move(entries);
    return true;
}

bool RemoveSongAction::processUndo()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (!target)
        return false;
    auto lock = manager->lock();
    Brightwell::SQLiteTransaction transaction(*target);
    TonehavenPlaylistRecord record;

    if (isLibrary(target)) {
        PlaylistGroup* group = manager->getGroup(0);
        std::size_t total = m_removedRecords.size();
        for (const auto& entries : m_playlistEntries)
            total += entries.size();
        if (m_playlistEntries.size() > std::size_t(group ? group->getNumPlaylists() : 1))
            return false;
        // A song back in the library meanwhile would take another SongID: refuse before any change.
        std::vector<Poco::UInt64> songIDs;
        for (const auto& removed : m_removedRecords)
            songIDs.push_back(removed.SongID);
        std::vector<TonehavenPlaylistRecord> back;
        target->GetRecordsWithAnySongID(songIDs, &back);
        if (!back.empty())
            return false;
        const float count = float(std::max<std::size_t>(total, 1));
        std::size_t done = 0;
        std::vector<TonehavenPlaylistRecord> batch;
        for (std::size_t k = 0; k < m_removedRecords.size(); ++k) {
            reportSong("RemoveSongs_UndoingRemovingSong", m_removedRecords[k].Title, float(done++) / count);
            batch.push_back(m_removedRecords[k]);
            if (batch.size() == kBatch || k + 1 == m_removedRecords.size()) {
                manager->addSongs(target, batch, nullptr);
                batch.clear();
            }
        }
        // The songs as the library now holds them (their first row each), read once for all
        // the user playlists.
        const auto restored = firstRowsOf(target, songIDs);
        std::vector<TonehavenPlaylistRecord> run;
        for (std::size_t p = 1; p < m_playlistEntries.size(); ++p) {
            TonehavenPlaylist* playlist = group->getPlaylist(int(p));
            std::vector<std::pair<Poco::UInt64, const TonehavenPlaylistRecord*>> rows;
            for (const auto& [playOrder, songID] : m_playlistEntries[p]) {
                const auto song = restored.find(songID);
                if (!playlist || song == restored.end())
                    return false;
                reportSong("RemoveSongs_UndoingRemovingSong", song->second.Title, float(done++) / count);
                rows.emplace_back(playOrder, &song->second);
            }
            insertRuns(playlist, rows, run);
        }
    } else {
        TonehavenPlaylist* library = manager->getLibraryPlaylist();
        // A user playlist takes back only songs the library still has.
        if (!targetIsDisc() && library)
            for (const auto& removed : m_removedRecords)
                if (!library->GetRecordWithSongID(removed.SongID, &record))
                    return false;
        const float count = float(std::max<std::size_t>(m_removedRecords.size(), 1));
        std::size_t done = 0;
        std::vector<std::pair<Poco::UInt64, const TonehavenPlaylistRecord*>> rows;
        for (const auto& removed : m_removedRecords) {
            reportSong("RemoveSongs_UndoingRemovingSong", removed.Title, float(done++) / count);
            rows.emplace_back(removed.PlayOrder, &removed);
        }
        std::vector<TonehavenPlaylistRecord> run;
        insertRuns(target, rows, run);
    }
    transaction.Commit();
    m_removedRecords.clear();
    m_playlistEntries.clear();
    return true;
}

Poco::UInt64 RemoveSongAction::getRecordIDToPlayAfterRemove(const std::set<Poco::UInt64>& rowIDs)
{
    CTHHost* host = CTHHost::GetInstance();
    const Poco::UInt64 current = host ? host->GetCurrentRecordID() : 0;
    if (current == 0 || rowIDs.count(current) == 0)
        return current;
    const std::vector<Poco::UInt64>& order = host->GetPlayOrderList();
    if (order.empty())
        return 0;
    const auto position = std::find(order.begin(), order.end(), current);
    for (auto it = position; it != order.end(); ++it)
        if (rowIDs.count(*it) == 0)
            return *it;
    for (auto it = position; it != order.begin();)
        if (rowIDs.count(*--it) == 0)
            return *it;
    return 0;
}

}  // namespace Tonehaven
