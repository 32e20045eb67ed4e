// Export sessions on a real library: the listeners' answers, choosing and checking the songs,
// gain detection on tones made by sox (their gains applied by sox and read back by its
// `stats`), the normalise session, the export manager running a converting session, and the
// library file read by sqlite3 to show that gains change only when applied, back after undo.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "commands/CommandManager.h"
#include "dsp/Sdm5thCIFB.h"
#include "THAudioDeviceManager.h"
#include "SimHal.h"
#include "export/ExportManager.h"
#include "export/sessions/NormalizeGainDetectThread.h"
#include "export/sessions/NormalizeSession.h"
#include "export/sessions/OutputExportSessionBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/AudioFileWriteFactory.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "ExportSessionTestSupport.h"
#include "support/AudioPeers.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace th_test_tonehaven_export_export_session {

namespace {

using namespace Tonehaven;
using testsupport::shellQuote;
using exporttest::TestExportSession;

// Upper limit in milliseconds handed to every pumpUntil call below. It bounds a wait that would
// otherwise hang; it is not a fixed delay.
constexpr int kWaitMs = 30000;

// Returns the first number that follows the key, skipping whatever lies between: "Pk lev dB
// -0.25  -0.25" gives -0.25. A missing key or number gives NAN, which no EXPECT_NEAR accepts, so a
// failed sox run cannot pass as a level. "-inf" is found by its minus sign and parsed by strtod as
// negative infinity.
double NumberAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return NAN;
    const size_t digits = text.find_first_of("-0123456789", at + key.size());
    return digits == std::string::npos ? NAN : std::strtod(text.c_str() + digits, nullptr);
}

double SoxPeakdB(const std::string& path)
{
    // sox prints its `stats` to stderr, so the redirection is needed to capture them. For a stereo
    // file the first figure in the row is the overall peak, ahead of the two channels' own.
    return NumberAfter(testsupport::run("sox " + shellQuote(path) + " -n stats 2>&1").output, "Pk lev dB");
}

// What a listener heard, with the thread it heard it on.
struct Heard : ExportSessionListener {
    // Guards events, progress and ids. A session measured through Measure() runs on another
    // thread, so its callbacks need not come on the thread that holds the expectations.
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, juce::StringArray>> progress;
    // One entry for each error or warning, in order of arrival. Starts, ends and repeat questions
    // add none, so an index here does not match an index in events.
    std::vector<std::vector<uint64_t>> ids;
    // Atomic so that the wait conditions can poll it without taking the lock.
    std::atomic<int> ends{0};
    std::atomic<bool> failed{false};
    // The answers this listener gives; a test sets them before the session asks. The defaults go
    // on after a warning and do not repeat.
    bool answerWarning = true;
    bool answerRepeat = false;
    // Starts true and stays false once any noted callback comes from another thread. Progress
    // reports do not pass through note() and are not checked.
    bool onMessageThread = true;

    void note(const std::string& e)
    {
        std::lock_guard<std::mutex> l(lock);
        events.push_back(e);
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            onMessageThread = false;
    }
    void exportAboutToStart(ExportSession*) override { note("start"); }
    void exportSongProcessAboutToStart(ExportSession*) override { note("songs"); }
    // The result is stored before the counter goes up, so a test that sees the new count also
    // reads the result belonging to that end.
    void exportEnded(ExportSession*, bool f) override
    {
        note(f ? "end failed" : "end");
        failed = f;
        ++ends;
    }
    void exportErrorOccured(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                            const juce::StringArray&) override
    {
        // note() takes and releases the lock itself. It has to run before the lock below, because
        // std::mutex is not recursive and a nested call would deadlock.
        note(std::string("error ") + key);
        std::lock_guard<std::mutex> l(lock);
        ids.push_back(songIDs);
    }
    bool exportShouldIgnoreWarning(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                   const juce::StringArray&) override
    {
        note(std::string("warning ") + key);
        std::lock_guard<std::mutex> l(lock);
        ids.push_back(songIDs);
        return answerWarning;
    }
    // Progress is kept out of events, whose exact contents the tests compare; the number of
    // reports depends on the run. A null key is stored as an empty string, since a std::string
    // cannot be built from a null pointer.
    void exportProgressUpdated(ExportSession*, double, const char* key, const juce::StringArray& texts) override
    {
        std::lock_guard<std::mutex> l(lock);
        progress.emplace_back(key != nullptr ? key : "", texts);
    }
    bool exportShouldRepeat(ExportSession*) override
    {
        note("repeat?");
        return answerRepeat;
    }
};

// Fixture that makes files with known peaks, adds rows for them, and reads the rows' gains back
// from outside the program. Expected gains follow from the peaks by one rule: gain = -0.25 - peak,
// so a tone 6.25 dB below full scale should get 6.0 dB.
class ExportSessionTest : public exporttest::LibraryFixture {
protected:
    // A one-second stereo 997 Hz tone whose peak lies `peakdB` below full scale (silence: none).
    std::string Tone(const std::string& name, int rate, double peakdB, int bits = 16)
    {
        const std::string path = temp.file("src " + name + ".wav");
        // sox's own normalisation puts the peak exactly there.
        const std::string level = std::isinf(peakdB) ? "vol 0" : "gain -n " + std::to_string(-peakdB);
        // -D turns off sox's automatic dither, whose noise would move the peak, and -R keeps sox's
        // random numbers the same from run to run.
        testsupport::runOrFail("sox -R -D -n -r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c 2 " +
                               shellQuote(path) + " synth 1 sine 997 " + level);
        return path;
    }

