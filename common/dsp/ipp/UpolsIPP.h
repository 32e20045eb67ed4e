#pragma once
// Partitioned convolution of a mono input block with an impulse response of one or two
// channels, on the vector library's real FFT and packed spectra.
//
// UpolsIPP: uniformly partitioned overlap-save, no added latency: each block of B input
// samples gives the full convolution for those samples, one output block per channel.
//
// Arguments the convolver cannot partition (a channel count other than 1 or 2, a length of
// 0 or less, a block size that is not a power of two up to 2^24, a failed allocation) leave
// it without partitions: IsValid() is false and process() writes nothing. Nothing here stops
// the process. process() neither allocates nor locks; the owner serialises calls. Outputs
// must not alias the input.
#include <cstdint>

#include "platform/ipp/ipps.h"

// Checks and helpers the convolvers share.
struct PartitionedConvolution {
    static bool isNotAValidNumberOfChannels(int channels) { return channels != 1 && channels != 2; }
    static bool isNotAValidLengthOfIR(int length) { return length <= 0; }
    static bool isNotAPositivePowerOf2(int value) { return value <= 0 || (value & (value - 1)) != 0; }
    static int log2Int32(uint32_t value);  // floor(log2(value)); -1 for 0
};

// An owned real FFT of size 2^order with its work buffer.
class RealFft {
public:
    RealFft() = default;
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;
    bool init(int order);  // inverse scaled by 1/N
    void release();
    void forward(const float* src, float* dst) { ippsFFTFwd_RToPack_32f(src, dst, m_spec, m_work); }
    void inverse(const float* src, float* dst) { ippsFFTInv_PackToR_32f(src, dst, m_spec, m_work); }

private:
    IppsFFTSpec_R_32f* m_spec = nullptr;
    Ipp8u* m_work = nullptr;
};

class UpolsIPP : public PartitionedConvolution {
public:
    UpolsIPP(const float* const* ir, int channels, int length, int blockSize);
    // A copy of another convolver's response and settings, with its state cleared.
    explicit UpolsIPP(const UpolsIPP& prototype, bool cleared);
    ~UpolsIPP();
    UpolsIPP(const UpolsIPP&) = delete;
    UpolsIPP& operator=(const UpolsIPP&) = delete;

    // Frees and rebuilds for a new response (read only; length samples of every channel).
    bool setImpulseResponse(const float* const* ir, int channels, int length, int blockSize);
    // Output = dry x input + wet x convolution; 1 and 0 after construction.
    void setDryWet(float dry, float wet);
    // Clears the accumulators and the held input: the next block starts from silence.
    void resetBuffer();
    void process(const float* input, float* const* output);

    bool IsValid() const { return m_memory != nullptr; }
    int GetNumberOfChannels() const { return m_channels; }
    int GetBlockSize() const { return m_blockSize; }
    int GetNumberOfPartitions() const { return m_partitionsMinusOne + 1; }

private:
    void release();

    int m_channels = 0;
    int m_blockSize = 0;
    int m_partitionsMinusOne = -1;
    float m_dry = 1.0f;
    float m_wet = 0.0f;
    RealFft m_fft;
    Ipp32f* m_memory = nullptr;  // scratch, window, input spectrum, then per channel M spectra, M accumulators
};
