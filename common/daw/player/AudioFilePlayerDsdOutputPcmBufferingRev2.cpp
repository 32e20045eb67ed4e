/*
 * Brings a PCM song to the fixed rate kRingRate on the reader thread and raises it from there to
 * the device's rate by a whole factor on the audio thread. The ring between them therefore holds
 * float frames at one rate, whatever the song's rate is. DesignFor works out the resampling ratio
 * and filter, SetupConverter loads them, and WriteToBuffer moves nothing while the design is not
 * valid. The resampler belongs to the writing side and the interpolator to the reading side, but
 * Reset and SetupConverter touch both, so neither side may be running then.
 */
#include "AudioFilePlayerDsdOutputPcmBufferingRev2.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "file/AudioPlayerInput.h"
#include "util/PcmUtil.h"

namespace {

// Built into the resampling filter; a song already at the ring's rate gets the same reduction from
// Reduce6dB, so both paths have equal level.
constexpr double kGaindB = -6.0;
constexpr double kSideLobeAttenuationdB = 85.0;

struct FilterRow {
    uint32_t cutoff;
    uint32_t tapsMultiplier;
};

// By k = reference rate / its family's base rate.
FilterRow RowFor(uint32_t k)
{
    switch (k) {
    case 2:
        return {31500, 20};
    case 4:
        return {50000, 16};
    case 8:
        return {50000, 32};
    default:
        return {22050, 32};
    }
}

}  // namespace

// up / down equals kRingRate / c, and referenceRate is the lower of the song's and the ring's
// rates. A zero rate, or a ratio needing too many phases, returns the design as constructed.
CAudioFilePlayerDsdOutputPcmBufferingRev2::Design CAudioFilePlayerDsdOutputPcmBufferingRev2::DesignFor(uint32_t c)
{
    Design d;
    if (c == 0)
        return d;
    if (c % 44100 == 0 && c >= kRingRate) {
        d = {true, 1, c / kRingRate, kRingRate};
    } else if (c % 44100 == 0) {
        d = {true, kRingRate / c, 1, c};
    } else if (c % 48000 == 0) {
        d = {true, 147, uint32_t(uint64_t(c) * 147 / kRingRate), std::min(c, kRingRate)};
    } else {
        // Neither family: the exact ratio, reduced, while its filter stays small.
        const uint32_t g = std::gcd(c, kRingRate);
        if (kRingRate / g > kMaxPhases || c / g > kMaxPhases * 8)
            return d;
        d = {true, kRingRate / g, c / g, std::min(c, kRingRate)};
    }
    const uint32_t ref = d.referenceRate;
    // A reference rate of neither family is its own base, so k is 1 and RowFor takes its default
    // row.
    const uint32_t e = ref % 44100 == 0 ? 44100 : ref % 48000 == 0 ? 48000 : ref;
    const FilterRow row = RowFor(ref / e);
    d.cutoff = row.cutoff;
    // The filter runs at up * c, so its length is tapsMultiplier periods of the reference rate.
    // For c = 96000 as reference, k is 2 and up is 147, which gives 20 * 147 = 2940 taps.
    d.taps = uint32_t(uint64_t(row.tapsMultiplier) * (uint64_t(d.up) * c / ref));
    return d;
}

CAudioFilePlayerDsdOutputPcmBufferingRev2::CAudioFilePlayerDsdOutputPcmBufferingRev2(CRingBufferUnit* ring)
    : CAudioFilePlayerDsdOutputBufferingBase(ring),
      m_ringRead(kRingReadFrames, m_channels, false),
      m_fileRead(std::make_unique<CSimpleBufferPcm>(kBlockFrames, m_channels, false)),
      m_converted(kBlockFrames, m_channels, false),
      m_interpolation(m_channels),
      m_resampler(m_channels)
{
    // The ring now counts float frames instead of bytes. The resampler has no filter yet; that
    // comes with SetupConverter, once a song's rate differs from the initial 2822400.
    m_ring->SetBufferModeDsd(false);
    m_resampler.SetSideLobeAttenuation(kSideLobeAttenuationdB);
    m_interpolation.SetOversamplingRate(int(m_outputRate) / int(kRingRate));
}

CAudioFilePlayerDsdOutputPcmBufferingRev2::~CAudioFilePlayerDsdOutputPcmBufferingRev2() = default;

