#include "THHost.h"

#include <algorithm>
#include <random>

#include "gfc/GfcPreferences.h"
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
#include "module/ParameterModules.h"

#include "file/SongRead.h"
#include "parameter/AudioRefreshParameters.h"
#include "parameter/module/SongListControlParameter.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

const char* const kPlayerStatus = "PlayerInformation/PlayerStatus";
const char* const kSpeedStatus = "PlayerInformation/PlayerSpeedStatus";
const char* const kFromToStatus = "PlayerInformation/FromToPlayStatus";
const char* const kRecorderStatus = "RecoderInformation/RecorderStatus";
const char* const kDacName = "TEVO 2ch 1bit Audio Device";

THParameter* Status(const char* address)
{
    if (!THParameterManager::hasInstance())
        return nullptr;
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

int ReadStatus(const char* address, int fallback)
{
    const THParameter* p = Status(address);
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}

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
const char* const kSelectedSongList = "SongListControl/SelectedSongList";

bool DeviceRunning(CTHAudioDeviceManager* devices)
{
    return devices != nullptr && devices->getCurrentDevice() != nullptr && devices->isRunning();
}

}  // namespace

CTHHost::CTHHost()
{
    m_devices = CTHAudioDeviceManager::getInstanceWithoutCreating();
    m_pcmPlayer = std::make_unique<CAudioFilePlayerPcmOutputX>(kNumChannels);
    m_dsdPlayer = std::make_unique<CAudioFilePlayerDsdOutputX>(kNumChannels);
    m_pcmRecorder = std::make_unique<CAudioFileRecorderPcmDynamicControl>(kNumChannels);
    m_dsdRecorder = std::make_unique<CAudioFileRecorderDsdDynamicControl>(kNumChannels);
    m_pcmMonitor = std::make_unique<CAudioFileInputMonitorPcmDynamicControl>(kNumChannels);
    m_dsdMonitor = std::make_unique<CAudioFileInputMonitorDsdDynamicControl>(kNumChannels);
    for (CAudioFileTransport* engine : std::initializer_list<CAudioFileTransport*>{
             m_pcmPlayer.get(), m_dsdPlayer.get(), m_pcmRecorder.get(), m_dsdRecorder.get(), m_pcmMonitor.get(),
             m_dsdMonitor.get()})
        engine->AddListener(this);
    m_pcmPlayer->SetHighQualityMode(true);
    m_currentTransport = m_pcmPlayer.get();
    updateContinuousPlayback();
    m_songReader = std::make_unique<CSongRead>();
    m_songReader->SetOutputBufferChannels(kNumChannels);
    if (m_devices != nullptr) {
        if (juce::AudioIODevice* device = m_devices->getCurrentDevice(); device != nullptr && m_devices->isRunning())
            audioDeviceAboutToStart(device);
        // setProcessor takes the callback lock: no block is inside the processor meanwhile.
        m_devices->setProcessor(this);
        m_devices->AddListener(this);
        juce::AudioIODevice* device = m_devices->getCurrentDevice();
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
    if (auto* power = PowerStateBroadcaster::getInstanceWithoutCreating())
        power->AddListener(this);
    listenToSongList(true);
}

CTHHost::~CTHHost()
{
    listenToSongList(false);
    if (auto* power = PowerStateBroadcaster::getInstanceWithoutCreating())
        power->RemoveListener(this);
    stopTimer();
    if (auto* volumes = DeviceChangeBroadcaster::_singletonInstance)
        volumes->removeMessageListener(this);
    if (auto* exports = Tonehaven::ExportManager::GetInstance())
        exports->RemoveListener(this);
    if (m_devices != nullptr && CTHAudioDeviceManager::getInstanceWithoutCreating() == m_devices) {
        m_devices->RemoveListener(this);
        // Under the callback lock, before any engine goes: no block reaches the host after this.
        m_devices->setProcessor(nullptr);
    }
    m_currentTransport = nullptr;
    m_pcmPlayer.reset();
    m_dsdPlayer.reset();
    m_pcmRecorder.reset();
    m_dsdRecorder.reset();
    m_pcmMonitor.reset();
    m_dsdMonitor.reset();
    m_songReader.reset();
    m_currentSong.reset();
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
    CAudioFileTransport* transport = m_currentTransport.load(std::memory_order_acquire);
    const bool play = transport != nullptr && m_audioOutputEnabled.load(std::memory_order_acquire) &&
                      numOutputs >= kNumChannels && numSamples > 0;
    if (play) {
        // Recorders and monitors read two input channels; with fewer they get none.
        transport->Process(numInputs >= kNumChannels ? inputs : nullptr, outputs, uint32_t(numSamples));
        for (int c = kNumChannels; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear(outputs[c], numSamples);
        return;
    }
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear(outputs[c], numSamples);
}

CAudioFilePlayerBase* CTHHost::getCurrentPlayer() const
{
    return dynamic_cast<CAudioFilePlayerBase*>(getCurrentTransport());
}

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

void CTHHost::ejectCurrentSong()
{
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        player->EjectInputFile();
    ejectSongFiles();
}

void CTHHost::ejectSongFiles()
{
    if (m_songReader)
        m_songReader->EjectAllFiles();
}

void CTHHost::unloadCurrentSong(bool wait)
{
    if (wait)
        waitUntilPlayerCanEjectCurrentSong(1000);
    const juce::ScopedLock lock(m_transportLock);
    ejectCurrentSong();
}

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
        const float limit = 20.0f * std::log10(1.0f / peak->value());
        result = std::min(result, limit);
    }
    return result;
}

