#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioFilePlayerBase.h"
#include "RealTimeFsConverterPcmOutputBase.h"
#include "RingBuffer.h"
#include "SampleBuffer.h"
#include "util/CriticalSection.h"

// Plays one song at a time to an output device running at a PCM rate. The reader thread pulls
// float PCM from the song (a DSD song comes as +-1 floats at its DSD rate), converts it to the
// device rate (HQ converter with high quality and both rates at most 192 kHz, else Rev2) and
// writes it into the ring; the audio thread takes blocks from the ring, applies the level
// chain and clips.
//
// Threads and exclusion:
// - The input lock guards the song reader and the converter. The reader thread holds it for
//   each block; the control side for relocation and converter changes. The audio thread never
//   takes it.
// - The ring is single-producer (reader thread) / single-consumer (audio thread) and lock-free.
//   What must not meet the audio thread's read (emptying the ring at a relocation, the level
//   chain's new time and delay) is done while holding the ring guard, an atomic flag: the
//   control side waits for it (at most the rest of one audio block), the audio thread only
//   tries it, and a block that finds it taken outputs silence.
class CAudioFilePlayerPcmOutputX : public CAudioFilePlayerBase {
public:
    static constexpr uint32_t kRingFrames = 0x100000;
    static constexpr uint32_t kReadBufferFrames = 0x10000;
    static constexpr uint32_t kConvertedBufferFrames = 4096;
    static constexpr uint32_t kMaxBlockOutputFrames = 4095;
    static constexpr uint32_t kPrefillFrames = 0x40000;
    static constexpr uint32_t kPrefillFramesSlowDrive = 0xC0000;
    static constexpr uint32_t kDsdFadeSamples = 512;
    static constexpr uint32_t kHighQualityMaxRate = 192000;

    explicit CAudioFilePlayerPcmOutputX(uint16_t numChannels);
    ~CAudioFilePlayerPcmOutputX() override;

    int StartThread(int priority) override;
    double SetCurTimeSecond(double seconds) override;
    double GetBufferFilledPercent() override;

    // For tests and the status display.
    const CRealTimeFsConverterPcmOutputBase* GetConverter() const { return m_converter.get(); }
    uint32_t GetPrefillThreshold() const { return m_prefillThreshold.load(std::memory_order_relaxed); }
    uint32_t GetRingFilledFrames() const { return m_ring->GetBufferFilledSamples(); }
    int64_t GetPlayedSamples() const { return m_playedSamples.load(std::memory_order_relaxed); }
    bool HasReadError() const { return m_readError.load(std::memory_order_acquire); }

protected:
    void Run() override;
    uint32_t ProcessPlay(float* const* output, uint32_t frames) override;
    void SetupConverter(bool highQuality) override;
    void FillSilence(float* const* output, uint32_t frames, uint32_t offset) override;
    int GetThreadPriority() const override { return 3; }
    bool ReachedEndOfAudioFile() override;

    // One block from the reader through the converter into the ring (reader thread).
    void WriteToBuffer();

private:
    void AcquireRingGuard();
    void ReleaseRingGuard();
    // Empties the ring with the audio thread kept out of it.
    void ResetRing();
    // The song can no longer be read (a read error, or a rate pair no converter serves):
    // state 0, the listeners told, silence from then on.
    void FailPlayback();

    const uint16_t m_bufferChannels;
    CCriticalSection m_inputLock;
    std::atomic<bool> m_ringGuard{false};
    std::atomic<double> m_rateRatio{1.0};
    std::atomic<int64_t> m_samplesRead{0};
    std::atomic<uint32_t> m_prefillThreshold{kPrefillFrames};
    std::atomic<uint32_t> m_writtenCounter{0};
    std::atomic<uint32_t> m_playedCounter{0};
    std::atomic<int64_t> m_playedSamples{0};
    std::atomic<bool> m_readError{false};
    std::atomic<bool> m_conversionRefused{false};
    std::unique_ptr<CRingBufferPcm> m_ring;
    std::unique_ptr<CSimpleBufferPcm> m_readBuffer;
    std::unique_ptr<CSimpleBufferPcm> m_convertedBuffer;
    std::unique_ptr<CRealTimeFsConverterPcmOutputBase> m_converter;  // under the input lock
    bool m_converterIsHQ = false;
};
