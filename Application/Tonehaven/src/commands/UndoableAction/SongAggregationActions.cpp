#include "SongAggregationActions.h"

#include <algorithm>

#include "SQLiteTransaction.h"
#include "SongStructureSupport.h"
#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

namespace {

// The smallest (or largest) of the values that are set; unset when none is.
template <class Better>
Poco::Nullable<float> extreme(const std::vector<TonehavenPlaylistRecord>& records,
                              Poco::Nullable<float> TonehavenPlaylistRecord::*field, Better better)
{
    Poco::Nullable<float> result;
    for (const auto& r : records) {
        const auto& v = r.*field;
        if (!v.isNull() && (result.isNull() || better(v.value(), result.value())))
            result = v.value();
    }
    return result;
}

}  // namespace

SongAggregationBase::SongAggregationBase()
    : UndoableActionBase(PlaylistManager::getInstance()->getCurrentPlaylist())
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* playlist = manager->getCurrentPlaylist();
    std::vector<Poco::UInt64> ids;
    manager->getSortedSelectedIDs(ids);
    for (const Poco::UInt64 id : ids) {
        TonehavenPlaylistRecord record;
        if (!playlist || !playlist->ReadRecord(&record, Poco::Int64(id)))
            m_unreadableSelection = true;
        m_oldRecords.push_back(record);
    }
}

bool SongAggregationBase::perform()
{
    if (m_unreadableSelection || m_oldRecords.size() < 2)
        return false;
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    if (!target)
        return false;
    const bool library = isLibraryPlaylist(target);
    const bool disc = targetIsDisc();

    CTHHost* host = CTHHost::GetInstance();
    TonehavenPlaylistRecord current;
    const bool targetPlays = host && host->GetCurrentPlaylist() == target && host->GetCurrentRecord(current);
    double playTime = host ? host->GetCurTimeSecond() : 0.0;
    int playing = -1;
    for (std::size_t i = 0; targetPlays && playing < 0 && i < m_oldRecords.size(); ++i)
        if (library ? m_oldRecords[i].SongID == current.SongID : m_oldRecords[i].PlayOrder == current.PlayOrder)
            playing = int(i);

    auto lock = manager->lock();
    // The entries to replace must still stand where they were taken, before anything is written.
    std::vector<Poco::UInt64> oldRows;
    if (!library) {
        for (const auto& old : m_oldRecords) {
            TonehavenPlaylistRecord row;
            if (!target->GetRecordWithPlayOrder(old.PlayOrder, &row) || row.FilePaths != old.FilePaths)
                return false;
            oldRows.push_back(Poco::UInt64(row.Id));
        }
    }

    TonehavenPlaylistRecord record;
    if (!createNewRecord(record, playing, playTime))
        return false;

    record.TitleReplayGain = extreme(m_oldRecords, &TonehavenPlaylistRecord::TitleReplayGain, std::less<float>());
    record.TitlePeakLevel = extreme(m_oldRecords, &TonehavenPlaylistRecord::TitlePeakLevel, std::greater<float>());
    const TonehavenPlaylistRecord& first = m_oldRecords.front();
    bool oneAlbum = !first.Album.empty();
    if (oneAlbum) {
        const juce::String signature = PlaylistManager::getAlbumSignature(first);
        for (std::size_t i = 1; oneAlbum && i < m_oldRecords.size(); ++i)
            oneAlbum = PlaylistManager::getAlbumSignature(m_oldRecords[i]) == signature;
    }
    record.AlbumReplayGain = oneAlbum ? first.AlbumReplayGain : record.TitleReplayGain;
    record.AlbumPeakLevel = oneAlbum ? first.AlbumPeakLevel : record.TitlePeakLevel;
    record.Id = 0;
    record.SongID = m_newSongID;

    Brightwell::SQLiteTransaction transaction(*target);
    std::vector<Poco::UInt64> given;
    if (!disc)
        manager->addSong(manager->getLibraryPlaylist(), record, &given);
    if (!library) {
        manager->deleteSongs(target, oldRows);
        manager->insertSong(target, first.PlayOrder, record);
    }
    transaction.Commit();
    if (!given.empty())
        m_newSongID = given.front();

    if (playing >= 0)
        moveCurrentSong(target, Poco::UInt64(record.Id), playTime);
    return true;
}

