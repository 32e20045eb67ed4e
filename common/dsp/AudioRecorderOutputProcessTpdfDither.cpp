#include "AudioRecorderOutputProcessTpdfDither.h"

#include <algorithm>
#include <cmath>

#include "util/PcmUtil.h"

CAudioRecorderOutputProcessTpdfDither::CAudioRecorderOutputProcessTpdfDither()
    : m_ditherBlock(kBlockFrames, 0.0f)
{
}

void CAudioRecorderOutputProcessTpdfDither::SetAudioRecorderOutput(CAudioRecorderOutput* output)
{
    m_output = output;
    m_channels = output != nullptr ? output->GetNumChannels() : 0;
    m_bits = output != nullptr ? output->GetBitsPerSample() : 0;
    m_sampleRate = output != nullptr ? output->GetSampleRate() : 0;
    m_floatWriter = output != nullptr && output->IsFloatingPoint();
    ConfigureForWriter();
}

void CAudioRecorderOutputProcessTpdfDither::FollowWriterFormat()
{
    if (m_output->GetNumChannels() != m_channels || m_output->GetBitsPerSample() != m_bits ||
        m_output->GetSampleRate() != m_sampleRate || m_output->IsFloatingPoint() != m_floatWriter)
        SetAudioRecorderOutput(m_output);
}

void CAudioRecorderOutputProcessTpdfDither::ConfigureForWriter()
{
    m_scale = m_output != nullptr ? std::ldexp(1.0, -(int(m_bits) + 31)) : 0.0;
    const size_t samples = size_t(m_channels) * kBlockFrames;
    m_floatBlock.assign(samples, 0.0f);
    m_convertBlock.assign(samples, 0.0f);
    m_floatPtrs.assign(m_channels, nullptr);
    m_convertPtrs.assign(m_channels, nullptr);
    m_intInputPtrs.assign(m_channels, nullptr);
}

bool CAudioRecorderOutputProcessTpdfDither::CanQuantize() const
{
    return !m_floatWriter && m_bits >= 1 && m_bits <= 32;
}

uint32_t CAudioRecorderOutputProcessTpdfDither::WriteAudioData(const float* const* channels, uint32_t count)
{
    if (m_output == nullptr)
        return 0;
    FollowWriterFormat();
    if (m_floatWriter)
        return m_output->WriteAudioData(channels, count);
    // An integer writer without a usable depth cannot be given a dithered step.
    if (!CanQuantize() || channels == nullptr)
        return 0;
    return ProcessAndWriteAudioData(channels, count);
}

uint32_t CAudioRecorderOutputProcessTpdfDither::WriteAudioData(const int32_t* const* channels, uint32_t count)
{
    if (m_output == nullptr)
        return 0;
    FollowWriterFormat();
    if (m_floatWriter || m_bits >= m_inputOriginalBitsPerSample)
        return m_output->WriteAudioData(channels, count);
    if (!CanQuantize() || channels == nullptr)
        return 0;
    // The deeper source is shortened with dither: block by block into floats of our own.
    return WriteInBlocks(count, [&](uint32_t done, uint32_t n) {
        float* converted[1];
        for (uint16_t c = 0; c < m_channels; ++c) {
            float* block = m_convertBlock.data() + size_t(c) * kBlockFrames;
            m_intInputPtrs[c] = channels[c] != nullptr ? channels[c] + done : nullptr;
            m_convertPtrs[c] = channels[c] != nullptr ? block : nullptr;
            if (channels[c] != nullptr) {
                converted[0] = block;
                CPcmUtil::SignedIntToFloat(&m_intInputPtrs[c], converted, n, 1, 0, 0);
            }
        }
        return ProcessAndWriteAudioData(m_convertPtrs.data(), n);
    });
}

uint32_t CAudioRecorderOutputProcessTpdfDither::WriteAudioData(const uint8_t* const* channels, uint32_t count)
{
    return m_output != nullptr ? m_output->WriteAudioData(channels, count) : 0;
}

uint32_t CAudioRecorderOutputProcessTpdfDither::ProcessAndWriteAudioData(const float* const* channels,
                                                                        uint32_t count)
{
    if (!ReadyToDither(channels))
        return 0;
    return WriteInBlocks(count, [&](uint32_t done, uint32_t n) {
        MakeDitherBlock(n);
        for (uint16_t c = 0; c < m_channels; ++c) {
            if (channels[c] == nullptr) {
                m_floatPtrs[c] = nullptr;
                continue;
            }
            const float* in = channels[c] + done;
            float* out = m_floatBlock.data() + size_t(c) * kBlockFrames;
            const float* dither = m_ditherBlock.data();
            for (uint32_t i = 0; i < n; ++i)
                out[i] = in[i] + dither[i];
            m_floatPtrs[c] = out;
        }
        return m_output->WriteAudioData(m_floatPtrs.data(), n);
    });
}
