#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Playlist.h"
#include "SongReadNode.h"
#include "TrackRead.h"

// The tracks of one section played at the same time: their channels are stacked, track 0
// first, into the caller's buffers. Only as many buffers as the output channel count are
// written; a track's channels beyond them are dropped. A single channel is copied into the
// second buffer, and buffers that no track fills get silence, so the caller must supply at
// least as many buffers as the output channel count (GetNumChannels unless set). The section is as long as its longest track.
class CChannelGroupRead : public songread::CSongReadNode<CTrackRead> {
public:
    CChannelGroupRead() = default;
    ~CChannelGroupRead() override = default;
    CChannelGroupRead(const CChannelGroupRead&) = delete;
    CChannelGroupRead& operator=(const CChannelGroupRead&) = delete;

    // Replaces whatever was open by the section's tracks, all of one sample rate (a
    // section without tracks opens and reads as silence). On failure nothing stays open.
    bool OpenSection(const CPlaylistSection* section);
    // The channel buffers a caller of ReadAudioData holds; 0 (the default): as many as the
    // section has (GetNumChannels), the rule of every file reader. No read writes more.
    void SetOutputBufferChannels(uint16_t channels) { m_outputChannels = channels; }
    uint16_t GetOutputBufferChannels() const { return m_outputChannels != 0 ? m_outputChannels : GetNumChannels(); }
    CTrackRead* GetTrackPtr(unsigned int index) const;
    unsigned int GetNumTracks() const { return static_cast<unsigned int>(m_children.size()); }

    // Empties both sections, then divides every track at the time. A section that received
    // a piece keeps every track in its place, a track that received none (it ended before
    // the time) holding a silent piece; a section that received nothing keeps no track. A
    // time that is not a number changes nothing.
    void DividePlaylist(CPlaylistSection* first, CPlaylistSection* second, double timeSecond) const;
    void DivideAtSample(CPlaylistSection* first, CPlaylistSection* second, int64_t sample) const;
    // Empties the section, then fills it with [start, stop) of every track, a track without
    // samples there holding a silent piece; no track when no track has samples there.
    void ExtractPlaylist(CPlaylistSection* section, int64_t startSample, int64_t stopSample) const;

    // The sum of the tracks' channels (and bit rates).
    uint16_t GetNumChannels() const override;
    uint32_t GetBitRate() const override;
    // The longest track's.
    int64_t GetNumSamples() const override;
    int64_t GetCurSamplePosition() const override;
    // Positions every track there; returns the longest track's position.
    int64_t SetCurSamplePosition(int64_t position) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override;
    // The first track's markers.
    std::vector<uint64_t> GetMarkers() const override;
    // Any track's.
    bool AudioDataReadErrorOccured() const override;

private:
    void ReleaseAll();
    template <typename Sample>
    uint32_t ReadTracks(Sample** channels, uint32_t count, uint32_t offset, std::vector<Sample*>& pointers);

    // Scratch channel pointers handed to one track at a time, as long as the largest
    // channel count of the tracks; one list per sample type.
    std::vector<int32_t*> m_intPointers;
    std::vector<float*> m_floatPointers;
    std::vector<uint8_t*> m_dsdPointers;
    uint16_t m_outputChannels = 0;
    int32_t m_longestTrack = 0;
};
