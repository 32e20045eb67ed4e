// The output processes between the PCM-output converter and its writer: pass-through, TPDF
// dither and noise-shaped dither, against a sink that records what it was handed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AudioRecorderOutputProcessNoiseShapedDither.h"
#include "AudioRecorderOutputProcessNone.h"
#include "AudioRecorderOutputProcessTpdfDither.h"
#include "RecordingOutput.h"

namespace th_test_dsp_output_dither {

namespace {

using Tpdf = CAudioRecorderOutputProcessTpdfDither;
using Shaped = CAudioRecorderOutputProcessNoiseShapedDither;
using Channels = std::vector<std::vector<float>>;

std::vector<const float*> pointers(const Channels& channels) {
    std::vector<const float*> p;
    for (const auto& c : channels) p.push_back(c.data());
    return p;
}

Channels randomChannels(int channels, size_t frames, float range, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-range, range);
    Channels out(channels, std::vector<float>(frames));
    for (auto& c : out)
        for (auto& v : c) v = dist(gen);
    return out;
}

// The generator and the dither value written out on their own: the sequence the processes
// must reproduce.
struct ReferenceGenerator {
    int64_t s1 = 22222, s2 = 5555555;
    double scale;
    explicit ReferenceGenerator(int bits) : scale(1.0 / std::pow(2.0, bits + 31)) {}
    static int64_t step(int64_t s) {
        const uint64_t u = (static_cast<uint64_t>(s) * 196314165ull + 907633515ull) & 0xFFFFFFFFull;
        return u >= 0x80000000ull ? static_cast<int64_t>(u) - 0x100000000ll : static_cast<int64_t>(u);
    }
    float next() {
        s1 = step(s1);
        s2 = step(s2);
        return static_cast<float>((double(s1) + double(s2)) * scale);
    }
};

// Noise shaping exactly as the algorithm reads: the buffers changed in place, an index that
// falls without bound, two's-complement wrap of the generator, history per channel.
struct ReferenceShaper {
    ReferenceGenerator gen;
    std::vector<float> coeffs;
    int bits;
    int64_t index = 0;
    std::vector<std::array<float, 16>> history;
    ReferenceShaper(int bits_, std::vector<float> c, int channels)
        : gen(bits_), coeffs(std::move(c)), bits(bits_), history(channels) {
        for (auto& h : history) h.fill(0.0f);
    }
    static int ring(int64_t v) { return static_cast<int>(((v % 16) + 16) % 16); }
    void process(Channels& buffers, std::vector<std::vector<int32_t>>& out) {
        const int64_t offset = bits <= 31 ? (int64_t{1} << 31) >> bits : 0;
        const uint32_t mask = 0xFFFFFFFFu << (32 - bits);
        const size_t frames = buffers.empty() ? 0 : buffers[0].size();
        out.assign(buffers.size(), std::vector<int32_t>(frames));
        for (size_t i = 0; i < frames; ++i) {
            const float d = gen.next();
            for (size_t j = 0; j < buffers.size(); ++j) {
                float x = buffers[j][i];
                for (size_t k = 1; k <= coeffs.size(); ++k) x += coeffs[k - 1] * history[j][ring(index + k)];
                const float h = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
                int64_t q = static_cast<int64_t>(double(h + d) * 2147483648.0);
                q += offset;
                if (q < -2147483648ll) q = -2147483648ll;
                if (q > 2147483647ll) q = 2147483647ll;
                const int32_t stored = static_cast<int32_t>(static_cast<uint32_t>(q) & mask);
                out[j][i] = stored;
                history[j][ring(index)] = static_cast<float>(stored * std::pow(2.0, -31)) - h;
            }
            index -= 1;
        }
    }
};

TEST(OutputDither, GeneratorsStartFromTheirSeedsAndStepOncePerFrame) {
    EXPECT_EQ(Tpdf::NextState(22222), -285764591);
    EXPECT_EQ(Tpdf::NextState(5555555), 1118194922);

    RecordingOutput sink(44100, 16, 3);
    Tpdf process;
    EXPECT_EQ(process.GetScale(), 0.0);  // no writer yet
    process.SetAudioRecorderOutput(&sink);
    EXPECT_EQ(process.GetScale(), std::ldexp(1.0, -47));
    Channels zeros(3, std::vector<float>(1, 0.0f));
    ASSERT_EQ(process.WriteAudioData(pointers(zeros).data(), 1), 1u);
    EXPECT_EQ(process.GetGeneratorState1(), -285764591);
    EXPECT_EQ(process.GetGeneratorState2(), 1118194922);

    RecordingOutput deep(44100, 24, 1);
    process.SetAudioRecorderOutput(&deep);
    EXPECT_EQ(process.GetScale(), std::ldexp(1.0, -55));
}

TEST(OutputDither, TpdfAddsOneValuePerFrameToEveryChannelInItsOwnBuffers) {
    constexpr size_t kFrames = 10000;  // more than one internal block
    RecordingOutput sink(48000, 16, 3);
    Tpdf process;
    process.SetAudioRecorderOutput(&sink);
    Channels input(3, std::vector<float>(kFrames, 0.0f));
    for (size_t i = 0; i < kFrames; ++i) input[1][i] = 0.25f;  // exact with the dither added
    const Channels before = input;
    ASSERT_EQ(process.WriteAudioData(pointers(input).data(), kFrames), kFrames);
    EXPECT_EQ(input, before) << "the caller's samples were changed";

    const Channels got = sink.joinedFloats();
    ReferenceGenerator ref(16);
    double sumSquares = 0.0;
    for (size_t i = 0; i < kFrames; ++i) {
        const float d = ref.next();
        ASSERT_EQ(got[0][i], d) << i;
        ASSERT_EQ(got[1][i], 0.25f + d) << i;
        ASSERT_EQ(got[2][i], d) << i;
        sumSquares += double(d) * d;
    }
    // Triangular over +-1 LSB: variance LSB^2 / 6.
    const double lsb = std::ldexp(1.0, -15);
    EXPECT_NEAR(sumSquares / kFrames / (lsb * lsb), 1.0 / 6.0, 0.01);
}

TEST(OutputDither, FloatWritersAndShallowSourcesPassUnchanged) {
    for (const bool shaped : {false, true}) {
        SCOPED_TRACE(shaped ? "noise-shaped" : "tpdf");
        std::unique_ptr<Tpdf> process(shaped ? new Shaped : new Tpdf);
        RecordingOutput floatSink(44100, 32, 2, true);
        process->SetAudioRecorderOutput(&floatSink);
        const Channels input = randomChannels(2, 100, 1.0f, 1);
        const auto p = pointers(input);
        ASSERT_EQ(process->WriteAudioData(p.data(), 100), 100u);
        ASSERT_EQ(floatSink.blocks.size(), 1u);
        EXPECT_EQ(floatSink.blocks[0].pointers, reinterpret_cast<const void* const*>(p.data()));
        EXPECT_EQ(floatSink.joinedFloats(), input);
        EXPECT_EQ(process->GetGeneratorState1(), 22222) << "no dither was made";

        // Integer blocks: dithered only when the source is deeper than the writer.
        std::vector<int32_t> left(50, 0x12345678), right(50, -0x1234567);
        const int32_t* ints[2] = {left.data(), right.data()};
        struct Case { uint16_t sourceBits, writerBits; bool dithered; };
        for (const Case c : {Case{16, 16, false}, Case{16, 24, false}, Case{24, 24, false},
                             Case{24, 16, true}, Case{32, 24, true}}) {
            RecordingOutput sink(44100, c.writerBits, 2);
            process->SetAudioRecorderOutput(&sink);
            process->SetInputOriginalBitsPerSample(c.sourceBits);
            ASSERT_EQ(process->WriteAudioData(ints, 50), 50u);
            ASSERT_EQ(sink.blocks.size(), 1u);
            if (!c.dithered) {
                EXPECT_EQ(sink.blocks[0].kind, RecordingOutput::Kind::Int);
                EXPECT_EQ(sink.blocks[0].pointers, reinterpret_cast<const void* const*>(ints));
                continue;
            }
            EXPECT_EQ(left, std::vector<int32_t>(50, 0x12345678)) << "the caller's samples were changed";
            if (shaped) {
                // Quantised to the writer's step.
                ASSERT_EQ(sink.blocks[0].kind, RecordingOutput::Kind::Int);
                const int32_t step = 1 << (32 - c.writerBits);
                for (int32_t v : sink.blocks[0].i[0]) EXPECT_EQ(v % step, 0);
            } else {
                ASSERT_EQ(sink.blocks[0].kind, RecordingOutput::Kind::Float);
                const float lsb = std::ldexp(1.0f, 1 - c.writerBits);
                for (float v : sink.blocks[0].f[0]) EXPECT_NEAR(v, 0x12345678 * 0x1p-31, lsb);
            }
        }
    }
}

TEST(OutputDither, NoiseShapingTablesChosenByTheWritersRate) {
    const std::vector<std::string> printed44 = {"-2.56611", "3.9481", "-4.79784", "4.93415", "-4.19708",
                                                "2.9046", "-1.63391", "0.72051", "-0.1875"};
    const std::vector<std::string> printed48 = {"-2.48764", "3.64192", "-4.26833", "4.32497", "-3.69128",
                                                "2.60922", "-1.52449", "0.68188", "-0.16338"};
    const std::vector<std::string> printed88 = {"-2.88462", "4.74373", "-5.2223", "4.03013",
                                                "-2.15205", "0.73473", "-0.12465"};
    const std::vector<std::string> printed96 = {"-2.81916", "4.4538", "-4.632", "3.31257",
                                                "-1.59952", "0.47657", "-0.06631"};
    struct Case { uint32_t rate; const std::vector<std::string>* table; };
    const std::vector<std::string> none;
    for (const Case c : {Case{44100, &printed44}, Case{48000, &printed48}, Case{88200, &printed88},
                         Case{176400, &printed88}, Case{352800, &printed88}, Case{96000, &printed96},
                         Case{192000, &printed96}, Case{384000, &printed96}, Case{22050, &none},
                         Case{2822400, &none}, Case{0, &none}}) {
        SCOPED_TRACE(c.rate);
        RecordingOutput sink(c.rate, 16, 2);
        Shaped process;
        process.SetAudioRecorderOutput(&sink);
        ASSERT_EQ(process.GetFilterOrder(), int(c.table->size()));
        for (size_t k = 0; k < c.table->size(); ++k)
            EXPECT_EQ(process.GetCoefficients()[k], std::strtof((*c.table)[k].c_str(), nullptr)) << k;
    }
    struct Offset { uint16_t bits; int64_t offset; };
    for (const Offset o : {Offset{16, 32768}, Offset{24, 128}, Offset{8, 8388608}, Offset{32, 0}}) {
        RecordingOutput sink(44100, o.bits, 1);
        Shaped process;
        process.SetAudioRecorderOutput(&sink);
        EXPECT_EQ(process.GetRoundingOffset(), o.offset) << o.bits;
    }
}

TEST(OutputDither, NoiseShapingMatchesTheAlgorithmForEveryChannelAndAnyBlocking) {
    struct Case { uint32_t rate; uint16_t bits; int channels; };
    for (const Case c : {Case{44100, 16, 2}, Case{48000, 24, 1}, Case{96000, 16, 3}, Case{176400, 24, 2},
                         Case{22050, 16, 2}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits, " +
                     std::to_string(c.channels) + " channels");
        constexpr size_t kFrames = 9000;
        // Beyond full scale now and then, so that clipping is part of it.
        Channels input = randomChannels(c.channels, kFrames, 1.2f, c.rate + c.bits);
        const Channels before = input;

        RecordingOutput sink(c.rate, c.bits, c.channels);
        Shaped process;
        process.SetAudioRecorderOutput(&sink);
        // Blocks of several sizes, one of them longer than the internal block.
        size_t done = 0;
        for (size_t n : {1u, 7u, 5000u, 3992u}) {
            std::vector<const float*> p;
            for (const auto& ch : input) p.push_back(ch.data() + done);
            ASSERT_EQ(process.WriteAudioData(p.data(), uint32_t(n)), n);
            done += n;
        }
        ASSERT_EQ(done, kFrames);
        EXPECT_EQ(input, before) << "the caller's samples were changed";

        int order = 0;
        const float* table = Shaped::CoefficientsForRate(c.rate, order);
        ReferenceShaper ref(c.bits, std::vector<float>(table, table + order), c.channels);
        Channels work = input;
        std::vector<std::vector<int32_t>> expected;
        ref.process(work, expected);
        const auto got = sink.joinedInts();
        const int32_t step = 1 << (32 - c.bits);
        for (int ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(got[ch].size(), kFrames);
            for (size_t i = 0; i < kFrames; ++i) {
                ASSERT_EQ(got[ch][i], expected[ch][i]) << "channel " << ch << ", frame " << i;
                ASSERT_EQ(got[ch][i] % step, 0);
            }
        }
    }
}

TEST(OutputDither, EveryChannelHasItsOwnHistory) {
    // Three channels fed alike share the dither and must come out alike; with history for two
    // channels only, the third would be shaped by another channel's errors (or none).
    const Channels mono = randomChannels(1, 3000, 0.5f, 7);
    RecordingOutput monoSink(44100, 16, 1), triSink(44100, 16, 3);
    Shaped monoProcess, triProcess;
    monoProcess.SetAudioRecorderOutput(&monoSink);
    triProcess.SetAudioRecorderOutput(&triSink);
    const Channels three(3, mono[0]);
    ASSERT_EQ(monoProcess.WriteAudioData(pointers(mono).data(), 3000), 3000u);
    ASSERT_EQ(triProcess.WriteAudioData(pointers(three).data(), 3000), 3000u);
    const auto a = monoSink.joinedInts(), b = triSink.joinedInts();
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b[c], a[0]) << c;
}