bool SongAggregationBase::undo()
{
    PlaylistManager* manager = PlaylistManager::getInstance();
    TonehavenPlaylist* target = getTargetPlaylist();
    TonehavenPlaylist* libraryTable = manager->getLibraryPlaylist();
    if (!target || !libraryTable || m_oldRecords.empty())
        return false;
    const bool library = isLibraryPlaylist(target);
    const TonehavenPlaylistRecord& first = m_oldRecords.front();

    CTHHost* host = CTHHost::GetInstance();
    TonehavenPlaylistRecord current;
    bool newSongPlays = false;
    if (host && host->GetCurrentPlaylist() == target && host->GetCurrentRecord(current))
        newSongPlays = library ? m_newSongID != 0 && current.SongID == m_newSongID : current.PlayOrder == first.PlayOrder;

    auto lock = manager->lock();
    // Every row undo needs is checked before anything changes: the new song in the library,
    // its entry in the playlist, and the old songs that go back into a user playlist.
    TonehavenPlaylistRecord newRow;
    if (m_newSongID != 0 && !libraryTable->GetRecordWithSongID(m_newSongID, &newRow))
        return false;
    if (!library) {
        TonehavenPlaylistRecord entry;
        if (!target->GetRecordWithPlayOrder(first.PlayOrder, &entry) || entry.SongID != m_newSongID)
            return false;
        TonehavenPlaylistRecord row;
        if (!targetIsDisc())
            for (const auto& old : m_oldRecords)
                if (!libraryTable->GetRecordWithSongID(old.SongID, &row))
                    return false;
    }

    Brightwell::SQLiteTransaction transaction(*target);
    if (!library)
        manager->deleteSongsWithPlayOrderRange(target, first.PlayOrder, first.PlayOrder);
    if (m_newSongID != 0)
        manager->deleteSong(libraryTable, Poco::UInt64(newRow.Id));
    std::vector<TonehavenPlaylistRecord> restored = m_oldRecords;
    if (!library) {
        // Back in ascending play order, each at its own position and under its own row ID, so
        // the playlist is as it was before the perform.
        std::vector<std::size_t> order(restored.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return restored[a].PlayOrder < restored[b].PlayOrder; });
        for (const std::size_t i : order) {
            std::vector<TonehavenPlaylistRecord> one{restored[i]};
            manager->restoreSongs(target, restored[i].PlayOrder, one);
            restored[i] = std::move(one.front());
        }
    }
    transaction.Commit();
    m_oldRecords = std::move(restored);

    if (newSongPlays) {
        int index = 0;
        double time = 0.0;
        getPositionInOldRecords(host->GetCurTimeSecond(), index, time);
        index = std::clamp(index, 0, int(m_oldRecords.size()) - 1);
        Poco::UInt64 rowID = Poco::UInt64(m_oldRecords[std::size_t(index)].Id);
        if (library) {
            TonehavenPlaylistRecord row;
            rowID = libraryTable->GetRecordWithSongID(m_oldRecords[std::size_t(index)].SongID, &row)
                        ? Poco::UInt64(row.Id)
                        : 0;
        }
        moveCurrentSong(target, rowID, time);
    }
    return true;
}

