// The export settings' holder and the export dialogs, driven as the interface drives them: the
// boxes the main component and the holder put up (answered through the parameter job thread),
// the publication of every settings change, the Ok / Burn / Erase requests and their timers,
// the disc poll over simulated drives, and real exports and burns read back by ffprobe,
// python3 and cdrdao.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebSocketRequestHandler.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "RecSettingParameter.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "burn/AudioDiscBurnProxy.h"
#include "commands/CommandManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "export/ExportWindows.h"
#include "gui/MainComponent.h"
#include "gui/dialogs/DialogManager.h"
#include "models/PlaylistManager.h"
#include "module/LocalizableStringParameter.h"
#include "module/ModuleSetup.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/disc/DiscImageDrive.h"
#include "platform/disc/SimDiscDrive.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "ExportSessionTestSupport.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"

namespace th_test_tonehaven_export_export_holder {

namespace {

using namespace Tonehaven;
using platform::DRMediaInfo;
using platform::SimDiscDrive;
using testsupport::shellQuote;
using Strings = std::vector<std::string>;

// The limit in milliseconds for each wait in PumpUntil and for the job thread to go idle in
// TearDown. A wait ends as soon as its condition holds, so the full thirty seconds pass only when
// something has gone wrong.
constexpr int kWaitMs = 30000;

// Turns the address into an ID and looks the parameter up. The pointer is handed on unchecked and
// Int and Text dereference it at once, so the setup() calls in SetUp must have registered an
// address before a test reads it.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
// Reads the integer member without looking at the value's tag, unlike Text below. It therefore
// suits switches, numbers and list positions, not parameters that hold a text.
int Int(const std::string& address) { return P(address)->GetValue().intValue; }
// Gives an empty string when the value is not a string. A comparison with "" thus cannot tell an
// empty text from a parameter that holds a number.
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING ? v.stringValue : "";
}
// Expected texts are looked up under the same keys as the program's own, so a changed wording does
// not break a comparison. The tests that spell a sentence out depend on the loaded language.
std::string L(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

// The interface's side of the boxes: records each box as it appears and answers it through
// the parameter job thread, with the queued answers in order (else button 0).
struct Interface : ParameterBase::Listener {
    // A copy of what the box showed at the moment it opened. checkBox stays empty and checked
    // stays 0 when the box had no visible check box, so both are meaningful only for boxes with
    // one.
    struct Box {
        int icon = -1;
        std::string title, message;
        Strings captions;
        std::string checkBox;
        int checked = 0;
    };
    struct Answer {
        int click = 0;
        int checkBox = -1;  // -1: left as shown
    };

    // Hears the parameter that shows the alert. It reads title, message, icon and captions while
    // handling that one notification, so the program has to fill those parameters before it sets
    // the show parameter to 1. It may run on whichever thread raises the box, which is why the
    // shared members are touched under the mutex.
    void ParameterValueChanged(ParameterBase* p) override
    {
        // Hiding the box also changes this parameter. Without this test, each closing would be
        // recorded as one more box and would use up a queued answer.
        if (p->GetValue().intValue != 1)
            return;
        Box box;
        box.icon = Int(AlertParameter::kID_IconType);
        box.title = Text(AlertParameter::kID_Title);
        box.message = Text(AlertParameter::kID_Message);
        P(AlertParameter::kID_ButtonText)->GetTextChoices(box.captions);
        if (Int(AlertParameter::kID_CheckBoxVisible) == 1) {
            box.checkBox = Text(AlertParameter::kID_CheckBoxText);
            box.checked = Int(AlertParameter::kID_CheckBoxState);
        }
        Answer answer;
        std::function<void()> held;
        {
            std::lock_guard<std::mutex> lock(mutex);
            boxes.push_back(box);
            // The hook is swapped for null under the lock, so it serves exactly one box. The box
            // after it is answered in the usual way unless a new hook has been set.
            held = std::exchange(onNextBox, nullptr);
        }
        // The hook is called with the mutex released. It may therefore call answer(), count() or
        // take(), or bring up another box, all of which lock the same mutex, and a std::mutex must
        // not be locked twice by one thread.
        if (held) {
            // Left open: the user does something else first.
            held();
            // Returning here leaves the queued answers untouched, so the first of them goes to the
            // next box and not to the one left open.
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Answers are used first in, first out. With an empty queue the default Answer
            // remains: button 0, and the check box as the program showed it.
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
        }
        auto* jobs = ParameterJobManager::getInstance();
        // The check box is queued ahead of the click. The click is what answers the box, so a
        // state that came after it could be too late to be read.
        if (answer.checkBox >= 0)
            jobs->setValue(P(AlertParameter::kID_CheckBoxState), AlertParameter::kID_CheckBoxState,
                           std::to_string(answer.checkBox));
        // The click is handed to the job thread because this code is still inside the notification
        // that shows the box. Setting it here would nest the answer within the opening, whereas
        // the real interface's click comes from outside.
        jobs->setValue(P(AlertParameter::kID_ButtonClick), AlertParameter::kID_ButtonClick, std::to_string(answer.click));
    }
    // Call this before the box is raised, since a box is answered as soon as it appears. take()
    // does not clear the queue, so an answer that no box used stays there for the next one.
    void answer(int click, int checkBox = -1)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({click, checkBox});
    }
    // Hands the recorded boxes over and leaves the list empty. Later calls of count() start again
    // at zero, so a test waits for the number of boxes since its last take().
    std::vector<Box> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(boxes, {});
    }
    // Counts boxes that have opened, not boxes that have been answered. Code that depends on the
    // answer having taken effect needs a further wait after this number is reached.
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return boxes.size();
    }
    // Guards the three members below while boxes come up on other threads. A test that assigns
    // onNextBox directly does so before it starts the work that will raise the box.
    std::mutex mutex;
    std::vector<Box> boxes;
    std::deque<Answer> answers;
    // Run instead of answering the next box, which stays open.
    std::function<void()> onNextBox;
};

// A session whose events the test raises itself.
class ScriptedSession : public ExportSession {
public:
    // Keeps the pointer and copies nothing, so the key has to outlive the session. The tests pass
    // the constants of ExportSessionNameKeys.
    explicit ScriptedSession(const char* key) : m_key(key) {}
    const char* getSessionNameKey() override { return m_key; }
    // Reports success and begins no work. The session then stays where it is until the test raises
    // notifyStart, notifyError or notifyEnd, which lets each event be checked on its own.
    bool start() override { return true; }
    void cancel() override {}
    bool hasNormalized() override { return normalized; }
    void applyNormalizedGains() override { ++applied; }
    void revertToRecentGains() override { ++reverted; }
    bool isSucceeded() override { return succeeded; }
    juce::String getLastErrorMessage() override { return error; }

    bool normalized = false;
    bool succeeded = true;
    juce::String error;
    // Counters, not flags, so that a test can see gains applied or reverted twice as well as not
    // at all.
    int applied = 0, reverted = 0;

protected:
    bool doPrepare() override { return true; }

private:
    const char* m_key;
};

// Records, at the start of every session, whether the disc poll still ran.
struct PollProbe : ExportSessionListener {
    // Adds one entry for each session that begins. The burn test compares the whole vector with a
    // single false, which proves two things at once: one session was started, and the disc poll's
    // thread had already ended by then.
    void exportAboutToStart(ExportSession*) override
    {
        if (ExportParameterHolder* holder = ExportParameterHolder::GetInstance())
            pollRunningAtStart.push_back(holder->isThreadRunning());
    }
    std::vector<bool> pollRunningAtStart;
};

// Builds a disc with fixed room and speeds. A CD plays 75 sectors and 176.4 kB of audio a second,
// so 400000 free sectors hold almost 89 minutes, and the two speeds are ten and forty times
// playing speed.
DRMediaInfo Media(const char* type, bool blank, bool erasable)
{
    DRMediaInfo m;
    m.blank = blank;
    m.erasable = erasable;
    m.freeSectors = 400000;
    m.mediaType = type;
    m.burnSpeedsKBps = {1764.0f, 7056.0f};
    return m;
}

// Sets up the program's real singletons around a temporary folder and simulated drives, with the
// test thread acting as the message thread. Each test starts with no drive, an empty song list
// made current, and boxes answered by ui. The singletons live for the whole process, so whatever
// SetUp creates or redirects, TearDown has to undo before the next test.
class ExportHolderTest : public ::testing::Test {
protected:
    // The order matters. Folders are redirected before anything reads from them, parameters are
    // registered before P() looks one up, and the database folder is set before the playlists are
    // loaded. The main component comes last, once the managers it works with exist.
    void SetUp() override
    {
        // Timers and posted messages are delivered on JUCE's message thread. With the test thread
        // in that role, nothing of that kind happens until the test pumps, so a test can make
        // several requests before the first of them runs.
        testsupport::useAsMessageThread();
        SimDiscDrive::removeAll();
        // With the image drives left out of the list, the simulated drive a test adds is found at
        // position 0, which is what the OpenDrive(0) calls below rely on.
        platform::setImageDrivesListed(false);
        platform::Preferences::setFolder(temp.file("preferences"));
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        // These calls register the parameters of each window. They have to come before the
        // listener is added below, because P() is dereferenced straight away.
        SongListControlParameter::setup();
        ProgressWindowParameter::setup();
        DiscBurnWindowParameter::setup();
        ExportWindowParameter::setup();
        RecSettingParameter::setup();
        PreferencesParameter::setup();
        AlertParameter::setup();
        P(AlertParameter::kID_ShowAlertWindow)->AddListener(&ui);
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = CommandManager::CreateInstance();
        manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        // The new list is made current because the dialogs look up song titles there and because
        // the exports use the selected playlist as their source.
        list = manager->getGroup(0)->create("Ausfuhr");
        manager->setCurrentPlaylist(list);
        ASSERT_TRUE(tempFolder.createDirectory());
        dialogs = DialogManager::CreateInstance();
        exports = ExportManager::CreateInstance();
        // The probe hears about sessions from the manager itself, so it sees a session's start no
        // matter which window or timer asked for it.
        exports->AddListener(&probe);
        holder = ExportParameterHolder::CreateInstance();
        component = std::make_unique<MainComponent>();
    }
    // Takes things down roughly in the reverse order. The main component and the holder go first,
    // since they use the managers, and the parameters go only after the job thread has finished
    // with them.
    void TearDown() override
    {
        component.reset();
        ExportParameterHolder::ReleaseInstance();
        // Delivers messages that the component and the holder had posted but that had not yet run,
        // while the export manager still exists to receive their effects.
        testsupport::pumpMessages(20);
        exports->RemoveListener(&probe);
        ExportManager::ReleaseInstance();
        // Jobs carry parameter pointers taken from P(). The queue has to run dry before
        // deleteInstance() frees the parameters further down, or a late click would reach freed
        // memory.
        EXPECT_TRUE(ParameterJobManager::getInstance()->waitUntilIdle(kWaitMs));
        P(AlertParameter::kID_ShowAlertWindow)->RemoveListener(&ui);
        DialogManager::ReleaseInstance();
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
        // The preferences are reference counted and may have been taken more than once during a
        // test. Releasing them down to zero makes the next test load from its own folder instead
        // of from values kept in memory.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        platform::setResourcesFolder("");
        platform::Preferences::setFolder("");
        SimDiscDrive::removeAll();
        // Puts the process-wide setting back on for tests outside this fixture, which SetUp had
        // turned off.
        platform::setImageDrivesListed(true);
    }

    // Makes a 16-bit stereo WAV at 44100 Hz. The options -R and -D give repeatable output without
    // dither, so each run works on the same samples. A volume of 0.25 puts the peak about 12 dB
    // below full scale, which leaves normalising something to do.
    std::string Tone(const std::string& name, int seconds)
    {
        const std::string path = temp.file("src " + name + ".wav");
        testsupport::runOrFail("sox -R -D -n -r 44100 -b 16 -c 2 " + shellQuote(path) + " synth " +
                               std::to_string(seconds) + " sine 997 vol 0.25");
        return path;
    }

