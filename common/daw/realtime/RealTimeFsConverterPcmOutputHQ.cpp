/*
 * Serves a rate pair with one filter chain, or with a plain copy when the rates are equal.
 * SetSampleRates in the base stores the pair and calls RecalculateFilterCoeffs, which replaces
 * m_stage; Process, Reset and the delay query then work from that pointer and accept null.
 */
#include "RealTimeFsConverterPcmOutputHQ.h"

#include "ConverterChainTables.h"

CRealTimeFsConverterPcmOutputHQ::CRealTimeFsConverterPcmOutputHQ(uint16_t channels)
    : CRealTimeFsConverterPcmOutputBase(channels)
{
}

CRealTimeFsConverterPcmOutputHQ::~CRealTimeFsConverterPcmOutputHQ() = default;

bool CRealTimeFsConverterPcmOutputHQ::IsSupportedRate(uint32_t rate)
{
    switch (rate) {
    case 44100:
    case 48000:
    case 88200:
    case 96000:
    case 176400:
    case 192000:
        return true;
    default:
        return false;
    }
}

void CRealTimeFsConverterPcmOutputHQ::RecalculateFilterCoeffs()
{
    // Runs before the checks, since the early return must leave m_stage null.
    m_stage.reset();
    if (!IsProcessRequired() || !IsSupportedRate(m_inputRate) || !IsSupportedRate(m_outputRate))
        return;
    // The offline converters' chain table holds exactly this choice for the six rates.
    const int index = converter_chains::PcmChainIndex(m_inputRate, m_outputRate);
    m_stage = converter_chains::CreatePcmOutputChain(index, m_numChannels,
                                                     CConverterDspBase::kConverterQualityNormal,
                                                     converter_chains::kDsdOutbandFilterNormal);
}

void CRealTimeFsConverterPcmOutputHQ::Reset()
{
    if (m_stage)
        m_stage->Reset();
}

uint32_t CRealTimeFsConverterPcmOutputHQ::Process(float* const* input, float* const* output, uint32_t frames)
{
    if (!IsProcessRequired())
        return CopyThrough(input, output, frames);
    return m_stage ? m_stage->Process(input, output, frames) : 0;
}

double CRealTimeFsConverterPcmOutputHQ::GetDelayOffsetSeconds()
{
    if (!m_stage || m_inputRate == 0)
        return 0.0;
    // The stage counts its delay at the input rate: 441 samples at 44100 Hz give 0.01 s.
    return double(m_stage->GetDelayOffsetInputSamples()) / double(m_inputRate);
}
