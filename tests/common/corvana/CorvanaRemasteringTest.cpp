#include "CorvanaRemastering.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace th_test_corvana_remastering {

namespace {

constexpr unsigned kMax = 262144;
constexpr unsigned kHostRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

// The response file the script makes, once per test program, in a folder of its own.
const std::string& ResponseFolder()
{
    static testsupport::TempDir dir;
    static const bool made = [] {
        const auto r = testsupport::run(testsupport::python() + " " +
                                        testsupport::shellQuote(std::string(thSourceDir) + "/scripts/make-impulse-response") +
                                        " " + testsupport::shellQuote(dir.file("libtonecraftG.bin")));
        return r.exitCode == 0;
    }();
    EXPECT_TRUE(made);
    return dir.path();
}

// An engine set up as the library sets one up, at the given rates, in blocks of `frames`.
std::unique_ptr<CorvanaRemastering> MakeEngine(unsigned in, unsigned out, unsigned frames = 4096, int preset = 0)
{
    auto e = std::make_unique<CorvanaRemastering>(kMax);
    e->EnableRemastering(true);
    e->EnableInputLevel(true);
    e->SetPreset(preset);
    e->Reset();
    e->EnableUserEQ(true);
    e->EnableMetering(true);
    EXPECT_TRUE(e->SetSampleRates(in, out));
    EXPECT_TRUE(e->SetInputBufferLength(frames));
    return e;
}

struct Block {
    std::vector<float> l, r;
    std::vector<uint8_t> dl, dr;
    Block(unsigned frames, unsigned bytes) : l(frames), r(frames), dl(bytes), dr(bytes) {}
    void Run(CorvanaRemastering& e)
    {
        const float* in[2] = {l.data(), r.data()};
        uint8_t* out[2] = {dl.data(), dr.data()};
        e.ProcessDsdOutput(in, out);
    }
};

unsigned BytesPerBlock(const CorvanaRemastering& e) { return e.GetOutputSampleRate() / e.GetInputSampleRate() * e.GetInputBufferLength() / 8; }

bool AllSilence(const std::vector<uint8_t>& v)
{
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0x96; });
}

}  // namespace

TEST(CorvanaRemastering, NewEngineAndPresetDefaults)
{
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
    CorvanaRemastering e(kMax);
    EXPECT_EQ(e.GetPreset(), -1);
    EXPECT_FALSE(e.IsRemasteringEnabled());
    EXPECT_FALSE(e.IsReverbEnabled());
    EXPECT_TRUE(e.IsInputLevelEnabled());
    EXPECT_FALSE(e.IsMeteringEnabled());
    EXPECT_EQ(e.GetMasterVolume(), 0.0f);
    EXPECT_EQ(e.GetInputSampleRate(), 44100u);
    EXPECT_EQ(e.GetOutputSampleRate(), 2822400u);
    EXPECT_EQ(e.GetDxdOutputSampleRate(), 352800u);
    EXPECT_EQ(e.GetInputBufferLength(), 1024u);
    EXPECT_EQ(e.GetPeakLeveldB(0), -200.0f);
    EXPECT_EQ(e.GetPeakLeveldB(1), -200.0f);

    e.EnableRemastering(true);
    e.SetPreset(0);
    EXPECT_EQ(e.GetPreset(), 0);
    EXPECT_TRUE(e.IsUserEQEnabled());
    EXPECT_EQ(e.GetUserEQMidCutoffFreq(), 5689u);
    EXPECT_EQ(e.GetUserEQMidQ(), 2.78f);
    EXPECT_EQ(e.GetUserEQMidGain(), -4.93f);
    EXPECT_EQ(e.GetUserEQLowCutoffFreq(), 115u);
    EXPECT_EQ(e.GetUserEQLowGain(), 2.35f);
    EXPECT_EQ(e.GetUserEQHighCutoffFreq(), 2561u);
    EXPECT_EQ(e.GetUserEQHighGain(), 2.27f);
    EXPECT_FALSE(e.IsMasterEQEnabled());
    EXPECT_TRUE(e.IsReverbEnabled());
    EXPECT_FALSE(e.IsLimiterEnabled());
    EXPECT_TRUE(e.HasImpulseResponse());

    // Out of the table: the preset is dropped and nothing else changes.
    e.SetUserEQLowGain(1.0f);
    e.SetInputLevel(-3.0f);
    for (int index : {102, -5}) {
        e.SetPreset(index);
        EXPECT_EQ(e.GetPreset(), -1);
        EXPECT_EQ(e.GetUserEQLowGain(), 1.0f);
        EXPECT_EQ(e.GetInputLevel(), -3.0f);
        EXPECT_TRUE(e.IsReverbEnabled());
        EXPECT_FALSE(e.IsMasterEQEnabled());
    }
    // Metering off reads -200 dB whatever passed.
    EXPECT_EQ(e.GetPeakLeveldB(0), -200.0f);
}

