// Unpacking and packing interleaved PCM against memcpy of the per-channel sample bytes.
#include "BenchSupport.h"

#include "util/PcmUtil.h"

#include <random>

namespace {

constexpr uint32_t kFrames = 4096;
constexpr uint16_t kChannels = 2;
// The reference moves the 32-bit per-channel samples of the block (the wider side).
constexpr size_t kSampleBytes = size_t(kFrames) * kChannels * sizeof(int32_t);

struct Block {
    std::vector<uint8_t> stream;
    std::vector<int32_t> samples[kChannels];
    int32_t* dest[kChannels];
    const int32_t* src[kChannels];

    explicit Block(uint32_t bits) : stream(size_t(kFrames) * kChannels * (bits / 8))
    {
        std::mt19937 rng(1);
        for (auto& b : stream)
            b = uint8_t(rng());
        for (uint16_t c = 0; c < kChannels; ++c) {
            samples[c].resize(kFrames);
            for (auto& s : samples[c])
                s = int32_t(rng());
            dest[c] = samples[c].data();
            src[c] = samples[c].data();
        }
    }
};

void Unpack(benchmark::State& state, uint32_t bits, bool bigEndian)
{
    Block block(bits);
    for (auto _ : state) {
        if (bigEndian)
            CPcmUtil::DecodeStreamMsb1(block.stream.data(), block.dest, kFrames, kChannels, bits, 0);
        else
            CPcmUtil::DecodeStreamLsb1(block.stream.data(), block.dest, kFrames, kChannels, bits, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

void Pack(benchmark::State& state, uint32_t bits, bool bigEndian)
{
    Block block(bits);
    for (auto _ : state) {
        if (bigEndian)
            CPcmUtil::EncodeStreamMsb1(block.src, block.stream.data(), kFrames, kChannels, bits, 0);
        else
            CPcmUtil::EncodeStreamLsb1(block.src, block.stream.data(), kFrames, kChannels, bits, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

void IntToFloat(benchmark::State& state)
{
    Block block(32);
    std::vector<float> out[kChannels];
    float* dest[kChannels];
    for (uint16_t c = 0; c < kChannels; ++c) {
        out[c].resize(kFrames);
        dest[c] = out[c].data();
    }
    for (auto _ : state) {
        CPcmUtil::SignedIntToFloat(block.src, dest, kFrames, kChannels, 0, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

const bool registered = [] {
    benchsupport::RegisterMemcpyReference(kSampleBytes);
    for (uint32_t bits : {16u, 24u, 32u}) {
        for (bool big : {false, true}) {
            const std::string suffix = std::to_string(bits) + (big ? "/msb" : "/lsb");
            benchmark::RegisterBenchmark(("PcmUnpack/" + suffix).c_str(), Unpack, bits, big)
                ->MinTime(benchsupport::kMinTime);
            benchmark::RegisterBenchmark(("PcmPack/" + suffix).c_str(), Pack, bits, big)
                ->MinTime(benchsupport::kMinTime);
        }
    }
    benchmark::RegisterBenchmark("PcmSignedIntToFloat", IntToFloat)->MinTime(benchsupport::kMinTime);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
