// The volume slider (its playback and DAC-input laws, the switch between them, the DAC's gain
// reports) and the mark module (its lines, selection, recording marks and edit requests),
// against hooks that stand in for the host, the DAC's control and the song library.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "MasterVolumeParameter.h"
#include "THParameterManager.h"
#include "module/MarkParameter.h"
#include "module/ParameterModules.h"

namespace th_test_tonehaven_parameter_mark_volume {

namespace {

using Strings = std::vector<std::string>;
using MV = MasterVolumeParameter;
using MP = MarkParameter;
// The byte 0x1E parts the fields inside one list line: fraction, selection flag, mark name and
// time. The tests build their expected lines with it, and also put it in front of a time text.
const std::string RS(1, '\x1e');

// Looks the address up through the manager's id on each call, so no pointer is kept across tests,
// whose TearDown deletes the manager. The helpers below dereference the result unchecked: the
// fixture's setup must have registered the address first.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
void Set(const std::string& address, ParameterValue v) { P(address)->SetValue(v); }
void Exec(const std::string& address) { P(address)->Execute(); }
int Int(const std::string& address) { return P(address)->GetValue().intValue; }
float Float(const std::string& address) { return P(address)->GetValue().floatValue; }
// Goes by the value's tag, so a parameter that holds a number yields an empty string and fails the
// comparison, instead of being read as text.
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING ? v.stringValue : "";
}
// The list parameter's text choices are the mark lines. They are fetched anew on each call, so a
// test sees the list as the module has it after the last request.
Strings Lines()
{
    Strings lines;
    P(MP::kID_MarkList)->GetTextChoices(lines);
    return lines;
}

// ---- volume ----------------------------------------------------------------------------------

struct VolumeHooks : MV::Hooks {
    // Both lists grow until a test clears them, so their sizes tell how many calls a step caused,
    // not merely what the last one carried.
    std::vector<float> dB;
    std::vector<int> gains;
    bool dac = true, recordingNow = false;
    void setMasterVolume(float value) override { dB.push_back(value); }
    bool inputIsDac() const override { return dac; }
    void sendInputGain(int gain) override { gains.push_back(gain); }
    bool recording() const override { return recordingNow; }
};

// The hooks object is a member of the fixture and dies with each test, while the class under test
// keeps its state in statics. SetUp therefore writes both stored volumes anew and TearDown
// detaches the hooks.
class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static positions would otherwise carry over from the test before. They are written ahead
        // of setup, after which the slider is expected at the playback position 1.0.
        MV::playbackVolume = 1.0f;
        MV::inputVolume = 0.35f;
        MV::setup();
        // Attached after setup, so the call lists hold nothing from registration and start empty
        // for the test.
        MV::setHooks(&hooks);
    }
    void TearDown() override
    {
        MV::setHooks(nullptr);
        MV::setInputGainHandler(nullptr);
        THParameterManager::deleteInstance();
    }
    VolumeHooks hooks;
};

TEST_F(VolumeTest, RegistersThreeParametersAndThePlaybackLawReachesTheHostEachTime)
{
    EXPECT_FLOAT_EQ(Float(MV::kID_Volume), 1.0f);
    EXPECT_TRUE(P(MV::kID_Volume)->alwaysNotify);
    EXPECT_EQ(Text(MV::kID_VolumeText), "--");
    EXPECT_EQ(P(MV::kID_InputVisible)->type, ParameterDescriptor::TYPE_ONOFF);
    EXPECT_EQ(Int(MV::kID_InputVisible), 0);

    struct Case {
        float v, dB;
        const char* text;
    };
    // The text is the level rounded to one decimal, -7.2642 becoming "-7.3dB". Position 0 is a
    // case of its own: the host gets -200 dB and the text is "Mute".
    const Case cases[] = {{0.0f, -200.0f, "Mute"}, {0.5f, -7.2642f, "-7.3dB"}, {1.0f, 0.0f, "0.0dB"},
                          {0.05f, -20.9487f, "-20.9dB"}};
    for (const Case& c : cases) {
        hooks.dB.clear();
        Set(MV::kID_Volume, c.v);
        ASSERT_EQ(hooks.dB.size(), 1u) << c.v;
        EXPECT_NEAR(hooks.dB[0], c.dB, 1e-3) << c.v;
        EXPECT_EQ(Text(MV::kID_VolumeText), c.text);
        EXPECT_FLOAT_EQ(MV::playbackVolume, c.v);
    }
    // An equal value set again still reaches the host (and the text).
    Set(MV::kID_VolumeText, "stale");
    Set(MV::kID_Volume, 1.0f);
    // The list was last cleared before the 0.05 case, which left one call in it. The call made
    // here is the second.
    EXPECT_EQ(hooks.dB.size(), 2u);
    EXPECT_EQ(Text(MV::kID_VolumeText), "0.0dB");
    // The hooks report a DAC as input all along, yet no gain was sent: the slider's mode decides
    // where a move goes, not the device alone.
    EXPECT_TRUE(hooks.gains.empty());
}