    // The row holds what the caller states, not what the file contains. The file need not exist,
    // the rate may be 0, and the bit depth is 16 even for a 24-bit tone. The ID is read from the
    // record after addSong has run.
    uint64_t Add(const std::string& title, const std::string& path, int rate, float gain = 0.0f)
    {
        TonehavenPlaylistRecord r;
        r.FilePaths = exporttest::FilePaths(path);
        r.Title = title;
        // The length test comes first because substr would throw for a path shorter than the
        // ending.
        r.FileFormat = path.size() > 4 && path.substr(path.size() - 4) == ".dsf" ? "DSF" : "WAV";
        r.SampleRate = Poco::UInt32(rate);
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        r.Gain = gain;
        r.SetTotalTime(1);
        manager->addSong(nullptr, r, nullptr);
        return uint64_t(r.Id);
    }

    // The gains of the rows as sqlite3 reads them from the library file, in row order.
    std::string StoredGains()
    {
        // A separate process sees only what has reached the database file, not gains still held in
        // memory. One decimal makes the float column comparable as text: 1.5 prints as "1.5". With
        // -batch and an empty stdin, sqlite3 cannot stop to wait for input.
        const auto r = testsupport::run("sqlite3 -batch " + shellQuote(folder.getChildFile("Tonehaven.db").getFullPathName().toStdString()) +
                                        " 'SELECT printf(\"%.1f\", Gain) FROM Library ORDER BY Id' </dev/null");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }

    // The modes used below are 0 for no normalisation, 1 for a gain per song and 2 for one gain
    // shared by all.
    static CommonExportParameter Common(int normalizeMode)
    {
        CommonExportParameter common;
        common.setParameterValue(CommonExportParameter::kNormalizeMode, normalizeMode, false);
        return common;
    }

    // Runs the session's measurement on a thread of its own, the message loop going meanwhile.
    static bool Measure(OutputExportSessionBase& session)
    {
        // -1 means still running, 0 and 1 are the session's false and true. The wait below
        // therefore ends for either answer.
        std::atomic<int> answer{-1};
        std::thread t([&] { answer = session.calcNormalizeGains() ? 1 : 0; });
        EXPECT_TRUE(testsupport::pumpUntil([&] { return answer.load() >= 0; }, kWaitMs));
        // The thread writes to the local variable answer, so it must be joined before this method
        // returns, even when the wait has timed out.
        t.join();
        return answer.load() == 1;
    }
};

// ---- listeners -----------------------------------------------------------------------------

TEST_F(ExportSessionTest, ListenersAreAskedAllAndChangesWaitForTheNextBroadcast)
{
    TestExportSession session(Common(0), out);
    EXPECT_TRUE(session.shouldIgnoreWarning("k", {}, {})) << "true without listeners";
    EXPECT_FALSE(session.shouldRepeat());

    Heard yes, no, late;
    // This listener gives the opposite answer to `yes` on both questions and is added first, so a
    // session that stopped at the first deciding answer would leave `yes` unasked.
    no.answerWarning = false;
    no.answerRepeat = true;
    session.AddListener(&no);
    session.AddListener(&yes);
    // One refusal is enough to make the warning count, even though the other listener would ignore
    // it.
    EXPECT_FALSE(session.shouldIgnoreWarning("k", {}, {}));
    // Here one yes is enough: `no` wants a repeat, `yes` does not, and the result is true.
    EXPECT_TRUE(session.shouldRepeat());
    EXPECT_EQ(yes.events, (std::vector<std::string>{"warning k", "repeat?"})) << "every listener is asked";

    // A listener that removes the next and adds another during one broadcast.
    struct Changer : ExportSessionListener {
        ExportSession* s;
        ExportSessionListener *remove, *add;
        void exportAboutToStart(ExportSession*) override
        {
            s->RemoveListener(remove);
            s->AddListener(add);
        }
    } changer;
    changer.s = &session;
    changer.remove = &yes;
    changer.add = &late;
    // Both are taken off and `yes` is added again after `changer`. In the old order `yes` would
    // hear the start before `changer` could remove it, and the check would prove nothing.
    session.RemoveListener(&no);
    session.RemoveListener(&yes);
    session.AddListener(&changer);
    session.AddListener(&yes);
    yes.events.clear();
    session.notifyStart();
    EXPECT_TRUE(yes.events.empty()) << "removed in the broadcast: skipped";
    EXPECT_TRUE(late.events.empty()) << "added in the broadcast: waits";
    // The second broadcast is the first one `late` takes part in, so "end" is the only event it
    // holds.
    session.notifyEnd(false);
    EXPECT_EQ(late.events, std::vector<std::string>{"end"});
}

// ---- choosing the songs ----------------------------------------------------------------------

TEST_F(ExportSessionTest, TargetsSkipUnreadableRowsAndAskAboutMissingFiles)
{
    // Source 0 without a current song: the error with no IDs.
    TestExportSession session(Common(0), out);
    Heard heard;
    session.AddListener(&heard);
    EXPECT_FALSE(session.prepare());
    ASSERT_EQ(heard.events, std::vector<std::string>{"error Export_Error_NoSong"});
    EXPECT_TRUE(heard.ids[0].empty());

    // This row can be read but its file does not exist, while 987654 below has no row at all. The
    // two cases are handled differently.
    const uint64_t missing = Add("gone", temp.file("nowhere.wav"), 44100);
    const uint64_t good = Add("here", Tone("here", 44100, 6.0), 44100);
    const std::vector<uint64_t> candidates = {987654, missing, good};
    // The listener's answer decides only the return value. The targets are already reduced to the
    // good song when the question is asked, so they are the same after a refusal.
    for (bool go : {true, false}) {
        heard.events.clear();
        heard.ids.clear();
        heard.answerWarning = go;
        EXPECT_EQ(session.check(Library(), candidates), go);
        EXPECT_EQ(heard.events, std::vector<std::string>{"warning Export_Warning_Missing"});
        // Only the song with the missing file is reported. The ID without a row is dropped without
        // a word.
        EXPECT_EQ(heard.ids[0], std::vector<uint64_t>{missing});
        EXPECT_EQ(session.getTargetSongs(), std::vector<uint64_t>{good});
    }
    heard.events.clear();
    heard.ids.clear();
    // With no song left there is nothing to go on with, so no warning is asked. The error names
    // the missing file's song and again leaves out the unreadable ID.
    EXPECT_FALSE(session.check(Library(), {987654, missing}));
    EXPECT_EQ(heard.events, std::vector<std::string>{"error Export_Error_NoSong"});
    EXPECT_EQ(heard.ids[0], std::vector<uint64_t>{missing});
}

