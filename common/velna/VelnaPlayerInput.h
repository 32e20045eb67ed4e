#pragma once
#include <cstdint>

#include "SampleBuffer.h"

// The DSD input of the recording application's player: N channels of packed DSD read from
// the current position, which the player moves. Counts and positions are 1-bit samples.
class VelnaPlayerInput : public DsdSource {
public:
    virtual ~VelnaPlayerInput() = default;

    virtual uint32_t GetSampleRate() const = 0;
    virtual int64_t GetNumSamples() const = 0;
    virtual int64_t GetCurSamplePosition() const = 0;
    // Returns the position actually set.
    virtual int64_t SetCurSamplePosition(int64_t position) = 0;
    virtual uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) = 0;
    // The DC offset level measured for the channel while it was recorded.
    virtual float GetDcOffsetLevel(uint16_t channel) const = 0;
};