TEST_F(VolumeTest, OnTheDacTheSliderSendsTheInputGainAndSwitchesBack)
{
    Set(MV::kID_Volume, 0.5f);
    // False asks for the input gain on the slider. It takes effect because the hooks name a DAC as
    // input; the end of this test makes the same call without one and the mode stays.
    MV::switchVolume(false);
    EXPECT_FALSE(MV::playbackSliderMode);
    EXPECT_EQ(Int(MV::kID_InputVisible), 1);
    EXPECT_FLOAT_EQ(MV::playbackVolume, 0.5f);
    EXPECT_FLOAT_EQ(Float(MV::kID_Volume), 0.35f);
    ASSERT_EQ(hooks.gains.size(), 1u);  // the stored input position went to the DAC
    struct Case {
        float v;
        int gain;
        const char* text;
    };
    // A gain step is half a dB: the level is (gain - 1) * 0.5 - 95, so 254 gives 31.5 and 167
    // gives -12.0. Position 0.2 to the power 1/2.5 is about 0.525, which is 96 of the 183 steps
    // above 71, hence 167. The last two cases send the same gain 71 but differ in text: "Mute"
    // belongs to position 0, not to the lowest gain.
    const Case cases[] = {{1.0f, 254, "31.5dB"}, {0.2f, 167, "-12.0dB"}, {1e-6f, 71, "-60.0dB"}, {0.0f, 71, "Mute"}};
    for (const Case& c : cases) {
        hooks.gains.clear();
        Set(MV::kID_Volume, c.v);
        EXPECT_EQ(hooks.gains, std::vector<int>{c.gain}) << c.v;
        EXPECT_EQ(Text(MV::kID_VolumeText), c.text) << c.v;
    }
    // A count taken before the move, because the playback list was not cleared since the first
    // step of this test.
    const size_t playbackCalls = hooks.dB.size();
    // This move also leaves 0.2 as the input position, which the checks after switching back
    // expect in the stored input volume.
    Set(MV::kID_Volume, 0.2f);
    EXPECT_EQ(hooks.dB.size(), playbackCalls) << "the input gain is no master volume";
    MV::switchVolume(false);  // already so: nothing
    EXPECT_FLOAT_EQ(Float(MV::kID_Volume), 0.2f);

    MV::switchVolume(true);
    EXPECT_TRUE(MV::playbackSliderMode);
    // Each mode keeps its own position: 0.2 is stored for the input, and the slider returns to the
    // 0.5 it had before the first switch, with the text of the playback law.
    EXPECT_FLOAT_EQ(MV::inputVolume, 0.2f);
    EXPECT_FLOAT_EQ(Float(MV::kID_Volume), 0.5f);
    EXPECT_EQ(Int(MV::kID_InputVisible), 0);
    EXPECT_EQ(Text(MV::kID_VolumeText), "-7.3dB");

    // Any other device: the slider stays the playback volume.
    hooks.dac = false;
    hooks.gains.clear();
    MV::switchVolume(false);
    EXPECT_TRUE(MV::playbackSliderMode);
    EXPECT_EQ(Int(MV::kID_InputVisible), 0);
    EXPECT_FLOAT_EQ(Float(MV::kID_Volume), 0.5f);
    EXPECT_TRUE(hooks.gains.empty());
}

