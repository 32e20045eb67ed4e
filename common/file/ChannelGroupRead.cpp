#include "ChannelGroupRead.h"

#include <algorithm>
#include <cmath>


namespace {

// A part of a section that received a piece in some track keeps every track, those without a
// piece of their own given a silent one, so each track's channels stay in their place (a
// lone remaining mono track would otherwise be copied into the second buffer); a part that
// received nothing keeps no track.
void completeTracks(CPlaylistSection* section, const songread::Children<CTrackRead>& tracks) {
    bool any = false;
    for (unsigned int i = 0; i < section->GetNumTracks(); ++i) any = any || section->GetTrackPtr(i)->GetNumFiles() > 0;
    if (!any) {
        section->DeleteAll();
        return;
    }
    for (unsigned int i = 0; i < section->GetNumTracks() && i < tracks.size(); ++i)
        if (section->GetTrackPtr(i)->GetNumFiles() == 0) tracks[i]->AppendSilentPiece(section->GetTrackPtr(i));
}

}  // namespace

void CChannelGroupRead::ReleaseAll() {
    ReleaseChildren();
    m_intPointers.clear();
    m_floatPointers.clear();
    m_dsdPointers.clear();
    m_longestTrack = 0;
}

bool CChannelGroupRead::OpenSection(const CPlaylistSection* section) {
    ReleaseAll();
    if (section == nullptr) return false;
    for (unsigned int i = 0; i < section->GetNumTracks(); ++i) {
        m_children.push_back(std::make_unique<CTrackRead>());
        if (!m_children.back()->OpenTrack(section->GetTrackPtr(i))) {
            ReleaseAll();
            return false;
        }
    }
    for (const auto& track : m_children) {
        if (track->GetSampleRate() != m_children.front()->GetSampleRate()) {
            ReleaseAll();
            return false;
        }
    }
    for (size_t i = 1; i < m_children.size(); ++i)
        if (m_children[i]->GetNumSamples() > m_children[static_cast<size_t>(m_longestTrack)]->GetNumSamples())
            m_longestTrack = static_cast<int32_t>(i);
    const size_t widest = songread::Largest(m_children, [](const CTrackRead& t) { return t.GetNumChannels(); });
    m_intPointers.assign(widest, nullptr);
    m_floatPointers.assign(widest, nullptr);
    m_dsdPointers.assign(widest, nullptr);
    return true;
}

CTrackRead* CChannelGroupRead::GetTrackPtr(unsigned int index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

void CChannelGroupRead::DividePlaylist(CPlaylistSection* first, CPlaylistSection* second, double timeSecond) const {
    if (std::isnan(timeSecond)) return;
    DivideAtSample(first, second, TruncateToSample(static_cast<double>(GetSampleRate()) * timeSecond));
}

void CChannelGroupRead::DivideAtSample(CPlaylistSection* first, CPlaylistSection* second, int64_t sample) const {
    if (first == nullptr || second == nullptr) return;
    first->DeleteAll();
    second->DeleteAll();
    for (const auto& track : m_children) track->DivideAtSample(first->CreateNewTrack(), second->CreateNewTrack(), sample);
    completeTracks(first, m_children);
    completeTracks(second, m_children);
}

void CChannelGroupRead::ExtractPlaylist(CPlaylistSection* section, int64_t startSample, int64_t stopSample) const {
    if (section == nullptr) return;
    section->DeleteAll();
    for (const auto& track : m_children) track->ExtractPlaylist(section->CreateNewTrack(), startSample, stopSample);
    completeTracks(section, m_children);
}

uint16_t CChannelGroupRead::GetNumChannels() const {
    unsigned int sum = 0;
    for (const auto& track : m_children) sum += track->GetNumChannels();
    return static_cast<uint16_t>(std::min<unsigned int>(sum, UINT16_MAX));
}

uint32_t CChannelGroupRead::GetBitRate() const {
    if (m_children.empty()) return uint32_t{kDefaultSampleRate} * kDefaultBitsPerSample;
    uint32_t sum = 0;
    for (const auto& track : m_children) sum += track->GetBitRate();
    return sum;
}

int64_t CChannelGroupRead::GetNumSamples() const {
    return m_children.empty() ? 0 : m_children[static_cast<size_t>(m_longestTrack)]->GetNumSamples();
}

int64_t CChannelGroupRead::GetCurSamplePosition() const {
    return m_children.empty() ? 0 : m_children[static_cast<size_t>(m_longestTrack)]->GetCurSamplePosition();
}

int64_t CChannelGroupRead::SetCurSamplePosition(int64_t position) {
    for (const auto& track : m_children) track->SetCurSamplePosition(position);
    return GetCurSamplePosition();
}

template <typename Sample>
uint32_t CChannelGroupRead::ReadTracks(Sample** channels, uint32_t count, uint32_t offset,
                                       std::vector<Sample*>& pointers) {
    if (channels == nullptr) return 0;
    uint32_t delivered = 0;
    unsigned int channel = 0;
    const unsigned int outputs = GetOutputBufferChannels();
    for (const auto& track : m_children) {
        const uint16_t trackChannels = track->GetNumChannels();
        for (uint16_t k = 0; k < trackChannels && k < pointers.size(); ++k)
            pointers[k] = channel + k < outputs ? channels[channel + k] : nullptr;
        delivered = std::max(delivered, track->ReadAudioData(pointers.data(), count, offset));
        channel += trackChannels;
    }
    if (channel < outputs) {
        unsigned int next = channel;
        if (channel == 1) {
            songread::CopyChannel(channels[0], channels[1], count, offset);
            next = 2;
        }
        if (next < outputs)
            songread::FillSilence(channels + next, count, static_cast<uint16_t>(outputs - next), offset);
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
    return m_children.empty() ? m_nullMarker : m_children.front()->GetMarkers();
}

bool CChannelGroupRead::AudioDataReadErrorOccured() const {
    return songread::Any(m_children, [](const CTrackRead& t) { return t.AudioDataReadErrorOccured(); });
}
