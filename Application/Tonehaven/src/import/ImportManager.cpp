/*
 * Turns import and analysis requests into jobs on two single-thread pools and reports how far the
 * imports have come. Every request ends in queueImportJob or queueAnalysisJob, which register the
 * manager as the job's listener before the pool takes it. jobStarted and jobFinished then keep the
 * job lists and unit counters current, and timerCallback turns these into parameter values.
 * Cancelling has three steps: signal the running job, wait for the pool with no lock held, then
 * sweep out entries whose jobs were removed before they ran.
 */
#include "ImportManager.h"

#include <algorithm>
#include <mutex>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "import/ImportJob.h"
#include "import/ImportRestriction.h"
#include "import/ItunesLibraryImporter.h"
#include "import/ReplayGainJob.h"
#include "import/ResumeJob.h"
#include "import/WaveformGenerateJob.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

namespace {

// Function-local statics are initialised on first use, and thread-safely, so the mutex and the
// pointer below work even when another file's static initialisation asks for the manager.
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

THParameter* findParameter(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// Bounds only the log of request names; the number of queued analysis jobs is not limited by it.
constexpr size_t kMaxAnalysisRequests = 100000;

}  // namespace

// The first check avoids the mutex once the manager exists; the second catches a thread that
// created it while this one waited. The release store pairs with the acquire loads, so whoever
// sees the pointer also sees a fully constructed object. The constructor runs with the
// non-recursive mutex held and the pointer still null, so it must not call getInstance itself.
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

ImportManager* ImportManager::getInstanceWithoutCreating() { return instancePointer().load(std::memory_order_acquire); }

void ImportManager::deleteInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    // The pointer is emptied before the destructor runs, so getInstanceWithoutCreating already
    // answers null while the running jobs are waited for. With no manager this deletes null, which
    // does nothing.
    delete instancePointer().exchange(nullptr);
}

// One thread per pool means that at most one import runs at a time, which is why a single
// m_currentImportJob is enough.
ImportManager::ImportManager()
    : m_importPool(std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::low)),
      m_analysisPool(std::make_unique<juce::ThreadPool>(1, 0, juce::Thread::Priority::background))
{
    m_isProcessing = findParameter(ImportParameter::kID_IsProcessing);
    m_progress = findParameter(ImportParameter::kID_Progress);
    m_message = findParameter(ImportParameter::kID_Message);
    connectParameters();
    // Started last, because a tick on the message thread uses the parameter pointers set above.
    startTimer(kIdlePeriodMs);
}

ImportManager::~ImportManager()
{
    stopTimer();
    shutdown();
    // The pools go analysis first; each waits for a job that ignores its exit signal rather
    // than killing it.
    m_analysisPool->removeAllJobs(true, 60000);
    m_analysisPool.reset();
    m_importPool->removeAllJobs(true, 60000);
    m_importPool.reset();
    // Matters when JUCE deletes the manager at shutdown, with the pointer still set. After
    // deleteInstance the pointer is already null, the exchange finds no match and nothing changes.
    ImportManager* self = this;
    instancePointer().compare_exchange_strong(self, nullptr);
}

// The handlers capture nothing and look the manager up when called, so they outlast any one
// manager and may be installed repeatedly. An import creates the manager if needed.
void ImportManager::connectParameters()
{
    ImportParameter::setImportHandler([](const std::vector<std::string>& texts) {
        // Nothing is imported while the host records or monitors its input.
        if (CTHHost* host = CTHHost::GetInstance()) {
            const int status = host->GetRecorderStatus();
            if (status == 2 || status == 3)
                return;
        }
        juce::StringArray paths;
        for (const std::string& text : texts)
            if (!text.empty())
                paths.add(juce::String::fromUTF8(text.data(), int(text.size())));
        if (!paths.isEmpty())
            ImportManager::getInstance()->import(paths);
    });
    // A cancel with no manager has nothing to end, so it does not create one.
    ImportParameter::setCancelHandler([] {
        if (ImportManager* manager = getInstanceWithoutCreating())
            manager->cancel();
    });
    const ImportRestriction* restriction = ImportRestriction::getInstance();
    if (THParameter* audio = findParameter(ImportParameter::kID_AudioFileExtensions))
        audio->SetValue(ParameterValue(restriction->getAudioFilter().toRawUTF8()));
    if (THParameter* images = findParameter(ImportParameter::kID_ImageFileExtensions))
        images->SetValue(ParameterValue(restriction->getPictureSourceFilter().toRawUTF8()));
}

