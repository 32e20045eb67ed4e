// The transport buttons and the player information: their parameters, and what each request
// of the interface does under every state of the player, the recorder, the current song and
// the interface's windows (against recording hooks in place of the host).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "module/PlayerControlHooks.h"

namespace th_test_tonehaven_parameter_player_control {

namespace {

using Strings = std::vector<std::string>;

// A fake host whose state is plain fields that a test sets directly. The setters of player, speed,
// repeat and mode both log a text and update their field, so a later read within the same request
// sees the new state. Most other actions just log: stop() leaves player as it was, so a case that
// expects "Stop()" does not see the song turn to stopped.
struct Hooks : PlayerControlHooks {
    bool song = true, valid = true, exportingNow = false, dialog = false, repeatOn = false;
    // The numbers are the indices of the text choices checked in ParametersInTableOrder: player 0
    // playing, 1 paused, 2 stopped; speed 0 normal, 1 fast forwarding, 2 rewinding. A fresh Hooks
    // is therefore a valid, paused song at normal speed with no window open. Mode 0 goes with
    // single repeat, 2 with shuffle and 1 with neither.
    int player = 1, speed = 0, fromTo = 0, mode = 1;
    // False makes setFilePlayerTime() refuse the seek, which must also keep a stopped player
    // stopped.
    bool filePlayer = true;
    // The position that the release of the time bar reads back. Dragging overwrites it through
    // setTimeBarDragValue(), while a test can also plant a value here that the parameter would not
    // let through.
    float bar = 0.25f;
    // Calls in the order they came. Tests mostly compare the whole list, so an extra call or a
    // swapped pair fails as surely as a missing one.
    Strings calls;

    bool hasCurrentSong() const override { return song; }
    bool currentSongValid() const override { return valid; }
    bool exporting() const override { return exportingNow; }
    bool dialogOpen() const override { return dialog; }
    int playerStatus() const override { return player; }
    void setPlayerStatus(int s) override { calls.push_back("player=" + std::to_string(s)), player = s; }
    int speedStatus() const override { return speed; }
    void setSpeedStatus(int s) override { calls.push_back("speed=" + std::to_string(s)), speed = s; }
    int fromToStatus() const override { return fromTo; }
    void setSkipByIdleLoop(bool on) override { calls.push_back(on ? "idle=1" : "idle=0"); }
    void jumpToNextPoint() override { calls.push_back("next"); }
    void jumpToPreviousPoint() override { calls.push_back("previous"); }
    void skipBack() override { calls.push_back("skipBack"); }
    void stop() override { calls.push_back("Stop()"); }
    void fromPlay() override { calls.push_back("FromPlay()"); }
    void toPlay() override { calls.push_back("ToPlay()"); }
    void postCommand(int id) override { calls.push_back("post " + std::to_string(id)); }
    void refreshSongInformation() override { calls.push_back("songInfo"); }
    bool repeat() const override { return repeatOn; }
    int playerMode() const override { return mode; }
    void setRepeat(bool on) override { calls.push_back(on ? "repeat=1" : "repeat=0"), repeatOn = on; }
    void setPlayerMode(int m) override { calls.push_back("mode=" + std::to_string(m)), mode = m; }
    bool setFilePlayerTime(double s) override
    {
        // A refused seek is not logged, so such a case expects an empty list.
        if (!filePlayer)
            return false;
        char text[64];
        // Three decimals hide float rounding: a position summed or scaled in float, such as 10 *
        // 0.05f, still reads as 0.500.
        std::snprintf(text, sizeof text, "time=%.3f", s);
        calls.push_back(text);
        return true;
    }
    void setTimeBarDragValue(double x) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "drag=%.3f", x);
        calls.push_back(text);
        bar = float(x);
    }
    float timeBarPosition() override { return bar; }
    void setDraggingSource(int s) override { calls.push_back("source=" + std::to_string(s)); }
    void skipByTimeBar(double x) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "bar=%.3f", x);
        calls.push_back(text);
    }
};

// The parameters belong to the manager, which TearDown deletes, so a test looks each address up
// afresh. Int() dereferences the result unchecked and needs an address that SetUp registered.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
int Int(const std::string& address) { return P(address)->GetValue().intValue; }

