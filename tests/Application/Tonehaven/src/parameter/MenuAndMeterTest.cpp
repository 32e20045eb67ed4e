// The menu-module pattern, the level meters with an injected clock and the View menu: segment
// bounds, peak and clip holds, the two hold-time lists kept in step, the View menu's lines in
// both views and while recording, and hostile values on the lists. Run plain and under the
// address and undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "module/PlayerControlHooks.h"
#include "platform/system/Resources.h"
#include "support/TestSupport.h"

namespace th_test_tonehaven_parameter_menu_and_meter {

namespace {

using LM = LevelMeterParameter;
using VM = ViewMenuParameter;
using Strings = std::vector<std::string>;

THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
int Int(const std::string& address) { return P(address)->GetValue().intValue; }
Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}

std::atomic<int64_t> g_now{1000000};
int64_t TestClock() { return g_now.load(); }

// Only what the menus ask: a command line and the recording state.
struct MenuHooks : PlayerControlHooks {
    bool hasCurrentSong() const override { return false; }
    bool currentSongValid() const override { return false; }
    bool exporting() const override { return false; }
    bool dialogOpen() const override { return false; }
    int playerStatus() const override { return 0; }
    void setPlayerStatus(int) override {}
    int speedStatus() const override { return 0; }
    void setSpeedStatus(int) override {}
    int fromToStatus() const override { return 0; }
    void setSkipByIdleLoop(bool) override {}
    void jumpToNextPoint() override {}
    void jumpToPreviousPoint() override {}
    void skipBack() override {}
    void stop() override {}
    void fromPlay() override {}
    void toPlay() override {}
    void postCommand(int) override {}
    void refreshSongInformation() override {}
    bool repeat() const override { return false; }
    int playerMode() const override { return 0; }
    void setRepeat(bool) override {}
    void setPlayerMode(int) override {}
    bool setFilePlayerTime(double) override { return false; }
    void setTimeBarDragValue(double) override {}
    float timeBarPosition() override { return 0; }
    void setDraggingSource(int) override {}
    void skipByTimeBar(double) override {}
    std::string commandMenuLine(int command, const std::string& address, char kind, bool) const override
    {
        if (!answered)
            return {};
        return std::string(enabled ? "1" : "0") + '\x1e' + "Switch View " + std::to_string(command) + '\x1e' + address +
               '\x1e' + kind;
    }
    bool recording() const override { return isRecording; }
    bool answered = true, enabled = true, isRecording = false;
};

// Counts meaning (list) and value notifications.
struct Counter : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { ++values; }
    void ParameterMeaningChanged(ParameterBase*) override { ++meanings; }
    int values = 0, meanings = 0;
};

class MenuAndMeterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        previousHooks = setPlayerControlHooks(&hooks);
        previousClock = LM::setClock(&TestClock);
        LM::setPeakHoldTime(2000);
        LM::setClipHoldTime(2000);
        InfoEditorParameter::setup();
        LM::setup();
        VM::setup();
    }
    void TearDown() override
    {
        LM::setClock(previousClock);
        setPlayerControlHooks(previousHooks);
        LM::setPeakHoldTime(2000);
        LM::setClipHoldTime(2000);
        THParameterManager::deleteInstance();
        platform::setResourcesFolder("");
    }
    // One host timer tick of both channels at the same level, then the clock moves on.
    void Tick(float dB, int64_t ms = 50)
    {
        LM::updateLevelMeter(0, dB);
        LM::updateLevelMeter(1, dB);
        g_now += ms;
    }

    MenuHooks hooks;
    PlayerControlHooks* previousHooks = nullptr;
    LM::Clock previousClock = nullptr;
};

const std::string kSep(1, '\x1e');