TEST_F(VolumeTest, TheDacsReportsSkipTheFirstAndMoveTheSliderOnlyWhileRecordingWithoutEcho)
{
    MV::switchVolume(false);
    hooks.recordingNow = true;
    // Switching to the input sent the stored position to the DAC. Without this clear that gain
    // would break the check below that reports send nothing.
    hooks.gains.clear();
    MV::updateInputGainValue(200);  // the first report after start
    EXPECT_FLOAT_EQ(MV::inputVolume, 0.35f);
    EXPECT_TRUE(MV::enableUpdateInputVolume);

    struct Case {
        int gain;
        float position;
        const char* text;
    };
    // A reported gain becomes a position by the inverse law: (167 - 71) / 183 to the power 2.5 is
    // about 0.199. Gains outside 71 to 254 are clamped to the nearer end, so 70 and -5 mute and
    // INT_MAX shows the top. Here 71 reads "Mute", since it maps to position 0 exactly.
    const Case cases[] = {{254, 1.0f, "31.5dB"}, {167, std::pow(96.0f / 183.0f, 2.5f), "-12.0dB"},
                          {71, 0.0f, "Mute"}, {70, 0.0f, "Mute"}, {-5, 0.0f, "Mute"}, {255, 1.0f, "31.5dB"},
                          {INT_MAX, 1.0f, "31.5dB"}};
    for (const Case& c : cases) {
        MV::updateInputGainValue(c.gain);
        EXPECT_NEAR(MV::inputVolume, c.position, 1e-4) << c.gain;
        EXPECT_NEAR(Float(MV::kID_Volume), c.position, 1e-4) << c.gain;
        EXPECT_EQ(Text(MV::kID_VolumeText), c.text) << c.gain;
        // Sending must be on again after each report. If it stayed off, the user's move at the end
        // of this test would never reach the DAC.
        EXPECT_TRUE(MV::enableSendVolume);
    }
    EXPECT_TRUE(hooks.gains.empty()) << "a report is not sent back to the DAC";

    // Not recording: only the stored position changes.
    hooks.recordingNow = false;
    MV::updateInputGainValue(167);
    EXPECT_NEAR(MV::inputVolume, std::pow(96.0f / 183.0f, 2.5f), 1e-4);
    // The slider still stands where the INT_MAX case put it, while the stored position has already
    // followed the report.
    EXPECT_FLOAT_EQ(Float(MV::kID_Volume), 1.0f);
    // The user's next move goes out again.
    Set(MV::kID_Volume, 0.2f);
    // Exactly one gain since the clear at the start: neither the reports nor the one that arrived
    // outside recording added any.
    EXPECT_EQ(hooks.gains, std::vector<int>{167});
}

// Every gain the DAC can report, shown while recording, is the gain the same slider position
// sends: the text and the DAC agree.
TEST_F(VolumeTest, EveryReportedGainRoundTripsToTheSameGainAndText)
{
    MV::switchVolume(false);
    hooks.recordingNow = true;
    MV::updateInputGainValue(0);  // skipped
    // Starts one above the minimum, because the lowest gain shows "Mute" and not a level in dB.
    for (int gain = MV::kMinInputGain + 1; gain <= MV::kMaxInputGain; ++gain) {
        MV::updateInputGainValue(gain);
        char text[32];
        // Computed here from the gain alone, independently of the slider position: gain 200 gives
        // 99.5 - 95, so "4.5dB".
        std::snprintf(text, sizeof text, "%3.1fdB", (gain - 1) * 0.5 - 95.0);
        ASSERT_EQ(Text(MV::kID_VolumeText), text) << gain;
        hooks.gains.clear();
        // Writes back the very value the slider holds. It must still be sent although nothing
        // changed, and the float position must lead back to the same whole gain, with no slip to a
        // neighbouring step.
        Set(MV::kID_Volume, Float(MV::kID_Volume));
        ASSERT_EQ(hooks.gains, std::vector<int>{gain});
    }
}

