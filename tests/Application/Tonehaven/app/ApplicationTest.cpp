// The application object run in the test's process, as the framework runs it: initialise,
// the message loop, shutdown, then the framework's deleted-at-shutdown objects.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "HighcrestFileUtil.h"
#include "THParameterManager.h"
#include "WebEditServer.h"
#include "PortScanner.h"
#include "WebEditServerConfig.h"
#include "WebSocketRequestHandler.h"
#include "WsPlan.h"
#include "export/ExportSession.h"
#include "platform/system/InstanceChannel.h"
#include "application/PowerStateBroadcaster.h"
#include "application/THApp.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "commands/CommandManager.h"
#include "devices/DeviceChangeBroadcaster.h"
#include "devices/THAudioDeviceConnectionDetector.h"
#include "devices/THAudioDeviceManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "gui/CTHLookAndFeel.h"
#include "gui/CTHMainWindow.h"
#include "gui/MainComponent.h"
#include "gui/dialogs/DialogManager.h"
#include "import/DiscLoader.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "platform/system/Launcher.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "support/XErrorSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

namespace fs = std::filesystem;
using Phase = CTHApp::Phase;

struct Step {
    Phase phase;
    int item;
    bool operator==(const Step& o) const { return phase == o.phase && item == o.item; }
};

std::vector<Step> Expected(Phase phase, int count)
{
    std::vector<Step> steps;
    for (int i = 1; i <= count; ++i)
        steps.push_back({phase, i});
    return steps;
}

// The framework's quit is recorded rather than ending the test's message loop.
class TestApp : public CTHApp {
public:
    int numQuits = 0;

protected:
    void requestQuit() override { ++numQuits; }
};

// Takes command 8 in place of the command target, which would ask the user.
class QuitSafelyRecorder : public juce::ApplicationCommandTarget {
public:
    int numInvoked = 0;
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override { commands.add(CTHApp::kQuitSafelyCommand); }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override
    {
        info.setInfo("Quit safely", "", "", 0);
    }
    bool perform(const InvocationInfo& info) override
    {
        numInvoked += info.commandID == CTHApp::kQuitSafelyCommand;
        return true;
    }
};

std::string PreferenceFile()
{
    return platform::Preferences::folder() + "/" + CTHPreferences::kDomain + ".xml";
}

std::string FileText(const std::string& path)
{
    const auto bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        // The program's hidden window meets a bare X server here: the framework's own handler
        // survives the errors a missing window manager gives, as in the program.
        testsupport::tolerateXErrors();
        fs::create_directories(dir.file("config"));
        fs::create_directories(dir.file("programs"));
        fs::create_directories(dir.file("volumes"));
        fs::create_directories(dir.file("tmp"));
        fs::create_directories(dir.file("home"));
        platform::Preferences::setFolder("");
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        platform::Launcher::setRecording(true);
        platform::Launcher::clearRecordedRequests();
        CTHApp::setStepObserver([this](Phase phase, int item) {
            steps.push_back({phase, item});
            if (onStep)
                onStep(phase, item);
        });
    }

    void TearDown() override
    {
        CTHApp::setStepObserver(nullptr);
        platform::Launcher::setRecording(false);
        platform::setResourcesFolder("");
        platform::Preferences::setFolder("");
    }

    void Start(TestApp& app, const juce::String& commandLine)
    {
        app.initialise(commandLine);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return app.isStarted() || app.hasFailed(); }, 30000));
    }

    // The jobs hand their results to the message thread: it runs meanwhile.
    bool WaitForImports()
    {
        auto* imports = Tonehaven::ImportManager::getInstanceWithoutCreating();
        return imports == nullptr || testsupport::pumpUntil([&] { return imports->getNumImportJobs() == 0; }, 30000);
    }

    // Shutdown, then what the framework deletes after it.
    void Stop(TestApp& app)
    {
        WaitForImports();
        testsupport::pumpMessages(20);
        app.shutdown();
        juce::DeletedAtShutdown::deleteAll();
    }

    std::vector<Step> StepsOf(Phase phase) const
    {
        std::vector<Step> result;
        for (const Step& s : steps)
            if (s.phase == phase)
                result.push_back(s);
        return result;
    }

    std::string DataFolder() const { return dir.file("data") + "/Tonehaven"; }

    testsupport::TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() + "/data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() + "/config").c_str()};
    ScopedEnv preferences{"TONEHAVEN_PREFERENCES", nullptr};
    ScopedEnv tmp{"TMPDIR", (dir.path() + "/tmp").c_str()};
    ScopedEnv volumes{"TONEHAVEN_VOLUMES", (dir.path() + "/volumes").c_str()};
    ScopedEnv programs{"TONEHAVEN_PROGRAMS", (dir.path() + "/programs").c_str()};
    ScopedEnv home{"HOME", (dir.path() + "/home").c_str()};
    ScopedEnv hal{"TONEHAVEN_HAL", "sim"};
    std::vector<Step> steps;
    std::function<void(Phase, int)> onStep;
};

