// The recorders with the level chain in front: direct mode records the input bit for bit,
// otherwise the chain's result is recorded (DSD re-modulated); the device's buffers stay as
// they came and long blocks are processed in chunks.
#include <gtest/gtest.h>

#include <vector>

#include "AudioFileRecorderDsdDynamicControl.h"
#include "AudioFileRecorderPcmDynamicControl.h"
#include "DsdUtil.h"
#include "DynamicControl.h"
#include "RecorderTestSupport.h"
#include "Sdm5thCIFB.h"
#include "TestSupport.h"

namespace {

// Neighbouring seeds give the two channels different data, so swapped or doubled channels would
// show in the comparisons.
std::vector<std::vector<float>> pcmNoise(uint32_t frames, unsigned seed)
{
    std::vector<std::vector<float>> data{testsupport::noise(frames, seed), testsupport::noise(frames, seed + 1)};
    for (auto& ch : data)
        for (float& s : ch)
            s *= 0.5f;
    return data;
}

}  // namespace

TEST(AudioFileRecorderPcmDynamicControl, DirectModeIsBitIdenticalAndAGainIsApplied) {
    // 40000 frames are two full work buffers and 7232 frames more, so state has to carry over
    // several chunk boundaries.
    const uint32_t frames = 40000;  // beyond the 16384-frame work buffer
    const auto in = pcmNoise(frames, 3);
    for (float gain : {0.0f, -6.0f}) {
        SCOPED_TRACE(gain);
        CAudioFileRecorderPcmDynamicControl recorder(2);
        FakeRecorderOutput output(96000, 2);
        recorder.GetDynamicControlParamsPtr()->SetGaindB(gain);
        recorder.SetRecorderOutput(&output, 0.0);
        recorder.Play();
        // Process gets a copy, so a write into the device's buffers would show as a difference
        // from the untouched input.
        const auto device = in;
        std::vector<std::vector<float>> out(2, std::vector<float>(frames));
        const float* ip[2] = {device[0].data(), device[1].data()};
        float* op[2] = {out[0].data(), out[1].data()};
        EXPECT_EQ(recorder.Process(ip, op, frames), frames);
        // Stop drains the ring into the output. Before it returns the writer thread may still be
        // appending to output.pcm, so the comparisons have to come after it.
        recorder.Stop();
        EXPECT_EQ(device, in);
        EXPECT_EQ(output.pcm, out);  // what is heard is what is recorded
        if (gain == 0.0f) {
            EXPECT_EQ(output.pcm, in);
        } else {
            // The reference takes all 40000 frames in one call, so exact equality shows that
            // chunking leaves no trace at the boundaries.
            CDynamicControl reference(2);
            reference.SetSampleRate(96000);
            reference.SetGaindB(gain);
            auto expected = in;
            float* ep[2] = {expected[0].data(), expected[1].data()};
            reference.Process(ep, frames);
            EXPECT_EQ(output.pcm, expected);
            // Guards against a gain that has no effect in either chain, where the comparison above
            // would still pass.
            EXPECT_NE(output.pcm, in);
        }
    }
}

TEST(AudioFileRecorderDsdDynamicControl, DirectModeIsBitIdenticalOtherwiseRemodulated) {
    // 65536 + 4096 = 69632 bytes per channel, or 557056 one-bit samples, 32768 more than the work
    // buffer holds.
    const uint32_t bytes = 0x80000 / 8 + 4096;  // beyond the 524288-sample work buffer
    const auto in = randomDsd(bytes, 4);
    for (float gain : {0.0f, -6.0f}) {
        SCOPED_TRACE(gain);
        CAudioFileRecorderDsdDynamicControl recorder(2);
        FakeRecorderOutput output(5644800, 2);
        recorder.GetDynamicControlParamsPtr()->SetGaindB(gain);
        recorder.SetRecorderOutput(&output, 0.0);
        recorder.Play();
        const auto device = in;
        std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(bytes));
        // DSD bytes travel through the float pointers of Process unconverted. Its count is in
        // one-bit samples, eight to a byte.
        const float* ip[2] = {reinterpret_cast<const float*>(device[0].data()),
                              reinterpret_cast<const float*>(device[1].data())};
        float* op[2] = {reinterpret_cast<float*>(out[0].data()), reinterpret_cast<float*>(out[1].data())};
        EXPECT_EQ(recorder.Process(ip, op, bytes * 8), bytes * 8);
        recorder.Stop();
        EXPECT_EQ(device, in);
        EXPECT_EQ(output.dsd, out);
        if (gain == 0.0f) {
            EXPECT_EQ(output.dsd, in);
        } else {
            // The expected bytes come from one pass over the whole input, so modulator and gain
            // state must survive the chunk boundary here too.
            EXPECT_EQ(output.dsd, remodulated(in, 5644800, gain));
        }
    }
}
