/*
 * Turns edits of the export settings into interface values, and window requests into export, burn
 * and erase sessions. A stored change comes back through exportParameterChanged, which maps the
 * set and index to interface addresses and publishes there unless a window module rebuilds the
 * control itself. Requests pass through one-shot timers into the process methods, which build a
 * session from the sets under the lock and hand it to the export manager with the lock released.
 * The disc poll runs beside this: burn and erase stop it before they start a session, and
 * exportEnded turns it on again if the disc-burn window is still shown.
 */
#include "ExportParameterHolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>
#include <utility>

#include "ExportManager.h"
#include "ExportWindows.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"
#include "burn/AudioDiscBurnProxy.h"
#include "gui/dialogs/DialogManager.h"
#include "module/ParameterModules.h"
#include "sessions/DiscBurnSession.h"
#include "sessions/DiscEraseSession.h"
#include "sessions/FileExportSession.h"

namespace Tonehaven {

namespace {

juce::String Localized(const char* key) { return MiscUtil::getLocalizedString(key); }

// An address with no registered parameter is skipped silently, so callers can publish without
// checking that the interface has that control.
void SetInterfaceValue(const std::string& address, const ParameterValue& value)
{
    if (THParameter* p = THParameterManager::find(address))
        p->SetValue(value);
}

// Whether a window's show parameter holds the integer 1 (read under its read lock).
bool IsShown(const std::string& address)
{
    const THParameter* p = THParameterManager::find(address);
    // A missing parameter, like one that holds a non-integer value, counts as hidden.
    if (p == nullptr)
        return false;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER && v.intValue == 1;
}

// Guards RefreshForOverride. A function-local static is built on first use, so setRefreshFor and
// offer can rely on it whatever the order in which static objects are initialised.
std::mutex& RefreshForMutex()
{
    static std::mutex mutex;
    return mutex;
}

ExportParameterHolder::RefreshFor& RefreshForOverride()
{
    static ExportParameterHolder::RefreshFor refreshFor;
    return refreshFor;
}

using Icon = juce::MessageBoxIconType;

}  // namespace

// The position in the table is the type code, so entries must not be reordered or removed. With
// seven names to a row, code 2 is "CD-R" in the first row and code 16 is "BD-R" in the third.
// Entry 0 also serves as the name for codes past the end.
const char* const ExportParameterHolder::kDiscTypeNames[kNumDiscTypeNames] = {
    "Unknown disc type", "CD-ROM",   "CD-R",     "CD-RW",   "DVD-ROM", "DVD-R",      "DVD-RAM",
    "DVD-RW",            "DVD+RW",   "DD CD-ROM", "DD CD-R", "DD CD-RW", "DVD+R",     "DVD+R DL",
    "DVD-R DL",          "BD-ROM",   "BD-R",     "BD-RE",   "HD DVD-ROM", "HD DVD-R", "HD DVD-RW"};

// Three sets exist from the start. The disc-burn set stays null until createDiscBurnParameter, so
// code that uses it has to allow for null.
ExportParameterHolder::ExportParameterHolder() : juce::Thread("Disc Reload Thread")
{
    m_common = std::make_unique<CommonExportParameter>();
    m_fileExport = std::make_unique<FileExportParameter>();
    m_recording = std::make_unique<RecordingParameter>();
    m_common->AddListener(this);
    m_fileExport->AddListener(this);
    m_recording->AddListener(this);
    ExportWindows::install(this);
    if (ExportManager* manager = ExportManager::GetInstance()) {
        // Registration is remembered only when it was made here, so the destructor never removes a
        // listener entry that someone else added.
        if (!manager->IsListening(this)) {
            manager->AddListener(this);
            m_registeredWithManager = true;
        }
    }
}

ExportParameterHolder::~ExportParameterHolder()
{
    ExportWindows::uninstall(this);
    // The poll first: it must not find the sets or the timers gone. It is waited for, however
    // long the burner keeps it, because it uses this object.
    stopPolling(kStopPollingWaitMs);
    // stopPolling gives up after its timeout. This second wait has no limit (-1), because run()
    // still uses the lock and the members that are destroyed below.
    if (isThreadRunning()) {
        juce::Logger::writeToLog("ExportParameterHolder: waiting for the disc poll to end");
        waitForThreadToExit(-1);
    }
    // Stopped only after the thread has ended, since run() can arm the reload timer until then.
    for (int id = 0; id < kNumTimers; ++id)
        stopTimer(id);
    if (m_registeredWithManager)
        if (ExportManager* manager = ExportManager::GetInstance())
            manager->RemoveListener(this);
    const juce::ScopedLock lock(m_lock);
    m_recording.reset();
    m_discBurn.reset();
    m_fileExport.reset();
    m_common.reset();
}

// The pointer stays valid after the lock is released: once created, the set is not replaced, and
// only the destructor drops it.
DiscBurnParameter* ExportParameterHolder::getDiscBurnParameter() const
{
    const juce::ScopedLock lock(m_lock);
    return m_discBurn.get();
}

ExportParameter* ExportParameterHolder::getParameterSet(int set) const
{
    const juce::ScopedLock lock(m_lock);
    switch (set) {
    case kCommonSet:
        return m_common.get();
    case kFileExportSet:
        return m_fileExport.get();
    case kDiscBurnSet:
        return m_discBurn.get();
    case kRecordingSet:
        return m_recording.get();
    default:
        return nullptr;
    }
}

// Takes no lock itself; exportParameterChanged calls it with the lock held. The null test must
// come first: before the disc-burn set is created its pointer is null too, and a null argument
// would otherwise match it and return kDiscBurnSet.
int ExportParameterHolder::setIDOf(const ExportParameter* set) const
{
    if (set == nullptr)
        return -1;
    if (set == m_common.get())
        return kCommonSet;
    if (set == m_fileExport.get())
        return kFileExportSet;
    if (set == m_discBurn.get())
        return kDiscBurnSet;
    if (set == m_recording.get())
        return kRecordingSet;
    return -1;
}

// Check and creation happen under one lock, so two threads calling at once get the same set.
// Without an export manager nothing is created and null is returned, and a later call can still
// succeed.
DiscBurnParameter* ExportParameterHolder::createDiscBurnParameter()
{
    const juce::ScopedLock lock(m_lock);
    if (m_discBurn != nullptr)
        return m_discBurn.get();
    ExportManager* manager = ExportManager::GetInstance();
    if (manager == nullptr)
        return nullptr;
    m_discBurn = std::make_unique<DiscBurnParameter>(manager->getDiscBurner());
    m_discBurn->AddListener(this);
    return m_discBurn.get();
}

// ---- window entry points ---------------------------------------------------------------------

bool ExportParameterHolder::setValueUseListIndex(int set, int index, int position)
{
    const juce::ScopedLock lock(m_lock);
    ExportParameter* p = getParameterSet(set);
    if (p == nullptr || p->getParameterType(index) != ExportParameter::kChoice)
        return false;
    // The window sends a list position, while the set stores the value behind it: with choices
    // {44100, 48000}, position 1 stores 48000. The lock keeps the set in place from the lookup to
    // the store.
    const juce::Array<int> values = p->getIntChoices(index);
    const int value = juce::isPositiveAndBelow(position, values.size()) ? values[position] : 0;
    return p->setParameterValue(index, value, true);
}

bool ExportParameterHolder::setText(int set, int index, const juce::String& text)
{
    const juce::ScopedLock lock(m_lock);
    ExportParameter* p = getParameterSet(set);
    if (p == nullptr || p->getParameterType(index) != ExportParameter::kText)
        return false;
    return p->setParameterText(index, text, true);
}

// ---- publishing ----------------------------------------------------------------------------------

void ExportParameterHolder::convertExportParamIDToTHParamIDs(int set, int index, std::vector<std::string>& addresses)
{
    // Indexed by SetID, then by the setting's index within that set, so the rows must follow both
    // numberings. Set 1, index 0 yields two addresses, one in the export window and one in the
    // recording settings, while indices 4 and 5 of that set share "Export/BitDepth".
    static const std::vector<std::vector<std::vector<std::string>>> kTable = {
        // common
        {{"Export/Source"},
         {"Export/Filter"},
         {"Export/Normalize"},
         {"Export/Dither"},
         {"Preferences/SelectedTempFolder"},
         {"RecSetting/PhonoEQType"}},
        // file export
        {{"Export/SelectedOutputFolder", "RecSetting/SelectedOutputFolder"},
         {"Export/FileFormat"},
         {"Export/FileType"},
         {"Export/SampleRate"},
         {"Export/BitDepth"},
         {"Export/BitDepth"},
         {"Export/Quality"}},
        // disc burn
        {{"DiscBurn/DiscType"},
         {"DiscBurn/DiscDrive"},
         {"DiscBurn/WriteSpeed"},
         {"DiscBurn/AlbumTitle"},
         {"DiscBurn/AlbumArtist"},
         {"DiscBurn/GapBetweenSongs"},
         {"DiscBurn/Erase"}},
        // recording
        {{"RecSetting/FileFormat"},
         {"RecSetting/FileFormatDsd"},
         {"RecSetting/FileType"},
         {"RecSetting/SampleRate"},
         {"RecSetting/BitDepth"}}};
    // An unknown set or index appends nothing. This also covers the -1 that setIDOf returns for a
    // foreign set.
    if (!juce::isPositiveAndBelow(set, int(kTable.size())) || !juce::isPositiveAndBelow(index, int(kTable[size_t(set)].size())))
        return;
    for (const auto& address : kTable[size_t(set)][size_t(index)])
        addresses.push_back(address);
}

ExportParameterHolder::RefreshFor ExportParameterHolder::setRefreshFor(RefreshFor refreshFor)
{
    std::lock_guard<std::mutex> guard(RefreshForMutex());
    return std::exchange(RefreshForOverride(), std::move(refreshFor));
}

bool ExportParameterHolder::offer(Module module, const std::string& address)
{
    // The replacement is copied under the mutex and called after it is released. The mutex is not
    // recursive, so a replacement that itself calls setRefreshFor would otherwise lock up.
    RefreshFor replaced;
    {
        std::lock_guard<std::mutex> guard(RefreshForMutex());
        replaced = RefreshForOverride();
    }
    if (replaced)
        return replaced(module, address);
    switch (module) {
    case kExportWindow:
        return ExportWindowParameter::refreshFor(address);
    case kDiscBurnWindow:
        return DiscBurnWindowParameter::refreshFor(address);
    case kRecSettingWindow:
        return RecSettingParameter::refreshFor(address);
    }
    return false;
}

// Publishes one changed setting in two stages: the window modules are asked first, and the plain
// value is written only if none of them rebuilt the control. The lock is held throughout, so the
// value read at the end belongs to the same state the modules saw.
void ExportParameterHolder::exportParameterChanged(ExportParameter* set, int index)
{
    if (set == nullptr)
        return;
    const juce::ScopedLock lock(m_lock);
    const int id = setIDOf(set);
    std::vector<std::string> addresses;
    convertExportParamIDToTHParamIDs(id, index, addresses);
    if (set->getParameterType(index) == ExportParameter::kNoSuchSetting)
        return;
    // Indexed by SetID, and lists the modules to ask for each set. A new set needs a row here as
    // well as in the address table.
    static const std::vector<Module> kModules[4] = {{kExportWindow, kDiscBurnWindow, kRecSettingWindow},
                                                    {kExportWindow, kRecSettingWindow},
                                                    {kDiscBurnWindow},
                                                    {kRecSettingWindow}};
    // In the loop below offer() stands on the left of ||. The other way round, the first true
    // answer would short-circuit the later calls and leave their windows with the old state.
    bool rebuilt = false;
    if (id >= 0)
        for (const auto& address : addresses)
            for (Module module : kModules[id])
                rebuilt = offer(module, address) || rebuilt;  // every module hears every address
    // One true answer, from any module for any of the addresses, ends the work here.
    if (rebuilt)
        return;
    if (set->getParameterType(index) == ExportParameter::kText) {
        const std::string text = set->getParameterText(index).toStdString();
        for (const auto& address : addresses)
            SetInterfaceValue(address, ParameterValue(text.c_str()));
        return;
    }
    // Choices are published as a list position, the reverse of setValueUseListIndex: with choices
    // {44100, 48000, 96000} and the value 48000, position becomes 1. A value not in the list gives
    // -1, and if a value occurs twice the last position wins because the loop does not stop at a
    // match.
    const juce::Array<int> values = set->getIntChoices(index);
    const int value = set->getParameterValue(index);
    int position = -1;
    for (int i = 0; i < values.size(); ++i)
        if (values[i] == value)
            position = i;
    for (const auto& address : addresses)
        SetInterfaceValue(address, ParameterValue(position));
}

// ---- start requests --------------------------------------------------------------------------------

void ExportParameterHolder::startExport() { startTimer(kTimerExport, kTimerIntervalMs); }
// Starting a timer that is already running restarts its count, so two presses within 100 ms lead
// to one run. Burn, erase and export have separate IDs and do not displace each other.
void ExportParameterHolder::startBurnDisc() { startTimer(kTimerBurnDisc, kTimerIntervalMs); }
void ExportParameterHolder::startEraseDisc() { startTimer(kTimerEraseDisc, kTimerIntervalMs); }

// JUCE timers repeat until stopped, so stopping first makes each request run once. Without it, a
// process method that waits in a dialog would be entered again every 100 ms by the dialog's own
// message loop.
void ExportParameterHolder::timerCallback(int timerID)
{
    // Only the timer that fired stops: a request armed by another press within the same
    // 100 ms still runs when its own timer fires.
    stopTimer(timerID);
    // Only requests that start a session are held back below. The disc state and the gap warning
    // may still be handled while a session is ending.
    const bool starts = timerID == kTimerExport || timerID == kTimerBurnDisc || timerID == kTimerEraseDisc;
    if (starts) {
        // The end of the previous session is still being reported (its completion box is open
        // in a nested loop below this one): that box closes, and the start runs once the end
        // has unwound, from the message loop itself. Started here, the new session would wait
        // for the old one's end, which waits for this loop.
        if (ExportManager* manager = ExportManager::GetInstance(); manager != nullptr && manager->isEnding()) {
            DialogManager::cancelWaits();
            // Re-arming the same ID repeats this check every 100 ms until isEnding() turns false,
            // so the request is delayed rather than lost.
            startTimer(timerID, kTimerIntervalMs);
            return;
        }
    }
    switch (timerID) {
    case kTimerExport:
        processExport();
        break;
    case kTimerBurnDisc:
        processBurnDisc();
        break;
    case kTimerEraseDisc:
        processEraseDisc();
        break;
    case kTimerReloadDisc:
        processReloadDisc();
        break;
    case kTimerShowPreGapWarning:
        processShowPreGapWarning();
        break;
    default:
        break;
    }
}

void ExportParameterHolder::processExport()
{
    SetInterfaceValue(ExportWindowParameter::kID_ShowExportWindow, ParameterValue(0));
    ExportManager* manager = ExportManager::GetInstance();
    if (manager == nullptr)
        return;
    // Ownership of the raw pointer changes hands at start(). Until then the session belongs to
    // this method, which deletes it if prepare() refuses; afterwards it belongs to the manager,
    // even when start() returns false, so deleting it here would free it twice.
    FileExportSession* session = nullptr;
    {
        const juce::ScopedLock lock(m_lock);
        session = new FileExportSession(*m_common, *m_fileExport);
    }
    // Preparation may ask the user (a dialog that waits): the sets stay free meanwhile.
    if (!manager->prepare(session)) {
        delete session;
        return;
    }
    if (!manager->start(session))
        return;  // the manager has disposed of it
    {
        // Preferences are written only after a successful start, so a refused or abandoned export
        // leaves the saved settings alone. The folder history keeps the first kMaxOutputFolders
        // entries of the working list.
        const juce::ScopedLock lock(m_lock);
        m_common->writePreferences();
        juce::StringArray history;
        for (int i = 0; i < m_outputFolderList.size() && i < kMaxOutputFolders; ++i)
            history.add(m_outputFolderList[i]);
        m_fileExport->setOutputPathHistory(history);
        m_fileExport->writePreferences();
    }
    SetInterfaceValue(ExportWindowParameter::kID_Cancel, ParameterValue(0));
}

void ExportParameterHolder::processBurnDisc()
{
    ExportManager* manager = ExportManager::GetInstance();
    if (manager == nullptr || getDiscBurnParameter() == nullptr)
        return;
    // A press that comes while a session runs starts nothing (and leaves the poll alone).
    if (manager->getCurrentSessionClass() != ExportManager::kNone)
        return;
    // The poll stops before the preparation: preparing selects the burner of the disc format
    // and opens the drive, which must not happen under a poll still using the burner.
    stopPolling(kStopPollingWaitMs);
    DiscBurnSession* session = nullptr;
    {
        const juce::ScopedLock lock(m_lock);
        session = new DiscBurnSession(manager->getDiscBurner(), *m_common, *m_discBurn);
    }
    // A refused preparation leaves the session with this method, which deletes it. The poll was
    // stopped above, so it has to be switched on again, but only if the window is still there
    // after a dialog that may have waited.
    if (!manager->prepare(session)) {
        delete session;
        resumePollingIfShown();
        return;
    }
    // After a successful start the poll stays off, and exportEnded brings it back. If start()
    // fails, the poll is resumed here instead.
    if (manager->start(session)) {
        const juce::ScopedLock lock(m_lock);
        m_common->writePreferences();
        m_discBurn->writePreferences();
        return;
    }
    resumePolling();
}

void ExportParameterHolder::processEraseDisc()
{
    ExportManager* manager = ExportManager::GetInstance();
    if (manager == nullptr || getDiscBurnParameter() == nullptr || manager->getCurrentSessionClass() != ExportManager::kNone)
        return;
    CAudioDiscBurnBase* burner = manager->getDiscBurner().GetInstance();
    // This session is never started. It only answers whether an erase is possible before the user
    // is asked; the one that runs is built after the confirmation.
    std::unique_ptr<DiscEraseSession> provisional;
    {
        const juce::ScopedLock lock(m_lock);
        provisional = std::make_unique<DiscEraseSession>(*burner, *m_discBurn);
    }
    std::vector<uint64_t> ids;
    if (const char* key = provisional->getPotentialErrorKey(ids)) {
        DialogManager::showMessageBox(Icon::WarningIcon, Localized("Common_ErrorDialogTitle"), Localized(key));
        return;
    }
    const bool confirmed = DialogManager::showOkCancelBoxWithCheckBox(
        Icon::QuestionIcon, Localized("DiscErase_Title"), Localized("DiscErase_Confirmation"), Localized("DiscErase_Quick"),
        Localized("Button_Erase"), Localized("Button_Cancel"), {}, true);
    if (!confirmed)
        return;
    const bool quick = DialogManager::isCheckBoxChecked();
    // Polling continues while the question is open and stops only once the user agrees, so a
    // cancelled erase needs nothing restored.
    stopPolling(kStopPollingWaitMs);
    provisional.reset();
    DiscEraseSession* session = nullptr;
    {
        const juce::ScopedLock lock(m_lock);
        // The mode must be stored before the session is built, because the session takes its
        // settings from the set at construction. A ticked quick box stores 0, an unticked one 1.
        m_discBurn->setParameterValue(DiscBurnParameter::kEraseMode, quick ? 0 : 1, true);
        m_discBurn->writePreference(DiscBurnParameter::kEraseMode);
        session = new DiscEraseSession(*manager->getDiscBurner().GetInstance(), *m_discBurn);
    }
    if (!manager->start(session))
        resumePolling();
}

// ---- disc poll ------------------------------------------------------------------------------------------

void ExportParameterHolder::startReload() { resumePolling(); }

void ExportParameterHolder::stopReload(int timeoutMs, bool /*force*/) { stopPolling(timeoutMs); }

bool ExportParameterHolder::isReloadEnabled() const
{
    const juce::ScopedLock lock(m_lock);
    return m_reloadEnabled;
}

juce::String ExportParameterHolder::getDiscStateText() const
{
    const juce::ScopedLock lock(m_lock);
    return m_discStateText;
}

// The flag is cleared first, so a poll that is just finishing discards its result. The lock is
// released before the wait because run() needs it to finish; holding it would use up the whole
// timeout. notify() cuts short the 500 ms pause, so an idle thread ends at once.
void ExportParameterHolder::stopPolling(int timeoutMs)
{
    {
        const juce::ScopedLock lock(m_lock);
        m_reloadEnabled = false;
    }
    signalThreadShouldExit();
    notify();
    // Never killed: a poll inside the burner holds the burner's lock, and a killed thread
    // would keep it for ever. A poll that outlasts the wait ends on its own.
    if (!waitForThreadToExit(timeoutMs))
        juce::Logger::writeToLog("ExportParameterHolder: the disc poll is still busy after " + juce::String(timeoutMs) +
                                 " ms and ends on its own");
    // Last, because the poll may have armed this timer during the wait.
    stopTimer(kTimerReloadDisc);
}

void ExportParameterHolder::resumePolling()
{
    {
        const juce::ScopedLock lock(m_lock);
        m_reloadEnabled = true;
    }
    if (isThreadRunning()) {
        if (!threadShouldExit())
            return;  // polling already
        // An earlier stop is still unwinding (a poll inside the burner): let it end first.
        if (!waitForThreadToExit(kStopPollingWaitMs)) {
            juce::Logger::writeToLog("ExportParameterHolder: the disc poll did not end; polling stays off");
            return;
        }
    }
    // startThread clears the earlier exit request. That is why the old thread must have ended
    // first: it could otherwise miss the request and carry on.
    startThread();
}

void ExportParameterHolder::resumePollingIfShown()
{
    if (IsShown(DiscBurnWindowParameter::kID_ShowDiscBurnWindow))
        resumePolling();
}

// Runs on the poll thread without m_lock, since the burner calls can take long and the windows and
// timers need that lock.
juce::String ExportParameterHolder::computeDiscStateText()
{
    ExportManager* manager = ExportManager::GetInstance();
    if (manager == nullptr)
        return Localized("DiscBurn_NoDisc");
    CAudioDiscBurnBase* burner = manager->getDiscBurner().GetInstance();
    burner->ReloadDisc();
    const int32_t type = burner->GetInsertedDiscType();
    if (type == 0)
        return Localized("DiscBurn_Unknown");
    if (type == -1)
        return Localized("DiscBurn_NoDisc");
    if (type == -2)
        return Localized("DiscBurn_InTransition");
    // Codes 0, -1 and -2 were answered above. A blank disc of code 2 gives "CD-R" followed by the
    // localised blank text, while a code of 21 or more takes the name "Unknown disc type" with the
    // same ending.
    const juce::String name = juce::isPositiveAndBelow(type, kNumDiscTypeNames) ? kDiscTypeNames[type] : kDiscTypeNames[0];
    return name + Localized(burner->IsBlankDisc() ? "DiscBurn_Disc_Blank" : "DiscBurn_Disc_Used");
}

// Each round queries the burner unlocked, then stores the text under the lock if it differs from
// the last one. The interface is not written from this thread: the timer carries the change to the
// message thread. A disc inserted just after a poll therefore shows after about 600 ms plus the
// burner's own time.
void ExportParameterHolder::run()
{
    wait(kPollIntervalMs);
    while (!threadShouldExit()) {
        bool enabled = false;
        {
            const juce::ScopedLock lock(m_lock);
            enabled = m_reloadEnabled;
        }
        if (enabled) {
            const juce::String text = computeDiscStateText();
            bool changed = false;
            {
                const juce::ScopedLock lock(m_lock);
                // A poll that ends after polling was switched off publishes nothing.
                if (m_reloadEnabled && !threadShouldExit() && text != m_discStateText) {
                    m_discStateText = text;
                    changed = true;
                }
            }
            if (changed)
                startTimer(kTimerReloadDisc, kTimerIntervalMs);
        }
        wait(kPollIntervalMs);
    }
}

void ExportParameterHolder::processReloadDisc()
{
    juce::String text;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_discBurn == nullptr)
            return;
        // Copied under the lock and published after it. If the state changed twice before the
        // timer fired, only the newer text is shown.
        text = m_discStateText;
    }
    // Despite its name, this parameter receives the whole state text, not a yes or no.
    SetInterfaceValue(DiscBurnWindowParameter::kID_IsBlancDisc, ParameterValue(text.toRawUTF8()));
}

