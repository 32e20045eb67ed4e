// The volume slider in its DAC-input meaning against the simulated PX-CONV-7: the gain the DAC
// receives for each slider position, and the DAC's own gain changes coming back through the
// control's tick (the first skipped, the others moving the slider while recording without
// being sent back).
#include <gtest/gtest.h>

#include "CONV7Control.h"
#include "Conv7Frames.h"
#include "MasterVolumeParameter.h"
#include "THParameterManager.h"
#include "platform/midi/SimMidi.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

using namespace conv7test;
using platform::sim::SimMidi;
using platform::sim::SimPxConv7;
using MV = MasterVolumeParameter;

namespace {

// The host's side as far as the slider reaches: the DAC is the input, the gain goes to the
// control.
struct DacHooks : MV::Hooks {
    CONV7Control* control = nullptr;
    bool recordingNow = false;
    void setMasterVolume(float) override {}
    bool inputIsDac() const override { return true; }
    void sendInputGain(int gain) override { control->sendInputGainVolume(gain); }
    bool recording() const override { return recordingNow; }
};

class Conv7VolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        platform::Preferences::setFolder(m_prefs.path());
        sim.reset();
        CONV7Control::ResetSharedState();
        dac = sim.addPxConv7();
        manager = std::make_unique<platform::MidiDeviceManager>();
        control = std::make_unique<CONV7Control>();
        ASSERT_TRUE(control->initialize(manager.get()));
        sim.waitIdle();
        ASSERT_TRUE(CONV7Control::m_isRightDevice);
        hooks.control = control.get();
        MV::inputVolume = 0.35f;
        MV::setup();
        MV::setHooks(&hooks);
    }
    void TearDown() override
    {
        MV::setHooks(nullptr);
        MV::setInputGainHandler(nullptr);
        THParameterManager::deleteInstance();
        control.reset();
        manager.reset();
        sim.reset();
        CONV7Control::ResetSharedState();
        platform::Preferences::setFolder("");
    }
    THParameter* P(const std::string& address)
    {
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    }
    std::string Text() { return P(MV::kID_VolumeText)->GetValue().stringValue; }
    size_t GainFrames() const
    {
        size_t n = 0;
        for (const Bytes& frame : dac->frames())
            n += frame.size() > 7 && frame[6] == 0x41 && frame[7] == 0x01;
        return n;
    }
    // Runs the control's 1000 ms tick until the condition holds (at most eight ticks: a dump
    // is requested, answered and reported over a few of them).
    template <class F>
    bool tickUntil(F&& done)
    {
        for (int i = 0; i < 8 && !done(); ++i) {
            control->timerCallback();
            sim.waitIdle();
        }
        return done();
    }

    testsupport::TempDir m_prefs;
    SimMidi& sim = SimMidi::Install();
    std::shared_ptr<SimPxConv7> dac;
    std::unique_ptr<platform::MidiDeviceManager> manager;
    std::unique_ptr<CONV7Control> control;
    DacHooks hooks;
};

}  // namespace

TEST_F(Conv7VolumeTest, TheDacGetsExactlyTheGainShown)
{
    MV::switchVolume(false);
    sim.waitIdle();
    EXPECT_EQ(P(MV::kID_InputVisible)->GetValue().intValue, 1);
    EXPECT_EQ(dac->gain(), MV::inputGainCode(0.35f)) << "the stored input position goes out at the switch";
    struct Case {
        float v;
        int gain;
        const char* text;
    };
    const Case cases[] = {{1.0f, 254, "31.5dB"}, {0.2f, 167, "-12.0dB"}, {1e-6f, 71, "-60.0dB"}, {0.0f, 71, "Mute"}};
    for (const Case& c : cases) {
        P(MV::kID_Volume)->SetValue(ParameterValue(c.v));
        sim.waitIdle();
        EXPECT_EQ(dac->gain(), c.gain) << c.v;
        EXPECT_EQ(Text(), c.text) << c.v;
    }
}

TEST_F(Conv7VolumeTest, TheDacsOwnChangesMoveTheSliderWhileRecordingAndAreNotSentBack)
{
    MV::switchVolume(false);
    P(MV::kID_Volume)->SetValue(ParameterValue(0.2f));
    sim.waitIdle();
    hooks.recordingNow = true;
    dac->setGain(200);  // the first report after start: skipped
    ASSERT_TRUE(tickUntil([] { return MV::enableUpdateInputVolume.load(); }));
    EXPECT_FLOAT_EQ(P(MV::kID_Volume)->GetValue().floatValue, 0.2f);

    const size_t sent = GainFrames();
    dac->setGain(254);  // turned on the device
    ASSERT_TRUE(tickUntil([this] { return P(MV::kID_Volume)->GetValue().floatValue == 1.0f; }));
    EXPECT_FLOAT_EQ(P(MV::kID_Volume)->GetValue().floatValue, 1.0f);
    EXPECT_EQ(Text(), "31.5dB");
    EXPECT_EQ(GainFrames(), sent) << "the DAC's own change is not echoed";
    EXPECT_EQ(dac->gain(), 254);

    // Not recording: only the stored position follows.
    hooks.recordingNow = false;
    dac->setGain(167);
    ASSERT_TRUE(tickUntil([] { return MV::inputVolume.load() < 0.5f; }));
    EXPECT_NEAR(MV::inputVolume, 0.1993198f, 1e-6);
    EXPECT_FLOAT_EQ(P(MV::kID_Volume)->GetValue().floatValue, 1.0f);
    EXPECT_EQ(GainFrames(), sent);
}
