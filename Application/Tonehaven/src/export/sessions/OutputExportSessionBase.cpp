#include "OutputExportSessionBase.h"

#include <sys/stat.h>

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "util/TextUtil.h"

namespace Tonehaven {

void callOnMessageThread(const std::function<void()>& f)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread()) {
        f();
        return;
    }
    // The caller waits on a state it shares with the posted call rather than on the event inside
    // the framework's own message: whichever side lets go last frees the state, so the waiter
    // never touches memory the message thread may already have freed, and thread checkers see
    // every step of the hand-over.
    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto call = std::make_shared<Call>();
    const bool posted = juce::MessageManager::callAsync([call, &f] {
        f();
        const std::lock_guard<std::mutex> lock(call->mutex);
        call->finished = true;
        call->done.notify_all();
    });
    if (!posted)
        return;
    std::unique_lock<std::mutex> lock(call->mutex);
    call->done.wait(lock, [&] { return call->finished; });
}

void stopHostPlayback()
{
    callOnMessageThread([] {
        if (CTHHost* host = CTHHost::GetInstance()) {
            host->SetPlayerStatus(CTHHost::kStopped);
            host->SetRecorderStatus(0);
        }
    });
}

void waitForRunToEnd(juce::Thread& thread, const std::atomic<bool>& runEnded)
{
    while (thread.isThreadRunning())
        thread.waitForThreadToExit(50);
    (void)runEnded.load(std::memory_order_acquire);
}

OutputExportSessionBase::OutputExportSessionBase(const CommonExportParameter& commonParameters)
    : m_commonParameters(commonParameters)
{
}

OutputExportSessionBase::~OutputExportSessionBase()
{
    std::unique_ptr<NormalizeGainDetectThread> detector;
    std::unique_ptr<CTHConverterThread> converter;
    {
        const juce::ScopedLock lock(m_lock);
        detector = std::move(m_gainDetectThread);
        converter = std::move(m_converterThread);
    }
    // Their destructors stop their threads; the converter's callbacks reach this object until
    // then, so they go before the members they use.
    detector.reset();
    converter.reset();
    m_runningConverter = nullptr;
}

bool OutputExportSessionBase::doesNormalize()
{
    return m_commonParameters.getParameterValue(CommonExportParameter::kNormalizeMode) != 0;
}

void OutputExportSessionBase::cancel()
{
    m_isCancelled = true;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_gainDetectThread != nullptr)
            m_gainDetectThread->cancel();
        if (m_converterThread != nullptr)
            m_converterThread->cancel();
    }
    cancelOutputProcess();
    m_wakeUp.signal();
    // No row was changed before the user applies the gains: nothing to give back.
}

void OutputExportSessionBase::pause()
{
    const juce::ScopedLock lock(m_lock);
    m_isPaused = true;
    if (m_converterThread != nullptr)
        m_converterThread->pause();
}

void OutputExportSessionBase::resume()
{
    const juce::ScopedLock lock(m_lock);
    m_isPaused = false;
    if (m_converterThread != nullptr)
        m_converterThread->resume();
}

bool OutputExportSessionBase::checkTargetSongs(const char* warningKey, const char* errorKey,
                                               const char* emptyWarningKey)
{
    m_targetSongs.clear();
    std::vector<uint64_t> candidates;
    switch (m_commonParameters.getParameterValue(CommonExportParameter::kSource)) {
        case CommonExportParameter::kSourceCurrentSong:
            if (CTHHost* host = CTHHost::GetInstance()) {
                m_songList = host->GetCurrentPlaylist();
                if (host->GetCurrentRecordID() != 0)
                    candidates.push_back(host->GetCurrentRecordID());
            }
            break;
        case CommonExportParameter::kSourceSelectedPlaylist:
            if (PlaylistManager* manager = PlaylistManager::getInstanceWithoutCreating()) {
                m_songList = manager->getCurrentPlaylist();
                std::vector<Poco::UInt64> ids;
                manager->getSortedIDsInCurrentPlaylist(ids);
                candidates.assign(ids.begin(), ids.end());
            }
            break;
        default:
            break;
    }
    return checkCandidates(candidates, warningKey, errorKey, emptyWarningKey);
}

