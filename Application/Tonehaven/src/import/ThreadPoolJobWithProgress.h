#pragma once
// The base of every import and analysis job: a pool job with a status (a message and a
// description), a size and a progress in the job's own units, and listeners told when the job
// starts, changes its status and finishes. An exception that leaves the job's work ends the
// job as finished, so whoever counts jobs sees every one of them end.
#include <juce_core/juce_core.h>

#include <vector>

namespace Tonehaven {

class ThreadPoolJobWithProgress : public juce::ThreadPoolJob {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void jobStarted(ThreadPoolJobWithProgress*) {}
        virtual void jobProgressUpdated(ThreadPoolJobWithProgress*, float) {}
        virtual void jobStatusUpdated(ThreadPoolJobWithProgress*, const juce::String& message,
                                      const juce::String& description)
        {
        }
        virtual void jobFinished(ThreadPoolJobWithProgress*) {}
    };

    explicit ThreadPoolJobWithProgress(const juce::String& name) : juce::ThreadPoolJob(name) {}
    ~ThreadPoolJobWithProgress() override = default;

    JobStatus runJob() override;
    virtual juce::String getMessage() const;
    virtual juce::String getDescription() const;
    virtual float getSizeInUnits() const { return 1.0f; }
    virtual float getProgressInUnits() const { return 0.0f; }
    // The work; 0 finished, 1 run again.
    virtual int doJob() = 0;
    // Asks the work in hand to end soon (after the exit signal was given).
    virtual void doCancel() {}

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    // Stores both texts and tells the listeners.
    void setStatus(const juce::String& message, const juce::String& description);

protected:
    // Tells the listeners of a new progress (in the job's units).
    void reportProgress(float progress);

private:
    std::vector<Listener*> snapshot() const;

    mutable juce::CriticalSection m_listenerLock;
    std::vector<Listener*> m_listeners;
    mutable juce::CriticalSection m_statusLock;
    juce::String m_message;
    juce::String m_description;
};

}  // namespace Tonehaven
