#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "PeakValueDetectVirtualFile.h"

// A peak sink for packed DSD: it estimates the level of the 1-bit stream with a moving sum over
// the last six bytes (48 samples, each +1 or -1) and records the extremes of that sum, so that a
// quick scan can tell where a song's loudest places lie before they are converted exactly.
//
// The records hold the raw sums (-48 to +48); GetPeakData scales them by 1/24 to the PCM scale
// (a window three quarters ones reads 1.0, all ones 2.0, DSD's full scale being PCM at -6 dB).
// GetAbsPeakValue and GetAbsPeakPosition work on the raw sums. Comparisons are not strict, so a
// repeated extreme keeps its last position; positions lie 24 samples before the byte that
// completed the window (its middle).
class CPeakValueDetectVirtualFileDsd : public CPeakValueDetectVirtualFile {
public:
    static constexpr float kScale = 1.0f / 24.0f;

    CPeakValueDetectVirtualFileDsd(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels);
    ~CPeakValueDetectVirtualFileDsd() override;

    using CPeakValueDetectVirtualFile::WriteAudioData;
    // count 1-bit samples per channel, analysed in whole bytes; returns count rounded down to a
    // multiple of 8. A null channel pointer is passed over.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
    void GetPeakData(PeakChannelData* data, uint16_t channel) const override;
    // As the base, and the moving sums start again from silence.
    void Reset() override;

private:
    static constexpr uint32_t kWindowMask = 7;  // a ring of 8 byte sums
    static constexpr uint32_t kWindowBytes = 6;

    struct Window {
        std::array<float, kWindowMask + 1> ring{};
        float sum = 0.0f;
    };

    std::vector<Window> m_windows;
    uint64_t m_bytesWritten = 0;
};
