#include "NupolsIPP.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <sys/mman.h>

namespace {
constexpr int kMaxLargeOrder = 25;  // P up to 2^25, FFTs of up to 2^26 points
}

NupolsIPP::NupolsIPP(const float* const* ir, int channels, int length, int blockSize, int scale)
{
    setImpulseResponse(ir, channels, length, blockSize, scale);
}

NupolsIPP::NupolsIPP(std::shared_ptr<const NupolsIPP> prototype)
{
    if (!prototype || !prototype->m_head)
        return;
    const NupolsIPP& p = *prototype;
    m_channels = p.m_channels;
    m_blockSize = p.m_blockSize;
    m_scale = p.m_scale;
    m_macsPerStep = p.m_macsPerStep;
    m_stepBound = p.m_stepBound;
    m_dry = p.m_dry;
    m_wet = p.m_wet;
    auto head = std::make_unique<UpolsIPP>(*p.m_head, true);
    if (!head->IsValid())
        return;
    if (p.m_memory == nullptr) {
        m_head = std::move(head);
        return;  // no tail
    }
    const int64_t n = 2 * int64_t(m_scale) * m_blockSize;
    const int64_t k = p.m_tailPartitions;
    // Own: the scratch, and per channel the window, the input spectrum and the accumulators.
    const int64_t floats = ((k + 3) * m_channels + 1) * n;
    if (floats > INT_MAX || !m_fft.init(log2Int32(uint32_t(n))))
        return;
    // State that starts at zero, mapped from the system: its pages are zero until the blocks
    // first write them, so a convolver costs nothing to create (see m_clean for the reset).
    void* mapped = mmap(nullptr, size_t(floats) * sizeof(float), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        release();
        return;
    }
    m_memory = static_cast<Ipp32f*>(mapped);
    m_mappedBytes = size_t(floats) * sizeof(float);
    m_tailPartitions = int(k);
    m_scratch = m_memory;
    float* next = m_memory + n;
    for (int c = 0; c < m_channels; ++c) {
        Channel& ch = m_tail[c];
        ch.window = next;
        ch.spectrum = ch.window + n;
        ch.accumulators = ch.spectrum + n;
        next = ch.accumulators + (k + 1) * n;
        ch.partitions = p.m_tail[c].partitions;
        ch.partitionCursor = ch.partitions;
        ch.accumulatorCursor = ch.accumulators;
    }
    m_head = std::move(head);
    m_prototype = std::move(prototype);
}

NupolsIPP::~NupolsIPP() { release(); }

void NupolsIPP::release()
{
    m_head.reset();
    m_fft.release();
    if (m_mappedBytes != 0)
        munmap(m_memory, m_mappedBytes);
    else
        ippsFree(m_memory);
    m_memory = nullptr;
    m_mappedBytes = 0;
    m_clean = true;
    m_scratch = nullptr;
    m_tailPartitions = 0;
    for (auto& c : m_tail)
        c = Channel{};
    m_prototype.reset();
}

int NupolsIPP::estimateOptimizedScale(int length, int blockSize)
{
    const int64_t l = length, b = blockSize;
    int64_t d = 4;
    for (;;) {
        d *= 2;
        const int64_t e = d * b;
        if (e > (int64_t(1) << kMaxLargeOrder))
            break;
        int64_t f = (l - e) / e;
        if ((l - e) % e == 0)
            f -= 1;
        const int64_t g = d - 2;
        int64_t n = 2 * (f / g + (f % g != 0 ? 1 : 0));
        n -= PartitionedConvolution::log2Int32(uint32_t(2 * e)) + 1;
        if (n < 0)
            break;
    }
    return int(d / 2);
}

