// Unpacking and packing interleaved PCM and the integer/float conversions, on 4 MiB of 32-bit
// per-channel samples (the wider side), against memcpy of those 4 MiB. The 24-bit cases with
// vector versions also run in their portable version, to show what the vector one gains.
#include "BenchSupport.h"

#include "util/PcmUtil.h"
#include "util/SampleKernels.h"

#include <random>

namespace {

constexpr uint16_t kChannels = 2;
constexpr size_t kSampleBytes = benchsupport::kStreamBytes;
constexpr uint32_t kFrames = uint32_t(kSampleBytes / sizeof(int32_t) / kChannels);

struct Block {
    std::vector<uint8_t> stream;
    std::vector<int32_t> samples[kChannels];
    std::vector<float> floats[kChannels];
    int32_t* dest[kChannels];
    const int32_t* src[kChannels];
    float* floatDest[kChannels];
    const float* floatSrc[kChannels];

    Block() : stream(size_t(kFrames) * kChannels * 4)
    {
        std::mt19937 rng(1);
        for (auto& b : stream)
            b = uint8_t(rng());
        for (uint16_t c = 0; c < kChannels; ++c) {
            samples[c].resize(kFrames);
            for (auto& s : samples[c])
                s = int32_t(rng());
            floats[c].resize(kFrames);
            for (auto& f : floats[c])
                f = float(int32_t(rng())) * (1.0f / 2147483648.0f);
            dest[c] = samples[c].data();
            src[c] = samples[c].data();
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

const auto& kPortable = sample_kernels::KernelsOf(sample_kernels::SimdLevel::Portable);

void Unpack(benchmark::State& state, uint32_t bits, bool bigEndian, bool portable)
{
    Block& b = block();
    for (auto _ : state) {
        if (portable)
            kPortable.unpack24[kChannels - 1][bigEndian](b.stream.data(), b.dest, kFrames);
        else if (bigEndian)
            CPcmUtil::DecodeStreamMsb1(b.stream.data(), b.dest, kFrames, kChannels, bits, 0);
        else
            CPcmUtil::DecodeStreamLsb1(b.stream.data(), b.dest, kFrames, kChannels, bits, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

void Pack(benchmark::State& state, uint32_t bits, bool bigEndian, bool portable)
{
    Block& b = block();
    for (auto _ : state) {
        if (portable)
            kPortable.pack24[kChannels - 1][bigEndian](b.src, b.stream.data(), kFrames, 0x80);
        else if (bigEndian)
            CPcmUtil::EncodeStreamMsb1(b.src, b.stream.data(), kFrames, kChannels, bits, 0);
        else
            CPcmUtil::EncodeStreamLsb1(b.src, b.stream.data(), kFrames, kChannels, bits, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

void IntToFloat(benchmark::State& state)
{
    Block& b = block();
    for (auto _ : state) {
        CPcmUtil::SignedIntToFloat(b.src, b.floatDest, kFrames, kChannels, 0, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

void FloatToInt(benchmark::State& state)
{
    Block& b = block();
    for (auto _ : state) {
        CPcmUtil::FloatToSignedInt(b.floatSrc, b.dest, kFrames, kChannels, 0, 0);
        benchmark::ClobberMemory();
    }
    benchsupport::SetReference(state, kSampleBytes);
}

const bool registered = [] {
    using benchsupport::Repeated;
    benchsupport::RegisterMemcpyReference(kSampleBytes);
    for (uint32_t bits : {16u, 24u, 32u}) {
        for (bool big : {false, true}) {
            const std::string suffix = std::to_string(bits) + (big ? "/msb" : "/lsb");
            Repeated(benchmark::RegisterBenchmark(("PcmUnpack/" + suffix).c_str(), Unpack, bits, big, false));
            Repeated(benchmark::RegisterBenchmark(("PcmPack/" + suffix).c_str(), Pack, bits, big, false));
            if (bits == 24) {
                Repeated(benchmark::RegisterBenchmark(("PcmUnpack/" + suffix + "/portable").c_str(), Unpack, bits, big, true));
                Repeated(benchmark::RegisterBenchmark(("PcmPack/" + suffix + "/portable").c_str(), Pack, bits, big, true));
            }
        }
    }
    Repeated(benchmark::RegisterBenchmark("PcmSignedIntToFloat", IntToFloat));
    Repeated(benchmark::RegisterBenchmark("PcmFloatToSignedInt", FloatToInt));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