    // Adds a song with a file of its own, copied from path, so that many songs can share one
    // generated tone. The record is filled in by hand and nothing here reads the audio: rate,
    // channels and bits match what Tone() writes, and seconds has to match the file's true length.
    uint64_t Add(const std::string& title, const std::string& path, int seconds)
    {
        const std::string own = temp.file("song " + std::to_string(++added) + ".wav");
        // A failed copy is reported with ADD_FAILURE because the ASSERT macros return from the
        // function without a value, which C++ does not allow in a function that has to return an
        // ID.
        if (!juce::File(juce::String::fromUTF8(path.c_str())).copyFileTo(juce::File(juce::String::fromUTF8(own.c_str()))))
            ADD_FAILURE() << own;
        TonehavenPlaylistRecord r;
        r.FilePaths = exporttest::FilePaths(own);
        r.Title = title;
        r.FileFormat = "WAV";
        r.SampleRate = 44100;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        r.SetTotalTime(seconds);
        std::vector<Poco::UInt64> ids;
        manager->addSong(list, r, &ids);
        // addSong reports the IDs it gave out, and the last one is this song's. Only when it
        // reports none does the record's own ID serve instead.
        return ids.empty() ? uint64_t(r.Id) : uint64_t(ids.back());
    }

    // Settings the interface would choose: the song list as source, the folders given.
    void Choose(const juce::File& output)
    {
        // The settings are shared with the holder's other users, so they are changed under its
        // lock. Taking it once around the whole group keeps others from seeing the new source
        // together with the old folders.
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->setParameterValue(CommonExportParameter::kSource,
                                                        CommonExportParameter::kSourceSelectedPlaylist, true);
        holder->getCommonParameter()->setParameterText(CommonExportParameter::kTempDirectory,
                                                       tempFolder.getFullPathName(), true);
        // Mode 0 leaves normalising out, so an export ends with a plain completion box and not
        // with the question about applying gains.
        holder->getCommonParameter()->setParameterValue(CommonExportParameter::kNormalizeMode, 0, true);
        holder->getFileExportParameter()->setParameterText(FileExportParameter::kOutputPath, output.getFullPathName(), true);
    }

    // Runs the message loop until done() holds and gives false when the time is up, so callers
    // wrap it in ASSERT_TRUE. done() is evaluated again and again on the test thread and should be
    // cheap and repeatable.
    bool PumpUntil(const std::function<bool()>& done, SimDiscDrive* drive = nullptr)
    {
        return testsupport::pumpUntil(
            [&] {
                // A simulated drive moves through its scripted states only when it is stepped.
                // Without the drive argument, an erase that waits for such a state would not get
                // to its end here.
                if (drive != nullptr)
                    drive->step();
                return done();
            },
            kWaitMs);
    }

    // Reads the preference file with Python and not through the program's own classes. The result
    // is what really reached the disk, so a value that was set but not saved shows up as missing.
    std::map<std::string, std::string> StoredPreferences()
    {
        const std::string file = platform::Preferences::fileOf(CTHPreferences::kDomain);
        if (!juce::File(juce::String::fromUTF8(file.c_str())).existsAsFile())
            return {};  // nothing was ever stored
        // Prints one key=value line for each element. An empty element has None as its text in
        // ElementTree, which the "or" turns into an empty value.
        const std::string script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for e in root:
    print(e.get('key') + '=' + (e.text or ''))
)";
        const auto parsed = testsupport::runPython(script, {file});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.output;
        return testsupport::parseKeyValues(parsed.output);
    }

    // This member has to stay first. Members are initialised in the order of declaration, and the
    // folders and environment variables below take their paths from it. They are also destroyed
    // before it, so the folder outlasts its users.
    testsupport::TempDir temp;
    // The umlaut here and the space in the next name send each path through UTF-8 handling and
    // shell quoting, where plain ASCII names would let a mistake go unseen.
    juce::File folder{juce::String::fromUTF8(temp.file("Tönehaven").c_str())};
    juce::File tempFolder{juce::String::fromUTF8(temp.file("Zwischen ablage").c_str())};
    // These two variables point mounted volumes and disc images into the temporary folder, so a
    // test neither sees the machine's own volumes nor leaves images behind.
    ScopedEnv volumes{"TONEHAVEN_VOLUMES", temp.file("volumes").c_str()};
    ScopedEnv images{"TONEHAVEN_DISC_IMAGES", temp.file("images").c_str()};
    Interface ui;
    PollProbe probe;
    // The raw pointers from here on are not owned by the fixture. They refer to singletons, or to
    // things those own, and are dead once TearDown has released them.
    CTHHost* host = nullptr;
    CommandManager* commands = nullptr;
    PlaylistManager* manager = nullptr;
    TonehavenPlaylist* list = nullptr;
    DialogManager* dialogs = nullptr;
    ExportManager* exports = nullptr;
    ExportParameterHolder* holder = nullptr;
    std::unique_ptr<MainComponent> component;
    // Numbers the copied song files, "song 1.wav", "song 2.wav" and so on, so that two songs with
    // one title still have different files.
    int added = 0;
};

// ---- the export dialogs ----------------------------------------------------------------------------

TEST_F(ExportHolderTest, ErrorsAndWarningsNameTheSongsOfTheCurrentList)
{
    const std::string tone = Tone("a", 1);
    const uint64_t first = Add("Erstes Lied", tone, 1);
    const uint64_t second = Add("Zweites Lied", tone, 1);
    auto* session = new ScriptedSession(ExportSessionNameKeys::kFileExport);
    ASSERT_TRUE(exports->start(session));

    // The list holds no song 999999, so that ID is skipped, and the other titles keep the order of
    // the IDs given: the second song before the first. The message has room for one argument, so
    // "ignored" does not appear.
    session->notifyError("DiscBurn_DiskFull", {second, 999999, first}, juce::StringArray("12 MB", "ignored"));
    session->notifyError("DiscBurn_DiskFull", {999998}, {});
    // A null key brings up no box at all, which is why three calls leave two boxes.
    session->notifyError(nullptr, {first}, {});
    auto boxes = ui.take();
    ASSERT_EQ(boxes.size(), 2u);
    // The icon numbers used across these tests follow one pattern: 0 for good news, 1 for a
    // question and 2 for an error or a warning.
    EXPECT_EQ(boxes[0].icon, 2);
    EXPECT_EQ(boxes[0].title, L("Common_ErrorDialogTitle"));
    EXPECT_EQ(boxes[0].message, "The temporary folder needs 12 MB of free space.\n\nZweites Lied\nErstes Lied");
    // With no argument given, the placeholder becomes empty and the blanks on both sides of it
    // remain, hence the two spaces in the expected text.
    EXPECT_EQ(boxes[1].message, "The temporary folder needs  of free space.") << "no song of the list: no song list";

    // Warnings: Continue goes on, Stop stops; a null key goes on without a box.
    ui.answer(1);
    ui.answer(0);
    // The first call takes the queued click 1, Continue, and the second takes click 0, Stop. The
    // third brings up no box and uses no answer, so the queue is empty afterwards.
    EXPECT_TRUE(session->shouldIgnoreWarning("Export_FileNotFound", {first}, {}));
    EXPECT_FALSE(session->shouldIgnoreWarning("Export_FileNotFound", {first}, {}));
    EXPECT_TRUE(session->shouldIgnoreWarning(nullptr, {first}, {}));
    boxes = ui.take();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.icon, 2);
        EXPECT_EQ(box.title, L("Common_WarningDialogTitle"));
        EXPECT_EQ(box.captions, (Strings{L("Button_Stop"), L("Button_Continue")}));
        EXPECT_EQ(box.message, L("Export_FileNotFound") + "\n\nErstes Lied");
    }
    // Ends the session as cancelled. That way a file export closes without a completion box, so
    // nothing is left open when TearDown begins.
    session->notifyEnd(true);
}

TEST_F(ExportHolderTest, EndMessagesByKindOfSession)
{
    // One way a session can end and what the user should then see. The expected box is described
    // by title, message, icon and captions, while applied and reverted say what should have
    // happened to the song gains.
    struct Case {
        const char* what;
        const char* key;
        bool failedOrCancelled, succeeded, normalized;
        const char* error;
        // The button pressed if a box comes up. It is queued for each row, including the rows that
        // expect no box.
        int click;
        // The box expected: none when the title is empty.
        std::string title, message;
        int icon;
        Strings captions;
        int applied, reverted;
    };
    const std::string completed = L("Export_Completed");
    const std::string apply = "\n" + L("Export_ApplyNormalizedGain");
    const Strings ok = {L("Button_Ok")};
    const Strings applyButtons = {L("Button_DontApply"), L("Button_Apply")};
    // The values in a row follow the order of the members of Case. Three rules stand out. A
    // cancelled export that had normalised puts the old gains back without asking. A burn shows no
    // box here even when it failed with an error text. A plain normalisation shows none either and
    // leaves the gains as they are.
    const std::vector<Case> cases = {
        {"export completed", ExportSessionNameKeys::kFileExport, false, true, false, "", 0, L("Export_Title"), completed, 0, ok, 0, 0},
        {"export cancelled", ExportSessionNameKeys::kFileExport, true, false, false, "", 0, "", "", 0, {}, 0, 0},
        {"normalising export, Apply", ExportSessionNameKeys::kFileExport, false, true, true, "", 1, L("Export_Title"),
         completed + apply, 1, applyButtons, 1, 0},
        {"normalising export, Don't apply", ExportSessionNameKeys::kFileExport, false, true, true, "", 0,
         L("Export_Title"), completed + apply, 1, applyButtons, 0, 1},
        {"normalising export cancelled: no question", ExportSessionNameKeys::kFileExport, true, false, true, "", 1, "", "",
         0, {}, 0, 1},
        {"erase completed", ExportSessionNameKeys::kDiscErase, false, true, false, "", 0, L("DiscErase_Title"),
         L("DiscErase_Completed"), 0, ok, 0, 0},
        {"erase failed", ExportSessionNameKeys::kDiscErase, true, false, false, "Drive said no", 0, L("DiscErase_Title"),
         "Drive said no", 2, ok, 0, 0},
        {"burn completed", ExportSessionNameKeys::kDiscBurn, false, true, false, "", 0, "", "", 0, {}, 0, 0},
        {"burn failed", ExportSessionNameKeys::kDiscBurn, true, false, false, "x", 0, "", "", 0, {}, 0, 0},
        {"normalisation", ExportSessionNameKeys::kNormalize, false, true, true, "", 1, "", "", 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        auto* session = new ScriptedSession(c.key);
        // The session's results are set before notifyEnd, because that is when the listeners ask
        // for them.
        session->succeeded = c.succeeded;
        session->normalized = c.normalized;
        session->error = c.error;
        ASSERT_TRUE(exports->start(session)) << c.what;
        ui.answer(c.click);
        session->notifyEnd(c.failedOrCancelled);
        // No pumping is needed before this. The box is raised and answered inside notifyEnd, so it
        // is already on record when the call returns.
        const auto boxes = ui.take();
        {
            std::lock_guard<std::mutex> lock(ui.mutex);
            // A row without a box leaves its answer unused. Were it kept, the cancelled export's
            // click of 1 would go to the erase box of the next row and shift each later answer by
            // one.
            ui.answers.clear();
        }
        // Whatever the kind of session and however it ended, the progress window has to be closed.
        EXPECT_EQ(Int(ProgressWindowParameter::kID_ShowProgressWindow), 0) << c.what;
        if (c.title.empty()) {
            EXPECT_TRUE(boxes.empty()) << c.what << ": " << (boxes.empty() ? "" : boxes[0].message);
        } else {
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0].title, c.title) << c.what;
            EXPECT_EQ(boxes[0].message, c.message) << c.what;
            EXPECT_EQ(boxes[0].icon, c.icon) << c.what;
            EXPECT_EQ(boxes[0].captions, c.captions) << c.what;
        }
        EXPECT_EQ(session->applied, c.applied) << c.what;
        EXPECT_EQ(session->reverted, c.reverted) << c.what;
    }
}

// ---- publishing the settings -------------------------------------------------------------------------