TEST(CorvanaRemastering, DelaysBlockSizesAndRefusals)
{
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
    CorvanaRemastering e(kMax);
    e.SetPreset(0);  // 24 ms pre-delay
    const unsigned dry[] = {88, 88, 128, 128, 400, 400, 896, 896};
    for (size_t i = 0; i < 8; ++i) {
        const unsigned in = kHostRates[i];
        ASSERT_TRUE(e.SetSampleRates(in, in % 44100 == 0 ? 2822400 : 3072000)) << in;
        EXPECT_EQ(e.GetDryDelayLength(), dry[i]) << in;
        EXPECT_EQ(e.GetWetDelayLength(), 24u * in / 1000) << in;
    }
    ASSERT_TRUE(e.SetSampleRates(96000, 3072000));
    EXPECT_EQ(e.GetWetDelayLength(), 2304u);
    e.SetPreset(69);  // 50 ms
    ASSERT_TRUE(e.SetSampleRates(384000, 3072000));
    EXPECT_EQ(e.GetWetDelayLength(), 19200u);

    // 4096 frames at 44.1 kHz -> 32768 bytes per channel at 2.8224 MHz.
    ASSERT_TRUE(e.SetSampleRates(44100, 2822400));
    ASSERT_TRUE(e.SetInputBufferLength(4096));
    EXPECT_EQ(BytesPerBlock(e), 32768u);
    EXPECT_EQ(e.GetDxdOutputBufferLength(), 32768u);

    // Refused: rates the chain cannot run, blocks beyond the buffers; nothing changes.
    for (auto [in, out] : std::vector<std::pair<unsigned, unsigned>>{
             {22050, 2822400}, {44100, 2822401}, {44100, 1411200}, {48000, 2822400}, {44100, 22579200}, {0, 0}})
        EXPECT_FALSE(e.SetSampleRates(in, out)) << in << " " << out;
    EXPECT_EQ(e.GetInputSampleRate(), 44100u);
    EXPECT_EQ(e.GetOutputSampleRate(), 2822400u);
    EXPECT_FALSE(e.SetInputBufferLength(kMax));
    EXPECT_FALSE(e.SetInputBufferLength(kMax / 4 + 1));  // x8 at 44.1 kHz would overflow the DXD buffers
    EXPECT_EQ(e.GetInputBufferLength(), 4096u);
}

TEST(CorvanaRemastering, SilenceIdleActiveAndReset)
{
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
    auto e = MakeEngine(44100, 2822400, 4096, 1);
    e->EnableRemastering(false);  // the counting is the same; the 60 s of silence run quicker
    Block b(4096, BytesPerBlock(*e));
    b.Run(*e);
    EXPECT_TRUE(AllSilence(b.dl) && AllSilence(b.dr)) << "an idle chain gives DSD silence for zeros";
    EXPECT_FALSE(e->IsActive());

    b.l[100] = 0.25f;
    b.Run(*e);
    EXPECT_TRUE(e->IsActive());
    EXPECT_FALSE(AllSilence(b.dl));
    b.l[100] = 0.0f;
    // Silent blocks keep being processed until 30 s of them were counted.
    const unsigned limit = 30 * 44100;
    unsigned counted = 0;
    while (counted < limit) {
        b.Run(*e);
        counted += 4096;
        ASSERT_EQ(e->GetSilentSampleCount(), counted);
        ASSERT_TRUE(e->IsActive());
    }
    // One non-zero sample anywhere restarts the count.
    Block one(4096, BytesPerBlock(*e));
    one.r[4095] = 1e-6f;
    one.Run(*e);
    EXPECT_EQ(e->GetSilentSampleCount(), 0u);
    counted = 0;
    while (counted < limit) {
        b.Run(*e);
        counted += 4096;
    }
    EXPECT_TRUE(e->IsActive());
    b.Run(*e);  // the next silent block resets the chain
    EXPECT_FALSE(e->IsActive());
    EXPECT_TRUE(AllSilence(b.dl) && AllSilence(b.dr));
}

