#pragma once
#include "AudioFileReadBase.h"

// Base of the DSD file readers: one bit per sample.
class CDsdFileReadBase : public CAudioFileReadBase {
public:
    uint16_t GetBitsPerSample() const override { return 1; }
};
