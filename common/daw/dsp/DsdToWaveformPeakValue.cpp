#include "DsdToWaveformPeakValue.h"

#include "util/DsdUtil.h"

CDsdToWaveformPeakValue::CDsdToWaveformPeakValue(unsigned historyBytes) : CDsdToPeakValueBase(historyBytes)
{
    Reset();
}

void CDsdToWaveformPeakValue::Reset()
{
    if (!m_dataSeen)
        return;
    FillHistory(0, GetHistoryLength());
    m_dataSeen = false;
    m_writePosition = m_maximumPosition = m_minimumPosition = 0;
    m_maximumSum = kNoMaximum;
    m_minimumSum = kNoMinimum;
    m_runningSum = 0.0f;
}

void CDsdToWaveformPeakValue::SetData(const unsigned char* bytes, unsigned samples)
{
    if (samples >= 8 && bytes != nullptr) {
        const auto& byteSum = CDsdUtil::m_afByteSumTable;
        const unsigned count = samples / 8;
        unsigned position = m_writePosition;
        float sum = m_runningSum;
        for (unsigned i = 0; i < count; ++i, ++position) {
            StoreHistory(position, bytes[i]);
            const unsigned d = position - kSumDelay;
            sum += byteSum[HistoryAt(d)] - byteSum[HistoryAt(d - kSumBytes)];
            if (sum > m_maximumSum) {
                m_maximumSum = sum;
                m_maximumPosition = position;
            }
            if (sum < m_minimumSum) {
                m_minimumSum = sum;
                m_minimumPosition = position;
            }
        }
        m_writePosition = position;
        m_runningSum = sum;
    }
    m_dataSeen = true;
}

void CDsdToWaveformPeakValue::GetPeakLevels(float* maximum, float* minimum)
{
    *maximum = Convolute(m_maximumPosition);
    *minimum = Convolute(m_minimumPosition);
    m_maximumSum = kNoMaximum;
    m_minimumSum = kNoMinimum;
}
