#include "SongStructureSupport.h"

#include "TonehavenPlaylist.h"
#include "application/THHost.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

std::vector<Poco::UInt64> recordMarkers(const TonehavenPlaylistRecord& record)
{
    std::vector<Poco::UInt64> markers;
    record.ColumnStringToDataArray(record.Markers, &markers);
    return markers;
}

bool openRecordSong(const TonehavenPlaylistRecord& record, CPlaylistSong& song, CSongRead& reader)
{
    reader.EjectAllFiles();
    if (!TrackInfo::deserializeSong(juce::String::fromUTF8(record.FilePaths.c_str()), song) ||
        song.GetNumSections() == 0)
        return false;
    const auto markers = recordMarkers(record);
    song.m_markers.assign(markers.begin(), markers.end());
    return reader.OpenSong(&song, false);
}

bool isLibraryPlaylist(const TonehavenPlaylist* playlist)
{
    return playlist && playlist == PlaylistManager::getInstance()->getLibraryPlaylist();
}

void moveCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, double seconds)
{
    CTHHost* host = CTHHost::GetInstance();
    if (!host)
        return;
    const int status = host->GetPlayerStatus();
    host->SetPlayerCurrentSong(playlist, rowID, false);
    host->SetCurTimeSecond(seconds);
    if (status == CTHHost::kPlaying)
        host->SetPlayerStatus(CTHHost::kPlaying);
}

}  // namespace Tonehaven
