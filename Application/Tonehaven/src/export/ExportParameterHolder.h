#pragma once
// The single owner of the four export settings (common, file export, disc burn, recording) and
// the link between them, the windows of the interface and the export engine:
// - the windows' listeners change settings through setValueUseListIndex / setText;
// - every stored change is offered to the window modules that show it (refreshFor) and, when
//   none rebuilds it, published directly to the interface parameters of that setting;
// - Ok, Burn and Erase only arm a 100 ms timer: the work runs later on the message thread;
// - while the disc-burn window is open a thread ("Disc Reload Thread") asks the burner every
//   500 ms for the inserted medium and publishes its state 100 ms after it changed;
// - as a listener of the export manager it suspends polling while a session runs and asks
//   whether a finished burn should be repeated.
//
// Threads: the window listeners come on the parameter job thread, the timers and the session
// events on the message thread, the poll on its own thread. One recursive lock (getLock) guards
// the four sets, the two working folder lists, the disc-state text and the polling flag;
// sessions copy the sets under it. It is never held while a dialog waits, while a session is
// prepared or started, or while the poll thread is waited for, so none of those can block the
// thread that would end the wait.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExportSession.h"
#include "parameters/CommonExportParameter.h"
#include "parameters/DiscBurnParameter.h"
#include "parameters/FileExportParameter.h"
#include "parameters/RecordingParameter.h"
#include "tevo_juce/TJESingleton.h"

namespace Tonehaven {

class ExportParameterHolder : public CTJESingleton<ExportParameterHolder>,
                              public ExportParameterListener,
                              public ExportSessionListener,
                              public juce::Thread,
                              public juce::MultiTimer {
public:
    // The four sets, as the first argument of the entry points.
    enum SetID { kCommonSet = 0, kFileExportSet = 1, kDiscBurnSet = 2, kRecordingSet = 3 };
    enum TimerID {
        kTimerExport = 0,
        kTimerBurnDisc = 1,
        kTimerEraseDisc = 2,
        kTimerReloadDisc = 3,
        kTimerShowPreGapWarning = 4,
        kNumTimers = 5
    };
    static constexpr int kTimerIntervalMs = 100;
    static constexpr int kPollIntervalMs = 500;
    static constexpr int kStopPollingWaitMs = 2000;
    // How many output folders the export keeps as its history.
    static constexpr int kMaxOutputFolders = ExportParameter::kMaxPathListEntries;

    // The names of the disc type codes of the burner (0 unknown ... 20 HD DVD-RW); not localised.
    static constexpr int kNumDiscTypeNames = 21;
    static const char* const kDiscTypeNames[kNumDiscTypeNames];

    // The window modules that may rebuild an interface parameter themselves.
    enum Module { kExportWindow = 0, kDiscBurnWindow = 1, kRecSettingWindow = 2 };

    CommonExportParameter* getCommonParameter() const { return m_common.get(); }
    FileExportParameter* getFileExportParameter() const { return m_fileExport.get(); }
    // Null until createDiscBurnParameter.
    DiscBurnParameter* getDiscBurnParameter() const;
    RecordingParameter* getRecordingParameter() const { return m_recording.get(); }
    // The set of an ID (null for an unknown ID or a disc-burn set not created yet).
    ExportParameter* getParameterSet(int set) const;
    // Creates the disc-burn set on the export manager's burner on the first call.
    DiscBurnParameter* createDiscBurnParameter();

    // The lock of the sets, the folder lists and the polling state (recursive).
    juce::CriticalSection& getLock() const { return m_lock; }

    // The windows' entry points: false for a missing set, a setting of the other kind, or a
    // value the set refuses. A position outside the choices selects the first value.
    bool setValueUseListIndex(int set, int index, int position);
    bool setText(int set, int index, const juce::String& text);

    // Arm the 100 ms timer of the work (any thread).
    void startExport();
    void startBurnDisc();
    void startEraseDisc();

    // Polling of the burner while the disc-burn window is shown.
    void startReload();
    // Stops polling: the thread is asked to end and waited for up to the timeout, never killed
    // (it may be inside the burner's lock). `force` is kept for the callers; both forms wait.
    void stopReload(int timeoutMs, bool force);
    bool isReloadEnabled() const;
    juce::String getDiscStateText() const;

    bool showPreGapWarningIfNeeded();
    void startTimerforShowPreGapWarning();

    // The interface addresses that show a setting of a set, appended in order.
    static void convertExportParamIDToTHParamIDs(int set, int index, std::vector<std::string>& addresses);

    // The working folder lists the windows show and edit (under getLock).
    juce::StringArray m_outputFolderList;
    juce::StringArray m_tempFolderList;

    // Who answers a module's refreshFor: the modules themselves unless replaced (a stand-in
    // window in tests). Returns the previous one; an empty function restores the modules.
    using RefreshFor = std::function<bool(Module, const std::string& address)>;
    static RefreshFor setRefreshFor(RefreshFor refreshFor);

    // ExportParameterListener
    void exportParameterChanged(ExportParameter* set, int index) override;
    // ExportSessionListener
    void exportAboutToStart(ExportSession*) override;
    void exportEnded(ExportSession*, bool failedOrCancelled) override;
    bool exportShouldRepeat(ExportSession*) override;
    // Thread
    void run() override;
    // MultiTimer
    void timerCallback(int timerID) override;

    ~ExportParameterHolder() override;

private:
    friend class CTJESingleton<ExportParameterHolder>;
    ExportParameterHolder();

    void processExport();
    void processBurnDisc();
    void processEraseDisc();
    void processReloadDisc();
    void processShowPreGapWarning();

    // The thread is asked to end, woken, waited for (never killed), then timer 3 stopped.
    void stopPolling(int timeoutMs);
    // Polling on again: the flag set and the thread started (after an earlier stop finished).
    void resumePolling();
    // Polling on again when the disc-burn window is shown.
    void resumePollingIfShown();
    juce::String computeDiscStateText();
    int setIDOf(const ExportParameter* set) const;
    static bool offer(Module module, const std::string& address);

    mutable juce::CriticalSection m_lock;
    std::unique_ptr<CommonExportParameter> m_common;
    std::unique_ptr<FileExportParameter> m_fileExport;
    std::unique_ptr<DiscBurnParameter> m_discBurn;
    std::unique_ptr<RecordingParameter> m_recording;
    juce::String m_discStateText;
    bool m_reloadEnabled = false;
    bool m_registeredWithManager = false;
};

}  // namespace Tonehaven
