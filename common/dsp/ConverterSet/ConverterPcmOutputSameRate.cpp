#include "ConverterPcmOutputSameRate.h"

#include "util/PcmUtil.h"

unsigned CConverterPcmOutputSameRate::Process(float* const* input, float* const* output, unsigned count)
{
    if (input == nullptr || output == nullptr)
        return 0;
    CPcmUtil::Copy(input, output, count, static_cast<uint16_t>(m_numChannels), 0, 0);
    return count;
}
