// DSD byte conversions against memcpy of the bytes each one writes or reads on its wider side.
#include "BenchSupport.h"

#include "util/DsdUtil.h"

#include <random>

namespace {

constexpr uint32_t kLength = 4096;  // bytes per channel
constexpr uint16_t kChannels = 2;
constexpr size_t kByteBytes = size_t(kLength) * kChannels;
constexpr size_t kFloatBytes = kByteBytes * 8 * sizeof(float);

struct Block {
    std::vector<uint8_t> bytes[kChannels];
    std::vector<float> floats[kChannels];
    std::vector<uint8_t> interleaved;
    uint8_t* byteDest[kChannels];
    const uint8_t* byteSrc[kChannels];
    float* floatDest[kChannels];
    const float* floatSrc[kChannels];

    Block() : interleaved(kByteBytes)
    {
        std::mt19937 rng(2);
        for (auto& b : interleaved)
            b = uint8_t(rng());
        for (uint16_t c = 0; c < kChannels; ++c) {
            bytes[c].resize(kLength);
            for (auto& b : bytes[c])
                b = uint8_t(rng());
            floats[c].resize(size_t(kLength) * 8);
            for (auto& f : floats[c])
                f = float(int32_t(rng())) * (1.0f / 2147483648.0f);
            byteDest[c] = bytes[c].data();
            byteSrc[c] = bytes[c].data();
            floatDest[c] = floats[c].data();
            floatSrc[c] = floats[c].data();
        }
    }
};

void ByteToFloat(benchmark::State& state)
{
    Block b;
    for (auto _ : state) {
        CDsdUtil::ByteToFloatSamples(b.byteSrc, b.floatDest, kLength, kChannels, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kFloatBytes);
}

void Quantize(benchmark::State& state)
{
    Block b;
    for (auto _ : state) {
        CDsdUtil::Quantize(b.floatSrc, b.byteDest, kLength, kChannels);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kFloatBytes);
}

void Deinterleave(benchmark::State& state)
{
    Block b;
    for (auto _ : state) {
        CDsdUtil::InterleavedToNonInterleaved(b.interleaved.data(), b.byteDest, kLength, kChannels, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kByteBytes);
}

void Interleave(benchmark::State& state)
{
    Block b;
    for (auto _ : state) {
        CDsdUtil::NonInterleavedToInterleaved(b.byteSrc, b.interleaved.data(), kLength, kChannels, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kByteBytes);
}

void Reverse(benchmark::State& state)
{
    Block b;
    for (auto _ : state) {
        CDsdUtil::ReverseEachByte(b.interleaved.data(), b.bytes[0].data(), kLength, 0, 0);
        CDsdUtil::ReverseEachByte(b.interleaved.data() + kLength, b.bytes[1].data(), kLength, 0, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kByteBytes);
}

const bool registered = [] {
    benchsupport::RegisterMemcpyReference(kByteBytes);
    benchsupport::RegisterMemcpyReference(kFloatBytes);
    const double t = benchsupport::kMinTime;
    benchmark::RegisterBenchmark("DsdByteToFloatSamples", ByteToFloat)->MinTime(t);
    benchmark::RegisterBenchmark("DsdQuantize", Quantize)->MinTime(t);
    benchmark::RegisterBenchmark("DsdInterleavedToNonInterleaved", Deinterleave)->MinTime(t);
    benchmark::RegisterBenchmark("DsdNonInterleavedToInterleaved", Interleave)->MinTime(t);
    benchmark::RegisterBenchmark("DsdReverseEachByte", Reverse)->MinTime(t);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
