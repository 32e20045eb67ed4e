// The control panel's link to the remastering plug-in, against the real plug-in and the real
// libtonecraft: in this process (registered in the simulated hardware layer, every call that
// reaches the plug-in logged) and in the audio server's own process.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MacOSUtil.h"
#include "VividControl.h"
#include "VividTestSupport.h"

using namespace vividtest;

namespace {

// Builds a whole 12-byte record as the plug-in would answer it: four zero bytes, then left at
// offset 4 and right at offset 8, both in the machine's own byte order.
std::vector<UInt8> Answer(float left, float right) {
    std::vector<UInt8> bytes(12, 0);
    std::memcpy(bytes.data() + 4, &left, 4);
    std::memcpy(bytes.data() + 8, &right, 4);
    return bytes;
}

// What a control panel reads after setting everything once, as text.
std::vector<std::string> Script(VividControl& control) {
    // Each value is set before it is read, so the text does not depend on what an earlier run left
    // in the plug-in. That lets the same script run twice against one server and give equal
    // answers.
    std::vector<std::string> out;
    out.push_back("search " + std::to_string(control.searchDriver()));
    // The setter gives 0 for success and the getter 1 for on, hence "state 0 1" in the expected
    // answers.
    const int on = control.setRemasteringState(VividControl::RemasteringStateOn);
    out.push_back("state " + std::to_string(on) + " " + std::to_string(control.getRemasteringState()));
    control.setPreset(CorvanaRemasteringPresetType(7));
    out.push_back("preset " + std::to_string(control.getPreset()));
    control.setInputLeveldB(-6.5f);
    control.setEqLowGain(1.25f);
    control.setEqTone1Gain(-2.5f);
    control.setEqHighGain(3.75f);
    out.push_back("level " + std::to_string(control.getInputLeveldB()));
    const float low = control.getEqLowGain();
    const float tone = control.getEqTone1Gain();
    const float high = control.getEqHighGain();
    out.push_back("eq " + std::to_string(low) + " " + std::to_string(tone) + " " + std::to_string(high));
    control.setBypassRemastering(VividControl::VividBypassRemasteringBypass);
    out.push_back("bypass " + std::to_string(control.getBypassRemastering()));
    control.setOutputSampleRate(VividControl::VividOutputSampleRate256);
    out.push_back("rate " + std::to_string(control.getOutputSampleRate()));
    // By now other types have been read, so this read has to select the preset again. It would
    // show the rate's 2 if the link took the last answer for the preset.
    out.push_back("preset again " + std::to_string(control.getPreset()));
    control.setDriverSampleOffset(42);
    out.push_back("offset " + std::to_string(control.getDriverSampleOffset()));
    control.setDriverSampleOffset(0);  // refused
    out.push_back("offset kept " + std::to_string(control.getDriverSampleOffset()));
    const int off = control.setRemasteringState(VividControl::RemasteringStateOff);
    out.push_back("off " + std::to_string(off) + " " + std::to_string(control.getRemasteringState()));
    return out;
}

// The gains and the level are sums of powers of two, so they survive the float exactly.
// std::to_string prints six decimals, so -6.5 becomes "-6.500000".
const std::vector<std::string> kScriptAnswers = {
    "search 1",       "state 0 1",   "preset 7", "level -6.500000", "eq 1.250000 -2.500000 3.750000",
    "bypass 1",       "rate 2",      "preset again 7", "offset 42", "offset kept 42", "off 0 0"};

}  // namespace