TEST_F(VolumeTest, NotFiniteVolumesAreClampedOntoTheSlider)
{
    // The fixture starts in playback mode, so the first pass switches nothing; the second runs the
    // same values through the input law.
    for (const bool playback : {true, false}) {
        MV::switchVolume(playback);
        for (const float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -1.0f, 7.0f}) {
            hooks.dB.clear();
            hooks.gains.clear();
            Set(MV::kID_Volume, v);
            const float stored = Float(MV::kID_Volume);
            // Either end of the slider is accepted for each value. What counts is that nothing
            // between or outside the ends is stored, and the checks below ask the same of the
            // levels, gains and texts.
            EXPECT_TRUE(stored == 0.0f || stored == 1.0f) << v;
            for (const float dB : hooks.dB)
                EXPECT_TRUE(dB == -200.0f || dB == 0.0f) << v;
            for (const int gain : hooks.gains)
                EXPECT_TRUE(gain == 71 || gain == 254) << v;
            const std::string text = Text(MV::kID_VolumeText);
            EXPECT_TRUE(text == "Mute" || text == "0.0dB" || text == "31.5dB") << text;
        }
    }
}

// ---- marks -----------------------------------------------------------------------------------

// The host and the song library as the module sees them: the current song's marks, edited the
// way the library's actions edit them.
struct MarkHooks : MP::Hooks {
    // The tests write this state directly to play the host. A change becomes visible to the module
    // when it next asks, often through onSongChanged or refresh.
    State s;
    Strings calls;
    double seekedTo = -1.0;

    // The state is returned by value. A request for a fresh model is logged just for a stored
    // song, so the call lists show where the module asked for one; while recording or monitoring
    // the request leaves no trace.
    State state(bool reloadModel) override
    {
        if (reloadModel && !s.recording && !s.monitoring)
            calls.push_back("reload");
        return s;
    }
    bool addMark(uint64_t position, int& newIndex) override
    {
        // Logged before the duplicate check, so an addition that is refused still shows up in the
        // calls.
        calls.push_back("add " + std::to_string(position));
        // The marks stay ascending and unique: lower_bound finds the first mark not before the new
        // one, and an equal one there refuses the addition, leaving newIndex untouched.
        auto at = std::lower_bound(s.marks.begin(), s.marks.end(), position);
        if (at != s.marks.end() && *at == position)
            return false;
        newIndex = int(at - s.marks.begin());
        s.marks.insert(at, position);
        return true;
    }
    bool removeMarks(const std::vector<std::pair<uint64_t, uint64_t>>& chosen) override
    {
        std::string call = "remove";
        // Written as index@position, so a test can tell that the module named the right mark and
        // not just the right place in the list.
        for (const auto& [index, position] : chosen)
            call += " " + std::to_string(index) + "@" + std::to_string(position);
        calls.push_back(call);
        // Erases from the back so that the smaller indexes stay valid: of three marks, removing 0
        // and 2 takes 2 first and leaves the middle one. This needs the pairs in ascending order
        // and in range.
        for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
            s.marks.erase(s.marks.begin() + std::ptrdiff_t(it->first));
        return true;
    }
    bool removeAllMarks() override
    {
        calls.push_back("removeAll");
        s.marks.clear();
        return true;
    }
    bool moveMark(int index, uint64_t expected, uint64_t position, int& newIndex) override
    {
        calls.push_back("move " + std::to_string(index) + "@" + std::to_string(expected) + " to " +
                        std::to_string(position));
        // The old entry goes first, so the new index is counted among the remaining marks. The
        // expected position is logged but not compared.
        s.marks.erase(s.marks.begin() + index);
        auto at = std::lower_bound(s.marks.begin(), s.marks.end(), position);
        newIndex = int(at - s.marks.begin());
        s.marks.insert(at, position);
        return true;
    }
    void setPlayerSeconds(double seconds) override { seekedTo = seconds; }
};

class MarkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MP::setup();
        MP::setHooks(&hooks);
        // A stored 4 s song at 44100 Hz with marks at 1 s and 3 s.
        hooks.s.hasRecord = hooks.s.hasModel = hooks.s.filePlayer = true;
        // Rate, length and marks must agree, as the expected lines follow from them: 4 s at 44100
        // Hz are 176400 samples, and mark 132300 lies at 3 s, the fraction 0.750.
        hooks.s.songRate = 44100.0;
        hooks.s.songTotalSeconds = 4.0;
        hooks.s.songLengthSamples = 176400;
        hooks.s.marks = {44100, 132300};
        // The id tells a new song from a refresh of the same one: onSongChanged with an unchanged
        // id keeps the selection, with another id it selects mark 0.
        hooks.s.recordID = 1;
        MP::onSongChanged();
    }
    void TearDown() override
    {
        MP::setHooks(nullptr);
        THParameterManager::deleteInstance();
    }
    // Turns the fixture's song into a 10 s recording at 48000 Hz and adds marks through the Add
    // parameter, as the interface would, in the order given.
    void Record(std::vector<uint64_t> marksBefore = {})
    {
        hooks.s.recording = true;
        hooks.s.recordingRate = 48000.0;
        hooks.s.recordingTotalSeconds = 10.0;
        MP::onSongChanged();  // the recording is shown: its own marks, empty
        for (const uint64_t p : marksBefore) {
            // Add takes its position from the transport time, so samples are turned into seconds
            // first: 96000 becomes 2.0 s, which the module turns back at the recording's rate.
            hooks.s.transportSeconds = double(p) / 48000.0;
            Exec(MP::kID_Add);
        }
    }
    MarkHooks hooks;
};

TEST_F(MarkTest, LinesShowFractionSelectionNumberAndTimeAndTheValueIsTheSingleSelection)
{
    EXPECT_EQ(Lines(), (Strings{"0.250" + RS + "1" + RS + "M001" + RS + "00:00:01.000",
                                "0.750" + RS + "0" + RS + "M002" + RS + "00:00:03.000"}));
    EXPECT_EQ(Int(MP::kID_MarkList), 0) << "a song change selects mark 0";
    Set(MP::kID_SelectSingle, 1);
    EXPECT_EQ(Lines(), (Strings{"0.250" + RS + "0" + RS + "M001" + RS + "00:00:01.000",
                                "0.750" + RS + "1" + RS + "M002" + RS + "00:00:03.000"}));
    EXPECT_EQ(Int(MP::kID_MarkList), 1);
    EXPECT_EQ(P(MP::kID_MarkList)->GetMaxValue().intValue, 1);
    Set(MP::kID_AddSelect, 0);
    // The list value can name one line, so it is -1 for several selected marks as well as for
    // none.
    EXPECT_EQ(Int(MP::kID_MarkList), -1) << "two selected";
    Set(MP::kID_Deselect, 0);
    EXPECT_EQ(Int(MP::kID_MarkList), 1);
    Exec(MP::kID_LotateAll);
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{0}));
    Exec(MP::kID_SelectAll);
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{0, 1}));
    Exec(MP::kID_DeselectAll);
    EXPECT_EQ(Int(MP::kID_MarkList), -1);
    MP::onCurrentMarkChanged(1);
    EXPECT_EQ(Int(MP::kID_MarkList), 1);

    // A song without marks still selects 0; without a current song the list is empty too.
    // The same song's panel refreshed (after an edit): the selection stays.
    MP::onSongChanged();
    EXPECT_EQ(Int(MP::kID_MarkList), 1);
    hooks.s.marks.clear();
    hooks.s.recordID = 2;
    MP::onSongChanged();
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Int(MP::kID_MarkList), 0);
    // The maximum is the number of lines less one, which makes it -1 for an empty list even though
    // the value is 0.
    EXPECT_EQ(P(MP::kID_MarkList)->GetMaxValue().intValue, -1);
    hooks.s.hasRecord = hooks.s.hasModel = false;
    MP::refresh();
    EXPECT_TRUE(Lines().empty());
    // A record without a loaded model: positions are shown, fraction and time at 0.
    hooks.s.hasRecord = true;
    hooks.s.marks = {44100};
    // Refresh keeps the selection of mark 0, hence the flag 1 in the line that follows.
    MP::refresh();
    EXPECT_EQ(Lines(), (Strings{"0.000" + RS + "1" + RS + "M001" + RS + "00:00:00.000"}));
}

