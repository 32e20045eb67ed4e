/*
 * Runs playback, recording and input monitoring on one audio device. Six engines exist side by
 * side, one of them is current, and the device's block callback hands its buffers to that one.
 * Commands, the 50 ms timer and posted messages change the statuses in the parameter registry,
 * then the current engine, then tell the listeners. A change of song passes through
 * SetPlayerCurrentSong, which loads the reader and may start a delayed rate switch that the timer
 * finishes. Where a method needs both locks, it takes the song lock before the transport lock.
 */
#include "THHost.h"
#include "THHostEngines.h"

#include <algorithm>
#include <exception>
#include <future>
#include <random>
#include <set>
#include <utility>

#include "gfc/GfcPreferences.h"
#include "THPreferences.h"
#include "DialogUtil.h"
#include "HostPlayerControls.h"
#include "RecorderStateMachine.h"
#include "TimeTextUtil.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/PlaylistActions.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "import/ImportManager.h"
#include "models/PlaylistGroup.h"
#include "parameter/MasterVolumeParameter.h"
#include "parameter/RecSettingParameter.h"
#include "util/DsdUtil.h"
#include "util/PcmUtil.h"
#include "util/TextUtil.h"
#include "TonehavenPlaylist.h"
#include "util/MakerIds.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "MiscUtil.h"
#include "THParameterManager.h"
#include "daw/dsp/DynamicControlParams.h"
#include "daw/player/AudioFilePlayerDsdOutputX.h"
#include "daw/player/AudioFilePlayerPcmOutputX.h"
#include "daw/recorder/AudioFileInputMonitorDsdDynamicControl.h"
#include "daw/recorder/AudioFileInputMonitorPcmDynamicControl.h"
#include "daw/recorder/AudioFileRecorderDsdDynamicControl.h"
#include "daw/recorder/AudioFileRecorderPcmDynamicControl.h"
#include "devices/DeviceChangeBroadcaster.h"
#include "devices/THAudioDeviceManager.h"
#include "export/ExportManager.h"
#include "module/MessageThreadHold.h"
#include "module/ParameterModules.h"

#include "file/AudioFileWriteBase.h"
#include "file/Marker.h"
#include "file/AudioFileWriteFactory.h"
#include "file/SongRead.h"
#include "module/SongInformationParameter.h"
#include "module/MarkParameter.h"
#include "util/DataUtil.h"
#include "parameter/AudioRefreshParameters.h"
#include "parameter/module/SongListControlParameter.h"
#include "webserver/WebSocketRequestHandler.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

// Status turns these addresses into IDs for the registry lookup. Where no parameter answers to an
// address, ReadStatus returns its fallback and WriteStatus drops the value, so a changed spelling
// shows up as a status that silently stops moving.
const char* const kPlayerStatus = "PlayerInformation/PlayerStatus";
const char* const kSpeedStatus = "PlayerInformation/PlayerSpeedStatus";
const char* const kFromToStatus = "PlayerInformation/FromToPlayStatus";
const char* const kRecorderStatus = "RecoderInformation/RecorderStatus";
// A device whose name contains this text has its fallback rate capped at 192000 instead of 384000
// in validateAvailableDeviceSampleRate.
const char* const kDacName = "TEVO 2ch 1bit Audio Device";

