#include "ParameterJobManager.h"

#include <boost/lexical_cast.hpp>

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "ParameterBase.h"
#include "THParameterManager.h"

namespace Tonehaven {

namespace {

std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

ParameterJobManager* _singletonInstance = nullptr;

// How long the manager's release waits for the queue to drain before leaving the worker be.
constexpr int kDrainMilliseconds = 10000;

}  // namespace

// ---- ParameterPool ----------------------------------------------------------------------

ParameterJob::ParameterPool::~ParameterPool()
{
    for (PooledParameter* entry : queue)
        delete entry;
}

void ParameterJob::ParameterPool::push_back(ParameterBase* parameter, const std::string& address,
                                            const std::string& text)
{
    Poco::Mutex::ScopedLock guard(mutex);
    const auto found = pending.find(parameter);
    // A press and a release queued together are two actions, not one value to keep the newest
    // of: collapsed, the release would read as no change and the press would be lost.
    const bool changeOfState = found != pending.end() && parameter != nullptr &&
                               parameter->GetParameterType() == ParameterDescriptor::TYPE_ONOFF &&
                               found->second->text != text;
    if (found != pending.end() && !changeOfState) {
        // The older text is superseded; the entry moves behind the others.
        PooledParameter* entry = found->second;
        entry->text = text;
        queue.splice(queue.end(), queue, entry->position);
        return;
    }
    auto entry = std::make_unique<PooledParameter>(parameter, address, text);
    queue.push_back(entry.get());
    entry->position = std::prev(queue.end());
    pending.insert_or_assign(parameter, entry.get());
    entry.release();
}

ParameterJob::PooledParameter* ParameterJob::ParameterPool::pop_front()
{
    Poco::Mutex::ScopedLock guard(mutex);
    if (queue.empty())
        return nullptr;
    PooledParameter* entry = queue.front();
    queue.pop_front();
    // Erased rather than nulled: the map stays as small as the queue. A newer entry of the same
    // parameter (an on/off change of state) stays the one to collapse into.
    const auto found = pending.find(entry->parameter);
    if (found != pending.end() && found->second == entry)
        pending.erase(found);
    return entry;
}

bool ParameterJob::ParameterPool::empty() const
{
    Poco::Mutex::ScopedLock guard(mutex);
    return queue.empty();
}

size_t ParameterJob::ParameterPool::size() const
{
    Poco::Mutex::ScopedLock guard(mutex);
    return queue.size();
}

// ---- ParameterJob -----------------------------------------------------------------------

ParameterJob::ParameterJob(ParameterJobManager& manager) : juce::ThreadPoolJob("Parameter Job"), m_manager(manager) {}

juce::ThreadPoolJob::JobStatus ParameterJob::runJob()
{
    // No stop request is honoured: the job ends only with its queue empty, so no queued text
    // is ever dropped.
    for (;;) {
        std::unique_ptr<PooledParameter> entry(pool.pop_front());
        if (entry == nullptr) {
            if (m_manager.setCurJob(nullptr) == nullptr)
                return jobHasFinished;
            continue;  // a text arrived while retiring
        }
        m_manager.apply(*entry);
    }
}

// ---- ParameterJobManager ----------------------------------------------------------------

ParameterJobManager::ParameterJobManager() : pool(std::make_unique<juce::ThreadPool>(1)) {}

ParameterJobManager* ParameterJobManager::getInstance()
{
    std::lock_guard<std::mutex> guard(InstanceMutex());
    if (_singletonInstance == nullptr)
        _singletonInstance = new ParameterJobManager();
    return _singletonInstance;
}

void ParameterJobManager::deleteInstance()
{
    ParameterJobManager* manager;
    {
        std::lock_guard<std::mutex> guard(InstanceMutex());
        manager = std::exchange(_singletonInstance, nullptr);
    }
    delete manager;
}

ParameterJobManager::~ParameterJobManager()
{
    {
        std::lock_guard<std::mutex> guard(InstanceMutex());
        if (_singletonInstance == this)
            _singletonInstance = nullptr;
    }
    // A listener of the running job may be waiting for the message thread, which may be the
    // thread releasing this manager: the job is told to end, so such waits give up (the job
    // itself still applies every queued text).
    {
        Poco::Mutex::ScopedLock guard(mutex);
        if (curJob != nullptr)
            curJob->signalJobShouldExit();
    }
    // The pool's own release would kill a worker still busy after its time-outs: wait for the
    // queue to drain first, in bounded steps.
    // The worker refers to this manager, so it cannot be left running: report every period
    // and keep waiting (each listener call ends some time).
    while (!waitUntilIdle(kDrainMilliseconds))
        juce::Logger::writeToLog("Parameter Job: values still being applied at shutdown");
}

void ParameterJobManager::setValue(ParameterBase* parameter, const std::string& address, const std::string& text)
{
    Poco::Mutex::ScopedLock guard(mutex);
    if (curJob == nullptr) {
        curJob = new ParameterJob(*this);
        // Queued before the pool may start it, so the new job never retires empty-handed.
        curJob->pool.push_back(parameter, address, text);
        pool->addJob(curJob, true);
        return;
    }
    curJob->pool.push_back(parameter, address, text);
}

ParameterJob* ParameterJobManager::setCurJob(ParameterJob* job)
{
    Poco::Mutex::ScopedLock guard(mutex);
    if (curJob != nullptr && curJob->pool.empty())
        curJob = job;
    return curJob;
}

bool ParameterJobManager::isBusy() const
{
    Poco::Mutex::ScopedLock guard(mutex);
    return curJob != nullptr;
}

bool ParameterJobManager::waitUntilIdle(int milliseconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (isBusy()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The retired job may still be returning from runJob; the pool holds it until then.
    while (pool->getNumJobs() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ParameterJobManager::apply(ParameterJob::PooledParameter& entry)
{
    // A listener that throws must not end the one thread that applies every value.
    try {
        execSetValue(entry.parameter, entry.text);
    } catch (const std::exception& e) {
        ++m_failures;
        juce::Logger::writeToLog(juce::String("Parameter Job: a listener of \"") + juce::String(entry.address) +
                                 "\" failed: " + e.what());
    } catch (...) {
        ++m_failures;
        juce::Logger::writeToLog(juce::String("Parameter Job: a listener of \"") + juce::String(entry.address) +
                                 "\" failed");
    }
    ++m_applied;
}

bool ParameterJobManager::isJobThread()
{
    return dynamic_cast<ParameterJob*>(juce::ThreadPoolJob::getCurrentThreadPoolJob()) != nullptr;
}

void ParameterJobManager::execSetValue(ParameterBase* parameter, const std::string& text)
{
    if (parameter == nullptr || !THParameterManager::hasInstance())
        return;
    switch (parameter->GetParameterType()) {
    case ParameterDescriptor::TYPE_FLOAT: {
        float value;
        // Decimal or exponent notation, nan/inf/infinity in any case with a sign; nothing
        // before or after.
        if (!boost::conversion::try_lexical_convert(text, value))
            return;
        parameter->SetValue(ParameterValue(value));
        return;
    }
    case ParameterDescriptor::TYPE_STRING:
        parameter->SetValue(ParameterValue(text.c_str()));
        return;
    case ParameterDescriptor::TYPE_EXECUTE:
        parameter->Execute();
        return;
    default: {
        // An optional sign, then decimal digits only, within 32 bits.
        Poco::Int32 value;
        if (!boost::conversion::try_lexical_convert(text, value))
            return;
        parameter->SetValue(ParameterValue(int(value)));
        return;
    }
    }
}

}  // namespace Tonehaven
