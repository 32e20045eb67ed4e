#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "NormalizeGainDetectProcessBase.h"

class CAudioFileConverterPcmOutput;

// Finds the gain that puts a song's loudest sample, after the conversion an export will apply,
// at -0.25 dBFS. It picks the strategy by the song's rate and the export's:
// - a DSD song: the DSD strategy (CNormalizeGainDetectDsdToPcm), measured through PCM; a DSD
//   export rate is measured at rate / 32 (2822400 Hz through 88200 Hz);
// - the export at the song's rate, or at a DSD rate: the whole song at the song's rate
//   (CNormalizeGainDetectPcm);
// - another PCM rate: the whole song at that rate for a VBR song, else the rate-conversion
//   strategy (CNormalizeGainDetectPcmFsConversion).
//
// One object serves a normalisation thread for a list of songs: per song SetInputFile, the
// song's level settings into GetConverterPtr()'s level chain, then StartDetection. Cancel and
// GetProgressPercent may be called from any thread.
class CNormalizeGainDetect {
public:
    CNormalizeGainDetect();
    ~CNormalizeGainDetect();
    CNormalizeGainDetect(const CNormalizeGainDetect&) = delete;
    CNormalizeGainDetect& operator=(const CNormalizeGainDetect&) = delete;

    // Replaces the strategy for the song; false for a null song or one the converters cannot
    // take (StartDetection then answers 0 dB).
    bool SetInputFile(CAudioPlayerInput* input, uint32_t targetRate);
    // The strategy's converter, null without one.
    CAudioFileConverterPcmOutput* GetConverterPtr();
    // Waits for the song to be ready and measures it; 0 dB without a strategy.
    float StartDetection();
    void Cancel();
    float GetProgressPercent() const;
    // The strategy in force (null without one).
    CNormalizeGainDetectProcessBase* GetProcess() const { return m_process.get(); }

private:
    mutable std::mutex m_lock;  // the strategy pointer, against Cancel and the progress
    std::unique_ptr<CNormalizeGainDetectProcessBase> m_process;
};
