/*
 * Drives an uninstall from the first check to the final alert. OK checks the script, asks for
 * authorisation, resets the stored settings and submits the script as a job. From then on the
 * view's timer calls poll, which waits for the job to end or the time to run out and passes the
 * outcome to finish. Two pieces of state span these steps: the restart flag, which is raised by
 * the module checks and not lowered, and the kept records, which add a note to the result alert.
 */
#include "AppController.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioHardware.h"
#include "CFValues.h"
#include "HalBackend.h"
#include "InstallLayout.h"
#include "MakerIds.h"
#include "PreferenceFile.h"
#include "Resources.h"

using namespace platform;

namespace {

// A steady clock does not jump when the system time is set, so the job's time limit measures real
// waiting.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const UninstallerAlert kNotInstalled{"PanelTitle_Warning", "Message_NotInstalledDriver", {"Button_OK"}, true};

}  // namespace

std::string AppController::JobLabel() {
    std::string label = MakerIds::kReverseDnsPrefix;
    label += ".qxaudiodevice.uninstaller.helper";
    return label;
}

std::string AppController::PlugInBundleId() {
    std::string id = MakerIds::kReverseDnsPrefix;
    id += ".qxaudiodevice.audio-plugin";
    return id;
}

AppController::AppController(UninstallerView& view, PrivilegedJob& job, SystemRestart& restart, Clock clock)
    : m_view(view), m_job(job), m_restart(restart), m_clock(clock ? std::move(clock) : Clock(SteadySeconds)) {}

// Marking the run as started makes a later OK return at once, so nothing can be uninstalled from
// behind the warning.
void AppController::applicationDidFinishLaunching() {
    if (checkInstalledModules())
        return;
    m_started = true;
    m_view.showAlert(kNotInstalled, [this](int) { m_view.quit(); });
}

void AppController::doCancel() {
    if (!m_running)
        m_view.quit();
}

// Uses lstat, so a link is judged by itself and not by its target. ENOTDIR counts as gone because
// a parent in the path is no folder, so nothing can lie beneath it.
bool AppController::checkInstalledModuleWithPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || name.empty())
        return false;
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return true;
    // Only "no such entry" says it is gone; a folder we cannot look into may still hold it.
    return errno != ENOENT && errno != ENOTDIR;
}

// The loop does not stop at the first module found, because a later one may be the one that needs
// the restart. The flag is only set here, so the check after the removal still remembers a module
// that has since gone.
bool AppController::checkInstalledModules() {
    bool any = false;
    for (const auto& module : InstallLayout::kIloModules) {
        if (!checkInstalledModuleWithPath(InstallLayout::Path(module.folder), module.name))
            continue;
        any = true;
        if (module.restart)
            m_isRestart = true;
    }
    return any;
}

namespace {

// The bundle identifier goes in as the qualifier and the object comes out as the data. Any error
// is turned into kAudioObjectUnknown, so callers have one value to test.
AudioObjectID FindPlugIn() {
    const AudioObjectPropertyAddress translate{kAudioHardwarePropertyTranslateBundleIDToPlugIn,
                                               kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    CFStringRef bundle = CFStringCreateWithUtf8(AppController::PlugInBundleId());
    AudioObjectID plugIn = kAudioObjectUnknown;
    UInt32 size = sizeof plugIn;
    const OSStatus status =
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &translate, sizeof bundle, &bundle, &size, &plugIn);
    CFRelease(bundle);
    return status == noErr ? plugIn : kAudioObjectUnknown;
}

}  // namespace

bool AppController::isPlugInRunning() {
    // A plug-in found only because no server answered is this process's own registration.
    return FindPlugIn() != kAudioObjectUnknown && !audioServerUnreachable();
}

// A value that is not an absolute path is passed over: XDG_CONFIG_HOME set to "conf" falls through
// to HOME. With neither usable the result is empty, which the callers take as no settings file.
std::string AppController::settingsFile() {
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        folder = std::string(home) + "/.config";
    else
        return "";
    return folder + "/tonehaven/audio-server/" + PlugInBundleId() + ".xml";
}

std::vector<std::string> AppController::storedRecords() {
    std::vector<std::string> records;
    const std::string path = settingsFile();
    std::ifstream in(path, std::ios::binary);
    if (path.empty() || !in)
        return records;
    const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto values = parsePreferenceXml(xml);
    if (!values)
        return {path};  // unreadable: whatever it holds is still there
    // A record key needs at least one character after its letter: "C" alone is skipped, "Cx" is
    // listed.
    for (const auto& [key, value] : *values)
        if (key.size() > 1 && (key[0] == 'C' || key[0] == 'R'))
            records.push_back(key);
    return records;
}

// A file that is already missing counts as removed. After any other failure the file is read
// again, so the answer names what is really left.
std::vector<std::string> AppController::removeStoredRecords(bool plugInRunning) {
    if (plugInRunning)
        return storedRecords();
    const std::string path = settingsFile();
    // Nothing runs that would write the file again: the plug-in's whole settings file goes.
    if (path.empty() || std::remove(path.c_str()) == 0 || errno == ENOENT)
        return {};
    return storedRecords();
}

// The read itself triggers the reset, so this must not be called just to query. The answer belongs
// to the caller and is released here. Its type is checked before the cast, so anything but a true
// boolean counts as not reset.
bool AppController::deleteSettings() {
    const AudioObjectID plugIn = FindPlugIn();
    if (plugIn == kAudioObjectUnknown)
        return false;
    const AudioObjectPropertyAddress reset{FourCC("TVO1"), kAudioObjectPropertyScopeGlobal,
                                           kAudioObjectPropertyElementMain};
    CFTypeRef answer = nullptr;
    UInt32 size = sizeof answer;
    if (AudioObjectGetPropertyData(plugIn, &reset, 0, nullptr, &size, &answer) != noErr || !answer)
        return false;
    const bool done = CFGetTypeID(answer) == kCFBooleanTypeID && CFBooleanGetValue(static_cast<CFBooleanRef>(answer));
    CFRelease(answer);
    return done;
}