TEST_F(ApplicationTest, StartUpAndShutdownRunInOrderAndReleaseEverySingletonOnce)
{
    {
        TestApp app;
        EXPECT_EQ(app.getApplicationName(), "Tonehaven");
        EXPECT_EQ(app.getApplicationVersion(), "4.6.1");
        Start(app, "tonehavenBROWSER /a/b.wav");
        ASSERT_TRUE(app.isStarted());

        EXPECT_EQ(StepsOf(Phase::initialise), Expected(Phase::initialise, 9));
        EXPECT_EQ(StepsOf(Phase::asyncUpdate), Expected(Phase::asyncUpdate, 20));
        // The browser token: no shell, and the paths after it are not imported.
        EXPECT_TRUE(app.isLaunchedByBrowser());
        EXPECT_TRUE(app.getPendingPaths().isEmpty());
        EXPECT_EQ(app.getBrowserProcess(), nullptr);
        for (const auto& request : platform::Launcher::recordedRequests())
            EXPECT_NE(request.name, "tonehaven-browser");

        // The Linux layout: the per-user folder holds the library; the server serves the
        // Resources folder's "html" (no "webeditor.conf" beside the test's folder).
        struct stat info {};
        ASSERT_EQ(::stat(DataFolder().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(fs::exists(DataFolder() + "/Tonehaven.db"));
        EXPECT_EQ(Tonehaven::PlaylistManager::getDatabaseFolder().getFullPathName().toStdString(), DataFolder());
        ASSERT_NE(app.getServer(), nullptr);
        EXPECT_TRUE(app.getServer()->isRunning());
        EXPECT_EQ(WebEditServer::config()->get("BaseDir"), platform::resourcesFolder());
        EXPECT_EQ(WebEditServer::config()->get("ServerRoot"), "html");
        EXPECT_EQ(CTHApp::bundleFolder().getFullPathName().toStdString(), platform::executableFolder());

        // The host heard of both broadcasters as it was made: they exist before it.
        ASSERT_NE(DeviceChangeBroadcaster::_singletonInstance, nullptr);
        EXPECT_TRUE(DeviceChangeBroadcaster::_singletonInstance->isListening(CTHHost::GetInstance()));
        ASSERT_NE(PowerStateBroadcaster::getInstanceWithoutCreating(), nullptr);
        EXPECT_EQ(PowerStateBroadcaster::getInstanceWithoutCreating()->GetNumListeners(), 1);

        // Each reference-counted singleton is held once by the running application.
        EXPECT_EQ(CTHHost::GetReferenceCount(), 1);
        EXPECT_EQ(Tonehaven::CommandManager::GetReferenceCount(), 1);
        EXPECT_EQ(Tonehaven::ExportManager::GetReferenceCount(), 1);
        EXPECT_EQ(Tonehaven::ExportParameterHolder::GetReferenceCount(), 1);
        EXPECT_EQ(Tonehaven::DialogManager::GetReferenceCount(), 1);
        EXPECT_EQ(CTHLookAndFeel::GetReferenceCount(), 1);
        EXPECT_EQ(CTJEResource::GetReferenceCount(), 1);
        EXPECT_EQ(CTHAudioDeviceConnectionDetector::GetReferenceCount(), 1);
        EXPECT_EQ(DiscLoader::GetReferenceCount(), 1);

        Stop(app);
        EXPECT_EQ(StepsOf(Phase::shutdown), Expected(Phase::shutdown, 16));
        EXPECT_EQ(app.numQuits, 0);
    }
    EXPECT_EQ(CTHHost::GetInstance(), nullptr);
    EXPECT_EQ(Tonehaven::CommandManager::GetInstance(), nullptr);
    EXPECT_EQ(Tonehaven::ExportManager::GetInstance(), nullptr);
    EXPECT_EQ(Tonehaven::ExportParameterHolder::GetInstance(), nullptr);
    EXPECT_EQ(Tonehaven::DialogManager::GetInstance(), nullptr);
    EXPECT_EQ(CTHLookAndFeel::GetInstance(), nullptr);
    EXPECT_EQ(CTHPreferences::GetInstance(), nullptr);
    EXPECT_EQ(CTJEResource::GetInstance(), nullptr);
    EXPECT_EQ(CTHAudioDeviceConnectionDetector::GetInstance(), nullptr);
    EXPECT_EQ(DiscLoader::GetInstance(), nullptr);
    EXPECT_FALSE(THParameterManager::hasInstance());
    EXPECT_EQ(DeviceChangeBroadcaster::_singletonInstance, nullptr);
    EXPECT_EQ(PowerStateBroadcaster::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(CTHAudioDeviceManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(Tonehaven::ImportManager::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ(Tonehaven::PlaylistManager::getInstanceWithoutCreating(), nullptr);
    // The stored flag: 0 while running, 1 after the shutdown, on disk.
    EXPECT_NE(FileText(PreferenceFile()).find("key=\"AppHasNormallyQuit\">1<"), std::string::npos);
}

TEST_F(ApplicationTest, CommandLinePathsWaitForTheCleanUpAndASecondLaunchImportsAtOnce)
{
    const std::string songs = dir.file("home/Söngs with blanks");
    fs::create_directories(songs);
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(songs + "/one.wav") +
                           " synth 0.5 sine 440");
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(songs + "/two.wav") +
                           " synth 0.5 sine 880");
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(songs + "/three.wav") +
                           " synth 0.5 sine 660");
    // A browser shell that can be found: its start is recorded with the server's port.
    testsupport::writeFile(dir.file("programs/tonehaven-browser"), std::string("#!/bin/sh\n"));
    ::chmod(dir.file("programs/tonehaven-browser").c_str(), 0755);

    TestApp app;
    int pendingAtCleanUp = -1, pendingAtDevice = -1, jobsAtDevice = -1;
    onStep = [&](Phase phase, int item) {
        // The moment the server runs, an interface may already ask for an import: it is queued,
        // not dropped while the rest of the start-up goes on.
        if (phase == Phase::asyncUpdate && item == 11) {
            ASSERT_TRUE(app.getServer() != nullptr && app.getServer()->isRunning());
            THParameter* filePath = THParameterManager::find("Import/FilePath");
            ASSERT_NE(filePath, nullptr);
            std::vector<std::string> asked = {songs + "/three.wav"};
            filePath->ReceiveStringSet(asked);
        }
        if (phase == Phase::asyncUpdate && item == 14)
            pendingAtCleanUp = app.getPendingPaths().size();
        if (phase == Phase::asyncUpdate && item == 16) {
            pendingAtDevice = app.getPendingPaths().size();
            jobsAtDevice = Tonehaven::ImportManager::getInstance()->getNumImportJobs();
        }
    };
    // Relative paths and options are no paths; quotes go; "~" is the home folder.
    Start(app, "-psn relative.wav \"" + juce::String::fromUTF8(songs.c_str()) + "/one.wav\"\tother\n");
    EXPECT_FALSE(app.isLaunchedByBrowser());
    EXPECT_EQ(pendingAtCleanUp, 1);
    EXPECT_EQ(pendingAtDevice, 0);
    EXPECT_GE(jobsAtDevice, 1);
    ASSERT_NE(app.getBrowserProcess(), nullptr);
    const auto launches = platform::Launcher::recordedRequests();
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches[0].name, "tonehaven-browser");
    EXPECT_EQ(launches[0].arguments.size(), 1u);

    auto* library = Tonehaven::PlaylistManager::getInstance()->getLibraryPlaylist();
    ASSERT_TRUE(WaitForImports());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return library->GetNumRecords() == 2; }, 30000));

    // A second launch: imported at once, without waiting for anything.
    app.anotherInstanceStarted(juce::String::fromUTF8("\"~/Söngs with blanks/two.wav\" relative/x.wav"));
    EXPECT_TRUE(app.getPendingPaths().isEmpty());
    ASSERT_TRUE(WaitForImports());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return library->GetNumRecords() == 3; }, 30000))
        << testsupport::run("sqlite3 " + testsupport::shellQuote(DataFolder() + "/Tonehaven.db") +
                            " 'SELECT FilePaths FROM Library'").output;
    Stop(app);
}