namespace {

// Whether every file of a song that would not open is there: then the files themselves hold
// nothing to play (no samples, or no audio that can be read), and saying they cannot be found
// would send the user looking for files that are in their place.
bool allFilesPresent(const TrackInfo& song)
{
    juce::Array<CPlaylistFile*> pieces;
    song.getAllFiles(pieces);
    if (pieces.isEmpty())
        return false;
    for (const CPlaylistFile* piece : pieces) {
        struct stat info {};
        if (piece == nullptr ||
            ::stat(CTextUtil::ConvertToString(piece->GetFilePath()).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
    }
    return true;
}

}  // namespace

bool OutputExportSessionBase::checkCandidates(const std::vector<uint64_t>& candidates, const char* warningKey,
                                              const char* errorKey, const char* emptyWarningKey)
{
    m_targetSongs.clear();
    std::vector<uint64_t> found, missing, empty;
    for (uint64_t id : candidates) {
        TonehavenPlaylistRecord record;
        if (m_songList == nullptr || !m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id)))
            continue;  // a row that cannot be read takes no part
        const TrackInfo song(record, true);
        // A file that opens but holds no sample (an AIFF of 0 frames, a FLAC of 0 samples) has
        // nothing to export: it is empty, not found.
        if (song.isOpened() && song.getNumSamples() > 0)
            found.push_back(id);
        else if (emptyWarningKey != nullptr && allFilesPresent(song))
            empty.push_back(id);
        else
            missing.push_back(id);
    }
    if (found.empty()) {
        std::vector<uint64_t> unusable = missing;
        unusable.insert(unusable.end(), empty.begin(), empty.end());
        notifyError(errorKey, unusable, {});
        return false;
    }
    m_targetSongs = found;
    if (!missing.empty() && !shouldIgnoreWarning(warningKey, missing, {}))
        return false;
    return empty.empty() || shouldIgnoreWarning(emptyWarningKey, empty, {});
}

juce::String OutputExportSessionBase::titleOfTarget(int index) const
{
    TonehavenPlaylistRecord record;
    if (m_songList != nullptr && juce::isPositiveAndBelow(index, int(m_targetSongs.size())) &&
        m_songList->ReadRecord(&record, static_cast<Poco::Int64>(m_targetSongs[size_t(index)])))
        return juce::String::fromUTF8(record.Title.c_str());
    return {};
}

juce::String OutputExportSessionBase::songProgressText(int index, const juce::String& title) const
{
    return "#" + title + juce::String::formatted(" (%d / %d)", index + 1, int(m_targetSongs.size()));
}

bool OutputExportSessionBase::calcNormalizeGains()
{
    m_isNormalized = false;
    m_recentGains.clear();
    m_normalizedGains.clear();
    const int mode = m_commonParameters.getParameterValue(CommonExportParameter::kNormalizeMode);
    if (mode == 0) {
        m_normalizedGains.assign(m_targetSongs.size(), 0.0f);
        return true;
    }
    // The gains the rows hold now (the rows keep them until the user applies the new ones).
    for (uint64_t id : m_targetSongs) {
        TonehavenPlaylistRecord record;
        if (m_songList != nullptr && m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id)))
            m_recentGains.push_back(record.Gain);
    }
    stopHostPlayback();
    NormalizeGainDetectThread* detector = nullptr;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_isCancelled)
            return false;
        m_gainDetectThread = std::make_unique<NormalizeGainDetectThread>(
            m_targetSongs, m_songList, getOutputSampleRate(),
            m_commonParameters.getParameterValue(CommonExportParameter::kDsdFilter), mode == 2, m_normalizedGains);
        detector = m_gainDetectThread.get();
        detector->start();
    }
    while (!detector->hasFinished()) {
        const int index = juce::jmin(detector->getCurrentSong(), int(m_targetSongs.size()) - 1);
        notifyProgress(detector->getProgressPercent(), kDetectNormalizeGainKey,
                       juce::StringArray(songProgressText(index, titleOfTarget(index))));
        m_wakeUp.wait(kDetectionReportMs);
    }
    if (m_isCancelled)
        return false;
    m_isNormalized = true;
    return true;
}

juce::File OutputExportSessionBase::temporaryFileJournalFolder()
{
    return PlaylistManager::getDatabaseFolder().getChildFile("Export Temporary Files");
}

CTHConverterThread* OutputExportSessionBase::startConverterThread(CTHConverterThread::ParameterSet parameters)
{
    parameters.songIDs = m_targetSongs;
    parameters.songList = m_songList;
    parameters.dsdFilterType = dsdFilterFor(parameters.outputSampleRate);
    parameters.ditherType = m_commonParameters.getParameterValue(CommonExportParameter::kDitherType);
    parameters.phonoEQType = m_commonParameters.getParameterValue(CommonExportParameter::kPhonoEQType);
    if (m_isNormalized)
        parameters.gainOverrides = m_normalizedGains;
    parameters.temporaryFileJournal = temporaryFileJournalFolder().getFullPathName().toStdString();
    // A row removed since the preparation: the export cannot be what was asked, and it must
    // not end as a success without that song.
    if (m_songList == nullptr)
        return nullptr;
    std::unordered_map<Poco::UInt64, Poco::UInt64> present;
    m_songList->GetSongIDsOfRecords(std::vector<Poco::UInt64>(m_targetSongs.begin(), m_targetSongs.end()), &present);
    for (uint64_t id : m_targetSongs)
        if (present.count(Poco::UInt64(id)) == 0)
            return nullptr;
    const juce::ScopedLock lock(m_lock);
    if (m_isCancelled)
        return nullptr;
    m_converterThread = std::make_unique<CTHConverterThread>(parameters);
    m_runningConverter = m_converterThread.get();
    m_converterThread->setListener(this);
    // A pause asked for before the conversion (during the measurement) holds when it starts.
    if (m_isPaused)
        m_converterThread->pause();
    m_converterThread->startThread(juce::Thread::Priority::normal);
    return m_converterThread.get();
}

