/*
 * Stores the rate pair for the derived converters and copies all channels when no conversion is
 * needed.
 */
#include "RealTimeFsConverterPcmOutputBase.h"

#include "PcmUtil.h"

bool CRealTimeFsConverterPcmOutputBase::SetSampleRates(uint32_t inputRate, uint32_t outputRate)
{
    if (inputRate == m_inputRate && outputRate == m_outputRate)
        return false;
    // Stored before the rebuild, which reads both rates from the members.
    m_inputRate = inputRate;
    m_outputRate = outputRate;
    RecalculateFilterCoeffs();
    return true;
}

uint32_t CRealTimeFsConverterPcmOutputBase::CopyThrough(float* const* input, float* const* output,
                                                         uint32_t frames) const
{
    return CPcmUtil::Copy(input, output, frames, m_numChannels, 0, 0);
}