TEST_F(ApplicationTest, CommandLinesAreSplitAtBlanksWithQuotedRunsWhole)
{
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"  \t\r\n ", {}},
        {"/a/b.wav relative.wav", {"/a/b.wav", "relative.wav"}},
        {"\"/a b/c.wav\"\t/d", {"\"/a b/c.wav\"", "/d"}},
        {"x\"y z\"w", {"x\"y z\"w"}},
        {"\"unclosed run", {"\"unclosed run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> got;
        for (const juce::String& t : CTHApp::tokenize(c.line))
            got.push_back(t.toStdString());
        EXPECT_EQ(got, c.tokens);
    }
    const std::string home = dir.file("home");
    const std::vector<std::pair<const char*, std::string>> paths = {
        {"/a/b.wav", "/a/b.wav"},   {"\"/a b/c.wav\"", "/a b/c.wav"}, {"~", home},
        {"~/x y.wav", home + "/x y.wav"}, {"\"~/q\"", home + "/q"},       {"relative.wav", ""},
        {"-psn_0_1", ""},           {"\"\"", ""},                        {"~no-such-user-here/x", ""},
        {"~root/x", "/root/x"},
    };
    for (const auto& [token, path] : paths)
        EXPECT_EQ(CTHApp::absolutePathOf(juce::String::fromUTF8(token)).toStdString(), path) << token;
}

