#include "AudioRecorderOutputProcessNone.h"

uint32_t CAudioRecorderOutputProcessNone::WriteAudioData(const float* const* channels, uint32_t count)
{
    return m_output != nullptr ? m_output->WriteAudioData(channels, count) : 0;
}

uint32_t CAudioRecorderOutputProcessNone::WriteAudioData(const int32_t* const* channels, uint32_t count)
{
    return m_output != nullptr ? m_output->WriteAudioData(channels, count) : 0;
}

uint32_t CAudioRecorderOutputProcessNone::WriteAudioData(const uint8_t* const* channels, uint32_t count)
{
    return m_output != nullptr ? m_output->WriteAudioData(channels, count) : 0;
}
