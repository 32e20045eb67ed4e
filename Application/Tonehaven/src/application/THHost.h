#pragma once
// The host of the players: it owns the real-time engines (a PCM and a DSD player, recorder and
// input monitor, one of which is the current transport), is the audio device manager's
// processor and listener, chooses the device rate for a song and the player for a starting
// device, follows exports, sleep and unmounting volumes, and keeps which song of which
// playlist is current with its play-order lists.
//
// The audio thread reads the current transport and the output flag atomically and only inside
// the device manager's callback lock, under which the transport is swapped: no block ever runs
// on a half-switched or deleted engine. The rest of the host is used on the message thread
// (the song library posts its requests there), except the status setters, which the
// parameter job thread and the engines' threads call too.
//
// The current song (playlist, row, song model and the song reader that holds its files) has
// one owner, the song lock: every change of it (a click on the job thread, the end of a song on
// the message thread, skips, loads and ejects) runs whole under it, and so does every read of
// the reader. A change made on another thread than the message thread holds the message thread
// first (parts of a change wait for it anyway), so the order is always: message thread, song
// lock, transport lock, callback lock. The message thread's timer only tries the song lock: a
// song's end met while a reader holds it is handled a tick later.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <Poco/Types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "parameter/ParameterBase.h"
#include "PowerStateBroadcaster.h"
#include "TJEListenerOwner.h"
#include "TJESingleton.h"
#include "TonehavenPlaylistRecord.h"
#include "daw/player/AudioFileTransport.h"
#include "devices/THAudioDeviceManagerListener.h"
#include "export/ExportSession.h"
#include "models/WaveformRepository.h"

class TonehavenPlaylist;
class CTHAudioDeviceManager;
class CAudioFilePlayerBase;
class CAudioFilePlayerPcmOutputX;
class CAudioFilePlayerDsdOutputX;
class CAudioFileRecorderPcmDynamicControl;
class CAudioFileRecorderDsdDynamicControl;
class CAudioFileInputMonitorPcmDynamicControl;
class CAudioFileInputMonitorDsdDynamicControl;
class CTHHost;
class CSongRead;
class CAudioFileWriteBase;
namespace Tonehaven {
class TrackInfo;
}

// Who follows the host.
class CTHHostListener {
public:
    virtual ~CTHHostListener() = default;
    virtual void OnTHHostCurPlayTrackChanged(CTHHost*, int trackIndex) {}
    virtual void OnTHHostPlayerStatusChanged(CTHHost*, int status) {}
    virtual void OnTHHostCurTimeChanged(CTHHost*) {}
    virtual void OnTHHostModeChanged(CTHHost*, int exportingMode) {}
    virtual bool currentSongCanBeChanged(CTHHost*) { return true; }
};

// A request to the host's message thread: kind 0 sets the from/to-play status to `second`,
// kind 3 tells the listeners the current track index `second`. The message owns its payload.
class CTHHostTransportMessage : public juce::Message {
public:
    struct Payload {
        int kind = 0;
        int first = 0;
        int second = 0;
        std::string text;
    };
    explicit CTHHostTransportMessage(Payload* payload) : m_payload(payload) {}
    ~CTHHostTransportMessage() override { delete m_payload; }
    Payload* getPayload() const { return m_payload; }

private:
    Payload* m_payload;
};

