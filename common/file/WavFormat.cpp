#include "WavFormat.h"

#include "util/TextUtil.h"

CWavFormat::CWavFormat() { Initialize(); }

void CWavFormat::Initialize() {
    CTextUtil::SetID(m_riffChunkID, "RIFF");
    m_riffChunkSize = 36;
    CTextUtil::SetID(m_formType, "WAVE");
    CTextUtil::SetID(m_fmtChunkID, "fmt ");
    m_fmtChunkSize = 16;
    m_formatTag = kFormatTagPcm;
    m_numChannels = 2;
    m_sampleRate = 44100;
    m_avgBytesPerSec = 176400;
    m_blockAlign = 4;
    m_bitsPerSample = 16;
    CTextUtil::SetID(m_dataChunkID, "data");
    m_dataChunkSize = 0;
}

void CWavFormat::SetSampleRate(uint32_t rate) {
    m_sampleRate = rate;
    m_avgBytesPerSec = CalcAvgBytesPerSec();
}

void CWavFormat::SetBitsPerSample(uint16_t bits) {
    m_bitsPerSample = bits;
    m_formatTag = bits < 32 ? kFormatTagPcm : kFormatTagFloat;
    m_avgBytesPerSec = CalcAvgBytesPerSec();
    m_blockAlign = CalcBlockAlign();
}

void CWavFormat::SetNumChannels(uint16_t channels) {
    m_numChannels = channels;
    m_avgBytesPerSec = CalcAvgBytesPerSec();
    m_blockAlign = CalcBlockAlign();
}

uint32_t CWavFormat::GetNumSamples() const { return m_blockAlign == 0 ? 0 : m_dataChunkSize / m_blockAlign; }

uint32_t CWavFormat::CalcAvgBytesPerSec() const {
    return static_cast<uint32_t>(m_bitsPerSample / 8) * m_sampleRate * m_numChannels;
}

uint16_t CWavFormat::CalcBlockAlign() const { return static_cast<uint16_t>((m_bitsPerSample / 8) * m_numChannels); }
