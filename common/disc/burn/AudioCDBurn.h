#pragma once
// The audio CD burner: takes 44.1 kHz 16-bit stereo like a file writer, one temporary AIFF
// file per track, then burns them with their pre-gaps and CD-TEXT on a CD-R or CD-RW.
#include <vector>

#include "AudioCDTempFileCreator.h"
#include "AudioDiscBurnBase.h"

class CAudioCDBurn : public CAudioDiscBurnBase {
public:
    CAudioCDBurn() = default;
    ~CAudioCDBurn() override = default;

    void RemoveFile() override { CloseDisc(); }
    uint32_t GetSampleRate() const override { return 44100; }
    uint16_t GetNumChannels() const override { return 2; }
    uint16_t GetBitsPerSample() const override { return 16; }

    using CAudioDiscBurnBase::WriteAudioData;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    // Converted to 32-bit integers first (the caller's samples stay as they are).
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    // The current track's tag (its title and artist become the track's CD-TEXT), or the
    // burner's own when no track is open.
    MetadataTag* GetMetadataTagPtr() override;

    const std::vector<int32_t>& GetSupportedDiscType() const override;
    int64_t GetFreeSizeOnDisc() override { return m_imp->GetFreeSizeOnDisc(eDiscRecordingModeAudio); }
    int64_t GetUsedSizeOnDisc() override { return m_imp->GetUsedSizeOnDisc(eDiscRecordingModeAudio); }
    int OpenDisc(const wchar_t* folder) override;
    void CloseDisc() override { m_creator.CloseDisc(); }
    // The format arguments are not used: the burner always writes 44100 Hz, 16 bits, stereo.
    int OpenAlbum(const wchar_t* title, const wchar_t* artist, uint32_t sampleRate, uint16_t bitsPerSample,
                  uint16_t channels) override;
    // The title is not used (titles come from the metadata tag).
    int OpenTrack(const wchar_t* title, bool continuesPrevious, bool isLastTrack, float gapSeconds,
                  float silenceSeconds) override;
    int StartBurnDisc() override;

    const AudioCDAlbumTrackList& GetAlbumTrackList() const { return m_creator.GetAlbumTrackList(); }

private:
    CAudioCDTempFileCreator m_creator;
    std::vector<int32_t> m_scratch[2];
};
