#pragma once
// The application object of Tonehaven: builds every part of the program in a fixed order,
// restores the last run, tidies up after a crash, reads the command lines of this and later
// launches, decides whether the program may quit, and tears everything down again in the
// reverse order so that nothing stored is lost.
//
// Start-up runs in two halves on the message thread: initialise sets up what the parameters
// need and reads the command line; the asynchronous update then builds the audio side, the
// managers, the host, the library, the window and the server, launches the browser shell and
// finishes the restore. Timer 1 then waits for the interface to subscribe to the song list's
// sort parameters before it selects the last song list.
//
// Layout on Linux: the per-user folder is "$XDG_DATA_HOME/Tonehaven" (mode 0700), the bundle
// is the executable's folder with the Resources folder beside the executable, and a
// "webeditor.conf" in the folder that holds the bundle configures the server.
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <future>
#include <memory>

namespace Brightwell {
class SQLiteConnection;
}
namespace platform {
class InstanceChannel;
}
class CTHHost;
class CTHMainWindow;
class WebEditServer;
class WebBrowserProcess;

class CTHApp : public juce::JUCEApplication, public juce::AsyncUpdater, public juce::MultiTimer {
public:
    static constexpr const char* kApplicationName = "Tonehaven";
    static constexpr const char* kBrowserToken = "TonehavenBrowser";
    static constexpr const char* kNormallyQuitKey = "AppHasNormallyQuit";
    static constexpr const char* kTempFilePattern = "TonehavenTempFile.???.tmp";
    static constexpr const char* kServerConfigFileName = "webeditor.conf";
    static constexpr int kRestoreTimer = 1;
    static constexpr int kRestoreIntervalMs = 500;
    static constexpr int kQuitCommand = 4097;
    static constexpr int kQuitSafelyCommand = 8;

    // The phases of start-up and shutdown, as the step observer names them.
    enum class Phase { initialise, asyncUpdate, shutdown };
    // Called before each numbered item of a phase runs (1-based); tests keep an event log.
    using StepObserver = std::function<void(Phase phase, int item)>;
    static void setStepObserver(StepObserver observer);

    // The channel through which later starts hand over their command lines (main claims it
    // before the framework starts); null: none. initialise starts listening on it.
    static void setInstanceChannel(platform::InstanceChannel* channel);

    CTHApp();
    ~CTHApp() override;

    const juce::String getApplicationName() override { return kApplicationName; }
    const juce::String getApplicationVersion() override { return "4.6.1"; }
    // One program per per-user folder is kept by the program's own instance channel (started
    // before the framework); the framework's machine-wide lock is not used.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}

    void handleAsyncUpdate() override;
    void timerCallback(int timerID) override;

    void parseCommandLine(const juce::String& commandLine);

    // The tokens of a command line: split at blanks (space, tab, CR, LF); a run in double
    // quotes stays whole, quotes kept; empty tokens dropped.
    static juce::StringArray tokenize(const juce::String& commandLine);
    // The absolute path a token names: enclosing double quotes removed, then a path that
    // begins with "/" as it is, "~" or "~/..." below the home folder, "~name/..." below that
    // user's; empty for anything else (an unknown user too).
    static juce::String absolutePathOf(const juce::String& token);

    // The per-user folder ("$XDG_DATA_HOME/Tonehaven").
    static juce::File perUserFolder();
    // The executable's folder, which stands for the bundle.
    static juce::File bundleFolder();
    // "webeditor.conf" in the folder that holds the bundle.
    static juce::File serverConfigFile();
    // Removes what a crashed run left: the disc-image folders below the temporary folder and,
    // directly inside each remembered temporary folder, the files named like
    // "TonehavenTempFile.???.tmp" (hidden ones too; subfolders are not entered).
    static void cleanUpAfterCrash(const juce::String& discTempFolder, const juce::StringArray& tempFolders);

    bool isStarted() const { return m_started; }
    bool isLaunchedByBrowser() const { return m_launchedByBrowser; }
    const juce::StringArray& getPendingPaths() const { return m_pendingPaths; }
    CTHHost* getHost() const { return m_host; }
    CTHMainWindow* getMainWindow() const { return m_mainWindow; }
    WebEditServer* getServer() const { return m_server; }
    WebBrowserProcess* getBrowserProcess() const { return m_browserProcess; }
    // False when the library could not be opened: start-up ended early and the program quits.
    bool hasFailed() const { return m_failed; }

protected:
    // The framework's quit; tests record it instead.
    virtual void requestQuit() { quit(); }

private:
    void step(Phase phase, int item);
    void fail(const juce::String& message);
    void startOpeningLibrary();
    void finishOpeningLibrary();

    CTHHost* m_host = nullptr;
    CTHMainWindow* m_mainWindow = nullptr;
    juce::StringArray m_pendingPaths;
    bool m_started = false;
    WebEditServer* m_server = nullptr;
    WebBrowserProcess* m_browserProcess = nullptr;
    bool m_launchedByBrowser = false;

    bool m_failed = false;
    bool m_asyncStarted = false;
    bool m_singletonsCreated = false;
    // The library's connection opened (and its file checked) beside the first steps of the
    // start; held until the library's loading has taken it over.
    std::future<std::shared_ptr<Brightwell::SQLiteConnection>> m_libraryOpening;
};
