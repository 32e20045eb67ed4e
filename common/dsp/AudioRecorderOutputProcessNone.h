#pragma once
#include "AudioRecorderOutputProcessBase.h"

// No word-length processing: every block goes to the writer as it is, and the writer alone
// decides how floats become integers.
class CAudioRecorderOutputProcessNone : public CAudioRecorderOutputProcessBase {
public:
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override;
};