TEST(MacOSUtil, ShortensVersionsAndComparesThemNumberByNumber) {
    // Whole ".0" parts are cut from the end, repeatedly: "10.0.0" loses two and becomes "10". The
    // final 0 of "10.10" belongs to a number and stays.
    const std::vector<std::pair<std::string, std::string>> shortened = {
        {"10.11.0", "10.11"}, {"10.0.0", "10"}, {"10.11.6", "10.11.6"}, {"10.10", "10.10"}, {"", ""}};
    for (const auto& [in, out] : shortened)
        EXPECT_EQ(MacOSUtil::shortedVersionNumber(in), out) << in;
    // Compared as text, "10.9" would come after "10.11", because '9' is greater than '1'. As
    // numbers, 9 is below 11. For the same reason "011" equals "11" further down.
    EXPECT_LT(MacOSUtil::compareNumerically("10.9", "10.11"), 0);
    EXPECT_GT(MacOSUtil::compareNumerically("10.11", "10.10.5"), 0);
    EXPECT_EQ(MacOSUtil::compareNumerically("10.011", "10.11"), 0);
    EXPECT_LT(MacOSUtil::compareNumerically("10", "10.1"), 0);
    // The hardware layer offers the forms of 10.11: the record travels as a byte block.
    EXPECT_TRUE(MacOSUtil::isOperatingSystemAtLeastMajarVersion(10, 11, 0));
    EXPECT_TRUE(MacOSUtil::isOperatingSystemAtLeastMajarVersion(10, 10, 5));
    EXPECT_FALSE(MacOSUtil::isOperatingSystemAtLeastMajarVersion(10, 11, 1));
    EXPECT_FALSE(MacOSUtil::isOperatingSystemAtLeastMajarVersion(11, 0, 0));
}

using VividInProcess = InProcessPlugIn;

TEST_F(VividInProcess, SearchKeepsTheInterfacesDevicesAndEndsAtAFailingName) {
    auto longer = sim::DeviceSpec::Interface(false);
    longer.name = std::string(kInterfaceName) + " (2)";
    longer.uid = "TEVO-QX-0002";
    // Added after the fixture's interface, and devices are listed in that order. The expected
    // names and the failures below depend on it.
    m_hal.addDevice(longer);
    auto other = sim::DeviceSpec::BuiltIn();
    other.name = "TEVO Qx Audio";  // the family name cut short is no interface
    m_hal.addDevice(other);
    VividControl control;
    EXPECT_TRUE(control.usesCFProperties());
    EXPECT_TRUE(control.foundDriver());
    EXPECT_EQ(control.deviceNames(), (std::vector<std::string>{kInterfaceName, std::string(kInterfaceName) + " (2)"}));
    EXPECT_EQ(logOf("set").size() + logOf("get").size(), 0u);  // a search asks the plug-in nothing

    // A name that cannot be read ends the search: the DAC is listed first, so nothing is kept.
    m_hal.deviceNamed("TEVO 2ch 1bit Audio Device")->failProperty(kAudioObjectPropertyName, kAudioHardwareUnspecifiedError, 1);
    // The last argument arms a single failure: the same search succeeds at the end of this block
    // without anything being reset.
    EXPECT_FALSE(control.searchDriver());
    EXPECT_FALSE(control.foundDriver());
    EXPECT_EQ(control.getPreset(), VividControl::kNoPreset);
    // Failing after the interface: the names read so far stay, but the search failed.
    m_hal.deviceNamed("TEVO Qx Audio")->failProperty(kAudioObjectPropertyName, kAudioHardwareUnspecifiedError, 1);
    EXPECT_FALSE(control.searchDriver());
    // Both interfaces are listed before the device whose name fails, so both were already
    // collected. A caller must therefore go by the search's result and not by whether there are
    // names.
    EXPECT_EQ(control.deviceNames().size(), 2u);
    EXPECT_TRUE(control.searchDriver());

    // The translation or the device list failing: no plug-in.
    m_hal.failProperty(kAudioHardwarePropertyTranslateBundleIDToPlugIn, kAudioHardwareUnspecifiedError, 1);
    EXPECT_FALSE(control.searchDriver());
    m_hal.failProperty(kAudioHardwarePropertyDevices, kAudioHardwareUnspecifiedError, 1);
    EXPECT_FALSE(control.searchDriver());
    // No interface at all: the DAC alone is not one.
    m_interface->unplug();
    // The device with the shortened family name is still plugged in here, so this also shows that
    // it does not count as an interface.
    m_hal.deviceNamed(longer.name)->unplug();
    EXPECT_FALSE(control.searchDriver());
}