bool OutputExportSessionBase::waitForConverterThread()
{
    CTHConverterThread* converter = m_runningConverter.load();
    if (converter == nullptr)
        return false;
    while (!converter->hasFinished()) {
        converter->updateProgress();
        m_wakeUp.wait(50);
    }
    return !m_isCancelled && !converter->isCancelled() && converter->getFailedSongs().empty();
}

void OutputExportSessionBase::deleteConverterThread()
{
    std::unique_ptr<CTHConverterThread> converter;
    {
        const juce::ScopedLock lock(m_lock);
        converter = std::move(m_converterThread);
    }
    m_runningConverter = nullptr;
    converter.reset();
}

int OutputExportSessionBase::dsdFilterFor(uint32_t outputSampleRate) const
{
    if (outputSampleRate == 352800 || outputSampleRate == 384000)
        return 1;
    return m_commonParameters.getParameterValue(CommonExportParameter::kDsdFilter);
}

void OutputExportSessionBase::currentSongChanged(int index, const juce::String& name)
{
    juce::String text = songProgressText(index, name);
    TonehavenPlaylistRecord record;
    if (m_isNormalized && juce::isPositiveAndBelow(index, int(m_normalizedGains.size())) && m_songList != nullptr &&
        m_songList->ReadRecord(&record, static_cast<Poco::Int64>(m_targetSongs[size_t(index)])))
        text += "#" + juce::String::formatted("[Gain %2.1fdB]", double(m_normalizedGains[size_t(index)]));
    CTHConverterThread* converter = m_runningConverter.load();
    notifyProgress(converter != nullptr ? converter->m_progressPercent.load() : 0.0, kConvertSongKey,
                   juce::StringArray(text));
}

void OutputExportSessionBase::applyNormalizedGains()
{
    if (!doesNormalize() || !m_isNormalized || m_normalizedGains.size() != m_targetSongs.size())
        return;
    CommandManager* commands = CommandManager::GetInstance();
    const juce::String name = MiscUtil::getLocalizedString(kApplyNormalizedGainKey);
    for (size_t i = 0; i < m_targetSongs.size(); ++i) {
        auto* action = new SongFieldSetAction<float, float>(m_songList, Poco::UInt64(m_targetSongs[i]),
                                                           &TonehavenPlaylistRecord::SetGain,
                                                           &TonehavenPlaylistRecord::GetGain, m_normalizedGains[i]);
        if (commands == nullptr) {
            delete action;
            return;
        }
        // One transaction for all songs: a single undo step.
        commands->stackActionInUndoList(action, i == 0, name, false);
    }
}

void OutputExportSessionBase::revertToRecentGains()
{
    // The rows keep their gains until the user applies the new ones, and an applied change
    // is undone through the undo list: nothing was written here that needs giving back.
}

bool OutputExportSessionBase::isDirectProcessMode() const
{
    const juce::ScopedLock lock(m_lock);
    return m_converterThread != nullptr && m_converterThread->isDirectProcessMode();
}

void OutputExportSessionBase::getCurTime(int& hours, int& minutes, float& seconds) const
{
    const juce::ScopedLock lock(m_lock);
    hours = m_converterThread != nullptr ? m_converterThread->m_hours.load() : 0;
    minutes = m_converterThread != nullptr ? m_converterThread->m_minutes.load() : 0;
    seconds = m_converterThread != nullptr ? m_converterThread->m_seconds.load() : 0.0f;
}

double OutputExportSessionBase::getCurPositionPercent() const
{
    const juce::ScopedLock lock(m_lock);
    return m_converterThread != nullptr ? m_converterThread->m_positionPercent.load() : 0.0;
}

void OutputExportSessionBase::getLeveldB(float* levels, int& clip) const
{
    const juce::ScopedLock lock(m_lock);
    if (m_converterThread != nullptr) {
        m_converterThread->getLeveldB(levels, clip);
        return;
    }
    levels[0] = levels[1] = -200.0f;
    clip = 0;
}

bool OutputExportSessionBase::isConverting() const
{
    const juce::ScopedLock lock(m_lock);
    return m_converterThread != nullptr && !m_converterThread->hasFinished();
}

}  // namespace Tonehaven
