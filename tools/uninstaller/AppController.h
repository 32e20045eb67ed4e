#pragma once
// The uninstaller's controller: checks which of the Ilo I's software modules are installed,
// resets the plug-in's stored settings, runs the program's own removal script with
// administrator rights, waits for it to end, checks again and reports what is left, offering
// a restart where the device rule or the plug-in was installed. The window (or a test) is the
// view: it shows the alerts, runs the timer and quits.
#include <functional>
#include <string>
#include <vector>

#include "PrivilegedJob.h"
#include "SystemRestart.h"

// An alert as the controller asks for it: localisation keys, turned into texts by the view.
struct UninstallerAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // the first is the default button
    bool critical = false;
    // A further paragraph: a key, and a text shown as it is below it (a path); empty: none.
    std::string noteKey;
    std::string noteText;
};

class UninstallerView {
public:
    virtual ~UninstallerView() = default;
    // Shows the alert modally on the window; answer gets the index of the button chosen.
    virtual void showAlert(const UninstallerAlert& alert, std::function<void(int)> answer) = 0;
    // The window takes no input while the removal runs.
    virtual void setInert(bool inert) = 0;
    // Calls AppController::poll every intervalMs until stopPolling.
    virtual void startPolling(int intervalMs) = 0;
    virtual void stopPolling() = 0;
    virtual void quit() = 0;
};

class AppController {
public:
    static constexpr int kPollIntervalMs = 500;
    static constexpr double kJobTimeoutSeconds = 120.0;
    using Clock = std::function<double()>;  // seconds, monotonic

    // The label of the removal job: the maker's prefix and ".qxaudiodevice.uninstaller.helper".
    static std::string JobLabel();
    // The plug-in's bundle identifier, whose settings are reset.
    static std::string PlugInBundleId();

    AppController(UninstallerView& view, platform::PrivilegedJob& job, platform::SystemRestart& restart,
                  Clock clock = {});

    // The first check: with nothing installed, a warning and then the quit.
    void applicationDidFinishLaunching();
    // The uninstall sequence (the OK button).
    void doOK();
    void doCancel();
    // The timer while the removal runs.
    void poll();

    // Whether something (a file, folder or link, even a broken one) is at folder/name; a path
    // that cannot be looked at counts as there. False when either is empty.
    static bool checkInstalledModuleWithPath(const std::string& folder, const std::string& name);
    // Checks all four modules, sets the restart flag when the device rule or the plug-in is
    // there, and answers whether any is there.
    bool checkInstalledModules();
    // Reads 'TVO1' of the plug-in, which resets its stored settings; false when the plug-in
    // cannot be reached or did not reset.
    static bool deleteSettings();
    // Whether the audio server answers for the plug-in (it is loaded and running).
    static bool isPlugInRunning();
    // The audio server's file of the plug-in's stored settings:
    // $XDG_CONFIG_HOME (else ~/.config) + "/tonehaven/audio-server/<bundle identifier>.xml".
    static std::string settingsFile();
    // The remastering records (a key of "C" or "R" and the stream's description: the
    // library's preferences per stream) in the settings file; empty when there is no file.
    static std::vector<std::string> storedRecords();
    // The rest of the reset that 'TVO1' leaves: the remastering records. While the audio
    // server runs with the plug-in they are in its hands (it writes them again when it
    // stops), so they are kept and named; otherwise the settings file goes. Answers the
    // records that are still stored.
    static std::vector<std::string> removeStoredRecords(bool plugInRunning);
    // The records the reset kept, told with the result.
    const std::vector<std::string>& keptRecords() const { return m_keptRecords; }

    // The removal script in the program's Resources folder.
    static std::string scriptPath();
    // Whether the script may be run as the administrator: a regular file (after resolving
    // links) that it and every folder above it belong to root or to the running user and
    // cannot be written by group or others (a folder with the sticky bit that belongs to root
    // excepted, as /tmp). The reason goes to *why when not.
    static bool isTrustedScript(const std::string& path, std::string* why = nullptr);

    bool isRestart() const { return m_isRestart; }
    bool isRunning() const { return m_running; }

private:
    bool doUninstall();
    void finish(bool failed);
    void showResult(bool somethingLeft);
    // The result alert, with the kept records as its note.
    void showResultAlert(UninstallerAlert alert, std::function<void(int)> answer);
    void restartSwitch(int button);
    void terminalApp(int button);
    void requestSystemRestart();

    UninstallerView& m_view;
    platform::PrivilegedJob& m_job;
    platform::SystemRestart& m_restart;
    Clock m_clock;
    bool m_isRestart = false;
    bool m_started = false;  // OK was chosen: there is no way back
    bool m_running = false;  // the job runs and the timer polls
    double m_startedAt = 0;
    std::vector<std::string> m_keptRecords;
};
