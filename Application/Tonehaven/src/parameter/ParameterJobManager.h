#pragma once
// Applies the values the browser interface sets, one after the other, on a single worker
// thread ("Parameter Job"), so that the modules' listeners never run on a server thread.
// Server threads only queue (parameter, address, text); a burst of texts for one parameter
// collapses into its newest text, which moves behind the other pending parameters. An on/off
// parameter's change of state is the exception: it is queued behind the pending one, so that
// a press and its release (the time bar's mouse button) both reach the listeners.
//
// Lock order: the manager's mutex, then the current job's pool mutex. Neither is held while a
// value is applied.
#include <Poco/Mutex.h>
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

class ParameterBase;

namespace Tonehaven {

class ParameterJobManager;

// The job that drains the queue; owned by the manager's pool, which deletes it when it
// retires (its queue empty under both locks). At most one is current at a time.
class ParameterJob : public juce::ThreadPoolJob {
public:
    struct PooledParameter {
        PooledParameter(ParameterBase* p, const std::string& a, const std::string& t) : parameter(p), address(a), text(t) {}
        virtual ~PooledParameter() = default;
        ParameterBase* parameter;
        // As received.
        std::string address;
        // The newest text.
        std::string text;
        // Where the entry stands in the queue.
        std::list<PooledParameter*>::iterator position;
    };

    // The pending texts, oldest first: one entry per parameter, but for the changes of state
    // of an on/off parameter.
    class ParameterPool {
    public:
        ~ParameterPool();
        // Queues the text, or replaces the newest pending text of the parameter and moves its
        // entry to the end (an on/off parameter's other state is queued as a new entry).
        void push_back(ParameterBase* parameter, const std::string& address, const std::string& text);
        // The oldest entry, taken off the queue (the caller deletes it), or null.
        PooledParameter* pop_front();
        bool empty() const;
        // Entries pending (for diagnostics and tests).
        size_t size() const;

    private:
        friend class ParameterJobManager;
        // The newest entry of each parameter in the queue.
        std::unordered_map<ParameterBase*, PooledParameter*> pending;
        std::list<PooledParameter*> queue;
        mutable Poco::Mutex mutex;
    };

    explicit ParameterJob(ParameterJobManager& manager);
    JobStatus runJob() override;

    ParameterPool pool;

private:
    ParameterJobManager& m_manager;
};

class ParameterJobManager : public juce::DeletedAtShutdown {
public:
    // The manager, created on first use (under a lock: server threads may ask first together).
    static ParameterJobManager* getInstance();
    // Deletes the manager (at shutdown); waits for the queue to drain first, reporting each
    // 10 s that it still waits.
    static void deleteInstance();

    ~ParameterJobManager() override;

    // Queues a text for the parameter and returns at once; the worker applies it later.
    void setValue(ParameterBase* parameter, const std::string& address, const std::string& text);
    // Under the mutex: when a job is current and its queue is empty, makes job current (null
    // retires it). Returns the current job.
    ParameterJob* setCurJob(ParameterJob* job);
    // Converts the text by the parameter's type and sets it (any thread). Texts that do not
    // convert are dropped; nothing happens without a registry or with a null parameter.
    static void execSetValue(ParameterBase* parameter, const std::string& text);

    // Whether the calling thread is the worker that applies the values (where nothing may wait
    // for the interface or for the message thread).
    static bool isJobThread();

    // True while a job is current (texts pending or being applied).
    bool isBusy() const;
    // Waits until no job is current or the time passes; true when idle.
    bool waitUntilIdle(int milliseconds) const;
    // Texts applied by the worker, and exceptions its listeners threw (caught and logged).
    uint64_t getNumApplied() const { return m_applied.load(); }
    uint64_t getNumListenerFailures() const { return m_failures.load(); }

private:
    friend class ParameterJob;
    ParameterJobManager();
    // The worker's side of one text: applied, listener exceptions logged.
    void apply(ParameterJob::PooledParameter& entry);

    // One thread, idle before the pool's release (which would kill a busy one).
    std::unique_ptr<juce::ThreadPool> pool;
    ParameterJob* curJob = nullptr;
    mutable Poco::Mutex mutex;
    std::atomic<uint64_t> m_applied{0};
    std::atomic<uint64_t> m_failures{0};
};

}  // namespace Tonehaven