// ---- normalisation -----------------------------------------------------------------------------

TEST_F(ExportSessionTest, NormalisationGainsEachAllAndOff)
{
    // Separate gains would be 3.0, -0.25 (full scale) and 6.0 dB; silence gets 0 dB.
    const std::vector<uint64_t> ids = {Add("three", Tone("three", 44100, 3.25), 44100),
                                       Add("full", Tone("full", 44100, 0.0), 44100),
                                       Add("six", Tone("six", 44100, 6.25), 44100),
                                       Add("silent", Tone("silent", 44100, INFINITY), 44100)};
    const std::string before = StoredGains();
    struct Case {
        int mode;
        std::vector<float> gains;
        bool normalized;
    };
    // In mode 2 the loudest song sets the gain for all. "full" would need -0.25 dB, the smallest
    // of the separate gains, so each song gets -0.25 dB, the silent one too.
    for (const Case& c : std::vector<Case>{{0, {0, 0, 0, 0}, false},
                                           {1, {3.0f, -0.25f, 6.0f, 0.0f}, true},
                                           {2, {-0.25f, -0.25f, -0.25f, -0.25f}, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        TestExportSession session(Common(c.mode), out);
        Heard heard;
        session.AddListener(&heard);
        // check() fills the target songs that the measurement reads, so it has to come before
        // Measure().
        ASSERT_TRUE(session.check(Library(), ids));
        // Measuring succeeds in mode 0 as well: it leaves four gains of 0 dB and hasNormalized()
        // stays false.
        EXPECT_TRUE(Measure(session));
        ASSERT_EQ(session.getNormalizedGains().size(), c.gains.size());
        for (size_t i = 0; i < c.gains.size(); ++i)
            EXPECT_NEAR(session.getNormalizedGains()[i], c.gains[i], 0.01) << i;
        EXPECT_EQ(session.hasNormalized(), c.normalized);
        EXPECT_EQ(session.doesNormalize(), c.mode != 0);
        if (c.mode == 0) {
            EXPECT_TRUE(heard.progress.empty()) << "no detection";
        } else {
            ASSERT_FALSE(heard.progress.empty());
            for (const auto& [key, texts] : heard.progress) {
                EXPECT_EQ(key, "Export_DetectNormalizeGain");
                ASSERT_EQ(texts.size(), 1);
                // Each ? matches one character, so the text must hold a one-digit song number and
                // the total of 4.
                EXPECT_TRUE(texts[0].matchesWildcard("#* (? / 4)", false)) << texts[0];
            }
            EXPECT_TRUE(heard.progress[0].second[0] == "#three (1 / 4)" || heard.progress[0].second[0].endsWith("/ 4)"));
        }
        EXPECT_EQ(StoredGains(), before) << "measuring changes no row";
    }
}

TEST_F(ExportSessionTest, OneGainForAllStartsFromTheLoudestReadableSong)
{
    // An unreadable row first once capped every song at 0 dB.
    const std::vector<uint64_t> ids = {424242, Add("a", Tone("a", 44100, 6.25), 44100),
                                       Add("b", Tone("b", 44100, 9.25), 44100)};
    std::vector<float> gains;
    // The flag before the last argument asks for one shared gain. The thread writes its result
    // into the caller's vector, which must outlive it and is read only after hasFinished().
    NormalizeGainDetectThread thread(ids, Library(), 44100, 0, true, gains);
    thread.start();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return thread.hasFinished(); }, kWaitMs));
    ASSERT_EQ(gains.size(), 3u);
    for (float g : gains)
        EXPECT_NEAR(g, 6.0f, 0.01);

    // A detection deleted while it runs stops first (it was used after its deletion before).
    std::vector<float> more;
    // `more` is declared first and so is still there while the thread is being stopped. The test
    // passes when reset() returns without a crash or a hang.
    auto running = std::make_unique<NormalizeGainDetectThread>(ids, Library(), 44100, 0, false, more);
    running->start();
    running.reset();
}

TEST_F(ExportSessionTest, SongChangesAndAppliedGainsAreOneUndoStep)
{
    // The files behind these rows do not exist, which does not matter here: the gains are handed
    // over and nothing is measured or converted. The rows start at -1.0 so that any change shows.
    std::vector<uint64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(Add("song " + std::to_string(i), temp.file("x" + std::to_string(i) + ".wav"), 44100, -1.0f));
    TestExportSession session(Common(1), out);
    Heard heard;
    session.AddListener(&heard);
    // Supplies the list, the songs and their gains in one call, in place of check() and a
    // measurement. IDs and gains belong together by index.
    session.setGains(Library(), ids, {1.5f, 2.0f, 2.5f, 3.0f});
    // The index counts from 0 while the text counts from 1: index 1 reads "(2 / 4)" and shows the
    // second gain, 2.0 dB.
    session.currentSongChanged(1, "Zwei");
    ASSERT_EQ(heard.progress.size(), 1u);
    EXPECT_EQ(heard.progress[0].first, "Export_ConvertSong");
    EXPECT_EQ(heard.progress[0].second, juce::StringArray("#Zwei (2 / 4)#[Gain 2.0dB]"));
    session.currentSongChanged(0, "Eins");
    EXPECT_EQ(heard.progress[1].second, juce::StringArray("#Eins (1 / 4)#[Gain 1.5dB]"));

    const std::string before = StoredGains();
    EXPECT_EQ(before, "-1.0\n-1.0\n-1.0\n-1.0\n");
    session.applyNormalizedGains();
    EXPECT_EQ(StoredGains(), "1.5\n2.0\n2.5\n3.0\n");
    // Four row changes share one transaction, which is why the single undo below takes all of them
    // back.
    EXPECT_EQ(commands->getNumActionsInCurrentTransaction(), 4);
    EXPECT_TRUE(commands->undo());
    EXPECT_EQ(StoredGains(), before) << "one step undoes all four";
    // Nothing is left to undo, so adding the four songs left no undo step of its own.
    EXPECT_FALSE(commands->canUndo());
}