TEST_F(ExportHolderTest, EveryChangeIsOfferedToTheModulesThenPublished)
{
    using H = ExportParameterHolder;
    // Plain index numbers are used so that the table also covers positions with no address and
    // sets that do not exist, 4 and -1. One setting can lead to two addresses, as the output
    // folder does, and two settings can share one, as bit depth and quality option share
    // Export/BitDepth.
    const std::vector<std::tuple<int, int, Strings>> table = {
        {H::kCommonSet, 4, {"Preferences/SelectedTempFolder"}},
        {H::kFileExportSet, 0, {"Export/SelectedOutputFolder", "RecSetting/SelectedOutputFolder"}},
        {H::kFileExportSet, 4, {"Export/BitDepth"}},
        {H::kFileExportSet, 5, {"Export/BitDepth"}},
        {H::kFileExportSet, 6, {"Export/Quality"}},
        {H::kDiscBurnSet, 6, {"DiscBurn/Erase"}},
        {H::kRecordingSet, 1, {"RecSetting/FileFormatDsd"}},
        {H::kCommonSet, 6, {}},
        {H::kFileExportSet, 7, {}},
        {4, 0, {}},
        {-1, 0, {}},
    };
    for (const auto& [set, index, expected] : table) {
        // The vector starts with an entry of its own, which shows that the function appends to
        // what the caller passes and does not clear it first.
        std::vector<std::string> addresses{"kept"};
        H::convertExportParamIDToTHParamIDs(set, index, addresses);
        Strings want{"kept"};
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(addresses, want) << set << "/" << index;
    }

    // Every module hears every address in order; one taker stops the direct publication.
    std::vector<std::string> offers;
    // Empty at first. No address is empty, so in the first round the callback records the offers
    // and takes none of them.
    std::string taker;
    // The callback is shared by the whole process and captures local variables by reference. The
    // previous one is kept and has to be put back before this test returns, or a later change
    // would call into variables that are gone.
    const auto previous = H::setRefreshFor([&](H::Module module, const std::string& address) {
        offers.push_back(std::to_string(int(module)) + " " + address);
        return address == taker;
    });
    THParameterManager::getInstance()->RegistParameter(
        new THParameter("RecSetting/SelectedOutputFolder", ParameterDescriptor::TYPE_STRING, "", "", ""));
    const juce::File out(juce::String::fromUTF8(temp.file("Ausgabe ü").c_str()));
    ASSERT_TRUE(out.createDirectory());
    ASSERT_TRUE(holder->setText(H::kFileExportSet, FileExportParameter::kOutputPath, out.getFullPathName()));
    // Two addresses times two modules make four offers, ordered by address first and module
    // second. Nothing was taken, so the holder itself wrote the folder to both parameters.
    EXPECT_EQ(offers, (Strings{"0 Export/SelectedOutputFolder", "2 Export/SelectedOutputFolder",
                               "0 RecSetting/SelectedOutputFolder", "2 RecSetting/SelectedOutputFolder"}));
    EXPECT_EQ(Text("Export/SelectedOutputFolder"), out.getFullPathName().toStdString());
    EXPECT_EQ(Text("RecSetting/SelectedOutputFolder"), out.getFullPathName().toStdString());

    offers.clear();
    taker = "RecSetting/SelectedOutputFolder";
    const juce::File other(juce::String::fromUTF8(temp.file("Andere").c_str()));
    ASSERT_TRUE(other.createDirectory());
    ASSERT_TRUE(holder->setText(H::kFileExportSet, FileExportParameter::kOutputPath, other.getFullPathName()));
    EXPECT_EQ(offers.size(), 4u) << "every module is still asked for every address";
    // Only the RecSetting address was taken, yet the Export address is not written either. One
    // taker stops the direct publication for the whole change, not just for the address it took.
    EXPECT_EQ(Text("Export/SelectedOutputFolder"), out.getFullPathName().toStdString()) << "a module took it";
    H::setRefreshFor(previous);

    // Without a taker (a stand-in for windows that publish nothing themselves): texts as text,
    // choices as the position of the value.
    H::setRefreshFor([](H::Module, const std::string&) { return false; });
    // Registered here as an integer from -1 to 100. The range has to include -1, which stands for
    // "not in the list", and 50 is far from the positions these short lists have, so a publication
    // can be told from no change.
    THParameterManager::getInstance()->RegistParameter(
        new THParameter("Export/BitDepth", ParameterDescriptor::TYPE_INTEGER, -1, 100, 50));
    THParameterManager::getInstance()->RegistParameter(
        new THParameter("DiscBurn/Erase", ParameterDescriptor::TYPE_INTEGER, -1, 100, 50));
    ASSERT_TRUE(holder->setText(H::kCommonSet, CommonExportParameter::kTempDirectory, out.getFullPathName()));
    EXPECT_EQ(Text("Preferences/SelectedTempFolder"), out.getFullPathName().toStdString());
    {
        const juce::ScopedLock lock(holder->getLock());
        FileExportParameter* file = holder->getFileExportParameter();
        file->setParameterValue(FileExportParameter::kFormat, 0, true);  // WAV: bit depths, no quality options
        // Bit depth and quality option share the list: each publishes its own position there.
        P("Export/BitDepth")->SetValue(ParameterValue(50));
        // Calls the holder's change notification directly. One setting can then be published on
        // its own, where changing the format would set off several.
        holder->exportParameterChanged(file, FileExportParameter::kBitDepth);
        EXPECT_EQ(Int("Export/BitDepth"), file->getParameterIndex(FileExportParameter::kBitDepth));
        EXPECT_NE(Int("Export/BitDepth"), 50);
        // WAV has no quality options, so the current value cannot be found in an empty list. That
        // is what makes the expected position -1 below.
        ASSERT_TRUE(file->getIntChoices(FileExportParameter::kQualityOption).isEmpty());
        P("Export/BitDepth")->SetValue(ParameterValue(50));
        holder->exportParameterChanged(file, FileExportParameter::kQualityOption);
        EXPECT_EQ(Int("Export/BitDepth"), -1) << "no choice holds the value";
    }
    EXPECT_FALSE(holder->setValueUseListIndex(H::kFileExportSet, FileExportParameter::kOutputPath, 0)) << "a text";
    EXPECT_FALSE(holder->setText(H::kFileExportSet, FileExportParameter::kFormat, "x")) << "a choice";
    // The disc-burn set is created on demand. Until then a change aimed at it is turned down, not
    // stored for later.
    EXPECT_FALSE(holder->setValueUseListIndex(H::kDiscBurnSet, 6, 1)) << "no disc-burn set yet";
    // The drives are listed before the disc-burn set is created, in the same order as in the other
    // tests that create it by hand.
    exports->getDiscBurner()->RefreshCDDriveList();
    ASSERT_NE(holder->createDiscBurnParameter(), nullptr);
    EXPECT_EQ(holder->createDiscBurnParameter(), holder->getDiscBurnParameter()) << "created once";
    ASSERT_TRUE(holder->setValueUseListIndex(H::kDiscBurnSet, DiscBurnParameter::kEraseMode, 1));
    EXPECT_EQ(Int("DiscBurn/Erase"), 1);
    ASSERT_TRUE(holder->setValueUseListIndex(H::kDiscBurnSet, DiscBurnParameter::kEraseMode, 7));
    EXPECT_EQ(Int("DiscBurn/Erase"), 0) << "a position outside the choices selects the first value";
    H::setRefreshFor(previous);
}

// ---- start requests ----------------------------------------------------------------------------------

TEST_F(ExportHolderTest, OkAndBurnPressedWithinATimerBothRunAndAFailedPreparationStoresNothing)
{
    const juce::File out(juce::String::fromUTF8(temp.file("Ausgabe").c_str()));
    ASSERT_TRUE(out.createDirectory());
    Choose(out);
    // The history gets an entry so that the check on Export_File_OutputPath_0 at the end means
    // something. With an empty history that key would be missing in any case.
    holder->m_outputFolderList = juce::StringArray(out.getFullPathName());
    // No drive was added and the image drives are unlisted, so the list stays empty and the burn
    // has to fail with "cannot open drive".
    exports->getDiscBurner()->RefreshCDDriveList();
    ASSERT_NE(holder->createDiscBurnParameter(), nullptr);
    P(ExportWindowParameter::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    // The list is empty: both preparations fail with an error box each.
    holder->startExport();
    // Each request starts a timer of its own and returns. As nothing is pumped between the calls,
    // all three are pending together, and sharing one timer would lose a request.
    holder->startBurnDisc();
    holder->startReload();  // the poll's own timer must not take the presses away either
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 2; }));
    // Pumps on after the second box, so that a request which ran twice would show up as a third
    // message in the comparison below.
    testsupport::pumpMessages(300);
    Strings messages;
    for (const auto& box : ui.take())
        messages.push_back(box.message);
    // Which of the two timers fires first is not fixed, so the messages are sorted. The expected
    // pair has to be in sorted order as well, which a changed wording could turn round.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (Strings{L("DiscBurn_CannotOpenDrive"), L("Export_NoSongToExport")}));
    EXPECT_EQ(Int(ExportWindowParameter::kID_ShowExportWindow), 0);
    holder->stopReload(2000, true);
    EXPECT_FALSE(holder->isThreadRunning());
    auto stored = StoredPreferences();
    EXPECT_EQ(stored.count("Export_File_OutputPath_0"), 0u) << "nothing stored after a failed preparation";
    EXPECT_EQ(stored.count("Export_Common_NormalizeMode"), 0u);
}

TEST_F(ExportHolderTest, ExportThroughStartExportWritesFilesAndStoresTheSettings)
{
    const std::string tone = Tone("t", 1);
    Add("Erstes Lied", tone, 1);
    Add("Zweites Lied", tone, 1);
    const juce::File out(juce::String::fromUTF8(temp.file("Ausgabe ü").c_str()));
    ASSERT_TRUE(out.createDirectory());
    // Showing the window loads the stored settings and history; the choices come after.
    P(ExportWindowParameter::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    Choose(out);
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->setParameterValue(CommonExportParameter::kNormalizeMode, 0, true);
        // Twelve entries, the real folder first and then "/music/1" to "/music/11". Ten of them
        // may be stored, as keys 0 to 9, so entries 10 and 11 have to be missing from the file.
        holder->m_outputFolderList.clear();
        for (int i = 0; i < 12; ++i)
            holder->m_outputFolderList.add(i == 0 ? out.getFullPathName() : "/music/" + juce::String(i));
    }
    // Cancel is set to 1 beforehand so that the check for 0 after the export proves that it was
    // reset, and not merely that it had been 0 all along.
    P(ExportWindowParameter::kID_Cancel)->SetValue(ParameterValue(1));
    holder->startExport();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    const auto boxes = ui.take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, L("Export_Completed"));
    EXPECT_EQ(boxes[0].icon, 0);
    EXPECT_EQ(Int(ExportWindowParameter::kID_ShowExportWindow), 0);
    EXPECT_EQ(Int(ExportWindowParameter::kID_Cancel), 0);

    int files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(out, false, "*", juce::File::findFiles)) {
        ++files;
        // The files are read by ffprobe and not by the program's own reader. Its CSV line
        // "44100,2" gives the sample rate and the channel count of the source, which the export
        // should have kept.
        const auto probe = testsupport::run("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 " +
                                            shellQuote(entry.getFile().getFullPathName().toStdString()));
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find("44100,2"), std::string::npos) << probe.output;
    }
    EXPECT_EQ(files, 2);

    auto stored = StoredPreferences();
    EXPECT_EQ(stored.count("Export_Common_NormalizeMode"), 1u);
    EXPECT_EQ(stored.count("Export_File_Format"), 1u);
    EXPECT_EQ(stored.count("Export_File_OutputPath"), 1u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(stored["Export_File_OutputPath_" + std::to_string(i)],
                  holder->m_outputFolderList[i].toStdString()) << i;
    EXPECT_EQ(stored.count("Export_File_OutputPath_10"), 0u) << "ten folders at most";
}

