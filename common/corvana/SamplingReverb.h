#pragma once
// The remastering chain's convolution reverb: a mono send convolved with an impulse response
// of one or two channels, up to 6 s at 96 kHz. The response is kept at 96 kHz and resampled
// once to 88.2 kHz; the convolver (NupolsIPP, blocks of 128 samples) is built for the current
// rate. Any block size goes through Process; the output is the convolution delayed by exactly
// 128 samples and does not depend on how the input is split into calls.
//
// Threads: the audio thread calls Process; a control thread loads responses and changes the
// rate. A new convolver is built outside the lock and only swapped in under it, so Process
// never waits for a response to be transformed. Process allocates nothing.
//
// A prepared response (the 96 kHz samples and their 88.2 kHz resampling) never changes once
// made, so reverbs that play the same file share one (SetResponse) instead of each holding
// and resampling its own copy.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NupolsIPP.h"
#include "PolyphaseResamplingIPP.h"
#include "util/CriticalSection.h"

class SamplingReverb {
public:
    static constexpr unsigned kBlockSize = 128;
    static constexpr unsigned kResponseRate = 96000;
    static constexpr unsigned kMaxFrames = 576000;  // 6 s at 96 kHz
    static constexpr unsigned kHistory = 121;  // the resampler's history: 240 taps / 2 + 1
    // The resampler's delay in whole output samples: its output lags the input by the whole
    // history (121 input samples), so the 88.2 kHz response starts 111 samples in.
    static constexpr unsigned kDelay88k = kHistory * 147 / 160;

    // A response ready for the convolver at either rate; immutable and shareable. The first
    // convolver asked for at a rate is kept as the prototype whose transformed partitions all
    // later convolvers of that rate read (made once, under the lock; thread-safe).
    struct Response {
        int channels = 0;
        unsigned length96k = 0;
        unsigned length88k = 0;  // produced by the resampler, its delay included
        std::vector<std::vector<float>> at96k;
        std::vector<std::vector<float>> at88k;

        // Null when the response gives no convolver at that rate (88200 or 96000).
        std::shared_ptr<const NupolsIPP> PrototypeAt(unsigned rate) const;

    private:
        mutable std::mutex m_lock;
        mutable std::shared_ptr<const NupolsIPP> m_prototypes[2];  // 88200, 96000
    };
    // Copies and resamples a response of 1 or 2 channels; none (null) when it is not at
    // 96000 Hz, longer than 6 s, or a channel is missing.
    static std::shared_ptr<const Response> PrepareResponse(const float* const* channels, int channelCount,
                                                           unsigned sampleRate, unsigned frames);

    explicit SamplingReverb(int channels);
    virtual ~SamplingReverb();
    SamplingReverb(const SamplingReverb&) = delete;
    SamplingReverb& operator=(const SamplingReverb&) = delete;

    // 88200 or 96000; other rates are ignored (false) and the reverb keeps its rate.
    bool SetSampleRate(unsigned rate);
    // True when the response was taken: rate 96000, at most 6 s. A refused one leaves the
    // reverb silent until an acceptable one is given.
    bool SetIRData(const float* const* channels, unsigned sampleRate, unsigned frames);
    // Takes a prepared response (shared, not copied); null leaves the reverb silent.
    bool SetResponse(std::shared_ptr<const Response> response);
    // The same from a WAVE file (UTF-8 path): a mono file fills the first channel only.
    bool SetIRFilePath(const std::string& path);
    void Reset();
    void ClearBuffers();
    // Clears the blocks and builds the convolver for the current rate; the caller holds the lock.
    void SetupReverb();
    void Process(const float* input, float* const* output, unsigned count);

    unsigned GetSampleRate() const { return m_sampleRate; }
    unsigned GetLength96k() const { return m_response ? m_response->length96k : 0; }
    // Samples of the 88.2 kHz response without the resampler's delay.
    unsigned GetLength88k() const
    {
        const unsigned length = m_response ? m_response->length88k : 0;
        return length > kDelay88k ? length - kDelay88k : 0;
    }
    const std::shared_ptr<const Response>& GetResponse() const { return m_response; }
    bool HasConvolver() const { return m_convolver != nullptr; }
    const NupolsIPP* GetConvolver() const { return m_convolver.get(); }

private:
    std::unique_ptr<NupolsIPP> BuildConvolver() const;
    void ClearBlocks();
    void Drop();

    int m_channels;
    std::unique_ptr<NupolsIPP> m_convolver;
    CCriticalSection m_lock;
    std::vector<float> m_inputBlock;
    std::vector<std::vector<float>> m_outputBlocks;
    std::shared_ptr<const Response> m_response;
    std::vector<float*> m_outputPointers;
    unsigned m_sampleRate = kResponseRate;
    unsigned m_fill = 0;
};