TEST_F(MarkTest, AddSelectSetAddsTheLeadingNumbersToTheSelection)
{
    Set(MP::kID_SelectSingle, 1);
    // The leading digits count and the rest is dropped, so "5abc" names 5. Indexes are not held
    // against the number of marks here: 2 and 5 enter the selection although the song has two
    // marks.
    Strings texts = {"2", "5abc", "x", "-3", "99999999999999999999"};
    P(MP::kID_AddSelectSet)->ReceiveStringSet(texts);
    // "x" has no number: mark 0; negative and overlong numbers name no mark.
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{0, 1, 2, 5}));
    EXPECT_EQ(Int(MP::kID_MarkList), -1);
}

TEST_F(MarkTest, StoredSongEditsGoToTheLibraryAndNeverActOnAMarkNotSelected)
{
    hooks.s.transportSeconds = 2.0;
    Exec(MP::kID_Add);
    // 2.0 s at 44100 Hz is 88200, between the two stored marks. The index the hook hands back, 1,
    // becomes the whole selection.
    EXPECT_EQ(hooks.calls, Strings{"add 88200"});
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{1}));
    EXPECT_EQ(Lines().size(), 3u);

    // An index beyond the marks removes nothing, also beside valid ones.
    hooks.calls.clear();
    // Joins the valid mark 1 in the selection. One index out of range stops the whole removal, so
    // mark 1 stays too.
    Set(MP::kID_AddSelect, 7);
    Exec(MP::kID_Remove);
    EXPECT_TRUE(hooks.calls.empty());
    EXPECT_EQ(hooks.s.marks.size(), 3u);
    // The marks as shown are what the removal names.
    Set(MP::kID_SelectSingle, 0);
    Set(MP::kID_AddSelect, 2);
    Exec(MP::kID_Remove);
    EXPECT_EQ(hooks.calls, Strings{"remove 0@44100 2@132300"});
    EXPECT_EQ(hooks.s.marks, std::vector<uint64_t>{88200});
    EXPECT_TRUE(MP::getSelectedMarks().empty());

    // A move needs exactly one selected mark that the list shows.
    hooks.calls.clear();
    Set(MP::kID_ChangeCurrentMarkTime, "00:00:01.500");
    Set(MP::kID_SelectSingle, 3);
    Set(MP::kID_ChangeCurrentMarkTime, "00:00:01.000");
    // A change of time asks for the fresh model before it decides, so a refused move still leaves
    // a "reload". Add and Remove above log none.
    EXPECT_EQ(hooks.calls, (Strings{"reload", "reload"}));
    // A text that is no time moves nothing (it does not mean 0).
    Set(MP::kID_SelectSingle, 0);
    for (const char* text : {"abc", "--:--:--.---", "1:99:00", "00:00:01.5x"})
        Set(MP::kID_ChangeCurrentMarkTime, text);
    // The calls were not cleared since the two refused moves: those two and the four texts make
    // six.
    EXPECT_EQ(std::count(hooks.calls.begin(), hooks.calls.end(), std::string("reload")), 6);
    EXPECT_EQ(hooks.s.marks, std::vector<uint64_t>{88200});
    hooks.calls.clear();
    // The text may be a list line with its separators, of which the last field is read as the
    // time: 0.5 s at 44100 Hz is 22050.
    Set(MP::kID_ChangeCurrentMarkTime, (RS + RS + "0:00:00.5").c_str());
    EXPECT_EQ(hooks.calls, (Strings{"reload", "move 0@88200 to 22050"}));
    // Beyond the end: the song's length.
    hooks.calls.clear();
    Set(MP::kID_ChangeCurrentMarkTime, "99:59:59.999");
    EXPECT_EQ(hooks.calls, (Strings{"reload", "move 0@22050 to 176400"}));
    EXPECT_EQ(Int(MP::kID_MarkList), 0);

    hooks.calls.clear();
    Exec(MP::kID_RemoveAll);
    EXPECT_EQ(hooks.calls, Strings{"removeAll"});
    EXPECT_TRUE(Lines().empty());
    // Without a loaded model nothing is added.
    hooks.s.hasModel = false;
    hooks.calls.clear();
    Exec(MP::kID_Add);
    // Not even an "add" is logged: the module itself turns the request down before it reaches the
    // library.
    EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(MarkTest, ClickingALineSeeksThePlayerOnly)
{
    Set(MP::kID_MarkList, 1);
    EXPECT_DOUBLE_EQ(hooks.seekedTo, 3.0);
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{1}));
    // No seek goes to a negative time here, so -1.0 stands for "not called" in the checks below.
    hooks.seekedTo = -1.0;
    Set(MP::kID_MarkList, 9);  // clamped to the last line
    EXPECT_DOUBLE_EQ(hooks.seekedTo, 3.0);
    hooks.s.filePlayer = false;
    hooks.seekedTo = -1.0;
    Set(MP::kID_MarkList, 0);
    EXPECT_DOUBLE_EQ(hooks.seekedTo, -1.0);
    // A "reload" is allowed in the calls, so just the edits are ruled out. Searching backwards
    // from position 0 can match at the start alone, which makes rfind a prefix test.
    EXPECT_TRUE(std::none_of(hooks.calls.begin(), hooks.calls.end(),
                             [](const std::string& c) { return c.rfind("add", 0) == 0 || c.rfind("remove", 0) == 0; }));
}