bool CTHHost::loadCurrentSong()
{
    waitUntilPlayerCanEjectCurrentSong(1000);
    const juce::ScopedLock lock(m_transportLock);
    ejectCurrentSong();
    CAudioFilePlayerBase* player = getCurrentPlayer();
    if (m_currentSong == nullptr || player == nullptr)
        return false;
    if (!m_currentSong->loadSong(*m_songReader, true))
        return false;
    if (!player->SetPlayerInput(m_songReader.get())) {
        ejectSongFiles();
        return false;
    }
    TonehavenPlaylistRecord record;
    if (GetCurrentRecord(record)) {
        player->SetReplayGain(replayGainFor(ReadStatus(PreferencesParameter::kID_ReplayGain.c_str(), 0), record));
        refreshControls(record);
        refreshMarkers(record);
    } else {
        player->SetReplayGain(0.0f);
    }
    return true;
}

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

void CTHHost::updateContinuousPlayback()
{
    const bool continuous = m_repeat || m_playerMode != kOneSong;
    m_pcmPlayer->SetContinuousPlayback(continuous);
    m_dsdPlayer->SetContinuousPlayback(continuous);
}

void CTHHost::refreshVisibleIDs()
{
    m_playOrder.clear();
    if (m_currentPlaylist != nullptr)
        m_currentPlaylist->GetSortedIDs(m_playOrder, true);
}

void CTHHost::refreshShuffledIDs()
{
    m_shuffleOrder = m_playOrder;
    if (m_shuffleOrder.size() < 2)
        return;
    size_t k = 0;
    const auto current = std::find(m_shuffleOrder.begin(), m_shuffleOrder.end(), m_currentRecordID);
    if (m_currentRecordID != 0 && current != m_shuffleOrder.end()) {
        std::iter_swap(m_shuffleOrder.begin(), current);
        k = 1;
    }
    std::shuffle(m_shuffleOrder.begin() + std::ptrdiff_t(k), m_shuffleOrder.end(),
                 std::mt19937(unsigned(std::time(nullptr))));
}

void CTHHost::refreshPlayOrder(ParameterBase* parameter)
{
    auto* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
    if (m_currentPlaylist == nullptr || playlists == nullptr || playlists->getCurrentPlaylist() != m_currentPlaylist)
        return;
    refreshVisibleIDs();
    if (parameter != nullptr && (parameter == m_selectedSongList ||
                                 std::find(m_shuffleTriggers.begin(), m_shuffleTriggers.end(), parameter) !=
                                     m_shuffleTriggers.end()))
        refreshShuffledIDs();
}