// Records what reaches the recorder's status parameter (its state machine comes later).
struct RecorderProbe : ParameterBase::Listener {
    // Reads the value at the moment of the notification, so a request that set the recorder twice
    // would leave two entries here.
    void ParameterValueChanged(ParameterBase* p) override { seen.push_back(p->GetValue().intValue); }
    std::vector<int> seen;
};

class PlayerControlTest : public ::testing::Test {
protected:
    // The parameters have to exist before the probe can be attached to one of them. The hooks go
    // in last, so whatever the setup calls do cannot show up in hooks.calls.
    void SetUp() override
    {
        TransportParameter::setup();
        PlayerInformationParameter::setup();
        RecorderInformationParameter::setup();
        P(RecorderInformationParameter::kID_RecorderStatus)->AddListener(&probe);
        previous = setPlayerControlHooks(&hooks);
    }
    // The hooks and the probe are members of the fixture and end with it, so both are detached
    // here. The manager goes last because removing the probe still looks up the recorder status
    // through it.
    void TearDown() override
    {
        setPlayerControlHooks(previous);
        P(RecorderInformationParameter::kID_RecorderStatus)->RemoveListener(&probe);
        THParameterManager::deleteInstance();
    }
    // Puts the recorder into a starting state. Setting it notifies the probe as well, so the
    // record is cleared and what follows shows just what the request under test wrote.
    void SetRecorder(int status)
    {
        P(RecorderInformationParameter::kID_RecorderStatus)->SetValue(ParameterValue(status));
        probe.seen.clear();
    }
    Hooks hooks;
    RecorderProbe probe;
    PlayerControlHooks* previous = nullptr;
};