TEST_F(ApplicationTest, ACrashOfTheLastRunIsTidiedUpOnlyWhereItsFilesAre)
{
    // The folders the export remembers, and the disc images' folder.
    const std::string images = dir.file("images"), remembered = dir.file("remembered ä"), other = dir.file("other");
    for (const std::string& f : {images, remembered, other, remembered + "/sub"})
        fs::create_directories(f);
    for (const char* name : {".TonehavenDiscImage_20260101120000", "TonehavenDiscImage_20260101120000_2",
                             "TonehavenDiscImage_keep"})
        fs::create_directories(images + "/" + name + "/inner");
    const std::vector<std::string> gone = {"TonehavenTempFile.abc.tmp", ".TonehavenTempFile.x.tmp",
                                           "TonehavenTempFile.éü1.tmp"};
    const std::vector<std::string> kept = {"TonehavenTempFile.ab.tmp", "TonehavenTempFile.abcd.tmp",
                                           "TonehavenTempFile.abc.tmpx", "song.flac", "sub/TonehavenTempFile.abc.tmp"};
    // ".TonehavenTempFile.x.tmp" is hidden only by its name's dot: it does not match either.
    for (const auto& name : gone)
        testsupport::writeFile(remembered + "/" + name, std::string("x"));
    for (const auto& name : kept)
        testsupport::writeFile(remembered + "/" + name, std::string("x"));
    testsupport::writeFile(other + "/TonehavenTempFile.abc.tmp", std::string("x"));
    fs::create_directories(remembered + "/TonehavenTempFile.dir.tmp");

    // The last run ended without shutdown; its settings name the folders.
    platform::Preferences::setValue(CTHApp::kNormallyQuitKey, int64_t{0}, CTHPreferences::kDomain);
    platform::Preferences::setValue("Export_Disc_TempDirectory", std::string(images), CTHPreferences::kDomain);
    platform::Preferences::setValue("Export_Disc_TempDirectory_0", std::string(remembered), CTHPreferences::kDomain);
    ASSERT_TRUE(platform::Preferences::synchronize(CTHPreferences::kDomain));
    platform::Preferences::setFolder("");

    TestApp app;
    bool cleanedBeforeImport = false;
    onStep = [&](Phase phase, int item) {
        if (phase == Phase::asyncUpdate && item == 15)
            cleanedBeforeImport = !fs::exists(remembered + "/TonehavenTempFile.abc.tmp");
    };
    Start(app, "TonehavenBrowser");
    EXPECT_TRUE(cleanedBeforeImport);
    EXPECT_FALSE(fs::exists(images + "/.TonehavenDiscImage_20260101120000"));
    EXPECT_FALSE(fs::exists(images + "/TonehavenDiscImage_20260101120000_2"));
    EXPECT_TRUE(fs::exists(images + "/TonehavenDiscImage_keep"));
    for (const auto& name : {std::string("TonehavenTempFile.abc.tmp"), std::string("TonehavenTempFile.éü1.tmp")})
        EXPECT_FALSE(fs::exists(remembered + "/" + name)) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(remembered + "/" + name)) << name;
    EXPECT_TRUE(fs::is_directory(remembered + "/TonehavenTempFile.dir.tmp"));
    EXPECT_TRUE(fs::exists(other + "/TonehavenTempFile.abc.tmp"));
    // The key stays 0 while this run lives.
    EXPECT_NE(FileText(PreferenceFile()).find("key=\"AppHasNormallyQuit\">0<"), std::string::npos);
    Stop(app);
    EXPECT_NE(FileText(PreferenceFile()).find("key=\"AppHasNormallyQuit\">1<"), std::string::npos);
}

