#include "NormalizeGainDetectPcmFsConversion.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "ConverterPeakDetectionClasses.h"

namespace {

// Rates are indexed 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 (0 to 7), the
// pair as source x 8 + destination, as in the converter's mode index.
// The exact pass reaches at least this fraction of a second either side of the peak.
constexpr int64_t kMinMarginDivisor = 50;

constexpr uint32_t Pair(int source, int destination) { return uint32_t(source * 8 + destination); }

template <class Chain>
std::unique_ptr<CConverterPcmOutputDspBase> Make(int channels)
{
    return std::make_unique<Chain>(channels);
}

}  // namespace

std::unique_ptr<CConverterPcmOutputDspBase> CNormalizeGainDetectPcmFsConversion::CreateConvertPeakDetector(
    uint32_t inputRate, uint32_t outputRate, int channels)
{
    if (inputRate >= 2822400 || outputRate >= 2822400)
        return nullptr;
    try {
        switch (CAudioFileConverterPcmOutput::GetConvertModeIndex(inputRate, outputRate)) {
        case Pair(0, 1): case Pair(2, 3): case Pair(4, 5):
            return Make<CConverter44_1kHz_To_48kHz_Peak_Detection>(channels);
        case Pair(0, 2): case Pair(1, 3): case Pair(2, 4): case Pair(3, 5):
            return Make<CConverter44_1kHz_To_88_2kHz_Peak_Detection>(channels);
        case Pair(0, 3): case Pair(2, 5):
            return Make<CConverter44_1kHz_To_96kHz_Peak_Detection>(channels);
        case Pair(0, 4): case Pair(1, 5):
            return Make<CConverter44_1kHz_To_176_4kHz_Peak_Detection>(channels);
        case Pair(0, 5):
            return Make<CConverter44_1kHz_To_192kHz_Peak_Detection>(channels);
        case Pair(0, 6): case Pair(1, 7):
            return Make<CConverter44_1kHz_To_352_8kHz_Peak_Detection>(channels);
        case Pair(0, 7):
            return Make<CConverter44_1kHz_To_384kHz_Peak_Detection>(channels);
        case Pair(1, 0): case Pair(3, 2): case Pair(5, 4):
            return Make<CConverter48kHz_To_44_1kHz_Peak_Detection>(channels);
        case Pair(1, 2): case Pair(3, 4):
            return Make<CConverter48kHz_To_88_2kHz_Peak_Detection>(channels);
        case Pair(1, 4):
            return Make<CConverter48kHz_To_176_4kHz_Peak_Detection>(channels);
        case Pair(1, 6):
            return Make<CConverter48kHz_To_352_8kHz_Peak_Detection>(channels);
        case Pair(2, 0): case Pair(3, 1): case Pair(4, 2): case Pair(5, 3):
            return Make<CConverter88_2kHz_To_44_1kHz_Peak_Detection>(channels);
        case Pair(2, 1): case Pair(4, 3):
            return Make<CConverter88_2kHz_To_48kHz_Peak_Detection>(channels);
        case Pair(3, 0): case Pair(5, 2):
            return Make<CConverter96kHz_To_44_1kHz_Peak_Detection>(channels);
        case Pair(4, 0): case Pair(5, 1):
            return Make<CConverter176_4kHz_To_44_1kHz_Peak_Detection>(channels);
        case Pair(4, 1):
            return Make<CConverter176_4kHz_To_48kHz_Peak_Detection>(channels);
        case Pair(5, 0):
            return Make<CConverter192kHz_To_44_1kHz_Peak_Detection>(channels);
        case Pair(6, 0): case Pair(7, 1):
            return Make<CConverter352_8kHz_To_44_1kHz_Peak_Detection>(channels);
        case Pair(6, 1):
            return Make<CConverter352_8kHz_To_48kHz_Peak_Detection>(channels);
        case Pair(7, 0):
            return Make<CConverter384kHz_To_44_1kHz_Peak_Detection>(channels);
        default:
            return nullptr;
        }
    } catch (const std::exception&) {
        // A channel count the chain cannot hold, or no memory: no chain.
        return nullptr;
    }
}

float CNormalizeGainDetectPcmFsConversion::Process()
{
    m_windowStart = m_windowEnd = 0;
    if (m_input == nullptr || !IsBound())
        return 0.0f;
    std::unique_ptr<CConverterDspBase> detector =
        CreateConvertPeakDetector(m_input->GetSampleRate(), m_peakFile->GetSampleRate(), m_input->GetNumChannels());
    if (detector == nullptr)
        return 0.0f;

    const float remembered = BeginMeasurement();
    SeekInput(0);
    m_converter->GetDynamicControlParamsPtr()->Reset();

    // Quick pass: the whole song through the short chain.
    m_converter->ExchangeChain(detector);
    m_converter->ResetChain();
    ConvertStretch(std::numeric_limits<int64_t>::max(), true);
    m_converter->ExchangeChain(detector);
    detector.reset();

    // The window around the peak, in input samples.
    const int64_t inRate = m_input->GetSampleRate(), outRate = m_peakFile->GetSampleRate();
    const int64_t total = std::max<int64_t>(m_input->GetNumSamples(), 0);
    const int64_t p = m_peakFile->GetAbsPeakPosition() * inRate / outRate;
    // Two chain delays either side, and never less than 20 ms: the short chain's pass-band
    // ripple can put its peak on a cycle a little off the real chain's loudest (a 997 Hz tone
    // at 44.1 -> 48 kHz: 0.01 dB under it within the 49-sample delays of the normal quality).
    const int64_t margin = std::max<int64_t>(2 * int64_t(m_converter->ChainDelay()), inRate / kMinMarginDivisor);
    int64_t start = p - margin, end = p + margin;
    if (m_input->IsLossless()) {
        if (m_converter->GetDynamicControlParamsPtr()->GetDcCutMode() != 0)
            start -= inRate / 4;
    } else {
        start -= inRate;
        end += inRate;
    }
    const int64_t R = std::max<int64_t>(m_converter->ChainDecimation(), 1);
    start = std::max<int64_t>(start / R * R, 0);
    end = end >= start ? std::min(end, total) : total;
    m_windowStart = start;
    m_windowEnd = end;

    // Exact pass over the window with the export's chain.
    SeekInput(start);
    m_peakFile->Reset();
    m_converter->ResetChain();
    ConvertStretch(end, false);
    return EndMeasurement(remembered, SinkPeak());
}