TEST_F(PlayerControlTest, ParametersInTableOrder)
{
    struct Row {
        std::string address;
        int type;
        int min, max, value;
        bool always;
    };
    using D = ParameterDescriptor;
    // The enable flags start in two groups: Stop, PlayPause, Rec and InputMonitor at 1, and Fwd,
    // Rew, FromPlay, ToPlay and Divide at 0 until a refresh finds a valid song.
    // EnableFlagsFollowTheCurrentSong tests the switch.
    const std::vector<Row> transport = {
        {"Transport/FwdClick", D::TYPE_EXECUTE, 0, 1, 0, false},       {"Transport/FwdLongPress", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Transport/Fwd/Enable", D::TYPE_ONOFF, 0, 1, 0, false},       {"Transport/RewClick", D::TYPE_EXECUTE, 0, 1, 0, false},
        {"Transport/RewLongPress", D::TYPE_ONOFF, 0, 1, 0, false},     {"Transport/Rew/Enable", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Transport/Stop", D::TYPE_EXECUTE, 0, 1, 0, false},           {"Transport/Stop/Enable", D::TYPE_ONOFF, 0, 1, 1, false},
        {"Transport/PlayPause", D::TYPE_EXECUTE, 0, 1, 0, false},      {"Transport/PlayPause/Enable", D::TYPE_ONOFF, 0, 1, 1, false},
        {"Transport/FromPlay", D::TYPE_EXECUTE, 0, 1, 0, false},       {"Transport/FromPlay/Enable", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Transport/ToPlay", D::TYPE_EXECUTE, 0, 1, 0, false},         {"Transport/ToPlay/Enable", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Transport/Divide", D::TYPE_EXECUTE, 0, 1, 0, false},         {"Transport/Divide/Enable", D::TYPE_ONOFF, 0, 1, 0, false},
        {"Transport/Rec", D::TYPE_EXECUTE, 0, 1, 0, false},            {"Transport/Rec/Enable", D::TYPE_ONOFF, 0, 1, 1, false},
        {"Transport/InputMonitor", D::TYPE_EXECUTE, 0, 1, 0, false},   {"Transport/InputMonitor/Enable", D::TYPE_ONOFF, 0, 1, 1, false},
    };
    for (const Row& r : transport) {
        THParameter* p = P(r.address);
        // ASSERT leaves the test at once, which keeps the lines below from dereferencing a null
        // pointer.
        ASSERT_NE(p, nullptr) << r.address;
        EXPECT_EQ(p->GetParameterType(), r.type) << r.address;
        EXPECT_EQ(p->GetMinValue().intValue, r.min) << r.address;
        EXPECT_EQ(p->GetMaxValue().intValue, r.max) << r.address;
        EXPECT_EQ(p->GetValue().intValue, r.value) << r.address;
        EXPECT_EQ(p->alwaysNotify, r.always) << r.address;
    }
    struct Info {
        std::string address;
        int type;
        Strings choices;
        // Compared for lists and on/off parameters alone; the 0 in the text and float rows is not
        // checked.
        int max;
        bool always;
    };
    const std::vector<Info> info = {
        {"PlayerInformation/PlayerStatus", D::TYPE_STRINGLIST, {"Playing", "Pause", "Stop"}, 2, false},
        {"PlayerInformation/PlayerSpeedStatus", D::TYPE_STRINGLIST, {"Normal", "FastForwarding", "Rewinding"}, 3, false},
        {"PlayerInformation/FromToPlayStatus", D::TYPE_STRINGLIST, {"None", "FromPlay", "ToPlay"}, 3, false},
        {"PlayerInformation/Repeat", D::TYPE_STRINGLIST, {"RepeatOff", "RepeatAll", "RepeatSingle"}, 2, false},
        {"PlayerInformation/Shuffle", D::TYPE_STRINGLIST, {"ShuffleOff", "ShuffleAll"}, 1, false},
        {"PlayerInformation/CurrentTime", D::TYPE_STRING, {}, 0, true},
        {"PlayerInformation/ChangeTime", D::TYPE_STRING, {}, 0, true},
        {"PlayerInformation/CurrentTimeBarPosition", D::TYPE_FLOAT, {}, 0, false},
        {"PlayerInformation/ChangeTimeBarPosition", D::TYPE_FLOAT, {}, 0, true},
        {"PlayerInformation/TimeBarPosition/isDragging", D::TYPE_ONOFF, {}, 1, false},
        {"PlayerInformation/TimeBarPosition/isMouseDown", D::TYPE_ONOFF, {}, 1, false},
    };
    for (const Info& r : info) {
        THParameter* p = P(r.address);
        ASSERT_NE(p, nullptr) << r.address;
        EXPECT_EQ(p->GetParameterType(), r.type) << r.address;
        EXPECT_EQ(p->alwaysNotify, r.always) << r.address;
        if (r.type == D::TYPE_STRINGLIST || r.type == D::TYPE_ONOFF) {
            EXPECT_EQ(p->GetMaxValue().intValue, r.max) << r.address;
        }
        // An empty list in a row means there are no choices to compare, not that the parameter
        // must have none.
        if (!r.choices.empty()) {
            Strings choices;
            p->GetTextChoices(choices);
            EXPECT_EQ(choices, r.choices) << r.address;
        }
    }
    EXPECT_EQ(Int("PlayerInformation/PlayerStatus"), 2);
    EXPECT_STREQ(P("PlayerInformation/CurrentTime")->GetValue().stringValue, "00:00:00.000");
    EXPECT_STREQ(P("PlayerInformation/ChangeTime")->GetMaxValue().stringValue, "99:59:59.999");
    EXPECT_EQ(P("PlayerInformation/ChangeTimeBarPosition")->GetMaxValue().floatValue, 1.0f);
}

// Every transport request under the states that decide it.
TEST_F(PlayerControlTest, TransportRequestsAsATable)
{
    // One request under one state. The calls to the host and the writes to the recorder are kept
    // in two lists, so a case fixes the order within each but not between them: "rec from stop,
    // paused song" does not tell whether Stop() precedes the recorder's 2.
    struct Case {
        const char* name;
        std::string address;
        int value;  // -1: execute
        // Changes a freshly reset Hooks, so a case names just what differs from the paused
        // default.
        std::function<void(Hooks&)> state;
        // Recorder status as the cases use it: 0 stopped, 1 standby, 2 recording, 3 input
        // monitoring.
        int recorderBefore;
        Strings calls;
        std::vector<int> recorder;  // what the recorder status was set to
    };
    // Stop, PlayPause, Rec and InputMonitor look at the recorder. PlayPause turns recording into
    // standby (2 to 1), standby into recording (1 to 2) and ends monitoring (3 to 0); with the
    // recorder stopped it posts command 35, even under an open dialog. Rec starts from 0 or 3 and
    // ends 1 or 2. InputMonitor starts from 0 and ends 2 or 3. Stop returns an active recorder to
    // 0 even without a song, but an open dialog blocks it. Starting from a paused or playing song
    // also calls Stop().
    const std::vector<Case> cases = {
        {"fwd click", "Transport/FwdClick", -1, [](Hooks&) {}, 0, {"next"}, {}},
        {"fwd click, no song", "Transport/FwdClick", -1, [](Hooks& h) { h.song = false; }, 0, {}, {}},
        {"fwd click, dialog", "Transport/FwdClick", -1, [](Hooks& h) { h.dialog = true; }, 0, {}, {}},
        {"fwd press", "Transport/FwdLongPress", 1, [](Hooks&) {}, 0, {"speed=1"}, {}},
        {"fwd press, no song", "Transport/FwdLongPress", 1, [](Hooks& h) { h.song = false; }, 0, {}, {}},
        {"fwd press, dialog", "Transport/FwdLongPress", 1, [](Hooks& h) { h.dialog = true; }, 0, {}, {}},
        {"rew press", "Transport/RewLongPress", 1, [](Hooks&) {}, 0, {"speed=2"}, {}},
        {"rew click, paused", "Transport/RewClick", -1, [](Hooks&) {}, 0, {"previous"}, {}},
        {"rew click, playing", "Transport/RewClick", -1, [](Hooks& h) { h.player = 0; }, 0, {"previous"}, {}},
        {"rew click, fast forwarding", "Transport/RewClick", -1, [](Hooks& h) { h.player = 0, h.speed = 1; }, 0, {}, {}},
        {"rew click, rewinding", "Transport/RewClick", -1, [](Hooks& h) { h.player = 0, h.speed = 2; }, 0, {"speed=0"}, {}},
        {"rew click, stopped", "Transport/RewClick", -1, [](Hooks& h) { h.player = 2; }, 0, {"skipBack"}, {}},
        {"rew click, no song", "Transport/RewClick", -1, [](Hooks& h) { h.song = false; }, 0, {}, {}},
        {"rew click, dialog", "Transport/RewClick", -1, [](Hooks& h) { h.dialog = true; }, 0, {}, {}},
        {"stop", "Transport/Stop", -1, [](Hooks&) {}, 0, {"Stop()"}, {}},
        {"stop, monitoring, no song", "Transport/Stop", -1, [](Hooks& h) { h.song = false; }, 3, {}, {0}},
        {"stop, recording", "Transport/Stop", -1, [](Hooks&) {}, 2, {"Stop()"}, {0}},
        {"stop, dialog", "Transport/Stop", -1, [](Hooks& h) { h.dialog = true; }, 3, {}, {}},
        {"play/pause, stopped recorder", "Transport/PlayPause", -1, [](Hooks&) {}, 0, {"post 35"}, {}},
        {"play/pause, recording", "Transport/PlayPause", -1, [](Hooks&) {}, 2, {}, {1}},
        {"play/pause, standby", "Transport/PlayPause", -1, [](Hooks&) {}, 1, {}, {2}},
        {"play/pause, monitoring", "Transport/PlayPause", -1, [](Hooks&) {}, 3, {}, {0}},
        {"play/pause, dialog", "Transport/PlayPause", -1, [](Hooks& h) { h.dialog = true; }, 0, {"post 35"}, {}},
        {"from play", "Transport/FromPlay", -1, [](Hooks&) {}, 0, {"FromPlay()"}, {}},
        {"from play, no song", "Transport/FromPlay", -1, [](Hooks& h) { h.song = false; }, 0, {}, {}},
        {"from play, dialog", "Transport/FromPlay", -1, [](Hooks& h) { h.dialog = true; }, 0, {}, {}},
        {"to play", "Transport/ToPlay", -1, [](Hooks&) {}, 0, {"ToPlay()"}, {}},
        {"divide", "Transport/Divide", -1, [](Hooks& h) { h.dialog = true, h.song = false; }, 0, {"post 18"}, {}},
        {"rec from stop, paused song", "Transport/Rec", -1, [](Hooks&) {}, 0, {"Stop()"}, {2}},
        {"rec from monitoring", "Transport/Rec", -1, [](Hooks& h) { h.player = 2; }, 3, {}, {2}},
        {"rec while recording", "Transport/Rec", -1, [](Hooks& h) { h.player = 2; }, 2, {}, {0}},
        {"rec in standby, dialog", "Transport/Rec", -1, [](Hooks& h) { h.player = 2, h.dialog = true; }, 1, {}, {0}},
        {"input monitor from stop", "Transport/InputMonitor", -1, [](Hooks& h) { h.player = 2; }, 0, {}, {3}},
        {"input monitor, playing song", "Transport/InputMonitor", -1, [](Hooks& h) { h.player = 0; }, 0, {"Stop()"}, {3}},
        {"input monitor while recording", "Transport/InputMonitor", -1, [](Hooks& h) { h.player = 2; }, 2, {}, {0}},
        {"input monitor while monitoring", "Transport/InputMonitor", -1, [](Hooks& h) { h.player = 2; }, 3, {}, {0}},
    };
    for (const Case& c : cases) {
        // Assigning into the same object resets the state while its address, which
        // setPlayerControlHooks() was given, stays valid.
        hooks = Hooks();
        c.state(hooks);
        SetRecorder(c.recorderBefore);
        // Consecutive press cases share one parameter, which the case before left at 1. Going back
        // to 0 first makes the coming 1 a real change; the calls this release causes are thrown
        // away on the next line.
        P(c.address)->SetValue(ParameterValue(0));
        hooks.calls.clear();
        if (c.value < 0)
            P(c.address)->Execute();
        else
            P(c.address)->SetValue(ParameterValue(c.value));
        EXPECT_EQ(hooks.calls, c.calls) << c.name;
        EXPECT_EQ(probe.seen, c.recorder) << c.name;
    }
}

// Releasing a long press always ends the wind: also when the song went away or a window
// opened while the button was held.
TEST_F(PlayerControlTest, ReleasingALongPressAlwaysEndsTheWind)
{
    // Both buttons must behave alike, although their presses set different speeds (1 and 2).
    for (const char* address : {"Transport/FwdLongPress", "Transport/RewLongPress"}) {
        // Variant 0 changes nothing while the button is held, 1 takes the song away, 2 opens a
        // dialog.
        for (int variant = 0; variant < 3; ++variant) {
            hooks = Hooks();
            // The press comes before the state changes, because a press without a song or under a
            // dialog is refused and there would be no wind to end.
            P(address)->SetValue(ParameterValue(1));
            if (variant == 1)
                hooks.song = false;
            if (variant == 2)
                hooks.dialog = true;
            hooks.calls.clear();
            P(address)->SetValue(ParameterValue(0));
            // The idle-loop skip is switched off before the speed returns to normal, and this is
            // expected although the press itself never switched it on. The inner parentheses are
            // needed since the preprocessor would split the macro's arguments at the comma inside
            // the braces.
            EXPECT_EQ(hooks.calls, (Strings{"idle=0", "speed=0"})) << address << " " << variant;
            EXPECT_EQ(hooks.speed, 0);
        }
    }
}

TEST_F(PlayerControlTest, EnableFlagsFollowTheCurrentSong)
{
    const Strings four = {"Transport/Fwd/Enable", "Transport/Rew/Enable", "Transport/FromPlay/Enable",
                          "Transport/ToPlay/Enable"};
    for (const auto& a : four)
        EXPECT_EQ(Int(a), 0) << a;
    // The flags do not move by themselves when the host's song changes; these calls publish its
    // state.
    TransportParameter::refreshTransportEnable();
    TransportParameter::refreshDivideEnable();
    for (const auto& a : four)
        EXPECT_EQ(Int(a), 1) << a;
    EXPECT_EQ(Int("Transport/Divide/Enable"), 1);
    // The song still exists here (song stays true) but is not valid, which is enough to clear the
    // five flags.
    hooks.valid = false;
    TransportParameter::refreshTransportEnable();
    TransportParameter::refreshDivideEnable();
    for (const auto& a : four)
        EXPECT_EQ(Int(a), 0) << a;
    EXPECT_EQ(Int("Transport/Divide/Enable"), 0);
    // These four stay at 1 through both refreshes: their requests also serve the recorder or, like
    // PlayPause, go through without asking for a song.
    for (const char* a : {"Transport/Stop/Enable", "Transport/PlayPause/Enable", "Transport/Rec/Enable",
                          "Transport/InputMonitor/Enable"})
        EXPECT_EQ(Int(a), 1) << a;
}

// Two parameters are folded into the host's repeat flag and player mode, and refresh() unfolds
// them again.
TEST_F(PlayerControlTest, RepeatAndShuffle)
{
    struct Case {
        int repeat, shuffle;
        bool on;
        int mode;
    };
    // Repeat is on for any repeat choice but 0. For the mode, RepeatSingle wins and gives 0
    // whatever shuffle says; otherwise shuffle gives 2 and no shuffle gives 1. So {2, 1} ends as
    // repeat on with mode 0, and {0, 1} as repeat off with mode 2.
    const std::vector<Case> cases = {{0, 0, false, 1}, {1, 0, true, 1}, {2, 0, true, 0},
                                     {0, 1, false, 2}, {1, 1, true, 2}, {2, 1, true, 0}};
    for (const Case& c : cases) {
        P("PlayerInformation/Repeat")->SetValue(ParameterValue(c.repeat));
        P("PlayerInformation/Shuffle")->SetValue(ParameterValue(c.shuffle));
        // Set both again through one listener so the pair is read whole.
        P("PlayerInformation/Shuffle")->SetValue(ParameterValue(1 - c.shuffle));
        P("PlayerInformation/Shuffle")->SetValue(ParameterValue(c.shuffle));
        EXPECT_EQ(hooks.repeatOn, c.on) << c.repeat << "," << c.shuffle;
        EXPECT_EQ(hooks.mode, c.mode) << c.repeat << "," << c.shuffle;
    }
    // refresh publishes the host's state: repeat on with mode 2 is RepeatAll + ShuffleAll.
    hooks.repeatOn = true, hooks.mode = 2;
    PlayerInformationParameter::refresh();
    EXPECT_EQ(Int("PlayerInformation/Repeat"), 1);
    EXPECT_EQ(Int("PlayerInformation/Shuffle"), 1);
    // Publishing writes the same parameters whose changes drive the host, so the host's state has
    // to come through the refresh unaltered.
    EXPECT_TRUE(hooks.repeatOn);
    EXPECT_EQ(hooks.mode, 2);
    // Mode 0 has no room for shuffle: the pairs {2, 0} and {2, 1} both lead to it, and the refresh
    // publishes it as RepeatSingle with ShuffleOff.
    hooks.repeatOn = true, hooks.mode = 0;
    PlayerInformationParameter::refresh();
    EXPECT_EQ(Int("PlayerInformation/Repeat"), 2);
    EXPECT_EQ(Int("PlayerInformation/Shuffle"), 0);
    EXPECT_EQ(hooks.mode, 0);
}

// A text written to ChangeTime becomes a seek in seconds. After a successful seek a stopped player
// is set to paused, while a playing or paused one keeps its status.
TEST_F(PlayerControlTest, SeekingByTimeText)
{
    struct Case {
        std::string text;
        std::function<void(Hooks&)> state;
        Strings calls;
    };
    // 1:02.5 is 1 * 60 + 2.5 = 62.5 s, and 99:59:59.999 is 99 * 3600 + 59 * 60 + 59.999 =
    // 359999.999 s. Text without a usable time, a negative one and a run of 10000 digits all seek
    // to 0 rather than being ignored. An export or a from/to play blocks the seek altogether. The
    // first two cases write the same text in a row and both expect a seek, so an unchanged value
    // must still reach the listener.
    const std::vector<Case> cases = {
        {"1:02.5", [](Hooks&) {}, {"time=62.500"}},
        {"1:02.5", [](Hooks& h) { h.player = 2; }, {"time=62.500", "player=1"}},
        {"00:00:01.5", [](Hooks& h) { h.player = 0; }, {"time=1.500"}},
        {"ab", [](Hooks&) {}, {"time=0.000"}},
        {"", [](Hooks&) {}, {"time=0.000"}},
        {"-1", [](Hooks&) {}, {"time=0.000"}},
        {"99:59:59.999", [](Hooks&) {}, {"time=359999.999"}},
        {std::string(10000, '9'), [](Hooks&) {}, {"time=0.000"}},
        {"1:02.5", [](Hooks& h) { h.exportingNow = true; }, {}},
        {"1:02.5", [](Hooks& h) { h.fromTo = 1; }, {}},
        {"1:02.5", [](Hooks& h) { h.filePlayer = false, h.player = 2; }, {}},
    };
    for (const Case& c : cases) {
        hooks = Hooks();
        c.state(hooks);
        P("PlayerInformation/ChangeTime")->SetValue(ParameterValue(c.text.c_str()));
        // Cutting the label to 20 characters keeps the 10000-digit text out of a failure message.
        EXPECT_EQ(hooks.calls, c.calls) << c.text.substr(0, 20);
    }
}

TEST_F(PlayerControlTest, TimeBarDragSeeksOnceAtRelease)
{
    // Picks out the real seeks, logged by skipByTimeBar(), and leaves the drag and source calls
    // aside. rfind with position 0 can match at the start alone, so it is a prefix test. The hooks
    // are read anew at each call, so the lambda also works after they are reset.
    auto skips = [&] {
        Strings out;
        for (const auto& call : hooks.calls)
            if (call.rfind("bar=", 0) == 0)
                out.push_back(call);
        return out;
    };
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(1));
    // Ten positions from 0.05 to 0.5; the release must seek to the last one and not replay the
    // others.
    for (int i = 1; i <= 10; ++i)
        P("PlayerInformation/ChangeTimeBarPosition")->SetValue(ParameterValue(float(i) * 0.05f));
    EXPECT_TRUE(skips().empty()) << "nothing moves while held";
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(0));
    EXPECT_EQ(skips(), Strings{"bar=0.500"});

    // Positions that are no number are dropped: the last real one is where the release goes.
    hooks = Hooks();
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(1));
    P("PlayerInformation/ChangeTimeBarPosition")->SetValue(ParameterValue(0.3f));
    // Neither NaN nor infinity may replace the 0.3 the host already holds, since the release reads
    // its target from there.
    P("PlayerInformation/ChangeTimeBarPosition")->SetValue(ParameterValue(std::nanf("")));
    P("PlayerInformation/ChangeTimeBarPosition")->SetValue(ParameterValue(INFINITY));
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(0));
    EXPECT_EQ(skips(), Strings{"bar=0.300"});

    hooks = Hooks();
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(1));
    P("PlayerInformation/ChangeTimeBarPosition")->SetValue(ParameterValue(0.75f));
    // The player stops while the button is held, so the status that counts is the one at release.
    hooks.player = 2;
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(0));
    // The full sequence: source 2 while held, the dragged position, then the skip with source 0
    // set both before and after it. The change from stopped to paused follows the skip, as it does
    // after a seek by text.
    EXPECT_EQ(hooks.calls, (Strings{"source=2", "drag=0.750", "source=0", "bar=0.750", "source=0", "player=1"}));

    // A negative position (the host's, not the clamped parameter's) is ignored at release.
    hooks = Hooks();
    // No position is dragged between press and release, so the planted -0.5 is what the release
    // finds.
    hooks.bar = -0.5f;
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(1));
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(0));
    // Without a skip, source 0 is set once; the dragging source is given back even though nothing
    // moves.
    EXPECT_EQ(hooks.calls, (Strings{"source=2", "source=0"}));

    // Nothing during an export or play-from.
    hooks = Hooks();
    hooks.exportingNow = true;
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(1));
    P("PlayerInformation/ChangeTimeBarPosition")->SetValue(ParameterValue(0.5f));
    P("PlayerInformation/TimeBarPosition/isMouseDown")->SetValue(ParameterValue(0));
    // During an export the dragged 0.5 does not reach the host at all: there is no "drag=" entry,
    // and the release does not skip. The source still goes to 2 and back to 0.
    EXPECT_EQ(hooks.calls, (Strings{"source=2", "source=0"}));
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_player_control
