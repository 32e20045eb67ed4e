#pragma once
// Non-uniformly partitioned convolution with no added latency: a UpolsIPP head with blocks of
// B samples covers the first P = S x B samples of the response; the tail is cut into K
// partitions of P samples whose multiply-accumulates are spread evenly over the S small blocks
// of each large period, so the cost of every block stays flat. Per block: the head, at most
// (MACs per step + 1) products of 2P-point spectra, and once per period one FFT and one
// inverse FFT of 2P points.
//
// Arguments it cannot partition (see UpolsIPP; a scale that is not a power of two of at
// least 4, or whose P exceeds 2^25) leave it without partitions: IsValid() is false and
// process() writes nothing. process() neither allocates nor locks; outputs must not alias
// the input.
#include <memory>

#include "UpolsIPP.h"

class NupolsIPP : public PartitionedConvolution {
public:
    // scale <= 0 asks for estimateOptimizedScale.
    NupolsIPP(const float* const* ir, int channels, int length, int blockSize, int scale);
    // A convolver of the same response that reads the tail's partitions (the bulk of a long
    // response, never written after they are made) from the prototype instead of transforming
    // and holding its own: convolvers of one response share them, each with its own state. The
    // prototype stays alive as long as this one; it must be valid.
    explicit NupolsIPP(std::shared_ptr<const NupolsIPP> prototype);
    ~NupolsIPP();
    NupolsIPP(const NupolsIPP&) = delete;
    NupolsIPP& operator=(const NupolsIPP&) = delete;

    bool setImpulseResponse(const float* const* ir, int channels, int length, int blockSize, int scale);
    void setDryWet(float dry, float wet);
    // Clears the accumulators, held input and phases of the head and the tail.
    void resetBuffer();
    void process(const float* input, float* const* output);

    // The large partition's size in blocks that balances the tail's work (integer arithmetic).
    static int estimateOptimizedScale(int length, int blockSize);

    bool IsValid() const { return m_head != nullptr; }
    int GetScale() const { return m_scale; }
    int GetLargePartitionSize() const { return m_scale * m_blockSize; }
    int GetNumberOfTailPartitions() const { return m_tailPartitions; }
    int GetMacsPerStep() const { return m_macsPerStep; }
    int GetStepBound() const { return m_stepBound; }
    // The tail's transformed partitions of a channel (the prototype's when shared); null
    // without a tail.
    const float* GetPartitions(int channel) const { return m_tail[channel & 1].partitions; }

private:
    struct Channel {
        float* window = nullptr;       // 2P: previous period, then the current one
        float* spectrum = nullptr;     // 2P: the last period's input spectrum X
        const float* partitions = nullptr;  // K x 2P (own, or the prototype's)
        float* accumulators = nullptr; // (K + 1) x 2P; the last one stays zero
        const float* partitionCursor = nullptr;
        float* accumulatorCursor = nullptr;
        int phase = 0;
    };
    void release();
    void firstProcess(Channel& c);
    void secondProcess(Channel& c);
    void steps(Channel& c, int count);

    int m_channels = 0;
    int m_blockSize = 0;
    int m_scale = 0;
    int m_tailPartitions = 0;  // K
    int m_macsPerStep = 0;
    int m_stepBound = 2;
    float m_dry = 1.0f;
    float m_wet = 0.0f;
    std::unique_ptr<UpolsIPP> m_head;
    RealFft m_fft;
    Ipp32f* m_memory = nullptr;
    float* m_scratch = nullptr;
    Channel m_tail[2];
    std::shared_ptr<const NupolsIPP> m_prototype;
    size_t m_mappedBytes = 0;  // m_memory is mapped (a prototype's copy), not from ippsMalloc
    bool m_clean = true;       // the state is all zero: nothing ran since it was cleared
};
