#include "ChannelGroupRead.h"

#include <algorithm>
#include <cmath>

#include "SongReadSequence.h"
#include "util/TextUtil.h"

namespace {

constexpr uint32_t kDefaultSampleRate = 44100;
constexpr uint16_t kDefaultBitsPerSample = 16;

// Removes the section's last track again when it received no piece.
void dropIfEmpty(CPlaylistSection* section) {
    if (section->GetLastTrackPtr() != nullptr && section->GetLastTrackPtr()->GetNumFiles() == 0) section->DeleteLast();
}

}  // namespace

CChannelGroupRead::~CChannelGroupRead() { ReleaseAll(); }

void CChannelGroupRead::ReleaseAll() {
    while (!m_tracks.empty()) m_tracks.pop_back();
    m_intPointers.clear();
    m_floatPointers.clear();
    m_dsdPointers.clear();
    m_longestTrack = 0;
}

bool CChannelGroupRead::OpenSection(const CPlaylistSection* section) {
    ReleaseAll();
    if (section == nullptr) return false;
    for (unsigned int i = 0; i < section->GetNumTracks(); ++i) {
        m_tracks.push_back(std::make_unique<CTrackRead>());
        if (!m_tracks.back()->OpenTrack(section->GetTrackPtr(i))) {
            ReleaseAll();
            return false;
        }
    }
    for (const auto& track : m_tracks) {
        if (track->GetSampleRate() != m_tracks.front()->GetSampleRate()) {
            ReleaseAll();
            return false;
        }
    }
    for (size_t i = 1; i < m_tracks.size(); ++i)
        if (m_tracks[i]->GetNumSamples() > m_tracks[static_cast<size_t>(m_longestTrack)]->GetNumSamples())
            m_longestTrack = static_cast<int32_t>(i);
    const size_t widest = songread::Largest(m_tracks, [](const CTrackRead& t) { return t.GetNumChannels(); });
    m_intPointers.assign(widest, nullptr);
    m_floatPointers.assign(widest, nullptr);
    m_dsdPointers.assign(widest, nullptr);
    return true;
}

CTrackRead* CChannelGroupRead::GetTrackPtr(unsigned int index) const {
    return index < m_tracks.size() ? m_tracks[index].get() : nullptr;
}

const char* CChannelGroupRead::GetFormatUniqueID() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.GetFormatUniqueID(); },
                           CTextUtil::m_sBlankText);
}

void CChannelGroupRead::DividePlaylist(CPlaylistSection* first, CPlaylistSection* second, double timeSecond) const {
    if (std::isnan(timeSecond)) return;
    DivideAtSample(first, second, TruncateToSample(static_cast<double>(GetSampleRate()) * timeSecond));
}

void CChannelGroupRead::DivideAtSample(CPlaylistSection* first, CPlaylistSection* second, int64_t sample) const {
    if (first == nullptr || second == nullptr) return;
    first->DeleteAll();
    second->DeleteAll();
    for (const auto& track : m_tracks) {
        track->DivideAtSample(first->CreateNewTrack(), second->CreateNewTrack(), sample);
        dropIfEmpty(first);
        dropIfEmpty(second);
    }
}

void CChannelGroupRead::ExtractPlaylist(CPlaylistSection* section, int64_t startSample, int64_t stopSample) const {
    if (section == nullptr) return;
    section->DeleteAll();
    for (const auto& track : m_tracks) {
        track->ExtractPlaylist(section->CreateNewTrack(), startSample, stopSample);
        dropIfEmpty(section);
    }
}

uint32_t CChannelGroupRead::GetSampleRate() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.GetSampleRate(); }, kDefaultSampleRate);
}

uint16_t CChannelGroupRead::GetBitsPerSample() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.GetBitsPerSample(); }, kDefaultBitsPerSample);
}

uint16_t CChannelGroupRead::GetNumChannels() const {
    unsigned int sum = 0;
    for (const auto& track : m_tracks) sum += track->GetNumChannels();
    return static_cast<uint16_t>(std::min<unsigned int>(sum, UINT16_MAX));
}

