/*
 * Moves blocks of 1-bit audio from a source into packed bytes or into floats, and applies gain,
 * ramps and processors to the floats. DsdWideBuffer keeps a signal type beside each channel's
 * samples, and its methods must update both together, since a channel marked mute is skipped by
 * later gain and fade steps. FadeCoeffCalculate turns a position in the song into a level and a
 * step in the form that Fade takes, and may leave them outside 0 to 1 for Fade to limit.
 */
#include "DsdBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/ipp/ipps.h"
#include "util/DsdUtil.h"

DsdBuffer::DsdBufferMono::DsdBufferMono(uint32_t bytes) : m_bytes(bytes), m_data(new uint8_t[bytes > 0 ? bytes : 1])
{
    std::memset(m_data.get(), CDsdUtil::kSilence96, bytes);
}

// The size is rounded down to whole bytes: 20 samples become 16, held in 2 bytes per channel.
DsdBuffer::DsdBuffer(uint32_t size, uint16_t channels) : m_size(size / 8 * 8)
{
    m_monos.reserve(channels);
    for (uint16_t c = 0; c < channels; ++c) {
        m_monos.emplace_back(size / 8);
        // The raw pointer stays valid if the vector moves its elements, because the byte array
        // itself stays where it is on the heap.
        m_data.push_back(m_monos.back().m_data.get());
    }
}

DsdBuffer::~DsdBuffer() = default;

uint32_t DsdBuffer::CopyAudioDataFrom(DsdSource* source, uint32_t n)
{
    if (source == nullptr || m_data.empty())
        return 0;
    // The source writes as many channels as it has: a source of more channels than this buffer
    // would write past the arrays, so only as many as both have are asked for.
    if (source->GetNumChannels() > GetNumChannels())
        return 0;
    return source->CopyAudioDataTo(m_data.data(), std::min(n, m_size));
}

uint32_t DsdBuffer::CopyAudioDataTo(uint8_t* const* dst, uint32_t n)
{
    return CopyAudioDataTo(dst, n, 0);
}

uint32_t DsdBuffer::CopyAudioDataTo(uint8_t* const* dst, uint32_t n, uint16_t count)
{
    n = std::min(n, m_size);
    const uint16_t channels = count == 0 || count >= GetNumChannels() ? GetNumChannels() : count;
    if (dst == nullptr)
        return 0;
    // A null entry in dst skips that channel without changing the returned count.
    for (uint16_t c = 0; c < channels; ++c)
        if (dst[c] != nullptr)
            std::memcpy(dst[c], m_data[c], n / 8);
    return n;
}

const float DsdWideBuffer::DsdWideBufferMono::m_mutePattern[8] = {1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f};

DsdWideBuffer::DsdWideBufferMono::DsdWideBufferMono(uint32_t capacity)
    : m_data(ippsMalloc_32f(int(std::max<uint32_t>(capacity, 8)))), m_capacity(capacity)
{
    ippsZero_32f(m_data, int(capacity));
}

DsdWideBuffer::DsdWideBufferMono::~DsdWideBufferMono() { ippsFree(m_data); }

// m_capacity is rounded down to a multiple of 8 and must stay declared before m_ramp, whose
// allocation uses the rounded value.
DsdWideBuffer::DsdWideBuffer(uint32_t capacity, uint16_t channels)
    : m_capacity(capacity / 8 * 8), m_ramp(ippsMalloc_32f(int(std::max<uint32_t>(m_capacity, 8))))
{
    for (uint16_t c = 0; c < channels; ++c) {
        m_monos.push_back(std::make_unique<DsdWideBufferMono>(m_capacity));
        m_data.push_back(m_monos.back()->m_data);
    }
    m_types.assign(channels, kMute);
    ippsZero_32f(m_ramp, int(m_capacity));
}

DsdWideBuffer::~DsdWideBuffer() { ippsFree(m_ramp); }

uint32_t DsdWideBuffer::CopyAudioDataFrom(DsdSource* source, uint32_t n)
{
    const uint16_t channels = GetNumChannels();
    uint32_t got = 0;
    if (source != nullptr && channels > 0 && source->GetNumChannels() <= channels) {
        // The packed bytes land at the start of each float array and are widened in place.
        std::vector<uint8_t*> bytes(channels);
        for (uint16_t c = 0; c < channels; ++c)
            bytes[c] = reinterpret_cast<uint8_t*>(m_data[c]);
        // The source's count is limited again and cut to whole bytes, so a return of 20 counts as
        // 16. The widening and the fill below rely on both.
        got = std::min(source->CopyAudioDataTo(bytes.data(), std::min(n, m_capacity)), m_capacity) / 8 * 8;
        if (got > 0) {
            const uint16_t filled = source->GetNumChannels();
            CDsdUtil::ByteToFloatSamples(bytes.data(), m_data.data(), got / 8, filled, 0);
            for (uint16_t c = 0; c < channels; ++c) {
                float* data = m_data[c];
                if (c >= filled) {
                    // A channel the source does not have stays silent.
                    ippsZero_32f(data, int(m_capacity));
                    m_monos[c]->m_type = kMute;
                    continue;
                }
                // got and m_capacity are multiples of 8, so the last pattern copied ends exactly
                // at the capacity.
                for (uint32_t i = got; i < m_capacity; i += 8)
                    std::memcpy(data + i, DsdWideBufferMono::m_mutePattern, sizeof DsdWideBufferMono::m_mutePattern);
                m_monos[c]->m_type = kDirect;
            }
            return got;
        }
    }
    // Reached with no source, with too many source channels or when nothing was copied. Clearing
    // the arrays keeps the previous block from being heard again.
    for (uint16_t c = 0; c < channels; ++c) {
        ippsZero_32f(m_data[c], int(m_capacity));
        m_monos[c]->m_type = kMute;
    }
    return got;
}

