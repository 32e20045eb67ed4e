#pragma once
// The DSD disc burner: DSF files in a folder "DSD_DISC", burnt as a UDF/ISO data DVD.
#include "AudioDiscBurnBase.h"

class CDsdDiscBurn : public CAudioDiscBurnBase {
public:
    CDsdDiscBurn() = default;
    ~CDsdDiscBurn() override = default;

    void RemoveFile() override { CloseDisc(); }
    uint32_t GetSampleRate() const override { return 2822400; }
    uint16_t GetNumChannels() const override { return 2; }
    uint16_t GetBitsPerSample() const override { return 1; }

    const std::vector<int32_t>& GetSupportedDiscType() const override;
    int64_t GetFreeSizeOnDisc() override { return m_imp->GetFreeSizeOnDisc(eDiscRecordingModeData); }
    int64_t GetUsedSizeOnDisc() override { return m_imp->GetUsedSizeOnDisc(eDiscRecordingModeData); }
    int OpenDisc(const wchar_t* folder) override { return 1; }
    void CloseDisc() override {}
    int OpenAlbum(const wchar_t*, const wchar_t*, uint32_t, uint16_t, uint16_t) override { return 1; }
    int OpenTrack(const wchar_t*, bool, bool, float, float) override { return 1; }
    int StartBurnDisc() override { return 1; }
};