std::string AppController::scriptPath() { return resourcesFolder() + "/Uninstall.sh"; }

bool AppController::isTrustedScript(const std::string& path, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    char resolved[PATH_MAX];
    if (path.empty() || path[0] != '/' || !realpath(path.c_str(), resolved))
        return refuse("cannot find " + path);
    const uid_t user = getuid();
    std::string current = resolved;
    struct stat st;
    if (stat(current.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(current + " is no regular file");
    // Climbs from the resolved file to the root, checking each level, because whoever can write a
    // folder can replace what is in it. For /opt/app/Uninstall.sh it looks at the file, /opt/app,
    // /opt and then /.
    while (true) {
        if (stat(current.c_str(), &st) != 0)
            return refuse("cannot look at " + current);
        if (st.st_uid != 0 && st.st_uid != user)
            return refuse(current + " belongs to another user");
        const bool stickyRootFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !stickyRootFolder)
            return refuse(current + " can be written by others");
        if (current == "/")
            return true;
        const auto slash = current.find_last_of('/');
        // For "/opt" the slash is at 0 and the cut would leave an empty string, so the root is
        // named explicitly to let the loop end.
        current = slash == 0 ? "/" : current.substr(0, slash);
    }
}

void AppController::doOK() {
    if (m_started)
        return;
    m_started = true;
    // Nothing is run, asked or reset unless the script is the program's own, unchanged by others.
    if (!isTrustedScript(scriptPath())) {
        m_view.showAlert({"PanelTitle_Warning", "Message_UninstallScriptNotTrusted", {"Button_OK"}, true},
                         [this](int) { m_view.quit(); });
        return;
    }
    // The password comes first: a refusal leaves the plug-in's settings as they were.
    if (!m_job.authorise()) {
        m_view.quit();
        return;
    }
    // Asked once, before the reset, and the same answer decides whether the settings file may be
    // deleted.
    const bool running = isPlugInRunning();
    deleteSettings();  // a plug-in that is not running has nothing to reset
    m_keptRecords = removeStoredRecords(running);
    if (!doUninstall()) {
        showResultAlert({"PanelTitle_Result", "Message_CompleteUninstallWithFailed", {"Button_OK"}, false},
                        [this](int button) { terminalApp(button); });
    }
}

// An ended job of the same label is removed first to free the label. The running flag and the
// start time are set only once the submission is accepted, so after a false return no timer runs
// and doOK reports the failure itself.
bool AppController::doUninstall() {
    const std::string label = JobLabel();
    // A job of an earlier run that still deletes is left alone: the new one would then not be
    // taken, and the result says so.
    if (m_job.status(label).state == JobState::Running)
        return false;
    m_job.remove(label);
    if (!m_job.submit({label, {"/bin/sh", scriptPath()}}))
        return false;
    m_running = true;
    m_startedAt = m_clock();
    m_view.setInert(true);
    m_view.startPolling(kPollIntervalMs);
    return true;
}

void AppController::poll() {
    if (!m_running)
        return;
    // Called for the restart flag alone; the answer is not needed until finish.
    checkInstalledModules();
    const JobStatus status = m_job.status(JobLabel());
    if (status.state == JobState::Running) {
        // With polls 500 ms apart, the limit of 120 seconds is reached after about 240 of them.
        if (m_clock() - m_startedAt < kJobTimeoutSeconds)
            return;
        // Still running: it is left to end by itself, never stopped half-way through.
        finish(true);
        return;
    }
    // Reached once the job no longer runs. Only an ended job with a nonzero status counts as
    // failed here; for any other state the module check in finish decides.
    m_job.remove(JobLabel());
    finish(status.state == JobState::Ended && status.exitStatus != 0);
}

// The running flag drops first, so Cancel and a system quit work again, and polling stops before
// the alert so that no second result can follow. A module still present makes the result a failure
// even if the script reported success.
void AppController::finish(bool failed) {
    m_running = false;
    m_view.stopPolling();
    m_view.setInert(false);
    const bool somethingLeft = checkInstalledModules();
    showResult(failed || somethingLeft);
}

void AppController::showResultAlert(UninstallerAlert alert, std::function<void(int)> answer) {
    if (!m_keptRecords.empty()) {
        alert.noteKey = "Message_RemasteringRecordsKept";
        alert.noteText = settingsFile();
    }
    m_view.showAlert(alert, std::move(answer));
}

// The restart is offered even when something is left, since a module that needs it may already
// have been removed.
void AppController::showResult(bool somethingLeft) {
    if (m_isRestart) {
        showResultAlert({"PanelTitle_Result",
                          somethingLeft ? "Question_RestartSystemWithFailed" : "Question_RestartSystem",
                          {"Button_Restart", "Button_Quit"},
                          false},
                         [this](int button) { restartSwitch(button); });
        return;
    }
    showResultAlert({"PanelTitle_Result",
                     somethingLeft ? "Message_CompleteUninstallWithFailed" : "Message_CompleteUninstall",
                     {"Button_OK"},
                     false},
                    [this](int button) { terminalApp(button); });
}

// The numbers are positions in the alert's button list: 0 is Restart, 1 is Quit.
void AppController::restartSwitch(int button) {
    if (button == 0) {
        requestSystemRestart();
        m_view.quit();
    } else if (button == 1) {
        m_view.quit();
    }
}

void AppController::terminalApp(int) { m_view.quit(); }

void AppController::requestSystemRestart() { m_restart.request(); }
