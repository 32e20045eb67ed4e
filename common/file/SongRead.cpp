#include "SongRead.h"

#include <algorithm>
#include <cmath>

namespace {

// Removes the song's last section again when it received no track.
void dropIfEmpty(CPlaylistSong* song) {
    if (song->GetLastSectionPtr() != nullptr && song->GetLastSectionPtr()->GetNumTracks() == 0) song->DeleteLast();
}

int64_t toSigned(uint64_t position) {
    return position > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(position);
}

}  // namespace

CSongRead::~CSongRead() { EjectAllFiles(); }

void CSongRead::EjectAllFiles() {
    ReleaseChildren();
    m_markers.clear();
}

bool CSongRead::OpenSong(const CPlaylistSong* song, bool loadMarkers) {
    EjectAllFiles();
    if (song == nullptr) return false;
    for (unsigned int i = 0; i < song->GetNumSections(); ++i) {
        m_children.push_back(std::make_unique<CChannelGroupRead>());
        if (!m_children.back()->OpenSection(song->GetSectionPtr(i))) {
            EjectAllFiles();
            return false;
        }
    }
    for (const auto& section : m_children) {
        if (section->GetSampleRate() != m_children.front()->GetSampleRate()) {
            EjectAllFiles();
            return false;
        }
    }
    PassOutputBufferChannels();
    if (loadMarkers) {
        uint64_t offset = 0;
        for (const auto& section : m_children) {
            for (const uint64_t marker : section->GetMarkers()) m_markers.push_back(marker + offset);
            offset += static_cast<uint64_t>(section->GetNumSamples());
        }
    } else {
        m_markers = song->m_markers;
    }
    return true;
}

void CSongRead::SetOutputBufferChannels(uint16_t channels) {
    m_outputChannels = channels;
    PassOutputBufferChannels();
}

void CSongRead::PassOutputBufferChannels() {
    const uint16_t outputs = m_outputChannels != 0 ? m_outputChannels : GetNumChannels();
    for (const auto& section : m_children) section->SetOutputBufferChannels(outputs);
}

CChannelGroupRead* CSongRead::GetSectionPtr(unsigned int index) const {
    return index < m_children.size() ? m_children[index].get() : nullptr;
}

void CSongRead::DividePlaylist(CPlaylistSong* first, CPlaylistSong* second, double timeSecond) const {
    if (std::isnan(timeSecond) || first == nullptr || second == nullptr) return;
    first->DeleteAll();
    second->DeleteAll();
    // The cut is computed once, in samples: subtracting each section's duration in seconds
    // from the time would let rounding move the cut away from the markers' division.
    const int64_t cut = std::max<int64_t>(TruncateToSample(static_cast<double>(GetSampleRate()) * timeSecond), 0);
    int64_t remaining = cut;
    for (const auto& section : m_children) {
        section->DivideAtSample(first->CreateNewSection(), second->CreateNewSection(), remaining);
        dropIfEmpty(first);
        dropIfEmpty(second);
        remaining -= section->GetNumSamples();
    }
    const auto boundary = static_cast<uint64_t>(cut);
    const auto split = std::find_if(m_markers.begin(), m_markers.end(), [&](uint64_t m) { return m >= boundary; });
    first->m_markers.assign(m_markers.begin(), split);
    for (auto it = split; it != m_markers.end(); ++it) second->m_markers.push_back(*it - boundary);
}

void CSongRead::ExtractPlaylist(CPlaylistSong* song, int64_t startSample, int64_t stopSample) const {
    if (song == nullptr) return;
    song->DeleteAll();
    int64_t a = startSample;
    int64_t b = stopSample;
    if (b < 0) return;
    for (const auto& section : m_children) {
        const int64_t length = section->GetNumSamples();
        section->ExtractPlaylist(song->CreateNewSection(), a, b);
        dropIfEmpty(song);
        b -= length;
        if (b < 0) break;
        // Every start before a section reads the same as -1; holding it there keeps the
        // subtraction from overflowing.
        a = std::max<int64_t>(a, -1) - length;
    }
}

bool CSongRead::CanDivideAllMarkers() const {
    const int64_t total = GetNumSamples();
    return std::any_of(m_markers.begin(), m_markers.end(),
                       [&](uint64_t m) { return m > 0 && toSigned(m) < total; });
}

void CSongRead::DivideAllMarkers(CPlaylist* playlist) const {
    if (playlist == nullptr) return;
    playlist->DeleteAll();
    const int64_t total = GetNumSamples();
    int64_t from = 0;
    for (const uint64_t marker : m_markers) {
        const int64_t to = toSigned(marker);
        // Markers beyond the end would only give songs without a sample.
        if (from < to && from < total) ExtractPlaylist(playlist->CreateNewSong(), from, to);
        from = to;
    }
    const int64_t last = m_markers.empty() ? 0 : toSigned(m_markers.back());
    if (last < total) ExtractPlaylist(playlist->CreateNewSong(), last, total);
}

template <typename Sample>
uint32_t CSongRead::ReadSections(Sample** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    if (m_children.empty()) {
        songread::FillSilence(channels, count, m_outputChannels, offset);
        return 0;
    }
    return CSongReadSequence::ReadAudioData(channels, count, offset);
}

uint32_t CSongRead::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    return ReadSections(channels, count, offset);
}

uint32_t CSongRead::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    return ReadSections(channels, count, offset);
}

uint32_t CSongRead::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) {
    return ReadSections(channels, count, offset);
}