TEST_F(ApplicationTest, AMissingFlagCountsAsANormalQuitAndZeroIsWrittenAtOnce)
{
    const std::string images = dir.file("tmp/TonehavenDiscImage_20260101120000");
    fs::create_directories(images);
    TestApp app;
    std::string atDevice;
    onStep = [&](Phase phase, int item) {
        if (phase == Phase::asyncUpdate && item == 15)
            atDevice = FileText(PreferenceFile());
    };
    Start(app, "TonehavenBrowser");
    // Synchronised before the start-up goes on; nothing was cleaned up.
    EXPECT_NE(atDevice.find("key=\"AppHasNormallyQuit\">0<"), std::string::npos) << atDevice;
    EXPECT_TRUE(fs::exists(images));
    Stop(app);
}

TEST_F(ApplicationTest, QuitRequestsSignalsAndAFailedShellLaunch)
{
    TestApp app;
    // No browser shell to be found: the framework's quit is posted.
    Start(app, "");
    ASSERT_TRUE(testsupport::pumpUntil([&] { return app.numQuits == 1; }, 10000));
    ASSERT_NE(app.getBrowserProcess(), nullptr);

    // The system's quit signals reach the quit decision on the message thread.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const int before = app.numQuits;
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(testsupport::pumpUntil([&] { return app.numQuits == before + 1; }, 10000)) << signal;
    }

    // While the progress window processes with no interface connected, nobody could answer
    // command 8's question: the quit waits for the session's end instead of asking (the
    // question asked of a connected interface is checked by the whole run of the program).
    QuitSafelyRecorder recorder;
    auto* commands = Tonehaven::CommandManager::GetInstance();
    juce::ApplicationCommandTarget* first = commands->getFirstCommandTarget(0);
    commands->setFirstCommandTarget(&recorder);
    commands->registerAllCommandsForTarget(&recorder);
    auto* progress = Tonehaven::ExportManager::GetInstance()->getProgressDialog();
    progress->show("Export");
    ASSERT_TRUE(progress->isProcessing());
    const int before = app.numQuits;
    ASSERT_EQ(WebSocketRequestHandler::numConnections(), 0);
    app.systemRequestedQuit();
    EXPECT_EQ(recorder.numInvoked, 0);
    EXPECT_EQ(app.numQuits, before);
    progress->hide();
    app.systemRequestedQuit();
    EXPECT_EQ(app.numQuits, before + 1);
    commands->setFirstCommandTarget(first);
    Stop(app);
}