TEST(CorvanaRemastering, BadInputGivesAValidStream)
{
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
    for (unsigned in : kHostRates) {
        auto e = MakeEngine(in, in % 44100 == 0 ? 11289600 : 12288000, 1024, 2);  // reverb, EQ and limiter
        Block b(1024, BytesPerBlock(*e));
        for (int kind = 0; kind < 4; ++kind) {
            for (int rep = 0; rep < 6; ++rep) {
                for (unsigned i = 0; i < 1024; ++i) {
                    const float square = (i / 37) % 2 ? 1.0f : -1.0f;
                    const float values[4] = {i % 3 ? NAN : INFINITY, square, 1.0f, i % 2 ? -INFINITY : 3e38f};
                    b.l[i] = values[kind];
                    b.r[i] = kind == 0 ? -values[kind] : values[kind];
                }
                b.Run(*e);
                // The bits keep changing (no stuck modulator), and the meter reads a number.
                for (const auto* d : {&b.dl, &b.dr}) {
                    size_t ones = 0;
                    for (uint8_t v : *d)
                        ones += size_t(__builtin_popcount(v));
                    const double density = double(ones) / (8.0 * double(d->size()));
                    ASSERT_GT(density, 0.02) << in << " kind " << kind;
                    ASSERT_LT(density, 0.98) << in << " kind " << kind;
                }
                ASSERT_TRUE(std::isfinite(e->GetPeakLeveldB(0)));
            }
        }
        // No input to read: DSD silence, never an abort.
        uint8_t* out[2] = {b.dl.data(), b.dr.data()};
        e->ProcessDsdOutput(static_cast<const float* const*>(nullptr), out);
        EXPECT_TRUE(AllSilence(b.dl) && AllSilence(b.dr));
        // The modulator's states stay bounded after all of it.
        const auto* ram = e->GetModulatorRam();
        for (const double* s : {ram->i1, ram->i2, ram->i3, ram->i4, ram->i5})
            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE(std::isfinite(s[c]) && std::fabs(s[c]) <= 16.0) << in;
    }
}

TEST(CorvanaRemastering, ImpulseResponseBesideTheLibraryReadOnceAndBounded)
{
    // By default the folder of the file holding the code: here the test program itself.
    CorvanaRemastering::SetImpulseResponseFolderForTesting("");
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(CorvanaRemastering::GetImpulseResponseFolder(), std::filesystem::path(self).parent_path().string());

    // Read once per process and shared by every engine; the convolver built once per engine.
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
    const unsigned reads = CorvanaRemastering::GetImpulseResponseFileReads();
    CorvanaRemastering a(kMax), b(kMax);
    a.SetPreset(0);
    b.SetPreset(0);
    a.SetPreset(2);
    a.SetPreset(1);
    a.SetPreset(0);
    EXPECT_EQ(CorvanaRemastering::GetImpulseResponseFileReads(), reads + 1);
    EXPECT_EQ(a.GetImpulseResponseLoads(), 1u);
    EXPECT_EQ(b.GetImpulseResponseLoads(), 1u);
    EXPECT_TRUE(a.HasImpulseResponse());

    // Missing, above 64 MiB, or not WAVE: the reverb stays silent.
    testsupport::TempDir dir;
    CorvanaRemastering::SetImpulseResponseFolderForTesting(dir.path());
    CorvanaRemastering missing(kMax);
    missing.SetPreset(0);
    EXPECT_FALSE(missing.HasImpulseResponse());
    a.SetPreset(0);  // another response than the one it holds: none
    EXPECT_FALSE(a.HasImpulseResponse());
    {
        std::filesystem::copy_file(ResponseFolder() + "/libtonecraftG.bin", dir.file("libtonecraftG.bin"));
        std::filesystem::resize_file(dir.file("libtonecraftG.bin"), (64u << 20) + 1);
    }
    CorvanaRemastering::SetImpulseResponseFolderForTesting(dir.path());
    CorvanaRemastering huge(kMax);
    huge.SetPreset(0);
    EXPECT_FALSE(huge.HasImpulseResponse());
    ASSERT_TRUE(testsupport::writeFile(dir.file("libtonecraftG.bin"), std::string("RIFF\x04\0\0\0WAVE", 12)));
    CorvanaRemastering::SetImpulseResponseFolderForTesting(dir.path());
    CorvanaRemastering junk(kMax);
    junk.SetPreset(0);
    EXPECT_FALSE(junk.HasImpulseResponse());
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
}