// OK pressed again while the first export's completion box is still open: the box closes and
// the second export runs to its own completion box; nothing waits on anything for ever.
TEST_F(ExportHolderTest, ASecondExportWhileTheCompletionBoxIsOpenClosesItAndRuns)
{
    const std::string tone = Tone("t", 1);
    Add("Lied", tone, 1);
    const juce::File out(juce::String::fromUTF8(temp.file("Ausgabe zwei").c_str()));
    ASSERT_TRUE(out.createDirectory());
    P(ExportWindowParameter::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    Choose(out);
    P(ExportWindowParameter::kID_Cancel)->SetValue(ParameterValue(1));
    bool pressedAgain = false;
    // Runs inside the notification that opens the first box, which then stays open because no
    // click is queued. Deleting the first export's file makes sure that the one file found at the
    // end came from the second export. startExport() only sets a timer, so the hook returns at
    // once.
    ui.onNextBox = [&] {
        // The first export's box is open: the export window is shown and OK pressed again.
        for (const auto& f : out.findChildFiles(juce::File::findFiles, false))
            f.deleteFile();
        P(ExportWindowParameter::kID_ShowExportWindow)->SetValue(ParameterValue(1));
        holder->startExport();
        pressedAgain = true;
    };
    holder->startExport();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 2; }));
    EXPECT_TRUE(pressedAgain);
    const auto boxes = ui.take();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes)
        EXPECT_EQ(box.message, L("Export_Completed"));
    // The second export wrote its file again, and every window is closed.
    EXPECT_EQ(out.findChildFiles(juce::File::findFiles, false).size(), 1);
    // A box is counted when it opens, which is before its answer has been dealt with. The progress
    // window may need a few more messages to close.
    ASSERT_TRUE(PumpUntil([&] { return Int(ProgressWindowParameter::kID_ShowProgressWindow) == 0; }));
    EXPECT_EQ(Int(ExportWindowParameter::kID_ShowExportWindow), 0);
    // This local variable hides the fixture's manager, which is the playlist manager.
    ExportManager* manager = ExportManager::GetInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->isEnding());
    EXPECT_FALSE(manager->getProgressDialog()->isProcessing());
}

TEST_F(ExportHolderTest, BurnThroughStartBurnDiscOnTheImageDriveAsksToBurnAgain)
{
    platform::setImageDrivesListed(true);
    // Five seconds a song, because a track on an audio CD has to be at least four seconds long.
    const std::string tone = Tone("t", 5);
    Add("Erstes Lied", tone, 5);
    Add("Zweites Lied", tone, 5);
    Choose(tempFolder);
    exports->getDiscBurner()->RefreshCDDriveList();
    DiscBurnParameter* disc = holder->createDiscBurnParameter();
    ASSERT_NE(disc, nullptr);
    int position = -1;
    // The image drive is found by its name, as other drives may be listed as well. Its place in
    // the list of names is used twice below, both as the choice in the settings and as the number
    // for OpenDrive.
    const auto names = disc->getStringChoices(DiscBurnParameter::kDrive);
    for (int i = 0; i < names.size(); ++i)
        if (names[i].contains(platform::kCdImageDriveName))
            position = i;
    ASSERT_GE(position, 0) << names.joinIntoString("|");
    ASSERT_TRUE(holder->setValueUseListIndex(ExportParameterHolder::kDiscBurnSet, DiscBurnParameter::kDrive, position));
    {
        const juce::ScopedLock lock(holder->getLock());
        disc->setParameterText(DiscBurnParameter::kAlbumTitle, "Brennprobe", true);
    }
    ASSERT_EQ(exports->getDiscBurner()->OpenDrive(uint64_t(position)), 0);
    P(DiscBurnWindowParameter::kID_ShowDiscBurnWindow)->SetValue(ParameterValue(1));
    holder->startReload();
    const std::string blankCdR = std::string("CD-R") + L("DiscBurn_Disc_Blank");
    // The text is the media type followed by the localised state. Waiting for it ensures that the
    // poll has seen the blank disc before the burn is asked for.
    ASSERT_TRUE(PumpUntil([&] { return Text(DiscBurnWindowParameter::kID_IsBlancDisc) == blankCdR; }))
        << Text(DiscBurnWindowParameter::kID_IsBlancDisc);

    ui.answer(0);  // Don't burn another
    holder->startBurnDisc();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    const auto boxes = ui.take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, L("DiscBurn_Title"));
    EXPECT_EQ(boxes[0].message, L("DiscBurn_Completed"));
    EXPECT_EQ(boxes[0].icon, 0);
    EXPECT_EQ(boxes[0].captions, (Strings{L("Button_DontBurn"), L("Button_Burn")}));
    // The completion box opens while the session is still ending. The image and the stored
    // settings are looked at only after the manager has no current session.
    ASSERT_TRUE(PumpUntil([&] { return exports->getCurrentSessionClass() == ExportManager::kNone; }));
    EXPECT_EQ(probe.pollRunningAtStart, std::vector<bool>{false}) << "the poll stopped before the start";
    // The burn closed the window when it began making the image: the poll stays off.
    EXPECT_EQ(Int(DiscBurnWindowParameter::kID_ShowDiscBurnWindow), 0);
    EXPECT_FALSE(holder->isThreadRunning());

    std::string cue;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File(juce::String::fromUTF8(temp.file("images").c_str())),
                                                           false, "*.cue", juce::File::findFiles))
        cue = entry.getFile().getFullPathName().toStdString();
    ASSERT_FALSE(cue.empty()) << "no CUE sheet written";
    // cdrdao is run in the image folder so that a file name given relative to it in the CUE sheet
    // can be found. It reports on the error stream too, hence the redirection. A "TRACK  2" line
    // means that both songs became tracks.
    const auto toc = testsupport::run("cd " + shellQuote(temp.file("images")) + " && cdrdao show-toc " + shellQuote(cue) + " 2>&1");
    ASSERT_EQ(toc.exitCode, 0) << toc.output;
    EXPECT_NE(toc.output.find("TRACK  2"), std::string::npos) << toc.output;
    auto stored = StoredPreferences();
    EXPECT_EQ(stored.count("Export_Disc_Format"), 1u);
    holder->stopReload(2000, true);
}

TEST_F(ExportHolderTest, EraseShowsAKnownProblemOrAsksAndStoresTheMode)
{
    // The drive starts without a disc. The first erase request should therefore report the missing
    // disc at once, without asking whether to erase.
    auto drive = SimDiscDrive::addWriter("Eraser");
    exports->getDiscBurner()->RefreshCDDriveList();
    ASSERT_NE(holder->createDiscBurnParameter(), nullptr);
    ASSERT_EQ(exports->getDiscBurner()->OpenDrive(0), 0);

    holder->startEraseDisc();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    auto boxes = ui.take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, L("Common_ErrorDialogTitle"));
    EXPECT_EQ(boxes[0].message, L("DiscBurn_DiscNotFound"));
    EXPECT_EQ(boxes[0].icon, 2);

    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDRW, false, true));
    using namespace platform;
    // The script lets the drive report that it is erasing and then that it is done. It advances
    // only through drive->step(), which the later PumpUntil calls because it is given the drive.
    drive->setEraseScript({{kDRStatusStateErasing, 0.5, {}}, {kDRStatusStateDone, 1.0, {}}});
    // Cancel first: nothing happens.
    ui.answer(0);
    holder->startEraseDisc();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    boxes = ui.take();
    EXPECT_EQ(boxes[0].checkBox, L("DiscErase_Quick"));
    EXPECT_EQ(boxes[0].checked, 1);
    EXPECT_EQ(boxes[0].icon, 1);
    EXPECT_EQ(boxes[0].captions, (Strings{L("Button_Cancel"), L("Button_Erase")}));
    // Allows time for a session to start by mistake after Cancel, so that finding none means
    // something.
    testsupport::pumpMessages(200);
    EXPECT_EQ(exports->getCurrentSession(), nullptr);

    // Erase with the quick box unticked: full erase, stored before the session starts.
    ui.answer(1, 0);
    holder->startEraseDisc();
    // Two boxes are needed since the last take(): the question and then the completion message.
    // The answer queued above unticks the quick box first and then presses button 1, Erase.
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 2; }, drive.get()));
    boxes = ui.take();
    EXPECT_EQ(boxes[1].message, L("DiscErase_Completed"));
    EXPECT_EQ(drive->lastEraseType(), kDREraseTypeComplete);
    // The unticked box has to show in three places: the drive was told to erase completely, the
    // settings hold mode 1, and the preference file holds "1".
    EXPECT_EQ(holder->getDiscBurnParameter()->getEraseMode(), 1);
    EXPECT_EQ(StoredPreferences()["Export_Disc_EraseMode"], "1");
}

// ---- the disc poll ---------------------------------------------------------------------------------------

TEST_F(ExportHolderTest, DiscPollPublishesChangesOnceAndSurvivesTheDriveGoing)
{
    auto drive = SimDiscDrive::addWriter("Poller");
    exports->getDiscBurner()->RefreshCDDriveList();
    ASSERT_NE(holder->createDiscBurnParameter(), nullptr);
    ASSERT_EQ(exports->getDiscBurner()->OpenDrive(0), 0);
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDRW, false, true));
    std::vector<std::string> published;
    // Collects each text the poll publishes, in order, repeats included. The test can then check
    // how often a state was announced as well as which one.
    struct Seen : ParameterBase::Listener {
        std::vector<std::string>* out;
        void ParameterValueChanged(ParameterBase* p) override { out->push_back(p->GetValue().stringValue); }
    } seen;
    seen.out = &published;
    P(DiscBurnWindowParameter::kID_IsBlancDisc)->AddListener(&seen);

    holder->startReload();
    const std::string used = "CD-RW" + L("DiscBurn_Disc_Used");
    ASSERT_TRUE(PumpUntil([&] { return !published.empty(); }));
    testsupport::pumpMessages(1300);  // two more polls of the same disc
    EXPECT_EQ(published, Strings{used}) << "published once while the disc stays";
    drive->removeMedia();
    ASSERT_TRUE(PumpUntil([&] { return published.size() == 2; }));
    EXPECT_EQ(published.back(), L("DiscBurn_NoDisc"));
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    ASSERT_TRUE(PumpUntil([&] { return published.size() == 3; }));
    EXPECT_EQ(published.back(), "CD-R" + L("DiscBurn_Disc_Blank"));

    // The drive goes away mid-poll: the poll goes on, and stopping and reopening still work.
    drive->setValid(false);
    drive->removeMedia();
    // The drive is marked invalid, loses its disc and leaves the list, while the poll still works
    // with the drive it had opened. Together this should give one further text, "no disc", which
    // is why the size has to be exactly 4.
    SimDiscDrive::removeAll();
    ASSERT_TRUE(PumpUntil([&] { return published.size() == 4; }))
        << published.back() << " / " << holder->getDiscStateText() << " running " << holder->isThreadRunning();
    EXPECT_EQ(published.back(), L("DiscBurn_NoDisc"));
    holder->stopReload(2000, true);
    // stopReload has to wait for the poll's thread, so the thread is checked right after the call
    // with no pumping. The same holds below, where its second argument is false.
    EXPECT_FALSE(holder->isThreadRunning());
    EXPECT_FALSE(holder->isReloadEnabled());
    holder->startReload();
    EXPECT_TRUE(holder->isThreadRunning());
    holder->stopReload(2000, false);
    EXPECT_FALSE(holder->isThreadRunning());

    // A session stops the poll; its end restarts it while the window is shown.
    holder->startReload();
    // A normalisation is used because its end brings up no box, so no answer has to be arranged.
    auto* session = new ScriptedSession(ExportSessionNameKeys::kNormalize);
    ASSERT_TRUE(exports->start(session));
    // ScriptedSession::start() raises no event of its own, so the test announces the start itself.
    // The poll has to be stopped by the time this call returns.
    session->notifyStart();
    EXPECT_FALSE(holder->isThreadRunning());
    EXPECT_FALSE(holder->isReloadEnabled());
    P(DiscBurnWindowParameter::kID_ShowDiscBurnWindow)->SetValue(ParameterValue(1));
    session->notifyEnd(false);
    EXPECT_TRUE(holder->isThreadRunning());
    EXPECT_TRUE(holder->isReloadEnabled());
    holder->stopReload(2000, true);
    // The listener is a local variable and the parameter outlives it, so it has to be removed
    // before the test ends.
    P(DiscBurnWindowParameter::kID_IsBlancDisc)->RemoveListener(&seen);
}

