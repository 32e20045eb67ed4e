#pragma once
#include <memory>

#include "NormalizeGainDetectConverter.h"
#include "NormalizeGainDetectProcessBase.h"
#include "file/PeakValueDetectVirtualFile.h"

// The plain strategy: the whole song through the export's PCM-output converter (chain of the
// rate pair and the song's level chain, its gain held at 0 dB) into a peak sink at the target
// rate. Used when the song is measured at its own rate, or at another rate when no quicker
// way exists (a VBR song).
class CNormalizeGainDetectPcm : public CNormalizeGainDetectProcessBase {
public:
    CNormalizeGainDetectPcm();
    ~CNormalizeGainDetectPcm() override;

    // Builds a peak sink (rate, 32 bits, the song's channels) and a converter for at least two
    // channels and binds the song to them; false when the converter cannot take the pair or the
    // song's channels (Process then measures nothing and returns 0 dB).
    bool SetInputFile(CAudioPlayerInput* input, uint32_t targetRate) override;
    float Process() override;
    CAudioFileConverterPcmOutput* GetConverterPtr() override { return m_converter.get(); }

    CPeakValueDetectVirtualFile* GetPeakFile() const { return m_peakFile.get(); }

protected:
    // Whether the song is bound and a chain exists for it.
    bool IsBound() const { return m_bound && m_converter != nullptr && m_converter->HasChain(); }
    // Seeks the song and tells the level chain where it stands.
    void SeekInput(int64_t sample);
    // The start of every strategy's Process: clears cancel, progress and the sink, and holds the
    // level chain's gain at 0 dB. Returns the gain the chain had.
    float BeginMeasurement();
    // The end: progress 100 unless cancelled, the song back at sample 0; the remembered gain
    // when cancelled, else the gain for `peak`.
    float EndMeasurement(float rememberedGain, float peak);
    // The largest absolute value of every channel's maximum and minimum in the sink.
    float SinkPeak() const;
    // Primes the chain at the song's position and converts into the sink until the song reaches
    // `end` or gives nothing more (progress follows the song when asked). A stretch that reaches
    // the song's end flushes the chain, as the export does: the last samples leave it only then.
    void ConvertStretch(int64_t end, bool withProgress);

    std::unique_ptr<CNormalizeGainDetectConverter> m_converter;
    std::unique_ptr<CPeakValueDetectVirtualFile> m_peakFile;

private:
    bool m_bound = false;
};
