#include "THHost.h"

#include <algorithm>
#include <random>

#include "gfc/GfcPreferences.h"
#include "util/TextUtil.h"
#include "TonehavenPlaylist.h"
#include "util/MakerIds.h"
#include "models/PlaylistManager.h"

void CTHHost::SetPlayerStatus(int status)
{
    if (status == kPlaying && m_currentRecordID == 0 && m_currentSongID == 0)
        status = kStopped;
    m_playerStatus = status < kPlaying || status > kStopped ? kStopped : status;
}

void CTHHost::SetPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, bool shuffleAnew)
{
    m_playerStatus = kStopped;
    m_currentPlaylist = playlist;
    m_currentRecordID = 0;
    m_currentSongID = 0;
    m_playOrder.clear();
    if (!playlist)
        return;
    playlist->GetSortedIDs(m_playOrder, false);
    if (shuffleAnew || m_shuffleOrder.size() != m_playOrder.size()) {
        m_shuffleOrder = m_playOrder;
        std::shuffle(m_shuffleOrder.begin(), m_shuffleOrder.end(), std::mt19937(std::random_device{}()));
    }
    TonehavenPlaylistRecord record;
    if (rowID == 0 || !playlist->ReadRecord(&record, Poco::Int64(rowID)))
        return;
    m_currentRecordID = rowID;
    m_currentSongID = record.SongID;
    m_playerStatus = kPaused;
    refreshControls(record);
    refreshMarkers(record);
}

bool CTHHost::GetCurrentRecord(TonehavenPlaylistRecord& record) const
{
    if (m_currentPlaylist)
        return m_currentRecordID != 0 && m_currentPlaylist->ReadRecord(&record, Poco::Int64(m_currentRecordID));
    TonehavenPlaylist* library = Tonehaven::PlaylistManager::getInstance()->getLibraryPlaylist();
    return m_currentSongID != 0 && library && library->GetRecordWithSongID(m_currentSongID, &record);
}

void CTHHost::refreshControls(const TonehavenPlaylistRecord& record)
{
    m_controls = record;
    const juce::ScopedLock lock(m_transportLock);
    if (m_transport)
        m_transport->SetControls(record);
}

void CTHHost::refreshMarkers(const TonehavenPlaylistRecord& record)
{
    const juce::ScopedLock lock(m_transportLock);
    if (!m_transport || !m_transport->IsFilePlayer() || record.SampleRate == 0)
        return;
    std::vector<Poco::UInt64> positions;
    record.ColumnStringToDataArray(record.Markers, &positions);
    std::vector<double> seconds;
    for (const Poco::UInt64 position : positions)
        seconds.push_back(double(position) / double(record.SampleRate));
    m_transport->SetMarkers(seconds);
}

void CTHHost::SetTransport(Transport* transport)
{
    const juce::ScopedLock lock(m_transportLock);
    m_transport = transport;
}

double CTHHost::GetCurTimeSecond() const
{
    const juce::ScopedLock lock(m_transportLock);
    return m_transport ? m_transport->GetCurTimeSecond() : 0.0;
}

bool CTHHost::SetCurTimeSecond(double seconds)
{
    const juce::ScopedLock lock(m_transportLock);
    if (!m_transport || !m_transport->IsFilePlayer())
        return false;
    m_transport->SetCurTimeSecond(seconds);
    return true;
}

void CTHHost::ReadPreferences()
{
    CGfcPreferences preferences;
    preferences.Open(MakerIds::PreferenceDomain("Tonehaven").c_str());
    m_connectedPXCONV7 = preferences.ReadInteger("ConnectedPXCONV7", 0) != 0;
    m_pxConv7SampleRate = preferences.ReadInteger("PXCONV7SampleRate", 5644800);
    m_pxConv7BufferSize = preferences.ReadInteger("PXCONV7BufferSize", 65536);
    m_connectedIloI = preferences.ReadInteger("ConnectedIloI", 0) != 0;
    m_iloISampleRate = preferences.ReadInteger("IloISampleRate", 11289600);
    m_iloIBufferSize = preferences.ReadInteger("IloIBufferSize", 65536);
}

void CTHHost::setIdealAudioDeviceSampleRate(double rate)
{
    m_idealAudioDeviceSampleRate = rate;
    juce::Logger::writeToLog("m_idealAudioDeviceSampleRate: " + juce::String(CTextUtil::ShortestDecimal(rate)));
}
