#include "SamplingReverb.h"

#include <algorithm>
#include <cstring>

#include "IrWaveReaders.h"

namespace {
// The 88.2 kHz buffers hold every sample the resampler can produce from a full response and
// the zeros that flush it (samples x 147 / 160 + 1).
constexpr unsigned kCapacity96k = SamplingReverb::kMaxFrames + SamplingReverb::kHistory - 1;
constexpr unsigned kCapacity88k = kCapacity96k * 147 / 160 + 2;
}  // namespace

SamplingReverb::SamplingReverb(int channels)
    : m_channels(channels < 0 ? 0 : channels), m_resampler(uint16_t(m_channels))
{
    m_resampler.SetupFilter(96000, 44100, 144.0f, 240, 147, 160, 0.0f);
    m_inputBlock.assign(kBlockSize, 0.0f);
    m_outputBlocks.assign(size_t(m_channels), std::vector<float>(kBlockSize, 0.0f));
    m_response96k.assign(size_t(m_channels), std::vector<float>(kCapacity96k, 0.0f));
    m_response88k.assign(size_t(m_channels), std::vector<float>(kCapacity88k, 0.0f));
    for (auto& b : m_outputBlocks)
        m_outputPointers.push_back(b.data());
}

SamplingReverb::~SamplingReverb() = default;

void SamplingReverb::ClearBlocks()
{
    std::fill(m_inputBlock.begin(), m_inputBlock.end(), 0.0f);
    for (auto& b : m_outputBlocks)
        std::fill(b.begin(), b.end(), 0.0f);
    m_fill = 0;
}

std::unique_ptr<NupolsIPP> SamplingReverb::BuildConvolver() const
{
    std::vector<const float*> ir;
    int length = 0;
    if (m_sampleRate == 88200) {
        for (const auto& b : m_response88k)
            ir.push_back(b.data() + kDelay88k);
        length = int(GetLength88k());
    } else {
        for (const auto& b : m_response96k)
            ir.push_back(b.data());
        length = int(m_length96k);
    }
    if (length == 0)
        return nullptr;
    auto convolver = std::make_unique<NupolsIPP>(ir.data(), m_channels, length, int(kBlockSize), 0);
    if (!convolver->IsValid())
        return nullptr;
    convolver->setDryWet(0.0f, 1.0f);
    return convolver;
}

void SamplingReverb::SetupReverb()
{
    ClearBlocks();
    m_convolver = BuildConvolver();
}

void SamplingReverb::Drop()
{
    std::unique_ptr<NupolsIPP> old;
    {
        CCriticalSectionLocker lock(m_lock);
        old = std::move(m_convolver);
        ClearBlocks();
    }
}

bool SamplingReverb::SetSampleRate(unsigned rate)
{
    if (rate != 88200 && rate != 96000)
        return false;
    if (rate == m_sampleRate)
        return true;
    Drop();
    m_sampleRate = rate;
    auto convolver = BuildConvolver();
    {
        CCriticalSectionLocker lock(m_lock);
        ClearBlocks();
        std::swap(m_convolver, convolver);
    }
    return true;
}

void SamplingReverb::TakeLoadedResponse()
{
    // The zeros behind the response flush the filter.
    std::vector<const float*> in;
    std::vector<float*> out;
    for (int c = 0; c < m_channels; ++c) {
        in.push_back(m_response96k[size_t(c)].data());
        out.push_back(m_response88k[size_t(c)].data());
    }
    m_resampler.Reset();
    const int produced = m_channels > 0 ? m_resampler.Process(in.data(), out.data(), m_length96k + kHistory - 1) : 0;
    m_length88k = unsigned(std::max(produced, 0));
    m_resampler.Reset();

    auto convolver = BuildConvolver();
    CCriticalSectionLocker lock(m_lock);
    ClearBlocks();
    std::swap(m_convolver, convolver);
    // The old convolver (now in `convolver`) is freed as the lock is left; the audio thread
    // only ever sees a complete one.
}

bool SamplingReverb::SetIRData(const float* const* channels, unsigned sampleRate, unsigned frames)
{
    for (int c = 0; c < m_channels; ++c) {
        std::fill_n(m_response96k[size_t(c)].begin(), std::min<size_t>(m_length96k + kHistory, kCapacity96k), 0.0f);
        std::fill_n(m_response88k[size_t(c)].begin(), std::min<size_t>(m_length88k + 1, kCapacity88k), 0.0f);
    }
    m_length96k = 0;
    m_length88k = 0;
    bool ok = channels != nullptr && sampleRate == kResponseRate && frames <= kMaxFrames;
    for (int c = 0; ok && c < m_channels; ++c)
        ok = channels[c] != nullptr;
    if (!ok) {
        Drop();
        return false;
    }
    for (int c = 0; c < m_channels; ++c)
        std::copy_n(channels[c], frames, m_response96k[size_t(c)].begin());
    m_length96k = frames;
    TakeLoadedResponse();
    return true;
}

bool SamplingReverb::SetIRFilePath(const std::string& path)
{
    for (int c = 0; c < m_channels; ++c) {
        std::fill_n(m_response96k[size_t(c)].begin(), std::min<size_t>(m_length96k + kHistory, kCapacity96k), 0.0f);
        std::fill_n(m_response88k[size_t(c)].begin(), std::min<size_t>(m_length88k + 1, kCapacity88k), 0.0f);
    }
    m_length96k = 0;
    m_length88k = 0;
    Tonecraft::WavFileRead file;
    if (!file.Open(path) || file.GetFormat().sampleRate != kResponseRate || file.GetFormat().frameCount > kMaxFrames) {
        Drop();
        return false;
    }
    const unsigned frames = file.GetFormat().frameCount;
    const int fileChannels = file.GetFormat().numChannels;
    constexpr unsigned kChunk = 4096;
    std::vector<float> chunk(size_t(fileChannels) * kChunk);
    float* dst[2] = {chunk.data(), chunk.data() + (fileChannels > 1 ? kChunk : 0)};
    for (unsigned done = 0; done < frames;) {
        const unsigned want = std::min(kChunk, frames - done);
        file.ReadAudioData(dst, want);
        for (int c = 0; c < std::min(m_channels, fileChannels); ++c)
            std::copy_n(dst[c], want, m_response96k[size_t(c)].begin() + done);
        done += want;
    }
    m_length96k = frames;
    TakeLoadedResponse();
    return true;
}

void SamplingReverb::Reset()
{
    CCriticalSectionLocker lock(m_lock);
    ClearBuffers();
}

void SamplingReverb::ClearBuffers()
{
    ClearBlocks();
    if (m_convolver)
        m_convolver->resetBuffer();
}

void SamplingReverb::Process(const float* input, float* const* output, unsigned count)
{
    CCriticalSectionLocker lock(m_lock);
    if (!m_convolver) {
        for (int c = 0; c < m_channels; ++c)
            std::memset(output[c], 0, size_t(count) * sizeof(float));
        return;
    }
    unsigned done = 0;
    while (done < count) {
        const unsigned piece = std::min(count - done, kBlockSize - m_fill);
        std::memcpy(m_inputBlock.data() + m_fill, input + done, piece * sizeof(float));
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(output[c] + done, m_outputBlocks[size_t(c)].data() + m_fill, piece * sizeof(float));
        m_fill += piece;
        done += piece;
        if (m_fill == kBlockSize) {
            m_convolver->process(m_inputBlock.data(), m_outputPointers.data());
            m_fill = 0;
        }
    }
}