TEST_F(ApplicationTest, SongListIsRestoredOnlyOnceAllSortParametersAreSubscribed)
{
    TestApp app;
    Start(app, "TonehavenBrowser");
    ASSERT_TRUE(app.isTimerRunning(CTHApp::kRestoreTimer));
    ASSERT_NE(app.getServer(), nullptr);

    // An interface that subscribes six sort parameters, waits, then the seventh.
    const std::string six = dir.file("six"), checked = dir.file("checked"), seven = dir.file("seven"),
                      done = dir.file("done");
    auto client = std::async(std::launch::async, [&] {
        return testsupport::runPythonScript("tests/Application/Tonehaven/app/scripts/subscribe_sorts.py",
                                            {std::to_string(PortScanner::getInstance()->port()), six, checked, seven, done});
    });
    auto finished = [&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fs::exists(six) || finished(); }, 60000));
    ASSERT_TRUE(fs::exists(six)) << (finished() ? client.get().output : std::string());
    // Three ticks of the timer with six of the seven: nothing restored, the timer runs on.
    testsupport::pumpMessages(3 * CTHApp::kRestoreIntervalMs + 100);
    EXPECT_TRUE(app.isTimerRunning(CTHApp::kRestoreTimer));
    testsupport::writeFile(checked, std::string());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fs::exists(seven) || finished(); }, 60000));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !app.isTimerRunning(CTHApp::kRestoreTimer); }, 10000));
    testsupport::writeFile(done, std::string());
    ASSERT_TRUE(testsupport::pumpUntil(finished, 60000));
    const auto result = client.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Stop(app);
}

TEST_F(ApplicationTest, ADamagedLibraryEndsTheStartClearlyAndIsLeftAsItWas)
{
    fs::create_directories(DataFolder());
    const std::string damaged = std::string(4096, 'x');
    testsupport::writeFile(DataFolder() + "/Tonehaven.db", damaged);
    TestApp app;
    app.initialise("TonehavenBrowser");
    ASSERT_TRUE(testsupport::pumpUntil([&] { return app.hasFailed(); }, 30000));
    EXPECT_EQ(app.numQuits, 1);
    EXPECT_EQ(app.getApplicationReturnValue(), 1);
    Stop(app);
    EXPECT_EQ(FileText(DataFolder() + "/Tonehaven.db"), damaged);
    EXPECT_EQ(CTHHost::GetInstance(), nullptr);
    EXPECT_EQ(CTHPreferences::GetInstance(), nullptr);
}

// An export that runs until it is told to end.
class RunningExport : public Tonehaven::ExportSession {
public:
    const char* getSessionNameKey() override { return Tonehaven::ExportSessionNameKeys::kFileExport; }
    bool start() override { return true; }
    void cancel() override { ++cancels; }
    int cancels = 0;

private:
    bool doPrepare() override { return true; }
};