void CAudioFilePlayerDsdOutputPcmBufferingRev2::OnPlayerInputChanged()
{
    if (m_input->GetNumChannels() > m_fileRead->GetNumChannels())
        m_fileRead = std::make_unique<CSimpleBufferPcm>(kBlockFrames, m_input->GetNumChannels(), false);
}

void CAudioFilePlayerDsdOutputPcmBufferingRev2::SetupConverter()
{
    m_design = DesignFor(m_inputRate);
    // Song frames consumed for each ring frame produced, used by WriteToBuffer to size its reads.
    m_readRatio = double(m_inputRate) * (1.0 / kRingRate);
    if (m_design.valid && m_inputRate != kRingRate) {
        // When the resampler refuses the coefficients, the design turns invalid and nothing is
        // written to the ring.
        m_design.valid = m_resampler.SetFilterCoeffs(int(m_design.taps), m_inputRate, m_design.cutoff, m_design.up,
                                                     m_design.down, kGaindB);
    }
    m_interpolation.SetOversamplingRate(int(m_outputRate) / int(kRingRate));
    Reset();
}

void CAudioFilePlayerDsdOutputPcmBufferingRev2::Reset()
{
    m_interpolation.Reset();
    m_resampler.Reset();
}

double CAudioFilePlayerDsdOutputPcmBufferingRev2::GetDelayOffsetSeconds()
{
    // At the ring's own rate the resampler is bypassed and adds no delay.
    if (m_inputRate == 0 || m_inputRate == kRingRate)
        return 0.0;
    return double(m_resampler.GetDelayOffsetInputSamples()) / m_inputRate;
}

uint32_t CAudioFilePlayerDsdOutputPcmBufferingRev2::WriteToBuffer()
{
    if (m_input == nullptr || !m_design.valid)
        return 0;
    const uint32_t free = std::min(m_ring->GetBufferWriteReadySamples(), kBlockFrames);
    // Turns free ring frames into song frames so that the converted block finds room: with a ratio
    // of 0.25, 1000 free frames allow 250 song frames. A result that rounds down to 0 waits for
    // more space.
    const uint32_t frames = std::min(uint32_t(double(free) * m_readRatio), kBlockFrames);
    if (frames == 0)
        return 0;
    float* const* file = m_fileRead->GetBufferPointer();
    const uint32_t read = m_input->ReadAudioData(const_cast<float**>(file), frames, 0);
    if (read == 0)
        return 0;
    for (uint16_t c = m_input->GetNumChannels(); c < m_channels; ++c)  // a mono song on both channels
        std::memcpy(file[c], file[0], read * sizeof(float));
    float* const* converted = m_converted.GetBufferPointer();
    uint32_t made;
    if (m_inputRate == kRingRate) {
        made = CPcmUtil::Reduce6dB(file, converted, read, m_channels);
    } else {
        // A negative result counts as nothing made, since the cast would otherwise turn it into a
        // huge frame count.
        made = uint32_t(std::max(m_resampler.Process(file, converted, int(read)), 0));
    }
    const uint32_t written = m_ring->WriteToBuffer(converted, made);
    // Reports in output samples: with a device at 8 times the ring's rate, 1000 frames written
    // count as 8000.
    return uint32_t(uint64_t(written) * uint64_t(m_outputRate) / kRingRate);
}

uint32_t CAudioFilePlayerDsdOutputPcmBufferingRev2::ReadFromBuffer(float* const* output, uint32_t samples)
{
    // At least 1, because the request is divided by it below. With a factor of 8, a request for
    // 4096 samples reads 512 ring frames.
    const int factor = std::max(m_interpolation.GetOversamplingRate(), 1);
    const uint32_t frames = std::min(samples / uint32_t(factor), kRingReadFrames);
    float* const* ringRead = m_ringRead.GetBufferPointer();
    const uint32_t got = m_ring->ReadFromBuffer(ringRead, frames);
    // Nothing read leaves the interpolator's history alone; the cap keeps the silence count below
    // from wrapping.
    const uint32_t made =
        got > 0 ? std::min(uint32_t(std::max(m_interpolation.Process(ringRead, output, int(got)), 0)), samples) : 0;
    CPcmUtil::FillSilence(output, samples - made, m_channels, made);
    return made;
}