// ---- the manager with a converting session ------------------------------------------------

TEST_F(ExportSessionTest, ManagerRunsAnExportAndGainsChangeOnlyWhenApplied)
{
    // With peaks of 3.25 and 12.25 dB below full scale, the separate gains would be 3.0 and 12.0
    // dB. Mode 2 uses the smaller one, 3.0 dB, for both.
    const std::vector<uint64_t> ids = {Add("laut", Tone("laut", 44100, 3.25), 44100),
                                       Add("leise", Tone("leise", 44100, 12.25), 44100)};
    manager->setCurrentPlaylist(Library());
    ExportManager* exports = ExportManager::CreateInstance();
    Heard heard;
    exports->AddListener(&heard);
    CommonExportParameter common = Common(2);
    // The library is no song list to choose; the session is given the list below.
    auto* session = new TestExportSession(common, out);
    // The songs are set before the session goes to the manager, since the conversion works on the
    // targets found here.
    session->check(Library(), ids);
    // From here on the manager holds the session, so the test does not delete it.
    ASSERT_TRUE(exports->start(session));
    EXPECT_EQ(exports->getCurrentSessionClass(), ExportManager::kFileExport);
    EXPECT_EQ(ExportProgressDialog::getCurrentDialogType(), ExportProgressDialog::eDialogTypeCancel);
    // A second start while the window processes is refused and the refused session deleted.
    EXPECT_FALSE(exports->start(new TestExportSession(common, out)));
    EXPECT_EQ(exports->getCurrentSession(), session);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == 1; }, kWaitMs));
    // Further messages are handled after the end is heard, before the tests below look at the
    // state the closed window leaves behind.
    testsupport::pumpMessages(50);
    EXPECT_FALSE(heard.failed.load());
    EXPECT_TRUE(heard.onMessageThread);
    EXPECT_EQ(exports->getCurrentSessionClass(), ExportManager::kNone);
    // The session outlives its export. The test depends on this further down, where it applies the
    // gains through the same pointer.
    EXPECT_EQ(exports->getCurrentSession(), session) << "still held";
    EXPECT_EQ(heard.events.front(), "start");
    EXPECT_EQ(heard.events.back(), "end");

    // Both files peak at -0.25 dBFS (one gain for all: the loud one's), read by sox.
    const double laut = SoxPeakdB(out.getChildFile("laut.wav").getFullPathName().toStdString());
    const double leise = SoxPeakdB(out.getChildFile("leise.wav").getFullPathName().toStdString());
    EXPECT_NEAR(laut, -0.25, 0.015);
    // "leise" lies 9 dB below "laut" in the sources (12.25 - 3.25), and a shared gain keeps that
    // distance: -12.25 + 3.0 = -9.25 dB.
    EXPECT_NEAR(leise, -0.25 - 9.0, 0.015);
    EXPECT_EQ(StoredGains(), "0.0\n0.0\n") << "no row changes before Apply";
    session->applyNormalizedGains();
    EXPECT_EQ(StoredGains(), "3.0\n3.0\n");
    EXPECT_TRUE(commands->undo());
    EXPECT_EQ(StoredGains(), "0.0\n0.0\n");
    // `heard` lives on this test's stack, so it must leave the manager's listeners before the test
    // returns.
    exports->RemoveListener(&heard);
}

TEST_F(ExportSessionTest, ProgressTextsFillTheirPlaceholderAndANullKeyMovesOnlyTheBar)
{
    ExportManager* exports = ExportManager::CreateInstance();
    auto* session = new TestExportSession(Common(0), out);
    session->check(Library(), {Add("x", Tone("x", 44100, 6.0), 44100)});
    // prepare() sets the session up without running it, so no thread of its own sends progress in
    // between.
    ASSERT_TRUE(exports->prepare(session));
    // Shown without starting its thread: the progress events below are the test's own.
    exports->getProgressDialog()->show("Export");
    auto message = [] {
        const ParameterValue v = THParameterManager::getInstance()
                                     ->GetParameter(THParameterManager::addressToID(ProgressWindowParameter::kID_Message))
                                     ->GetValue();
        // The tag is checked first because stringValue has a meaning only when the parameter holds
        // a string.
        return v.tag == ParameterValue::VALUE_STRING ? std::string(v.stringValue) : std::string();
    };
    auto bar = [] {
        return THParameterManager::getInstance()
            ->GetParameter(THParameterManager::addressToID(ProgressWindowParameter::kID_Progress))
            ->GetValue()
            .floatValue;
    };
    struct Case {
        double percent;
        const char* key;
        juce::StringArray texts;
        std::string message;
    };
    // The cases depend on their order. Surplus texts are ignored, a missing text leaves the
    // placeholder empty, and a title without a placeholder ignores its text. The last case has a
    // null key and expects "Export", the message left by the case before it.
    for (const Case& c : {Case{10, "Export_ConvertSong", {"#Lied (1 / 2)", "ignored"}, "Converting #Lied (1 / 2)"},
                          Case{20, "Export_ConvertSong", {}, "Converting "},
                          Case{30, "Export_Title", {"unused"}, "Export"},
                          Case{40, nullptr, {"unused"}, "Export"}}) {
        exports->exportProgressUpdated(session, c.percent, c.key, c.texts);
        // The bar runs from 0 to 1, so 10 percent is 0.1. Each case has a new percentage, so the
        // wait cannot end on the value of the case before, and the message is read only once this
        // update has arrived.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return std::abs(bar() - float(c.percent * 0.01)) < 1e-6f; }, kWaitMs));
        EXPECT_EQ(message(), c.message) << c.percent;
    }
    exports->exportEnded(session, true);
    // start() was not called on this session, so the test deletes it itself.
    delete session;
}