TEST_F(MenuAndMeterTest, SegmentsFollowTheMeterGainTable)
{
    struct Case {
        float dB;
        int index;
    };
    const std::vector<Case> cases = {{2.0f, 0},    {1.5f, 1},     {1.4f, 1},    {0.0f, 2},     {-6.0f, 6},
                                     {-5.9f, 5},   {-22.5f, 17},  {-24.0f, 18}, {-32.9f, 20},  {-33.0f, 21},
                                     {-200.0f, 21}, {-INFINITY, 21}, {INFINITY, 0}, {NAN, 21}};
    for (const auto& c : cases)
        EXPECT_EQ(LM::segmentIndex(c.dB), c.index) << c.dB;
    // The index is computed from the 1.5 dB steps, not searched: every bound, the floats just
    // beside it, and a fine sweep over the whole range agree with the table's own rule (the
    // first segment whose bound the level exceeds).
    const auto byTable = [](float dB) {
        int i = 0;
        while (i < LM::kNumSegments && !(dB > LM::kMeterGain[i]))
            ++i;
        return i;
    };
    std::vector<float> levels;
    for (const float bound : LM::kMeterGain)
        levels.insert(levels.end(), {bound, std::nextafter(bound, 10.0f), std::nextafter(bound, -100.0f)});
    for (int step = 0; step <= 5000; ++step)
        levels.push_back(5.0f - 0.01f * float(step));
    for (const float dB : levels)
        ASSERT_EQ(LM::segmentIndex(dB), byTable(dB)) << dB;
    EXPECT_EQ(LM::segmentdB(-1), 2.0f);
    EXPECT_EQ(LM::segmentdB(5), -6.0f);
    EXPECT_EQ(LM::segmentdB(21), -200.0f);
    EXPECT_EQ(LM::segmentdB(INT_MAX), -200.0f);
    // After set-up the meters are empty.
    for (const auto* a : {&LM::kID_LevelMeterValueLch, &LM::kID_LevelMeterValueRch, &LM::kID_PeakHoldIndexLch,
                          &LM::kID_PeakHoldIndexRch})
        EXPECT_EQ(Int(*a), 21);
    EXPECT_EQ(Choices(LM::kID_ClipStatus), (Strings{"ClipIndicatorOff", "ClipIndicatorYellow", "ClipIndicatorRed"}));
}

TEST_F(MenuAndMeterTest, PeaksHoldForTheChosenTimeForeverOrNotAtAll)
{
    // 2000 ms: a peak at -5 dB (index 5) stays while later levels reach -6 dB.
    Tick(-5.0f);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 5);
    for (int i = 0; i < 100; ++i)
        Tick(i % 2 ? -6.0f : -20.0f);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 5);
    EXPECT_EQ(Int(LM::kID_LevelMeterValueLch), 6);
    // Below the held segment: the peak stays until 2 s have passed, then drops.
    for (int t = 0; t < 1950; t += 50)
        Tick(-20.0f);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexRch), 5);
    Tick(-20.0f);
    Tick(-20.0f);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 15);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexRch), 15);

    // Forever: only rises.
    LM::setPeakHoldTime(-1);
    Tick(-3.0f);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 4);
    for (int i = 0; i < 1000; ++i)
        Tick(-30.0f, 1000);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 4);
    // ClearPeakHold copies the segments.
    P(LM::kID_ClearPeakHold)->Execute();
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 20);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexRch), 20);

    // 0: the peak follows the level.
    LM::setPeakHoldTime(0);
    for (float dB : {-1.0f, -12.0f, 0.5f, -31.0f}) {
        Tick(dB);
        EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), LM::segmentIndex(dB));
    }
}