TEST_F(ApplicationTest, TheInterfacesQuitRequestDeclinedDuringAnExportLeavesTheReplyAtZero)
{
    TestApp app;
    Start(app, "TonehavenBrowser");
    ASSERT_TRUE(app.isStarted());
    auto* exports = Tonehaven::ExportManager::GetInstance();
    auto* session = new RunningExport();
    ASSERT_TRUE(exports->start(session));
    ASSERT_TRUE(exports->getProgressDialog()->isProcessing());

    // The interface asks to quit, is asked whether to cancel the export and answers No
    // (the first caption); it reads the reply again and stays until the export has ended and
    // its completion box is answered (closing the last connection would ask to quit once more).
    const std::string plan = dir.file("plan.json"), checked = dir.file("checked");
    const std::string sep = "\",\"";
    auto send = [&](const std::string& fields) { return "{\"op\":\"send\",\"fields\":[\"" + fields + "\"]}"; };
    auto until = [&](const std::string& fields) { return "{\"op\":\"recv_until\",\"fields\":[\"" + fields + "\"]}"; };
    std::string steps = "[{\"op\":\"connect\"}";
    for (const char* address : {"ProcessControl/QuitRequest", "Alert/ButtonClick", "ProcessControl/QuitReply"})
        steps += "," + send(std::string("registparam") + sep + address);
    steps += "," + until("value" + sep + "ProcessControl/QuitReply" + sep + "i" + sep + "0");
    steps += "," + send("registparam" + sep + "Alert/ShowAlertWindow");
    steps += "," + until("value" + sep + "Alert/ShowAlertWindow" + sep + "o" + sep + "0");
    steps += "," + send("setvalue" + sep + "ProcessControl/QuitRequest" + sep + "e" + sep);
    steps += "," + until("value" + sep + "Alert/ShowAlertWindow" + sep + "o" + sep + "1");
    steps += "," + send("setvalue" + sep + "Alert/ButtonClick" + sep + "i" + sep + "0");
    steps += "," + until("value" + sep + "Alert/ShowAlertWindow" + sep + "o" + sep + "0");
    steps += "," + send("getvalue" + sep + "ProcessControl/QuitReply");
    steps += "," + until("value" + sep + "ProcessControl/QuitReply" + sep + "i" + sep + "0");
    // Once the export has ended, the window tells how it went; the interface answers OK.
    steps += ",{\"op\":\"touch\",\"path\":\"" + checked + "\"}";
    steps += "," + until("value" + sep + "Alert/ShowAlertWindow" + sep + "o" + sep + "1");
    steps += "," + send("setvalue" + sep + "Alert/ButtonClick" + sep + "i" + sep + "0");
    steps += "," + until("value" + sep + "Alert/ShowAlertWindow" + sep + "o" + sep + "0");
    steps += ",{\"op\":\"close\"}]";
    testsupport::writeFile(plan, steps);
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(PortScanner::getInstance()->port(), plan);
    });
    auto finished = [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fs::exists(checked) || finished(); }, 60000));
    auto* reply = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("ProcessControl/QuitReply"));
    EXPECT_EQ(reply->GetValue().intValue, 0);
    EXPECT_TRUE(WebSocketRequestHandler::enableSocket.load());
    EXPECT_EQ(session->cancels, 0);
    EXPECT_TRUE(exports->getProgressDialog()->isProcessing());
    // Returns once the interface has answered the completion box.
    exports->exportEnded(session, false);
    ASSERT_TRUE(testsupport::pumpUntil(finished, 60000));
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Stop(app);
}

