#pragma once
// The one place every export session runs through: at most one session at a time, shown in
// the export progress window while it works, its events passed on to the manager's listeners
// on the message thread (all but progress synchronously, the session's thread waiting).
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "ExportProgressDialog.h"
#include "ExportSession.h"
#include "burn/AudioDiscBurnProxy.h"
#include "tevo_juce/TJEListenerOwner.h"
#include "tevo_juce/TJESingleton.h"

namespace Tonehaven {

class ExportManager : public CTJESingleton<ExportManager>,
                      public CTJEListenerOwner<ExportSessionListener, juce::DummyCriticalSection>,
                      public ExportSessionListener,
                      public juce::MessageListener {
public:
    // getCurrentSessionClass: none (or the window hidden), file export, disc burn, disc
    // erase, normalisation.
    enum SessionClass { kNone = 0, kFileExport = 1, kDiscBurn = 2, kDiscErase = 3, kNormalize = 4 };

    // Runs the session's preparation with the manager listening; false while another session
    // is processing. The session stays the caller's.
    bool prepare(ExportSession* session);
    // Takes the session over, prepares it when needed and starts it; true when it runs.
    // The session is the manager's in every case: while another session is processing it is
    // deleted at once and the answer is false. A session that cannot be prepared or started
    // is deleted and the window hidden again.
    bool start(ExportSession* session);
    // Passed to the held session, if any (any thread).
    void cancel();
    void pause();
    void resume();
    // Cancels the live manager's session, if there is a manager (the progress window's button).
    static void cancelCurrentSession();

    int getCurrentSessionClass() const;
    // The held session (a finished one stays held until the next start), or null.
    ExportSession* getCurrentSession() const;
    ExportProgressDialog* getProgressDialog() const { return m_progress.get(); }
    // Message thread. True while the listeners are told that the session ended: the progress
    // window is still shown, yet there is nothing left to cancel (a quit asked for now, say
    // from inside the completion box, must happen rather than wait for an end already told).
    bool isEnding() const { return m_ending > 0; }
    // The burner through which burn and erase sessions, the disc-burn settings and the disc
    // poll reach the drives (one for the manager's life).
    CAudioDiscBurnProxy& getDiscBurner() { return *m_burner; }

    void exportAboutToStart(ExportSession*) override;
    void exportSongProcessAboutToStart(ExportSession*) override;
    void exportEnded(ExportSession*, bool failedOrCancelled) override;
    void exportErrorOccured(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                            const juce::StringArray& texts) override;
    bool exportShouldIgnoreWarning(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                   const juce::StringArray& texts) override;
    void exportProgressUpdated(ExportSession*, double percent, const char* key, const juce::StringArray& texts) override;
    bool exportShouldRepeat(ExportSession*) override;
    void handleMessage(const juce::Message& message) override;

    // One progress event on its way to the message thread.
    class ProgressMessage : public juce::Message {
    public:
        ProgressMessage(ExportSession* s, double p, const char* k, const juce::StringArray& t)
            : session(s), percent(p), key(k), texts(t)
        {
        }
        ExportSession* session;
        double percent;
        const char* key;
        juce::StringArray texts;
    };

    ~ExportManager() override;

private:
    friend class CTJESingleton<ExportManager>;
    ExportManager();

    // Runs f on the message thread and waits for it (at once on the message thread).
    template <class F>
    void onMessageThread(F&& f);
    bool isProcessing() const { return m_progress != nullptr && m_progress->isProcessing(); }
    void hideProgress();

    std::unique_ptr<ExportProgressDialog> m_progress;
    std::unique_ptr<CAudioDiscBurnProxy> m_burner;
    // Guards replacing the held session against cancel, pause and resume from other threads.
    mutable std::mutex m_sessionMutex;
    std::unique_ptr<ExportSession> m_session;
    // Depth of exportEnded's listener walks in progress (message thread).
    int m_ending = 0;
    static inline std::atomic<ExportManager*> s_live{nullptr};
};

}  // namespace Tonehaven