// Asks whether the registry exists before touching it, so a host that outlives the registry or
// runs without one gets null here. Callers therefore have to test the result.
THParameter* Status(const char* address)
{
    if (!THParameterManager::hasInstance())
        return nullptr;
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// The fallback covers three cases: no registry, no parameter at the address, and a value that is
// not an integer.
int ReadStatus(const char* address, int fallback)
{
    const THParameter* p = Status(address);
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}

// Raised by SetRecorderStatus around its own write of the status. It belongs to the thread because
// a listener called during that write runs on the writing thread, while a status written at the
// same moment by another thread has to be treated as a real request.
thread_local bool t_writingRecorderStatus = false;

void WriteStatus(const char* address, int value)
{
    if (THParameter* p = Status(address))
        p->SetValue(ParameterValue(value));
}

// The song list's parameters the host follows: those that re-sort the play order, and those
// that also re-shuffle it (a new song count or search).
const char* const kOrderTriggers[] = {"SongListControl/MoveSelectedSong", "SongListControl/SortByPlayOrder",
                                      "SongListControl/SortByTitle",      "SongListControl/SortByArtist",
                                      "SongListControl/SortByAlbum",      "SongListControl/SortByTime",
                                      "SongListControl/SortByGenre",      "SongListControl/SortByFormat"};
const char* const kShuffleTriggers[] = {"SongListControl/NumOfSong", "SongListControl/SearchKeyword",
                                        "SongListControl/SearchType"};
// Choosing another list both re-sorts and re-shuffles the order, as the shuffle triggers do. It
// stands apart because the host also writes it when it restores the last list.
const char* const kSelectedSongList = "SongListControl/SelectedSongList";

// A player's read error, handed from its reader thread to the host's message thread.
class TransportErrorMessage : public juce::Message {};
// The last pending waveform of the current song is complete: its images refresh on the
// message thread.
class WaveformsReadyMessage : public juce::Message {};

// A missing device manager counts as not running, so the wait loop in
// waitUntilPlayerCanEjectCurrentSong ends after its first look when there is no manager.
bool DeviceRunning(CTHAudioDeviceManager* devices)
{
    return devices != nullptr && devices->getCurrentDevice() != nullptr && devices->isRunning();
}

// A change of the current song: on a thread other than the message thread (the job thread's
// click or skip) the message thread is held first, then the song lock is taken. Such a change
// waits for the message thread anyway on its way (the marks it republishes, the edits it
// stacks); holding it first keeps one order, message thread before song lock, on every thread,
// so that a change here and one on the message thread never wait for each other. Readers of
// the song take the song lock alone and call out to nothing while they hold it.
class SongChange {
public:
    explicit SongChange(juce::CriticalSection& songLock) : m_lock(songLock) {}
    // False when the thread was asked to end while it waited (the job thread at shutdown): the
    // change is then dropped.
    bool gained() const { return m_hold.gained(); }

private:
    // Members are built in the order they are declared, so the hold on the message thread comes
    // before the song lock; they are released in reverse. Swapping the two lines would turn the
    // lock order round and let two threads wait for each other.
    const MessageThreadHold m_hold;
    const juce::ScopedLock m_lock;
};

// The host's six engines, made together.
struct HostEngines {
    std::unique_ptr<CAudioFilePlayerPcmOutputX> pcmPlayer;
    std::unique_ptr<CAudioFilePlayerDsdOutputX> dsdPlayer;
    std::unique_ptr<CAudioFileRecorderPcmDynamicControl> pcmRecorder;
    std::unique_ptr<CAudioFileRecorderDsdDynamicControl> dsdRecorder;
    std::unique_ptr<CAudioFileInputMonitorPcmDynamicControl> pcmMonitor;
    std::unique_ptr<CAudioFileInputMonitorDsdDynamicControl> dsdMonitor;
};

// Each engine is made on a thread of its own: most of their making is the first write of
// fresh pages, which the threads do side by side. The engines share nothing while they are
// made (the one process-wide table they may fill, the FFT plans, is locked).
HostEngines MakeHostEngines(uint16_t channels)
{
    // The async policy is stated because the default one may put the work off until get is called,
    // and the engines would then be made one after another on the calling thread.
    auto spawn = [channels](auto make) { return std::async(std::launch::async, make, channels); };
    auto dsdPlayer = spawn([](uint16_t c) { return std::make_unique<CAudioFilePlayerDsdOutputX>(c); });
    auto dsdRecorder = spawn([](uint16_t c) { return std::make_unique<CAudioFileRecorderDsdDynamicControl>(c); });
    auto dsdMonitor = spawn([](uint16_t c) { return std::make_unique<CAudioFileInputMonitorDsdDynamicControl>(c); });
    auto pcmRecorder = spawn([](uint16_t c) { return std::make_unique<CAudioFileRecorderPcmDynamicControl>(c); });
    auto pcmMonitor = spawn([](uint16_t c) { return std::make_unique<CAudioFileInputMonitorPcmDynamicControl>(c); });
    HostEngines engines;
    // Made on the calling thread while the five others are under way, so six engines need five
    // extra threads.
    engines.pcmPlayer = std::make_unique<CAudioFilePlayerPcmOutputX>(channels);
    // Every thread is waited for before a failure of one is passed on.
    std::exception_ptr failure;
    // Keeps the first exception and goes on collecting the rest. Only after all five results have
    // been fetched is that exception thrown again, and the engines already collected are then
    // freed with the local struct.
    auto take = [&failure](auto& future, auto& into) {
        try {
            into = future.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    };
    take(dsdPlayer, engines.dsdPlayer);
    take(dsdRecorder, engines.dsdRecorder);
    take(dsdMonitor, engines.dsdMonitor);
    take(pcmRecorder, engines.pcmRecorder);
    take(pcmMonitor, engines.pcmMonitor);
    if (failure)
        std::rethrow_exception(failure);
    return engines;
}

// Guards the slot returned by PreparedEngines. Both live inside functions, so they are made at
// first use and do not depend on the order in which static objects are set up.
std::mutex& PreparedEnginesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Holds the engines being made ahead of the host. An invalid future means that nothing was
// prepared or that the result has already been moved out.
std::future<HostEngines>& PreparedEngines()
{
    static std::future<HostEngines> prepared;
    return prepared;
}

}  // namespace

// Starts making the engines in the background and returns without waiting for them. A second call
// does nothing while a result is still in the slot; once the host or discardPrepared has taken it,
// a further call starts a new set.
void THHostEngines::prepare()
{
    const std::lock_guard<std::mutex> lock(PreparedEnginesMutex());
    if (!PreparedEngines().valid())
        PreparedEngines() = std::async(std::launch::async, MakeHostEngines, uint16_t(CTHHost::kNumChannels));
}

// Moves the future out under the lock and waits for it after the lock is released, so that prepare
// and the host's constructor are not held up while the engines finish. The engines are freed here
// as soon as get returns them.
void THHostEngines::discardPrepared()
{
    std::future<HostEngines> prepared;
    {
        const std::lock_guard<std::mutex> lock(PreparedEnginesMutex());
        prepared = std::move(PreparedEngines());
    }
    if (prepared.valid()) {
        try {
            prepared.get();
        } catch (...) {
            // Engines nobody uses: a failure to make them concerns nobody either.
        }
    }
}

// Builds in order of dependence: engines first, then the song reader, then the device, and the
// song list's parameters last. Callbacks can begin as soon as the host is registered somewhere, so
// whatever they use has to exist by then.
CTHHost::CTHHost() : m_shuffleRandom(std::random_device{}())
{
    m_devices = CTHAudioDeviceManager::getInstanceWithoutCreating();
    installHostPlayerControls();
    installRecorderStateMachine();
    std::future<HostEngines> prepared;
    {
        const std::lock_guard<std::mutex> lock(PreparedEnginesMutex());
        prepared = std::move(PreparedEngines());
    }
    // Takes the engines prepared earlier, waiting for them if they are not finished, or makes them
    // now. A failure in the background thread is thrown here by get and ends the construction.
    HostEngines engines = prepared.valid() ? prepared.get() : MakeHostEngines(kNumChannels);
    m_pcmPlayer = std::move(engines.pcmPlayer);
    m_dsdPlayer = std::move(engines.dsdPlayer);
    m_pcmRecorder = std::move(engines.pcmRecorder);
    m_dsdRecorder = std::move(engines.dsdRecorder);
    m_pcmMonitor = std::move(engines.pcmMonitor);
    m_dsdMonitor = std::move(engines.dsdMonitor);
    // The host listens to all six engines for its whole life, not just to the current one, so
    // switching the current engine needs no change of listeners.
    for (CAudioFileTransport* engine : std::initializer_list<CAudioFileTransport*>{
             m_pcmPlayer.get(), m_dsdPlayer.get(), m_pcmRecorder.get(), m_dsdRecorder.get(), m_pcmMonitor.get(),
             m_dsdMonitor.get()})
        engine->AddListener(this);
    m_pcmPlayer->SetHighQualityMode(true);
    m_currentTransport = m_pcmPlayer.get();
    // Both players have to exist by now, because updateContinuousPlayback uses them without a
    // check.
    updateContinuousPlayback();
    m_songReader = std::make_unique<CSongRead>();
    m_songReader->SetOutputBufferChannels(kNumChannels);
    if (m_devices != nullptr) {
        // A device that is already running gets its player and output rate chosen before the host
        // is made its processor. The song reader is made above this point because the status calls
        // inside use it.
        if (juce::AudioIODevice* device = m_devices->getCurrentDevice(); device != nullptr && m_devices->isRunning())
            audioDeviceAboutToStart(device);
        // setProcessor takes the callback lock: no block is inside the processor meanwhile.
        m_devices->setProcessor(this);
        m_devices->AddListener(this);
        juce::AudioIODevice* device = m_devices->getCurrentDevice();
        // The device's present rate counts as the user's choice until
        // setIdealAudioDeviceSampleRate stores another one. With no device it stays 0, which
        // deviceRateForSong treats as not chosen.
        m_idealAudioDeviceSampleRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    }
    if (auto* exports = Tonehaven::ExportManager::GetInstance())
        exports->AddListener(this);
    if (auto* volumes = DeviceChangeBroadcaster::_singletonInstance)
        volumes->addMessageListener(this, kDeviceChangeMessageTag);
    // The timer serves the device (rate switches); a host without a device manager (tools,
    // the song library's tests) starts no timer thread.
    if (m_devices != nullptr)
        startTimer(50);
    m_playlistAction = std::make_unique<CTHHostPlaylistAction>();
    if (auto* power = PowerStateBroadcaster::getInstanceWithoutCreating())
        power->AddListener(this);
    listenToSongList(true);
}

// Takes the host apart from the outside in: first everything that can call it is disconnected,
// then the recording is closed, and the engines and the reader go last. Freeing an engine earlier
// would leave a device block or a timer tick working on it.
CTHHost::~CTHHost()
{
    listenToSongList(false);
    if (m_playlistAction != nullptr)
        m_playlistAction->stopTimer();
    if (auto* power = PowerStateBroadcaster::getInstanceWithoutCreating())
        power->RemoveListener(this);
    stopTimer();
    if (auto* volumes = DeviceChangeBroadcaster::_singletonInstance)
        volumes->removeMessageListener(this);
    if (auto* exports = Tonehaven::ExportManager::GetInstance())
        exports->RemoveListener(this);
    // The manager may have been deleted or replaced since the constructor stored the pointer. It
    // is used only while it is still the current instance, because otherwise it would point to
    // freed memory.
    if (m_devices != nullptr && CTHAudioDeviceManager::getInstanceWithoutCreating() == m_devices) {
        m_devices->RemoveListener(this);
        // Under the callback lock, before any engine goes: no block reaches the host after this.
        m_devices->setProcessor(nullptr);
    }
    stopListeningToWaveforms();
    // A recording still under way ends with its file (removed when empty).
    m_pcmRecorder->Stop();
    m_dsdRecorder->Stop();
    // Has to come before the recorders are reset: the close asks them whether their writer threads
    // have let go of the file, and skips a recorder that no longer exists.
    closeOrDeleteOutputFile();
    m_currentTransport = nullptr;
    m_pcmPlayer.reset();
    m_dsdPlayer.reset();
    m_pcmRecorder.reset();
    m_dsdRecorder.reset();
    m_pcmMonitor.reset();
    m_dsdMonitor.reset();
    // No lock here: the release holds the instance lock, which a song change takes inside the
    // song lock; nothing changes the song of a host being destroyed.
    m_songReader.reset();
    m_currentSong.store(nullptr);
}

// Returns a shared pointer loaded in one atomic step. The caller's copy keeps the model alive even
// if another thread changes the song meanwhile, so no song lock is needed.
std::shared_ptr<Tonehaven::TrackInfo> CTHHost::getCurrentSongModel() const
{
    return m_currentSong.load();
}

void CTHHost::listenToSongList(bool listen)
{
    // Looked up afresh: a registry made anew since holds other parameters, and removing a
    // listener that is absent does nothing.
    if (listen) {
        m_orderTriggers.clear();
        m_shuffleTriggers.clear();
        m_selectedSongList = nullptr;
    }
    // Looks up one parameter and adds or removes the host as its listener. The pointers collected
    // while listening serve refreshPlayOrder, which compares them with the parameter that changed
    // to decide whether a new shuffle is due.
    auto follow = [&](const char* address, std::vector<ParameterBase*>* into) -> ParameterBase* {
        THParameter* p = Status(address);
        if (p == nullptr)
            return nullptr;
        if (listen) {
            p->AddListener(this);
            if (into != nullptr)
                into->push_back(p);
        } else {
            p->RemoveListener(this);
        }
        return p;
    };
    for (const char* address : kOrderTriggers)
        follow(address, &m_orderTriggers);
    for (const char* address : kShuffleTriggers)
        follow(address, &m_shuffleTriggers);
    ParameterBase* selected = follow(kSelectedSongList, nullptr);
    if (listen)
        m_selectedSongList = selected;
}

// ---- the audio path -------------------------------------------------------------------------

void CTHHost::audioDeviceIOCallback(const float** inputs, int numInputs, float** outputs, int numOutputs,
                                    int numSamples)
{
    // Runs on the device's thread and takes none of the host's locks, since a wait here would be
    // heard as a gap. What it needs from other threads arrives through atomics: the output flag
    // and the current transport.
    if (outputs == nullptr || numOutputs <= 0 || numSamples <= 0)
        return;
    if (m_audioOutputEnabled.load(std::memory_order_acquire)) {
        // Pairs with the release store in setCurrentTransport, so an engine seen here is seen with
        // everything written to it before it was made current.
        CAudioFileTransport* transport = m_currentTransport.load(std::memory_order_acquire);
        if (transport != nullptr && numOutputs >= kNumChannels) {
            // Recorders and monitors read two input channels; with fewer they get none.
            transport->Process(numInputs >= kNumChannels ? inputs : nullptr, outputs, uint32_t(numSamples));
            // The engine fills the host's own channels and the rest are cleared. With two host
            // channels on an eight-channel device, channels 2 to 7 get silence; a null channel
            // pointer is skipped.
            for (int c = kNumChannels; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    juce::FloatVectorOperations::clear(outputs[c], numSamples);
            return;
        }
        // Nothing to play into the block: silence rather than whatever the buffer held.
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear(outputs[c], numSamples);
        return;
    }
    // A rate switch is pending: silence of the device's kind. A DSD device carries its bits
    // packed in the float buffers, numSamples / 8 bytes per channel.
    if (isDsdDevice()) {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr) {
                uint8_t* bytes = reinterpret_cast<uint8_t*>(outputs[c]);
                // Filled one channel at a time so that a null channel can be skipped. A block of
                // 512 one-bit samples takes 512 / 8 = 64 bytes per channel.
                CDsdUtil::FillSilence(&bytes, uint32_t(numSamples / 8), 1, 0, false);
            }
    } else {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                CPcmUtil::FillSilence(&outputs[c], uint32_t(numSamples), 1, 0);
    }
}

// Gives null while a recorder or an input monitor is the current engine. Many methods use that as
// their test for whether there is a song to seek, load or mark.
CAudioFilePlayerBase* CTHHost::getCurrentPlayer() const
{
    return dynamic_cast<CAudioFilePlayerBase*>(getCurrentTransport());
}

// Either pointer may be null when the caller wants just one answer. Both answers are taken under
// one hold of the transport lock, so they describe the same engine.
void CTHHost::GetCaptureState(bool* recording, bool* monitoring) const
{
    const juce::ScopedLock lock(m_transportLock);
    CAudioFileTransport* transport = getCurrentTransport();
    if (recording)
        *recording = transport != nullptr && transport->IsRecording();
    if (monitoring)
        *monitoring = isMonitor(transport);
}

// Without a player or its marks all three answers are true, which reads as nothing to jump to in
// either direction. With marks, atLastMark compares the index the marker list gives for the
// present position with the last index.
void CTHHost::GetMarkerState(bool* noMarks, bool* atStart, bool* atLastMark) const
{
    const juce::ScopedLock lock(m_transportLock);
    CAudioFilePlayerBase* player = getCurrentPlayer();
    CMarker* marks = player != nullptr ? player->GetMarkerPtr() : nullptr;
    const double position = player != nullptr ? player->GetCurTimeSecond() : 0.0;
    const int count = marks != nullptr ? marks->GetNumMarkers() : 0;
    if (noMarks)
        *noMarks = count == 0;
    if (atStart)
        *atStart = marks == nullptr || position <= 0.0;
    if (atLastMark)
        *atLastMark = count == 0 || marks->TimeToMarkerIndex(position) == count - 1;
}

// The callback lock is taken as well as the transport lock, so the device is not inside a block
// when the pointer changes. After the return the old engine gets no further blocks and the caller
// may work on it.
void CTHHost::setCurrentTransport(CAudioFileTransport* transport)
{
    const juce::ScopedLock lock(m_transportLock);
    if (m_devices != nullptr) {
        const juce::SpinLock::ScopedLockType callback(m_devices->getCallbackLock());
        m_currentTransport.store(transport, std::memory_order_release);
    } else {
        m_currentTransport.store(transport, std::memory_order_release);
    }
}

bool CTHHost::isEnginePlayerBusy() const
{
    CAudioFilePlayerBase* player = getCurrentPlayer();
    return player != nullptr && player->IsBusy();
}

// The player lets go of its input before the reader closes the files, because the player reads
// through that reader. The files are closed even when the current engine is not a player.
void CTHHost::ejectCurrentSong()
{
    const juce::ScopedLock song(m_songLock);
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        player->EjectInputFile();
    ejectSongFiles();
}

// Called on its own and also from methods that already hold the song lock. That works because a
// juce::CriticalSection can be entered again by the thread that owns it.
void CTHHost::ejectSongFiles()
{
    const juce::ScopedLock song(m_songLock);
    if (m_songReader)
        m_songReader->EjectAllFiles();
}

// With wait set, the player gets up to 1000 ms to reach a point where it can let the song go. The
// answer is not checked: the song is ejected after the wait either way.
void CTHHost::unloadCurrentSong(bool wait)
{
    const juce::ScopedLock song(m_songLock);
    if (wait)
        waitUntilPlayerCanEjectCurrentSong(1000);
    const juce::ScopedLock lock(m_transportLock);
    ejectCurrentSong();
}

// Mode 1 takes the title's gain and mode 2 the album's; any other mode, or a record without the
// gain asked for, gives 0 dB.
float CTHHost::replayGainFor(int mode, const TonehavenPlaylistRecord& record)
{
    const Poco::Nullable<float>* gain = nullptr;
    const Poco::Nullable<float>* peak = nullptr;
    if (mode == 1) {
        gain = &record.TitleReplayGain;
        peak = &record.TitlePeakLevel;
    } else if (mode == 2) {
        gain = &record.AlbumReplayGain;
        peak = &record.AlbumPeakLevel;
    }
    if (gain == nullptr || gain->isNull())
        return 0.0f;
    float result = gain->value();
    // A gain without a stored peak stays unlimited (the peak is unknown, not full scale).
    if (!peak->isNull() && peak->value() > 0.0f) {
        // The limit is the gain that brings the peak to exactly full scale. A peak of 0.5 allows
        // 20 * log10(2), about 6.02 dB, so a stored gain of 8 dB becomes 6.02. A peak of 1.25
        // gives about -1.94 dB and pulls a gain of 0 below zero.
        const float limit = 20.0f * std::log10(1.0f / peak->value());
        result = std::min(result, limit);
    }
    return result;
}

// Returns true only when the mode really changed, so a caller can tell whether anything has to be
// refreshed.
bool CTHHost::setHighQualityMode(bool on)
{
    if (!m_pcmPlayer || m_pcmPlayer->GetHighQualityMode() == on)
        return false;
    m_pcmPlayer->SetHighQualityMode(on);
    return true;
}

bool CTHHost::getHighQualityMode() const { return m_pcmPlayer && m_pcmPlayer->GetHighQualityMode(); }

// Empties the player and the reader, opens the current song's files, hands the reader to the
// player and applies the song's stored settings. On false the old song is already gone. The wait
// comes before the eject, and the song lock before the transport lock.
bool CTHHost::loadCurrentSong()
{
    const juce::ScopedLock songLock(m_songLock);
    waitUntilPlayerCanEjectCurrentSong(1000);
    const juce::ScopedLock lock(m_transportLock);
    ejectCurrentSong();
    CAudioFilePlayerBase* player = getCurrentPlayer();
    const std::shared_ptr<Tonehaven::TrackInfo> song = m_currentSong.load();
    if (song == nullptr || player == nullptr)
        return false;
    if (!song->loadSong(*m_songReader, true))
        return false;
    // When the player refuses the input, the files are closed again, so the reader does not go on
    // holding a song that no engine plays.
    if (!player->SetPlayerInput(m_songReader.get())) {
        ejectSongFiles();
        return false;
    }
    TonehavenPlaylistRecord record;
    // The gain, the controls and the marks are read from the song's row at each load, so edits
    // made since the last one take effect here.
    if (GetCurrentRecord(record)) {
        player->SetReplayGain(replayGainFor(ReadStatus(PreferencesParameter::kID_ReplayGain.c_str(), 0), record));
        refreshControls(record);
        refreshMarkers(record);
    } else {
        // Without a row the gain is set back to 0 dB; otherwise the gain of the song played before
        // would stay in the player. The load still counts as successful.
        player->SetReplayGain(0.0f);
    }
    return true;
}

// One volume serves both directions: a player takes it as its master volume, while a recorder or
// monitor takes it as the gain in dB of its dynamic controls.
void CTHHost::SetMasterVolume(float value)
{
    const juce::ScopedLock lock(m_transportLock);
    if (CAudioFilePlayerBase* player = getCurrentPlayer()) {
        player->SetMasterVolume(value);
    } else if (CAudioFileTransport* transport = getCurrentTransport()) {
        if (CDynamicControlParams* control = transport->GetDynamicControlParamsPtr())
            control->SetGaindB(value);
    }
}

// Entering shuffled mode draws a new order with the current song in front. Setting the mode that
// is already on returns early and so keeps the order in use.
void CTHHost::setPlayerMode(ePlayerMode mode)
{
    if (mode == m_playerMode)
        return;
    m_playerMode = mode;
    if (mode == kShuffled)
        refreshShuffledIDs();
    updateContinuousPlayback();
}

void CTHHost::setRepeat(bool on)
{
    if (on == m_repeat)
        return;
    m_repeat = on;
    updateContinuousPlayback();
}

// Playback runs on past a song's end unless the mode is one song without repeat. Both players are
// told, because a change of device can make the other one current at any time.
void CTHHost::updateContinuousPlayback()
{
    const bool continuous = m_repeat || m_playerMode != kOneSong;
    m_pcmPlayer->SetContinuousPlayback(continuous);
    m_dsdPlayer->SetContinuousPlayback(continuous);
}

// The list is read from the playlist before the lock is taken, which keeps the lock short. Readers
// that fetched the old list keep it through their shared pointer; the swapped-out one is released
// after the lock. Without a playlist the order becomes an empty list, not a null pointer.
void CTHHost::refreshVisibleIDs()
{
    std::vector<Poco::UInt64> ids;
    if (TonehavenPlaylist* playlist = m_currentPlaylist)
        playlist->GetSortedIDs(ids, true);
    OrderList fresh = std::make_shared<const std::vector<Poco::UInt64>>(std::move(ids));
    const std::lock_guard<std::mutex> lock(m_orderLock);
    m_playOrder.swap(fresh);
}

void CTHHost::refreshShuffledIDs()
{
    const Poco::UInt64 currentID = m_currentRecordID;
    const std::lock_guard<std::mutex> lock(m_orderLock);
    // With fewer than two songs there is nothing to shuffle, and both orders share the same list.
    if (m_playOrder->size() < 2) {
        m_shuffleOrder = m_playOrder;
        return;
    }
    auto shuffled = std::make_shared<std::vector<Poco::UInt64>>(*m_playOrder);
    std::vector<Poco::UInt64>& order = *shuffled;
    size_t k = 0;
    const auto current = std::find(order.begin(), order.end(), currentID);
    if (currentID != 0 && current != order.end()) {
        // The current song goes to the front and is left out of the shuffle, so the songs that
        // follow are all the others. For A B C D with C current, the list becomes C B A D, k is 1,
        // and the loop mixes just the last three.
        std::iter_swap(order.begin(), current);
        k = 1;
    }
    // One generator per host, seeded once: shuffles made within the same second differ.
    for (size_t n = order.size() - k; n >= 2; --n) {
        // A Fisher-Yates step: the last of the n songs not yet placed changes places with one of
        // those n, itself included. With k = 1 and n = 3, index 3 is swapped with index 1, 2 or 3,
        // and the next round leaves index 3 alone.
        const size_t j = size_t(m_shuffleRandom() % n);
        std::swap(order[k + n - 1], order[k + j]);
    }
    m_shuffleOrder = std::move(shuffled);
}

// Gives a repeatable order for a known seed. The generator shares the lock of the orders because
// refreshShuffledIDs draws from it under that lock.
void CTHHost::setShuffleSeed(uint32_t seed)
{
    const std::lock_guard<std::mutex> lock(m_orderLock);
    m_shuffleRandom.seed(seed);
}

// Returns a copy. The shared pointer returned by visibleOrder lives until the copy has been made,
// so a refresh on another thread cannot free the list meanwhile.
std::vector<Poco::UInt64> CTHHost::GetPlayOrderList() const
{
    return *visibleOrder();
}

std::vector<Poco::UInt64> CTHHost::GetShufflePlayOrderList() const
{
    const std::lock_guard<std::mutex> lock(m_orderLock);
    return *m_shuffleOrder;
}

std::vector<Poco::UInt64> CTHHost::getPlayOrder() const
{
    return *currentOrder();
}

// Hands out the shared list itself, so the lock is held just for copying a pointer. The list is
// const and a refresh replaces it as a whole, so a caller can walk through it without a lock.
CTHHost::OrderList CTHHost::visibleOrder() const
{
    const std::lock_guard<std::mutex> lock(m_orderLock);
    return m_playOrder;
}

// The order that skipping follows: the shuffled one in shuffled mode, otherwise the order shown on
// screen.
CTHHost::OrderList CTHHost::currentOrder() const
{
    const std::lock_guard<std::mutex> lock(m_orderLock);
    return m_playerMode == kShuffled ? m_shuffleOrder : m_playOrder;
}

// Called when one of the followed parameters changes. A new sort renews just the visible order and
// keeps the shuffle; a change of list, song count or search also draws a new shuffle. A null
// parameter renews the visible order alone.
void CTHHost::refreshPlayOrder(ParameterBase* parameter)
{
    auto* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    // While another list is on screen, the order of the playing list stays as it is, so playback
    // goes on through the list it was started from.
    if (m_currentPlaylist == nullptr || playlists == nullptr || playlists->getCurrentPlaylist() != m_currentPlaylist) {
        // Another list shown: it holds no current song.
        if (m_currentRecordID != 0)
            showCurrentSongOnList();
        return;
    }
    refreshVisibleIDs();
    if (parameter != nullptr && (parameter == m_selectedSongList ||
                                 std::find(m_shuffleTriggers.begin(), m_shuffleTriggers.end(), parameter) !=
                                     m_shuffleTriggers.end()))
        refreshShuffledIDs();
    // A sort or a search moves the current song's row.
    showCurrentSongOnList();
}

// Reports the zero-based row of the current song in the visible list, or -1 when there is no song,
// when another list is shown, or when a search has filtered the song out.
void CTHHost::showCurrentSongOnList()
{
    int number = -1;
    auto* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    const Poco::UInt64 current = m_currentRecordID;
    if (current != 0 && m_currentPlaylist != nullptr && playlists != nullptr &&
        playlists->getCurrentPlaylist() == m_currentPlaylist) {
        const OrderList visibleList = visibleOrder();
        const auto found = std::find(visibleList->begin(), visibleList->end(), current);
        if (found != visibleList->end())
            number = int(found - visibleList->begin());
    }
    SongListControlParameter::showCurrentSong(number);
}

// Asks the engine every 50 ms until it can let its song go, and returns the last answer. A limit
// of 0 or less means no limit, and 1000 allows about 20 rounds. The transport lock is held
// throughout, so nobody swaps the engine during the wait.
bool CTHHost::waitUntilPlayerCanEjectCurrentSong(int milliseconds)
{
    const juce::ScopedLock lock(m_transportLock);
    CAudioFileTransport* transport = getCurrentTransport();
    if (transport == nullptr)
        return false;
    const auto start = std::chrono::steady_clock::now();
    bool can = transport->CanEjectCurrentSong();
    // The loop goes on only while the device runs.
    while (!can && DeviceRunning(m_devices)) {
        if (milliseconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        can = transport->CanEjectCurrentSong();
    }
    return can;
}

void CTHHost::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // Nothing is done while a recorder or monitor is current, so that a device restart does not
    // push a player in front of a recording.
    if (device == nullptr || getCurrentPlayer() == nullptr || device->getCurrentSampleRate() <= 0.0)
        return;
    // A device with a single rate cannot follow the songs' rates, so the option to do so is
    // switched off.
    if (device->getAvailableSampleRates().size() <= 1)
        m_synchronizeSampleRate = false;
    // A bit depth of 1 marks a DSD device and selects the DSD player; any other depth selects the
    // PCM player.
    CAudioFilePlayerBase* player = device->getCurrentBitDepth() == 1
                                       ? static_cast<CAudioFilePlayerBase*>(m_dsdPlayer.get())
                                       : static_cast<CAudioFilePlayerBase*>(m_pcmPlayer.get());
    player->SetOutputSampleRate(float(device->getCurrentSampleRate()));
    CAudioFilePlayerBase* current = getCurrentPlayer();
    // Position and statuses are read before the swap, because the swap empties the old player and
    // loads the song anew into the other one.
    const double seconds = current->GetCurTimeSecond();
    const int status = GetPlayerStatus(), speed = GetPlayerSpeedStatus(), fromTo = GetFromToPlayStatus();
    // The song lock before the transport lock: the reload below changes the song reader.
    const juce::ScopedLock song(m_songLock);
    {
        const juce::ScopedLock lock(m_transportLock);
        if (player != current) {
            const float volume = current->GetMasterVolume();
            // The old player lets go of the song before the new one becomes current, since both
            // read through the same song reader. The volume moves over with it, as each player
            // keeps its own.
            waitUntilPlayerCanEjectCurrentSong(1000);
            current->EjectInputFile();
            ejectSongFiles();
            setCurrentTransport(player);
            player->SetMasterVolume(volume);
            loadCurrentSong();
        }
    }
    // The order matters: SetPlayerStatus clears the speed when it pauses and the from-to status
    // when it stops, so those two are put back after it.
    SetPlayerStatus(status);
    SetPlayerSpeedStatus(speed);
    SetFromToPlayStatus(fromTo);
    const juce::ScopedLock lock(m_transportLock);
    // Set last, so that the position taken before the swap is the one that holds, whatever the
    // reload and the status calls did to it.
    player->SetCurTimeSecond(seconds);
}

void PlayerInformationParameter::refreshCurrentTime()
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr)
        return;
    int hours = 0, minutes = 0;
    float seconds = 0.0f;
    // Has to come before GetCurTimeBarPosition below: while the jog wheel is dragged, GetCurTime
    // computes the bar's position and the other call just fetches it. The three locals start at
    // zero because GetCurTime leaves them untouched during an export.
    host->GetCurTime(&hours, &minutes, &seconds);
    if (THParameter* p = Status(kID_CurrentTime.c_str()))
        p->SetValue(ParameterValue(TimeTextUtil::convertTimeToString(hours, minutes, seconds, 0).toRawUTF8()));
    if (THParameter* p = Status(kID_CurrentTimeBarPosition.c_str()))
        p->SetValue(ParameterValue(host->GetCurTimeBarPosition()));
}

