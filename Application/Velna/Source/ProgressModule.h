#pragma once
// How a long job of the recording core (the export, the import encoder) reports its progress to
// a display. The job is an Owner and calls its listeners from its own threads; a listener may
// leave the list at any time, also while the job is reporting.
#include <juce_core/juce_core.h>

#include <vector>

namespace ProgressModule {

class Listener {
public:
    virtual ~Listener() = default;
    // The part of the current step that is done, in percent (any value; displays clamp it).
    virtual void donePercent(double percent) = 0;
    // What the job does now (a song's title and its place, for instance).
    virtual void message(const juce::String& text) = 0;
    // The job has stopped, normally or after a cancel. The job's last report.
    virtual void finished() = 0;
};

class Owner {
public:
    virtual ~Owner() = default;

    // Asks the job to stop as soon as it can; it reports finished when it has. Message thread.
    virtual void cancelProgress() = 0;

    // Listeners are told in the order they registered. A listener added twice is told once.
    void addProgressListener(Listener* listener);
    // Once this returns, the listener is not being told anything and never will be again.
    void removeProgressListener(Listener* listener);
    int numProgressListeners() const;

protected:
    // What the job's threads call to report.
    void notifyDonePercent(double percent);
    void notifyMessage(const juce::String& text);
    void notifyFinished();

private:
    template <typename Call>
    void notifyAll(Call&& call);

    // Held while a report is delivered, so that a listener leaving waits for the report to end.
    juce::CriticalSection m_listenerLock;
    std::vector<Listener*> m_listeners;
};

}  // namespace ProgressModule
