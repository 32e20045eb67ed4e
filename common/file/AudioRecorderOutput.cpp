/*
 * A sink accepts no samples in a format whose write its class does not override; markers are
 * copied into m_markers for derived writers to use.
 */
#include "AudioRecorderOutput.h"

uint32_t CAudioRecorderOutput::WriteAudioData(const float* const*, uint32_t) { return 0; }
uint32_t CAudioRecorderOutput::WriteAudioData(const int32_t* const*, uint32_t) { return 0; }
uint32_t CAudioRecorderOutput::WriteAudioData(const uint8_t* const*, uint32_t) { return 0; }

void CAudioRecorderOutput::SetMarkers(const std::vector<uint64_t>& markers) {
    if (&markers == &m_markers) return;
    m_markers = markers;
}