void ImportManager::import(const juce::StringArray& paths)
{
    if (m_shutdown || m_stopped)
        return;
    PlaylistManager* playlists = PlaylistManager::getInstance();
    TonehavenPlaylist* target = playlists->getCurrentPlaylist();
    PlaylistGroup* group = target ? playlists->getGroupForPlaylist(target) : nullptr;
    // Group index 1 sends the import to the library instead, as does having no current playlist. A
    // playlist that belongs to no group is kept as the target.
    if (target == nullptr || (group != nullptr && group->getGroupIndex() == 1))
        target = playlists->getLibraryPlaylist();
    importInto(target, paths);
}

void ImportManager::importInto(TonehavenPlaylist* playlist, const juce::StringArray& paths)
{
    if (m_shutdown || m_stopped)
        return;
    if (playlist == nullptr)
        playlist = PlaylistManager::getInstance()->getLibraryPlaylist();
    if (playlist == nullptr)
        return;
    queueImportJob(new ImportJob(playlist, paths));
}

void ImportManager::importFromItunes()
{
    if (m_shutdown || m_stopped)
        return;
    queueImportJob(new ItunesImportJob());
}

void ImportManager::queueImportJob(ThreadPoolJobWithProgress* job)
{
    if (job == nullptr)
        return;
    // Restarting a timer resets its countdown, so one already at the fast period is left alone;
    // otherwise a quick series of imports would keep putting off the next tick.
    if (getTimerInterval() > kFastPeriodMs)
        startTimer(kFastPeriodMs);
    const juce::ScopedLock lock(m_lock);
    const float size = job->getSizeInUnits();
    m_unitsTotal += size;
    job->addListener(this);
    {
        const juce::ScopedLock listLock(m_importListLock);
        // Listed before the pool gets the job: jobStarted tells an import from an analysis by this
        // list alone, and the job could start at once. The size is stored too, so that it can be
        // counted as done after the job is gone.
        m_importJobs.emplace_back(job, size);
    }
    m_importPool->addJob(job, true);
}

void ImportManager::queueAnalysisJob(ThreadPoolJobWithProgress* job)
{
    // Owns the job until the pool takes it, so a request dropped by the check below deletes its
    // job.
    std::unique_ptr<ThreadPoolJobWithProgress> owned(job);
    if (m_shutdown || m_stopped || m_analysisHeld)
        return;
    const juce::ScopedLock lock(m_lock);
    {
        const juce::ScopedLock listLock(m_analysisListLock);
        juce::String request = job->getJobName();
        // ReplayGain requests also log their mode and songs: songs 4 and 7 as an album append "
        // album 4,7" to the job name, song 4 alone as a title appends " title 4".
        if (auto* replayGain = dynamic_cast<ReplayGainJob*>(job)) {
            request << (replayGain->isAlbum() ? " album" : " title");
            for (size_t i = 0; i < replayGain->getSongIDs().size(); ++i)
                request << (i == 0 ? " " : ",") << juce::String(replayGain->getSongIDs()[i]);
        }
        if (m_analysisRequests.size() >= kMaxAnalysisRequests)
            m_analysisRequests.pop_front();
        m_analysisRequests.push_back(std::move(request));
    }
    job->addListener(this);
    m_analysisPool->addJob(owned.release(), true);
}

void ImportManager::generateWaveform(Poco::UInt64 id)
{
    if (m_shutdown || m_stopped || m_analysisHeld)
        return;
    queueAnalysisJob(new WaveformGenerateJob(id, nullptr));
}

void ImportManager::calculateReplayGain(const std::vector<Poco::UInt64>& songIDs, bool album)
{
    if (m_shutdown || m_stopped || m_analysisHeld || songIDs.empty())
        return;
    queueAnalysisJob(new ReplayGainJob(songIDs, album));
}

void ImportManager::calculateReplayGain(Poco::UInt64 songID) { calculateReplayGain(std::vector<Poco::UInt64>{songID}, false); }

// Reduces the records to their song IDs in the same order. An empty list reaches the overload
// above and is ignored there.
void ImportManager::calculateReplayGain(const std::vector<TonehavenPlaylistRecord>& records, bool album)
{
    std::vector<Poco::UInt64> ids;
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.push_back(Poco::UInt64(record.SongID));
    calculateReplayGain(ids, album);
}

