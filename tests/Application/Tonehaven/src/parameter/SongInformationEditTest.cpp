// The song panel's edits as the module hands them to the host: which writes become edits, with
// which value and undo text; the gate that drops them; the drag's calls; the balance's own
// spelling; the refused phono curve; and hostile values that must change nothing else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "TonehavenPlaylistRecord.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_tonehaven_parameter_song_information_edit {

namespace {

using SI = SongInformationParameter;
using Field = SI::Field;

THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "<not a text>";
}

// A host with one song record whose edits are written straight into the record, as the song
// library would; every call is kept.
struct EditHost : SI::Host {
    struct Call {
        std::string kind;  // "stack", "begin", "drag", "end"
        SI::Edit edit;
        std::string name;
    };
    mutable std::mutex mutex;
    TonehavenPlaylistRecord record;
    bool hasSong = true, recording = false, monitoring = false;
    std::vector<Call> calls;
    std::vector<std::string> alerts;

    int recorderStatus() const override { return 0; }
    bool currentRecord(TonehavenPlaylistRecord& r) const override
    {
        std::lock_guard<std::mutex> g(mutex);
        if (hasSong)
            r = record;
        return hasSong;
    }
    std::shared_ptr<Tonehaven::TrackInfo> currentSong() const override { return nullptr; }
    uint64_t currentRecordID() const override { return hasSong ? 1 : 0; }
    uint64_t currentSongID() const override { return hasSong ? 1 : 0; }
    std::string primaryAudioFile(const std::string&) const override { return {}; }
    double totalTimeSecond(Tonehaven::TrackInfo&) const override { return 0; }
    void reloadIfNeeded(Tonehaven::TrackInfo&) const override {}
    bool peakFiles(const CPlaylistFile&, std::vector<juce::File>&) const override { return false; }
    void postCommand(int) const override {}
    void captureState(bool& rec, bool& mon) const override
    {
        rec = recording;
        mon = monitoring;
    }
    void apply(const SI::Edit& e)
    {
        std::lock_guard<std::mutex> g(mutex);
        TonehavenPlaylistRecord& r = record;
        switch (e.field) {
        case Field::Title: r.Title = e.text; break;
        case Field::Artist: r.Artist = e.text; break;
        case Field::AlbumArtist: r.AlbumArtist = e.text; break;
        case Field::Album: r.Album = e.text; break;
        case Field::Genre: r.Genre = e.text; break;
        case Field::Location: r.Location = e.text; break;
        case Field::AttachedPicture: r.AttachedPicturePath = e.text; break;
        case Field::RecDate: r.SetRecDate(e.parts[0], e.parts[1], e.parts[2]); break;
        case Field::RecTime: r.SetRecTime(e.parts[0], e.parts[1], e.parts[2]); break;
        case Field::FadeInType: r.FadeInType = Poco::UInt8(e.index); break;
        case Field::FadeOutType: r.FadeOutType = Poco::UInt8(e.index); break;
        case Field::PhonoEQType: r.PhonoEQType = Poco::UInt8(e.index); break;
        case Field::DCCut: r.DCCut = e.index != 0; break;
        case Field::InvertPhase: r.InvertPhase = e.index != 0; break;
        case Field::FadeInTime: r.FadeInTime = e.number; break;
        case Field::FadeOutTime: r.FadeOutTime = e.number; break;
        case Field::Gain: r.Gain = e.number; break;
        case Field::Balance: r.Balance = e.number; break;
        default: break;  // the counts are not panel fields
        }
    }
    bool stackEdit(const SI::Edit& e, const std::string& name) override
    {
        calls.push_back({"stack", e, name});
        apply(e);
        return true;
    }
    bool beginDrag(const SI::Edit& e, const std::string& name) override
    {
        calls.push_back({"begin", e, name});
        return true;
    }
    bool applyDraggedValue(const SI::Edit& e) override
    {
        calls.push_back({"drag", e, ""});
        apply(e);
        return true;
    }
    void endDrag(Field f) override
    {
        SI::Edit e;
        e.field = f;
        calls.push_back({"end", e, ""});
    }
    void showAlertAsync(int icon, const std::string& title, const std::string& message) const override
    {
        const_cast<EditHost*>(this)->alerts.push_back(std::to_string(icon) + "|" + title + "|" + message);
    }
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.kind);
        return out;
    }
};

class SongInformationEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        resource = CTJEResource::CreateInstance();
        WaveFormParameter::setup();
        SI::setup();
        host.record.Title = "Old";
        host.record.RecDate = "1999-12-31";
        host.record.RecTime = "10:20:30";
        SI::setHost(&host);
    }
    void TearDown() override
    {
        SI::setHost(nullptr);
        THParameterManager::deleteInstance();
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
    }
    void Set(const std::string& address, ParameterValue v) { P(address)->SetValue(v); }
    EditHost host;
    CTJEResource* resource = nullptr;
};

// Each field: one write, one edit under its undo text with the parsed value; the same value
// again makes none.
TEST_F(SongInformationEditTest, EachFieldIsOneEditUnderItsNameAndAnUnchangedValueNone)
{
    struct Case {
        std::string address;
        ParameterValue value;
        Field field;
        std::string name;
    };
    const std::vector<Case> cases = {
        {SI::kID_Title, "Neu ソング", Field::Title, "Change Title"},
        {SI::kID_Artist, "Ärtist", Field::Artist, "Change Artist"},
        {SI::kID_AlbumArtist, "AA", Field::AlbumArtist, "Change Album Artist"},
        {SI::kID_Album, "Alb", Field::Album, "Change Album"},
        {SI::kID_Genre, "Jazz", Field::Genre, "Change Genre"},
        {SI::kID_Location, "Tōkyō", Field::Location, "Change Location"},
        {SI::kID_RecDate, "2001-03-05", Field::RecDate, "Change Recording Date"},
        {SI::kID_RecTime, "07:08:09", Field::RecTime, "Change Recording Time"},
        {SI::kID_Artwork, "/nowhere/a.jpg", Field::AttachedPicture, "Change Picture"},
        {SI::kID_FadeInType, 2, Field::FadeInType, "Change Fade In Type"},
        {SI::kID_FadeOutType, 1, Field::FadeOutType, "Change Fade Out Type"},
        {SI::kID_FadeInTimeSec, 2.5f, Field::FadeInTime, "Change Fade In Time"},
        {SI::kID_FadeOutTimeSec, 3.5f, Field::FadeOutTime, "Change Fade Out Time"},
        {SI::kID_GaindB, -6.0f, Field::Gain, "Change Gain"},
        {SI::kID_Balance, "R25", Field::Balance, "Change Balance"},
        {SI::kID_DCCut, 1, Field::DCCut, "Change DC Cut"},
        {SI::kID_PhonoEQType, 3, Field::PhonoEQType, "Change Phono EQ"},
        {SI::kID_InvertPhase, 1, Field::InvertPhase, "Change Invert Phase"},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        Set(c.address, c.value);
        ASSERT_EQ(host.calls.size(), 1u) << c.address;
        EXPECT_EQ(host.calls[0].kind, "stack") << c.address;
        EXPECT_EQ(host.calls[0].edit.field, c.field) << c.address;
        EXPECT_EQ(host.calls[0].name, c.name) << c.address;
        EXPECT_EQ(SI::undoName(c.field), c.name);
        host.calls.clear();
        Set(c.address, c.value);  // the record holds it now
        EXPECT_TRUE(host.calls.empty()) << c.address;
    }
    EXPECT_EQ(host.record.Title, "Neu ソング");
    EXPECT_EQ(host.record.RecDate, "2001-03-05");
    EXPECT_EQ(host.record.RecTime, "07:08:09");
    EXPECT_EQ(host.record.AttachedPicturePath, "/nowhere/a.jpg");
    EXPECT_FLOAT_EQ(host.record.Balance, 0.25f);
    EXPECT_EQ(int(host.record.PhonoEQType), 3);
    EXPECT_TRUE(host.record.DCCut && host.record.InvertPhase);
    // SelectedArtwork is the same field.
    host.calls.clear();
    Set(SI::kID_SelectedArtwork, "/nowhere/b.png");
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].edit.field, Field::AttachedPicture);
}