// Each getter has its own failure result, and a caller has to know it: 103 lies outside the
// presets 0 to 101, -200 dB stands for no peak, and -1 for no offset. The level and the gains give
// 0, which is also a valid value. The setter of the state gives 1.
TEST_F(VividInProcess, WithoutThePlugInEveryGetterGivesItsFailureResult) {
    // Taken away before the link is built, so the search made during construction already fails.
    m_hal.unregisterPlugIn(kBundle);
    for (auto form : {VividControl::PropertyForm::System, VividControl::PropertyForm::Raw}) {
        VividControl control(form);
        EXPECT_FALSE(control.foundDriver());
        EXPECT_EQ(control.getPreset(), 103);
        EXPECT_EQ(control.getInputLeveldB(), 0.0f);
        EXPECT_EQ(control.getEqLowGain(), 0.0f);
        EXPECT_EQ(control.getPeakLeveldB(0), -200.0f);
        EXPECT_EQ(control.getPeakLeveldB(1), -200.0f);
        EXPECT_EQ(control.getDriverSampleOffset(), -1);
        EXPECT_EQ(control.getRemasteringState(), 0);
        EXPECT_EQ(control.getOutputSampleRate(), 0);
        EXPECT_EQ(control.getBypassRemastering(), 0);
        EXPECT_EQ(control.setRemasteringState(VividControl::RemasteringStateOn), 1);
        REMASTER_PARAMETER record{};
        EXPECT_FALSE(control.sendRemasteringParameter(record, true));
        EXPECT_FALSE(control.receiveRemasteringParameter(&record, true));
        EXPECT_FALSE(control.receiveRemasteringParameter(nullptr, true));
    }
    // None of the calls above, in either form, may have reached the plug-in's code.
    EXPECT_TRUE(log().empty());
}

// A read has two steps: a set that names the wanted type with the value 0, and a get that fetches
// the record. The link remembers the type it selected last and leaves out the first step when it
// is unchanged. These log checks fix that order.
TEST_F(VividInProcess, AReadSelectsOnlyWhenTheTypeChangesAndAlwaysOnTheRenderSide) {
    VividControl control;
    control.setPreset(CorvanaRemasteringPresetType(7));
    m_recorder->clear();
    EXPECT_EQ(control.getPreset(), 7);
    EXPECT_EQ(control.getPreset(), 7);
    // Two reads, but one select: the second finds type 3 still selected.
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 3:0", "get TVO6", "get TVO6"}));
    m_recorder->clear();
    control.setInputLeveldB(-6.5f);
    EXPECT_EQ(control.getPreset(), 7);
    EXPECT_FLOAT_EQ(control.getInputLeveldB(), -6.5f);
    // The log prints the value's four bytes as an integer, so -6.5f (0xC0D00000) shows up as
    // -1060110336. There is no "3:0" between the two sets: sending a level does not disturb the
    // selected preset type, and only reading the level (type 5) selects anew.
    EXPECT_EQ(logOf("set TVO6"), (std::vector<std::string>{"set TVO6 4:" + std::to_string(std::bit_cast<int32_t>(-6.5f)),
                                                            "set TVO6 5:0"}));
    // A receive of the capture side selects on the render side, then reads the capture side.
    m_recorder->clear();
    // The record carries the wanted type in and the answer out, so its type must be filled in
    // before the call. Here 5 was selected last, which is why a select for 3 appears.
    REMASTER_PARAMETER record{};
    REMASTER_PARAMETER_SetParameterType(REMASTER_PARAMETER_TYPE_GET_PRESET, &record);
    control.receiveRemasteringParameter(&record, false);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 3:0", "get TVO8"}));
}