// A rise shows at once, and a fall goes step by step: 1.5 dB a tick from -6 dB upwards, 3 dB below
// that. From 0 with silence the next value is -1.5, from -10 it is -13, and from -48 the step to
// -51 passes -50 and drops to -200. A step may land below the peak; the next tick then rises to
// it.
double CTHHost::nextMeterValue(double stored, double peak)
{
    double next = stored;
    if (peak > stored)
        next = peak;
    else if (peak < stored)
        next = stored >= -6.0 ? stored - 1.5 : stored - 3.0;
    return next < -50.0 ? -200.0 : next;
}

// Gives 2 when either channel reported clipping or a level is at least 3 dB, 1 for a level above 0
// dB, and 0 otherwise. So 0.0 gives 0, 1.2 gives 1 and 3.0 gives 2.
int CTHHost::clipStateFor(float left, float right, bool clippedLeft, bool clippedRight)
{
    const float level = std::max(std::max(left, -200.0f), std::max(right, -200.0f));
    if (clippedLeft || clippedRight || level >= 3.0f)
        return 2;
    return level > 0.0f ? 1 : 0;
}

// The host stores neither hold time itself: these four pass to LevelMeterParameter, so the
// preferences and the meters work on the same values.
int CTHHost::getPeakHoldPeakLevel() const { return LevelMeterParameter::getPeakHoldTime(); }
void CTHHost::setPeakHoldPeakLevel(int ms) { LevelMeterParameter::setPeakHoldTime(ms); }
int CTHHost::getPeakHoldClipIndicator() const { return LevelMeterParameter::getClipHoldTime(); }
void CTHHost::setPeakHoldClipIndicator(int ms) { LevelMeterParameter::setClipHoldTime(ms); }

// During an export the levels come from the export session, otherwise from the current engine. An
// export without a session leaves meters and clip state as they were. The new values then go to
// the interface in every case.
void CTHHost::updateLevelAndClip()
{
    if (m_exportingMode == 1) {
        auto* exports = Tonehaven::ExportManager::GetInstance();
        if (Tonehaven::ExportSession* session = exports != nullptr ? exports->getCurrentSession() : nullptr) {
            float levels[2] = {-200.0f, -200.0f};
            int clip = 0;
            session->getLeveldB(levels, clip);
            for (int c = 0; c < 2; ++c)
                m_levelMeters[size_t(c)] = nextMeterValue(m_levelMeters[size_t(c)], levels[c]);
            m_clipState = clip;
        }
    } else if (m_exportingMode == 0) {
        const juce::ScopedLock lock(m_transportLock);
        if (CAudioFileTransport* transport = getCurrentTransport()) {
            float levels[2] = {-200.0f, -200.0f};
            transport->GetPeakLeveldB(levels);
            const bool clippedLeft = transport->IsClippedInternally(0);
            const bool clippedRight = transport->IsClippedInternally(1);
            for (int c = 0; c < 2; ++c)
                m_levelMeters[size_t(c)] = nextMeterValue(m_levelMeters[size_t(c)], levels[c]);
            // Judged by the smoothed meter values and not by the raw peaks, so the state falls
            // back together with the meter.
            m_clipState = clipStateFor(float(m_levelMeters[0]), float(m_levelMeters[1]), clippedLeft, clippedRight);
        } else {
            m_clipState = 0;
        }
    }
    LevelMeterParameter::updateLevelMeter(0, float(m_levelMeters[0]));
    LevelMeterParameter::updateLevelMeter(1, float(m_levelMeters[1]));
    LevelMeterParameter::updateClipLevel(m_clipState);
}

// The 50 ms tick: meters, then position, scrubbing and song end under the song lock, then a
// pending rate switch, and last the recording time.
void CTHHost::timerCallback()
{
    // A tick changes several values at once (meters, clip, position, at a song's end the new
    // song): the pages get them together at its end, in one write per connection.
    const WebSocketRequestHandler::PushBatch pushesOfThisTick;
    // Meters run normally until the switch is near. At 10 ticks before it, half a second at 50 ms
    // each, they are cleared once, and for ticks 9 to 1 they are left alone, so nothing moves
    // while the device is being changed.
    if (m_rateSwitchCountdown == 0 || m_rateSwitchCountdown > 10)
        updateLevelAndClip();
    else if (m_rateSwitchCountdown == 10)
        LevelMeterParameter::clearLevelAndClip();
    {
        // Another thread changing the song now (a click) holds the song lock: the position, the
        // scrubbing and the song's end wait for the next tick rather than the message thread
        // waiting for that thread.
        const juce::ScopedTryLock song(m_songLock);
        if (song.isLocked()) {
            if (m_exportingMode == 0)
                PlayerInformationParameter::refreshCurrentTime();
            if (getCurrentPlayer() != nullptr && GetPlayerStatus() == kPaused && m_draggingSource == 0) {
                // Scanning while paused is done here: each tick moves the position by 10 wheel
                // units forwards or backwards. While playing, the engine does its own fast forward
                // and rewind.
                const int speed = GetPlayerSpeedStatus();
                if (speed == 1)
                    SkipByWheel(10, false);
                else if (speed == 2)
                    SkipByWheel(-10, false);
            }
            followSongEnd();
        }
    }
    // Runs after the song lock has been given back, because it may set the device's rate, and the
    // device's restart reloads the song under that lock while holding the device manager's.
    tickRateSwitch();
    bool recording = false;
    GetCaptureState(&recording, nullptr);
    if (recording)
        RecorderInformationParameter::checkRecordingTime();
}

