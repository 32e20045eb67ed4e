/*
 * Wraps a subclass's doJob for the JUCE thread pool and reports its course to listeners. Listener
 * list and status texts have separate locks, and neither is held by this class while a listener is
 * being called.
 */
#include "ThreadPoolJobWithProgress.h"

#include <algorithm>

namespace Tonehaven {

// Callers loop over this copy, so a callback may add or remove listeners without disturbing the
// loop.
std::vector<ThreadPoolJobWithProgress::Listener*> ThreadPoolJobWithProgress::snapshot() const
{
    const juce::ScopedLock lock(m_listenerLock);
    return m_listeners;
}

juce::ThreadPoolJob::JobStatus ThreadPoolJobWithProgress::runJob()
{
    for (Listener* listener : snapshot())
        listener->jobStarted(this);
    int result = 0;
    try {
        result = doJob();
    } catch (const std::exception& e) {
        juce::Logger::writeToLog(getJobName() + " ended by an error: " + e.what());
        result = 0;
    } catch (...) {
        juce::Logger::writeToLog(getJobName() + " ended by an error");
        result = 0;
    }
    // Returns before jobFinished is sent. A job that runs again therefore reports jobStarted on
    // each pass but jobFinished only after the last one.
    if (result == 1)
        return jobNeedsRunningAgain;
    for (Listener* listener : snapshot())
        listener->jobFinished(this);
    return jobHasFinished;
}

juce::String ThreadPoolJobWithProgress::getMessage() const
{
    const juce::ScopedLock lock(m_statusLock);
    return m_message;
}

juce::String ThreadPoolJobWithProgress::getDescription() const
{
    const juce::ScopedLock lock(m_statusLock);
    return m_description;
}

void ThreadPoolJobWithProgress::addListener(Listener* listener)
{
    const juce::ScopedLock lock(m_listenerLock);
    // Null and already registered listeners are ignored, so nobody is told twice.
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void ThreadPoolJobWithProgress::removeListener(Listener* listener)
{
    const juce::ScopedLock lock(m_listenerLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void ThreadPoolJobWithProgress::reportProgress(float progress)
{
    for (Listener* listener : snapshot())
        listener->jobProgressUpdated(this, progress);
}

void ThreadPoolJobWithProgress::setStatus(const juce::String& message, const juce::String& description)
{
    {
        // The lock covers both texts, so they change together, and it ends before the listeners
        // are called.
        const juce::ScopedLock lock(m_statusLock);
        m_message = message;
        m_description = description;
    }
    for (Listener* listener : snapshot())
        listener->jobStatusUpdated(this, message, description);
}

}  // namespace Tonehaven
