#include "DivideSongActions.h"

#include "SQLiteTransaction.h"
#include "SongStructureSupport.h"
#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

DivideSongActionBase::DivideSongActionBase(TonehavenPlaylist* playlist, Poco::UInt64 rowID)
    : UndoableActionBase(playlist)
{
    m_sourceRead = playlist && playlist->ReadRecord(&m_source, Poco::Int64(rowID));
}

bool DivideSongActionBase::perform()
{
    if (!m_sourceRead)
        return false;
    CPlaylistSong song;
    CSongRead reader;
    if (!openRecordSong(m_source, song, reader))
        return false;
    CPlaylist pieces;
    if (!doDivide(reader, pieces) || pieces.GetNumSongs() < 2)
        return false;

    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (!target)
        return false;
    const bool library = isLibraryPlaylist(target);
    const bool disc = targetIsDisc();
    if (!library && m_source.PlayOrder == 0)
        return false;

    const std::size_t count = pieces.GetNumSongs();
    if (m_pieceSongIDs.size() < count) {
        m_pieceSongIDs.assign(count, 0);
        m_pieceDurations.assign(count, 0.0);
    }
    std::vector<TonehavenPlaylistRecord> records(count, m_source);
    for (std::size_t i = 0; i < count; ++i) {
        const CPlaylistSong* piece = pieces.GetSongPtr(unsigned(i));
        // A piece without a sample would be a song of nothing.
        if (piece->GetNumSections() == 0 || !reader.OpenSong(piece, false) || reader.GetNumSamples() <= 0)
            return false;
        m_pieceDurations[i] = reader.GetTotalTimeSecond();
        TonehavenPlaylistRecord& r = records[i];
        r.Id = 0;
        r.SongID = m_pieceSongIDs[i];
        r.FilePaths = TrackInfo::serializeSongToString(*piece).toStdString();
        r.SetTotalTime(int(m_pieceDurations[i]));
        r.DataContainerToColumnString(piece->m_markers, &r.Markers);
        r.Title = m_source.Title + "." + std::to_string(i + 1);
        // The song fades in only at its start and out only at its end.
        if (i > 0) {
            r.FadeInType = 0;
            r.FadeInTime = 0.0f;
        }
        if (i + 1 < count) {
            r.FadeOutType = 0;
            r.FadeOutTime = 0.0f;
        }
    }

    auto lock = manager->lock();
    TonehavenPlaylistRecord entry;
    if (!library && (!target->GetRecordWithPlayOrder(m_source.PlayOrder, &entry) || entry.FilePaths != m_source.FilePaths))
        return false;
    std::vector<Poco::UInt64> added;
    {
        Brightwell::SQLiteTransaction transaction(*target);
        if (!disc)
            manager->addSongs(manager->getLibraryPlaylist(), records, &added);
        if (!library) {
            m_entryID = entry.Id;
            manager->deleteSong(target, Poco::UInt64(entry.Id));
            manager->insertSongs(target, m_source.PlayOrder, records);
        }
        transaction.Commit();
    }
    m_addedSongIDs = std::move(added);
    for (std::size_t i = 0; i < count; ++i)
        m_pieceSongIDs[i] = records[i].SongID;

    CTHHost* host = CTHHost::GetInstance();
    if (!host || host->GetCurrentPlaylist() != target)
        return true;
    const bool sourcePlays = disc ? host->GetCurrentRecordID() == Poco::UInt64(m_source.Id)
                                  : host->GetCurrentSongID() == m_source.SongID;
    if (!sourcePlays)
        return true;
    double time = host->GetCurTimeSecond();
    for (std::size_t i = 0; i < count; ++i) {
        if (time < m_pieceDurations[i]) {
            moveCurrentSong(target, Poco::UInt64(records[i].Id), time);
            break;
        }
        time -= m_pieceDurations[i];
    }
    return true;
}

