#include "AudioFilePlayerPcmOutputX.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "RealTimeFsConverterPcmOutputHQ.h"
#include "RealTimeFsConverterPcmOutputRev2.h"
#include "file/AudioPlayerInput.h"
#include "file/DsdFloatRead.h"
#include "util/PcmUtil.h"

// ThreadSanitizer's annotations, defined only when its runtime is linked in (a sanitized test
// over this unsanitized code). The ring guard is an atomic flag of code the sanitizer does not
// see, while the ring's clearing goes through its intercepted memset: without being told that
// the guard orders the threads, it reads two clearings under the guard as a race, and handles
// one over megabytes for many minutes.
extern "C" void __tsan_acquire(void* address) __attribute__((weak));
extern "C" void __tsan_release(void* address) __attribute__((weak));

namespace {

// The largest magnitude a sample keeps on its way into the converter and the level chain:
// +96 dBFS, far above any real master, far below what overflows the recursive filters.
constexpr float kSampleLimit = 65536.0f;

// A float song can hold NaN or infinity (a damaged or hostile file). Once inside a recursive
// filter (DC cut, phono equaliser, the rate converter) such a value never leaves it, and every
// sample after it would be NaN: each becomes silence, and a finite sample past any sense is
// limited.
void SanitizeSamples(float* const* channels, uint16_t numChannels, uint32_t frames)
{
    for (uint16_t c = 0; c < numChannels; ++c) {
        float* data = channels[c];
        if (data == nullptr)
            continue;
        for (uint32_t k = 0; k < frames; ++k) {
            const float v = data[k];
            data[k] = std::isfinite(v) ? std::clamp(v, -kSampleLimit, kSampleLimit) : 0.0f;
        }
    }
}

}  // namespace

CAudioFilePlayerPcmOutputX::CAudioFilePlayerPcmOutputX(uint16_t numChannels)
    : CAudioFilePlayerBase(numChannels), m_bufferChannels(std::max<uint16_t>(GetNumChannels(), 1)),
      m_ring(std::make_unique<CRingBufferPcm>(kRingFrames, m_bufferChannels)),
      m_readBuffer(std::make_unique<CSimpleBufferPcm>(kReadBufferFrames, m_bufferChannels, false)),
      m_convertedBuffer(std::make_unique<CSimpleBufferPcm>(kConvertedBufferFrames, m_bufferChannels, false)),
      m_converter(std::make_unique<CRealTimeFsConverterPcmOutputRev2>(m_bufferChannels))
{
    m_dynamicControl = std::make_unique<DynamicControlForPlayer>(m_bufferChannels);
    m_dynamicControl->SetSampleRate(uint32_t(GetOutputSampleRate()));
}

CAudioFilePlayerPcmOutputX::~CAudioFilePlayerPcmOutputX()
{
    if (!StopReaderThread()) {
        // The reader thread is stuck inside the song reader and may still touch the ring, the
        // buffers, the converter and the level chain: leave them to it rather than free them
        // under it.
        std::fprintf(stderr, "player: keeping the buffers of a reader thread that did not end\n");
        (void)m_ring.release();
        (void)m_readBuffer.release();
        (void)m_convertedBuffer.release();
        (void)m_converter.release();
        (void)m_dynamicControl.release();
    }
}

void CAudioFilePlayerPcmOutputX::AcquireRingGuard()
{
    while (m_ringGuard.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    if (__tsan_acquire != nullptr)
        __tsan_acquire(&m_ringGuard);
}

void CAudioFilePlayerPcmOutputX::ReleaseRingGuard()
{
    if (__tsan_release != nullptr)
        __tsan_release(&m_ringGuard);
    m_ringGuard.store(false, std::memory_order_release);
}

void CAudioFilePlayerPcmOutputX::ResetRing()
{
    AcquireRingGuard();
    m_ring->Reset();
    ReleaseRingGuard();
}

int CAudioFilePlayerPcmOutputX::StartThread(int priority)
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr || IsThreadRunning())
        return 0;
    SetBuffering(true);
    ResetRing();
    {
        CCriticalSectionLocker lock(m_inputLock);
        m_converter->Reset();
        m_prefillThreshold.store(input->IsOnSlowDrive() ? kPrefillFramesSlowDrive : kPrefillFrames,
                                 std::memory_order_relaxed);
    }
    m_playedCounter.store(0, std::memory_order_relaxed);
    m_writtenCounter.store(0, std::memory_order_relaxed);
    m_samplesRead.store(0, std::memory_order_relaxed);
    m_readError.store(false, std::memory_order_release);
    return CAudioFilePlayerBase::StartThread(priority);
}