// ---- gap warning ------------------------------------------------------------------------------------------

bool ExportParameterHolder::showPreGapWarningIfNeeded()
{
    const juce::ScopedLock lock(m_lock);
    if (m_discBurn == nullptr || !IsShown(DiscBurnWindowParameter::kID_ShowDiscBurnWindow))
        return false;
    return m_discBurn->shouldShowPreGapWarning();
}

void ExportParameterHolder::startTimerforShowPreGapWarning()
{
    if (DiscBurnWindowParameter::m_needtoShowPreGapWarning)
        startTimer(kTimerShowPreGapWarning, kTimerIntervalMs);
}

void ExportParameterHolder::processShowPreGapWarning()
{
    if (getDiscBurnParameter() == nullptr)
        return;
    DialogManager::showMessageBoxWithCheckBox(Icon::WarningIcon, Localized("Common_WarningDialogTitle"),
                                              Localized("DiscBurn_AudioCdGapSettingsMayFail"),
                                              Localized("DiscBurn_AudioCdGapSettingsMayFail_CheckBox"),
                                              Localized("Button_Ok"), {}, false);
    // The lock is taken only now, after the dialog has closed. Ticking the box turns the warning
    // off for the current drive; otherwise it can appear again.
    if (DialogManager::isCheckBoxChecked()) {
        const juce::ScopedLock lock(m_lock);
        m_discBurn->setCurrentDriveShowsPreGapWarning(false);
    }
}