// Asks the player whether it ran past the end or the start of its song and moves on as mode and
// repeat say. The flags are polled by the timer, so the change of song happens here and not on the
// player's own thread.
void CTHHost::followSongEnd()
{
    const SongChange change(m_songLock);
    if (!change.gained())
        return;
    bool canChange = true;
    // One listener's refusal is enough. The listeners after it are then not asked, and since the
    // player is not touched, the next tick asks again.
    CallListeners([&](CTHHostListener* l) {
        if (canChange && !l->currentSongCanBeChanged(this))
            canChange = false;
    });
    CAudioFilePlayerBase* player = getCurrentPlayer();
    if (!canChange || player == nullptr)
        return;
    if (player->WantsNextSong()) {
        if (m_playerMode != kOneSong) {
            // SkipSong refuses at the last song without repeat. If the status is still playing,
            // the first song of the order is loaded and waits paused, because SetPlayerCurrentSong
            // ends in that state.
            if (!SkipSong(true, true, 0) && GetPlayerStatus() == kPlaying) {
                const OrderList order = currentOrder();
                if (!order->empty()) {
                    SetPlayerCurrentSong(m_currentPlaylist, order->front(), false);
                    adjustCurSongOnSongList();
                }
            }
        } else if (m_repeat) {
            // Repeating one song needs no reload: the position goes back to the start, and
            // commitStatus puts the player into the state the parameters still show.
            SetCurTimeSecond(0.0);
            if (Tonehaven::ImportManager::isWaitingForPlayer()) {
                // The page learns of the stop now, not after the import's turn.
                const WebSocketRequestHandler::PushBatch::Pause sendAtOnce;
                player->Stop();
                // An import waits for the player to be idle: it gets its turn first.
                while (Tonehaven::ImportManager::isWaitingForPlayer())
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            commitStatus();
        } else {
            // One song without repeat: the end of the song is the end of playback.
            SetPlayerStatus(kStopped);
            SetRecorderStatus(0);
        }
    } else if (player->WantsPreviousSong()) {
        if (m_playerMode != kOneSong) {
            if (SkipSong(false, true, 0)) {
                // Rewinding over the start lands two seconds before the end of the song before: a
                // song of 180 s continues at 178 s. The position is set after SkipSong, which
                // itself puts it at 0, and the length is that of the song just loaded.
                SetCurTimeSecond(songTotalSeconds() - 2.0);
                commitStatus();
            }
        } else if (m_repeat) {
            SetCurTimeSecond(songTotalSeconds() - 2.0);
            commitStatus();
        }
    }
}

// Writes the parameter first and passes the speed to the engine only while playing. During a rate
// switch the written value is enough, because commitStatus reads it when the switch is done.
void CTHHost::SetPlayerSpeedStatus(int speed)
{
    CAudioFilePlayerBase* player = getCurrentPlayer();
    if (player == nullptr)
        return;
    WriteStatus(kSpeedStatus, speed);
    const int status = GetPlayerStatus();
    if (status == kStopped && speed != 0) {
        SetPlayerStatus(kPaused);
    } else if (status == kPlaying && !m_rateSwitchPending) {
        const juce::ScopedLock lock(m_transportLock);
        if (speed == 2)
            player->Rewind();
        else if (speed == 1)
            player->FastForward();
        else
            player->Play();
    }
}

// Ignores a request for the status already in force, so no second message is posted for it.
// Playing from or to the position rules out scanning, which is why the speed is set to 0.
void CTHHost::SetFromToPlayStatus(int type)
{
    CAudioFilePlayerBase* player = getCurrentPlayer();
    if (player == nullptr || type == GetFromToPlayStatus())
        return;
    WriteStatus(kFromToStatus, type);
    if (type != 0)
        SetPlayerSpeedStatus(0);
    if (!m_rateSwitchPending) {
        const juce::ScopedLock lock(m_transportLock);
        if (type == 2)
            player->PlayTo();
        else if (type == 1)
            player->PlayFrom();
    }
    // Comes back through handleMessage, which writes the second number, here 0, into the
    // parameter. The status thus returns to 0 one pass of the message loop later.
    postTransportMessage(0, type, 0);
}

// Of the six engines only the DSD player is told that the output has stopped, and only while it is
// the current one.
void CTHHost::audioDeviceStopped()
{
    if (getCurrentTransport() == m_dsdPlayer.get())
        m_dsdPlayer->OutputStopped();
}

void CTHHost::audioDeviceReopenFailed()
{
    audioDeviceStopped();
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
}

// An engine has stopped by itself. If the status is paused, that was the end of a from-to play, so
// just this parameter is cleared and the host stays paused. Otherwise the stop is written
// directly, since SetPlayerStatus would call Stop on the engine again.
void CTHHost::OnAudioFileTransportStopped(CAudioFileTransport*)
{
    if (GetPlayerStatus() == kPaused) {
        SetFromToPlayStatusParameter(0);
        return;
    }
    m_playerStatus = kStopped;
    WriteStatus(kPlayerStatus, kStopped);
    broadcastPlayerStatus(kStopped);
}


void CTHHost::OnAudioFileTransportErrorOccured(CAudioFileTransport*)
{
    // The reader thread must not touch the statuses or the song reader, which the message
    // thread uses; the message loop delivers the error (and drops it if the host is gone).
    postMessage(new TransportErrorMessage());
}

// The message thread's part of a read error: stops both statuses first, then releases the song, so
// no engine is playing from the reader when its files close.
void CTHHost::handleTransportError()
{
    const SongChange change(m_songLock);
    if (!change.gained())
        return;
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
    ejectCurrentSong();
}

// ---- rates -----------------------------------------------------------------------------------

double CTHHost::validateAvailableDeviceSampleRate(double rate) const
{
    // Starts from the rates the device manager lists and asks the device itself when that list is
    // empty. With no device the list stays empty and the result is the rate asked for only if
    // offered, so here 44100.
    juce::Array<double> rates;
    juce::String name;
    if (m_devices != nullptr) {
        rates = m_devices->getSampleRates();
        if (juce::AudioIODevice* device = m_devices->getCurrentDevice()) {
            name = device->getName();
            if (rates.isEmpty())
                rates = device->getAvailableSampleRates();
        }
    }
    if (rates.contains(rate))
        return rate;
    // A rate the device lacks is replaced by the highest offered one within the limit, not by the
    // nearest. With 44100, 96000 and 192000 on offer, a wish for 176400 gives 192000. The result
    // is at least 44100.
    const double limit = name.contains(kDacName) ? 192000.0 : 384000.0;
    double best = 0.0;
    for (const double offered : rates)
        if (offered <= limit && offered > best)
            best = offered;
    return std::max(best, 44100.0);
}

// With synchronising on, the device follows the song's rate. With it off, the user's rate is used,
// except when both that rate and the song's lie in the DSD range: then the song's own rate stands.
// The result is checked against what the device offers.
double CTHHost::deviceRateForSong(double songRate) const
{
    double rate = songRate;
    // No rate chosen yet (0): the device's own rate stands for the user's choice, so that
    // an unknown choice never sends the device to its highest rate.
    double ideal = m_idealAudioDeviceSampleRate;
    if (ideal <= 0.0 && m_devices != nullptr)
        if (juce::AudioIODevice* device = m_devices->getCurrentDevice())
            ideal = device->getCurrentSampleRate();
    if (!m_synchronizeSampleRate) {
        if (songRate < kFirstDsdRate || ideal < kFirstDsdRate)
            rate = ideal;
    }
    return validateAvailableDeviceSampleRate(rate);
}

// Only prepares the switch: the device is muted, the callback sends silence, and the countdown
// starts. The rate itself is set by tickRateSwitch when the countdown runs out. Until then status
// changes are stored in the parameters and commitStatus applies them later.
void CTHHost::startRateSwitch(double rate)
{
    if (m_devices != nullptr)
        if (auto* device = dynamic_cast<juce::TevoAudioIODevice*>(m_devices->getCurrentDevice()))
            device->SetMacMute(true);
    m_audioOutputEnabled = false;
    m_rateSwitchPending = true;
    m_rateSwitchCountdown = kRateSwitchTicks;
    m_targetDeviceRate = rate;
}

void CTHHost::tickRateSwitch()
{
    // Returns when no switch is due, and otherwise counts down and acts on the tick that reaches
    // 0. A countdown of 2 returns once at 1 and switches on the following tick.
    if (m_rateSwitchCountdown <= 0 || --m_rateSwitchCountdown > 0)
        return;
    // The status wanted after the switch is remembered, because everything is stopped while the
    // device changes its rate.
    const int status = GetPlayerStatus();
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
    bool failed = false;
    // A text returned by setSampleRate is an error message. In that case the old status is not
    // written back and the host stays stopped.
    if (m_devices != nullptr)
        failed = m_devices->setSampleRate(m_targetDeviceRate, true).isNotEmpty();
    if (!failed)
        WriteStatus(kPlayerStatus, status);
    // The engine gets its status before the output is opened again and the mute lifted, so the
    // first audible block already belongs to the final state.
    if (m_rateSwitchPending)
        commitStatus();
    m_audioOutputEnabled = true;
    if (m_devices != nullptr)
        if (auto* device = dynamic_cast<juce::TevoAudioIODevice*>(m_devices->getCurrentDevice()))
            device->SetMacMute(false);
}

// Ends a pending switch and brings the engine in line with the parameters. A from-to play goes
// before everything else, then stopped and paused, then the speed, and plain playing is what
// remains. The pending flag is cleared even without a player, or later status changes would not
// reach the engine.
void CTHHost::commitStatus()
{
    m_rateSwitchPending = false;
    CAudioFilePlayerBase* player = getCurrentPlayer();
    if (player == nullptr)
        return;
    const juce::ScopedLock lock(m_transportLock);
    const int fromTo = GetFromToPlayStatus();
    if (fromTo == 2)
        player->PlayTo();
    else if (fromTo == 1)
        player->PlayFrom();
    else if (GetPlayerStatus() == kStopped)
        player->Stop();
    else if (GetPlayerStatus() == kPaused)
        player->Pause();
    else if (GetPlayerSpeedStatus() == 2)
        player->Rewind();
    else if (GetPlayerSpeedStatus() == 1)
        player->FastForward();
    else
        player->Play();
}

// ---- statuses --------------------------------------------------------------------------------

int CTHHost::GetPlayerStatus() const { return ReadStatus(kPlayerStatus, m_playerStatus); }
// Speed and from-to status have no copy in the host, unlike the player and recorder statuses, so
// without the registry they read as 0.
int CTHHost::GetPlayerSpeedStatus() const { return ReadStatus(kSpeedStatus, 0); }
int CTHHost::GetFromToPlayStatus() const { return ReadStatus(kFromToStatus, 0); }
// Writes just the parameter. SetFromToPlayStatus is the one that also moves the engine and posts a
// message.
void CTHHost::SetFromToPlayStatusParameter(int status) { WriteStatus(kFromToStatus, status); }
int CTHHost::GetRecorderStatus() const { return ReadStatus(kRecorderStatus, m_recorderStatus); }

void CTHHost::broadcastPlayerStatus(int status)
{
    CallListeners([&](CTHHostListener* l) { l->OnTHHostPlayerStatusChanged(this, status); });
}

// Lowers the wish to a status that can really hold, writes it, settles the device's rate, drives
// the engine and then tells the listeners. The status broadcast is the lowered one, so a caller
// that asks for playing may find the host stopped.
void CTHHost::SetPlayerStatus(int status)
{
    // Playing may load the song into the reader.
    const juce::ScopedLock song(m_songLock);
    if (status < kPlaying || status > kStopped)
        status = kStopped;
    // Playing needs a current song, known by its row or by its song ID.
    if (status == kPlaying && m_currentRecordID == 0 && m_currentSongID == 0)
        status = kStopped;
    // With a device manager the device decides: none, or one not running, can only stop.
    if (status != kStopped && m_devices != nullptr && !DeviceRunning(m_devices))
        status = kStopped;
    // A song the reader does not hold is loaded now; one that cannot be loaded cannot play.
    if (status != kStopped && m_devices != nullptr && m_songReader->GetNumSections() == 0 && !loadCurrentSong())
        status = kStopped;
    // Member and parameter are written before the calls below, because those read the status back.
    // If a pause were not yet written, SetPlayerSpeedStatus would still see playing and start the
    // player again.
    m_playerStatus = status;
    WriteStatus(kPlayerStatus, status);
    if (m_devices != nullptr) {
        if (status == kPlaying && !m_rateSwitchPending) {
            juce::AudioIODevice* device = m_devices->getCurrentDevice();
            m_targetDeviceRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
            TonehavenPlaylistRecord record;
            if (GetCurrentRecord(record) && record.SampleRate > 0) {
                // Each start of playback checks the device against the song's rate. If they
                // differ, startRateSwitch marks the switch as pending, the engine is left alone
                // below, and playing begins when the countdown ends.
                const double rate = deviceRateForSong(double(record.SampleRate));
                if (!m_devices->isCurrentSampleRateBestFor(rate))
                    startRateSwitch(rate);
            }
        } else if (status == kPaused) {
            SetPlayerSpeedStatus(0);
        } else if (status == kStopped) {
            SetFromToPlayStatus(0);
        }
        if (!m_rateSwitchPending) {
            const juce::ScopedLock lock(m_transportLock);
            if (CAudioFileTransport* transport = getCurrentTransport()) {
                if (status == kPlaying)
                    transport->Play();
                else if (status == kPaused)
                    transport->Pause();
                else
                    transport->Stop();
            }
        }
    }
    broadcastPlayerStatus(status);
}

// Makes a row of a playlist the current song and leaves it paused, or stopped when it cannot be
// loaded. The return value tells whether its files were loaded. Even on a failed load the row has
// become the current one, so a caller that wants a playable song has to try another.
bool CTHHost::SetPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, bool shuffleAnew)
{
    // The whole change under the song lock: a click and the end of a song never replace (and
    // free) the model, nor reopen the reader, at the same time.
    const SongChange songChange(m_songLock);
    if (!songChange.gained())
        return false;
    juce::AudioIODevice* device = m_devices != nullptr ? m_devices->getCurrentDevice() : nullptr;
    const bool dsdDevice = device != nullptr && device->getCurrentBitDepth() == 1;
    if (dsdDevice) {
        // A DSD stream must not be cut into by a new song: silent until it is ready.
        if (auto* tevo = dynamic_cast<juce::TevoAudioIODevice*>(device))
            tevo->SetMacMute(true);
        m_audioOutputEnabled = false;
    }
    m_playerStatus = kStopped;
    WriteStatus(kPlayerStatus, kStopped);
    if (m_devices != nullptr) {
        SetPlayerStatus(kStopped);
        SetRecorderStatus(0);
        // Loading needs a player as the current engine, so if a recorder or monitor is still in
        // place, the player that suits the device takes over.
        if (getCurrentPlayer() == nullptr)
            setCurrentTransport(dsdDevice ? static_cast<CAudioFileTransport*>(m_dsdPlayer.get())
                                          : static_cast<CAudioFileTransport*>(m_pcmPlayer.get()));
    }
    TonehavenPlaylistRecord record;
    // A null playlist, row 0 and a row that cannot be read all end the same way: there is no
    // current song.
    const bool found = playlist != nullptr && rowID != 0 && playlist->ReadRecord(&record, Poco::Int64(rowID));
    TonehavenPlaylist* const previousPlaylist = m_currentPlaylist;
    // Setting the same row of the same list again is not a change: the model and its waveform
    // watch are kept and only the files are reloaded.
    const bool changed = playlist != previousPlaylist || (found ? rowID : 0) != m_currentRecordID;
    m_currentPlaylist = playlist;
    m_currentRecordID = found ? rowID : 0;
    m_currentSongID = found ? record.SongID : 0;
    if (changed || !found) {
        m_currentSong.store(found ? std::make_shared<Tonehaven::TrackInfo>(record, false) : nullptr);
        checkWaveforms();
    }

    const bool loaded = found && loadCurrentSong();
    bool switchNeeded = false;
    double rate = 0.0;
    if (loaded && m_devices != nullptr && device != nullptr) {
        // The model exists here, since loadCurrentSong does not succeed without one.
        rate = deviceRateForSong(double(m_currentSong.load()->getSampleRate()));
        switchNeeded = !m_devices->isCurrentSampleRateBestFor(rate);
    }
    if (switchNeeded) {
        // Mute and silence stay in force until tickRateSwitch has changed the device; the branch
        // below lifts them at once.
        startRateSwitch(rate);
    } else {
        if (auto* tevo = dynamic_cast<juce::TevoAudioIODevice*>(device))
            tevo->SetMacMute(false);
        m_audioOutputEnabled = true;
        if (m_rateSwitchPending)
            commitStatus();
        // Cancels a switch left over from the song before. Its status has just been committed, so
        // the timer must not act on the old target rate any more.
        m_rateSwitchCountdown = 0;
    }

    // The link error follows the last attempt to open the song's files; the row is written
    // only when that changed, otherwise the list and the song information just refresh.
    const std::shared_ptr<Tonehaven::TrackInfo> model = m_currentSong.load();
    const bool failed = model != nullptr && !model->isOpened();
    auto* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    if (found && record.LinkError != failed && playlists != nullptr) {
        record.LinkError = failed;
        playlists->writeMetadata(playlist, record, true);
    } else {
        SongListControlParameter::refreshSongs();
        SongInformationParameter::refresh();
    }
    SongInformationParameter::refreshNormalizedGainEnable();

    // A new list needs both orders anew. Within the same list a new shuffle is drawn only when the
    // caller asks for it; SkipSong passes false, because drawing one at each step would lose its
    // place in the order.
    if (playlist != previousPlaylist) {
        refreshVisibleIDs();
        refreshShuffledIDs();
    } else if (changed && shuffleAnew && m_playerMode == kShuffled) {
        refreshShuffledIDs();
    }

    if (found) {
        if (m_devices != nullptr) {
            // Waits paused; a song that cannot be loaded ends stopped.
            SetPlayerStatus(kPaused);
        } else {
            // Without a device manager the status is written directly, and the row's controls and
            // marks are applied even when the files could not be loaded.
            m_playerStatus = kPaused;
            WriteStatus(kPlayerStatus, kPaused);
            refreshControls(record);
            refreshMarkers(record);
        }
    }
    // After the order was refreshed for a new playlist: the row is counted in the list shown.
    showCurrentSongOnList();
    refreshAfterSongChange();
    return loaded;
}