TEST_F(MenuAndMeterTest, TheClipIndicatorHoldsRedThenFollowsAndClearingRespectsHolds)
{
    LM::updateClipLevel(2);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 2);
    for (int t = 0; t < 1950; t += 50) {
        g_now += 50;
        LM::updateClipLevel(1);
    }
    EXPECT_EQ(Int(LM::kID_ClipStatus), 2);  // yellow keeps the time going but not the colour
    g_now += 2000;
    LM::updateClipLevel(0);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 0);
    LM::updateClipLevel(1);
    g_now += 2001;
    LM::updateClipLevel(0);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 0);
    for (int hostile : {-1, 3, INT_MIN, INT_MAX}) {
        LM::updateClipLevel(hostile);
        EXPECT_GE(Int(LM::kID_ClipStatus), 0);
        EXPECT_LE(Int(LM::kID_ClipStatus), 2);
    }

    // Holds 0: clearing leaves peaks and clip alone, only the segments empty.
    LM::setPeakHoldTime(0);
    LM::setClipHoldTime(0);
    Tick(-1.0f);
    LM::updateClipLevel(2);
    LM::clearLevelAndClip();
    EXPECT_EQ(Int(LM::kID_LevelMeterValueLch), 21);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 2);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 2);
    // Timed holds are cleared.
    LM::setPeakHoldTime(500);
    LM::setClipHoldTime(500);
    LM::clearLevelAndClip();
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 21);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 0);
    // An equal level after clearing is published again (the skip compares with the segment).
    Tick(-1.0f);
    EXPECT_EQ(Int(LM::kID_LevelMeterValueLch), 2);
}

// The meter compares with what its parameters show, whoever set them: an index the interface
// (or anyone) set is corrected by the next tick, never hidden behind a stale copy. Without its
// parameters the timer sets nothing and does not fail.
TEST_F(MenuAndMeterTest, TicksCompareWithWhatTheParametersShowWhoeverSetThem)
{
    Tick(-1.0f);
    LM::updateClipLevel(2);
    ASSERT_EQ(Int(LM::kID_LevelMeterValueLch), 2);
    ASSERT_EQ(Int(LM::kID_PeakHoldIndexLch), 2);
    struct Case {
        const std::string* address;
        int setTo, expected;
    };
    // The meter back to its level's segment; a lowered peak held again from the level; the clip
    // indicator, cleared by someone else, shows red again for a new clip only.
    for (const Case& c : std::vector<Case>{{&LM::kID_LevelMeterValueLch, 21, 2},
                                           {&LM::kID_LevelMeterValueRch, 0, 2},
                                           {&LM::kID_PeakHoldIndexLch, 21, 2},
                                           {&LM::kID_PeakHoldIndexRch, 15, 2}}) {
        P(*c.address)->SetValue(ParameterValue(c.setTo));
        Tick(-1.0f);
        EXPECT_EQ(Int(*c.address), c.expected) << *c.address;
    }
    // A peak set above the level holds for its time from the last rise, then falls to the level.
    P(LM::kID_PeakHoldIndexLch)->SetValue(ParameterValue(0));
    Tick(-1.0f, 2100);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 0);
    Tick(-1.0f);
    EXPECT_EQ(Int(LM::kID_PeakHoldIndexLch), 2);
    P(LM::kID_ClipStatus)->SetValue(ParameterValue(0));
    LM::updateClipLevel(0);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 0);
    LM::updateClipLevel(2);
    EXPECT_EQ(Int(LM::kID_ClipStatus), 2);
    // A text set on a meter is replaced by the level's segment.
    P(LM::kID_LevelMeterValueLch)->SetValue(ParameterValue("x"));
    Tick(-1.0f);
    EXPECT_EQ(Int(LM::kID_LevelMeterValueLch), 2);

    THParameterManager::deleteInstance();
    Tick(-1.0f);
    LM::updateClipLevel(2);
    EXPECT_EQ(THParameterManager::find(LM::kID_LevelMeterValueLch), nullptr);
    InfoEditorParameter::setup();
    LM::setup();
    VM::setup();
    Tick(-4.0f);
    EXPECT_EQ(Int(LM::kID_LevelMeterValueLch), 4);
}

