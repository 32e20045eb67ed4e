#include "NormalizeSession.h"

#include "OutputExportSessionBase.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "devices/THAudioDeviceManager.h"

namespace Tonehaven {

NormalizeSession::NormalizeSession(TonehavenPlaylist* songList, uint64_t rowID)
    : juce::Thread("Normalize"), m_songList(songList), m_targetSongs{rowID}
{
}

NormalizeSession::~NormalizeSession()
{
    cancel();
    // Cooperative: the loop wakes on the cancel, the detection leaves at its next read.
    waitForRunToEnd(*this, m_runEnded);
    const juce::ScopedLock lock(m_lock);
    m_gainDetectThread.reset();
}

bool NormalizeSession::start()
{
    notifyStart();
    startThread();
    return true;
}

void NormalizeSession::cancel()
{
    m_isCancelled = true;
    m_cancelRequested = true;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_gainDetectThread != nullptr)
            m_gainDetectThread->cancel();
    }
    m_wakeUp.signal();
    // The row changes only through the undoable action at the end: nothing to give back.
}

void NormalizeSession::pause()
{
    m_isPaused = true;
    const juce::ScopedLock lock(m_lock);
    if (m_gainDetectThread != nullptr)
        m_gainDetectThread->pause();
}

void NormalizeSession::resume()
{
    m_isPaused = false;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_gainDetectThread != nullptr)
            m_gainDetectThread->resume();
    }
    m_wakeUp.signal();
}

void NormalizeSession::revertToRecentGains()
{
    // Nothing was written before the action, and the action is undone through the undo list.
}

void NormalizeSession::getLeveldB(float* levels, int& clip) const
{
    levels[0] = levels[1] = -200.0f;
    clip = 0;
}

bool NormalizeSession::calcGain()
{
    m_isNormalized = false;
    m_recentGains.clear();
    uint32_t songRate = 0;
    for (uint64_t id : m_targetSongs) {
        TonehavenPlaylistRecord record;
        if (m_songList != nullptr && m_songList->ReadRecord(&record, static_cast<Poco::Int64>(id))) {
            m_recentGains.push_back(record.Gain);
            songRate = uint32_t(record.SampleRate);
        }
    }
    stopHostPlayback();

    // The device's rate, else the song's, else 44.1 kHz.
    uint32_t rate = 0;
    callOnMessageThread([&] {
        if (CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstanceWithoutCreating())
            if (juce::AudioIODevice* device = devices->getCurrentDevice())
                rate = uint32_t(device->getCurrentSampleRate());
    });
    if (rate == 0)
        rate = songRate != 0 ? songRate : 44100u;
    m_measuredRate = rate;

    NormalizeGainDetectThread* detector = nullptr;
    {
        const juce::ScopedLock lock(m_lock);
        if (m_isCancelled)
            return false;
        m_gainDetectThread =
            std::make_unique<NormalizeGainDetectThread>(m_targetSongs, m_songList, rate, 0, false, m_normalizedGains);
        detector = m_gainDetectThread.get();
        detector->start();
    }
    for (;;) {
        if (detector->hasFinished()) {
            m_detectionFinished = true;
            // A session paused after the measurement waits to be resumed (or cancelled).
            if (!m_isPaused || m_isCancelled)
                break;
        } else if (!m_isPaused && !m_cancelRequested) {
            const int index = juce::jmin(detector->getCurrentSong(), int(m_targetSongs.size()) - 1);
            TonehavenPlaylistRecord record;
            const juce::String title =
                m_songList != nullptr && m_songList->ReadRecord(&record, static_cast<Poco::Int64>(m_targetSongs[size_t(index)]))
                    ? juce::String::fromUTF8(record.Title.c_str())
                    : juce::String();
            notifyProgress(detector->getProgressPercent(), kDetectNormalizeGainKey,
                           juce::StringArray("#" + title + juce::String::formatted(" (%d / %d)", index + 1,
                                                                                     int(m_targetSongs.size()))));
        }
        m_wakeUp.wait(kPollMs);
    }
    if (m_isCancelled)
        return false;
    m_isNormalized = true;
    return true;
}

void NormalizeSession::run()
{
    struct Ended {
        std::atomic<bool>& flag;
        ~Ended() { flag.store(true, std::memory_order_release); }
    } ended{m_runEnded};
    TonehavenPlaylistRecord record;
    if (m_songList == nullptr || !m_songList->ReadRecord(&record, static_cast<Poco::Int64>(m_targetSongs[0]))) {
        // The row is gone: the session ends as failed, so the window closes.
        notifyEnd(true);
        return;
    }
    if (!calcGain() || m_normalizedGains.empty()) {
        notifyEnd(true);
        return;
    }
    // The change runs on the message thread before the end is reported, and the end carries
    // its result. A cancel that came first wins.
    bool applied = false;
    callOnMessageThread([&] {
        CommandManager* commands = CommandManager::GetInstance();
        if (m_isCancelled || commands == nullptr)
            return;
        auto* action = new SongFieldSetAction<float, float>(m_songList, Poco::UInt64(m_targetSongs[0]),
                                                           &TonehavenPlaylistRecord::SetGain,
                                                           &TonehavenPlaylistRecord::GetGain, m_normalizedGains[0]);
        applied = commands->doStackActionInUndoList(action, true, MiscUtil::getLocalizedString(kActionNameKey));
    });
    m_isSucceeded = applied;
    notifyEnd(!applied);
}

}  // namespace Tonehaven