TEST(OutputDither, ClippedBeforeQuantisationWithTheErrorAgainstTheClippedValue) {
    RecordingOutput sink(44100, 16, 1);
    Shaped process;
    process.SetAudioRecorderOutput(&sink);
    std::vector<float> input = {1.5f, 0.0f, 0.0f, -7.0f, 0.0f};
    const float* p[1] = {input.data()};
    ASSERT_EQ(process.WriteAudioData(p, 5), 5u);
    const auto got = sink.joinedInts()[0];
    EXPECT_EQ(got[0], 0x7FFF0000);          // full scale, clamped to the largest 16-bit step
    EXPECT_LE(got[3], INT32_MIN + 65536);   // negative full scale (within the dither)
    // The error fed back is that of the clipped value (a few steps), not the 0.5 overshoot,
    // which would drive the following silent samples to full scale.
    const int32_t step = 65536;
    for (const int i : {1, 2, 4}) EXPECT_LE(std::abs(got[i] / step), 64) << i;
}

TEST(OutputDither, ResetClearsTheHistoryButTheGeneratorsRunOn) {
    const Channels first = randomChannels(2, 500, 0.8f, 3), other = randomChannels(2, 500, 0.8f, 4);
    const Channels second = randomChannels(2, 500, 0.8f, 5);
    RecordingOutput sinkA(48000, 16, 2), sinkB(48000, 16, 2);
    Shaped a, b;
    a.SetAudioRecorderOutput(&sinkA);
    b.SetAudioRecorderOutput(&sinkB);
    a.WriteAudioData(pointers(first).data(), 500);
    b.WriteAudioData(pointers(other).data(), 500);
    a.Reset();
    b.Reset();
    EXPECT_NE(a.GetGeneratorState1(), 22222);
    EXPECT_EQ(a.GetGeneratorState1(), b.GetGeneratorState1());
    sinkA.blocks.clear();
    sinkB.blocks.clear();
    a.WriteAudioData(pointers(second).data(), 500);
    b.WriteAudioData(pointers(second).data(), 500);
    EXPECT_EQ(sinkA.joinedInts(), sinkB.joinedInts()) << "history survived Reset";

    // Without Reset the earlier song's errors shape the next one.
    Shaped c;
    RecordingOutput sinkC(48000, 16, 2);
    c.SetAudioRecorderOutput(&sinkC);
    c.WriteAudioData(pointers(other).data(), 500);
    sinkC.blocks.clear();
    c.WriteAudioData(pointers(second).data(), 500);
    EXPECT_NE(sinkC.joinedInts(), sinkB.joinedInts());
}

