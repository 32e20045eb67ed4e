#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The index of a remastering preset, 0 to 101: the value of the preset parameter and of the
// stored preferences. Display numbers in the names run 101-147, 201-218, 301-322, 350-364.
enum CorvanaRemasteringPresetType : int32_t {
    kCorvanaRemasteringPresetFlatA = 0,
    kCorvanaRemasteringPresetFlatB = 1,
    kCorvanaRemasteringPresetLast = 101,
};

// One complete setting of the remastering chain: master equaliser (four peaking bands and two
// low/high shelving pairs), reverb, mastering limiter and input level.
struct CorvanaRemasteringPresetParameter {
    CorvanaRemasteringPresetType type;
    std::string name;
    bool enableMasterEQ;
    bool enablePeakingEQBand[4];
    uint32_t peakingEQCutoffFreq[4];
    float peakingEQQ[4];
    float peakingEQGaindB[4];
    bool enableLowShelvingEQ[2];
    uint32_t lowShelvingEQCutoffFreq[2];
    float lowShelvingEQGaindB[2];
    bool enableHighShelvingEQ[2];
    uint32_t highShelvingEQCutoffFreq[2];
    float highShelvingEQGaindB[2];
    bool enableReverb;
    std::string irFileName;
    float reverbGaindB;  // -100 or less: silent
    uint32_t reverbDelayTimeMs;
    bool enableLimiter;
    float limiterThresholddB;
    float limiterCeilingdB;
    float limiterReleaseTimeMs;
    bool limiterFirst;
    float inputLevelGaindB;
};

// The fixed table of the 102 presets, built in index order.
class CorvanaRemasteringPreset {
public:
    static constexpr const char* kImpulseResponseFileName = "libtonecraftG.bin";

    CorvanaRemasteringPreset();
    virtual ~CorvanaRemasteringPreset() = default;
    CorvanaRemasteringPreset(const CorvanaRemasteringPreset&) = delete;
    CorvanaRemasteringPreset& operator=(const CorvanaRemasteringPreset&) = delete;

    // The record of an index, or null when the index, taken as unsigned, is not below the
    // number of records (every negative index gives none).
    const CorvanaRemasteringPresetParameter* getPresetParameter(int index) const;
    size_t GetNumPresets() const { return m_presets.size(); }

private:
    void setupPresets();

    std::vector<CorvanaRemasteringPresetParameter> m_presets;
};
