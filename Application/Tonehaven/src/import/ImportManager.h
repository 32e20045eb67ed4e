#pragma once
// Runs the library's background work: an import pool and an analysis pool of one thread each.
// So far it queues waveform generations (one job per waveform-list row) on the analysis pool
// and lets background work give way to playback. Created on first use by whichever thread
// asks first; deleted at shutdown, which cancels what is queued and waits for the running jobs.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <Poco/Types.h>

#include <atomic>
#include <memory>

#include "application/THHost.h"

namespace Tonehaven {

class ImportManager : private juce::DeletedAtShutdown {
public:
    static ImportManager* getInstance();
    // Cancels the queued jobs, waits for the running ones and deletes the manager; a later
    // getInstance makes a new one.
    static void deleteInstance();

    ~ImportManager() override;
    ImportManager(const ImportManager&) = delete;
    ImportManager& operator=(const ImportManager&) = delete;

    // Queues the generation of the peak files of a waveform-list row, unless stopped.
    void generateWaveform(Poco::UInt64 id);
    // Refuses new work and cancels the queued and running analysis jobs.
    void stop();
    bool isStopped() const { return m_stopped.load(); }

    // While the host's transport is a busy file player, sleeps in steps of 100 ms until it is
    // not (isWaitingForPlayer meanwhile); otherwise only yields the thread.
    // Inline, so that the generators of other libraries call it without linking the manager.
    static void sleepIfPlayerIsBusy()
    {
        CTHHost* host = CTHHost::GetInstance();
        if (host == nullptr || !host->IsFilePlayerBusy()) {
            juce::Thread::yield();
            return;
        }
        sm_waitingForPlayer = true;
        while ((host = CTHHost::GetInstance()) != nullptr && host->IsFilePlayerBusy())
            juce::Thread::sleep(100);
        sm_waitingForPlayer = false;
    }
    static bool isWaitingForPlayer() { return sm_waitingForPlayer.load(); }

    // Analysis jobs queued or running.
    int getNumAnalysisJobs() const { return m_analysisPool->getNumJobs(); }
    // Waits until the analysis pool is idle; false when the time ran out.
    bool waitForAnalysis(int timeoutMs) const;
    // Units of the queued jobs so far, and the units done.
    double getProgressTotal() const;
    double getProgressDone() const;
    // Called by a job when it ends, with its units.
    void jobFinished(double units);

private:
    ImportManager();

    std::unique_ptr<juce::ThreadPool> m_importPool;
    std::unique_ptr<juce::ThreadPool> m_analysisPool;
    mutable juce::CriticalSection m_lock;
    double m_progressTotal = 0;
    double m_progressDone = 0;
    std::atomic<bool> m_stopped{false};
    static inline std::atomic<bool> sm_waitingForPlayer{false};
};

}  // namespace Tonehaven
