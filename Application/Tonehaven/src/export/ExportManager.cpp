/*
 * Runs one export session at a time and stands between its thread and the user interface. A
 * session passes through prepare, which only borrows it, or start, which takes ownership, and then
 * reports back through the listener methods. Those hop to the message thread, tell the manager's
 * own listeners and adjust the progress window; progress alone is posted without waiting. Whether
 * a new session is accepted depends on the window's processing state, the held session and the
 * depth counter raised while an end is being reported.
 */
#include "ExportManager.h"

#include "export/sessions/OutputExportSessionBase.h"
#include "application/MiscUtil.h"

namespace Tonehaven {

namespace Keys = ExportSessionNameKeys;

// The live pointer is set in the body, after both members are built, so cancelCurrentSession can't
// reach a manager without them.
ExportManager::ExportManager()
    : m_progress(std::make_unique<ExportProgressDialog>(ExportProgressDialog::eDialogTypeCancel)),
      m_burner(std::make_unique<CAudioDiscBurnProxy>(CAudioDiscBurnProxy::eAudioCDBurn))
{
    s_live = this;
}

ExportManager::~ExportManager()
{
    // The window's listener first: its removal waits out a click in progress, which may still
    // use this manager; no click reaches it afterwards.
    m_progress.reset();
    s_live = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_session.reset();
    }
    // After the sessions, which use it.
    m_burner.reset();
}

// The wrapped lambdas capture the caller's locals and parameters by reference, which holds only
// because the call returns after f has run.
template <class F>
void ExportManager::onMessageThread(F&& f)
{
    callOnMessageThread(std::function<void()>(std::forward<F>(f)));
}

void ExportManager::hideProgress()
{
    if (m_progress != nullptr)
        m_progress->hide();
}

bool ExportManager::prepare(ExportSession* session)
{
    // While a session's end is still being reported, a new one would replace the session
    // whose thread waits for that report.
    if (session == nullptr || isEnding() || (getCurrentSession() != nullptr && isProcessing()))
        return false;
    // Listening lasts only for the preparation, as the session stays the caller's; start adds the
    // manager again for the run.
    session->AddListener(this);
    const bool prepared = session->prepare();
    session->RemoveListener(this);
    return prepared;
}

bool ExportManager::start(ExportSession* session)
{
    if (session == nullptr)
        return false;
    if (isEnding() || (getCurrentSession() != nullptr && isProcessing())) {
        // The manager owns every session given to start: a refused one is deleted here, once,
        // so no caller has to tell the two answers apart.
        delete session;
        return false;
    }
    m_progress->show(MiscUtil::getLocalizedString(session->getSessionNameKey()));
    {
        // The held session has ended: its window was hidden.
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        // This deletes the previously held session, so pointers obtained earlier from
        // getCurrentSession dangle from here on.
        m_session.reset(session);
    }
    session->AddListener(this);
    if (!session->isPrepared())
        session->prepare();
    // The state is asked again because the result of prepare above is dropped. On failure the
    // session is deleted below, so the caller must not touch its pointer after a false answer.
    if (session->isPrepared() && session->start())
        return true;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_session.reset();
    }
    hideProgress();
    return false;
}

void ExportManager::cancel()
{
    // The lock stays held during the call so that start can't delete the session meanwhile. The
    // mutex is not recursive: a session's cancel, pause or resume must not call getCurrentSession
    // on the same thread.
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session != nullptr)
        m_session->cancel();
}

void ExportManager::pause()
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session != nullptr)
        m_session->pause();
}

void ExportManager::resume()
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_session != nullptr)
        m_session->resume();
}

void ExportManager::cancelCurrentSession()
{
    if (ExportManager* manager = s_live.load())
        manager->cancel();
}

ExportSession* ExportManager::getCurrentSession() const
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session.get();
}

int ExportManager::getCurrentSessionClass() const
{
    ExportSession* session = getCurrentSession();
    if (session == nullptr || !isProcessing())
        return kNone;
    // The keys are compared as pointers, not as text: a session has to return the very constant,
    // since an equal string stored elsewhere can end as kNone.
    const char* key = session->getSessionNameKey();
    if (key == Keys::kFileExport)
        return kFileExport;
    if (key == Keys::kDiscBurn)
        return kDiscBurn;
    if (key == Keys::kDiscErase)
        return kDiscErase;
    if (key == Keys::kNormalize)
        return kNormalize;
    return kNone;
}