TEST_F(VividInProcess, SwitchingSetsAndRatesReachThePlugInInOrder) {
    VividControl control;
    m_recorder->clear();
    EXPECT_EQ(control.setRemasteringState(VividControl::RemasteringStateOn), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO2"}));
    EXPECT_EQ(control.getRemasteringState(), 1);
    m_recorder->clear();
    EXPECT_EQ(control.setRemasteringState(VividControl::RemasteringStateOff), 0);
    // Switching off is followed by a second set, of type 15, on the render side. Switching on
    // sends none.
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO2", "set TVO6 15:0"}));
    EXPECT_EQ(control.getRemasteringState(), 0);
    // A refused switch sends no reset.
    m_recorder->failSets("TVO2", kAudioHardwareUnspecifiedError);
    m_recorder->clear();
    EXPECT_EQ(control.setRemasteringState(VividControl::RemasteringStateOff), 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO2"}));

    m_recorder->clear();
    control.setOutputSampleRate(VividControl::VividOutputSampleRate256);
    // The rate has to reach both sides, render first and then capture, with the same type and
    // value.
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 13:2", "set TVO8 13:2"}));
    EXPECT_EQ(control.getOutputSampleRate(), 2);
    // The capture side is sent to even when the render side refused.
    m_recorder->failSets("TVO6", kAudioHardwareBadDeviceError);
    m_recorder->clear();
    control.setOutputSampleRate(VividControl::VividOutputSampleRate128);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 13:1", "set TVO8 13:1"}));

    // The sample offset: 0 is refused and the old value stays.
    control.setDriverSampleOffset(64);
    EXPECT_EQ(control.getDriverSampleOffset(), 64);
    control.setDriverSampleOffset(0);
    EXPECT_EQ(control.getDriverSampleOffset(), 64);

    // Peak levels: the halves of one answer; a third channel asks nothing.
    m_recorder->answerNext(Answer(-3.5f, -12.25f));
    m_recorder->answerNext(Answer(-3.5f, -12.25f));
    m_recorder->clear();
    EXPECT_EQ(control.getPeakLeveldB(0), -3.5f);
    EXPECT_EQ(control.getPeakLeveldB(1), -12.25f);
    // An unknown channel gives 0, not the -200 of a failed read, and the log shows that no third
    // get was made.
    EXPECT_EQ(control.getPeakLeveldB(2), 0.0f);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 12:0", "get TVO6", "get TVO6"}));
}

TEST_F(VividInProcess, BothPropertyFormsGiveTheSameAnswers) {
    VividControl cf;
    const auto viaCF = Script(cf);
    EXPECT_EQ(viaCF, kScriptAnswers);
    // The two forms use different properties for the render side, TVO6 here and TVO7 in the raw
    // form. An empty log for the other one proves that the forms do not mix.
    EXPECT_TRUE(logOf("set TVO7").empty());
    m_recorder->clear();
    VividControl raw(VividControl::PropertyForm::Raw);
    EXPECT_FALSE(raw.usesCFProperties());
    EXPECT_EQ(Script(raw), viaCF);
    EXPECT_TRUE(logOf("set TVO6").empty());
    // The raw form asks the size before each set and each get.
    EXPECT_FLOAT_EQ(raw.getInputLeveldB(), -6.5f);
    m_recorder->clear();
    EXPECT_EQ(raw.getPreset(), 7);
    EXPECT_EQ(log(), (std::vector<std::string>{"size TVO7", "set TVO7 3:0", "size TVO7", "get TVO7"}));
}

TEST_F(VividInProcess, RawNamesMustFitTheBufferAndMacRoman) {
    struct Case {
        std::string suffix;
        bool rawWorks;
    };
    const std::string family = kInterfaceName;
    // The fill is computed from the family name's length, so the full names come to exactly 127
    // and 128 characters. 127 and the terminator just fill 128 bytes. The limit counts Mac Roman
    // bytes: é takes two in UTF-8 but one there.
    const std::vector<Case> cases = {
        {" \xC3\xA9", true},                                  // é is in Mac Roman
        {std::string(127 - family.size(), 'x'), true},        // 127 characters
        {std::string(128 - family.size(), 'x'), false},       // 128: no room for the terminator
        {std::string(200, 'x'), false},
        {" \xE9\x9F\xB3", false},                             // a character Mac Roman lacks
    };
    for (const auto& c : cases) {
        // The reset empties the simulated layer, so the plug-in has to be registered again and its
        // new object id kept before a link is built.
        m_hal.reset();
        m_plugInID = m_hal.registerPlugIn(kBundle, m_recorder->ref());
        auto spec = sim::DeviceSpec::Interface(false);
        spec.name = family + c.suffix;
        m_hal.addDevice(spec);
        VividControl cf;
        // Stores 11 through the other form, which copes with each of these names. The raw link
        // then only has to read it, and a 103 below is its own failure.
        cf.setPreset(CorvanaRemasteringPresetType(11));
        EXPECT_EQ(cf.getPreset(), 11) << spec.name;
        m_recorder->clear();
        VividControl raw(VividControl::PropertyForm::Raw);
        // The search succeeds even with a name the raw form cannot pass on. The failure appears
        // only when a value is read.
        EXPECT_TRUE(raw.foundDriver());
        EXPECT_EQ(raw.getPreset(), c.rawWorks ? 11 : 103) << spec.name;
        // With an unusable name the raw form gives up before its first call, so not even a size
        // query is logged.
        EXPECT_EQ(log().empty(), !c.rawWorks) << spec.name;
    }
}

TEST_F(VividInProcess, OnlyAWholeRecordIsAnAnswer) {
    VividControl control;
    control.setPreset(CorvanaRemasteringPresetType(9));
    ASSERT_EQ(control.getPreset(), 9);
    // A record is 12 bytes, and both longer and shorter answers must be refused. Byte 4 is where
    // the value starts, so with 9 put there the 16- and 8-byte answers would read as the stored
    // preset 9 if the size were ignored. Only 103 shows that they were thrown away.
    for (size_t size : {16u, 8u, 0u}) {
        std::vector<UInt8> bytes(size, 0);
        if (size >= 8)
            bytes[4] = 9;
        m_recorder->answerNext(bytes);
        EXPECT_EQ(control.getPreset(), 103) << size;
    }
    // The queued answers are used up and the real plug-in replies again: the bad ones did no
    // lasting harm to the link.
    EXPECT_EQ(control.getPreset(), 9);
}

TEST_F(VividInProcess, AFailedSelectOrAnotherPlugInObjectSelectsAgain) {
    VividControl control;
    control.setPreset(CorvanaRemasteringPresetType(7));
    control.setInputLeveldB(-6.5f);
    ASSERT_FLOAT_EQ(control.getInputLeveldB(), -6.5f);  // the library answers the level now
    // The select for the preset is refused, so the plug-in still has the level selected. The link
    // must not remember the preset type as selected, or the next read would skip the select and
    // take the bits of -6.5 for a preset.
    m_recorder->failSets("TVO6", kAudioHardwareBadDeviceError);
    EXPECT_EQ(control.getPreset(), 103);
    m_recorder->clear();
    // Not the level's bits read as a preset: the type is selected again.
    EXPECT_EQ(control.getPreset(), 7);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 3:0", "get TVO6"}));

    // The plug-in registered anew: another object, which is selected again.
    m_recorder->clear();
    // The object id differs from the fixture's. The search picks up the new id, and the remembered
    // type, which belonged to the old object, has to go with it.
    EXPECT_NE(m_hal.registerPlugIn(kBundle, m_recorder->ref()), m_plugInID);
    EXPECT_TRUE(control.searchDriver());
    EXPECT_EQ(control.getPreset(), 7);
    EXPECT_EQ(log(), (std::vector<std::string>{"set TVO6 3:0", "get TVO6"}));
    // The same object found again keeps the selection.
    m_recorder->clear();
    EXPECT_TRUE(control.searchDriver());
    EXPECT_EQ(control.getPreset(), 7);
    EXPECT_EQ(log(), (std::vector<std::string>{"get TVO6"}));
}

// Devices appear and vanish between the listing and the reading of their names. A search may
// therefore fail at any time, but it must not hand out a foreign name or a made-up preset.
TEST_F(VividInProcess, DevicesComingAndGoingDuringSearches) {
    VividControl control;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // The fixed seed repeats the same choices in each run, though the interleaving of the two
        // threads still varies.
        std::mt19937 random(111);
        for (int i = 0; !done; ++i) {
            auto spec = sim::DeviceSpec::Interface(false);
            spec.name = std::string(kInterfaceName) + " " + std::to_string(i);
            spec.uid = "churn-" + std::to_string(i);
            auto device = m_hal.addDevice(spec);
            if (random() % 2)
                std::this_thread::yield();
            device->unplug();
        }
    });
    for (int i = 0; i < 500; ++i) {
        // The result is ignored on purpose: a device unplugged in the middle of a search may make
        // it fail. Only what is kept and read afterwards is checked.
        control.searchDriver();
        for (const auto& name : control.deviceNames())
            ASSERT_NE(name.find(kInterfaceName), std::string::npos);
        const int32_t preset = control.getPreset();
        ASSERT_TRUE(preset == 103 || (preset >= 0 && preset <= 101)) << preset;
    }
    done = true;
    // Joined before the final checks, so that the device list is still and the search has to
    // succeed.
    churn.join();
    EXPECT_TRUE(control.searchDriver());
    // The fixture's interface was there before the churning ones, so it stays first in the list.
    EXPECT_EQ(control.deviceNames().front(), kInterfaceName);
}