// ---- session events ------------------------------------------------------------------------------------------

void ExportParameterHolder::exportAboutToStart(ExportSession*) { stopPolling(kStopPollingWaitMs); }

// Runs the same way after success, failure and cancellation. With the window closed, polling stays
// off.
void ExportParameterHolder::exportEnded(ExportSession*, bool)
{
    if (!IsShown(DiscBurnWindowParameter::kID_ShowDiscBurnWindow))
        return;
    int drive = -1;
    CAudioDiscBurnProxy* burner = nullptr;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_discBurn == nullptr)
            return;
        drive = m_discBurn->getDriveIndex();
        burner = &m_discBurn->getBurner();
    }
    // A negative index means no drive is selected, so opening is skipped, but polling still
    // resumes. The drive is opened before the poll restarts, and outside the lock.
    if (drive >= 0)
        burner->GetInstance()->OpenDrive(uint64_t(drive));
    resumePolling();
}

// Only burn sessions are offered again; others end without a question. After success the user can
// burn another disc, after a failure the error is shown with the offer to retry, and the button
// pressed is the return value.
bool ExportParameterHolder::exportShouldRepeat(ExportSession* session)
{
    if (session == nullptr || session->getSessionNameKey() != ExportSessionNameKeys::kDiscBurn)
        return false;
    const juce::String title = Localized(session->getSessionNameKey());
    if (session->isSucceeded())
        return DialogManager::showOkCancelBox(Icon::NoIcon, title, Localized("DiscBurn_Completed"), Localized("Button_Burn"),
                                              Localized("Button_DontBurn"));
    return DialogManager::showOkCancelBox(Icon::NoIcon, title, session->getLastErrorMessage() + Localized("DiscBurn_Retry"),
                                          Localized("Button_BurnRetry"), Localized("Button_Stop"));
}

}  // namespace Tonehaven