// These read the host's new state, so they run after song, order and status have settled.
void CTHHost::refreshAfterSongChange()
{
    TransportParameter::refreshTransportEnable();
    TransportParameter::refreshDivideEnable();
    MarkParameter::refresh();
    PlayerInformationParameter::refresh();
    ExportWindowParameter::refresh();
}

// Switching the option off just stores it and leaves the device at its rate until the next song or
// start. Switching it on brings the device to the current song's rate at once.
void CTHHost::setSynchronizeSampleRate(bool on)
{
    m_synchronizeSampleRate = on;
    // The device is set outside the song lock: its restart reloads the song under that lock
    // while holding the device manager's.
    const std::shared_ptr<Tonehaven::TrackInfo> song = getCurrentSongModel();
    if (!on || song == nullptr || m_devices == nullptr)
        return;
    const double rate = validateAvailableDeviceSampleRate(double(song->getSampleRate()));
    m_devices->setSampleRate(rate, true);  // a refused rate leaves the device as it was
}

// Reads the row afresh from the playlist. Without a current playlist the song is looked up in the
// library by its song ID. A playlist with no current row gives false.
bool CTHHost::GetCurrentRecord(TonehavenPlaylistRecord& record) const
{
    const Poco::UInt64 recordID = m_currentRecordID;
    if (TonehavenPlaylist* playlist = m_currentPlaylist)
        return recordID != 0 && playlist->ReadRecord(&record, Poco::Int64(recordID));
    TonehavenPlaylist* library = Tonehaven::PlaylistManager::getInstance()->getLibraryPlaylist();
    return m_currentSongID != 0 && library && library->GetRecordWithSongID(m_currentSongID, &record);
}

// Keeps a copy of the row and passes its settings to the transport set from outside, if there is
// one, and to the current player: gain, fades, DC cut, balance, phono EQ and phase.
void CTHHost::refreshControls(const TonehavenPlaylistRecord& record)
{
    m_controls = record;
    const juce::ScopedLock lock(m_transportLock);
    if (m_transport)
        m_transport->SetControls(record);
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        if (CDynamicControlParams* control = player->GetDynamicControlParamsPtr()) {
            control->SetGaindB(record.Gain);
            control->SetFadeParams(record.FadeInType, record.FadeInTime, record.FadeOutType, record.FadeOutTime);
            control->SetDcCutMode(record.DCCut ? 1 : 0);
            control->SetPan(record.Balance);
            control->SetPhonoEQType(record.PhonoEQType);
            control->SetInvert(record.InvertPhase);
        }
}

void CTHHost::refreshMarkers(const TonehavenPlaylistRecord& record)
{
    const juce::ScopedLock song(m_songLock);
    const juce::ScopedLock lock(m_transportLock);
    // The stored positions are sample numbers, so without a sample rate they cannot be turned into
    // seconds. The marks present are then left as they are.
    if (record.SampleRate == 0)
        return;
    // Only whole pieces of digits are positions; empty, signed, non-numeric and overlong
    // pieces, and positions past the song's end, are dropped rather than read as 0 or as
    // the largest value.
    const double total = songTotalSeconds();
    std::vector<double> seconds;
    for (const juce::String& piece : juce::StringArray::fromTokens(juce::String(record.Markers), ";", "")) {
        const juce::String digits = piece.trim();
        // 18 digits stay within a 64-bit integer, so the conversion below cannot overflow.
        if (digits.isEmpty() || digits.length() > 18 || !digits.containsOnly("0123456789"))
            continue;
        // At 44100, the text "441000;abc;-5" gives a single mark at 441000 / 44100 = 10 s. While
        // the song's length is unknown (0), the check against its end is left out.
        const double time = double(digits.getLargeIntValue()) / double(record.SampleRate);
        if (total > 0.0 && time > total)
            continue;
        seconds.push_back(time);
    }
    if (m_transport && m_transport->IsFilePlayer())
        m_transport->SetMarkers(seconds);
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        if (CMarker* markers = player->GetMarkerPtr()) {
            // The old marks are removed first, so the list ends up holding just those of this row.
            markers->DeleteAll();
            for (const double time : seconds)
                markers->Add(time);
        }
}

// Once set, this transport takes the engine's place for reading and setting the position, and it
// also receives the controls and, if it plays files, the marks.
void CTHHost::SetTransport(Transport* transport)
{
    const juce::ScopedLock lock(m_transportLock);
    m_transport = transport;
}

double CTHHost::GetCurTimeSecond() const { return playerTimeSeconds(); }

// Returns false when there is no file player to move: the outside transport plays no file, or a
// recorder or monitor is current.
bool CTHHost::SetCurTimeSecond(double seconds)
{
    const juce::ScopedLock lock(m_transportLock);
    if (m_transport) {
        if (!m_transport->IsFilePlayer())
            return false;
        m_transport->SetCurTimeSecond(seconds);
        return true;
    }
    CAudioFilePlayerBase* player = getCurrentPlayer();
    if (player == nullptr)
        return false;
    player->SetCurTimeSecond(seconds);
    return true;
}

namespace {

// Holds the application's preference store for one read or write.
class PreferenceHold {
public:
    PreferenceHold() : m_preferences(CTHPreferences::CreateInstance()) {}
    ~PreferenceHold() { CTHPreferences::ReleaseInstance(); }
    // Not copyable, because each hold releases the preference store once and a copy would release
    // it a second time.
    PreferenceHold(const PreferenceHold&) = delete;
    PreferenceHold& operator=(const PreferenceHold&) = delete;
    CTHPreferences* operator->() const { return m_preferences; }

private:
    CTHPreferences* m_preferences;
};

// The stored integers of the volumes: value × 10000, rounded half up.
constexpr float kVolumeUnit = 0.0001f;
// The half added before the cut matters: 0.35 as a float is slightly less than 0.35, so times
// 10000 it would be cut to 3499 instead of 3500.
int StoredVolume(float volume) { return int(double(volume) * 10000.0 + 0.5); }

int ReadInt(const std::string& address, int fallback) { return ReadStatus(address.c_str(), fallback); }
void WriteInt(const std::string& address, int value) { WriteStatus(address.c_str(), value); }

}  // namespace

// Goes through the setters where other state depends on the value: mode and repeat also settle the
// continuous playback of both players. The defaults here apply to a first start.
void CTHHost::ReadPreferences()
{
    PreferenceHold preferences;
    // The stored number is limited to 0 to 2 before it becomes a mode, so a stored 7 reads as 2
    // and not as a mode that does not exist.
    setPlayerMode(ePlayerMode(juce::jlimit(0, 2, preferences->ReadInteger("PlayerMode", 1))));
    setRepeat(preferences->ReadInteger("PlayerRepeat", 0) == 1);
    setSynchronizeSampleRate(preferences->ReadInteger("PlayerSynchronizeSampleRate", 0) == 1);
    setPeakHoldPeakLevel(preferences->ReadInteger("PlayerPeakHoldPeakLevel", 2000));
    setPeakHoldClipIndicator(preferences->ReadInteger("PlayerPeakHoldClipIndicator", 2000));
    m_autoUpdate = preferences->ReadInteger("AutoUpdate", 1) != 0;
    m_connectedPXCONV7 = preferences->ReadInteger("ConnectedPXCONV7", 0) != 0;
    m_pxConv7SampleRate = preferences->ReadInteger("PXCONV7SampleRate", 5644800);
    m_pxConv7BufferSize = preferences->ReadInteger("PXCONV7BufferSize", 65536);
    m_connectedIloI = preferences->ReadInteger("ConnectedIloI", 0) != 0;
    m_iloISampleRate = preferences->ReadInteger("IloISampleRate", 11289600);
    m_iloIBufferSize = preferences->ReadInteger("IloIBufferSize", 65536);
    // The stored 10000 stands for 1.0 and the input level's 3500 for 0.35; StoredVolume is the way
    // back.
    const float volume = float(preferences->ReadInteger("PlaybackVolume", 10000)) * kVolumeUnit;
    if (THParameter* p = Status(MasterVolumeParameter::kID_Volume.c_str()))
        p->SetValue(ParameterValue(volume));
    // The parameter shows the volume, while this copy is the one WritePreferences stores, so both
    // are set.
    MasterVolumeParameter::playbackVolume = volume;
    WriteInt(PreferencesParameter::kID_ReplayGain, preferences->ReadInteger("ReplayGain", 0));
    WriteInt(SideBarParameter::kID_ShowSideBar, preferences->ReadInteger("ShowSideBar", 0));
    WriteInt(ViewMenuParameter::kID_SwitchView, preferences->ReadInteger("SwitchView", 1));
    WriteInt(BackgroundImageParameter::kID_Image, preferences->ReadInteger("BackGroundImage", 0));
    if (THParameter* p = Status(RecSettingParameter::kID_TotalRecTime.c_str()))
        p->SetValue(ParameterValue(preferences->ReadString("TotalRecTime", juce::String()).toRawUTF8()));
    WriteInt(RecSettingParameter::kID_InputType, preferences->ReadInteger("PXCONV7InputType", 1));
    MasterVolumeParameter::inputVolume = float(preferences->ReadInteger("PXCONV7InputLevel", 3500)) * kVolumeUnit;
}

// Writes the keys ReadPreferences reads, so a key added to one belongs in the other too. The
// fallbacks used here apply when a parameter is missing and match the defaults there, so such a
// write does not change a first start.
void CTHHost::WritePreferences()
{
    PreferenceHold preferences;
    preferences->WriteInteger("PlayerMode", int(m_playerMode.load()));
    preferences->WriteInteger("PlayerRepeat", m_repeat ? 1 : 0);
    preferences->WriteInteger("PlayerSynchronizeSampleRate", m_synchronizeSampleRate ? 1 : 0);
    preferences->WriteInteger("PlayerPeakHoldPeakLevel", getPeakHoldPeakLevel());
    preferences->WriteInteger("PlayerPeakHoldClipIndicator", getPeakHoldClipIndicator());
    preferences->WriteInteger("AutoUpdate", m_autoUpdate ? 1 : 0);
    // Stores the player's own settings before the device settings and volumes are written.
    preferences->Synchronize();
    preferences->WriteInteger("ConnectedPXCONV7", m_connectedPXCONV7 ? 1 : 0);
    preferences->WriteInteger("PXCONV7SampleRate", m_pxConv7SampleRate);
    preferences->WriteInteger("PXCONV7BufferSize", m_pxConv7BufferSize);
    preferences->WriteInteger("ConnectedIloI", m_connectedIloI ? 1 : 0);
    preferences->WriteInteger("IloISampleRate", m_iloISampleRate);
    preferences->WriteInteger("IloIBufferSize", m_iloIBufferSize);
    preferences->WriteInteger("PlaybackVolume", StoredVolume(MasterVolumeParameter::playbackVolume));
    preferences->WriteInteger("ReplayGain", ReadInt(PreferencesParameter::kID_ReplayGain, 0));
    preferences->WriteInteger("ShowSideBar", ReadInt(SideBarParameter::kID_ShowSideBar, 0));
    preferences->WriteInteger("SwitchView", ReadInt(ViewMenuParameter::kID_SwitchView, 1));
    preferences->WriteInteger("BackGroundImage", ReadInt(BackgroundImageParameter::kID_Image, 0));
    juce::String totalRecTime;
    if (const THParameter* p = Status(RecSettingParameter::kID_TotalRecTime.c_str())) {
        const ParameterValue v = p->GetValue();
        // The text is taken over only if the parameter really holds a string; otherwise an empty
        // one is stored.
        if (v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr)
            totalRecTime = juce::String::fromUTF8(v.stringValue);
    }
    preferences->WriteString("TotalRecTime", totalRecTime);
    preferences->WriteInteger("PXCONV7InputType", ReadInt(RecSettingParameter::kID_InputType, 1));
    preferences->WriteInteger("PXCONV7InputLevel", StoredVolume(MasterVolumeParameter::inputVolume));
    // The device settings and volumes are synchronised too: a crash must not lose them.
    preferences->Synchronize();
}