void ImportManager::calculateReplayGain(const TonehavenPlaylistRecord& record)
{
    calculateReplayGain(std::vector<TonehavenPlaylistRecord>{record}, false);
}

// Does not test for held analysis itself; queueAnalysisJob does, so a resume asked for while
// analysis is held is dropped.
void ImportManager::resumePostProcess()
{
    if (m_shutdown || m_stopped)
        return;
    queueAnalysisJob(new ResumeJob());
}

// Waits without a time limit, so it must not be called from a job on the import pool, which would
// wait for itself. doCancel is called with the manager lock held and so must not wait for the
// job's end, because jobFinished needs that lock.
void ImportManager::cancelImports()
{
    {
        const juce::ScopedLock lock(m_lock);
        if (m_currentImportJob != nullptr) {
            m_currentImportJob->signalJobShouldExit();
            m_currentImportJob->doCancel();
        }
    }
    // Waited for without the manager lock: the job's end takes it.
    m_importPool->removeAllJobs(true, -1);
    // Jobs removed before they ran never finish: they count as done, like a cancelled one.
    const juce::ScopedLock lock(m_lock);
    const juce::ScopedLock listLock(m_importListLock);
    for (auto it = m_importJobs.begin(); it != m_importJobs.end();) {
        // Compares pointers only, so a job the pool has already deleted is not touched. An import
        // queued since the wait ended is still in the pool and keeps its entry.
        if (!m_importPool->contains(it->first)) {
            m_unitsDone += it->second;
            if (m_currentImportJob == it->first)
                m_currentImportJob = nullptr;
            it = m_importJobs.erase(it);
        } else {
            ++it;
        }
    }
}

void ImportManager::cancel() { cancelImports(); }

void ImportManager::stop()
{
    // Set before cancelling, so that requests testing the flag from now on are refused instead of
    // refilling the pools.
    m_stopped = true;
    cancelImports();
    {
        const juce::ScopedLock lock(m_lock);
        const juce::ScopedLock listLock(m_analysisListLock);
        for (ThreadPoolJobWithProgress* job : m_runningAnalysis) {
            job->signalJobShouldExit();
            job->doCancel();
        }
    }
    m_analysisPool->removeAllJobs(true, -1);
    const juce::ScopedLock listLock(m_analysisListLock);
    m_runningAnalysis.erase(std::remove_if(m_runningAnalysis.begin(), m_runningAnalysis.end(),
                                           [this](ThreadPoolJobWithProgress* job) { return !m_analysisPool->contains(job); }),
                            m_runningAnalysis.end());
}

void ImportManager::restart()
{
    if (m_shutdown)
        return;
    // Must be cleared first, since resumePostProcess tests it and would otherwise queue nothing.
    m_stopped = false;
    resumePostProcess();
}

void ImportManager::shutdown()
{
    // Nothing resets this flag, and restart returns early when it is set.
    m_shutdown = true;
    stop();
}

// Called for jobs of both pools; one that is not in the import list counts as an analysis. The
// import list's lock is taken before the analysis list's, the same order as in jobFinished.
void ImportManager::jobStarted(ThreadPoolJobWithProgress* job)
{
    const juce::ScopedLock listLock(m_importListLock);
    const bool isImport = std::any_of(m_importJobs.begin(), m_importJobs.end(), [job](const auto& e) { return e.first == job; });
    if (isImport) {
        m_currentImportJob = job;
        return;
    }
    const juce::ScopedLock analysisLock(m_analysisListLock);
    m_runningAnalysis.push_back(job);
}

void ImportManager::jobFinished(ThreadPoolJobWithProgress* job)
{
    {
        const juce::ScopedLock lock(m_lock);
        const juce::ScopedLock listLock(m_importListLock);
        auto it = std::find_if(m_importJobs.begin(), m_importJobs.end(), [job](const auto& e) { return e.first == job; });
        if (it != m_importJobs.end()) {
            // The whole size counts as done however the job ended, so a cancelled import does not
            // hold the progress below its total.
            m_unitsDone += it->second;
            m_importJobs.erase(it);
            if (m_currentImportJob == job)
                m_currentImportJob = nullptr;
        } else {
            const juce::ScopedLock analysisLock(m_analysisListLock);
            m_runningAnalysis.erase(std::remove(m_runningAnalysis.begin(), m_runningAnalysis.end(), job),
                                    m_runningAnalysis.end());
        }
    }
    // Signalled after the locks are released, so a woken thread can call the manager at once.
    // Analysis jobs signal too, so the event alone does not mean that the imports are over.
    if (RecorderInformationParameter::isImportWaiting.load())
        RecorderInformationParameter::m_importEvent.signal();
}