// Engines made at once on several threads (as the handles of several streams are) share what
// never changes, made once: the prepared response and the convolver's transformed partitions
// at each rate. Each keeps its own state, so their streams are those of an engine alone.
TEST(CorvanaRemastering, EnginesShareTheResponseAndItsPartitions)
{
    CorvanaRemastering::SetImpulseResponseFolderForTesting(ResponseFolder());
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<CorvanaRemastering>> engines(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&engines, t] { engines[size_t(t)] = MakeEngine(48000, 3072000, 4096, 0); });
        for (auto& t : threads)
            t.join();
    }
    const SamplingReverb& first = engines[0]->GetSamplingReverb();
    ASSERT_NE(first.GetResponse(), nullptr);
    ASSERT_NE(first.GetConvolver(), nullptr);
    ASSERT_NE(first.GetConvolver()->GetPartitions(0), nullptr) << "a response long enough for a tail";
    for (int t = 1; t < kThreads; ++t) {
        const SamplingReverb& r = engines[size_t(t)]->GetSamplingReverb();
        EXPECT_EQ(r.GetResponse(), first.GetResponse()) << t;
        ASSERT_NE(r.GetConvolver(), nullptr);
        EXPECT_NE(r.GetConvolver(), first.GetConvolver()) << "state of its own";
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(r.GetConvolver()->GetPartitions(c), first.GetConvolver()->GetPartitions(c)) << t;
    }
    // The other rate family builds its partitions once more, shared from then on as well.
    auto at441a = MakeEngine(44100, 2822400, 4096, 0);
    auto at441b = MakeEngine(44100, 2822400, 4096, 0);
    ASSERT_NE(at441a->GetSamplingReverb().GetConvolver(), nullptr);
    EXPECT_NE(at441a->GetSamplingReverb().GetConvolver()->GetPartitions(0), first.GetConvolver()->GetPartitions(0));
    EXPECT_EQ(at441a->GetSamplingReverb().GetConvolver()->GetPartitions(0),
              at441b->GetSamplingReverb().GetConvolver()->GetPartitions(0));

    // Two engines that share run as one alone, on the same input, interleaved block by block:
    // their outputs are the same bits, also after one of them was reset while the other ran.
    std::mt19937 rng(159);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> left(4096), right(4096);
    std::vector<uint8_t> outA[2], outB[2];
    for (auto* o : {outA, outB})
        for (int c = 0; c < 2; ++c)
            o[c].assign(4096 * 64 / 8, 0);
    for (int block = 0; block < 12; ++block) {
        for (size_t i = 0; i < 4096; ++i) {
            left[i] = noise(rng);
            right[i] = noise(rng);
        }
        const float* in[2] = {left.data(), right.data()};
        uint8_t* a[2] = {outA[0].data(), outA[1].data()};
        uint8_t* b[2] = {outB[0].data(), outB[1].data()};
        engines[1]->ProcessDsdOutput(in, a);
        engines[2]->ProcessDsdOutput(in, b);
        ASSERT_EQ(outA[0], outB[0]) << block;
        ASSERT_EQ(outA[1], outB[1]) << block;
        if (block == 5) {
            engines[1]->Reset();
            engines[2]->Reset();
            engines[3]->ProcessDsdOutput(in, b);  // a third one runs meanwhile
        }
    }
}

}  // namespace th_test_corvana_remastering
