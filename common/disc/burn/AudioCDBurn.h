#pragma once
// The audio CD burner: 44.1 kHz 16-bit stereo in, burnt on CD-R or CD-RW.
#include "AudioDiscBurnBase.h"

class CAudioCDBurn : public CAudioDiscBurnBase {
public:
    CAudioCDBurn() = default;
    ~CAudioCDBurn() override = default;

    void RemoveFile() override { CloseDisc(); }
    uint32_t GetSampleRate() const override { return 44100; }
    uint16_t GetNumChannels() const override { return 2; }
    uint16_t GetBitsPerSample() const override { return 16; }

    const std::vector<int32_t>& GetSupportedDiscType() const override;
    int64_t GetFreeSizeOnDisc() override { return m_imp->GetFreeSizeOnDisc(eDiscRecordingModeAudio); }
    int64_t GetUsedSizeOnDisc() override { return m_imp->GetUsedSizeOnDisc(eDiscRecordingModeAudio); }
    int OpenDisc(const wchar_t* folder) override { return 1; }
    void CloseDisc() override {}
    int OpenAlbum(const wchar_t*, const wchar_t*, uint32_t, uint16_t, uint16_t) override { return 1; }
    int OpenTrack(const wchar_t*, bool, bool, float, float) override { return 1; }
    int StartBurnDisc() override { return 1; }
};
