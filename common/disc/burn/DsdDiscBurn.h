#pragma once
// The DSD disc burner: DSF files and a playlist per album in a folder "DSD_DISC", burnt as a
// UDF/ISO data disc on DVD-R, DVD-RW, DVD+R or DVD+RW.
#include <vector>

#include "AudioDiscBurnBase.h"
#include "DsdDiscImageCreator.h"

class CDsdDiscBurn : public CAudioDiscBurnBase {
public:
    CDsdDiscBurn() = default;
    ~CDsdDiscBurn() override = default;

    void RemoveFile() override { CloseDisc(); }
    // The current track's values, or the current album's when no track is open.
    uint32_t GetSampleRate() const override;
    uint16_t GetNumChannels() const override;
    uint16_t GetBitsPerSample() const override { return 1; }

    using CAudioDiscBurnBase::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
    MetadataTag* GetMetadataTagPtr() override;

    const std::vector<int32_t>& GetSupportedDiscType() const override;
    int64_t GetFreeSizeOnDisc() override { return m_imp->GetFreeSizeOnDisc(eDiscRecordingModeData); }
    int64_t GetUsedSizeOnDisc() override { return m_imp->GetUsedSizeOnDisc(eDiscRecordingModeData); }
    int OpenDisc(const wchar_t* folder) override;
    void CloseDisc() override { m_creator.CloseDisc(); }
    // The bits argument is not used.
    int OpenAlbum(const wchar_t* title, const wchar_t* artist, uint32_t sampleRate, uint16_t bitsPerSample,
                  uint16_t channels) override;
    // Gap and silence are not used on DSD discs.
    int OpenTrack(const wchar_t* title, bool continuesPrevious, bool isLastTrack, float gapSeconds,
                  float silenceSeconds) override;
    int StartBurnDisc() override;

    CDsdDiscImageCreator& GetImageCreator() { return m_creator; }

private:
    CDsdDiscImageCreator m_creator;
};