int ImportManager::getNumImportJobs() const
{
    const juce::ScopedLock listLock(m_importListLock);
    return int(m_importJobs.size());
}

// Polls every 2 ms. An idle pool gives true without a look at the clock, even with a timeout of 0.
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

// Goes by the import list, not the pool, so the pool may still be letting go of the last job when
// this returns. The published parameters follow only at the next tick.
bool ImportManager::waitForImports(int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (getNumImportJobs() > 0) {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep(2);
    }
    return true;
}

float ImportManager::getImportUnitsTotal() const
{
    const juce::ScopedLock lock(m_lock);
    return m_unitsTotal;
}

float ImportManager::getImportUnitsDone() const
{
    const juce::ScopedLock lock(m_lock);
    return m_unitsDone;
}

std::vector<juce::String> ImportManager::getAnalysisRequests() const
{
    const juce::ScopedLock listLock(m_analysisListLock);
    return {m_analysisRequests.begin(), m_analysisRequests.end()};
}

void ImportManager::setParameter(THParameter* parameter, const ParameterValue& value)
{
    if (parameter != nullptr)
        parameter->SetValue(value);
}

void ImportManager::timerCallback()
{
    // Held for the whole tick: jobFinished needs this lock to take a job off its list, so the jobs
    // read below stay listed while their progress and texts are fetched.
    const juce::ScopedLock lock(m_lock);
    ThreadPoolJobWithProgress* current = nullptr;
    size_t n = 0;
    {
        const juce::ScopedLock listLock(m_importListLock);
        n = m_importJobs.size();
        current = m_currentImportJob;
    }
    // Read before it is overwritten, because the old value tells whether this tick is the one that
    // ends a run of imports and must clear the display and the counters.
    const ParameterValue was = m_isProcessing ? m_isProcessing->GetValue() : ParameterValue(0);
    const bool wasProcessing = was.tag == ParameterValue::VALUE_INTEGER && was.intValue != 0;
    setParameter(m_isProcessing, ParameterValue(n > 0 ? 1 : 0));
    if (n == 0) {
        if (wasProcessing) {
            setParameter(m_progress, ParameterValue(0.0f));
            setParameter(m_message, ParameterValue(""));
            m_unitsTotal = 0.0f;
            m_unitsDone = 0.0f;
        }
        // Adds 100 ms per idle tick up to the limit: 100 becomes 200, 900 becomes 1000, and 1000
        // is cut to 900 and becomes 1000 again.
        startTimer(std::min(getTimerInterval(), kIdlePeriodMs - kFastPeriodMs) + kFastPeriodMs);
        return;
    }
    // Units add up over all imports of a run. With jobs of 10 and 30 units, the first finished and
    // the second at 15, this gives 25 of 40, or 0.625.
    const float done = m_unitsDone + (current ? current->getProgressInUnits() : 0.0f);
    setParameter(m_progress, ParameterValue(m_unitsTotal > 0.0f ? done / m_unitsTotal : 0.0f));
    juce::String title, text;
    if (current != nullptr) {
        title = current->getMessage();
        text = current->getDescription();
    } else {
        // Imports are pending but none is running yet, so the message shows the running analyses,
        // if there are any.
        const juce::ScopedLock analysisLock(m_analysisListLock);
        if (!m_runningAnalysis.empty()) {
            title = MiscUtil::getLocalizedString("Songlist_AnalyzeAudioData");
            juce::StringArray descriptions;
            for (ThreadPoolJobWithProgress* job : m_runningAnalysis)
                if (job->getDescription().isNotEmpty())
                    descriptions.add(job->getDescription());
            text = descriptions.joinIntoString(", ");
        }
    }
    const juce::String message = text.isEmpty() ? title : title + " (" + text + ")";
    setParameter(m_message, ParameterValue(message.toRawUTF8()));
}

}  // namespace Tonehaven