uint32_t CChannelGroupRead::GetBitRate() const {
    if (m_tracks.empty()) return kDefaultSampleRate * kDefaultBitsPerSample;
    uint32_t sum = 0;
    for (const auto& track : m_tracks) sum += track->GetBitRate();
    return sum;
}

bool CChannelGroupRead::IsLossless() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.IsLossless(); }, true);
}

bool CChannelGroupRead::IsCompressed() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.IsCompressed(); }, false);
}

bool CChannelGroupRead::IsVBR() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.IsVBR(); }, false);
}

bool CChannelGroupRead::IsFloatingPoint() const {
    return songread::First(m_tracks, [](const CTrackRead& t) { return t.IsFloatingPoint(); }, false);
}

int64_t CChannelGroupRead::GetNumSamples() const {
    return m_tracks.empty() ? 0 : m_tracks[static_cast<size_t>(m_longestTrack)]->GetNumSamples();
}

int64_t CChannelGroupRead::GetCurSamplePosition() const {
    return m_tracks.empty() ? 0 : m_tracks[static_cast<size_t>(m_longestTrack)]->GetCurSamplePosition();
}

int64_t CChannelGroupRead::SetCurSamplePosition(int64_t position) {
    for (const auto& track : m_tracks) track->SetCurSamplePosition(position);
    return GetCurSamplePosition();
}

template <typename Sample>
uint32_t CChannelGroupRead::ReadTracks(Sample** channels, uint32_t count, uint32_t offset,
                                       std::vector<Sample*>& pointers) {
    if (channels == nullptr) return 0;
    uint32_t delivered = 0;
    unsigned int channel = 0;
    for (const auto& track : m_tracks) {
        const uint16_t trackChannels = track->GetNumChannels();
        for (uint16_t k = 0; k < trackChannels && k < pointers.size(); ++k)
            pointers[k] = channel + k < m_outputChannels ? channels[channel + k] : nullptr;
        delivered = std::max(delivered, track->ReadAudioData(pointers.data(), count, offset));
        channel += trackChannels;
    }
    if (channel < m_outputChannels) {
        unsigned int next = channel;
        if (channel == 1) {
            songread::CopyChannel(channels[0], channels[1], count, offset);
            next = 2;
        }
        if (next < m_outputChannels)
            songread::FillSilence(channels + next, count, static_cast<uint16_t>(m_outputChannels - next), offset);
    }
    return delivered;
}

uint32_t CChannelGroupRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    return ReadTracks(channels, count, offset, m_floatPointers);
}

uint32_t CChannelGroupRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    return ReadTracks(channels, count, offset, m_intPointers);
}

uint32_t CChannelGroupRead::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) {
    return ReadTracks(channels, count, offset, m_dsdPointers);
}

std::vector<uint64_t> CChannelGroupRead::GetMarkers() const {
    return m_tracks.empty() ? m_nullMarker : m_tracks.front()->GetMarkers();
}

MetadataTag* CChannelGroupRead::GetMetadataTagPtr() {
    return m_tracks.empty() ? &m_metadataTag : m_tracks.front()->GetMetadataTagPtr();
}

bool CChannelGroupRead::AudioDataReadErrorOccured() const {
    return songread::Any(m_tracks, [](const CTrackRead& t) { return t.AudioDataReadErrorOccured(); });
}

bool CChannelGroupRead::IsProcessingInternally() const {
    return songread::Any(m_tracks, [](const CTrackRead& t) { return t.IsProcessingInternally(); });
}

void CChannelGroupRead::GiveInternalProcessPriority() { songread::GivePriorityLastToFirst(m_tracks); }

double CChannelGroupRead::GetInternalProcessPercent() const { return songread::MeanInternalProcessPercent(m_tracks); }

bool CChannelGroupRead::IsOnSlowDrive() const {
    return songread::Any(m_tracks, [](const CTrackRead& t) { return t.IsOnSlowDrive(); });
}

void CChannelGroupRead::Reload() {
    for (const auto& track : m_tracks) track->Reload();
}

bool CChannelGroupRead::NeedsReloadWhenAudioDeviceSampleRateChanged() const {
    return songread::First(
        m_tracks, [](const CTrackRead& t) { return t.NeedsReloadWhenAudioDeviceSampleRateChanged(); }, false);
}