class CTHHost : public CTHAudioDeviceManagerListener,
                public CTJESingleton<CTHHost>,
                public CTJEListenerOwner<CTHHostListener, juce::DummyCriticalSection>,
                public CTHAudioDeviceManagerProcessor,
                public CAudioFileTransportListener,
                public Tonehaven::ExportSessionListener,
                public juce::MessageListener,
                public juce::Timer,
                public PowerStateListener,
                public ParameterBase::Listener,
                public Tonehaven::WaveformRepository::Listener {
public:
    static constexpr int kNumChannels = 2;
    static constexpr double kFirstDsdRate = 2822400.0;
    // The device-change broadcaster's tag of the host's messages.
    static constexpr int kDeviceChangeMessageTag = 1;
    // The ticks of the 50 ms timer a rate switch waits with the output muted.
    static constexpr int kRateSwitchTicks = 20;
    enum PlayerStatus { kPlaying = 0, kPaused = 1, kStopped = 2 };
    // 0 one song, 1 the list in order, 2 the list shuffled.
    enum ePlayerMode { kOneSong = 0, kListInOrder = 1, kShuffled = 2 };

    // What plays the current song: its play position, and for a file player its markers and
    // level controls.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual double GetCurTimeSecond() const = 0;
        virtual bool IsFilePlayer() const { return true; }
        virtual void SetCurTimeSecond(double seconds) = 0;
        virtual void SetMarkers(const std::vector<double>& seconds) {}
        virtual void SetControls(const TonehavenPlaylistRecord& record) {}
        // True while playback needs the machine (background work then waits).
        virtual bool IsBusy() const { return false; }
    };

    // 0 playing, 1 paused, 2 stopped.
    int GetPlayerStatus() const;
    // 0 plays the current song (none: stays stopped), 1 pauses, 2 stops.
    void SetPlayerStatus(int status);

    // Stops (player and recorder), then makes the row of the playlist the current song without
    // playing it (paused); a null playlist or a row ID of 0, or a row the playlist lacks,
    // leaves no current song (stopped, "SongListControl/CurrentSong" -1). A new playlist
    // refreshes the visible and shuffled IDs; a new song with shuffleAnew in mode 2 reshuffles.
    // The record's link error is written back only when it changed. True when the song loaded.
    bool SetPlayerCurrentSong(TonehavenPlaylist* playlist, Poco::UInt64 rowID, bool shuffleAnew);
    // The current song's row: from the current playlist by row ID, else from the library by
    // song ID; false when there is no current song or it cannot be read.
    bool GetCurrentRecord(TonehavenPlaylistRecord& record) const;

    // Applies the record's gain, balance, fades, DC cut, phono curve and phase inversion to
    // the playing song.
    void refreshControls(const TonehavenPlaylistRecord& record);
    // For a file player: its markers become the record's, in seconds at the record's rate.
    void refreshMarkers(const TonehavenPlaylistRecord& record);

    // Opens the current song's files in the song reader and gives them to the current player
    // with the song's ReplayGain, controls and markers; false without a song model or a
    // player, or when the files cannot be opened. Whatever was loaded is ejected first.
    bool loadCurrentSong();
    // Ejects the song from the current player and the reader (after waiting up to 1 s for the
    // player to let go, with wait).
    void unloadCurrentSong(bool wait);
    // The gain (dB) a song plays with: "Preferences/ReplayGain" 1 takes the track values, 2
    // the album values, anything else none; a stored peak limits the gain to full scale.
    static float replayGainFor(int mode, const TonehavenPlaylistRecord& record);
    // The reader is changed under the song lock: hold it while using the reader.
    CSongRead* getSongReader() const { return m_songReader.get(); }
    // The current song model, kept alive for the caller even when another song becomes current
    // meanwhile; null without one. Takes no lock (any thread, under any lock).
    std::shared_ptr<Tonehaven::TrackInfo> getCurrentSongModel() const;
    // The lock of the current song (recursive).
    juce::CriticalSection& getSongLock() const { return m_songLock; }

    // The master volume of the current player, or the gain of a current recorder or monitor;
    // the caller's scale, passed on unchanged.
    void SetMasterVolume(float value);
    void setPlayerMode(ePlayerMode mode);
    ePlayerMode getPlayerMode() const { return m_playerMode.load(); }
    void setRepeat(bool on);
    bool getRepeat() const { return m_repeat; }
    // Both players play on at a song's end (and ask for the next one) with repeat or a list
    // mode; otherwise they stop there.
    void updateContinuousPlayback();

    // The song list's parameters re-sort the play order (and re-shuffle it for a new list,
    // song count or search) while the host's playlist is the one shown.
    void ParameterValueChanged(ParameterBase* parameter) override { refreshPlayOrder(parameter); }
    void ParameterExecuted(ParameterBase* parameter) override { refreshPlayOrder(parameter); }
    void refreshPlayOrder(ParameterBase* parameter);
    void refreshVisibleIDs();
    // A permutation of the visible IDs with the current song first (one generator per host).
    void refreshShuffledIDs();
    // Makes the shuffles repeatable (tests); the generator is otherwise seeded once at random.
    void setShuffleSeed(uint32_t seed);
    // The parameters the host listens to: those that re-sort and those that also re-shuffle.
    const std::vector<ParameterBase*>& getOrderTriggers() const { return m_orderTriggers; }
    const std::vector<ParameterBase*>& getShuffleTriggers() const { return m_shuffleTriggers; }

    TonehavenPlaylist* GetCurrentPlaylist() const { return m_currentPlaylist; }
    Poco::UInt64 GetCurrentRecordID() const { return m_currentRecordID; }
    Poco::UInt64 GetCurrentSongID() const { return m_currentSongID; }
    // Row IDs of the current playlist as the song list shows them (the visible IDs), in the
    // shuffled order, and in the order songs follow each other (shuffled in mode 2). Copies:
    // the lists change on the parameter job thread.
    std::vector<Poco::UInt64> GetPlayOrderList() const;
    std::vector<Poco::UInt64> GetShufflePlayOrderList() const;
    std::vector<Poco::UInt64> getPlayOrder() const;

    // Moves to the next (forward) or previous song of the play order, or count steps
    // (wrapping) for a count other than 0; with skipUnplayable songs that cannot be loaded are
    // passed over. The player and speed statuses stay; when no song loads the transport and
    // the recorder stop. False without a player, with an empty order, or at the last song
    // going forward without repeat.
    bool SkipSong(bool forward, bool skipUnplayable, int count);
    bool SkipNext(bool skipUnplayable) { return SkipSong(true, skipUnplayable, 0); }
    bool SkipBack(bool skipUnplayable) { return SkipSong(false, skipUnplayable, 0); }
    // Scrolls the shown song list ("SongListControl/LineOffset") so that the current song is
    // inside its window ("SongListControl/WindowSize").
    void adjustCurSongOnSongList();
    // "SongListControl/CurrentSong" := the current song's row in the shown list, -1 when the
    // shown list does not hold it: the list and the player agree on the current song.
    void showCurrentSongOnList();
    // The command table's flags: list empty, songs selected, not exporting, paused, playing a
    // song, stoppable, at the last song, at the start of the first song (the last two only
    // when the list does not wrap).
    void GetBits(bool* listEmpty, bool* anySelected, bool* notExporting, bool* paused, bool* playingSong,
                 bool* stoppable, bool* atLastSong, bool* atStartOfFirstSong) const;

    // Collects the current song's files whose peak files are not complete yet; the song
    // information refreshes its waveform images once, after the last of them.
    void checkWaveforms();
    // Any thread (the one that wrote the waveform row).
    void waveformGenerated(Poco::UInt64 id) override;
    std::set<Poco::UInt64> getPendingWaveformIDs() const;

    // The command table's capture and marker conditions, read under the transport lock: the
    // current transport is a recorder that stands by or records, or an input monitor; the
    // current player has no marks (or there is no player), its position is 0 or less (or there
    // is no player), its position is at or after the last mark (or there is no mark).
    void GetCaptureState(bool* recording, bool* monitoring) const;
    void GetMarkerState(bool* noMarks, bool* atStart, bool* atLastMark) const;

    // --- Seeking, position and markers ---------------------------------------------------------

    // One jog unit in seconds (the single-precision constant).
    static constexpr float kJogUnitSeconds = 0.1f;
    // Within this time of a song's start the previous point is the previous song.
    static constexpr float kPreviousSongSeconds = 0.8f;
    // Moves by amount jog units; in mode 0 or with stayInSong within the song, otherwise on
    // into the next song's start or the previous song's end. Landing after 0 while stopped
    // leaves the player paused.
    void SkipByWheel(double amount, bool stayInSong);
    void SkipByTimeBar(double fraction);
    void SetSkipByIdleLoop(bool on);
    // Kind 2 the time bar's drag value (fraction), kind 1 the jog wheel's (units).
    double SetDraggingValue(double value, int kind);
    // The position shown: the export's while exporting, else by the dragging source.
    void GetCurTime(int* hours, int* minutes, float* seconds);
    float GetCurTimeBarPosition();
    // Marker jumps act only in the edit view.
    bool JumpToNextMarker();
    bool JumpToPreviousMarker();
    bool jumpToNextPoint();
    bool jumpToPreviousPoint();
    bool canDivide() const;
    bool canDivideAtMarks() const;
    // 0 none, 1 jog wheel, 2 time bar; written by the modules that drag.
    int m_draggingSource = 0;
    // The controls last applied by refreshControls.
    const TonehavenPlaylistRecord& GetAppliedControls() const { return m_controls; }

    // The memory of the maker's USB devices, read from the preferences: whether each was
    // opened once, and the rate and buffer size it opens with.
    void ReadPreferences();
    bool GetConnectedPXCONV7() const { return m_connectedPXCONV7; }
    void SetConnectedPXCONV7(bool connected) { m_connectedPXCONV7 = connected; }
    int GetPXCONV7SampleRate() const { return m_pxConv7SampleRate; }
    int GetPXCONV7BufferSize() const { return m_pxConv7BufferSize; }
    bool GetConnectedIloI() const { return m_connectedIloI; }
    void SetConnectedIloI(bool connected) { m_connectedIloI = connected; }
    int GetIloISampleRate() const { return m_iloISampleRate; }
    int GetIloIBufferSize() const { return m_iloIBufferSize; }
    // The rate and buffer size each device opens with next time (stored by WritePreferences).
    void SetPXCONV7SampleRate(int rate) { m_pxConv7SampleRate = rate; }
    void SetPXCONV7BufferSize(int frames) { m_pxConv7BufferSize = frames; }
    void SetIloISampleRate(int rate) { m_iloISampleRate = rate; }
    void SetIloIBufferSize(int frames) { m_iloIBufferSize = frames; }
    // The PCM player's high-quality conversion; true when the mode changed.
    bool setHighQualityMode(bool on);
    bool getHighQualityMode() const;

    // The device rate the players should prefer; logged.
    void setIdealAudioDeviceSampleRate(double rate);
    double getIdealAudioDeviceSampleRate() const { return m_idealAudioDeviceSampleRate; }

    // 0 stop, 1 standby, 2 recording, 3 input monitor.
    // Kept in "RecoderInformation/RecorderStatus" (the member only without a registry).
    int GetRecorderStatus() const;
    // Sets the status, then: 0 stops whatever runs, makes the player current and closes the
    // output file (removed when empty); 1 pauses and 2 starts the recorder; 3 stops a
    // recorder (closing its file) and (re)starts the input monitor at the device's rate.
    void SetRecorderStatus(int status);
    // True on the thread inside SetRecorderStatus while it writes the status parameter.
    static bool isWritingRecorderStatus();
    // Makes the recorder current and gives it a new output file of 2 channels; false without
    // a device, without a device rate or when the writer cannot be made.
    bool setRecorderOutputFile(const juce::String& path, const char* formatId, unsigned int sampleRate,
                               unsigned short bitsPerSample, double maxSeconds);
    // Closes the output file, removing it when nothing was written.
    void closeOrDeleteOutputFile();
    CAudioFileWriteBase* getRecorderOutputFile() const { return m_recorderOutputFile.get(); }
    // The phono curve of both recorders and both input monitors, in that order.
    void SetInputPhonoEQ(int type);

    // --- Engines and the audio path ----------------------------------------------------------

    CAudioFilePlayerPcmOutputX* getPcmPlayer() const { return m_pcmPlayer.get(); }
    CAudioFilePlayerDsdOutputX* getDsdPlayer() const { return m_dsdPlayer.get(); }
    CAudioFileRecorderPcmDynamicControl* getPcmRecorder() const { return m_pcmRecorder.get(); }
    CAudioFileRecorderDsdDynamicControl* getDsdRecorder() const { return m_dsdRecorder.get(); }
    CAudioFileInputMonitorPcmDynamicControl* getPcmMonitor() const { return m_pcmMonitor.get(); }
    CAudioFileInputMonitorDsdDynamicControl* getDsdMonitor() const { return m_dsdMonitor.get(); }
    // The engine the audio blocks go to.
    CAudioFileTransport* getCurrentTransport() const { return m_currentTransport.load(std::memory_order_acquire); }
    // The current transport as a file player, or null (a recorder or an input monitor).
    CAudioFilePlayerBase* getCurrentPlayer() const;
    // Makes the engine current, inside the device manager's callback lock.
    void setCurrentTransport(CAudioFileTransport* transport);
    // False while a device-rate switch is pending: the blocks are silent.
    bool isAudioOutputEnabled() const { return m_audioOutputEnabled.load(std::memory_order_acquire); }

    void audioDeviceIOCallback(const float** inputs, int numInputs, float** outputs, int numOutputs,
                               int numSamples) override;
    // The DSD player when the device runs at bit depth 1, else the PCM one; it gets the
    // device's rate, and becomes current with the master volume and the play position of the
    // one before. A device offering a single rate switches rate synchronisation off.
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    // The DSD player is told that no block will come any more, so that it never waits for one
    // (its fades and ejects would otherwise wait on a device that is gone).
    void audioDeviceStopped() override;
    void audioDeviceReopenFailed() override;

    void OnAudioFileTransportStopped(CAudioFileTransport* transport) override;
    // A read error (on the player's reader thread) is posted to the message thread, where the
    // player and the recorder stop and the song is ejected.
    void OnAudioFileTransportErrorOccured(CAudioFileTransport* transport) override;

    // --- Device rates ------------------------------------------------------------------------

    // An offered rate stays; otherwise the highest offered rate up to 192000 on the maker's
    // "TEVO 2ch 1bit Audio Device" (384000 on others), not below 44100; 44100 when the device
    // offers none.
    double validateAvailableDeviceSampleRate(double rate) const;
    // The device rate a song of that rate plays at: without synchronisation a PCM song at the
    // user's rate, a DSD song at its own only when the user's rate is a DSD rate.
    double deviceRateForSong(double songRate) const;
    // On with a current song: the device switches to the song's rate at once.
    void setSynchronizeSampleRate(bool on);
    bool getSynchronizeSampleRate() const { return m_synchronizeSampleRate; }
    // Mutes the device and silences the output for kRateSwitchTicks timer ticks before the rate
    // is set; meanwhile status requests change only the parameters.
    void startRateSwitch(double rate);
    bool isRateSwitchPending() const { return m_rateSwitchPending.load(); }
    int getRateSwitchCountdown() const { return m_rateSwitchCountdown; }
    double getTargetDeviceRate() const { return m_targetDeviceRate; }
    // One timer tick of a pending switch; at its end the device rate is set and the stored
    // statuses applied (commitStatus).
    void tickRateSwitch();
    // Applies the stored statuses to the player after a rate switch.
    void commitStatus();

    // --- Statuses kept in the parameters ------------------------------------------------------

    int GetPlayerSpeedStatus() const;
    int GetFromToPlayStatus() const;
    void SetFromToPlayStatusParameter(int status);
    // Nothing without a player. Stopped with a speed: pauses; playing (no switch pending):
    // rewind, fast forward or play; paused: only the status (the timer moves the position).
    void SetPlayerSpeedStatus(int speed);
    // Nothing without a player or for the status it has. Starts play-from (1) or play-to (2),
    // speed back to 0; the status returns to 0 on the message thread.
    void SetFromToPlayStatus(int type);

    // The two level meters' values in dB (-200 for none).
    const std::vector<double>& getLevelMeterValues() const { return m_levelMeters; }
    // The clip state last published: 0 none, 1 above 0 dB, 2 clipped (+3 dB or inside).
    int getClipState() const { return m_clipState; }
    // One tick of a meter: a rise shows at once, a fall drops 1.5 dB from -6 dB up and 3 dB
    // below; under -50 dB the meter shows no signal (-200).
    static double nextMeterValue(double stored, double peak);
    static int clipStateFor(float left, float right, bool clippedLeft, bool clippedRight);
    // Takes the levels of the export session or of the transport and publishes the meters.
    void updateLevelAndClip();
    // Every 50 ms on the message thread: meters, position, recording time, paused scrubbing,
    // the end of a song and the end of a rate switch.
    void timerCallback() override;
    // The end of a song reported by the player (continuous playback): the next or previous
    // song by the player mode and repeat.
    void followSongEnd();

    // --- Preferences ---------------------------------------------------------------------------

    // Writes the player and device settings (all synchronised, so that a crash keeps them).
    void WritePreferences();
    // Selects the stored song list ("RecentTHPlayListKey"), list 0 when it is out of range.
    void readRecentTHPlaylistIndex();
    void writeRecentTHPlaylistIndex();
    void readRecentReplayGain();
    // The meters' hold times live with the level meter module, which the job thread changes
    // while the meter timer reads them.
    int getPeakHoldPeakLevel() const;
    void setPeakHoldPeakLevel(int ms);
    int getPeakHoldClipIndicator() const;
    void setPeakHoldClipIndicator(int ms);
    bool getAutoUpdate() const { return m_autoUpdate; }
    void setAutoUpdate(bool on) { m_autoUpdate = on; }

    // --- Deferred playlist rename --------------------------------------------------------------

    // Renames the current playlist to "SideBar/RenamePlaylist" once the name has stood still
    // for its delay (each start restarts it, so the last name wins).
    class CTHHostPlaylistAction : public juce::Timer {
    public:
        static constexpr int kDelayMilliseconds = 200;
        ~CTHHostPlaylistAction() override = default;
        // Starts (or restarts) the delay for the playlist shown now: should another playlist
        // be current when it fires (this one removed meanwhile), nothing is renamed.
        void start();
        void timerCallback() override;

    private:
        TonehavenPlaylist* m_target = nullptr;
    };
    CTHHostPlaylistAction* getPlaylistAction() const { return m_playlistAction.get(); }

    // --- Messages, exports, sleep, volumes ------------------------------------------------------

    void handleMessage(const juce::Message& message) override;
    // Posts a request to the host's message thread.
    void postTransportMessage(int kind, int first, int second);
    void exportAboutToStart(Tonehaven::ExportSession*) override;
    void exportEnded(Tonehaven::ExportSession*, bool failedOrCancelled) override;
    void exportProgressUpdated(Tonehaven::ExportSession*, double percent, const char*, const juce::StringArray&) override;
    int getExportingMode() const { return m_exportingMode; }
    void setQuitOnExportEnd(bool quit) { m_quitOnExportEnd = quit; }
    void systemWillSuspend(PowerStateBroadcaster*) override;
    void systemDidResume(PowerStateBroadcaster*) override;
    // Stops and ejects the current song when one of its files is the path or lies inside it.
    void releaseFileIfCurrentlyUsed(const juce::String& volumePath);
    // Whether the file is the volume path itself or lies inside that folder ("/v/disk" holds
    // "/v/disk/a.wav", not "/v/disk2/a.wav").
    static bool isInsideVolume(const juce::String& volumePath, const juce::String& filePath);
    // Waits (polling every 50 ms) until the current transport can eject its song, the limit
    // passes (none for 0 or less) or the device stops; the last answer.
    bool waitUntilPlayerCanEjectCurrentSong(int milliseconds);

    // The stand-in transport of the song library's tests (not owned; null for none); the
    // engines above are the real ones.
    void SetTransport(Transport* transport);
    // The transport's time (the stand-in's when set); 0 without one.
    double GetCurTimeSecond() const;
    // Moves a file player (the stand-in when set); false without one.
    bool SetCurTimeSecond(double seconds);
    // Whether the transport is a file player that reports itself busy. Inline: background
    // work of other libraries asks it between blocks.
    bool IsFilePlayerBusy() const
    {
        const juce::ScopedLock lock(m_transportLock);
        if (m_transport)
            return m_transport->IsFilePlayer() && m_transport->IsBusy();
        return isEnginePlayerBusy();
    }