void CAudioFilePlayerPcmOutputX::SetupConverter(bool highQuality)
{
    CCriticalSectionLocker lock(m_inputLock);
    const uint32_t inputRate = GetInputSampleRate();
    const float outputRateF = GetOutputSampleRate();
    const auto outputRate = uint32_t(outputRateF);
    // Only the six rates of the rate-pair chains (all at most 192 kHz) have an HQ chain; any other
    // pair goes to Rev2, which converts it at its exact ratio.
    const bool wantHQ = highQuality && CRealTimeFsConverterPcmOutputHQ::IsSupportedRate(inputRate) &&
                        CRealTimeFsConverterPcmOutputHQ::IsSupportedRate(outputRate);
    bool replaced = false;
    if (wantHQ != m_converterIsHQ) {
        if (wantHQ)
            m_converter = std::make_unique<CRealTimeFsConverterPcmOutputHQ>(m_bufferChannels);
        else
            m_converter = std::make_unique<CRealTimeFsConverterPcmOutputRev2>(m_bufferChannels);
        m_converterIsHQ = wantHQ;
        replaced = true;
    }
    m_rateRatio.store(double(inputRate) / double(outputRateF), std::memory_order_relaxed);
    const bool changed = m_converter->SetSampleRates(inputRate, outputRate);
    m_conversionRefused.store(!m_converter->IsConversionAvailable(), std::memory_order_release);
    // A new converter reports its delay too, also when its first pair needs no rebuild: the
    // level chain would otherwise keep the delay of the converter it replaced.
    if (changed || replaced) {
        AcquireRingGuard();
        m_dynamicControl->SetDelayOffsetSeconds(m_converter->GetDelayOffsetSeconds());
        ReleaseRingGuard();
    }
}

double CAudioFilePlayerPcmOutputX::SetCurTimeSecond(double seconds)
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input != nullptr) {
        CCriticalSectionLocker lock(m_inputLock);
        const double target = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
        const double reached = input->SetCurTimeSecond(target);
        m_converter->Reset();
        AcquireRingGuard();
        SetBuffering(true);
        m_ring->Reset();
        m_playedSamples.store(0, std::memory_order_relaxed);
        m_dynamicControl->SetCurTimeSecond(reached);
        RestartPlayCount(reached);
        ReleaseRingGuard();
        m_samplesRead.store(0, std::memory_order_relaxed);
        // Skip search starts with a relocation: its first jump comes after half a second
        // written from there, not from whatever normal play wrote before.
        m_writtenCounter.store(0, std::memory_order_relaxed);
    }
    return CAudioFilePlayerBase::SetCurTimeSecond(seconds);
}

double CAudioFilePlayerPcmOutputX::GetBufferFilledPercent()
{
    return m_ring->GetBufferFilledPercent();
}

void CAudioFilePlayerPcmOutputX::FillSilence(float* const* output, uint32_t frames, uint32_t offset)
{
    CPcmUtil::FillSilence(output, frames, m_bufferChannels, offset);
}

bool CAudioFilePlayerPcmOutputX::ReachedEndOfAudioFile()
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return false;
    const int32_t state = GetState();
    if (state != kStatePlaying && state != kStateFastForward)
        return false;
    // The ring and the song's position are read together, under the lock the reader holds
    // from its read to its write: read apart, the last block could have left the song but not
    // yet reached the ring, and a song with its end still to play would count as ended.
    CCriticalSectionLocker lock(m_inputLock);
    return m_ring->GetBufferFilledSamples() <= 1 && input->GetNumSamplesLeft() == 0;
}

void CAudioFilePlayerPcmOutputX::FailPlayback()
{
    SetState(kStateStopped);
    {
        CCriticalSectionLocker lock(m_inputLock);
        m_readError.store(true, std::memory_order_release);
        DropPlayerInput();
    }
    NotifyErrorOccured();
}

void CAudioFilePlayerPcmOutputX::Run()
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return;
    while (!ThreadShouldExit()) {
        {
            CCriticalSectionLocker lock(m_inputLock);
            if (!input->IsProcessingInternally())
                break;
        }
        Sleep(1);
    }
    while (!ThreadShouldExit()) {
        // Seeks and notifications the audio thread left at the end of a preview.
        ServiceRequests();
        if (ReachedEndOfAudioFile()) {
            if (!GetContinuousPlayback()) {
                Stop();
                NotifyStopped();
            } else {
                // Waiting for the host to move on to the next song, which stops this thread
                // first: the request is seen within a millisecond, not at the end of a 10 ms
                // sleep.
                for (int ms = 0; ms < 10 && !ThreadShouldExit(); ++ms)
                    Sleep(1);
            }
            continue;
        }
        bool readError = false;
        int64_t samplesLeft = 0;
        {
            CCriticalSectionLocker lock(m_inputLock);
            readError = input->AudioDataReadErrorOccured();
            samplesLeft = input->GetNumSamplesLeft();
        }
        if (readError || m_readError.load(std::memory_order_acquire) ||
            m_conversionRefused.load(std::memory_order_acquire)) {
            FailPlayback();
            break;
        }
        if (m_ring->BufferWriteReady(128)) {
            if (samplesLeft > 0) {
                WriteToBuffer();
                continue;
            }
            SetBuffering(false);
            Sleep(1);
        } else {
            Sleep(1);
        }
    }
    ResetRing();
}

