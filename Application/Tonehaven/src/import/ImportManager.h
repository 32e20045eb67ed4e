#pragma once
// Runs the library's background work on two pools of one thread each: imports (files and
// folders) on the import pool at low priority, analyses (peak files, ReplayGain, the resumption
// of unfinished analysis) on the analysis pool at background priority. It publishes the
// progress of the imports through "Import/IsProcessing", "Import/Progress" and "Import/Message"
// from a timer on the message thread (100 ms while imports are pending, slowing by 100 ms per
// idle tick down to once a second), and lets background work give way to playback.
//
// Created once, by whichever thread asks first; deleted at shutdown, which cancels what is
// queued and waits for the running jobs. `stop` (a recording starts) refuses new work and
// cancels everything until `restart`; `shutdown` refuses it for good.
//
// Locks: the manager lock (recursive), then a job list's lock, never the other way round. The
// parameters are set while the manager lock is held.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <Poco/Types.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "application/THHost.h"
#include "import/ThreadPoolJobWithProgress.h"

class THParameter;
class TonehavenPlaylist;

namespace Tonehaven {

class ImportManager : private juce::DeletedAtShutdown, public ThreadPoolJobWithProgress::Listener, public juce::Timer {
public:
    static constexpr int kFastPeriodMs = 100;
    static constexpr int kIdlePeriodMs = 1000;

    static ImportManager* getInstance();
    static ImportManager* getInstanceWithoutCreating();
    // Shuts the manager down (waiting for the running jobs) and deletes it; a later getInstance
    // makes a new one.
    static void deleteInstance();

    ~ImportManager() override;
    ImportManager(const ImportManager&) = delete;
    ImportManager& operator=(const ImportManager&) = delete;

    // Imports the paths into the current playlist (the library when a disc playlist is
    // current); ignored when stopped or shut down.
    void import(const juce::StringArray& paths);
    // Imports the paths into the given playlist (null: the library).
    void importInto(TonehavenPlaylist* playlist, const juce::StringArray& paths);
    // Imports the songs of the iTunes library into the current playlist (nothing while a disc
    // playlist is current); ignored when stopped or shut down.
    void importFromItunes();
    // Counts the job's size in the import units and queues it on the import pool (the pool
    // then owns it).
    void queueImportJob(ThreadPoolJobWithProgress* job);

    // Analysis requests; each is ignored when stopped, shut down or while analysis is held.
    void generateWaveform(Poco::UInt64 id);
    void calculateReplayGain(const std::vector<Poco::UInt64>& songIDs, bool album);
    void calculateReplayGain(Poco::UInt64 songID);
    void calculateReplayGain(const std::vector<TonehavenPlaylistRecord>& records, bool album);
    void calculateReplayGain(const TonehavenPlaylistRecord& record);
    // Queues the job that takes up the analysis left undone.
    void resumePostProcess();
    // Queues an analysis job (the pool then owns it); dropped like the requests above.
    void queueAnalysisJob(ThreadPoolJobWithProgress* job);

    // Ends the current import and removes the queued ones; the analyses go on. Returns when
    // the interrupted job has ended.
    void cancel();
    // Refuses new work until restart, cancels the imports and the analyses.
    void stop();
    // Accepts work again (unless shut down) and queues a resume job.
    void restart();
    // Refuses new work for good and cancels everything.
    void shutdown();
    bool isStopped() const { return m_stopped.load(); }
    bool isShutdown() const { return m_shutdown.load(); }

    // While held, analysis requests are dropped: the rows they concern stay unfinished for the
    // resume job. Lets a bulk import run without the peak files being made alongside.
    void holdAnalysis(bool held) { m_analysisHeld = held; }

    // While the host's transport is a busy file player, sleeps in steps of 100 ms until it is
    // not (isWaitingForPlayer meanwhile); otherwise only yields the thread.
    // Inline, so that the generators of other libraries call it without linking the manager.
    // On a pool's thread the wait also ends when the job running there is asked to end: a
    // stop or a shutdown waits for that job, and a player left busy (playing with its device
    // gone) would otherwise keep both waiting for ever.
    static void sleepIfPlayerIsBusy()
    {
        sleepIfPlayerIsBusy([] {
            const juce::ThreadPoolJob* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            return job != nullptr && job->shouldExit();
        });
    }
    // The same, but the wait ends as soon as giveUp() answers true (a cancel of work that
    // runs outside the pools, whose exit checks do not reach it).
    template <typename GiveUp>
    static void sleepIfPlayerIsBusy(GiveUp&& giveUp)
    {
        CTHHost* host = CTHHost::GetInstance();
        if (host == nullptr || !host->IsFilePlayerBusy()) {
            juce::Thread::yield();
            return;
        }
        sm_waitingForPlayer = true;
        while (!giveUp() && (host = CTHHost::GetInstance()) != nullptr && host->IsFilePlayerBusy())
            juce::Thread::sleep(100);
        sm_waitingForPlayer = false;
    }
    static bool isWaitingForPlayer() { return sm_waitingForPlayer.load(); }

    // Analysis jobs queued or running.
    int getNumAnalysisJobs() const { return m_analysisPool->getNumJobs(); }
    // Import jobs queued or running.
    int getNumImportJobs() const;
    // Waits until the analysis pool is idle; false when the time ran out.
    bool waitForAnalysis(int timeoutMs) const;
    // Waits until no import job is queued or running; false when the time ran out.
    bool waitForImports(int timeoutMs) const;
    // The import units queued since the last idle tick, and the units done.
    float getImportUnitsTotal() const;
    float getImportUnitsDone() const;
    // The names of the analysis jobs queued so far (newest last), for the tests of what the
    // imports ask for; the list keeps the last 100000.
    std::vector<juce::String> getAnalysisRequests() const;

    void jobStarted(ThreadPoolJobWithProgress* job) override;
    void jobFinished(ThreadPoolJobWithProgress* job) override;
    // One tick: publishes the progress and sets the next period.
    void timerCallback() override;

    // Installs the listeners' handlers of "Import/FilePath" and "Import/Cancel" and publishes
    // the file filters; the manager's construction does it too.
    static void connectParameters();

private:
    ImportManager();
    // Removes every job of the import pool, interrupting the running one and waiting for it.
    void cancelImports();
    void setParameter(THParameter* parameter, const ParameterValue& value);

    std::unique_ptr<juce::ThreadPool> m_importPool;
    std::unique_ptr<juce::ThreadPool> m_analysisPool;
    std::atomic<bool> m_shutdown{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_analysisHeld{false};

    // The manager lock: the units, the current import job, the queueing.
    juce::CriticalSection m_lock;
    // The import jobs from queueing until they finish, with their sizes.
    mutable juce::CriticalSection m_importListLock;
    std::vector<std::pair<ThreadPoolJobWithProgress*, float>> m_importJobs;
    ThreadPoolJobWithProgress* m_currentImportJob = nullptr;
    float m_unitsTotal = 0.0f;
    float m_unitsDone = 0.0f;
    // The analysis jobs from their start until they finish.
    mutable juce::CriticalSection m_analysisListLock;
    std::vector<ThreadPoolJobWithProgress*> m_runningAnalysis;
    // The last requests, oldest first; bounded, and dropped from the front at every request
    // once full (an import of a large folder makes two per song).
    std::deque<juce::String> m_analysisRequests;

    THParameter* m_isProcessing = nullptr;
    THParameter* m_progress = nullptr;
    THParameter* m_message = nullptr;

    static inline std::atomic<bool> sm_waitingForPlayer{false};
};

}  // namespace Tonehaven