using VividServer = ServerPlugIn;

TEST_F(VividServer, NoServerMeansNoPlugInAndFailureResults) {
    VividControl control;
    EXPECT_FALSE(control.foundDriver());
    EXPECT_EQ(control.getPreset(), 103);
    EXPECT_EQ(control.getInputLeveldB(), 0.0f);
    EXPECT_EQ(control.getPeakLeveldB(0), -200.0f);
    EXPECT_EQ(control.getDriverSampleOffset(), -1);
    EXPECT_EQ(control.getRemasteringState(), 0);
    // The same link object is used on purpose: one built without a server must find it with a new
    // search and need not be built again.
    Start();
    EXPECT_TRUE(control.searchDriver());
    EXPECT_EQ(control.deviceNames(), (std::vector<std::string>{kInterfaceName}));
}

TEST_F(VividServer, AnswersAsInProcessInBothForms) {
    Start();
    VividControl cf;
    EXPECT_EQ(Script(cf), kScriptAnswers) << Log();
    // Runs against the server the first script has just used. Both ask for the full set of
    // answers, so nothing left over from the first may show through.
    VividControl raw(VividControl::PropertyForm::Raw);
    EXPECT_EQ(Script(raw), kScriptAnswers) << Log();
}

TEST_F(VividServer, ARestartedServerIsSelectedAgain) {
    Start();
    VividControl control;
    control.setPreset(CorvanaRemasteringPresetType(7));
    ASSERT_EQ(control.getPreset(), 7);
    // SIGKILL gives the server no chance to close down in an orderly way, so the link learns of it
    // only when a call fails.
    Stop(SIGKILL);
    EXPECT_EQ(control.getPreset(), 103);
    Start();
    // The new server's plug-in holds no selection of ours, and reading without selecting gives
    // nothing at all: the new connection alone makes the link select again. (The first call
    // after the restart may fail on the old connection.)
    EXPECT_TRUE(WaitFor(
        [&] {
            // Set and read are repeated together, because the set itself may be the call that
            // fails on the old connection. 12 differs from the earlier 7, so an old value cannot
            // end the wait.
            control.setPreset(CorvanaRemasteringPresetType(12));
            return control.getPreset() == 12;
        },
        5));
    // A search that meets a new server forgets the selection too.
    Stop(SIGKILL);
    Start();
    // No read happens between the kill and this search, so here it is the search, not a failed
    // get, that meets the new server first. Once it succeeds the connection stands, and the set
    // and read below need no retry.
    EXPECT_TRUE(WaitFor([&] { return control.searchDriver(); }, 5));
    control.setPreset(CorvanaRemasteringPresetType(13));
    EXPECT_EQ(control.getPreset(), 13);
}