// With no interface left, a quit asked while the listeners hear that the export ended, after
// the host has heard it and before the progress window is hidden: the host would never see a
// flag set now, so the quit goes on at once; the ended session is not cancelled after the fact,
// and the completion box that follows is not waited for.
TEST_F(ApplicationTest, AQuitAskedWhileAnExportsEndIsToldIsNotLost)
{
    TestApp app;
    Start(app, "TonehavenBrowser");
    ASSERT_TRUE(app.isStarted());
    auto* exports = Tonehaven::ExportManager::GetInstance();
    auto* session = new RunningExport();
    ASSERT_TRUE(exports->start(session));
    ASSERT_TRUE(exports->getProgressDialog()->isProcessing());
    ASSERT_EQ(WebSocketRequestHandler::numConnections(), 0);
    const int before = app.numQuits;

    struct Quitter : Tonehaven::ExportSessionListener {
        TestApp* app = nullptr;
        Tonehaven::ExportManager* exports = nullptr;
        bool processing = false, ending = false;
        void exportEnded(Tonehaven::ExportSession*, bool) override
        {
            processing = exports->getProgressDialog()->isProcessing();
            ending = exports->isEnding();
            app->systemRequestedQuit();
        }
    } quitter;
    quitter.app = &app;
    quitter.exports = exports;
    // After the host, before the main component (which hides the progress window).
    auto* main = app.getMainWindow()->getMainComponent();
    exports->RemoveListener(main);
    exports->AddListener(&quitter);
    exports->AddListener(main);
    // Whatever happens, no box waits for ever here: one left open is answered.
    struct Answerer : juce::Timer {
        int answered = 0;
        void timerCallback() override { answered += Tonehaven::DialogManager::answerOpenBox(0) ? 1 : 0; }
    } answerer;
    answerer.startTimer(100);

    exports->exportEnded(session, false);
    EXPECT_TRUE(quitter.processing);
    EXPECT_TRUE(quitter.ending);
    EXPECT_FALSE(exports->isEnding());
    EXPECT_EQ(session->cancels, 0);
    EXPECT_EQ(answerer.answered, 0);
    // The quit timer finds no interface holding the reply and posts the framework's quit.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return app.numQuits == before + 1; }, 20000));
    answerer.stopTimer();
    exports->RemoveListener(&quitter);
    Stop(app);
}

// --- one program per per-user folder ---

TEST(InstanceChannel, ALaterStartHandsItsCommandLineToTheRunningOne)
{
    testsupport::TempDir dir;
    // A folder whose socket path is longer than a socket address holds.
    const std::string folder = dir.path() + "/" + std::string(120, 'f') + "/Tonehaven";
    fs::create_directories(folder);
    platform::InstanceChannel running(folder);
    ASSERT_EQ(running.claim("first"), platform::InstanceChannel::Role::primary);
    std::mutex lock;
    std::vector<std::string> received;
    ASSERT_TRUE(running.listen([&](std::string line) {
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(std::move(line));
    })) << running.error();
    struct stat info {};
    ASSERT_EQ(::stat((folder + "/Tonehaven.socket").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // 10,000 paths in one line.
    std::string many;
    for (int i = 0; i < 10000; ++i)
        many += "\"/music/folder " + std::to_string(i) + "/song.wav\" ";
    for (const std::string& line : {std::string("/a/b.wav"), many, std::string()}) {
        platform::InstanceChannel later(folder);
        EXPECT_EQ(later.claim(line), platform::InstanceChannel::Role::handedOver) << later.error();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[0], "/a/b.wav");
        EXPECT_EQ(received[1], many);
        EXPECT_EQ(received[2], "");
    }

    // Another per-user folder runs a program of its own.
    fs::create_directories(dir.path() + "/other");
    platform::InstanceChannel beside(dir.path() + "/other");
    EXPECT_EQ(beside.claim("x"), platform::InstanceChannel::Role::primary);

    // A running program that stopped listening does not take the line: the later start says so.
    running.close();
    platform::InstanceChannel unanswered(folder);
    EXPECT_EQ(unanswered.claim("/c.wav", 300), platform::InstanceChannel::Role::busy);
    EXPECT_FALSE(unanswered.error().empty());
}

TEST(InstanceChannel, AnUnwritableFolderIsReportedNotFatal)
{
    testsupport::TempDir dir;
    platform::InstanceChannel channel(dir.path() + "/missing/Tonehaven");
    EXPECT_EQ(channel.claim("x"), platform::InstanceChannel::Role::unavailable);
    EXPECT_NE(channel.error().find("Tonehaven.lock"), std::string::npos) << channel.error();
}

}  // namespace