private:
    friend class CTJESingleton<CTHHost>;
    CTHHost();
    ~CTHHost() override;

    bool isEnginePlayerBusy() const;
    bool isDsdDevice() const;
    double currentDeviceRate() const;
    // The player, recorder or monitor of the device's kind (DSD at bit depth 1).
    CAudioFileTransport* playerForDevice() const;
    CAudioFileTransport* recorderForDevice() const;
    CAudioFileTransport* monitorForDevice() const;
    bool isRecorder(CAudioFileTransport* transport) const;
    bool isMonitor(CAudioFileTransport* transport) const;
    // The current song's total time in seconds (0 without a song).
    double songTotalSeconds() const;
    double playerTimeSeconds() const;
    void stopListeningToWaveforms();
    void refreshAfterSongChange();
    void handleTransportError();
    void ejectCurrentSong();
    void broadcastPlayerStatus(int status);
    void ejectSongFiles();
    void listenToSongList(bool listen);

    CTHAudioDeviceManager* m_devices = nullptr;
    std::unique_ptr<CAudioFilePlayerPcmOutputX> m_pcmPlayer;
    std::unique_ptr<CAudioFilePlayerDsdOutputX> m_dsdPlayer;
    std::unique_ptr<CAudioFileRecorderPcmDynamicControl> m_pcmRecorder;
    std::unique_ptr<CAudioFileRecorderDsdDynamicControl> m_dsdRecorder;
    std::unique_ptr<CAudioFileInputMonitorPcmDynamicControl> m_pcmMonitor;
    std::unique_ptr<CAudioFileInputMonitorDsdDynamicControl> m_dsdMonitor;
    // Read by the audio thread; written inside the device manager's callback lock.
    std::atomic<CAudioFileTransport*> m_currentTransport{nullptr};
    std::atomic<bool> m_audioOutputEnabled{true};
    std::atomic<bool> m_rateSwitchPending{false};
    int m_rateSwitchCountdown = 0;
    double m_targetDeviceRate = 44100.0;
    bool m_synchronizeSampleRate = false;
    // The current song's owner lock; see the top of this file.
    mutable juce::CriticalSection m_songLock;
    std::unique_ptr<CSongRead> m_songReader;
    // Replaced under the song lock; read without it.
    std::atomic<std::shared_ptr<Tonehaven::TrackInfo>> m_currentSong;
    std::atomic<ePlayerMode> m_playerMode{kListInOrder};
    bool m_repeat = false;
    ParameterBase* m_selectedSongList = nullptr;
    std::vector<ParameterBase*> m_orderTriggers;
    std::vector<ParameterBase*> m_shuffleTriggers;
    int m_exportingMode = 0;
    bool m_quitOnExportEnd = false;
    std::vector<double> m_levelMeters{-200.0, -200.0};

    int m_playerStatus = kStopped;
    // Written on the message thread, read by the parameter job thread too.
    std::atomic<TonehavenPlaylist*> m_currentPlaylist{nullptr};
    std::atomic<Poco::UInt64> m_currentRecordID{0};
    std::atomic<Poco::UInt64> m_currentSongID{0};
    // The visible and shuffled IDs; written on the message and parameter job threads. Each
    // list is replaced whole, never changed in place, so a reader keeps a consistent snapshot
    // without copying a whole library's IDs.
    using OrderList = std::shared_ptr<const std::vector<Poco::UInt64>>;
    OrderList visibleOrder() const;
    OrderList currentOrder() const;
    mutable std::mutex m_orderLock;
    OrderList m_playOrder = std::make_shared<const std::vector<Poco::UInt64>>();
    OrderList m_shuffleOrder = std::make_shared<const std::vector<Poco::UInt64>>();
    std::mt19937 m_shuffleRandom;
    mutable std::mutex m_waveformLock;
    std::set<Poco::UInt64> m_pendingWaveformIDs;
    bool m_listeningToWaveforms = false;
    double m_jogWheelDragValue = 0.0;
    double m_timeBarDragValue = 0.0;
    float m_lastTimeBarPosition = 0.0f;
    double m_exportProgressPercent = 0.0;
    std::unique_ptr<CAudioFileWriteBase> m_recorderOutputFile;
    TonehavenPlaylistRecord m_controls;
    bool m_connectedPXCONV7 = false;
    int m_pxConv7SampleRate = 5644800;
    int m_pxConv7BufferSize = 65536;
    bool m_connectedIloI = false;
    int m_iloISampleRate = 11289600;
    int m_iloIBufferSize = 65536;
    double m_idealAudioDeviceSampleRate = 0.0;
    bool m_autoUpdate = true;
    int m_clipState = 0;
    std::unique_ptr<CTHHostPlaylistAction> m_playlistAction;
    int m_recorderStatus = 0;
    mutable juce::CriticalSection m_transportLock;
    Transport* m_transport = nullptr;
};