TEST_F(SongInformationEditTest, TheGateDropsEditsWithoutSongWhileRecordingOrMonitoring)
{
    for (int state = 0; state < 3; ++state) {
        host.hasSong = state != 0;
        host.recording = state == 1;
        host.monitoring = state == 2;
        host.calls.clear();
        const std::string dropped = "Dropped " + std::to_string(state);
        Set(SI::kID_Title, dropped.c_str());
        Set(SI::kID_GaindBIsDragging, 1);
        Set(SI::kID_GaindB, 3.0f);
        Set(SI::kID_GaindBIsDragging, 0);
        Set(SI::kID_PhonoEQType, 1);
        for (const auto& c : host.calls)
            EXPECT_EQ(c.kind, "end") << state;  // only the flag's end, which writes nothing
        // The parameter keeps the interface's text until the next refresh writes the record's.
        EXPECT_EQ(Text(SI::kID_Title), dropped);
        host.hasSong = true;
        host.recording = host.monitoring = false;
        host.calls.clear();
        SI::refresh();
        EXPECT_EQ(Text(SI::kID_Title), "Old");
        EXPECT_TRUE(host.calls.empty()) << "a refresh finds nothing to do";
    }
    EXPECT_EQ(host.record.Title, "Old");
    EXPECT_EQ(host.record.Gain, 0.0f);
}

// While a recording runs, Title, Artist and Album are the recording's: kept for it through
// every refresh (no edit of the stored song), handed over once at its end; other fields and
// the input monitor's writes are still dropped.
TEST_F(SongInformationEditTest, ARecordingKeepsItsTitleArtistAndAlbumThroughRefreshes)
{
    struct RecordingHost : EditHost {
        int status = 2;
        int recorderStatus() const override { return status; }
        Recording recording() const override
        {
            Recording r;
            r.fileName = "Take_20260102030405";
            r.bitDepth = 24;
            return r;
        }
    } rec;
    rec.record = host.record;
    rec.EditHost::recording = true;
    SI::setHost(&rec);
    SI::beginRecording();
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_Title), "Take_20260102030405");
    EXPECT_EQ(Text(SI::kID_Artist), "");
    const std::string longText(100000, 'x');
    Set(SI::kID_Title, "Aufnahme \u00fc");
    Set(SI::kID_Artist, longText.c_str());
    Set(SI::kID_Album, "Live");
    Set(SI::kID_Genre, "Dropped");
    SI::refresh();
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_Title), "Aufnahme \u00fc");
    EXPECT_EQ(Text(SI::kID_Artist), longText);
    EXPECT_EQ(Text(SI::kID_Album), "Live");
    EXPECT_EQ(Text(SI::kID_Genre), "") << "only the texts the recording keeps stay";
    EXPECT_TRUE(rec.calls.empty()) << "the stored song is not edited";
    EXPECT_EQ(rec.record.Title, "Old");

    SI::RecordingTexts texts = SI::takeRecordingTexts();
    EXPECT_TRUE(texts.active);
    EXPECT_EQ(texts.title, "Aufnahme \u00fc");
    EXPECT_EQ(texts.artist, longText);
    EXPECT_EQ(texts.album, "Live");
    EXPECT_FALSE(SI::takeRecordingTexts().active) << "handed over once";

    // The input monitor: nothing is kept, the refresh shows the recorder's name again.
    rec.EditHost::recording = false;
    rec.monitoring = true;
    rec.status = 3;
    Set(SI::kID_Album, "Monitor");
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_Title), "Take_20260102030405");
    EXPECT_EQ(Text(SI::kID_Album), "");
    EXPECT_TRUE(rec.calls.empty());

    // A new recording starts empty; without a title of the user's it is named as its file.
    rec.EditHost::recording = true;
    rec.monitoring = false;
    rec.status = 2;
    SI::beginRecording();
    SI::refresh();
    Set(SI::kID_Artist, "Second");
    texts = SI::takeRecordingTexts();
    EXPECT_EQ(texts.title, "Take_20260102030405");
    EXPECT_EQ(texts.artist, "Second");
    EXPECT_EQ(texts.album, "");
    EXPECT_TRUE(rec.calls.empty());

    // Standby set while stopped: the panel shows the recorder, the host neither records nor
    // monitors. The refresh's recorder name and the user's writes leave the stored song alone.
    rec.EditHost::recording = false;
    rec.status = 1;
    Set(SI::kID_Title, "Something else");
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_Title), "Take_20260102030405");
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(rec.record.Title, "Old");
    SI::setHost(&host);
}