bool CombineSongAction::createNewRecord(TonehavenPlaylistRecord& record, int playingIndex, double& playTime)
{
    m_durations.clear();
    const TonehavenPlaylistRecord& first = m_oldRecords.front();
    CPlaylistSong combined;
    CSongRead reader;
    if (!openRecordSong(first, combined, reader))
        return false;
    Poco::UInt64 offset = Poco::UInt64(std::max<int64_t>(reader.GetNumSamples(), 0));
    m_durations.push_back(reader.GetTotalTimeSecond());
    CPlaylistTrack* receiving = combined.GetLastSectionPtr()->GetTrackPtr(0);
    std::vector<Poco::UInt64> markers(combined.m_markers.begin(), combined.m_markers.end());

    for (std::size_t i = 1; i < m_oldRecords.size(); ++i) {
        CPlaylistSong song;
        if (!openRecordSong(m_oldRecords[i], song, reader))
            return false;
        for (unsigned int s = 0; s < song.GetNumSections(); ++s) {
            const CPlaylistSection* section = song.GetSectionPtr(s);
            if (first.NumChannels == 1) {
                const CPlaylistTrack* track = section->GetTrackPtr(0);
                if (!track || !receiving)
                    return false;
                for (unsigned int f = 0; f < track->GetNumFiles(); ++f)
                    receiving->CreateNewFile()->Copy(track->GetFilePtr(f));
            } else {
                combined.CreateNewSection()->CopyAll(section);
            }
        }
        for (const Poco::UInt64 marker : song.m_markers)
            markers.push_back(marker + offset);
        m_durations.push_back(reader.GetTotalTimeSecond());
        if (int(i) == playingIndex && reader.GetSampleRate() != 0)
            playTime += double(offset) / double(reader.GetSampleRate());
        offset += Poco::UInt64(std::max<int64_t>(reader.GetNumSamples(), 0));
    }

    record = first;
    record.FilePaths = TrackInfo::serializeSongToString(combined).toStdString();
    record.Title = first.Title + ".1";
    record.DataContainerToColumnString(markers, &record.Markers);
    record.FadeOutType = m_oldRecords.back().FadeOutType;
    record.FadeOutTime = m_oldRecords.back().FadeOutTime;
    if (first.SampleRate != 0)
        record.SetTotalTime(int(offset / first.SampleRate));
    return true;
}

void CombineSongAction::getPositionInOldRecords(double time, int& index, double& timeInOld)
{
    index = 0;
    timeInOld = time;
    for (std::size_t i = 0; i < m_durations.size(); ++i) {
        if (timeInOld < m_durations[i]) {
            index = int(i);
            return;
        }
        timeInOld -= m_durations[i];
    }
    index = 0;
    timeInOld = 0.0;
}

bool ChannelLinkAction::createNewRecord(TonehavenPlaylistRecord& record, int, double&)
{
    const TonehavenPlaylistRecord& first = m_oldRecords.front();
    CPlaylistSong linked;
    CSongRead reader;
    // Each song is opened, so that one whose files are gone refuses the link.
    if (!openRecordSong(first, linked, reader))
        return false;
    auto seconds = [](const TonehavenPlaylistRecord& r) {
        int h = 0, m = 0, s = 0;
        DatabaseRecordBase::StringToTime(r.TotalTime, &h, &m, &s);
        return h * 3600 + m * 60 + s;
    };
    int total = seconds(first);
    int channels = first.NumChannels;
    for (std::size_t i = 1; i < m_oldRecords.size(); ++i) {
        CPlaylistSong song;
        if (!openRecordSong(m_oldRecords[i], song, reader))
            return false;
        total = std::max(total, seconds(m_oldRecords[i]));
        channels += m_oldRecords[i].NumChannels;
        for (unsigned int s = 0; s < song.GetNumSections() && s < linked.GetNumSections(); ++s) {
            const CPlaylistSection* section = song.GetSectionPtr(s);
            CPlaylistSection* into = linked.GetSectionPtr(s);
            for (unsigned int t = 0; t < section->GetNumTracks(); ++t)
                into->CreateNewTrack()->CopyAll(section->GetTrackPtr(t));
        }
    }
    record = first;
    record.FilePaths = TrackInfo::serializeSongToString(linked).toStdString();
    record.Title = first.Title + ".1";
    record.SetTotalTime(total);
    record.NumChannels = Poco::UInt16(channels);
    record.Balance = 0.0f;
    return true;
}

void ChannelLinkAction::getPositionInOldRecords(double time, int& index, double& timeInOld)
{
    index = 0;
    timeInOld = time;
}

}  // namespace Tonehaven