bool DivideSongActionBase::undo()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    TonehavenPlaylist* libraryTable = manager->getLibraryPlaylist();
    if (!target || !libraryTable || m_pieceSongIDs.empty())
        return false;
    const bool library = isLibraryPlaylist(target);
    const bool disc = targetIsDisc();
    const Poco::UInt64 first = m_source.PlayOrder;
    const Poco::UInt64 last = first + m_pieceSongIDs.size() - 1;

    auto lock = manager->lock();
    // Every row undo needs is checked before anything changes: the pieces in the playlist and
    // in the library, and the whole song it takes back.
    if (!library) {
        std::vector<TonehavenPlaylistRecord> rows;
        target->GetRecordsWithPlayOrderRange(first, last, &rows);
        if (rows.size() != m_pieceSongIDs.size())
            return false;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].SongID != m_pieceSongIDs[i])
                return false;
    }
    std::vector<Poco::UInt64> addedRows;
    for (const Poco::UInt64 songID : m_addedSongIDs) {
        TonehavenPlaylistRecord row;
        if (!libraryTable->GetRecordWithSongID(songID, &row))
            return false;
        addedRows.push_back(Poco::UInt64(row.Id));
    }
    TonehavenPlaylistRecord restored = m_source;
    if (!disc && !libraryTable->GetRecordWithSongID(m_source.SongID, &restored))
        return false;

    CTHHost* host = CTHHost::GetInstance();
    bool piecePlays = false;
    double time = 0.0;
    if (host && host->GetCurrentPlaylist() == target) {
        for (std::size_t i = 0; i < m_pieceSongIDs.size() && !piecePlays; ++i) {
            TonehavenPlaylistRecord row;
            piecePlays = disc ? target->ReadRecord(&row, Poco::Int64(host->GetCurrentRecordID())) &&
                                    row.PlayOrder == first + i
                              : host->GetCurrentSongID() != 0 && host->GetCurrentSongID() == m_pieceSongIDs[i];
            if (piecePlays)
                time += host->GetCurTimeSecond();
            else
                time += i < m_pieceDurations.size() ? m_pieceDurations[i] : 0.0;
        }
    }

    {
        Brightwell::SQLiteTransaction transaction(*target);
        if (!library)
            manager->deleteSongsWithPlayOrderRange(target, first, last);
        if (!addedRows.empty())
            manager->deleteSongs(libraryTable, addedRows);
        if (!library) {
            // The entry comes back under its own row ID.
            std::vector<TonehavenPlaylistRecord> entry{restored};
            entry.front().Id = m_entryID;
            manager->restoreSongs(target, first, entry);
            restored = std::move(entry.front());
        }
        transaction.Commit();
    }
    // A redo draws new SongIDs for the pieces.
    m_pieceSongIDs.clear();
    m_pieceDurations.clear();
    if (piecePlays)
        moveCurrentSong(target, Poco::UInt64(restored.Id), time);
    return true;
}

DivideSongAction::DivideSongAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID, double divideTime)
    : DivideSongActionBase(playlist, rowID), m_divideTime(divideTime)
{
}

bool DivideSongAction::doDivide(CSongRead& reader, CPlaylist& pieces)
{
    if (!(m_divideTime > 0.0))
        return false;
    CPlaylistSong* first = pieces.CreateNewSong();
    CPlaylistSong* second = pieces.CreateNewSong();
    reader.DividePlaylist(first, second, m_divideTime);
    return true;
}

DivideAtMarksAction::DivideAtMarksAction(TonehavenPlaylist* playlist, Poco::UInt64 rowID)
    : DivideSongActionBase(playlist, rowID)
{
}

bool DivideAtMarksAction::doDivide(CSongRead& reader, CPlaylist& pieces)
{
    if (!reader.CanDivideAllMarkers())
        return false;
    reader.DivideAllMarkers(&pieces);
    return true;
}

}  // namespace Tonehaven