// One drag: the flag's 1 begins the step with the value before the drag, the values are applied
// unstacked, a repeated 1 begins nothing, 0 ends it; a value after the drag is a step again.
TEST_F(SongInformationEditTest, ADragIsOneStepAndItsValuesAreAppliedUnstacked)
{
    struct Control {
        std::string value, flag;
        Field field;
    };
    for (const Control& c : std::vector<Control>{{SI::kID_GaindB, SI::kID_GaindBIsDragging, Field::Gain},
                                                 {SI::kID_FadeInTimeSec, SI::kID_FadeInTimeSecIsDragging, Field::FadeInTime},
                                                 {SI::kID_FadeOutTimeSec, SI::kID_FadeOutTimeSecIsDragging,
                                                  Field::FadeOutTime}}) {
        host.calls.clear();
        Set(c.flag, 1);
        for (int i = 1; i <= 10; ++i)
            Set(c.value, 0.6f * float(i));
        Set(c.flag, 1);
        Set(c.flag, 0);
        Set(c.value, 1.0f);
        const std::vector<std::string> expected = {"begin", "drag", "drag", "drag", "drag", "drag", "drag",
                                                   "drag",  "drag", "drag", "drag", "end",  "stack"};
        EXPECT_EQ(host.kinds(), expected) << c.value;
        EXPECT_EQ(host.calls.front().edit.field, c.field);
        EXPECT_EQ(host.calls.front().edit.number, 0.0f) << "the step starts from the value before the drag";
        EXPECT_EQ(host.calls.front().name, SI::undoName(c.field));
        EXPECT_FLOAT_EQ(host.calls[10].edit.number, 6.0f);
    }
    // The balance drags by its texts.
    host.calls.clear();
    Set(SI::kID_BalanceIsDragging, 1);
    Set(SI::kID_Balance, "L10");
    Set(SI::kID_Balance, "L20");
    Set(SI::kID_BalanceIsDragging, 0);
    EXPECT_EQ(host.kinds(), (std::vector<std::string>{"begin", "drag", "drag", "end"}));
    EXPECT_FLOAT_EQ(host.record.Balance, -0.2f);
}

TEST_F(SongInformationEditTest, BalanceSpellingAndPhonoCurveRefusal)
{
    host.record.Balance = -0.30f;
    SI::refresh();
    host.calls.clear();
    Set(SI::kID_Balance, "l30");
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(Text(SI::kID_Balance), "L30");
    host.record.Balance = 0.0f;
    Set(SI::kID_Balance, "R5");
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].kind, "stack");
    EXPECT_FLOAT_EQ(host.calls[0].edit.number, 0.05f);

    // A file written with a phono curve: back to 0, one warning, no edit.
    host.calls.clear();
    host.record.FilePhonoEQType = 1;
    Set(SI::kID_PhonoEQType, 2);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(P(SI::kID_PhonoEQType)->GetValue().intValue, 0);
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].substr(0, 12), "2|Phono EQ|T");
    EXPECT_NE(host.alerts[0].find("cannot be used"), std::string::npos);
}

// Texts at fixed positions: a part the text cannot hold is null, never a failure.
TEST_F(SongInformationEditTest, DatesAndTimesParseIntoPartsAndShortTextsIntoNulls)
{
    struct Case {
        std::string text;
        int parts[3];  // -1: null
        bool date;
    };
    const std::vector<Case> cases = {
        {"2001-03-05", {2001, 3, 5}, true}, {"2001", {2001, -1, -1}, true}, {"", {-1, -1, -1}, true},
        {"9999-99-99", {9999, 99, 99}, true}, {"-1-1-1", {-1, 1, -1}, true}, {"2001-0", {2001, -1, -1}, true},
        {"07:08:09", {7, 8, 9}, false}, {"07", {7, -1, -1}, false}, {"", {-1, -1, -1}, false},
        {"00:00:00", {0, 0, 0}, false}};
    for (const Case& c : cases) {
        Poco::Nullable<int> parts[3];
        if (c.date)
            SI::parseDate(c.text, parts);
        else
            SI::parseTime(c.text, parts);
        for (int i = 0; i < 3; ++i) {
            if (c.parts[i] < 0)
                EXPECT_TRUE(parts[i].isNull()) << c.text << " part " << i;
            else
                EXPECT_EQ(parts[i].isNull() ? -1 : parts[i].value(), c.parts[i]) << c.text << " part " << i;
        }
    }
    // Through the listener: a short date stores null parts (the record's blank text).
    host.calls.clear();
    Set(SI::kID_RecDate, "2001");
    ASSERT_EQ(host.calls.size(), 1u);
    Poco::Nullable<int> stored[3];
    SI::parseDate(host.record.RecDate, stored);
    EXPECT_EQ(stored[0].isNull() ? -1 : stored[0].value(), 2001) << host.record.RecDate;
    EXPECT_TRUE(stored[1].isNull() && stored[2].isNull()) << host.record.RecDate;
    Set(SI::kID_RecDate, "9999-99-99");
    EXPECT_EQ(host.record.RecDate.substr(0, 5), "9999-");
}