bool NupolsIPP::setImpulseResponse(const float* const* ir, int channels, int length, int blockSize, int scale)
{
    release();
    m_channels = channels;
    m_blockSize = blockSize;
    m_scale = 0;
    m_macsPerStep = 0;
    m_stepBound = 2;
    if (ir == nullptr || isNotAValidNumberOfChannels(channels) || isNotAValidLengthOfIR(length) ||
        isNotAPositivePowerOf2(blockSize) || blockSize > (1 << 24))
        return false;
    for (int c = 0; c < channels; ++c)
        if (ir[c] == nullptr)
            return false;
    if (scale <= 0)
        scale = estimateOptimizedScale(length, blockSize);
    // S x B must be a power of two and S at least 3: the spreading divides by S - 2.
    if (scale < 3 || isNotAPositivePowerOf2(scale) || int64_t(scale) * blockSize > (int64_t(1) << kMaxLargeOrder))
        return false;
    const int64_t p = int64_t(scale) * blockSize;
    const int64_t n = 2 * p;

    // The head covers the first P samples; a shorter response is zero-padded here, so the
    // head never reads past the caller's buffers.
    {
        const int headLength = int(std::min<int64_t>(p, length));
        auto head = std::make_unique<UpolsIPP>(ir, channels, headLength, blockSize);
        if (!head->IsValid())
            return false;
        head->setDryWet(0.0f, 1.0f);
        m_head = std::move(head);
    }
    m_scale = scale;
    if (length <= p)
        return true;  // no tail

    const int64_t k = (int64_t(length) - p + p - 1) / p;
    const int64_t floats = ((2 * k + 3) * channels + 1) * n;
    if (floats > INT_MAX || !m_fft.init(log2Int32(uint32_t(n)))) {
        release();
        return false;
    }
    m_memory = ippsMalloc_32f(int(floats));
    if (m_memory == nullptr) {
        release();
        return false;
    }
    ippsZero_32f(m_memory, int(floats));
    m_tailPartitions = int(k);
    m_macsPerStep = int((k - 1) / (scale - 2));
    m_stepBound = int((k - 1) % (scale - 2)) + 2;
    m_scratch = m_memory;
    float* next = m_memory + n;
    for (int c = 0; c < channels; ++c) {
        Channel& ch = m_tail[c];
        ch.window = next;
        ch.spectrum = ch.window + n;
        float* partitions = ch.spectrum + n;
        ch.partitions = partitions;
        ch.accumulators = partitions + k * n;
        next = ch.accumulators + (k + 1) * n;
        ch.partitionCursor = ch.partitions;
        ch.accumulatorCursor = ch.accumulators;
        for (int64_t i = 0; i < k; ++i) {
            const int64_t from = p + i * p;
            const int64_t count = std::min<int64_t>(p, length - from);
            std::memset(m_scratch, 0, size_t(n) * sizeof(float));
            std::memcpy(m_scratch, ir[c] + from, size_t(count) * sizeof(float));
            m_fft.forward(m_scratch, partitions + i * n);
        }
    }
    std::memset(m_scratch, 0, size_t(n) * sizeof(float));
    return true;
}

void NupolsIPP::setDryWet(float dry, float wet)
{
    m_dry = dry;
    m_wet = wet;
}

void NupolsIPP::resetBuffer()
{
    if (m_head)
        m_head->resetBuffer();
    // Nothing ran since the state was last zero: leave its pages untouched.
    if (m_memory == nullptr || m_clean)
        return;
    m_clean = true;
    const int64_t n = 2 * int64_t(m_scale) * m_blockSize;
    for (int c = 0; c < m_channels; ++c) {
        Channel& ch = m_tail[c];
        std::memset(ch.window, 0, size_t(2 * n) * sizeof(float));  // window and spectrum
        std::memset(ch.accumulators, 0, size_t((m_tailPartitions + 1) * n) * sizeof(float));
        ch.partitionCursor = ch.partitions;
        ch.accumulatorCursor = ch.accumulators;
        ch.phase = 0;
    }
}

void NupolsIPP::firstProcess(Channel& c)
{
    const int p = m_scale * m_blockSize;
    m_fft.forward(c.window, c.spectrum);
    std::memcpy(c.window, c.window + p, size_t(p) * sizeof(float));
}

void NupolsIPP::secondProcess(Channel& c)
{
    const int n = 2 * m_scale * m_blockSize;
    float* acc0 = c.accumulators;
    ippsMulPackAdd_32f(c.spectrum, c.partitions, acc0 + n, m_scratch, n);
    m_fft.inverse(m_scratch, acc0);
    c.partitionCursor = c.partitions + n;
    c.accumulatorCursor = c.accumulators + n;
}

void NupolsIPP::steps(Channel& c, int count)
{
    const int n = 2 * m_scale * m_blockSize;
    for (int i = 0; i < count; ++i) {
        ippsMulPackAdd_32f(c.spectrum, c.partitionCursor, c.accumulatorCursor + n, c.accumulatorCursor, n);
        c.partitionCursor += n;
        c.accumulatorCursor += n;
    }
}

void NupolsIPP::process(const float* input, float* const* output)
{
    if (!m_head)
        return;
    m_clean = false;
    m_head->process(input, output);
    const int b = m_blockSize;
    const int p = m_scale * b;
    for (int c = 0; c < m_channels; ++c) {
        float* out = output[c];
        if (m_memory == nullptr) {
            for (int i = 0; i < b; ++i)
                out[i] = m_dry * input[i] + m_wet * out[i];
            continue;
        }
        Channel& ch = m_tail[c];
        const int j = ch.phase;
        std::memcpy(ch.window + p + j * b, input, size_t(b) * sizeof(float));
        const int next = (j + 1) % m_scale;
        if (next == 0)
            firstProcess(ch);
        else if (next == 1)
            secondProcess(ch);
        else if (next < m_stepBound)
            steps(ch, m_macsPerStep + 1);
        else
            steps(ch, m_macsPerStep);
        ch.phase = next;
        const float* tail = ch.accumulators + p + j * b;
        for (int i = 0; i < b; ++i)
            out[i] = m_dry * input[i] + m_wet * (out[i] + tail[i]);
    }
}