TEST_F(ExportHolderTest, GapWarningCheckBoxHidesTheWarningForTheDrive)
{
    // A drive described by hand that claims nothing but the ability to write CD-R. It takes the
    // place of the addWriter() drives of the other tests because the gap warning depends on what a
    // drive can do.
    auto drive = SimDiscDrive::add(platform::DRDeviceInfo{
        "SIMULATED", "NoSao", "1.00", std::map<std::string, bool>{{platform::kDRDeviceCanWriteCDRKey, true}}});
    exports->getDiscBurner()->RefreshCDDriveList();
    DiscBurnParameter* disc = holder->createDiscBurnParameter();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(exports->getDiscBurner()->OpenDrive(0), 0);
    EXPECT_FALSE(holder->showPreGapWarningIfNeeded()) << "the window is hidden";
    P(DiscBurnWindowParameter::kID_ShowDiscBurnWindow)->SetValue(ParameterValue(1));
    ASSERT_TRUE(holder->showPreGapWarningIfNeeded());
    // A static flag that outlives the test, which is why the last line sets it back to false.
    DiscBurnWindowParameter::m_needtoShowPreGapWarning = true;

    ui.answer(0, 0);  // OK, box left unticked: warned again next time
    holder->startTimerforShowPreGapWarning();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    auto boxes = ui.take();
    EXPECT_EQ(boxes[0].message, L("DiscBurn_AudioCdGapSettingsMayFail"));
    EXPECT_EQ(boxes[0].checkBox, L("DiscBurn_AudioCdGapSettingsMayFail_CheckBox"));
    EXPECT_EQ(boxes[0].checked, 0);
    EXPECT_EQ(boxes[0].icon, 2);
    // Gives the answer time to arrive. Checked straight away, the setting would be unchanged
    // simply because the click had not been handled yet.
    testsupport::pumpMessages(50);
    EXPECT_TRUE(disc->shouldShowPreGapWarning());

    ui.answer(0, 1);
    holder->startTimerforShowPreGapWarning();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    // The box is counted as it opens, but the ticked check box is stored only after the click. The
    // setting is therefore polled, under the holder's lock, until the warning is off for this
    // drive.
    ASSERT_TRUE(PumpUntil([&] {
        const juce::ScopedLock lock(holder->getLock());
        return !disc->shouldShowPreGapWarning();
    }));
    DiscBurnWindowParameter::m_needtoShowPreGapWarning = false;
}

}  // namespace

// ---- the export window and the disc-burn window ----------------------------------------------------

namespace {

// Returns the lines of a list parameter as the interface gets them, which for the window rows
// includes the leading flag and separator.
Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}

// Counts the value notifications of a parameter.
struct ValueCounter : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { ++count; }
    // Atomic because a value set through the job thread would notify its listeners there, while
    // the test reads the count on its own thread.
    std::atomic<int> count{0};
};

}  // namespace

// Fixes the contract between the windows and the interface: which rows exist and of which type,
// how a choice line is written, how a chosen position reaches the settings, and which addresses a
// window refreshes itself when the holder offers a change.
TEST_F(ExportHolderTest, WindowRowsChoiceLinesAndRefreshFor)
{
    using EW = ExportWindowParameter;
    using DT = ParameterDescriptor;
    const std::vector<std::pair<std::string, DT::ParameterType>> exportRows = {
        {"Export/Ok", DT::TYPE_EXECUTE},           {"Export/Cancel", DT::TYPE_EXECUTE},
        {"Export/ShowExportWindow", DT::TYPE_ONOFF}, {"Export/Source", DT::TYPE_STRINGLIST},
        {"Export/SelectOutputFolder", DT::TYPE_EXECUTE}, {"Export/SelectedOutputFolder", DT::TYPE_STRING},
        {"Export/OutputFolderList", DT::TYPE_STRINGLIST}, {"Export/FileFormat", DT::TYPE_STRINGLIST},
        {"Export/FileType", DT::TYPE_STRINGLIST},  {"Export/SampleRate", DT::TYPE_STRINGLIST},
        {"Export/BitDepth", DT::TYPE_STRINGLIST},  {"Export/Quality", DT::TYPE_STRINGLIST},
        {"Export/Normalize", DT::TYPE_STRINGLIST}, {"Export/Dither", DT::TYPE_STRINGLIST},
        {"Export/Dither/Visible", DT::TYPE_ONOFF}, {"Export/Filter", DT::TYPE_STRINGLIST},
        {"Export/Filter/Visible", DT::TYPE_ONOFF}, {"Export/Enable", DT::TYPE_ONOFF}};
    const std::vector<std::pair<std::string, DT::ParameterType>> discRows = {
        {"DiscBurn/ShowDiscBurnWindow", DT::TYPE_ONOFF}, {"DiscBurn/Source", DT::TYPE_STRINGLIST},
        {"DiscBurn/DiscType", DT::TYPE_STRINGLIST},    {"DiscBurn/DiscDrive", DT::TYPE_STRINGLIST},
        {"DiscBurn/WriteSpeed", DT::TYPE_STRINGLIST},  {"DiscBurn/IsBlancDisc", DT::TYPE_STRING},
        {"DiscBurn/AlbumTitle", DT::TYPE_STRING},      {"DiscBurn/AlbumTitle/Visible", DT::TYPE_ONOFF},
        {"DiscBurn/AlbumArtist", DT::TYPE_STRING},     {"DiscBurn/AlbumArtist/Visible", DT::TYPE_ONOFF},
        {"DiscBurn/GapBetweenSongs", DT::TYPE_STRINGLIST}, {"DiscBurn/GapBetweenSongs/Visible", DT::TYPE_ONOFF},
        {"DiscBurn/Normalize", DT::TYPE_STRINGLIST},   {"DiscBurn/Dither", DT::TYPE_STRINGLIST},
        {"DiscBurn/Dither/Visible", DT::TYPE_ONOFF},   {"DiscBurn/Cancel", DT::TYPE_EXECUTE},
        {"DiscBurn/Burn", DT::TYPE_EXECUTE},           {"DiscBurn/Erase", DT::TYPE_EXECUTE},
        {"DiscBurn/Eject", DT::TYPE_EXECUTE}};
    for (const auto& rows : {exportRows, discRows})
        for (const auto& [address, type] : rows) {
            ASSERT_NE(P(address), nullptr) << address;
            EXPECT_EQ(P(address)->GetParameterType(), type) << address;
        }
    // The tables above prove that the known rows exist. These counts add the other direction,
    // since a new row missing from the tables would change 18 or 19. rfind with position 0 tests
    // for a prefix, and the local exports hides the fixture's member.
    int exports = 0, discs = 0;
    for (THParameter* p : THParameterManager::getInstance()->GetParameters()) {
        exports += p->address.rfind("Export/", 0) == 0;
        discs += p->address.rfind("DiscBurn/", 0) == 0;
    }
    EXPECT_EQ(exports, 18);
    EXPECT_EQ(discs, 19);

    // Choice lines: flag, 0x1E, localised text, in the set's order; value = the set's position.
    ValueCounter counter;
    P(EW::kID_Normalize)->AddListener(&counter);
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->setParameterValue(CommonExportParameter::kNormalizeMode, 2, false);
    }
    EW::refresh();
    EXPECT_EQ(Choices(EW::kID_Normalize),
              (Strings{"1\x1e" + L("Export_Normalize_Off"), "1\x1e" + L("Export_Normalize_Each"),
                       "1\x1e" + L("Export_Normalize_All")}));
    EXPECT_EQ(Int(EW::kID_Normalize), holder->getCommonParameter()->getParameterIndex(CommonExportParameter::kNormalizeMode));
    EXPECT_EQ(counter.count.load(), 0) << "a refresh never calls value listeners";
    // The refresh goes one way, from the settings to the window. If it also wrote back, a redraw
    // could change the mode set above.
    EXPECT_EQ(holder->getCommonParameter()->getParameterValue(CommonExportParameter::kNormalizeMode), 2);
    // 5 is binary 101, so places 0 and 2 are enabled and "b" gets the flag 0. The literals are
    // split after \x1e because a hex escape takes in all the hex digits that follow, and "\x1ea"
    // would be read as a single character.
    EXPECT_EQ(EW::convertToMenuList(juce::StringArray{"a", "b", "c"}, juce::BigInteger(5)),
              (Strings{"1\x1e" "a", "0\x1e" "b", "1\x1e" "c"}))
        << "a disabled choice keeps its place";
    EXPECT_TRUE(EW::convertExportParameterToMenuList(ExportParameterHolder::kFileExportSet, 0).empty()) << "a text";
    EXPECT_TRUE(EW::convertExportParameterToMenuList(9, 0).empty());

    // A user choice reaches the set at once and comes back as the set corrected it.
    P(EW::kID_Normalize)->SetValue(ParameterValue(1));
    // The interface sends a position, while the settings keep a value. Position 1 has to become
    // the second entry of the set's own list of values.
    EXPECT_EQ(holder->getCommonParameter()->getParameterValue(CommonExportParameter::kNormalizeMode),
              holder->getCommonParameter()->getIntChoices(CommonExportParameter::kNormalizeMode)[1]);
    // Below the range, far above it and not a number at all. None may leave the format outside the
    // nine known ones, and the row has to follow whatever the settings settled on.
    for (const ParameterValue& bad : {ParameterValue(-1), ParameterValue(INT_MAX), ParameterValue("x")}) {
        P(EW::kID_FileFormat)->SetValue(bad);
        const int format = holder->getFileExportParameter()->getParameterIndex(FileExportParameter::kFormat);
        EXPECT_TRUE(juce::isPositiveAndBelow(format, 9)) << format;
        EXPECT_EQ(Int(EW::kID_FileFormat), format) << "the list shows what the set kept";
    }
    P(EW::kID_Normalize)->RemoveListener(&counter);

    // refreshFor: the list rows are rebuilt, the folder and foreign addresses are not.
    for (const std::string& address : {EW::kID_Source, EW::kID_FileFormat, EW::kID_FileType, EW::kID_SampleRate,
                                       EW::kID_BitDepth, EW::kID_ConverterQuality, EW::kID_Normalize, EW::kID_Dither,
                                       EW::kID_Filter})
        EXPECT_TRUE(EW::refreshFor(address)) << address;
    // Export/Enable belongs to the window but is a switch and not a list, so it is refused like
    // the foreign addresses. Returning false leaves the publication to the holder.
    for (const std::string& address : {EW::kID_SelectedOutputFolder, std::string("DiscBurn/Source"),
                                       std::string("RecSetting/FileFormat"), std::string("Export/Enable"), std::string()})
        EXPECT_FALSE(EW::refreshFor(address)) << address;
    // The disc window is hidden: its refreshFor changes nothing and leaves the holder to publish.
    P("DiscBurn/Normalize")->resetStringListMinMaxValue({"kept"}, ParameterValue(0), ParameterValue(0), ParameterValue(0));
    // The list was given the single line "kept" as a marker. It is still there after both calls,
    // which proves that a hidden window rebuilds nothing.
    EXPECT_FALSE(DiscBurnWindowParameter::refreshFor("DiscBurn/Normalize"));
    DiscBurnWindowParameter::refresh();
    EXPECT_EQ(Choices("DiscBurn/Normalize"), Strings{"kept"});
}