uint32_t DsdWideBuffer::Process(DsdWideBufferProcessor* processor, uint32_t n)
{
    const uint32_t m = std::min(m_capacity, n);
    if (processor == nullptr)
        return 0;
    // The processor wants the types as one flat array, so they are copied out before the call and
    // back after it.
    for (size_t c = 0; c < m_monos.size(); ++c)
        m_types[c] = m_monos[c]->m_type;
    const uint32_t done = processor->Process(m_data.data(), m_types.data(), m);
    for (size_t c = 0; c < m_monos.size(); ++c)
        m_monos[c]->m_type = m_types[c];
    return done;
}

void DsdWideBuffer::Mute()
{
    for (auto& mono : m_monos) {
        // Skipping relies on a mute channel holding zeros already.
        if (mono->m_type != kMute) {
            ippsZero_32f(mono->m_data, int(m_capacity));
            mono->m_type = kMute;
        }
    }
}

void DsdWideBuffer::ChangeAmplitude(float gain)
{
    if (gain == 1.0f)
        return;
    if (gain == 0.0f) {
        Mute();
        return;
    }
    for (auto& mono : m_monos) {
        if (mono->m_type == kMute)
            continue;
        ippsMulC_32f_I(gain, mono->m_data, int(m_capacity));
        // A gain of -1 only swaps +1 and -1, so the samples still stand for single bits and the
        // type can stay as it was.
        if (gain != -1.0f)
            mono->m_type = kProcessed;
    }
}

float DsdWideBuffer::Fade(float level, float step, FadeType type, uint32_t n)
{
    if (n == 0 || n > m_capacity)
        n = m_capacity;
    // A constant level goes through ChangeAmplitude, which scales the whole capacity whatever n is
    // and leaves the type alone at a level of 1.
    if (step == 0.0f) {
        const float limited = std::clamp(level, 0.0f, 1.0f);
        ChangeAmplitude(limited);
        return limited;
    }
    // A fade-in that has already finished leaves samples and types untouched, so direct channels
    // stay direct.
    if (step > 0.0f && level >= 1.0f)
        return 1.0f;
    if (step < 0.0f && level <= 0.0f) {
        Mute();
        return 0.0f;
    }
    for (uint32_t i = 0; i < n; ++i)
        m_ramp[i] = level + step * float(i);
    if (type == kSquared)
        for (uint32_t i = 0; i < n; ++i)
            m_ramp[i] *= m_ramp[i];
    // A linear ramp has its extremes at its ends, so these two values tell whether limiting is
    // needed. From level 0.75 with step 0.125, four samples get 0.75, 0.875, 1 and 1.125, the last
    // cut to 1.
    const float last = n > 0 ? m_ramp[n - 1] : level;
    if (step > 0.0f) {
        if (last > 1.0f)
            ippsThreshold_GT_32f_I(m_ramp, int(n), 1.0f);
        if (level < 0.0f)
            ippsThreshold_LT_32f_I(m_ramp, int(n), 0.0f);
    } else {
        if (level > 1.0f)
            ippsThreshold_GT_32f_I(m_ramp, int(n), 1.0f);
        if (last < 0.0f)
            ippsThreshold_LT_32f_I(m_ramp, int(n), 0.0f);
    }
    for (auto& mono : m_monos) {
        if (mono->m_type == kMute)
            continue;
        float* data = mono->m_data;
        for (uint32_t i = 0; i < n; ++i)
            data[i] *= m_ramp[i];
        mono->m_type = kProcessed;
    }
    // Computed from the linear level even for a squared fade, so that passing it in with the next
    // block continues the same ramp.
    return std::clamp(level + float(n) * step, 0.0f, 1.0f);
}

// With the full range and no fade lengths, SetCurFrame gives level 1 and step 0 for ordinary
// positions from 0 on.
void FadeCoeffCalculate::Initialize()
{
    m_rangeBegin = 0;
    m_rangeEnd = INT64_MAX;
    m_fadeInLength = 0;
    m_fadeOutLength = 0;
    m_level = 1.0f;
    m_step = 0.0f;
}

void FadeCoeffCalculate::SetCurFrame(int64_t frame, uint32_t n)
{
    m_frameBegin = frame;
    m_frameEnd = frame + int64_t(n);
    if (frame < m_rangeBegin + m_fadeInLength) {
        if (frame + int64_t(n) < m_rangeBegin) {
            m_level = 0.0f;
            m_step = 0.0f;
        } else {
            const double step = m_fadeInLength > 0 ? 1.0 / double(m_fadeInLength) : 1.0;
            m_step = float(step);
            // The level is negative when the chunk starts before the range: with the range at
            // 1000, a fade-in of 100 and frame 990 it is -0.1, and reaches 0 at frame 1000. A fade
            // length of 0 uses a step of 1 per sample.
            m_level = float(double(frame - m_rangeBegin) * step);
        }
        return;
    }
    if (frame + int64_t(n) < m_rangeEnd - m_fadeOutLength) {
        m_level = 1.0f;
        m_step = 0.0f;
    } else if (frame >= m_rangeEnd) {
        m_level = 0.0f;
        m_step = 0.0f;
    } else {
        const double step = m_fadeOutLength > 0 ? -1.0 / double(m_fadeOutLength) : -1.0;
        m_step = float(step);
        // Measured back from the range's end: with the end at 5000 and a fade-out of 1000, frame
        // 4500 gives 0.5. A chunk from 3900 that reaches past 4000 starts at 1.1, which Fade holds
        // at 1 until the fade-out begins.
        m_level = float(double(frame - m_rangeEnd) * step);
    }
}