void CTHHost::readRecentTHPlaylistIndex()
{
    SongListControlParameter::numOfSongListChanged();
    PreferenceHold preferences;
    const int index = preferences->ReadInteger("RecentTHPlayListKey", 0);
    int count = 0;
    if (Tonehaven::PlaylistManager* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating())
        if (Tonehaven::PlaylistGroup* library = playlists->getGroup(0))
            count = library->getNumPlaylists();
    // A list deleted since the last run, or a negative index, falls back to the library: a stored
    // 5 with three lists left restores 0.
    const int restored = index >= 0 && index < count ? index : 0;
    // The restore waits for a page to register the song list's sort columns, so the page may
    // already be in use when it comes. A list chosen there meanwhile (anything but the library
    // shown at start-up) is the user's choice and stays; restoring the list already on screen
    // keeps the songs selected in it meanwhile, where choosing the list anew would drop them.
    const bool diskListShown = ReadStatus(SongListControlParameter::kID_IsDiskPlayList.c_str(), 0) != 0;
    const int shown = ReadStatus(kSelectedSongList, -1);
    if (diskListShown || shown > 0)
        return;
    std::set<Poco::UInt64> kept;
    // Read before the list is written below, because choosing the list drops its selection.
    if (shown == restored)
        kept = SongListControlParameter::getSelectedRecordIDs();
    WriteStatus(kSelectedSongList, restored);
    if (!kept.empty()) {
        SongListControlParameter::setSelectedRecordIDs(std::move(kept));
        SongListControlParameter::refreshSongs();
    }
}

void Tonehaven::ParameterStartUpUtil::processSetRecentSelectedSongList()
{
    if (CTHHost* host = CTHHost::GetInstance())
        host->readRecentTHPlaylistIndex();
}

// Synchronised at once, so the last list is stored even if the program ends before the other
// preferences are written.
void CTHHost::writeRecentTHPlaylistIndex()
{
    PreferenceHold preferences;
    preferences->WriteInteger("RecentTHPlayListKey", ReadStatus(kSelectedSongList, 0));
    preferences->Synchronize();
}

void CTHHost::readRecentReplayGain()
{
    PreferenceHold preferences;
    WriteInt(PreferencesParameter::kID_ReplayGain, preferences->ReadInteger("ReplayGain", 0));
}

// ---- the deferred playlist rename ---------------------------------------------------------------

namespace {

// A playlist name is a table name: valid UTF-8, of a length a statement can carry many times
// over, and never one of the engine's own names ("sqlite_..." in any case).
bool AcceptablePlaylistName(const std::string& name)
{
    constexpr std::size_t kMaxNameBytes = 1024;
    // The length is tested first, so the cast to int cannot overflow.
    if (name.size() > kMaxNameBytes || !juce::CharPointer_UTF8::isValidString(name.data(), int(name.size())))
        return false;
    // A zero byte inside the name would end it early wherever it is read as a C string, and
    // another name than the one checked would be used.
    if (name.find('\0') != std::string::npos)
        return false;
    return !juce::String::fromUTF8(name.data(), int(name.size())).startsWithIgnoreCase("sqlite_");
}

}  // namespace

// Remembers which list the new name is meant for and starts the delay. Calling it again before the
// delay is over starts the delay anew, with the list shown at that time.
void CTHHost::CTHHostPlaylistAction::start()
{
    Tonehaven::PlaylistManager* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    m_target = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    startTimer(kDelayMilliseconds);
}

// Acts once per start: the timer is stopped first and the remembered list is cleared. It then
// checks the typed name, lets the group settle the final one, and renames through the undo list.
// For a disc list the songs' album is changed as well.
void CTHHost::CTHHostPlaylistAction::timerCallback()
{
    stopTimer();
    TonehavenPlaylist* const target = std::exchange(m_target, nullptr);
    Tonehaven::PlaylistManager* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    TonehavenPlaylist* playlist = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    Tonehaven::PlaylistGroup* group = playlist != nullptr ? playlists->getGroupForPlaylist(playlist) : nullptr;
    const THParameter* parameter = Status(SideBarParameter::kID_RenamePlaylist.c_str());
    // The playlist named at the start went during the delay (another one is shown now):
    // the name was meant for it, so nothing is renamed.
    if (group == nullptr || parameter == nullptr || (target != nullptr && target != playlist))
        return;
    const std::string oldName = playlist->GetTableName();
    std::string newName;
    {
        const ParameterValue v = parameter->GetValue();
        if (v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr)
            newName = v.stringValue;
    }
    if (newName == oldName)
        return;
    // A name the library cannot hold is refused: the interface shows the old name again.
    if (!newName.empty() && !AcceptablePlaylistName(newName)) {
        juce::Logger::writeToLog("A playlist cannot be named so (reserved, too long or not UTF-8); the name stays \"" +
                                 juce::String::fromUTF8(oldName.c_str()) + "\"");
        newName.clear();
    }
    // The group has the last word on the name and is told the old one. An empty result or the old
    // name means there is nothing to rename.
    if (!newName.empty())
        newName = group->createName(newName, oldName);
    const bool disc = group->getGroupIndex() == 1;
    if (newName.empty() || newName == oldName) {
        // The interface shows the unchanged name again.
        if (disc)
            SongListControlParameter::refreshDiskPlayLists();
        else
            SongListControlParameter::refreshSongLists();
        return;
    }
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
    if (commands == nullptr)
        return;
    std::vector<TonehavenPlaylistRecord> records;
    // Read before the rename, so the comparison of the albums below works on the rows as they
    // were.
    if (disc)
        playlist->ReadRecords(&records);
    commands->stackActionInUndoList(new Tonehaven::RenamePlaylistAction(playlist, newName), true,
                                    MiscUtil::getLocalizedString("Action_RenamePlaylist"), false);
    if (!disc)
        return;
    std::vector<Poco::UInt64> ids;
    // Only songs whose album differs from the new name are changed. If there are none, no second
    // entry goes onto the undo list.
    for (const TonehavenPlaylistRecord& record : records)
        if (record.GetAlbum() != newName)
            ids.push_back(Poco::UInt64(record.Id));
    if (ids.empty())
        return;
    const juce::String name = MiscUtil::getLocalizedString("Action_Change")
                                  .replace("%1", MiscUtil::getLocalizedString("ChangeTarget_Album"));
    auto* albums = new Tonehaven::StringSetAction(playlist, ids, &TonehavenPlaylistRecord::SetAlbum,
                                                  &TonehavenPlaylistRecord::GetAlbum, newName);
    const juce::MessageManagerLock lock;
    commands->stackActionInUndoList(albums, true, name, false);
}

void CTHHost::setIdealAudioDeviceSampleRate(double rate)
{
    m_idealAudioDeviceSampleRate = rate;
    juce::Logger::writeToLog("m_idealAudioDeviceSampleRate: " + juce::String(CTextUtil::ShortestDecimal(rate)));
}

// ---- messages, exports, sleep, volumes --------------------------------------------------------

void CTHHost::postTransportMessage(int kind, int first, int second)
{
    // Posted and not applied directly, so the caller's own work is finished when handleMessage
    // acts on it. The handler answers to kinds 0 and 3 and uses the second number for both.
    auto* payload = new CTHHostTransportMessage::Payload();
    payload->kind = kind;
    payload->first = first;
    payload->second = second;
    postMessage(new CTHHostTransportMessage(payload));
}

// Sorts the messages by their type: a volume change, finished waveforms, a read error, or a
// transport message. It is the place where work reported by other threads reaches the message
// thread.
void CTHHost::handleMessage(const juce::Message& message)
{
    if (const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message)) {
        // During an export the song is not held: exportAboutToStart has unloaded it, so there is
        // no file to release.
        if (change->getKind() == 2 && m_exportingMode == 0)
            releaseFileIfCurrentlyUsed(change->getPath());
        return;
    }
    if (dynamic_cast<const WaveformsReadyMessage*>(&message) != nullptr) {
        SongInformationParameter::refreshWaveform(getCurrentSongModel().get());  // the current song's waveform images
        return;
    }
    if (dynamic_cast<const TransportErrorMessage*>(&message) != nullptr) {
        handleTransportError();
        return;
    }
    const auto* transport = dynamic_cast<const CTHHostTransportMessage*>(&message);
    if (transport == nullptr || transport->getPayload() == nullptr)
        return;
    const CTHHostTransportMessage::Payload& payload = *transport->getPayload();
    if (payload.kind == 0)
        SetFromToPlayStatusParameter(payload.second);
    else if (payload.kind == 3)
        CallListeners([&](CTHHostListener* l) { l->OnTHHostCurPlayTrackChanged(this, payload.second); });
}

// Erasing a disc needs no song and leaves playback alone. A start during a running export is
// ignored, so the progress is not reset half-way.
void CTHHost::exportAboutToStart(Tonehaven::ExportSession*)
{
    auto* exports = Tonehaven::ExportManager::GetInstance();
    if ((exports != nullptr && exports->getCurrentSessionClass() == Tonehaven::ExportManager::kDiscErase) ||
        m_exportingMode == 1)
        return;
    // The mode is set before the stop and the unload, so from here on the meters and the time
    // display turn to the export and no longer to the engine.
    m_exportingMode = 1;
    m_exportProgressPercent = 0.0;
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
    unloadCurrentSong(true);
    m_quitOnExportEnd = false;
    CallListeners([&](CTHHostListener* l) { l->OnTHHostModeChanged(this, 1); });
}

// Passes over a disc erase by the same test as the start, so the two stay a pair. After an export
// the song unloaded at the start is loaded again and waits paused.
void CTHHost::exportEnded(Tonehaven::ExportSession*, bool)
{
    auto* exports = Tonehaven::ExportManager::GetInstance();
    if (exports != nullptr && exports->getCurrentSessionClass() == Tonehaven::ExportManager::kDiscErase)
        return;
    // The program is about to quit, so the song is not loaded again and the listeners hear no
    // change of mode.
    if (m_quitOnExportEnd) {
        ProcessControlParameter::aboutToQuit();
        return;
    }
    if (m_exportingMode == 0)
        return;
    m_exportingMode = 0;
    const juce::ScopedLock song(m_songLock);
    loadCurrentSong();
    SetPlayerStatus(kPaused);
    CallListeners([&](CTHHostListener* l) { l->OnTHHostModeChanged(this, 0); });
}

// The speed is cleared first so that the timer does not go on scrubbing while paused. The player
// then gets up to a second to come to rest before the device is muted.
void CTHHost::systemWillSuspend(PowerStateBroadcaster*)
{
    WriteStatus(kSpeedStatus, 0);
    SetPlayerStatus(kPaused);
    SetFromToPlayStatusParameter(0);
    waitUntilPlayerCanEjectCurrentSong(1000);
    if (m_devices != nullptr)
        if (auto* device = dynamic_cast<juce::TevoAudioIODevice*>(m_devices->getCurrentDevice()))
            device->SetMacMute(true);
}

// Lifts just the mute. The player stays paused, so waking the computer does not start the music.
void CTHHost::systemDidResume(PowerStateBroadcaster*)
{
    if (m_devices != nullptr)
        if (auto* device = dynamic_cast<juce::TevoAudioIODevice*>(m_devices->getCurrentDevice()))
            device->SetMacMute(false);
}

// Both paths are brought to the same Unicode form first, since an accented letter may be stored as
// one character or as two. The added slash keeps "/media/disc1" from matching
// "/media/disc10/a.wav". The root "/" is empty after trimming and matches nothing.
bool CTHHost::isInsideVolume(const juce::String& volumePath, const juce::String& filePath)
{
    const juce::String volume = MiscUtil::convertToPrecomposedUnicode(volumePath).trimCharactersAtEnd("/");
    const juce::String file = MiscUtil::convertToPrecomposedUnicode(filePath);
    if (volume.isEmpty())
        return false;
    return file == volume || file.startsWith(volume + "/");
}

// Lets go of the current song when any of its files lies on the given volume, since a song may
// consist of several. If the reader holds no song, no file is open and nothing has to be done.
void CTHHost::releaseFileIfCurrentlyUsed(const juce::String& volumePath)
{
    const SongChange change(m_songLock);
    if (!change.gained())
        return;
    TonehavenPlaylistRecord record;
    if (m_currentSong.load() == nullptr || m_songReader->GetNumSections() == 0 || !GetCurrentRecord(record))
        return;
    juce::Array<juce::File> files;
    Tonehaven::TrackInfo::deserializeAudioFiles(juce::String::fromUTF8(record.FilePaths.c_str()), files);
    bool used = false;
    for (const juce::File& file : files)
        used = used || isInsideVolume(volumePath, file.getFullPathName());
    if (!used)
        return;
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
    ejectCurrentSong();
}

// ---- play order: skipping -------------------------------------------------------------------