TEST_F(ExportSessionTest, CancelsEndOnceAndChangeNoGain)
{
    std::vector<uint64_t> ids;
    // Detection would give these songs 6.0 dB while their rows hold 1.0, so a gain written by a
    // cancelled session would show in StoredGains().
    for (int i = 0; i < 6; ++i)
        ids.push_back(Add("t" + std::to_string(i), Tone("t" + std::to_string(i), 96000, 6.25, 24), 96000, 1.0f));
    ExportManager* exports = ExportManager::CreateInstance();
    Heard heard;
    exports->AddListener(&heard);
    int runs = 0;
    // Cancelled before start, in the detection (at its first report), in the conversion.
    for (const char* when : {"before", "detection", "conversion"}) {
        SCOPED_TRACE(when);
        heard.ends = 0;
        {
            std::lock_guard<std::mutex> l(heard.lock);
            // Reports left from an earlier round could satisfy the wait below before this round
            // has got that far.
            heard.progress.clear();
        }
        auto* session = new TestExportSession(Common(1), out);
        session->check(Library(), ids);
        if (std::string(when) == "before")
            session->cancel();
        // A session cancelled beforehand is still accepted by start(). The cancel shows only in
        // the end, which is reported as failed.
        ASSERT_TRUE(exports->start(session));
        ++runs;
        const std::string key = std::string(when) == "detection" ? "Export_DetectNormalizeGain" : "Export_ConvertSong";
        if (std::string(when) != "before") {
            // The wait also ends when the export does, so a run that finishes without the expected
            // report does not use up the whole time limit.
            testsupport::pumpUntil([&] {
                std::lock_guard<std::mutex> l(heard.lock);
                for (const auto& p : heard.progress)
                    if (p.first == key)
                        return true;
                return heard.ends.load() > 0;
            }, kWaitMs);
            exports->cancel();
        }
        // The wait accepts one end or more, and the extra pumping gives a second one time to
        // arrive. Only then is the exact count checked.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() >= 1; }, kWaitMs));
        testsupport::pumpMessages(100);
        EXPECT_EQ(heard.ends.load(), 1);
        EXPECT_TRUE(heard.failed.load());
        EXPECT_FALSE(exports->getProgressDialog()->isProcessing());
        EXPECT_EQ(StoredGains(), "1.0\n1.0\n1.0\n1.0\n1.0\n1.0\n");
    }
    EXPECT_EQ(runs, 3);
    exports->RemoveListener(&heard);
}

TEST_F(ExportSessionTest, RowsRemovedAfterThePreparationEndTheExportOnce)
{
    const std::vector<uint64_t> ids = {Add("eins", Tone("eins", 44100, 6.25), 44100, 2.0f),
                                       Add("zwei", Tone("zwei", 44100, 6.25), 44100, 2.0f)};
    ExportManager* exports = ExportManager::CreateInstance();
    Heard heard;
    exports->AddListener(&heard);
    auto* session = new TestExportSession(Common(1), out);
    ASSERT_TRUE(session->check(Library(), ids));
    // The preparation still sees both rows. Deleting one afterwards leaves the session with the ID
    // of a row that no longer exists.
    ASSERT_TRUE(exports->prepare(session));
    manager->deleteSong(Library(), Poco::UInt64(ids[1]));
    // The start itself succeeds, because the missing row comes to light only during the run and is
    // reported through the end.
    ASSERT_TRUE(exports->start(session));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() >= 1; }, kWaitMs));
    testsupport::pumpMessages(100);
    EXPECT_EQ(heard.ends.load(), 1);
    EXPECT_TRUE(heard.failed.load()) << "a song could not be exported";
    // Only the first row remains, and it keeps its 2.0 dB although the session measures in mode 1.
    EXPECT_EQ(StoredGains(), "2.0\n");
    EXPECT_FALSE(exports->getProgressDialog()->isProcessing());
    exports->RemoveListener(&heard);
}

// ---- the normalise session ----------------------------------------------------------------------