TEST_F(MenuAndMeterTest, HoldListsShowEightTimesAndStayInStep)
{
    LM::refresh();
    VM::refresh();
    const Strings expected = {" 0.0 sec", " 0.5 sec", " 1.0 sec", " 2.0 sec", " 3.0 sec", " 4.0 sec", "10.0 sec",
                              "\xe2\x88\x9e"};
    for (const auto* a : {&LM::kID_PeakHoldDuration, &LM::kID_ClipHoldDuration, &VM::kID_PeakHoldDuration,
                          &VM::kID_ClipHoldDuration}) {
        EXPECT_EQ(Choices(*a), expected) << *a;
        EXPECT_EQ(Int(*a), 3) << *a;
    }
    // A hold time outside the table publishes 8, one past the choices.
    LM::setPeakHoldTime(1500);
    LM::refresh();
    VM::refresh();
    EXPECT_EQ(Int(LM::kID_PeakHoldDuration), 8);
    EXPECT_EQ(Int(VM::kID_PeakHoldDuration), 8);
    EXPECT_EQ(P(LM::kID_PeakHoldDuration)->GetMaxValue().intValue, 7);
    EXPECT_EQ(LM::getPeakHoldTime(), 1500);  // still holds

    // A change on either list reaches the other once and stops.
    Counter lm, vm;
    P(LM::kID_PeakHoldDuration)->AddListener(&lm);
    P(VM::kID_PeakHoldDuration)->AddListener(&vm);
    P(VM::kID_PeakHoldDuration)->SetValue(ParameterValue(7));
    EXPECT_EQ(LM::getPeakHoldTime(), -1);
    EXPECT_EQ(Int(LM::kID_PeakHoldDuration), 7);
    EXPECT_EQ(lm.values, 1);
    EXPECT_EQ(vm.values, 1);
    P(LM::kID_ClipHoldDuration)->SetValue(ParameterValue(1));
    EXPECT_EQ(LM::getClipHoldTime(), 500);
    EXPECT_EQ(Int(VM::kID_ClipHoldDuration), 1);
    // The same choice again calls no level meter code.
    P(VM::kID_PeakHoldDuration)->SetValue(ParameterValue(7));
    EXPECT_EQ(lm.values, 1);
    // Hostile positions are clamped to a choice.
    for (int hostile : {-1, 9, INT_MAX, INT_MIN}) {
        P(VM::kID_PeakHoldDuration)->SetValue(ParameterValue(hostile));
        const int index = Int(LM::kID_PeakHoldDuration);
        EXPECT_TRUE(index >= 0 && index <= 7) << hostile;
        EXPECT_EQ(Int(VM::kID_PeakHoldDuration), index);
        EXPECT_EQ(LM::getPeakHoldTime(), int(LM::kHoldTimeMilliseconds[index]));
    }
    P(VM::kID_PeakHoldDuration)->SetValue(ParameterValue("x"));
    EXPECT_GE(Int(LM::kID_PeakHoldDuration), 0);
    P(LM::kID_PeakHoldDuration)->RemoveListener(&lm);
    P(VM::kID_PeakHoldDuration)->RemoveListener(&vm);
}