bool CTHHost::waitUntilPlayerCanEjectCurrentSong(int milliseconds)
{
    const juce::ScopedLock lock(m_transportLock);
    CAudioFileTransport* transport = getCurrentTransport();
    if (transport == nullptr)
        return false;
    const auto start = std::chrono::steady_clock::now();
    bool can = transport->CanEjectCurrentSong();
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
    if (device == nullptr || getCurrentPlayer() == nullptr || device->getCurrentSampleRate() <= 0.0)
        return;
    if (device->getAvailableSampleRates().size() <= 1)
        m_synchronizeSampleRate = false;
    CAudioFilePlayerBase* player = device->getCurrentBitDepth() == 1
                                       ? static_cast<CAudioFilePlayerBase*>(m_dsdPlayer.get())
                                       : static_cast<CAudioFilePlayerBase*>(m_pcmPlayer.get());
    player->SetOutputSampleRate(float(device->getCurrentSampleRate()));
    CAudioFilePlayerBase* current = getCurrentPlayer();
    const double seconds = current->GetCurTimeSecond();
    const int status = GetPlayerStatus(), speed = GetPlayerSpeedStatus(), fromTo = GetFromToPlayStatus();
    {
        const juce::ScopedLock lock(m_transportLock);
        if (player != current) {
            const float volume = current->GetMasterVolume();
            waitUntilPlayerCanEjectCurrentSong(1000);
            current->EjectInputFile();
            ejectSongFiles();
            setCurrentTransport(player);
            player->SetMasterVolume(volume);
            loadCurrentSong();
        }
    }
    SetPlayerStatus(status);
    SetPlayerSpeedStatus(speed);
    SetFromToPlayStatus(fromTo);
    const juce::ScopedLock lock(m_transportLock);
    player->SetCurTimeSecond(seconds);
}

void CTHHost::timerCallback() { tickRateSwitch(); }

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
    postTransportMessage(0, type, 0);
}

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

namespace {
// A player's read error, handed from its reader thread to the host's message thread.
class TransportErrorMessage : public juce::Message {};
}  // namespace

void CTHHost::OnAudioFileTransportErrorOccured(CAudioFileTransport*)
{
    // The reader thread must not touch the statuses or the song reader, which the message
    // thread uses; the message loop delivers the error (and drops it if the host is gone).
    postMessage(new TransportErrorMessage());
}

void CTHHost::handleTransportError()
{
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
    ejectCurrentSong();
}

// ---- rates -----------------------------------------------------------------------------------

double CTHHost::validateAvailableDeviceSampleRate(double rate) const
{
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
    const double limit = name.contains(kDacName) ? 192000.0 : 384000.0;
    double best = 0.0;
    for (const double offered : rates)
        if (offered <= limit && offered > best)
            best = offered;
    return std::max(best, 44100.0);
}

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
    if (!m_rateSwitchPending || --m_rateSwitchCountdown > 0)
        return;
    if (CAudioFileTransport* transport = getCurrentTransport())
        transport->Stop();
    bool failed = false;
    if (m_devices != nullptr)
        failed = m_devices->setSampleRate(m_targetDeviceRate, true).isNotEmpty();
    m_audioOutputEnabled = true;
    if (m_devices != nullptr)
        if (auto* device = dynamic_cast<juce::TevoAudioIODevice*>(m_devices->getCurrentDevice()))
            device->SetMacMute(false);
    if (failed) {
        m_rateSwitchPending = false;
        SetPlayerStatus(kStopped);
        return;
    }
    commitStatus();
}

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
int CTHHost::GetPlayerSpeedStatus() const { return ReadStatus(kSpeedStatus, 0); }
int CTHHost::GetFromToPlayStatus() const { return ReadStatus(kFromToStatus, 0); }
void CTHHost::SetFromToPlayStatusParameter(int status) { WriteStatus(kFromToStatus, status); }
int CTHHost::GetRecorderStatus() const { return ReadStatus(kRecorderStatus, m_recorderStatus); }

void CTHHost::SetRecorderStatus(int status)
{
    m_recorderStatus = status;
    WriteStatus(kRecorderStatus, status);
}

void CTHHost::broadcastPlayerStatus(int status)
{
    CallListeners([&](CTHHostListener* l) { l->OnTHHostPlayerStatusChanged(this, status); });
}