bool CTHHost::SkipSong(bool forward, bool skipUnplayable, int count)
{
    // The position in the order and the songs loaded from it stay one step: no other change
    // of the song comes in between.
    const SongChange change(m_songLock);
    if (!change.gained())
        return false;
    if (getCurrentPlayer() == nullptr)
        return false;
    // This copy of the shared pointer keeps the list alive while the songs are loaded, even if the
    // order is replaced in the meantime.
    const OrderList orderList = currentOrder();
    const std::vector<Poco::UInt64>& order = *orderList;
    if (order.empty())
        return false;
    const int size = int(order.size());
    const auto found = std::find(order.begin(), order.end(), Poco::UInt64(m_currentRecordID));
    // -1 stands for a song that is not in the order, for instance one that a search has hidden.
    int i = found == order.end() ? -1 : int(found - order.begin());
    // The last song without repeat is refused before anything is touched, so the song goes on as
    // it was.
    if (!m_repeat && forward && i == size - 1)
        return false;

    // Remembered because each load ends paused or stopped, whatever the state was before.
    const int status = GetPlayerStatus();
    const int speed = GetPlayerSpeedStatus();
    TonehavenPlaylist* const playlist = m_currentPlaylist;
    auto load = [&](int position) { return SetPlayerCurrentSong(playlist, order[size_t(position)], false); };
    // The current song is reloaded before the move, so there is a valid result to fall back on
    // when no step is possible.
    const bool reloaded = SetPlayerCurrentSong(playlist, m_currentRecordID, false);
    bool ok = reloaded;
    if (i < 0)
        forward = true;  // a song outside the order goes on to the first one

    if (count != 0) {
        // Just the size of count matters here; the direction comes from forward. With five songs
        // at index 3, four steps forward give (3 + 4) % 5 = 2; at index 1, three steps back give
        // ((1 - 3) % 5 + 5) % 5 = 3. The added size keeps the remainder from being negative.
        const int k = int(std::abs(count) % size);
        if (i < 0)
            // No position to count from: the first song is the one step forward.
            i = (k == 0 ? 0 : k - 1);
        else if (forward)
            i = (i + k) % size;
        else
            i = ((i - k) % size + size) % size;
        ok = load(i);
    } else {
        const int d = forward ? 1 : -1;
        const int next = i + d;
        bool wrap = false;
        if (next >= 0 && next < size) {
            if (skipUnplayable) {
                ok = false;
                // Tries one song after another in the chosen direction until one loads or the
                // order ends.
                for (int p = next; p >= 0 && p < size && !ok; p += d)
                    ok = load(p);
            } else {
                ok = load(next);
            }
            // With repeat on, a run that found nothing playable up to the end goes on from the
            // other end.
            wrap = !ok && m_repeat;
        } else {
            wrap = true;
        }
        if (wrap) {
            if (m_repeat && i >= 0 && m_playerMode != kOneSong) {
                const int start = forward ? 0 : size - 1;
                if (skipUnplayable) {
                    ok = false;
                    // Stops at the starting song, so each other song is tried at most once. With
                    // five songs at index 3, the loop above tries 4 and this one 0, 1 and 2.
                    for (int p = start; p != i && !ok; p += d)
                        ok = load(p);
                } else {
                    ok = load(start);
                }
            } else if (next < 0 || next >= size) {
                ok = reloaded;  // the current song stays, reloaded
            }
        }
    }

    // Status and speed return only after a successful load; if nothing could be loaded, player and
    // recorder are stopped.
    if (ok) {
        SetPlayerStatus(status);
        SetPlayerSpeedStatus(speed);
    } else {
        SetPlayerStatus(kStopped);
        SetRecorderStatus(0);
    }
    adjustCurSongOnSongList();
    const juce::ScopedLock lock(m_transportLock);
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        player->SetCurTimeSecond(0.0);
    // True means that a move was tried, not that another song was loaded: the current one may just
    // have been reloaded. SkipByWheel therefore compares the row before and after.
    return true;
}

// Scrolls the list so that the current song's row can be seen. Nothing moves when another list is
// shown, when the whole list fits into the window, or when the row is already visible.
void CTHHost::adjustCurSongOnSongList()
{
    auto* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    if (playlists == nullptr || m_currentPlaylist == nullptr || playlists->getCurrentPlaylist() != m_currentPlaylist)
        return;
    const int window = ReadStatus(SongListControlParameter::kID_WindowSize.c_str(), 0);
    const int offset = ReadStatus(SongListControlParameter::kID_LineOffset.c_str(), 0);
    const OrderList visibleList = visibleOrder();
    const std::vector<Poco::UInt64>& visible = *visibleList;
    const int size = int(visible.size());
    if (window <= 0 || size <= window)
        return;
    const auto found = std::find(visible.begin(), visible.end(), Poco::UInt64(m_currentRecordID));
    if (found == visible.end())
        return;
    const int p = int(found - visible.begin());
    if (p >= offset && p < offset + window)
        return;
    int line = p;
    if (size - p < window)
        line = size - window;
    else if (p == offset + window)
        line = offset + 1;
    WriteStatus(SongListControlParameter::kID_LineOffset.c_str(), line);
}

// Gathers the facts that decide which buttons are enabled. Each pointer may be null, and the
// answers refer to the visible order, not to the shuffled one.
void CTHHost::GetBits(bool* listEmpty, bool* anySelected, bool* notExporting, bool* paused, bool* playingSong,
                      bool* stoppable, bool* atLastSong, bool* atStartOfFirstSong) const
{
    const OrderList visibleList = visibleOrder();
    const std::vector<Poco::UInt64>& visible = *visibleList;
    const Poco::UInt64 current = m_currentRecordID;
    const bool hasSong = current != 0;
    const int status = GetPlayerStatus();
    if (listEmpty)
        *listEmpty = visible.empty();
    if (anySelected)
        *anySelected = !SongListControlParameter::getSelectedRecordIDs().empty();
    if (notExporting)
        *notExporting = m_exportingMode == 0;
    if (paused)
        *paused = status == kPaused;
    if (playingSong)
        *playingSong = status == kPlaying && hasSong;
    if (stoppable)
        *stoppable = (status != kStopped && hasSong) || GetRecorderStatus() != 0;
    // With repeat on in a mode of several songs, the order has no first or last song, so both
    // answers at the end are false.
    const bool wraps = m_repeat && m_playerMode != kOneSong;
    // A current song that is missing from the visible list counts as the last one.
    if (atLastSong)
        *atLastSong = !wraps && (std::find(visible.begin(), visible.end(), current) == visible.end() ||
                                 visible.back() == current);
    // The small limit instead of 0 allows for a position that is not exactly zero at the start.
    if (atStartOfFirstSong)
        *atStartOfFirstSong = !wraps && !visible.empty() && visible.front() == current && playerTimeSeconds() < 0.0001;
}

// ---- waveforms --------------------------------------------------------------------------------

void CTHHost::checkWaveforms()
{
    const std::shared_ptr<Tonehaven::TrackInfo> song = getCurrentSongModel();
    // Without a library there is no waveform list to ask (and none is made here).
    if (Tonehaven::PlaylistManager::getInstanceWithoutCreating() == nullptr) {
        stopListeningToWaveforms();
        return;
    }
    Tonehaven::WaveformRepository* repository = Tonehaven::WaveformRepository::getInstance();
    // The pause covers reading the rows, replacing the set and adding the listener again, so that
    // the repository's notifications see these as one step.
    repository->pauseNotification();
    repository->removeListener(this);
    std::set<Poco::UInt64> pending;
    if (song != nullptr) {
        juce::Array<CPlaylistFile*> files;
        song->getAllFiles(files);
        for (const CPlaylistFile* file : files) {
            if (file == nullptr)
                continue;
            const Poco::UInt64 id = repository->getAudioFileID(juce::File(juce::String(file->GetFilePath().c_str())));
            TonehavenWaveformListRecord row;
            // Waits only for files that have a row whose waveform is not complete. A file unknown
            // to the repository would never be reported and would keep the set from emptying.
            if (id != 0 && repository->readRecord(row, id) &&
                row.WaveformFileStatus != TonehavenWaveformListRecord::kComplete)
                pending.insert(id);
        }
    }
    const bool listen = !pending.empty();
    {
        const std::lock_guard<std::mutex> lock(m_waveformLock);
        // The set is swapped under the lock because waveformGenerated may remove IDs from it on
        // another thread.
        m_pendingWaveformIDs.swap(pending);
        m_listeningToWaveforms = listen;
    }
    if (listen)
        repository->addListener(this);
    repository->resumeNotification();
}

void CTHHost::waveformGenerated(Poco::UInt64 id)
{
    {
        const std::lock_guard<std::mutex> lock(m_waveformLock);
        // An ID that was not awaited, or one that leaves others open, ends here. With 7 and 9
        // pending, 7 returns with 9 left, and 9 empties the set and goes on to the message.
        if (m_pendingWaveformIDs.erase(id) == 0 || !m_pendingWaveformIDs.empty())
            return;
        m_listeningToWaveforms = false;
    }
    // Called after the waveform lock is released, so the host does not hold its own lock while it
    // enters the repository.
    if (auto* repository = Tonehaven::WaveformRepository::getInstanceWithoutCreating())
        repository->removeListener(this);
    postMessage(new WaveformsReadyMessage());
}

std::set<Poco::UInt64> CTHHost::getPendingWaveformIDs() const
{
    const std::lock_guard<std::mutex> lock(m_waveformLock);
    return m_pendingWaveformIDs;
}

// The IDs are dropped in any case; the repository is visited only if the host is registered there.
// The flag is cleared under the lock, so of two callers just one removes the listener.
void CTHHost::stopListeningToWaveforms()
{
    {
        const std::lock_guard<std::mutex> lock(m_waveformLock);
        m_pendingWaveformIDs.clear();
        if (!m_listeningToWaveforms)
            return;
        m_listeningToWaveforms = false;
    }
    if (auto* repository = Tonehaven::WaveformRepository::getInstanceWithoutCreating())
        repository->removeListener(this);
}

// ---- seeking, position and markers ----------------------------------------------------------

double CTHHost::songTotalSeconds() const
{
    const juce::ScopedLock song(m_songLock);
    return m_songReader ? m_songReader->GetTotalTimeSecond() : 0.0;
}

// The transport set from outside goes before the engine, as in SetCurTimeSecond, so reading and
// setting refer to the same position.
double CTHHost::playerTimeSeconds() const
{
    const juce::ScopedLock lock(m_transportLock);
    if (m_transport)
        return m_transport->GetCurTimeSecond();
    CAudioFileTransport* transport = getCurrentTransport();
    return transport != nullptr ? transport->GetCurTimeSecond() : 0.0;
}

// Moves the position by wheel units, used by the jog wheel and by the timer's scrubbing. It may
// cross into a neighbouring song, so it counts as a change of song and holds the song lock before
// the transport lock.
void CTHHost::SkipByWheel(double amount, bool stayInSong)
{
    const SongChange change(m_songLock);
    if (!change.gained())
        return;
    const juce::ScopedLock lock(m_transportLock);
    if (amount == 0.0)
        return;
    const double total = songTotalSeconds();
    CAudioFileTransport* transport = getCurrentTransport();
    double t = (transport != nullptr ? transport->GetCurTimeSecond() : 0.0) + amount * double(kJogUnitSeconds);
    if (m_playerMode == kOneSong || stayInSong) {
        // In one-song mode, or when the caller wants to stay, the position is held between 0 and
        // the song's end.
        t = juce::jlimit(0.0, std::max(total, 0.0), t);
    } else if (t > total || t < 0.0) {
        // On into the next song's start or back to the previous song's end; with no song to
        // go to (the skip reloads the same one) the position stays at this song's end or start.
        const bool forward = t > total;
        const Poco::UInt64 before = m_currentRecordID;
        // SkipSong also returns true when it only reloads the same song, so the row is compared to
        // tell a real crossing. In a song of 200 s, a target of 203 s leads to the next song's
        // start, and a target of -1 to the end of the one before.
        const bool crossed = SkipSong(forward, true, 0) && m_currentRecordID != before;
        if (forward)
            t = crossed ? 0.0 : total;
        else
            t = crossed ? songTotalSeconds() : 0.0;
    }
    // Set after the skip, which has put the position at 0.
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        player->SetCurTimeSecond(t);
    // A stopped player moved away from the start becomes paused, so the new position is the one
    // from which playing goes on.
    if (t > 0.0 && GetPlayerStatus() == kStopped)
        SetPlayerStatus(kPaused);
}

// Takes a fraction of the song and hands it on as a percentage: 0.25 becomes 25.
void CTHHost::SkipByTimeBar(double fraction)
{
    const juce::ScopedLock lock(m_transportLock);
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        player->SetCurPositionPercent(double(float(fraction)) * 100.0);
}

// Switching it off marks the end of a jog drag: the distance gathered is applied in one step. The
// value is cleared either way, so the next drag starts from 0.
void CTHHost::SetSkipByIdleLoop(bool on)
{
    if (!on)
        SkipByWheel(m_jogWheelDragValue, false);
    m_jogWheelDragValue = 0.0;
}

// Kind 2 stores the time bar's fraction and kind 1 the jog wheel's distance; other kinds store
// nothing. The song does not move yet, but GetCurTime shows the time it would move to.
double CTHHost::SetDraggingValue(double value, int kind)
{
    if (kind == 2)
        m_timeBarDragValue = value;
    else if (kind == 1)
        m_jogWheelDragValue = value;
    return value;
}