TEST_F(ExportSessionTest, NormaliseSessionIsOneUndoStepEndingWithItsResult)
{
    const uint64_t hi = Add("hi-res", Tone("hi-res", 96000, 6.25, 24), 96000);
    // The file is at 44.1 kHz but its row says 0, which leaves the session without a rate to take
    // from the song.
    const uint64_t norate = Add("no rate", Tone("no rate", 44100, 3.25), 0);
    ExportManager* exports = ExportManager::CreateInstance();
    Heard heard;
    exports->AddListener(&heard);

    struct Case {
        uint64_t id;
        uint32_t rate;
        const char* gains;
    };
    int ends = 0;
    // The rows are not reset between the cases, so the second expectation still holds the 6.0 dB
    // of the first. With peaks of 6.25 and 3.25 dB below full scale the gains are 6.0 and 3.0 dB.
    for (const Case& c : {Case{hi, 96000, "6.0\n0.0\n"}, Case{norate, 44100, "6.0\n3.0\n"}}) {
        auto* session = new NormalizeSession(Library(), c.id);
        ASSERT_TRUE(exports->start(session));
        EXPECT_TRUE(exports->getProgressDialog()->isProcessing());
        EXPECT_EQ(session->getSessionNameKey(), ExportSessionNameKeys::kNormalize);
        EXPECT_EQ(exports->getCurrentSession(), session);
        EXPECT_EQ(exports->getCurrentSessionClass(), ExportManager::kNormalize);
        // `heard` serves all the sessions of this test and its counter goes on rising, so each
        // wait looks for one more end than before.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == ends + 1; }, kWaitMs));
        ++ends;
        EXPECT_FALSE(heard.failed.load());
        EXPECT_TRUE(session->isSucceeded());
        EXPECT_TRUE(session->hasNormalized());
        EXPECT_EQ(session->getMeasuredSampleRate(), c.rate) << "no device: the song's rate, else 44.1 kHz";
        // Unlike the file export, this session writes the gain itself. No applyNormalizedGains()
        // call is needed.
        EXPECT_EQ(StoredGains(), c.gains) << "the change ran before the end";
        EXPECT_EQ(commands->getUndoDescription().toStdString(), "Undo : Normalize");
    }
    // Each session is an undo step of its own: the undo takes back only the second song's gain and
    // leaves the first at 6.0.
    EXPECT_TRUE(commands->undo());
    EXPECT_EQ(StoredGains(), "6.0\n0.0\n");
    {
        std::lock_guard<std::mutex> l(heard.lock);
        ASSERT_FALSE(heard.progress.empty());
        EXPECT_EQ(heard.progress[0].first, "Export_DetectNormalizeGain");
        EXPECT_EQ(heard.progress[0].second, juce::StringArray("#hi-res (1 / 1)"));
    }

    // Paused: the session stays after its measurement until resumed.
    auto* paused = new NormalizeSession(Library(), norate);
    // Pausing before the start rules out that the session ends before the pause takes hold.
    paused->pause();
    ASSERT_TRUE(exports->start(paused));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return paused->isDetectionFinished(); }, kWaitMs));
    // The measurement is already done, so only the pause can hold back the end during this time.
    testsupport::pumpMessages(300);
    EXPECT_EQ(heard.ends.load(), ends) << "waits while paused";
    paused->resume();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == ends + 1; }, kWaitMs));
    ++ends;

    // A cancel changes nothing; a row gone before the start ends the session as failed.
    const std::string before = StoredGains();
    auto* cancelled = new NormalizeSession(Library(), hi);
    cancelled->cancel();
    ASSERT_TRUE(exports->start(cancelled));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == ends + 1; }, kWaitMs));
    ++ends;
    EXPECT_TRUE(heard.failed.load());
    // No row has this ID. The start is accepted all the same, and the failure arrives as an
    // ordinary end.
    auto* gone = new NormalizeSession(Library(), 31337);
    ASSERT_TRUE(exports->start(gone));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == ends + 1; }, kWaitMs));
    EXPECT_TRUE(heard.failed.load());
    EXPECT_FALSE(exports->getProgressDialog()->isProcessing()) << "the window closes";
    EXPECT_EQ(StoredGains(), before);
    exports->RemoveListener(&heard);
}

// ---- real peers: the detected gains applied by sox ------------------------------------------------

// A PCM file resampled by sox to DSD64 and modulated into a DSF (PCM full scale is half of DSD's).
void MakeDsf(testsupport::TempDir& dir, const std::string& source, const std::string& dsf)
{
    // A failed ASSERT in this helper returns only from the helper, so the calling test goes on.
    // The rate 2822400 is 64 times 44100, and the raw file holds 32-bit floats with the two
    // channels interleaved.
    const std::string raw = dir.file("dsd.f32");
    testsupport::runOrFail("sox -q " + shellQuote(source) + " -t raw -e float -b 32 -r 2822400 " + shellQuote(raw) + " rate");
    const std::vector<float> x = testsupport::valuesLE<float>(testsupport::readFile(raw));
    ASSERT_FALSE(x.empty());
    // Halving gives frames from interleaved samples; the rest rounds down to a multiple of 8,
    // because eight one-bit samples fill a byte. For example, 2002 values are 1001 frames, of
    // which 1000 are used.
    const size_t frames = x.size() / 2 / 8 * 8;
    std::vector<float> l(frames), r(frames);
    for (size_t i = 0; i < frames; ++i) {
        l[i] = 0.5f * x[2 * i];
        r[i] = 0.5f * x[2 * i + 1];
    }
    CSdm5thCIFB sdm(2);
    sdm.EnableDither(false);
    // Each frame takes one bit per channel, so each buffer needs an eighth of the frame count in
    // bytes.
    std::vector<uint8_t> lb(frames / 8), rb(frames / 8);
    const float* in[2] = {l.data(), r.data()};
    uint8_t* bits[2] = {lb.data(), rb.data()};
    sdm.Process(in, bits, int(frames));
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(dsf), "DSF", 2822400, 1, 2, 0));
    ASSERT_NE(writer, nullptr);
    const uint8_t* outBits[2] = {lb.data(), rb.data()};
    // The writer counts frames, not bytes, both in its argument and in what it returns.
    EXPECT_EQ(writer->WriteAudioData(outBits, uint32_t(frames)), uint32_t(frames));
    // The file is closed before the error flag is read, so that an error while finishing the file
    // is seen too.
    writer->CloseFile();
    ASSERT_FALSE(writer->HasWriteError());
}