TEST_F(MenuAndMeterTest, MenuListsFollowTheViewAndTheRecorder)
{
    const std::string view = "1" + kSep + "Switch View 31" + kSep + VM::kID_SwitchView + kSep + "l";
    const std::string background = "1" + kSep + "Background" + kSep + "BackgroundImage/Image" + kSep + "l";
    const std::string peakView = "1" + kSep + "Peak Hold" + kSep + VM::kID_PeakHoldDuration + kSep + "l";
    const std::string clipView = "1" + kSep + "Clip Indicator Hold" + kSep + VM::kID_ClipHoldDuration + kSep + "l";
    const std::string peakMeter = "1" + kSep + "Peak Hold" + kSep + LM::kID_PeakHoldDuration + kSep + "l";
    const std::string clipMeter = "1" + kSep + "Clip Indicator Hold" + kSep + LM::kID_ClipHoldDuration + kSep + "l";
    struct Case {
        int view;
        bool recording, answered, enabled;
        Strings viewMenu, meterMenu;
    };
    std::string disabledView = view;
    disabledView[0] = '0';
    const std::vector<Case> cases = {
        {1, false, true, true, {view, background, "#", peakView, clipView}, {peakMeter, clipMeter}},
        {0, false, true, true, {view, background, "#", peakView}, {peakMeter}},
        {0, true, true, true, {background, "#", peakView}, {peakMeter}},
        {1, false, true, false, {disabledView, background, "#", peakView, clipView}, {peakMeter, clipMeter}},
        {1, false, false, true, {"", background, "#", peakView, clipView}, {peakMeter, clipMeter}}};
    for (const auto& c : cases) {
        P(VM::kID_SwitchView)->SetValue(ParameterValue(c.view));
        EXPECT_EQ(VM::isEditView(), c.view == 1);
        hooks.isRecording = c.recording;
        hooks.answered = c.answered;
        hooks.enabled = c.enabled;
        P(VM::kID_RefreshMenuList)->Execute();
        P(LM::kID_RefreshMenuList)->Execute();
        EXPECT_EQ(Choices(VM::kID_MenuList), c.viewMenu);
        EXPECT_EQ(Choices(LM::kID_MenuList), c.meterMenu);
        for (const auto* a : {&VM::kID_MenuList, &LM::kID_MenuList}) {
            EXPECT_EQ(Int(*a), 0);
            EXPECT_EQ(P(*a)->GetMaxValue().intValue, int(Choices(*a).size()) - 1);
        }
    }
    // Every refresh publishes, even an unchanged list; setting the list changes nothing.
    Counter counter;
    P(VM::kID_MenuList)->AddListener(&counter);
    P(VM::kID_RefreshMenuList)->Execute();
    P(VM::kID_RefreshMenuList)->Execute();
    EXPECT_EQ(counter.meanings, 2);
    const Strings before = Choices(VM::kID_MenuList);
    for (const char* text : {"x", ""})
        P(VM::kID_MenuList)->SetValue(ParameterValue(text));
    P(VM::kID_MenuList)->SetValue(ParameterValue(0));
    EXPECT_EQ(Choices(VM::kID_MenuList), before);
    EXPECT_EQ(counter.meanings, 2);
    P(VM::kID_MenuList)->RemoveListener(&counter);

    // The edit functions stay on; the file info window opens over a selected song (without
    // one it does not open).
    P(VM::kID_EditFunctionEnable)->SetValue(ParameterValue(0));
    EXPECT_EQ(Int(VM::kID_EditFunctionEnable), 1);
    P(VM::kID_ShowFileInfoWindow)->Execute();
    EXPECT_EQ(Int(InfoEditorParameter::kID_ShowInfoEditorWindow), 0);
    SongListControlParameter::setSelectedRecordIDs({1});
    P(VM::kID_ShowFileInfoWindow)->Execute();
    SongListControlParameter::setSelectedRecordIDs({});
    EXPECT_EQ(Int(InfoEditorParameter::kID_ShowInfoEditorWindow), 1);
    // The view switch: two texts, the edit view at start.
    EXPECT_EQ(Choices(VM::kID_SwitchView), (Strings{"Player", "Edit"}));
}

TEST_F(MenuAndMeterTest, EveryMenuModuleRefreshesThroughItsRefreshMenuList)
{
    FileMenuParameter::setup();
    EditMenuParameter::setup();
    ControlMenuParameter::setup();
    HelpMenuParameter::setup();
    SongContextMenuParameter::setup();
    PlaylistContextMenuParameter::setup();
    for (const char* prefix : {"FileMenu/", "EditMenu/", "ViewMenu/", "ControlMenu/", "HelpMenu/", "SongContextMenu/",
                               "PlaylistContextMenu/", "LevelMeter/"}) {
        THParameter* list = P(std::string(prefix) + "MenuList");
        THParameter* refresh = P(std::string(prefix) + "RefreshMenuList");
        ASSERT_NE(list, nullptr) << prefix;
        ASSERT_NE(refresh, nullptr) << prefix;
        EXPECT_TRUE(list->alwaysNotify) << prefix;
        EXPECT_EQ(refresh->type, ParameterDescriptor::TYPE_EXECUTE) << prefix;
        const int times = std::string(prefix) == "ViewMenu/" ? 200 : 20;
        for (int i = 0; i < times; ++i)
            refresh->Execute();
        EXPECT_EQ(list->GetValue().intValue, 0) << prefix;
    }
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_menu_and_meter