// Checks the parts of the export window that depend on other settings: whether dither and filter
// are shown, the field shared by bit depth and bit rate, and whether an export is possible at all.
TEST_F(ExportHolderTest, ExportWindowVisibilitiesAndTheBitRateLabel)
{
    using EW = ExportWindowParameter;
    // Sets up the parameters for localised labels. The test reads one of them, Export_BitDepth, to
    // see the field's caption change.
    LocalizableStringParameter::setup();
    FileExportParameter* file = holder->getFileExportParameter();
    CommonExportParameter* common = holder->getCommonParameter();
    // Changes one file setting under the lock and releases it on return, so the rows are read
    // afterwards without holding it. The result tells whether the settings accepted the value.
    auto setFile = [&](int index, int value) {
        const juce::ScopedLock lock(holder->getLock());
        return file->setParameterValue(index, value, true);
    };

    // Dither shows at 16 and 24 bits only.
    ASSERT_TRUE(setFile(FileExportParameter::kFormat, 0));  // WAV
    for (int bits : {16, 24, 32}) {
        ASSERT_TRUE(setFile(FileExportParameter::kBitDepth, bits));
        ASSERT_EQ(file->getBitDepth(), bits);
        EXPECT_EQ(Int(EW::kID_DitherVisible), bits == 32 ? 0 : 1) << bits;
    }

    // A format with quality options lists them in the bit-depth field and relabels it.
    ASSERT_TRUE(setFile(FileExportParameter::kFormat, 8));  // AAC
    // The 8 set above is the format's value. In the WebSocket test further down, 8 is a position
    // in the list and leads to a different format.
    ASSERT_TRUE(file->isQualityOptionsSelectable());
    EXPECT_EQ(Choices(EW::kID_BitDepth), EW::convertExportParameterToMenuList(ExportParameterHolder::kFileExportSet,
                                                                              FileExportParameter::kQualityOption));
    EXPECT_EQ(Text("Export_BitDepth"), L("Export_BitRate"));
    const juce::Array<int> options = file->getIntChoices(FileExportParameter::kQualityOption);
    ASSERT_GT(options.size(), 1);
    // The row itself only carries a position. Which setting it goes to depends on the current
    // format: the quality option now, the bit depth again once WAV is back.
    P(EW::kID_BitDepth)->SetValue(ParameterValue(1));
    EXPECT_EQ(file->getQualityOption(), options[1]) << "the field's position chooses a quality option";
    ASSERT_TRUE(setFile(FileExportParameter::kFormat, 0));
    EXPECT_EQ(Choices(EW::kID_BitDepth),
              EW::convertExportParameterToMenuList(ExportParameterHolder::kFileExportSet, FileExportParameter::kBitDepth));
    EXPECT_EQ(Text("Export_BitDepth"), L("Export_BitDepth"));

    // The DSD filter applies at 176400 / 192000 Hz when every song of the export is DSD 2.8 MHz.
    ASSERT_TRUE(setFile(FileExportParameter::kSampleRate, 44100));
    EXPECT_FALSE(EW::shouldShowDsdFilter());
    ASSERT_TRUE(setFile(FileExportParameter::kSampleRate, 176400));
    ASSERT_EQ(common->getParameterValue(CommonExportParameter::kSource), CommonExportParameter::kSourceCurrentSong);
    EXPECT_FALSE(EW::shouldShowDsdFilter()) << "no current song";
    EXPECT_EQ(Int(EW::kID_FilterVisible), 0);
    EW::refreshExportEnable();
    // The source is the current song and there is none, so there is nothing to export and the
    // switch has to be off. It goes on further down, once a song has been made current.
    EXPECT_EQ(Int(EW::kID_ExportEnable), 0);

    // Songs as the library holds them: only their records' sample rates matter here.
    const std::string tone = Tone("dsd", 1);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(Add("Dsd " + std::to_string(i), tone, 1));
    // Changes only the rate in the stored record; the file remains an ordinary WAV. The record is
    // read again afterwards to make sure the change was kept, since the checks below would
    // otherwise test the old rate.
    auto setRate = [&](uint64_t id, int rate) {
        TonehavenPlaylistRecord r;
        ASSERT_TRUE(list->ReadRecord(&r, Poco::Int64(id)));
        r.SampleRate = Poco::UInt32(rate);
        list->UpdateRecordsInAnotherPlaylist({r});
        ASSERT_TRUE(list->ReadRecord(&r, Poco::Int64(id)));
        ASSERT_EQ(int(r.SampleRate), rate);
    };
    for (uint64_t id : ids)
        setRate(id, 2822400);
    {
        const juce::ScopedLock lock(holder->getLock());
        common->setParameterValue(CommonExportParameter::kSource, CommonExportParameter::kSourceSelectedPlaylist, true);
    }
    EXPECT_TRUE(EW::shouldShowDsdFilter()) << "every song at 2822400";
    // 2822400 is 64 times 44100, and 5644800 is twice that. One song at the higher rate is enough
    // to hide the filter, because all songs of an export share the setting.
    setRate(ids[1], 5644800);
    EXPECT_FALSE(EW::shouldShowDsdFilter()) << "one song at 5644800";
    ASSERT_TRUE(host->SetPlayerCurrentSong(list, ids[0], false));
    EW::refreshExportEnable();
    EXPECT_EQ(Int(EW::kID_ExportEnable), 1);
    {
        const juce::ScopedLock lock(holder->getLock());
        common->setParameterValue(CommonExportParameter::kSource, CommonExportParameter::kSourceCurrentSong, true);
    }
    // The source is now the current song, which is still at 2822400. The second song's higher rate
    // no longer counts, as it is not part of this export.
    EXPECT_TRUE(EW::shouldShowDsdFilter()) << "the current song at 2822400";
    EXPECT_EQ(Int(EW::kID_FilterVisible), 1);

    // The song list as source, then emptied: nothing in the list stops the filter.
    {
        const juce::ScopedLock lock(holder->getLock());
        common->setParameterValue(CommonExportParameter::kSource, CommonExportParameter::kSourceSelectedPlaylist, true);
    }
    // The end of the range is the largest signed 64-bit number, far beyond the three songs, so the
    // whole list is emptied. The assertion below confirms it.
    list->DeleteRecordsWithPlayOrderRange(0, std::numeric_limits<Poco::UInt64>::max() / 2);
    ASSERT_EQ(list->GetNumRecords(), 0u);
    ASSERT_EQ(common->getParameterValue(CommonExportParameter::kSource), CommonExportParameter::kSourceSelectedPlaylist);
    EXPECT_TRUE(EW::shouldShowDsdFilter()) << "an empty list";
}

// Follows the output folder from the interface into the settings and the history. An accepted
// folder is reduced to its real path and moved to the front, while a refused one leaves both the
// setting and the history as they were.
TEST_F(ExportHolderTest, ExportWindowFolderHistoryAndRefusedFolders)
{
    using EW = ExportWindowParameter;
    const juce::File a(juce::String::fromUTF8(temp.file("Ordner ä").c_str()));
    const juce::File b(juce::String::fromUTF8(temp.file("Ordner b").c_str()));
    ASSERT_TRUE(a.createDirectory() && b.createDirectory());
    P(EW::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    // Returns a copy made under the lock, so the comparisons work on a list that cannot change
    // halfway.
    auto history = [&] {
        const juce::ScopedLock lock(holder->getLock());
        return holder->m_outputFolderList;
    };
    const std::string pa = a.getFullPathName().toStdString(), pb = b.getFullPathName().toStdString();
    P(EW::kID_SelectedOutputFolder)->SetValue(ParameterValue(pa.c_str()));
    P(EW::kID_SelectedOutputFolder)->SetValue(ParameterValue(pb.c_str()));
    // The same folder through ".." and a link is the same folder.
    const std::string viaDots = temp.file("Ordner b/../Ordner ä");
    // The entries go in as ä, b, and then ä again by a detour through b. The detour has to resolve
    // to the plain path, so the history reads ä, b with ä found once, not three entries.
    P(EW::kID_SelectedOutputFolder)->SetValue(ParameterValue(viaDots.c_str()));
    EXPECT_EQ(holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath).toStdString(), pa);
    EXPECT_EQ(history()[0].toStdString(), pa);
    EXPECT_EQ(history()[1].toStdString(), pb);
    int seen = 0;
    for (const juce::String& entry : history())
        seen += entry.toStdString() == pa;
    EXPECT_EQ(seen, 1) << "never twice";
    EXPECT_EQ(Choices(EW::kID_OutputFolderList)[0], pa);
    EXPECT_EQ(Int(EW::kID_OutputFolderList), 0);
    EXPECT_EQ(Text(EW::kID_SelectedOutputFolder), pa);

    // Folders from the history by position; outside it the set picks a valid folder.
    P(EW::kID_OutputFolderList)->SetValue(ParameterValue(1));
    EXPECT_EQ(holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath).toStdString(), pb);
    // An unusable position need not keep the present folder, so the test asks only that the result
    // is a folder that exists.
    for (const ParameterValue& bad : {ParameterValue(-1), ParameterValue(INT_MAX), ParameterValue("x")}) {
        P(EW::kID_OutputFolderList)->SetValue(bad);
        const juce::String kept = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath);
        EXPECT_TRUE(juce::File(kept).isDirectory()) << kept;
    }

    // Refused: missing, a file, relative junk, 1 MB, not UTF-8. The set keeps its folder.
    P(EW::kID_SelectedOutputFolder)->SetValue(ParameterValue(pb.c_str()));
    const juce::String before = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath);
    const juce::StringArray historyBefore = history();
    const std::string file = temp.file("eine Datei");
    ASSERT_TRUE(juce::File(juce::String::fromUTF8(file.c_str())).replaceWithText("x"));
    const std::string huge(1 << 20, 'a');
    // Each entry is tried twice: straight through acceptableFolder, which returns an empty path,
    // and through the parameter, as a user would send it. The bytes 0xff and 0xfe do not occur in
    // UTF-8, and the long entry has 1048576 characters.
    for (const std::string& bad : {temp.file("fehlt"), file, std::string("x/../../nirgends"), huge,
                                   std::string("/tmp/\xff\xfe"), std::string()}) {
        EXPECT_TRUE(ExportWindows::acceptableFolder(bad).isEmpty()) << bad.substr(0, 80);
        P(EW::kID_SelectedOutputFolder)->SetValue(ParameterValue(bad.c_str()));
        EXPECT_EQ(holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath), before);
        EXPECT_EQ(history(), historyBefore);
    }
    const std::string link = temp.file("Verweis");
    ASSERT_EQ(::symlink(pa.c_str(), link.c_str()), 0);
    // The link is replaced by its target. Without that, one folder could stand in the history
    // under two names.
    EXPECT_EQ(ExportWindows::acceptableFolder(link).toStdString(), pa);
    if (::geteuid() != 0) {  // root writes anywhere
        const std::string locked = temp.file("gesperrt");
        ASSERT_TRUE(juce::File(juce::String::fromUTF8(locked.c_str())).createDirectory());
        // Mode 0555 allows reading and entering but not writing. Such a folder exists and can be
        // opened, yet it is refused because no export could be written to it.
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        EXPECT_TRUE(ExportWindows::acceptableFolder(locked).isEmpty());
        ::chmod(locked.c_str(), 0755);
    }
}

