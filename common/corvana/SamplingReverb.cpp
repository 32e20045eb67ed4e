/*
 * Convolves one mono input with an impulse response per output channel, in blocks of kBlockSize,
 * which adds a block of delay. PrepareResponse keeps the response at 96 kHz and resampled to 88.2
 * kHz, PrototypeAt builds and keeps one convolver per rate, and BuildConvolver makes this object's
 * own one from it. SetSampleRate and SetResponse build outside m_lock and swap under it, while
 * Process holds it for the whole call. The response and the rate are changed outside that lock, so
 * the setters themselves must not run at the same time.
 */
#include "SamplingReverb.h"

#include <algorithm>
#include <cstring>

#include "IrWaveReaders.h"

SamplingReverb::SamplingReverb(int channels) : m_channels(channels < 0 ? 0 : channels)
{
    m_inputBlock.assign(kBlockSize, 0.0f);
    m_outputBlocks.assign(size_t(m_channels), std::vector<float>(kBlockSize, 0.0f));
    // These pointers go to the convolver on every block. They stay valid because the methods here
    // refill the blocks but never resize them.
    for (auto& b : m_outputBlocks)
        m_outputPointers.push_back(b.data());
}

SamplingReverb::~SamplingReverb() = default;

// Returns null for input it refuses, which SetResponse treats as having no response. It uses no
// object state, so the slow resampling can be done ahead of the swap.
std::shared_ptr<const SamplingReverb::Response> SamplingReverb::PrepareResponse(const float* const* channels,
                                                                                int channelCount,
                                                                                unsigned sampleRate, unsigned frames)
{
    if (channels == nullptr || channelCount < 1 || channelCount > 2 || sampleRate != kResponseRate ||
        frames > kMaxFrames)
        return nullptr;
    for (int c = 0; c < channelCount; ++c)
        if (channels[c] == nullptr)
            return nullptr;
    auto r = std::make_shared<Response>();
    r->channels = channelCount;
    r->length96k = frames;
    // The zeros behind the response flush the resampler's filter.
    const size_t padded = size_t(frames) + kHistory - 1;
    r->at96k.assign(size_t(channelCount), std::vector<float>(padded, 0.0f));
    // 96000 * 147 / 160 = 88200, so 16000 padded samples need 14700 places; the 2 extra leave room
    // for rounding.
    r->at88k.assign(size_t(channelCount), std::vector<float>(padded * 147 / 160 + 2, 0.0f));
    std::vector<const float*> in;
    std::vector<float*> out;
    for (int c = 0; c < channelCount; ++c) {
        std::copy_n(channels[c], frames, r->at96k[size_t(c)].begin());
        in.push_back(r->at96k[size_t(c)].data());
        out.push_back(r->at88k[size_t(c)].data());
    }
    PolyphaseResamplingIPP resampler{static_cast<uint16_t>(channelCount)};
    resampler.SetupFilter(96000, 44100, 144.0f, 240, 147, 160, 0.0f);
    const int produced = resampler.Process(in.data(), out.data(), unsigned(padded));
    r->length88k = unsigned(std::max(produced, 0));
    return r;
}

// Takes no lock itself; once audio runs, the caller has to hold m_lock.
void SamplingReverb::ClearBlocks()
{
    std::fill(m_inputBlock.begin(), m_inputBlock.end(), 0.0f);
    for (auto& b : m_outputBlocks)
        std::fill(b.begin(), b.end(), 0.0f);
    m_fill = 0;
}

// Builds the convolver for a rate on first use and returns the kept one afterwards. The lock is
// held during the build, so callers sharing a response wait for one prototype instead of building
// two. A failed build is not stored, so the next call tries again.
std::shared_ptr<const NupolsIPP> SamplingReverb::Response::PrototypeAt(unsigned rate) const
{
    if (rate != 88200 && rate != 96000)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    std::shared_ptr<const NupolsIPP>& kept = m_prototypes[rate == 88200 ? 0 : 1];
    if (kept)
        return kept;
    std::vector<const float*> ir;
    int length = 0;
    if (rate == 88200) {
        // Skips the resampler's delay, so the response starts at the same moment at both rates.
        // The length below shrinks by the same amount and is 0 if nothing remains.
        for (const auto& b : at88k)
            ir.push_back(b.data() + kDelay88k);
        length = length88k > kDelay88k ? int(length88k - kDelay88k) : 0;
    } else {
        for (const auto& b : at96k)
            ir.push_back(b.data());
        length = int(length96k);
    }
    if (length == 0)
        return nullptr;
    auto convolver = std::make_shared<NupolsIPP>(ir.data(), channels, length, int(kBlockSize), 0);
    if (!convolver->IsValid())
        return nullptr;
    convolver->setDryWet(0.0f, 1.0f);
    kept = std::move(convolver);
    return kept;
}