void ExportManager::exportAboutToStart(ExportSession* session)
{
    onMessageThread([&] {
        CallListeners([&](ExportSessionListener* l) { l->exportAboutToStart(session); });
        // Checked after the listeners have run, since the button should change only for a held
        // session whose window is showing.
        if (!isProcessing() || getCurrentSession() == nullptr)
            return;
        switch (getCurrentSessionClass()) {
        case kFileExport:
            // A file export's conversion can always be cancelled, normalising or not.
            m_progress->setDialogType(ExportProgressDialog::eDialogTypeCancel);
            break;
        case kDiscBurn:
        case kNormalize:
            m_progress->setDialogType(ExportProgressDialog::eDialogTypeCancel);
            break;
        case kDiscErase:
            m_progress->setDialogType(ExportProgressDialog::eDialogTypeNoButton);
            break;
        default:
            break;
        }
    });
}

void ExportManager::exportSongProcessAboutToStart(ExportSession* session)
{
    onMessageThread([&] { CallListeners([&](ExportSessionListener* l) { l->exportSongProcessAboutToStart(session); }); });
}

void ExportManager::exportEnded(ExportSession* session, bool failedOrCancelled)
{
    onMessageThread([&] {
        // Counts up for the whole lambda and down again even if a listener throws. A listener that
        // calls prepare or start from here finds a depth of 1 and is refused.
        struct Ending {
            int& depth;
            explicit Ending(int& d) : depth(d) { ++depth; }
            ~Ending() { --depth; }
        } ending(m_ending);
        CallListeners([&](ExportSessionListener* l) { l->exportEnded(session, failedOrCancelled); });
        // The ended session is only detached, not deleted, because its thread may still be waiting
        // inside this call.
        if (ExportSession* held = getCurrentSession())
            held->RemoveListener(this);
        hideProgress();
    });
}

void ExportManager::exportErrorOccured(ExportSession* session, const char* key, const std::vector<uint64_t>& songIDs,
                                       const juce::StringArray& texts)
{
    onMessageThread(
        [&] { CallListeners([&](ExportSessionListener* l) { l->exportErrorOccured(session, key, songIDs, texts); }); });
}

bool ExportManager::exportShouldIgnoreWarning(ExportSession* session, const char* key, const std::vector<uint64_t>& songIDs,
                                              const juce::StringArray& texts)
{
    bool ignore = true;
    onMessageThread([&] {
        CallListeners([&](ExportSessionListener* l) {
            // The listener is called on the left of &&, so each one is asked even after a refusal.
            // Answers of false then true give false; with no listeners the warning is ignored.
            ignore = l->exportShouldIgnoreWarning(session, key, songIDs, texts) && ignore;
        });
    });
    return ignore;
}

bool ExportManager::exportShouldRepeat(ExportSession* session)
{
    bool repeat = false;
    // One yes is enough, and the call comes before || so that later listeners are still asked.
    // With no listeners nothing is repeated.
    onMessageThread([&] { CallListeners([&](ExportSessionListener* l) { repeat = l->exportShouldRepeat(session) || repeat; }); });
    return repeat;
}

void ExportManager::exportProgressUpdated(ExportSession* session, double percent, const char* key,
                                          const juce::StringArray& texts)
{
    if (key == Keys::kDiscBurnCancelling) {
        if (m_progress != nullptr)
            m_progress->setDialogType(ExportProgressDialog::eDialogTypeNoButton);
        return;
    }
    // The message copies the texts but keeps key as a bare pointer, so the key must outlive
    // delivery, as a string literal does.
    postMessage(new ProgressMessage(session, percent, key, texts));
}

void ExportManager::handleMessage(const juce::Message& message)
{
    const auto* progress = dynamic_cast<const ProgressMessage*>(&message);
    if (progress == nullptr)
        return;
    CallListeners([&](ExportSessionListener* l) {
        l->exportProgressUpdated(progress->session, progress->percent, progress->key, progress->texts);
    });
    // Percent runs from 0 to 100 and the window takes a fraction: 50 becomes 0.5.
    m_progress->updateProgress(float(progress->percent * 0.01));
    // A null key moves the bar and leaves the text standing. Otherwise only the first text is
    // used: "Track %1" with "3" shows "Track 3", and with no texts the %1 is removed.
    if (progress->key != nullptr) {
        const juce::String first = progress->texts.isEmpty() ? juce::String() : progress->texts[0];
        m_progress->updateMessage(MiscUtil::getLocalizedString(progress->key).replace("%1", first));
    }
}

}  // namespace Tonehaven