// Shows the dragged target while the time bar (2) or the jog wheel (1) is held, and the engine's
// time otherwise (0). During an export and for any other source the results are left untouched, so
// callers have to set them beforehand.
void CTHHost::GetCurTime(int* hours, int* minutes, float* seconds)
{
    int h = 0, m = 0;
    float s = 0.0f;
    if (m_exportingMode == 1) {
        // The export sessions report their progress only; no time of theirs is shown.
        return;
    }
    if (m_draggingSource == 2) {
        // The limited value is stored back, so GetCurTimeBarPosition, called next, returns a
        // fraction from 0 to 1 too.
        m_timeBarDragValue = juce::jlimit(0.0, 1.0, m_timeBarDragValue);
        CDataUtil::SecondToTime(m_timeBarDragValue * songTotalSeconds(), h, m, s);
    } else if (m_draggingSource == 1) {
        const double total = songTotalSeconds();
        const double t = juce::jlimit(0.0, std::max(total, 0.0),
                                      playerTimeSeconds() + m_jogWheelDragValue * double(kJogUnitSeconds));
        // At 50 s in a song of 200 s, a drag worth 10 s gives 60 s and a bar position of 0.3. A
        // length of 0 gives 0 instead of a division by zero.
        m_lastTimeBarPosition = total > 0.0 ? float(juce::jlimit(0.0, 1.0, t / total)) : 0.0f;
        CDataUtil::SecondToTime(t, h, m, s);
    } else if (m_draggingSource == 0) {
        const juce::ScopedLock lock(m_transportLock);
        if (CAudioFileTransport* transport = getCurrentTransport())
            transport->GetCurTime(h, m, s);
    } else {
        return;
    }
    if (hours)
        *hours = h;
    if (minutes)
        *minutes = m;
    if (seconds)
        *seconds = s;
}

// Returns a fraction from the same source as GetCurTime; percentages from the export or the engine
// are multiplied by 0.01.
float CTHHost::GetCurTimeBarPosition()
{
    if (m_exportingMode == 1) {
        auto* exports = Tonehaven::ExportManager::GetInstance();
        return exports != nullptr && exports->getCurrentSession() != nullptr ? float(m_exportProgressPercent * 0.01)
                                                                              : 0.0f;
    }
    if (m_draggingSource == 2)
        return float(m_timeBarDragValue);
    if (m_draggingSource == 1) {
        // Handed out once and then cleared: each call needs a GetCurTime before it, or it returns
        // 0.
        const float position = m_lastTimeBarPosition;
        m_lastTimeBarPosition = 0.0f;
        return position;
    }
    if (m_draggingSource == 0) {
        const juce::ScopedLock lock(m_transportLock);
        CAudioFileTransport* transport = getCurrentTransport();
        return transport != nullptr ? float(transport->GetCurPositionPercent() * 0.01) : 0.0f;
    }
    return 0.0f;
}

// Works in the edit view only. The interface and the status are updated after the transport lock
// is released, because SetPlayerStatus takes the song lock, which has to come first.
bool CTHHost::JumpToNextMarker()
{
    if (!ViewMenuParameter::isEditView())
        return false;
    bool jumped = false;
    {
        const juce::ScopedLock lock(m_transportLock);
        if (CAudioFilePlayerBase* player = getCurrentPlayer())
            jumped = player->JumpToNextMarker();
    }
    if (jumped) {
        MarkParameter::refresh();
        if (GetPlayerStatus() == kStopped)
            SetPlayerStatus(kPaused);
    }
    return jumped;
}

bool CTHHost::JumpToPreviousMarker()
{
    if (!ViewMenuParameter::isEditView())
        return false;
    bool jumped = false;
    {
        const juce::ScopedLock lock(m_transportLock);
        CAudioFilePlayerBase* player = getCurrentPlayer();
        // Near the start of the song, with no earlier mark, the jump is refused, so
        // jumpToPreviousPoint can go on to the previous song.
        if (player != nullptr &&
            (player->GetCurrentMarkerIndex() > 0 || player->GetCurTimeSecond() >= double(kPreviousSongSeconds)))
            jumped = player->JumpToPreviousMarker();
    }
    if (jumped) {
        MarkParameter::refresh();
        if (GetPlayerStatus() == kStopped)
            SetPlayerStatus(kPaused);
    }
    return jumped;
}

// The song is skipped only if there was no mark to jump to.
bool CTHHost::jumpToNextPoint() { return JumpToNextMarker() || SkipSong(true, false, 0); }

bool CTHHost::jumpToPreviousPoint()
{
    // The time is read before the jump is tried, so the decision below rests on the position at
    // which the user pressed the button.
    double t;
    {
        const juce::ScopedLock lock(m_transportLock);
        CAudioFileTransport* transport = getCurrentTransport();
        t = transport != nullptr ? transport->GetCurTimeSecond() : 0.0;
    }
    if (JumpToPreviousMarker())
        return true;
    // Far enough into the song, the first press returns to its start; close to the start it goes
    // to the previous song.
    if (t >= double(kPreviousSongSeconds)) {
        const juce::ScopedLock lock(m_transportLock);
        if (CAudioFilePlayerBase* player = getCurrentPlayer())
            player->SetCurPositionPercent(0.0);
        return true;
    }
    return SkipSong(false, false, 0);
}

// The position has to lie strictly inside the song, since a cut at 0 or at the end would leave one
// part empty. No division is offered during an export or a from-to play.
bool CTHHost::canDivide() const
{
    if (m_exportingMode != 0 || GetFromToPlayStatus() != 0)
        return false;
    const double t = playerTimeSeconds();
    return t > 0.0 && t < songTotalSeconds();
}

// One mark strictly inside the song is enough. The song lock is taken first because the length
// comes from the reader.
bool CTHHost::canDivideAtMarks() const
{
    if (m_exportingMode != 0 || GetFromToPlayStatus() != 0)
        return false;
    const juce::ScopedLock song(m_songLock);
    const double total = songTotalSeconds();
    const juce::ScopedLock lock(m_transportLock);
    CAudioFileTransport* transport = getCurrentTransport();
    CMarker* markers = transport != nullptr ? transport->GetMarkerPtr() : nullptr;
    if (markers == nullptr)
        return false;
    for (int i = 0; i < markers->GetNumMarkers(); ++i) {
        const double time = markers->GetMarkerTimeSecond(i);
        if (time > 0.0 && time < total)
            return true;
    }
    return false;
}

// ---- recorder ---------------------------------------------------------------------------------

bool CTHHost::isDsdDevice() const
{
    // A bit depth of 1 means that the device takes DSD. The audio callback asks this too, so no
    // lock of the host is taken here.
    juce::AudioIODevice* device = m_devices != nullptr ? m_devices->getCurrentDevice() : nullptr;
    return device != nullptr && device->getCurrentBitDepth() == 1;
}

double CTHHost::currentDeviceRate() const
{
    juce::AudioIODevice* device = m_devices != nullptr ? m_devices->getCurrentDevice() : nullptr;
    return device != nullptr ? device->getCurrentSampleRate() : 0.0;
}

// This and the next two pick the DSD or the PCM engine by the device in use at the moment of the
// call, so the choice follows a change of device without any stored state.
CAudioFileTransport* CTHHost::playerForDevice() const
{
    return isDsdDevice() ? static_cast<CAudioFileTransport*>(m_dsdPlayer.get())
                         : static_cast<CAudioFileTransport*>(m_pcmPlayer.get());
}

CAudioFileTransport* CTHHost::recorderForDevice() const
{
    return isDsdDevice() ? static_cast<CAudioFileTransport*>(m_dsdRecorder.get())
                         : static_cast<CAudioFileTransport*>(m_pcmRecorder.get());
}

CAudioFileTransport* CTHHost::monitorForDevice() const
{
    return isDsdDevice() ? static_cast<CAudioFileTransport*>(m_dsdMonitor.get())
                         : static_cast<CAudioFileTransport*>(m_pcmMonitor.get());
}

bool CTHHost::isRecorder(CAudioFileTransport* transport) const
{
    return transport != nullptr && (transport == m_pcmRecorder.get() || transport == m_dsdRecorder.get());
}

bool CTHHost::isMonitor(CAudioFileTransport* transport) const
{
    return transport != nullptr && (transport == m_pcmMonitor.get() || transport == m_dsdMonitor.get());
}

// Status 0 stops and returns to the player, 1 pauses, 2 records and 3 monitors the input. The
// parameter is written first, the engine follows under the transport lock, and the end of a
// recording is reported after that lock is released.
void CTHHost::SetRecorderStatus(int status)
{
    // Recording and monitoring give the volume slider to the DAC's input gain (on the DAC);
    // the stop gives it back to the playback volume.
    if (status == 0 || status == 2 || status == 3)
        MasterVolumeParameter::switchVolume(status == 0);
    // Told before the engine stops and the file closes; outputFileClosed below is the second half
    // of that report.
    if (status == 0 || status == 3)
        RecorderStateMachine::recordingEnding();
    m_recorderStatus = status;
    {
        // The status listener hears this write but leaves the transport to this call.
        t_writingRecorderStatus = true;
        WriteStatus(kRecorderStatus, status);
        t_writingRecorderStatus = false;
    }
    bool closedFile = false;
    {
    const juce::ScopedLock lock(m_transportLock);
    CAudioFileTransport* transport = getCurrentTransport();
    switch (status) {
        case 0:
            if (transport != nullptr)
                transport->Stop();
            // Brings the player back as the current engine, so that songs can be loaded again
            // after recording or monitoring.
            if (transport != playerForDevice())
                setCurrentTransport(playerForDevice());
            closeOrDeleteOutputFile();
            // False as long as a writer thread still holds the file, so an unfinished recording is
            // not reported as closed.
            closedFile = m_recorderOutputFile == nullptr;
            break;
        case 1:
            if (transport != nullptr)
                transport->Pause();
            break;
        case 2:
            if (transport != nullptr)
                transport->Play();
            break;
        case 3: {
            // Changing from recording to monitoring ends the recording first, because both need
            // the device and just one engine can be current.
            if (isRecorder(transport)) {
                transport->Stop();
                closeOrDeleteOutputFile();
                closedFile = m_recorderOutputFile == nullptr;
            }
            if (!isMonitor(transport)) {
                // A player that was playing stops before the input takes the output.
                if (transport != nullptr && !isRecorder(transport))
                    transport->Stop();
                setCurrentTransport(monitorForDevice());
            }
            const double rate = currentDeviceRate();
            if (rate > 0.0) {
                auto* monitor = dynamic_cast<CAudioFileInputMonitorBase*>(getCurrentTransport());
                if (monitor != nullptr) {
                    monitor->Stop();
                    // The monitor is stopped before its rate changes to the device's; a device
                    // that reports no rate leaves it as it is.
                    monitor->SetSampleRate(uint32_t(rate));
                }
                SongInformationParameter::refresh();
            }
            break;
        }
        default:
            break;
    }
    }
    // A recording the status transitions started ends here, whoever stopped it: at a stop it
    // is imported, at the switch to the input monitor only forgotten. Outside the transport
    // lock: the import reads the song information and may select a song.
    if (closedFile)
        RecorderStateMachine::outputFileClosed(status == 0);
}

bool CTHHost::isWritingRecorderStatus() { return t_writingRecorderStatus; }

// Makes the recorder current and gives it a new file. On false nothing is ready to record, though
// a player or monitor that was current may already have been stopped and replaced by the recorder.
bool CTHHost::setRecorderOutputFile(const juce::String& path, const char* formatId, unsigned int sampleRate,
                                    unsigned short bitsPerSample, double maxSeconds)
{
    {
    // Held throughout: the timer reads the current recorder's time through its output, which
    // must never be seen between the old writer's deletion and the new one's hand-over.
    const juce::ScopedLock lock(m_transportLock);
    CAudioFileTransport* transport = getCurrentTransport();
    if (!isRecorder(transport)) {
        // Whatever plays or monitors stops before the recorder takes the device.
        if (transport != nullptr)
            transport->Stop();
        transport = recorderForDevice();
        if (transport == nullptr)
            return false;
        setCurrentTransport(transport);
    }
    auto* recorder = dynamic_cast<CAudioFileRecorderBase*>(transport);
    if (recorder == nullptr || m_devices == nullptr || m_devices->getCurrentDevice() == nullptr ||
        currentDeviceRate() <= 0.0)
        return false;
    // The recorder stops before its old file is closed, since its writer thread may still be
    // writing to it.
    recorder->Stop();
    closeOrDeleteOutputFile();
    if (m_recorderOutputFile != nullptr)
        return false;  // the old file is still held by a writer thread that did not end
    std::unique_ptr<CAudioFileWriteBase> writer(HighcrestFileUtil::CreateAudioFileWriteObject(
        path.toWideCharPointer(), formatId, sampleRate, bitsPerSample, uint16_t(kNumChannels), 0));
    if (writer == nullptr)
        return false;
    m_recorderOutputFile = std::move(writer);
    // The recorder gets a plain pointer while the host stays the owner, so the file object has to
    // outlive the recorder's use of it. closeOrDeleteOutputFile checks exactly that.
    recorder->SetRecorderOutput(m_recorderOutputFile.get(), maxSeconds);
    }
    // A new file: the texts and marks the user gives it start empty.
    SongInformationParameter::beginRecording();
    MarkParameter::beginRecording();
    SongInformationParameter::refresh();
    return true;
}

void CTHHost::closeOrDeleteOutputFile()
{
    if (m_recorderOutputFile == nullptr)
        return;
    // A writer thread that has not let go keeps the file (closing it under the thread would
    // corrupt it); it is closed by a later call.
    for (CAudioFileRecorderBase* recorder :
         {static_cast<CAudioFileRecorderBase*>(m_pcmRecorder.get()), static_cast<CAudioFileRecorderBase*>(m_dsdRecorder.get())})
        if (recorder != nullptr && !recorder->IsWriterReleased())
            return;
    // A file into which no sample was written is removed from the disc instead of being left
    // behind empty.
    if (m_recorderOutputFile->GetCurSamplePosition() == 0)
        m_recorderOutputFile->RemoveFile();
    m_recorderOutputFile.reset();
}

// Set on all four input engines and not just the current one, so it still holds after a change of
// device or from monitoring to recording. The player gets its own setting from the song's row in
// refreshControls.
void CTHHost::SetInputPhonoEQ(int type)
{
    for (CAudioFileTransport* engine : std::initializer_list<CAudioFileTransport*>{
             m_pcmRecorder.get(), m_dsdRecorder.get(), m_pcmMonitor.get(), m_dsdMonitor.get()})
        if (engine != nullptr)
            if (CDynamicControlParams* control = engine->GetDynamicControlParamsPtr())
                control->SetPhonoEQType(type);
}

// Just stores the percentage; GetCurTimeBarPosition reads it at the next tick.
void CTHHost::exportProgressUpdated(Tonehaven::ExportSession*, double percent, const char*, const juce::StringArray&)
{
    m_exportProgressPercent = percent;
}
