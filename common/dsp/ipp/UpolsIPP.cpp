#include "UpolsIPP.h"

#include <algorithm>
#include <climits>
#include <cstring>

int PartitionedConvolution::log2Int32(uint32_t value)
{
    return value == 0 ? -1 : 31 - __builtin_clz(value);
}

RealFft::~RealFft() { release(); }

bool RealFft::init(int order)
{
    release();
    if (ippsFFTInitAlloc_R_32f(&m_spec, order, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone) != ippStsNoErr)
        return false;
    int bytes = 0;
    ippsFFTGetBufSize_R_32f(m_spec, &bytes);
    m_work = ippsMalloc_8u(bytes);
    if (m_work == nullptr) {
        release();
        return false;
    }
    return true;
}

void RealFft::release()
{
    if (m_spec != nullptr)
        ippsFFTFree_R_32f(m_spec);
    m_spec = nullptr;
    ippsFree(m_work);
    m_work = nullptr;
}

UpolsIPP::UpolsIPP(const float* const* ir, int channels, int length, int blockSize)
{
    setImpulseResponse(ir, channels, length, blockSize);
}

UpolsIPP::UpolsIPP(const UpolsIPP& prototype, bool cleared)
    : m_channels(prototype.m_channels), m_blockSize(prototype.m_blockSize), m_dry(prototype.m_dry),
      m_wet(prototype.m_wet)
{
    if (prototype.m_memory == nullptr)
        return;
    const int64_t n = 2 * int64_t(m_blockSize);
    const int64_t m = prototype.m_partitionsMinusOne + 1;
    const int64_t floats = (int64_t(m_channels) * m * 2 + 3) * n;
    if (!m_fft.init(log2Int32(uint32_t(n))))
        return;
    m_memory = ippsMalloc_32f(int(floats));
    if (m_memory == nullptr) {
        release();
        return;
    }
    std::memcpy(m_memory, prototype.m_memory, size_t(floats) * sizeof(float));
    m_partitionsMinusOne = int(m - 1);
    if (cleared)
        resetBuffer();
}

UpolsIPP::~UpolsIPP() { release(); }

void UpolsIPP::release()
{
    ippsFree(m_memory);
    m_memory = nullptr;
    m_fft.release();
    m_partitionsMinusOne = -1;
}

bool UpolsIPP::setImpulseResponse(const float* const* ir, int channels, int length, int blockSize)
{
    release();
    m_channels = channels;
    m_blockSize = blockSize;
    if (ir == nullptr || isNotAValidNumberOfChannels(channels) || isNotAValidLengthOfIR(length) ||
        isNotAPositivePowerOf2(blockSize) || blockSize > (1 << 24))
        return false;
    for (int c = 0; c < channels; ++c)
        if (ir[c] == nullptr)
            return false;
    const int64_t b = blockSize;
    const int64_t n = 2 * b;
    const int64_t m = (int64_t(length) + b - 1) / b;
    const int64_t floats = (int64_t(channels) * m * 2 + 3) * n;
    if (floats > INT_MAX || !m_fft.init(log2Int32(uint32_t(n))))
        return false;
    m_memory = ippsMalloc_32f(int(floats));
    if (m_memory == nullptr) {
        release();
        return false;
    }
    ippsZero_32f(m_memory, int(floats));
    m_partitionsMinusOne = int(m - 1);
    float* scratch = m_memory;
    for (int c = 0; c < channels; ++c) {
        float* spectra = m_memory + 3 * n + int64_t(c) * 2 * m * n;
        for (int64_t k = 0; k < m; ++k) {
            const int64_t from = k * b;
            const int64_t count = std::min<int64_t>(b, length - from);
            std::memset(scratch, 0, size_t(n) * sizeof(float));
            std::memcpy(scratch, ir[c] + from, size_t(count) * sizeof(float));
            m_fft.forward(scratch, spectra + k * n);
        }
    }
    std::memset(scratch, 0, size_t(n) * sizeof(float));
    return true;
}

void UpolsIPP::setDryWet(float dry, float wet)
{
    m_dry = dry;
    m_wet = wet;
}

void UpolsIPP::resetBuffer()
{
    if (m_memory == nullptr)
        return;
    const int n = 2 * m_blockSize;
    const int m = m_partitionsMinusOne + 1;
    ippsZero_32f(m_memory, 3 * n);  // scratch, window, input spectrum
    for (int c = 0; c < m_channels; ++c)
        ippsZero_32f(m_memory + 3 * n + (int64_t(c) * 2 + 1) * m * n, m * n);
}

void UpolsIPP::process(const float* input, float* const* output)
{
    if (m_memory == nullptr)
        return;
    const int b = m_blockSize;
    const int n = 2 * b;
    const int m = m_partitionsMinusOne + 1;
    float* scratch = m_memory;
    float* window = m_memory + n;
    float* x = m_memory + 2 * n;
    std::memcpy(window + b, input, size_t(b) * sizeof(float));
    m_fft.forward(window, x);
    std::memcpy(window, input, size_t(b) * sizeof(float));
    for (int c = 0; c < m_channels; ++c) {
        const float* spectra = m_memory + 3 * n + int64_t(c) * 2 * m * n;
        float* acc = m_memory + 3 * n + (int64_t(c) * 2 + 1) * m * n;
        for (int k = 0; k < m - 1; ++k)
            ippsMulPackAdd_32f(x, spectra + int64_t(k) * n, acc + int64_t(k + 1) * n, acc + int64_t(k) * n, n);
        ippsMulPack_32f(x, spectra + int64_t(m - 1) * n, acc + int64_t(m - 1) * n, n);
        m_fft.inverse(acc, scratch);
        float* out = output[c];
        const float* y = scratch + b;
        for (int i = 0; i < b; ++i)
            out[i] = m_dry * input[i] + m_wet * y[i];
    }
}
