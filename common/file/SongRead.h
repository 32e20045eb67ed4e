#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ChannelGroupRead.h"
#include "Playlist.h"

// A song of any number of files, sections and channel groups read as one source: its
// sections one after another, one sample rate, one position and the song's markers. It
// also cuts the open song into new song descriptions (dividing, extracting, dividing at
// the markers) whose pieces point into the same files; the audio is never touched.
// Reads write as many buffers as the output channel count (2 unless set; see
// CChannelGroupRead): a mono song still fills two.
class CSongRead : public songread::CSongReadSequence<CChannelGroupRead> {
public:
    CSongRead() = default;
    ~CSongRead() override;
    CSongRead(const CSongRead&) = delete;
    CSongRead& operator=(const CSongRead&) = delete;

    // Replaces whatever was open by the song's sections, all of one sample rate. With
    // loadMarkers the markers are those the files hold, shifted to song positions;
    // without, the song's own. A song without sections opens and reads as silence. On
    // failure nothing stays open. The song is only read; no pointer to it is kept.
    bool OpenSong(const CPlaylistSong* song, bool loadMarkers);
    // The channel buffers a caller of ReadAudioData holds: stores the count and hands it to
    // every section reader, now and when opening. 0 (the default): as many as the song has
    // (GetNumChannels, its widest section), the rule of every file reader; a narrower
    // section then fills the buffers it has no channel for. No read writes more.
    void SetOutputBufferChannels(uint16_t channels);
    unsigned int GetNumSections() const { return static_cast<unsigned int>(m_children.size()); }
    CChannelGroupRead* GetSectionPtr(unsigned int index) const;

    // Empties both songs, then puts everything before the time (seconds) into the first
    // and everything from it on into the second, markers included; a song that receives
    // nothing has no section. A time that is not a number changes nothing.
    void DividePlaylist(CPlaylistSong* first, CPlaylistSong* second, double timeSecond) const;
    // Empties the song, then fills it with the samples [start, stop) of the open song (a
    // negative stop: nothing); no name, no markers.
    void ExtractPlaylist(CPlaylistSong* song, int64_t startSample, int64_t stopSample) const;
    // True when a marker lies strictly inside the song.
    bool CanDivideAllMarkers() const;
    // Empties the playlist, then appends one song per stretch between consecutive markers
    // (and from the last marker to the end).
    void DivideAllMarkers(CPlaylist* playlist) const;

    // Without sections the output channels get silence.
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override;
    std::vector<uint64_t> GetMarkers() const override { return m_markers; }

    // Releases every section reader and the markers.
    virtual void EjectAllFiles();

private:
    template <typename Sample>
    uint32_t ReadSections(Sample** channels, uint32_t count, uint32_t offset);

    std::vector<uint64_t> m_markers;
    uint16_t m_outputChannels = 0;
    // Hands the section readers the buffer count of the caller.
    void PassOutputBufferChannels();
};