TEST_F(ExportSessionTest, DetectedGainsAppliedBySoxPeakAtMinusQuarterDecibel)
{
    const std::string t44 = Tone("44k", 44100, 6.0), t96 = Tone("96k", 96000, 9.0, 24);
    const std::string dsf = temp.file("tone.dsf");
    MakeDsf(temp, Tone("dsd source", 44100, 6.0), dsf);
    const std::vector<uint64_t> ids = {Add("44k", t44, 44100), Add("96k", t96, 96000), Add("dsd", dsf, 2822400)};
    std::vector<float> gains44, gains88;
    // This thread measures all three songs at 44.1 kHz. The 96 kHz song is measured again below at
    // its own rate, because sox applies the gain to that file without resampling it, and a peak
    // can differ between rates.
    NormalizeGainDetectThread at44(ids, Library(), 44100, 0, false, gains44);
    const std::vector<uint64_t> only96 = {ids[1]};
    NormalizeGainDetectThread at96(only96, Library(), 96000, 0, false, gains88);
    at44.start();
    at96.start();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return at44.hasFinished() && at96.hasFinished(); }, kWaitMs));
    ASSERT_EQ(gains44.size(), 3u);
    ASSERT_EQ(gains88.size(), 1u);

    // The expected gains are about 5.75 dB for the peak at -6.0 and 8.75 dB for the one at -9.0,
    // which brings both to -0.25 dB.
    for (const auto& [path, gain] : std::vector<std::pair<std::string, float>>{{t44, gains44[0]}, {t96, gains88[0]}}) {
        const std::string gained = path + " gained.wav";
        testsupport::runOrFail("sox " + shellQuote(path) + " -b 24 " + shellQuote(gained) + " gain " + std::to_string(gain));
        EXPECT_NEAR(SoxPeakdB(gained), -0.25, 0.01 + 0.005) << path << " gain " << gain;  // sox prints two decimals
    }
    // The DSD song: exported at 44.1 kHz with its measured gain in place of the row's.
    CTHConverterThread::ParameterSet p;
    p.songIDs = {ids[2]};
    p.songList = Library();
    p.outputSampleRate = 44100;
    p.outputFolder = out;
    p.formatUniqueID = "WAV";
    p.bitDepth = 24;
    // Overrides go with songIDs by index, so one song needs one entry. The value is the third from
    // the 44.1 kHz thread, the same rate as this export.
    p.gainOverrides = {gains44[2]};
    CTHConverterThread converter(p);
    converter.startThread();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return converter.hasFinished(); }, kWaitMs));
    // The exported file is named after the row's title. The tolerance is wider than for the PCM
    // files, since this signal has been modulated to one bit and converted back.
    EXPECT_NEAR(SoxPeakdB(out.getChildFile("dsd.wav").getFullPathName().toStdString()), -0.25, 0.05 + 0.005)
        << "gain " << gains44[2];
}

// ---- the paths through the host, the playlist manager, the devices and the session classes ----

// Source 1: the playlist manager's current playlist in its sorted order; a song whose file is
// gone is asked about (Stop ends the preparation, Continue goes on without it).
TEST_F(ExportSessionTest, TheSelectedPlaylistSourceTakesTheManagersSortedSongs)
{
    // The titles are added in reverse order, and the middle song has no file. A session that
    // ignored the sort order or the missing file would end up with a different list.
    const std::vector<uint64_t> songs = {Add("C", Tone("c", 44100, 6.0), 44100),
                                         Add("B", temp.file("nowhere.wav"), 44100),
                                         Add("A", Tone("a", 44100, 6.0), 44100)};
    // A song list of the three, shown by the interface.
    TonehavenPlaylist* list = manager->getGroup(0)->create("Liste");
    ASSERT_NE(list, nullptr);
    std::vector<TonehavenPlaylistRecord> copies;
    for (uint64_t id : songs) {
        TonehavenPlaylistRecord r;
        ASSERT_TRUE(Library()->ReadRecord(&r, Poco::Int64(id)));
        copies.push_back(r);
    }
    manager->insertSongs(list, 0, copies);
    ASSERT_TRUE(manager->setCurrentPlaylist(list));
    // Read after the insertion, because it is compared with the IDs of the song list's rows and
    // not with those of the library.
    const uint64_t gone = uint64_t(copies[1].Id);
    std::vector<Poco::UInt64> sorted;
    // The expected order comes from the manager itself, so the test does not depend on which
    // column the list is sorted by.
    manager->getSortedIDsInCurrentPlaylist(sorted);
    ASSERT_EQ(sorted.size(), 3u);
    std::vector<uint64_t> expected;
    for (Poco::UInt64 id : sorted)
        if (id != gone)
            expected.push_back(id);
    CommonExportParameter common = Common(0);
    ASSERT_TRUE(common.setParameterIndex(CommonExportParameter::kSource, CommonExportParameter::kSourceSelectedPlaylist, false));
    ASSERT_EQ(common.getParameterValue(CommonExportParameter::kSource), CommonExportParameter::kSourceSelectedPlaylist);
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        TestExportSession session(common, out);
        Heard heard;
        heard.answerWarning = answer;
        session.AddListener(&heard);
        // Both answers leave the same targets, without the missing song. Stopping shows only in
        // prepare() returning false.
        EXPECT_EQ(session.prepare(), answer);
        // `heard` is declared after the session and so is destroyed first; taking it off keeps the
        // session from holding a dead listener.
        session.RemoveListener(&heard);
        EXPECT_EQ(heard.events, std::vector<std::string>{"warning Export_Warning_Missing"});
        EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{gone});
        EXPECT_EQ(session.getSongList(), list);
        EXPECT_EQ(session.getTargetSongs(), expected);
    }
}

