// DSD byte conversions on 4 MiB (on their wider side) against memcpy of those 4 MiB. The
// kernels with vector versions also run in their portable version, to show what the vector
// one gains.
#include "BenchSupport.h"

#include "util/DsdUtil.h"
#include "util/SampleKernels.h"

#include <random>

namespace {

constexpr uint16_t kChannels = 2;
constexpr size_t kBytes = benchsupport::kStreamBytes;  // interleaved, or both channels together
constexpr uint32_t kLength = uint32_t(kBytes / kChannels);  // per channel
constexpr uint32_t kFloatLength = uint32_t(kBytes / sizeof(float) / 8 / kChannels);  // bytes per channel

struct Block {
    std::vector<uint8_t> bytes[kChannels];
    std::vector<float> floats[kChannels];
    std::vector<uint8_t> interleaved, reversed;
    uint8_t* byteDest[kChannels];
    const uint8_t* byteSrc[kChannels];
    float* floatDest[kChannels];
    const float* floatSrc[kChannels];

    Block() : interleaved(kBytes), reversed(kBytes)
    {
        std::mt19937 rng(2);
        for (auto& b : interleaved)
            b = uint8_t(rng());
        for (uint16_t c = 0; c < kChannels; ++c) {
            bytes[c].resize(kLength);
            for (auto& b : bytes[c])
                b = uint8_t(rng());
            floats[c].resize(size_t(kFloatLength) * 8);
            for (auto& f : floats[c])
                f = float(int32_t(rng())) * (1.0f / 2147483648.0f);
            byteDest[c] = bytes[c].data();
            byteSrc[c] = bytes[c].data();
            floatDest[c] = floats[c].data();
            floatSrc[c] = floats[c].data();
        }
    }
};

Block& block()
{
    static Block b;
    return b;
}

void ByteToFloat(benchmark::State& state)
{
    Block& b = block();
    for (auto _ : state) {
        CDsdUtil::ByteToFloatSamples(b.byteSrc, b.floatDest, kFloatLength, kChannels, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kBytes);
}

void Quantize(benchmark::State& state)
{
    Block& b = block();
    for (auto _ : state) {
        CDsdUtil::Quantize(b.floatSrc, b.byteDest, kFloatLength, kChannels);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kBytes);
}

void Deinterleave(benchmark::State& state, const sample_kernels::Kernels* kernels)
{
    Block& b = block();
    for (auto _ : state) {
        if (kernels)
            kernels->deinterleave2(b.interleaved.data(), b.byteDest, kLength);
        else
            CDsdUtil::InterleavedToNonInterleaved(b.interleaved.data(), b.byteDest, kLength, kChannels, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kBytes);
}

void Interleave(benchmark::State& state, const sample_kernels::Kernels* kernels)
{
    Block& b = block();
    for (auto _ : state) {
        if (kernels)
            kernels->interleave2(b.byteSrc, b.interleaved.data(), kLength);
        else
            CDsdUtil::NonInterleavedToInterleaved(b.byteSrc, b.interleaved.data(), kLength, kChannels, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kBytes);
}

void Reverse(benchmark::State& state, const sample_kernels::Kernels* kernels)
{
    Block& b = block();
    for (auto _ : state) {
        if (kernels)
            kernels->reverseEachByte(b.interleaved.data(), b.reversed.data(), kBytes);
        else
            CDsdUtil::ReverseEachByte(b.interleaved.data(), b.reversed.data(), uint32_t(kBytes), 0, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kBytes);
}

const bool registered = [] {
    using benchsupport::Repeated;
    benchsupport::RegisterMemcpyReference(kBytes);
    const auto* portable = &sample_kernels::KernelsOf(sample_kernels::SimdLevel::Portable);
    const sample_kernels::Kernels* active = nullptr;  // the public call, through the chosen kernels
    Repeated(benchmark::RegisterBenchmark("DsdReverseEachByte", Reverse, active));
    Repeated(benchmark::RegisterBenchmark("DsdReverseEachByte/portable", Reverse, portable));
    Repeated(benchmark::RegisterBenchmark("DsdInterleavedToNonInterleaved", Deinterleave, active));
    Repeated(benchmark::RegisterBenchmark("DsdInterleavedToNonInterleaved/portable", Deinterleave, portable));
    Repeated(benchmark::RegisterBenchmark("DsdNonInterleavedToInterleaved", Interleave, active));
    Repeated(benchmark::RegisterBenchmark("DsdNonInterleavedToInterleaved/portable", Interleave, portable));
    Repeated(benchmark::RegisterBenchmark("DsdByteToFloatSamples", ByteToFloat));
    Repeated(benchmark::RegisterBenchmark("DsdQuantize", Quantize));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