TEST_F(MarkTest, RecordingMarksStayAscendingAndUnique)
{
    // Given out of order on purpose. The last one added, 240000, sorts to index 2 and is therefore
    // the selected mark.
    Record({96000, 48000, 240000});
    EXPECT_EQ(MP::getRecordingMarkers(), (std::vector<uint64_t>{48000, 96000, 240000}));
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{2}));
    MP::onSongChanged();  // the recording's panel refreshed: its marks stay
    EXPECT_EQ(MP::getRecordingMarkers().size(), 3u);
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{2}));
    hooks.s.transportSeconds = 1.0;
    Exec(MP::kID_Add);  // taken already: nothing
    EXPECT_EQ(MP::getRecordingMarkers().size(), 3u);
    EXPECT_EQ(Lines()[0], "0.100" + RS + "0" + RS + "M001" + RS + "00:00:01.000");
    EXPECT_TRUE(hooks.calls.empty()) << "the library is not touched while recording";

    // Move mark 0 beyond the recording's length: to its end; onto a taken position: merged.
    Set(MP::kID_SelectSingle, 0);
    // An hour is cut to the recording's 10 s, 480000 samples at 48000 Hz. The mark thereby passes
    // the other two, and the selection follows it to index 2.
    Set(MP::kID_ChangeCurrentMarkTime, "1:00:00");
    EXPECT_EQ(MP::getRecordingMarkers(), (std::vector<uint64_t>{96000, 240000, 480000}));
    EXPECT_EQ(MP::getSelectedMarks(), (std::set<uint64_t>{2}));
    Set(MP::kID_SelectSingle, 0);
    // 5 s is 240000, where a mark already stands: the moved mark 96000 leaves its place and the
    // two become one.
    Set(MP::kID_ChangeCurrentMarkTime, "00:00:05");
    EXPECT_EQ(MP::getRecordingMarkers(), (std::vector<uint64_t>{240000, 480000}));
    Set(MP::kID_ChangeCurrentMarkTime, "no time");
    EXPECT_EQ(MP::getRecordingMarkers(), (std::vector<uint64_t>{240000, 480000}));

    // Removing with nothing selected, or with an index beyond the marks, changes nothing.
    Exec(MP::kID_DeselectAll);
    Exec(MP::kID_Remove);
    // Two marks are left, so index 2 is the first one past the end.
    Set(MP::kID_SelectSingle, 2);
    Exec(MP::kID_Remove);
    EXPECT_EQ(MP::getRecordingMarkers().size(), 2u);
    Set(MP::kID_SelectSingle, 1);
    Exec(MP::kID_Remove);
    EXPECT_EQ(MP::getRecordingMarkers(), (std::vector<uint64_t>{240000}));
    Exec(MP::kID_RemoveAll);
    EXPECT_TRUE(MP::getRecordingMarkers().empty());
    EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(MarkTest, MonitoringIgnoresEveryRequestAndEmptiesTheList)
{
    // A mark taken beforehand makes the emptying visible: without it the recording list would be
    // empty anyway.
    Record({48000});
    hooks.s.recording = false;
    hooks.s.monitoring = true;
    MP::refresh();
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Int(MP::kID_MarkList), -1);
    EXPECT_TRUE(MP::getRecordingMarkers().empty());
    // A new transport time, so an Add that got through would leave a mark and not be dropped as a
    // duplicate.
    hooks.s.transportSeconds = 3.0;
    Exec(MP::kID_Add);
    Exec(MP::kID_SelectAll);
    Exec(MP::kID_LotateAll);
    Set(MP::kID_SelectSingle, 0);
    Exec(MP::kID_Remove);
    Exec(MP::kID_RemoveAll);
    Set(MP::kID_ChangeCurrentMarkTime, "00:00:01");
    Set(MP::kID_MarkList, 0);
    EXPECT_TRUE(hooks.calls.empty());
    EXPECT_DOUBLE_EQ(hooks.seekedTo, -1.0);
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(MP::getRecordingMarkers().empty());
    EXPECT_TRUE(MP::getSelectedMarks().empty());
}