void CAudioFilePlayerPcmOutputX::WriteToBuffer()
{
    CAudioPlayerInput* input = GetPlayerInput();
    if (input == nullptr)
        return;
    float* const* read = m_readBuffer->GetBufferPointer();
    const uint16_t inputChannels = input->GetNumChannels();
    // A mono song leaves the second channel silent.
    for (uint16_t c = inputChannels; c < m_bufferChannels; ++c)
        m_readBuffer->Reset(c);

    CCriticalSectionLocker lock(m_inputLock);
    if (m_readError.load(std::memory_order_acquire))
        return;
    const double outputRate = double(GetOutputSampleRate());
    const int32_t state = GetState();
    if (state == kStateFastForward || state == kStateRewind) {
        const auto half = uint32_t(outputRate * 0.5);
        if (m_writtenCounter.load(std::memory_order_relaxed) > half) {
            const double step = state == kStateFastForward ? 3.0 : -3.0;
            input->SetCurTimeSecond(std::max(input->GetCurTimeSecond() + step, 0.0));
            m_writtenCounter.fetch_sub(half, std::memory_order_relaxed);
        }
    }

    // Leave room for a frame or two more than the ratio promises: a resampler's phase can
    // give one more output than the truncated input count suggests.
    const uint32_t free = m_ring->GetBufferWriteReadySamples();
    const uint32_t outFrames = std::min(free > 8 ? free - 8 : 0u, kMaxBlockOutputFrames);
    const double wanted = double(outFrames) * m_rateRatio.load(std::memory_order_relaxed);
    const auto inFrames = uint32_t(std::min(wanted, double(kReadBufferFrames)));
    if (inFrames == 0) {
        Sleep(1);
        return;
    }
    // A song with more channels than the player reads its extra channels into nothing.
    float* channels[dsd_float_read::kMaxChannels] = {};
    const uint16_t mapped = std::min<uint16_t>(inputChannels, dsd_float_read::kMaxChannels);
    for (uint16_t c = 0; c < std::min(mapped, m_bufferChannels); ++c)
        channels[c] = read[c];
    if (inputChannels > dsd_float_read::kMaxChannels) {
        m_readError.store(true, std::memory_order_release);
        return;
    }
    const uint32_t frames = input->ReadAudioData(channels, inFrames, 0);
    if (frames == 0) {
        Sleep(1);
        return;
    }
    SanitizeSamples(channels, mapped, frames);

    const int64_t readBefore = m_samplesRead.load(std::memory_order_relaxed);
    if (input->GetBitsPerSample() == 1) {
        // DSD decoded as PCM starts and ends with short fades instead of a step.
        if (readBefore < int64_t(kDsdFadeSamples)) {
            const auto count = uint32_t(std::min<int64_t>(frames, int64_t(kDsdFadeSamples) - readBefore));
            CPcmUtil::FadeIn(read, read, count, m_bufferChannels, kDsdFadeSamples, readBefore, 0);
        }
        const int64_t left = input->GetNumSamplesLeft();
        if (left < int64_t(kDsdFadeSamples))
            CPcmUtil::FadeOut(read, read, frames, m_bufferChannels, kDsdFadeSamples,
                              int64_t(kDsdFadeSamples) - (left + int64_t(frames)), 0);
    }
    m_samplesRead.fetch_add(frames, std::memory_order_relaxed);

    float* const* block = read;
    uint32_t blockFrames = frames;
    if (m_converter->IsProcessRequired()) {
        block = m_convertedBuffer->GetBufferPointer();
        blockFrames = m_converter->Process(read, block, frames);
    }
    const uint32_t written = m_ring->WriteToBuffer(block, blockFrames);
    m_writtenCounter.fetch_add(written, std::memory_order_relaxed);

    if (m_ring->GetBufferFilledSamples() >= m_prefillThreshold.load(std::memory_order_relaxed) ||
        input->GetCurSamplePosition() >= input->GetNumSamples())
        SetBuffering(false);
}

uint32_t CAudioFilePlayerPcmOutputX::ProcessPlay(float* const* output, uint32_t frames)
{
    if (m_ringGuard.exchange(true, std::memory_order_acquire)) {
        // The control side is relocating: this block is silence.
        FillSilence(output, frames, 0);
        return 0;
    }
    if (__tsan_acquire != nullptr)
        __tsan_acquire(&m_ringGuard);
    const uint32_t taken = m_ring->ReadFromBuffer(output, frames);
    m_dynamicControl->Process(output, taken);
    m_playedSamples.fetch_add(taken, std::memory_order_relaxed);
    m_playedCounter.fetch_add(taken, std::memory_order_relaxed);
    if (taken < frames)
        SetBuffering(true);  // silence until the ring holds the threshold again
    // Counted inside the guard (with the skip search's jumps), so that a relocation's new
    // position never gets these frames.
    AddFramesPlayed(taken);
    ReleaseRingGuard();
    CPcmUtil::Clip(output, output, taken, m_bufferChannels, -1.0f, 1.0f);
    return taken;
}