// Gives null without a response, on a channel mismatch, for an empty response or when the
// convolver is invalid. Callers install that null as it is, and Process then outputs silence.
std::unique_ptr<NupolsIPP> SamplingReverb::BuildConvolver() const
{
    if (!m_response || m_response->channels != m_channels)
        return nullptr;
    auto prototype = m_response->PrototypeAt(m_sampleRate);
    if (!prototype)
        return nullptr;
    auto convolver = std::make_unique<NupolsIPP>(std::move(prototype));
    if (!convolver->IsValid())
        return nullptr;
    // Set on the new object itself, so the wet-only mix does not depend on what it takes over from
    // the prototype.
    convolver->setDryWet(0.0f, 1.0f);
    return convolver;
}

// Replaces the convolver without locking, so Process must not be running, or the caller must hold
// m_lock.
void SamplingReverb::SetupReverb()
{
    ClearBlocks();
    m_convolver = BuildConvolver();
}

void SamplingReverb::Drop()
{
    // Declared outside the locked scope, so the convolver is freed after the lock is released and
    // Process does not wait for it.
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
    // The old convolver goes before the rate changes, so it never runs on input at the new rate.
    // Output is silent until the swap below.
    Drop();
    m_sampleRate = rate;
    auto convolver = BuildConvolver();
    {
        CCriticalSectionLocker lock(m_lock);
        ClearBlocks();
        std::swap(m_convolver, convolver);
    }
    // True means the rate was accepted; without a usable response there is still no convolver.
    return true;
}

bool SamplingReverb::SetResponse(std::shared_ptr<const Response> response)
{
    // A response made for another channel count is refused like a missing one.
    if (response && response->channels != m_channels)
        response.reset();
    m_response = std::move(response);
    if (!m_response) {
        // A refused response also removes the one playing, so the output turns silent rather than
        // keeping the old reverb.
        Drop();
        return false;
    }
    // The old convolver keeps playing during this build. It has to be declared before the lock:
    // locals are destroyed in reverse order, so the lock is released before the old convolver is
    // freed.
    auto convolver = BuildConvolver();
    CCriticalSectionLocker lock(m_lock);
    ClearBlocks();
    std::swap(m_convolver, convolver);
    // The old convolver (now in `convolver`) is freed as the lock is left; the audio thread
    // only ever sees a complete one.
    return true;
}

bool SamplingReverb::SetIRData(const float* const* channels, unsigned sampleRate, unsigned frames)
{
    return SetResponse(PrepareResponse(channels, m_channels, sampleRate, frames));
}

bool SamplingReverb::SetIRFilePath(const std::string& path)
{
    // Any failed check drops the current response as well. The frame limit is tested before the
    // sample buffers are allocated from it.
    Tonecraft::WavFileRead file;
    if (m_channels == 0 || !file.Open(path) || file.GetFormat().sampleRate != kResponseRate ||
        file.GetFormat().frameCount > kMaxFrames) {
        SetResponse(nullptr);
        return false;
    }
    const unsigned frames = file.GetFormat().frameCount;
    const int fileChannels = file.GetFormat().numChannels;
    constexpr unsigned kChunk = 4096;
    std::vector<std::vector<float>> samples(size_t(m_channels), std::vector<float>(frames, 0.0f));
    std::vector<float> chunk(size_t(fileChannels) * kChunk);
    float* dst[2] = {chunk.data(), chunk.data() + (fileChannels > 1 ? kChunk : 0)};
    for (unsigned done = 0; done < frames;) {
        // 10000 frames are read as 4096, 4096 and 1808.
        const unsigned want = std::min(kChunk, frames - done);
        file.ReadAudioData(dst, want);
        // Channels the file does not have keep their initial zeros.
        for (int c = 0; c < std::min(m_channels, fileChannels); ++c)
            std::copy_n(dst[c], want, samples[size_t(c)].begin() + done);
        done += want;
    }
    std::vector<const float*> channels;
    for (auto& c : samples)
        channels.push_back(c.data());
    return SetResponse(PrepareResponse(channels.data(), m_channels, kResponseRate, frames));
}

void SamplingReverb::Reset()
{
    CCriticalSectionLocker lock(m_lock);
    ClearBuffers();
}

// Clears the block buffers and the convolver's tail but keeps the response loaded. Reset holds the
// lock around it.
void SamplingReverb::ClearBuffers()
{
    ClearBlocks();
    if (m_convolver)
        m_convolver->resetBuffer();
}

void SamplingReverb::Process(const float* input, float* const* output, unsigned count)
{
    CCriticalSectionLocker lock(m_lock);
    // Without a convolver the input is discarded and the block position stays where it was.
    if (!m_convolver) {
        for (int c = 0; c < m_channels; ++c)
            std::memset(output[c], 0, size_t(count) * sizeof(float));
        return;
    }
    unsigned done = 0;
    while (done < count) {
        const unsigned piece = std::min(count - done, kBlockSize - m_fill);
        // The input is saved before any output is written, so an output may be the same buffer as
        // the input.
        std::memcpy(m_inputBlock.data() + m_fill, input + done, piece * sizeof(float));
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(output[c] + done, m_outputBlocks[size_t(c)].data() + m_fill, piece * sizeof(float));
        m_fill += piece;
        done += piece;
        if (m_fill == kBlockSize) {
            // The call that completes a block does the whole convolution. Its result is read from
            // position 0 onwards while the next block fills.
            m_convolver->process(m_inputBlock.data(), m_outputPointers.data());
            m_fill = 0;
        }
    }
}