// Checks first what Ok and Cancel do by themselves, looking at the timer and letting nothing run,
// and then goes through a complete export using only the window's own parameters.
TEST_F(ExportHolderTest, ExportWindowOkAndCancel)
{
    using EW = ExportWindowParameter;
    P(EW::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    P(ProgressWindowParameter::kID_ShowProgressWindow)->SetValue(ParameterValue(1));
    P(EW::kID_Ok)->Execute();
    EXPECT_FALSE(holder->isTimerRunning(ExportParameterHolder::kTimerExport)) << "a session's progress window is up";
    P(ProgressWindowParameter::kID_ShowProgressWindow)->SetValue(ParameterValue(0));
    P(EW::kID_Ok)->Execute();
    EXPECT_TRUE(holder->isTimerRunning(ExportParameterHolder::kTimerExport));
    // The timer is stopped before any messages are pumped, so this press is seen to be accepted
    // without starting an export.
    holder->stopTimer(ExportParameterHolder::kTimerExport);
    P(EW::kID_Cancel)->Execute();
    EXPECT_EQ(Int(EW::kID_ShowExportWindow), 0);

    // The whole window as the interface drives it, through a real export of the library's songs.
    const std::string tone = Tone("ok", 1);
    Add("Über Ok", tone, 1);
    const juce::File out(juce::String::fromUTF8(temp.file("Ziel ö").c_str()));
    ASSERT_TRUE(out.createDirectory());
    P(EW::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->setParameterText(CommonExportParameter::kTempDirectory,
                                                       tempFolder.getFullPathName(), true);
    }
    P(EW::kID_Source)->SetValue(ParameterValue(CommonExportParameter::kSourceSelectedPlaylist));
    // The row above was given the constant as a position, although the constant is a value. This
    // check makes sure that the two agree for the source list.
    ASSERT_EQ(holder->getCommonParameter()->getParameterValue(CommonExportParameter::kSource),
              CommonExportParameter::kSourceSelectedPlaylist);
    P(EW::kID_Normalize)->SetValue(ParameterValue(1));
    P(EW::kID_SelectedOutputFolder)->SetValue(ParameterValue(out.getFullPathName().toRawUTF8()));
    ASSERT_EQ(holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath), out.getFullPathName());
    P(EW::kID_Ok)->Execute();
    ASSERT_TRUE(PumpUntil([&] { return ui.count() >= 1; }));
    // Normalising was chosen, so the message goes on with the question about the gains and only
    // its beginning is compared. No answer is queued, so button 0, "don't apply", is pressed.
    EXPECT_EQ(ui.take()[0].message.rfind(L("Export_Completed"), 0), 0u) << "normalised: it also offers the gains";
    int files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(out, false, "*", juce::File::findFiles)) {
        ++files;
        const auto probe = testsupport::run("ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 " +
                                            shellQuote(entry.getFile().getFullPathName().toStdString()));
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find("44100"), std::string::npos) << probe.output;
    }
    EXPECT_EQ(files, 1);
    auto stored = StoredPreferences();
    // What is stored is the value behind the chosen position and not the position 1 itself, so the
    // file would still be right if the order of the choices changed.
    EXPECT_EQ(stored["Export_Common_NormalizeMode"],
              std::to_string(holder->getCommonParameter()->getIntChoices(CommonExportParameter::kNormalizeMode)[1]));
    EXPECT_EQ(stored["Export_File_OutputPath_0"], out.getFullPathName().toStdString()) << "the chosen folder first";
}

// Takes the disc window from opening to Cancel. Opening it creates the disc-burn settings, a new
// format decides which fields are shown and resets the write speed, and a progress window blocks
// new requests.
TEST_F(ExportHolderTest, DiscBurnWindowShowVisibilityFormatChangeAndCancel)
{
    using DW = DiscBurnWindowParameter;
    auto drive = SimDiscDrive::addWriter("Fenster", false);  // no CD-TEXT
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    P(DW::kID_ShowDiscBurnWindow)->SetValue(ParameterValue(1));
    ASSERT_NE(holder->getDiscBurnParameter(), nullptr);
    EXPECT_TRUE(holder->isReloadEnabled()) << "the disc poll runs while the window is shown";
    DiscBurnParameter* disc = holder->getDiscBurnParameter();
    EXPECT_EQ(Choices(DW::kID_DiscType),
              ExportWindowParameter::convertExportParameterToMenuList(ExportParameterHolder::kDiscBurnSet, DiscBurnParameter::kDiscFormat));
    EXPECT_EQ(Choices(DW::kID_DiscType).size(), 2u) << "the formats the disc set offers";
    ASSERT_EQ(disc->getDiscFormat(), DiscBurnParameter::kAudioCD);
    // The drive was added without CD-TEXT, so an audio CD has nowhere to put the album texts and
    // both fields are hidden. Gap and dither do apply to an audio CD and are shown.
    EXPECT_EQ(Int(DW::kID_AlbumTitleVisible), 0);
    EXPECT_EQ(Int(DW::kID_AlbumArtistVisible), 0);
    EXPECT_EQ(Int(DW::kID_GapBetweenSongsVislble), 1);
    EXPECT_EQ(Int(DW::kID_DitherVisible), 1);

    // A format change: the whole window again, the write speed back at its first choice.
    {
        const juce::ScopedLock lock(holder->getLock());
        // Selects the last speed, so that a return to position 0 can be noticed if there is more
        // than one. jmax keeps the position at 0 should the list be empty.
        disc->setParameterIndex(DiscBurnParameter::kWriteSpeed,
                                juce::jmax(0, disc->getIntChoices(DiscBurnParameter::kWriteSpeed).size() - 1), true);
    }
    P(DW::kID_DiscType)->SetValue(ParameterValue(1));
    EXPECT_EQ(disc->getDiscFormat(), DiscBurnParameter::kDsdDisc);
    EXPECT_EQ(disc->getParameterIndex(DiscBurnParameter::kWriteSpeed), 0);
    // With the DSD disc all four switches turn round: the album texts no longer depend on CD-TEXT,
    // while gap and dither do not apply.
    EXPECT_EQ(Int(DW::kID_AlbumTitleVisible), 1);
    EXPECT_EQ(Int(DW::kID_AlbumArtistVisible), 1);
    EXPECT_EQ(Int(DW::kID_GapBetweenSongsVislble), 0);
    EXPECT_EQ(Int(DW::kID_DitherVisible), 0);
    // The write speed is a list the window rebuilds itself. The disc state is a text published by
    // the poll, so the window does not claim it.
    EXPECT_TRUE(DW::refreshFor(DW::kID_WriteSpeed));
    EXPECT_FALSE(DW::refreshFor(DW::kID_IsBlancDisc));

    // Album texts go to the set; text that is not UTF-8 is refused.
    P(DW::kID_AlbumTitle)->SetValue(ParameterValue("Grüße"));
    EXPECT_EQ(disc->getAlbumTitle().toStdString(), "Grüße");
    P(DW::kID_AlbumTitle)->SetValue(ParameterValue("bad \xff"));
    EXPECT_EQ(disc->getAlbumTitle().toStdString(), "Grüße");

    // Burn or Erase while a progress window is up starts nothing.
    P(ProgressWindowParameter::kID_ShowProgressWindow)->SetValue(ParameterValue(1));
    P(DW::kID_Burn)->Execute();
    P(DW::kID_Erase)->Execute();
    EXPECT_FALSE(holder->isTimerRunning(ExportParameterHolder::kTimerBurnDisc));
    EXPECT_FALSE(holder->isTimerRunning(ExportParameterHolder::kTimerEraseDisc));
    P(ProgressWindowParameter::kID_ShowProgressWindow)->SetValue(ParameterValue(0));

    P(DW::kID_Cancel)->Execute();
    EXPECT_FALSE(holder->isReloadEnabled());
    EXPECT_EQ(Int(DW::kID_ShowDiscBurnWindow), 0);
    EXPECT_FALSE(DW::refreshFor(DW::kID_DiscType)) << "hidden";
}

// A drive that notes, in order, what the disc window's opening asks of it and in which state
// the window's settings and disc poll are at that moment.
class RecordingDrive : public SimDiscDrive {
public:
    // Describes itself as a writer without CD-TEXT. The holder is only observed, so it has to live
    // for as long as the drive may be asked anything.
    RecordingDrive(ExportParameterHolder* holder)
        : SimDiscDrive(SimDiscDrive::writerInfo("Protokoll", false)), m_holder(holder)
    {
    }
    // Each override here notes the event before it calls the base class. The log thus gives the
    // order in which the requests arrived, with the holder's state at that moment and not after
    // the work was done.
    std::optional<platform::DRDeviceInfo> info() const override
    {
        note("list");
        return SimDiscDrive::info();
    }
    void acquireMediaReservation() override
    {
        note("open");
        SimDiscDrive::acquireMediaReservation();
    }
    void releaseMediaReservation() override
    {
        note("close");
        SimDiscDrive::releaseMediaReservation();
    }
    // Notes only calls from other threads. The window's refresh asks for the status as well, and
    // noting that would mix the two sources under one name.
    platform::DRDeviceStatus status() const override
    {
        // The poll asks from its own thread; the window's refresh from the message thread.
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
            note("poll");
        return SimDiscDrive::status();
    }
    // Each event once per run of equal ones, with the poll's state and whether the disc set
    // existed: "list(set,off)", "open(set,off)", "poll(set,on)"...
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    // Const because info() and status() are const, which is why the log and its mutex are mutable.
    // The holder is asked before the mutex is taken, so no outside code runs while it is held.
    void note(const std::string& what) const
    {
        const bool message = juce::MessageManager::getInstance()->isThisTheMessageThread();
        const std::string event = std::string(message ? "" : "bg:") + what + "(" + (m_holder->getDiscBurnParameter() != nullptr ? "set" : "no set") + "," +
                                  (m_holder->isReloadEnabled() ? "on" : "off") + ")";
        std::lock_guard<std::mutex> lock(m_mutex);
        // Equal neighbours are written once. The poll asks again and again, and without this the
        // log's length would depend on timing.
        if (m_events.empty() || m_events.back() != event)
            m_events.push_back(event);
    }
    ExportParameterHolder* m_holder;
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_events;
};

// Opening the disc window: the disc set exists and the poll is stopped while the drives are
// listed and the chosen one opened; the poll runs only after that, and the window's lists are
// filled when the press returns. Cancel stops the poll before the drive is let go.
TEST_F(ExportHolderTest, DiscBurnWindowOpensInItsOrder)
{
    using DW = DiscBurnWindowParameter;
    // A shared pointer, because the drive list gets the same object and the test needs to read its
    // log afterwards.
    auto drive = std::make_shared<RecordingDrive>(holder);
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    SimDiscDrive::add(drive);
    holder->startReload();  // a poll left running from before must be stopped first
    // Cleared after the earlier poll was started, so that what follows is owed to opening the
    // window and not to adding the drive.
    drive->clear();

    P(DW::kID_ShowDiscBurnWindow)->SetValue(ParameterValue(1));
    EXPECT_TRUE(holder->isReloadEnabled());
    EXPECT_EQ(Choices(DW::kID_DiscType).size(), 2u) << "refreshed when the press returns";
    // Waits for a request from the poll's own thread. That isReloadEnabled() is true shows only
    // that polling is allowed, whereas this entry shows that it really reached the drive.
    ASSERT_TRUE(PumpUntil([&] {
        const auto e = drive->events();
        return std::find(e.begin(), e.end(), "bg:poll(set,on)") != e.end();
    }));
    // What the window's opening asked, on the message thread, in order.
    std::vector<std::string> events;
    for (const auto& event : drive->events())
        if (event.rfind("bg:", 0) != 0)
            events.push_back(event);
    // Made from the full log, background entries included, because the vector used below has
    // already lost them and they help to explain a failure.
    const auto printed = testing::PrintToString(drive->events());
    // The set's creation comes first and may itself look at the drives; from the moment the
    // set exists the poll is stopped until the chosen drive is open.
    events.erase(events.begin(), std::find_if(events.begin(), events.end(),
                                              [](const auto& e) { return e.find("(set,") != e.npos; }));
    ASSERT_GE(events.size(), 3u) << printed;
    EXPECT_EQ(events.front(), "list(set,off)") << printed;
    // The first entry made with the poll enabled. It divides the log: listing and opening belong
    // before it, refreshing from it on.
    const auto poll = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.find(",on)") != e.npos; });
    ASSERT_NE(poll, events.end()) << "the refresh after the poll's start: " << printed;
    // The drive list refreshed, then the chosen drive opened, before the poll starts.
    const auto opened = std::find(std::make_reverse_iterator(poll), events.rend(), "open(set,off)");
    // The search ran backwards from the dividing point and so found the last opening before the
    // poll. The next check goes on backwards from there, so a listing has to come before the
    // opening. Example: list(set,off), open(set,off), list(set,on).
    ASSERT_NE(opened, events.rend()) << printed;
    EXPECT_NE(std::find(std::next(opened), events.rend(), "list(set,off)"), events.rend()) << printed;
    for (auto e = events.begin(); e != events.end(); ++e) {
        // Compares two truth values for each entry: "the poll is on" has to be the same as "at or
        // after the dividing point". An entry with the poll off again later on would fail as well.
        EXPECT_EQ(e->find(",on)") != e->npos, e >= poll) << printed;
        EXPECT_FALSE(e >= poll && e->rfind("open", 0) == 0) << "no drive opened once the poll runs: " << printed;
    }

    drive->clear();
    P(DW::kID_Cancel)->Execute();
    events = drive->events();
    EXPECT_FALSE(holder->isReloadEnabled());
    events.erase(std::remove_if(events.begin(), events.end(), [](const auto& e) { return e.rfind("bg:", 0) == 0; }),
                 events.end());
    ASSERT_FALSE(events.empty());
    // The last thing asked of the drive is to let the disc go, and "off" in the entry shows that
    // the poll had been disabled by then. In the other order the poll could have asked a drive
    // already given up.
    EXPECT_EQ(events.back(), "close(set,off)") << testing::PrintToString(events);
    EXPECT_EQ(Int(DW::kID_ShowDiscBurnWindow), 0);
}