TEST_F(VividServer, AStoppedServerCostsACallItsTimeout) {
    Start();
    VividControl control;
    ASSERT_TRUE(control.foundDriver());
    // A stopped process keeps its socket open but never answers, so the call cannot fail at once
    // as it does after a kill and has to run into its timeout.
    kill(m_pid.load(), SIGSTOP);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(control.getPreset(), 103);
    const auto took = std::chrono::steady_clock::now() - before;
    // Resumed before the time is checked, so that the server is not left frozen whatever the
    // checks say.
    kill(m_pid.load(), SIGCONT);
    // One call (the select) waits out the 2 s and fails; nothing more is tried.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    // Two calls waiting out 2 s each would take 4 s, so staying below 3.9 s proves that the get
    // was not tried after the failed select. The lower bound allows 100 ms of slack.
    EXPECT_LT(took, std::chrono::milliseconds(3900));
}

// One thread kills and restarts the server while the other makes random calls. Each answer must be
// either a real value or the failure result of its getter, and never the bits of another type or
// half a record.
TEST_F(VividServer, CallsRacingServerRestartsGiveFailureResultsOnly) {
    Start();
    VividControl control;
    ASSERT_TRUE(control.foundDriver());
    control.setPreset(CorvanaRemasteringPresetType(5));
    std::atomic<bool> done{false};
    std::atomic<int> restarts{0};
    std::thread restarter([&] {
        // Ends after four restarts, or earlier when the calls are through, so the server is not
        // restarted without end.
        while (!done && restarts < 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Stop(SIGKILL);
            Start(false);
            ++restarts;
        }
    });
    std::mt19937 random(111);
    for (int i = 0; i < 10000; ++i) {
        switch (random() % 6) {
            case 0: {
                // Only 5 is ever set, but a restarted server begins with its own preset, so the
                // whole range 0 to 101 is accepted besides 103.
                const int32_t preset = control.getPreset();
                ASSERT_TRUE(preset == 103 || (preset >= 0 && preset <= 101)) << preset;
                break;
            }
            case 1: {
                const float level = control.getInputLeveldB();
                ASSERT_TRUE(std::isfinite(level)) << level;
                break;
            }
            // -200 is the failure result as well as the lowest value allowed, so a failed read
            // passes while a NaN or some other type's bits below it do not.
            case 2: ASSERT_GE(control.getPeakLeveldB(uint16_t(random() % 2)), -200.0f); break;
            case 3: control.setPreset(CorvanaRemasteringPresetType(5)); break;
            case 4: ASSERT_GE(control.getDriverSampleOffset(), -1); break;
            default: control.searchDriver(); break;
        }
    }
    done = true;
    // After the join no further restart can follow, so the server waited for below is the last
    // one.
    restarter.join();
    // Whatever happened, the link works with the server that runs now.
    RemotePlugIn probe(SocketPath());
    ASSERT_TRUE(WaitFor([&] { return probe.TranslateBundleID(kBundle) != 0; })) << Log();
    ASSERT_TRUE(WaitForInterface(probe)) << Log();
    EXPECT_TRUE(control.searchDriver());
    // 21 was not set before, so reading it back proves that both the set and the get reached the
    // running server.
    control.setPreset(CorvanaRemasteringPresetType(21));
    EXPECT_EQ(control.getPreset(), 21);
}
