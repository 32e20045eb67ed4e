#include "ImportManager.h"

#include <mutex>

#include "import/WaveformGenerateJob.h"

namespace Tonehaven {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<ImportManager*>& instancePointer()
{
    static std::atomic<ImportManager*> pointer{nullptr};
    return pointer;
}

}  // namespace

ImportManager* ImportManager::getInstance()
{
    if (ImportManager* existing = instancePointer().load(std::memory_order_acquire))
        return existing;
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (ImportManager* existing = instancePointer().load(std::memory_order_acquire))
        return existing;
    auto* manager = new ImportManager();
    instancePointer().store(manager, std::memory_order_release);
    return manager;
}

void ImportManager::deleteInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    delete instancePointer().exchange(nullptr);
}

ImportManager::ImportManager()
    : m_importPool(std::make_unique<juce::ThreadPool>(1)), m_analysisPool(std::make_unique<juce::ThreadPool>(1))
{
}

ImportManager::~ImportManager()
{
    stop();
    // Cancelled jobs end after the block in hand; a job that does not end is left running
    // rather than killed (the pool waits without a time limit only for cooperative jobs).
    m_analysisPool->removeAllJobs(true, 60000);
    m_importPool->removeAllJobs(true, 60000);
    // The instance pointer may still name this object when juce's shutdown deletes it.
    ImportManager* self = this;
    instancePointer().compare_exchange_strong(self, nullptr);
}

void ImportManager::generateWaveform(Poco::UInt64 id)
{
    if (m_stopped.load())
        return;
    auto* job = new WaveformGenerateJob(id, this);
    {
        const juce::ScopedLock lock(m_lock);
        m_progressTotal += WaveformGenerateJob::kSizeUnits;
    }
    m_analysisPool->addJob(job, true);
}

void ImportManager::stop()
{
    m_stopped = true;
    for (int i = m_analysisPool->getNumJobs(); --i >= 0;)
        if (auto* job = dynamic_cast<WaveformGenerateJob*>(m_analysisPool->getJob(i)))
            job->cancel();
}

bool ImportManager::waitForAnalysis(int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (m_analysisPool->getNumJobs() > 0) {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}

double ImportManager::getProgressTotal() const
{
    const juce::ScopedLock lock(m_lock);
    return m_progressTotal;
}

double ImportManager::getProgressDone() const
{
    const juce::ScopedLock lock(m_lock);
    return m_progressDone;
}

void ImportManager::jobFinished(double units)
{
    const juce::ScopedLock lock(m_lock);
    m_progressDone += units;
}

}  // namespace Tonehaven