TEST(OutputDither, PassThroughHandsEveryBlockToTheWriter) {
    RecordingOutput sink(44100, 16, 2);
    CAudioRecorderOutputProcessNone process;
    const Channels f = randomChannels(2, 10, 2.0f, 9);
    const auto fp = pointers(f);
    std::vector<int32_t> i0(10, 5), i1(10, -5);
    const int32_t* ip[2] = {i0.data(), i1.data()};
    std::vector<uint8_t> b0(2, 0x96), b1(2, 0x69);
    const uint8_t* bp[2] = {b0.data(), b1.data()};
    EXPECT_EQ(process.WriteAudioData(fp.data(), 10), 0u) << "no writer yet";
    process.SetAudioRecorderOutput(&sink);
    EXPECT_EQ(process.WriteAudioData(fp.data(), 10), 10u);
    EXPECT_EQ(process.WriteAudioData(ip, 10), 10u);
    EXPECT_EQ(process.WriteAudioData(bp, 16), 16u);
    ASSERT_EQ(sink.blocks.size(), 3u);
    EXPECT_EQ(sink.blocks[0].pointers, reinterpret_cast<const void* const*>(fp.data()));
    EXPECT_EQ(sink.blocks[1].pointers, reinterpret_cast<const void* const*>(ip));
    EXPECT_EQ(sink.blocks[2].pointers, reinterpret_cast<const void* const*>(bp));
    EXPECT_EQ(sink.joinedFloats(), f);
}