// Measuring stops the host's player and recorder (modes 1 and 2); mode 0 measures nothing and
// leaves them.
TEST_F(ExportSessionTest, MeasuringStopsThePlayerAndTheRecorder)
{
    const uint64_t id = Add("spielt", Tone("spielt", 44100, 6.0), 44100);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // The player and the recorder are started again in each round, because a round that
        // measures has stopped them. The asserts below make sure the later checks see a real
        // change.
        ASSERT_TRUE(host->SetPlayerCurrentSong(Library(), Poco::UInt64(id), false));
        host->SetPlayerStatus(CTHHost::kPlaying);
        host->SetRecorderStatus(1);
        ASSERT_EQ(host->GetPlayerStatus(), CTHHost::kPlaying);
        ASSERT_EQ(host->GetRecorderStatus(), 1);
        TestExportSession session(Common(mode), out);
        // Used only to hand over the list and the song. The gains are empty, and Measure() has to
        // fill them.
        session.setGains(Library(), {id}, {});
        EXPECT_TRUE(Measure(session));
        EXPECT_EQ(host->GetPlayerStatus(), mode == 0 ? CTHHost::kPlaying : CTHHost::kStopped);
        EXPECT_EQ(host->GetRecorderStatus(), mode == 0 ? 1 : 0);
        EXPECT_EQ(session.hasNormalized(), mode != 0);
        // After mode 0 both are still running, so they are stopped here before the next round
        // begins.
        host->SetPlayerStatus(CTHHost::kStopped);
        host->SetRecorderStatus(0);
    }
}

// With a device open the normalise session measures at the device's rate, not the song's.
TEST_F(ExportSessionTest, NormaliseSessionMeasuresAtTheOpenDevicesRate)
{
    auto& hal = platform::sim::SimHal::Install();
    hal.reset();
    hal.addDevice(platform::sim::DeviceSpec::BuiltIn());
    CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstance();
    // The simulated device is added before this call, so it is there when the device manager sets
    // itself up.
    devices->initialize();
    // open() returns an error text, and an empty one means success.
    ASSERT_EQ(devices->open("Built-in Audio", "Built-in Audio", 48000, 0, 0, 256), "");
    // The row says 96000, so the 48000 expected below can come only from the open device.
    const uint64_t hi = Add("hi-res", Tone("hi-res", 96000, 6.25, 24), 96000);
    ExportManager* exports = ExportManager::CreateInstance();
    Heard heard;
    exports->AddListener(&heard);
    auto* session = new NormalizeSession(Library(), hi);
    ASSERT_TRUE(exports->start(session));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == 1; }, kWaitMs));
    EXPECT_FALSE(heard.failed.load());
    EXPECT_EQ(session->getMeasuredSampleRate(), 48000u);
    EXPECT_EQ(StoredGains(), "6.0\n");
    exports->RemoveListener(&heard);
    // The export manager is released while the device manager still exists, and the simulated
    // hardware is reset last, after the device opened on it is gone.
    ExportManager::ReleaseInstance();
    delete devices;
    hal.reset();
}

// The manager's session classes follow the session's name key: a file export 1, a disc burn
// 2, a disc erase 3, a normalisation 4; 0 once the window is hidden.
TEST_F(ExportSessionTest, TheManagersSessionClassFollowsTheNameKey)
{
    // A session that only shows its window and ends when told.
    struct Keyed : ExportSession {
        // Keeps the pointer and makes no copy of the text. The manager compares pointers, so a
        // copied key would not be recognised.
        explicit Keyed(const char* key) : m_key(key) {}
        const char* getSessionNameKey() override { return m_key; }
        // Reports the start and returns with no work and no thread behind it, so the session stays
        // open until the test calls finish().
        bool start() override
        {
            notifyStart();
            return true;
        }
        void cancel() override {}
        void finish() { notifyEnd(false); }
        const char* m_key;

    private:
        bool doPrepare() override { return true; }
    };
    ExportManager* exports = ExportManager::CreateInstance();
    Heard heard;
    exports->AddListener(&heard);
    struct Case {
        const char* key;
        int sessionClass;
    };
    int ends = 0;
    for (const Case& c : {Case{ExportSessionNameKeys::kFileExport, ExportManager::kFileExport},
                          Case{ExportSessionNameKeys::kDiscBurn, ExportManager::kDiscBurn},
                          Case{ExportSessionNameKeys::kDiscErase, ExportManager::kDiscErase},
                          Case{ExportSessionNameKeys::kNormalize, ExportManager::kNormalize}}) {
        SCOPED_TRACE(c.key);
        auto* session = new Keyed(c.key);
        ASSERT_TRUE(exports->start(session));
        // The class is set as soon as start() returns, before any message has been handled.
        EXPECT_EQ(exports->getCurrentSessionClass(), c.sessionClass);
        session->finish();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == ends + 1; }, kWaitMs));
        ++ends;
        // The class drops to 0 only once the window is hidden, so the loop gets a little more time
        // after the end was heard.
        testsupport::pumpMessages(20);
        EXPECT_EQ(exports->getCurrentSessionClass(), ExportManager::kNone);
    }
    // The class goes by the key's pointer: an equal text elsewhere is no class.
    static const char copy[] = "DiscBurn_Title";
    // A static array has its own address, different from that of the manager's key, and stays
    // valid for as long as the session may use it.
    auto* other = new Keyed(copy);
    ASSERT_TRUE(exports->start(other));
    EXPECT_EQ(exports->getCurrentSessionClass(), ExportManager::kNone);
    other->finish();
    // The loop has counted four ends, so this wait is for the fifth. An unknown key changes only
    // the class; the session still runs and ends as usual.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == ends + 1; }, kWaitMs));
    exports->RemoveListener(&heard);
}

}  // namespace

}  // namespace th_test_tonehaven_export_export_session
