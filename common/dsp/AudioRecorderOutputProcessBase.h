#pragma once
#include <cstdint>

#include "file/AudioRecorderOutput.h"

// The word-length stage between the PCM-output converter and its file writer. The converter
// gives it the writer and the source file's bit depth, then hands every block to one of the
// WriteAudioData overloads, which end in the writer's matching write and return its result.
//
// The processes never change the caller's samples: whatever they do to a block they do in
// buffers of their own, so a caller may write the same block twice or keep using it.
class CAudioRecorderOutputProcessBase {
public:
    CAudioRecorderOutputProcessBase() = default;
    virtual ~CAudioRecorderOutputProcessBase() = default;
    CAudioRecorderOutputProcessBase(const CAudioRecorderOutputProcessBase&) = delete;
    CAudioRecorderOutputProcessBase& operator=(const CAudioRecorderOutputProcessBase&) = delete;

    // Stores the writer (not owned; null detaches). Called again whenever the writer changes.
    virtual void SetAudioRecorderOutput(CAudioRecorderOutput* output) { m_output = output; }
    // Between songs: forgets state that belongs to the previous song.
    virtual void Reset() {}
    // Each writes one block of count frames; null channel pointers are left to the writer
    // (writers take them as silence). Without a writer nothing is written and 0 returned.
    virtual uint32_t WriteAudioData(const float* const* channels, uint32_t count) = 0;
    virtual uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) = 0;
    virtual uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) = 0;

    void SetInputOriginalBitsPerSample(uint16_t bits) { m_inputOriginalBitsPerSample = bits; }
    uint16_t GetInputOriginalBitsPerSample() const { return m_inputOriginalBitsPerSample; }
    CAudioRecorderOutput* GetAudioRecorderOutput() const { return m_output; }

protected:
    CAudioRecorderOutput* m_output = nullptr;
    uint16_t m_inputOriginalBitsPerSample = 16;
};