// Hostile values reach the host as what they are, bounded by the parameters; nothing else
// changes.
TEST_F(SongInformationEditTest, HostileValuesChangeOnlyTheirField)
{
    const std::string huge(1 << 20, 'T');
    Set(SI::kID_Title, huge.c_str());
    EXPECT_EQ(host.record.Title.size(), huge.size());
    Set(SI::kID_Title, "short");  // every later edit reads the record again
    EXPECT_EQ(host.record.Title, "short");
    const std::string invalid = "a\xff\xfe\xc3(b";
    Set(SI::kID_Artist, invalid.c_str());
    EXPECT_EQ(host.calls.size(), 3u);
    for (float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e30f}) {
        Set(SI::kID_GaindB, gain);
        EXPECT_FALSE(std::isnan(host.record.Gain));
        EXPECT_GE(host.record.Gain, -60.0f);
        EXPECT_LE(host.record.Gain, 60.0f);
    }
    for (const char* date : {"9999-99-99", "-1-1-1", "\xff\xff\xff\xff-\xff", "2001-03-05-and-more"})
        Set(SI::kID_RecDate, date);
    // Ten thousand dragged values with the flag flapping: every value applied or stacked, the
    // steps begun as often as the flag rose.
    host.calls.clear();
    int rises = 0;
    for (int i = 0; i < 10000; ++i) {
        if (i % 7 == 0) {
            const int flag = (i / 7) % 2;
            rises += flag;
            Set(SI::kID_GaindBIsDragging, flag);
        }
        Set(SI::kID_GaindB, float(i % 120) - 59.5f);
    }
    int begins = 0;
    for (const auto& c : host.calls)
        begins += c.kind == "begin";
    EXPECT_EQ(begins, rises);
    EXPECT_EQ(host.record.Title, "short");
    EXPECT_EQ(host.record.Artist, invalid);
}

// A value from the interface waits on the job thread for the message thread, while the message
// thread releases the job manager (as at shutdown): the wait gives up, the edit is dropped and
// logged, and the release returns instead of waiting for ever.
TEST_F(SongInformationEditTest, ReleasingTheJobThreadEndsAnEditsWaitForTheMessageThread)
{
    struct Capture : juce::Logger {
        void logMessage(const juce::String& m) override
        {
            std::lock_guard<std::mutex> g(mutex);
            lines.push_back(m.toStdString());
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    } capture;
    juce::Logger* const previous = juce::Logger::getCurrentLogger();
    juce::Logger::setCurrentLogger(&capture);
    testsupport::useAsMessageThread();

    struct WaitingHost : EditHost {
        std::atomic<bool> entered{false};
        void captureState(bool& rec, bool& mon) const override
        {
            EditHost::captureState(rec, mon);
            const_cast<WaitingHost*>(this)->entered = true;
        }
    } waiting;
    waiting.record = host.record;
    SI::setHost(&waiting);
    Tonehaven::ParameterJobManager::getInstance()->setValue(P(SI::kID_Title), SI::kID_Title, "Waits");
    // This thread is the message thread and runs no loop: the job thread's listener is about
    // to wait for it, or waits already.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!waiting.entered && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waiting.entered);
    Tonehaven::ParameterJobManager::deleteInstance();

    EXPECT_TRUE(waiting.calls.empty());
    EXPECT_EQ(waiting.record.Title, "Old");
    {
        std::lock_guard<std::mutex> g(capture.mutex);
        bool logged = false;
        for (const std::string& line : capture.lines)
            logged |= line.find("ChangeTarget_Title was dropped") != std::string::npos;
        EXPECT_TRUE(logged);
    }
    juce::Logger::setCurrentLogger(previous);
    testsupport::pumpMessages(20);  // the lock's request, answered by nobody now
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_song_information_edit
