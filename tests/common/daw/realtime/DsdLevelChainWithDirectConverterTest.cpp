// The direct converter as the level chain's gain listener, as the DSD-output player wires them:
// the bits pass unchanged at unity, and a louder master volume switches the low-pass on in the
// same block in which the chain first applies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "DsdPlayerDynamicControl.h"
#include "FsConverterDsdDirect.h"

namespace {

struct Block {
    bool filtered;
    int status;
    float peak;
};

// One player block: the converter's floats, then the chain over them.
Block Play(CFsConverterDsdDirect& conv, CDsdPlayerDynamicControl& chain, std::mt19937& rng)
{
    std::vector<uint8_t> a(512), b(512);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint8_t(rng());
        b[i] = uint8_t(rng());
    }
    std::vector<float> l(4096), r(4096);
    uint8_t* in[2] = {a.data(), b.data()};
    float* out[2] = {l.data(), r.data()};
    EXPECT_EQ(conv.Process(in, out, 4096), 4096u);
    Block block{conv.IsDsdFilterProcessed(), 0, 0.0f};
    CDsdPlayerDynamicControl::SignalStatus status;
    chain.Process(out, &status, 4096);
    block.status = status;
    for (float v : l)
        block.peak = std::max(block.peak, std::fabs(v));
    return block;
}

TEST(DsdLevelChainWithDirectConverter, LouderMasterVolumeTurnsTheLowPassOnFirst)
{
    std::mt19937 rng(4);
    CDsdPlayerDynamicControl chain(2);
    CFsConverterDsdDirect conv(2, false);
    chain.AddListener(&conv);
    chain.ForceMute(false);
    Block b = Play(conv, chain, rng);
    EXPECT_FALSE(b.filtered);
    EXPECT_EQ(b.status, CDsdPlayerDynamicControl::kUntouched);  // the bits may pass
    EXPECT_EQ(b.peak, 1.0f);

    chain.SetMasterVolume(1.0f);
    b = Play(conv, chain, rng);
    EXPECT_TRUE(b.filtered);  // in the block that is first made louder
    EXPECT_EQ(b.status, CDsdPlayerDynamicControl::kChanged);

    chain.SetMasterVolume(0.0f);
    b = Play(conv, chain, rng);
    EXPECT_FALSE(b.filtered);
    chain.RemoveListener(&conv);
    chain.SetGaindB(2.0f);  // no longer told
    b = Play(conv, chain, rng);
    EXPECT_FALSE(b.filtered);
}

}  // namespace