void CTHHost::SetPlayerStatus(int status)
{
    if (status < kPlaying || status > kStopped)
        status = kStopped;
    if (status == kPlaying && m_currentRecordID == 0 && m_currentSongID == 0)
        status = kStopped;
    // With a device manager the device decides: none, or one not running, can only stop.
    if (status != kStopped && m_devices != nullptr && !DeviceRunning(m_devices))
        status = kStopped;
    // A song the reader does not hold is loaded now; one that cannot be loaded cannot play.
    if (status != kStopped && m_devices != nullptr && m_songReader->GetNumSections() == 0 && !loadCurrentSong())
        status = kStopped;
    m_playerStatus = status;
    WriteStatus(kPlayerStatus, status);
    if (m_devices != nullptr) {
        if (status == kPlaying && !m_rateSwitchPending) {
            juce::AudioIODevice* device = m_devices->getCurrentDevice();
            m_targetDeviceRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
            TonehavenPlaylistRecord record;
            if (GetCurrentRecord(record) && record.SampleRate > 0) {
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

void CTHHost::SetPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, bool shuffleAnew)
{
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
        if (getCurrentPlayer() == nullptr)
            setCurrentTransport(dsdDevice ? static_cast<CAudioFileTransport*>(m_dsdPlayer.get())
                                          : static_cast<CAudioFileTransport*>(m_pcmPlayer.get()));
    }
    TonehavenPlaylistRecord record;
    const bool found = playlist != nullptr && rowID != 0 && playlist->ReadRecord(&record, Poco::Int64(rowID));
    const bool changed = playlist != m_currentPlaylist || (found ? rowID : 0) != m_currentRecordID;
    m_currentPlaylist = playlist;
    m_currentRecordID = found ? rowID : 0;
    m_currentSongID = found ? record.SongID : 0;
    if (changed || !found)
        m_currentSong = found ? std::make_unique<Tonehaven::TrackInfo>(record, false) : nullptr;
    m_playOrder.clear();
    if (playlist != nullptr)
        playlist->GetSortedIDs(m_playOrder, false);
    if (shuffleAnew || m_shuffleOrder.size() != m_playOrder.size())
        refreshShuffledIDs();

    const bool loaded = found && loadCurrentSong();
    bool switchNeeded = false;
    double rate = 0.0;
    if (loaded && m_devices != nullptr && device != nullptr) {
        rate = deviceRateForSong(double(m_currentSong->getSampleRate()));
        switchNeeded = !m_devices->isCurrentSampleRateBestFor(rate);
    }
    if (switchNeeded) {
        startRateSwitch(rate);
    } else {
        if (auto* tevo = dynamic_cast<juce::TevoAudioIODevice*>(device))
            tevo->SetMacMute(false);
        m_audioOutputEnabled = true;
        if (m_rateSwitchPending)
            commitStatus();
        m_rateSwitchCountdown = 0;
    }
    if (!found)
        return;
    if (m_devices != nullptr) {
        // Waits paused; a song that cannot be loaded ends stopped.
        SetPlayerStatus(kPaused);
        return;
    }
    m_playerStatus = kPaused;
    WriteStatus(kPlayerStatus, kPaused);
    refreshControls(record);
    refreshMarkers(record);
}

void CTHHost::setSynchronizeSampleRate(bool on)
{
    m_synchronizeSampleRate = on;
    if (!on || m_currentSong == nullptr || m_devices == nullptr)
        return;
    const double rate = validateAvailableDeviceSampleRate(double(m_currentSong->getSampleRate()));
    m_devices->setSampleRate(rate, true);  // a refused rate leaves the device as it was
}

bool CTHHost::GetCurrentRecord(TonehavenPlaylistRecord& record) const
{
    if (m_currentPlaylist)
        return m_currentRecordID != 0 && m_currentPlaylist->ReadRecord(&record, Poco::Int64(m_currentRecordID));
    TonehavenPlaylist* library = Tonehaven::PlaylistManager::getInstance()->getLibraryPlaylist();
    return m_currentSongID != 0 && library && library->GetRecordWithSongID(m_currentSongID, &record);
}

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
    const juce::ScopedLock lock(m_transportLock);
    if (record.SampleRate == 0)
        return;
    std::vector<Poco::UInt64> positions;
    record.ColumnStringToDataArray(record.Markers, &positions);
    std::vector<double> seconds;
    for (const Poco::UInt64 position : positions)
        seconds.push_back(double(position) / double(record.SampleRate));
    if (m_transport && m_transport->IsFilePlayer())
        m_transport->SetMarkers(seconds);
    if (CAudioFilePlayerBase* player = getCurrentPlayer())
        if (CMarker* markers = player->GetMarkerPtr()) {
            markers->DeleteAll();
            for (const double time : seconds)
                markers->Add(time);
        }
}

void CTHHost::SetTransport(Transport* transport)
{
    const juce::ScopedLock lock(m_transportLock);
    m_transport = transport;
}

double CTHHost::GetCurTimeSecond() const
{
    const juce::ScopedLock lock(m_transportLock);
    return m_transport ? m_transport->GetCurTimeSecond() : 0.0;
}

bool CTHHost::SetCurTimeSecond(double seconds)
{
    const juce::ScopedLock lock(m_transportLock);
    if (!m_transport || !m_transport->IsFilePlayer())
        return false;
    m_transport->SetCurTimeSecond(seconds);
    return true;
}

void CTHHost::ReadPreferences()
{
    CGfcPreferences preferences;
    preferences.Open(MakerIds::PreferenceDomain("Tonehaven").c_str());
    m_connectedPXCONV7 = preferences.ReadInteger("ConnectedPXCONV7", 0) != 0;
    m_pxConv7SampleRate = preferences.ReadInteger("PXCONV7SampleRate", 5644800);
    m_pxConv7BufferSize = preferences.ReadInteger("PXCONV7BufferSize", 65536);
    m_connectedIloI = preferences.ReadInteger("ConnectedIloI", 0) != 0;
    m_iloISampleRate = preferences.ReadInteger("IloISampleRate", 11289600);
    m_iloIBufferSize = preferences.ReadInteger("IloIBufferSize", 65536);
}

void CTHHost::setIdealAudioDeviceSampleRate(double rate)
{
    m_idealAudioDeviceSampleRate = rate;
    juce::Logger::writeToLog("m_idealAudioDeviceSampleRate: " + juce::String(CTextUtil::ShortestDecimal(rate)));
}

// ---- messages, exports, sleep, volumes --------------------------------------------------------

void CTHHost::postTransportMessage(int kind, int first, int second)
{
    auto* payload = new CTHHostTransportMessage::Payload();
    payload->kind = kind;
    payload->first = first;
    payload->second = second;
    postMessage(new CTHHostTransportMessage(payload));
}

void CTHHost::handleMessage(const juce::Message& message)
{
    if (const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message)) {
        if (change->getKind() == 2 && m_exportingMode == 0)
            releaseFileIfCurrentlyUsed(change->getPath());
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

void CTHHost::exportAboutToStart(Tonehaven::ExportSession*)
{
    auto* exports = Tonehaven::ExportManager::GetInstance();
    if ((exports != nullptr && exports->getCurrentSessionClass() == Tonehaven::ExportManager::kDiscErase) ||
        m_exportingMode == 1)
        return;
    m_exportingMode = 1;
    SetPlayerStatus(kStopped);
    SetRecorderStatus(0);
    unloadCurrentSong(true);
    m_quitOnExportEnd = false;
    CallListeners([&](CTHHostListener* l) { l->OnTHHostModeChanged(this, 1); });
}

void CTHHost::exportEnded(Tonehaven::ExportSession*, bool)
{
    auto* exports = Tonehaven::ExportManager::GetInstance();
    if (exports != nullptr && exports->getCurrentSessionClass() == Tonehaven::ExportManager::kDiscErase)
        return;
    if (m_quitOnExportEnd) {
        ProcessControlParameter::aboutToQuit();
        return;
    }
    if (m_exportingMode == 0)
        return;
    m_exportingMode = 0;
    loadCurrentSong();
    SetPlayerStatus(kPaused);
    CallListeners([&](CTHHostListener* l) { l->OnTHHostModeChanged(this, 0); });
}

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

void CTHHost::systemDidResume(PowerStateBroadcaster*)
{
    if (m_devices != nullptr)
        if (auto* device = dynamic_cast<juce::TevoAudioIODevice*>(m_devices->getCurrentDevice()))
            device->SetMacMute(false);
}

bool CTHHost::isInsideVolume(const juce::String& volumePath, const juce::String& filePath)
{
    const juce::String volume = MiscUtil::convertToPrecomposedUnicode(volumePath).trimCharactersAtEnd("/");
    const juce::String file = MiscUtil::convertToPrecomposedUnicode(filePath);
    if (volume.isEmpty())
        return false;
    return file == volume || file.startsWith(volume + "/");
}

void CTHHost::releaseFileIfCurrentlyUsed(const juce::String& volumePath)
{
    TonehavenPlaylistRecord record;
    if (m_currentSong == nullptr || m_songReader->GetNumSections() == 0 || !GetCurrentRecord(record))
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