// ---- the windows over the web edit server ------------------------------------------------------

// The export window as the browser interface drives it: a python3-websockets client registers
// the rows, chooses a format and a rate by their places in the choice lists, gives a folder that
// does not exist and then one that does, and presses Ok; each choice reaches the settings at once
// and comes back once, as the settings took it, and the export it starts is read by ffprobe.
TEST_F(ExportHolderTest, APythonWebSocketClientChoosesAndExports)
{
    if (!testsupport::haveProgram("python3") || !testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "python3 or ffprobe is not installed";
    using EW = ExportWindowParameter;
    Add("Über Netz", Tone("peer", 1), 1);
    const juce::File out(juce::String::fromUTF8(temp.file("Netz ziel é").c_str()));
    ASSERT_TRUE(out.createDirectory());
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->setParameterText(CommonExportParameter::kTempDirectory, tempFolder.getFullPathName(), true);
        holder->getCommonParameter()->setParameterValue(CommonExportParameter::kSource,
                                                        CommonExportParameter::kSourceSelectedPlaylist, true);
    }
    P(EW::kID_ShowExportWindow)->SetValue(ParameterValue(1));
    // The folder the settings hold before the client connects. The client has to be sent this one
    // back when its own choice is refused.
    std::string kept;
    {
        const juce::ScopedLock lock(holder->getLock());
        kept = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath).toStdString();
    }

    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    // Puts one step together by joining strings, with nothing escaped, so addresses and values
    // must not contain quotes or backslashes. Each step ends in a comma, so another step has to
    // follow it; the plan ends with "close", which has none.
    auto send = [](const std::string& address, const std::string& type, const std::string& value) {
        return "{\"op\":\"send\",\"fields\":[\"setvalue\",\"" + address + "\",\"" + type + "\",\"" + value + "\"]},";
    };
    std::string plan = "[{\"op\":\"connect\"},";
    for (const std::string& a : {EW::kID_FileFormat, EW::kID_SampleRate, EW::kID_SelectedOutputFolder, EW::kID_Ok})
        plan += "{\"op\":\"send\",\"fields\":[\"registparam\",\"" + a + "\"]},";
    // Waiting for the reply about the last of the four rows is enough, as they were registered one
    // after the other over one connection.
    plan += "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + EW::kID_Ok + "\",\"e\",\"0\"]},";
    auto until = [](const std::string& address, const std::string& type, const std::string& value) {
        return "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + address + "\",\"" + type + "\",\"" + value + "\"]},";
    };
    const std::string missing = temp.file("nicht da");
    const std::string outPath = out.getFullPathName().toStdString();
    const std::string chosen = temp.file("chosen"), checked = temp.file("checked");
    // Send first, then wait until the same position comes back. The next choice thus goes out only
    // after the settings have dealt with this one.
    plan += send(EW::kID_FileFormat, "l", "8") + until(EW::kID_FileFormat, "l", "8");
    plan += send(EW::kID_SampleRate, "l", "3") + until(EW::kID_SampleRate, "l", "3");
    // The refused folder is answered by a push of the folder the settings kept. (Reading the
    // value back at once could still see the refused text: the job thread checks a set after
    // the parameter took it.)
    plan += send(EW::kID_SelectedOutputFolder, "s", missing) + until(EW::kID_SelectedOutputFolder, "s", kept);
    plan += send(EW::kID_SelectedOutputFolder, "s", outPath) + until(EW::kID_SelectedOutputFolder, "s", outPath);
    // Two files serve as signals between the processes. The client creates "chosen" and then waits
    // for "checked", so the test can read the settings before the press on Ok starts the export.
    plan += "{\"op\":\"touch\",\"path\":\"" + chosen + "\"},{\"op\":\"wait_file\",\"path\":\"" + checked + "\"},";
    plan += send(EW::kID_Ok, "e", "1");
    // The connection stays open until the export's box has been seen. If the client left earlier,
    // the export would run without an interface connected.
    plan += "{\"op\":\"wait_file\",\"path\":\"" + temp.file("done") + "\"},";
    plan += "{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    // The client runs on a thread of its own because this one has to keep pumping messages. If the
    // test waited for the client here, the timers behind the Ok press would not fire and both
    // sides would wait.
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    int format = -1, rate = -1;
    std::string folder;
    bool exported = false;
    EXPECT_TRUE(PumpUntil([&] {
        // format is below zero until the settings have been read, so this branch is taken once,
        // when the client's first signal appears. Writing "checked" comes last and lets the client
        // go on.
        if (format < 0 && juce::File(juce::String::fromUTF8(chosen.c_str())).existsAsFile()) {
            const juce::ScopedLock lock(holder->getLock());
            format = holder->getFileExportParameter()->getParameterValue(FileExportParameter::kFormat);
            rate = holder->getFileExportParameter()->getParameterValue(FileExportParameter::kSampleRate);
            folder = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath).toStdString();
            testsupport::writeFile(checked, std::string("1"));
        }
        if (!exported && ui.count() >= 1) {
            exported = true;
            testsupport::writeFile(temp.file("done"), std::string("1"));
        }
        // A wait of zero only asks whether the client has finished, so the loop keeps running. It
        // also ends early if the client fails, and its output is shown below.
        return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    const auto result = peer.get();
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    // The ninth format of the list is FLAC, the fourth rate 96 kHz; the missing folder was
    // refused and the interface read back the folder the settings kept.
    EXPECT_EQ(format, FileExportParameter::kFormats[8]);
    EXPECT_EQ(rate, 96000);
    EXPECT_EQ(folder, outPath);
    // Groups what the client was sent by address and in order of arrival. A value message has four
    // parts, of which the second is the address and the fourth the value.
    std::map<std::string, std::vector<std::string>> pushed;
    std::vector<std::string> gotAfterRefusal;
    for (const auto& got : webtest::ReceivedMessages(result.output))
        if (got.size() == 4 && got[0] == "value")
            pushed[got[1]].push_back(got[3]);
    const auto& folders = pushed[EW::kID_SelectedOutputFolder];
    EXPECT_NE(std::find(folders.begin(), folders.end(), kept), folders.end()) << "the kept folder came back";
    EXPECT_EQ(std::find(folders.begin(), folders.end(), missing), folders.end()) << "a refused folder is never shown";
    EXPECT_EQ(folders.back(), outPath);
    // Each choice comes back as the settings took it, a few times at most: no loop.
    for (const auto& [address, values] : pushed)
        EXPECT_LE(values.size(), 6u) << address;
    EXPECT_EQ(pushed[EW::kID_FileFormat].back(), "8");
    EXPECT_EQ(pushed[EW::kID_SampleRate].back(), "3");
    // The export the press started: one FLAC file at 96 kHz.
    int files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(out, false, "*", juce::File::findFiles)) {
        ++files;
        const auto probe = testsupport::run("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                                            shellQuote(entry.getFile().getFullPathName().toStdString()));
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find("flac,96000"), std::string::npos) << probe.output;
    }
    EXPECT_EQ(files, 1);
    ASSERT_TRUE(exported);
    EXPECT_EQ(ui.take()[0].message.rfind(L("Export_Completed"), 0), 0u);
    server.reset();
    // The number of connections is shared by the whole process. It has to be back at zero, or the
    // next test would seem to have an interface connected.
    EXPECT_TRUE(PumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }));
}

// A box the main component raises on the message thread for a session waits for the
// interface's click, and ends with Cancel when the last interface connection closes instead:
// the warning stops the session, the gain question keeps the old gains.
TEST_F(ExportHolderTest, ABoxOnTheMessageThreadEndsWithCancelWhenTheLastInterfaceCloses)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const uint64_t song = Add("Offene Frage", Tone("frage", 1), 1);
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);
    // Nobody answers here: only the interface could. Its box ends once the grace for a reload
    // after the last page's close is over.
    const webtest::ScopedReconnectGrace grace(100);
    P(AlertParameter::kID_ShowAlertWindow)->RemoveListener(&ui);
    const std::string show = AlertParameter::kID_ShowAlertWindow;
    struct Case {
        const char* what;
        // Asks the question and returns true if the answer was to go on, or to apply the gains.
        // Cancel has to give false in both cases.
        std::function<bool(ExportSession*)> ask;
    };
    const std::vector<Case> cases = {
        {"warning", [&](ExportSession* s) { return component->exportShouldIgnoreWarning(s, "Export_FileNotFound", {song}, {}); }},
        {"gain question", [&](ExportSession* s) {
             // Calls the component directly where a session would raise notifyEnd. The session
             // itself is thus still unfinished and is ended by the last line of the loop.
             component->exportEnded(s, false);
             return static_cast<ScriptedSession*>(s)->applied > 0;
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        auto* session = new ScriptedSession(ExportSessionNameKeys::kFileExport);
        session->normalized = true;
        ASSERT_TRUE(exports->start(session)) << c.what;
        // Numbered for each round. With one name for both, the file of the first round would end
        // the second round's wait before its client had connected.
        const std::string ready = temp.file("ready " + std::to_string(++round));
        // The client registers the show parameter, signals that it is ready, waits until the box
        // is shown and then closes without answering. The closing therefore happens while the
        // message thread is waiting for a click.
        const std::string plan = "[{\"op\":\"connect\"},{\"op\":\"send\",\"fields\":[\"registparam\",\"" + show + "\"]},"
                                 "{\"op\":\"recv_until\",\"fields\":[\"registered\",\"" + show + "\",\"o\",\"0\"]},"
                                 "{\"op\":\"touch\",\"path\":\"" + ready + "\"},"
                                 "{\"op\":\"recv_until\",\"fields\":[\"value\",\"" + show + "\",\"o\",\"1\"]},"
                                 "{\"op\":\"close\"}]";
        const std::string planFile = temp.file("plan.json");
        ASSERT_TRUE(testsupport::writeFile(planFile, plan));
        auto peer = std::async(std::launch::async, [&] {
            return webtest::RunPlan(port, planFile);
        });
        // Also stops when the client has ended early, which shortens a failure. The next line then
        // tells the two outcomes apart.
        ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(ready) || peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }))
            << c.what;
        ASSERT_TRUE(std::filesystem::exists(ready)) << c.what;
        // This call does not return until the wait for the click is over. The client is the sole
        // interface and leaves as soon as it sees the box, so only the closed connection can end
        // the wait.
        EXPECT_FALSE(c.ask(session)) << c.what;
        // The client saw the box shown before it closed; the wait's end hid it again.
        const auto result = peer.get();
        EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
        EXPECT_EQ(Int(AlertParameter::kID_ShowAlertWindow), 0) << c.what;
        // The first client's connection has to be gone before the next round, where its own client
        // should be the last one to close.
        EXPECT_TRUE(PumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }));
        EXPECT_EQ(session->applied, 0) << c.what;
        // Ending as cancelled brings up no box. That matters here, because ui is not listening and
        // no interface is left to answer one.
        session->notifyEnd(true);
    }
    // Gives ui its place back, so the fixture is as SetUp left it when TearDown removes the
    // listener.
    P(AlertParameter::kID_ShowAlertWindow)->AddListener(&ui);
    server.reset();
}

}  // namespace th_test_tonehaven_export_export_holder