// Hostile requests of the interface change no mark: 10^5 selections of the largest index, a
// set of 10^5 texts, a megabyte of "time".
TEST_F(MarkTest, BadInputChangesNoMark)
{
    for (int i = 0; i < 100000; ++i)
        Set(MP::kID_AddSelect, i % 1000 == 0 ? -1 : INT_MAX);
    Strings texts(100000);
    // Every third text is a number near INT_MAX. The others are up to 49 equal digits closed by
    // the byte 0xFF; i = 1 gives a leading "1" and i = 50 gives no digit, which counts as mark 0.
    // Valid indexes thus stand beside impossible ones, and Remove must still leave both marks
    // alone.
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i] = i % 3 == 0 ? std::to_string(INT_MAX - int(i)) : std::string(i % 50, char('0' + i % 10)) + "\xff";
    P(MP::kID_AddSelectSet)->ReceiveStringSet(texts);
    EXPECT_EQ(Lines().size(), 2u);
    Exec(MP::kID_Remove);
    Set(MP::kID_ChangeCurrentMarkTime, std::string(1 << 20, '9').c_str());
    Set(MP::kID_ChangeCurrentMarkTime, (std::string(1 << 20, '\x1e') + "1").c_str());
    // The selection holds far more than one index, so both changes of time stop after asking for
    // the model, whatever their text.
    EXPECT_EQ(hooks.calls, (Strings{"reload", "reload"}));
    EXPECT_EQ(hooks.s.marks, (std::vector<uint64_t>{44100, 132300}));
    // The conversion uses the current song's rate, 2 s giving 88200. The flag argument may be left
    // out, as here; it is what tells a refused text from a real time of 0.
    EXPECT_EQ(MP::convertMarkLineToMarkValue(RS + "00:00:02"), 88200u);
    bool valid = true;
    EXPECT_EQ(MP::convertMarkLineToMarkValue("99999999999:00:00", &valid), 0u);
    EXPECT_FALSE(valid);
    hooks.s.songRate = 11289600.0;  // hours an int holds, at a DSD rate: beyond any position
    // 2147483647 hours at this rate are about 8.7e19 samples, more than 64 bits hold (about
    // 1.8e19). The result is capped and still counts as a valid time, unlike the hours above,
    // which do not fit an int.
    EXPECT_EQ(MP::convertMarkLineToMarkValue("2147483647:00:00", &valid), 9000000000000000000u);
    EXPECT_TRUE(valid);
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_mark_volume