TEST(OutputDither, HostileWritersAndBlocks) {
    for (const bool shaped : {false, true}) {
        SCOPED_TRACE(shaped ? "noise-shaped" : "tpdf");
        auto make = [&] { return std::unique_ptr<Tpdf>(shaped ? new Shaped : new Tpdf); };
        const Channels input = randomChannels(2, 64, 0.5f, 11);
        const auto p = pointers(input);
        std::vector<int32_t> ints(64, 1 << 20);
        const int32_t* ip[2] = {ints.data(), ints.data()};
        uint8_t bytes[8] = {};
        const uint8_t* bp[2] = {bytes, bytes};

        // No writer: nothing to write to.
        auto none = make();
        none->SetInputOriginalBitsPerSample(24);
        EXPECT_EQ(none->WriteAudioData(p.data(), 64), 0u);
        EXPECT_EQ(none->WriteAudioData(ip, 64), 0u);
        EXPECT_EQ(none->WriteAudioData(bp, 64), 0u);
        EXPECT_EQ(none->ProcessAndWriteAudioData(p.data(), 64), 0u);
        none->Reset();

        // Integer writers whose depth describes no step: nothing written.
        for (const uint16_t bits : {uint16_t(0), uint16_t(33), uint16_t(40)}) {
            RecordingOutput sink(44100, bits, 2);
            auto process = make();
            process->SetAudioRecorderOutput(&sink);
            process->SetInputOriginalBitsPerSample(48);
            EXPECT_EQ(process->WriteAudioData(p.data(), 64), 0u) << bits;
            EXPECT_EQ(process->WriteAudioData(ip, 64), 0u) << bits;
            EXPECT_TRUE(sink.blocks.empty()) << bits;
        }

        // Rate 0, 0 frames, a null channel array, null channels.
        RecordingOutput sink(0, 16, 2);
        auto process = make();
        process->SetAudioRecorderOutput(&sink);
        process->SetInputOriginalBitsPerSample(24);
        EXPECT_EQ(process->WriteAudioData(p.data(), 0), 0u);
        EXPECT_EQ(process->WriteAudioData(ip, 0), 0u);
        EXPECT_EQ(process->WriteAudioData(static_cast<const float* const*>(nullptr), 64), 0u);
        EXPECT_EQ(process->WriteAudioData(static_cast<const int32_t* const*>(nullptr), 64), 0u);
        const float* halfNull[2] = {nullptr, input[1].data()};
        ASSERT_EQ(process->WriteAudioData(halfNull, 64), 64u);
        const int32_t* halfNullInts[2] = {ints.data(), nullptr};
        ASSERT_EQ(process->WriteAudioData(halfNullInts, 64), 64u);
        ASSERT_EQ(sink.blocks.size(), 2u);
        EXPECT_EQ(sink.blocks[0].nullChannel, (std::vector<bool>{true, false}));
        EXPECT_EQ(sink.blocks[1].nullChannel, (std::vector<bool>{false, true}));

        // A writer that takes fewer frames: its count is the result and the rest is not sent.
        RecordingOutput shortSink(44100, 16, 2);
        shortSink.acceptLimit = 100;
        auto shortProcess = make();
        shortProcess->SetAudioRecorderOutput(&shortSink);
        const Channels longInput = randomChannels(2, 9000, 0.5f, 12);
        EXPECT_EQ(shortProcess->WriteAudioData(pointers(longInput).data(), 9000), 100u);
        EXPECT_EQ(shortSink.blocks.size(), 1u);
    }
}

TEST(OutputDither, FollowsAWriterThatChangesItsFormat) {
    // A writer reopened with more channels must not make the process hand it too few channel
    // pointers.
    RecordingOutput sink(44100, 16, 1);
    Shaped process;
    process.SetAudioRecorderOutput(&sink);
    sink.m_channels = 4;
    sink.m_rate = 96000;
    const Channels input = randomChannels(4, 32, 0.5f, 13);
    ASSERT_EQ(process.WriteAudioData(pointers(input).data(), 32), 32u);
    EXPECT_EQ(process.GetFilterOrder(), 7);
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(sink.blocks[0].i.size(), 4u);
}

}  // namespace

}  // namespace th_test_dsp_output_dither
