#include "WavFormatWrite.h"

#include <cstring>

const char* const CWavFormatWrite::m_sWavID = "WAV";
const char* const CWavFormatWrite::m_sBwfID = "BWF";

void CWavFormatWrite::Initialize() {
    std::memcpy(m_riffChunkID, "RIFF", 4);
    m_riffChunkSize = 36;
    std::memcpy(m_formType, "WAVE", 4);
    std::memcpy(m_formatChunkID, "fmt ", 4);
    m_formatChunkSize = kFormatChunkBodySize;
    m_formatTag = kFormatTagPcm;
    m_numChannels = 2;
    m_sampleRate = 44100;
    m_avgBytesPerSec = 176400;
    m_blockAlign = 4;
    m_bitsPerSample = 16;
    std::memcpy(m_dataChunkID, "data", 4);
    m_dataChunkSize = 0;
}

void CWavFormatWrite::SetSampleRate(uint32_t rate) {
    m_sampleRate = rate;
    m_avgBytesPerSec = CalcAvgBytesPerSec();
}

void CWavFormatWrite::SetBitsPerSample(uint16_t bits) {
    m_bitsPerSample = bits;
    m_formatTag = bits < 32 ? kFormatTagPcm : kFormatTagFloat;
    m_avgBytesPerSec = CalcAvgBytesPerSec();
    m_blockAlign = CalcBlockAlign();
}

void CWavFormatWrite::SetNumChannels(uint16_t channels) {
    m_numChannels = channels;
    m_avgBytesPerSec = CalcAvgBytesPerSec();
    m_blockAlign = CalcBlockAlign();
}

uint32_t CWavFormatWrite::GetNumSamples() const { return m_blockAlign == 0 ? 0 : m_dataChunkSize / m_blockAlign; }

uint32_t CWavFormatWrite::CalcAvgBytesPerSec() const {
    return static_cast<uint32_t>(m_bitsPerSample / 8u * m_sampleRate * m_numChannels);
}

uint16_t CWavFormatWrite::CalcBlockAlign() const { return static_cast<uint16_t>(m_bitsPerSample / 8u * m_numChannels); }
