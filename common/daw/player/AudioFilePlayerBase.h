#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "AudioFileTransport.h"
#include "DynamicControlForPlayer.h"
#include "Thread.h"
#include "file/Marker.h"

class CAudioPlayerInput;

// The common base of the file players: the play position, the transport logic (play, pause,
// stop, skip search, play-from and play-to previews, marker navigation, continuous playback)
// and the audio thread's entry Process. A concrete player supplies the reader thread (Run),
// the converter, the ring and the delivery of samples (ProcessPlay).
//
// The play position is seek origin + frames played since the seek / output rate. The concrete
// player restarts the count on each relocation (RestartPlayCount) and adds what its
// ProcessPlay delivered (AddFramesPlayed).
//
// Threads. Configuration and transport calls come from the control (message) thread; Process
// and what it calls run on the audio thread; the concrete player's reader thread fills its
// ring. State, positions, counters and flags are atomics. The audio thread never seeks and never
// notifies: when a preview ends it sets the state to 0 and leaves the seek and the "stopped"
// notification as a request, which the reader thread carries out (ServiceRequests, called from
// Run outside any lock that the seek takes).
class CAudioFilePlayerBase : public CThread, public CAudioFileTransport {
public:
    static constexpr int kStopTimeoutMs = 5000;
    static constexpr uint32_t kMinInputRate = 44100;
    static constexpr uint32_t kMaxInputRate = 11289600;
    static constexpr uint32_t kInitialInputRate = 2822400;
    static constexpr double kSkipHeardSeconds = 0.5;
    static constexpr double kSkipJumpSeconds = 3.0;
    static constexpr double kPreviewSeconds = 2.0;

    explicit CAudioFilePlayerBase(uint16_t numChannels);
    ~CAudioFilePlayerBase() override;

    // Sets buffering (silence until the concrete player has data) and starts the reader thread.
    int StartThread(int priority) override;
    // Ejects the current song first. Refuses (false, nothing stored) a null input and rates
    // outside 44100 … 11289600 Hz; otherwise sets the song up, goes to its start and starts the
    // reader thread. False also when the previous reader thread could not be stopped.
    virtual bool SetPlayerInput(CAudioPlayerInput* input);
    // Sets the ReplayGain back to 0 dB; with a song: state 0, stops the reader thread and
    // forgets the song (the caller owns it) and the markers. When the thread does not end
    // within the bound the song is kept (the thread may still read it) and false returned.
    virtual bool EjectInputFile();
    // The bound of a reader thread's stop (kStopTimeoutMs unless changed; tests of a reader
    // that never ends shorten it).
    void SetStopTimeoutMs(int ms) { m_stopTimeoutMs = ms; }
    // Returns the rate in force; the position goes back to the start.
    virtual float SetOutputSampleRate(float rate);

    void Play() override;
    void Pause() override;
    void Stop() override;
    void FastForward() override;
    void Rewind() override;
    void PlayFrom() override;
    void PlayTo() override;
    // The concrete relocation; it ends with the base part below. Returns the position reached.
    double SetCurTimeSecond(double seconds) override = 0;
    double SetCurPositionPercent(double percent) override;
    void SetContinuousPlayback(bool continuous) override;
    CDynamicControlParams* GetDynamicControlParamsPtr() override;
    double GetCurTimeSecond() const override;
    double GetCurPositionPercent() const override;
    void GetPeakLeveldB(float* levels) override;
    bool GetContinuousPlayback() const override;
    bool WantsNextSong() override;
    bool WantsPreviousSong() override;
    // Playing with the buffer below half full: background work should yield.
    virtual bool IsBusy();
    CMarker* GetMarkerPtr() override { return &m_marker; }
    bool JumpToMarker(int index) override;
    bool JumpToNextMarker() override;
    bool JumpToPreviousMarker() override;
    int GetCurrentMarkerIndex() override;
    uint32_t Process(const float* const* input, float* const* output, uint32_t frames) override;

    void SetReplayGain(float gaindB);
    void SetMasterVolume(float volumedB);
    float GetMasterVolume() const;
    // Stores the flag and rebuilds the converter (also when the flag did not change).
    void SetHighQualityMode(bool highQuality);
    bool GetHighQualityMode() const { return m_highQuality.load(std::memory_order_relaxed); }

    CAudioPlayerInput* GetPlayerInput() const { return m_input.load(std::memory_order_acquire); }
    uint32_t GetInputSampleRate() const { return m_inputRate.load(std::memory_order_relaxed); }
    float GetOutputSampleRate() const { return m_outputRate.load(std::memory_order_relaxed); }
    uint16_t GetNumChannels() const { return m_numChannels; }
    bool IsBuffering() const { return m_buffering.load(std::memory_order_acquire); }
    DynamicControlForPlayer* GetDynamicControl() const { return m_dynamicControl.get(); }

protected:
    // Supplied by the concrete player. ProcessPlay delivers up to `frames` frames from the
    // ring into the output (level chain applied), calls AddFramesPlayed with the count and
    // returns it.
    virtual uint32_t ProcessPlay(float* const* output, uint32_t frames) = 0;
    virtual uint32_t ProcessPlayFrom(float* const* output, uint32_t frames);
    virtual uint32_t ProcessPlayTo(float* const* output, uint32_t frames);
    virtual void SetupConverter(bool highQuality) = 0;
    virtual void FillSilence(float* const* output, uint32_t frames, uint32_t offset) = 0;
    virtual int GetThreadPriority() const = 0;
    virtual bool ReachedEndOfAudioFile() = 0;

    // The audio thread's block for the state in force, once the concrete player lets it sound:
    // play, skip search, the previews; any other state goes to ProcessOtherState.
    uint32_t ProcessState(float* const* output, uint32_t frames);
    // A state of the concrete player's own (silence here).
    virtual uint32_t ProcessOtherState(int32_t state, float* const* output, uint32_t frames);

    // Helpers for the concrete player.
    // Position = origin from now on, and skip search counts what is heard afresh from here
    // (relocation; any thread, while the audio thread cannot be inside AddFramesPlayed).
    void RestartPlayCount(double originSeconds);
    // Frames delivered by ProcessPlay (audio thread, inside the part of it that relocations
    // keep out of): the play count and, in skip search, its jumps (every 0.5 s heard the
    // position jumps 3 s forward or back) and the level chain's time.
    void AddFramesPlayed(uint32_t frames);
    // Skip search starts counting what is heard afresh: the first jump comes 0.5 s after this
    // (a player that starts fast forward or rewind itself calls it before the state changes,
    // so that a count left from earlier play makes no jump before its relocation).
    void ResetSkipCounter() { m_skipCounter.store(0, std::memory_order_relaxed); }
    void SetBuffering(bool buffering) { m_buffering.store(buffering, std::memory_order_release); }
    // Carries out what the audio thread asked for (the seek and the notification at the end
    // of a preview). Call from the reader thread, holding none of the locks a seek takes.
    // Returns true when there was something to do.
    bool ServiceRequests();
    // Stops the reader thread within the bound; false (reported) when it still runs.
    bool StopReaderThread();
    // Restarts the reader thread at the player's priority when a song is loaded.
    void RestartReaderThread();
    // Forgets the song without stopping anything: for the reader thread when the song cannot
    // be read any more (state 0 first; the caller still owns the song).
    void DropPlayerInput() { m_input.store(nullptr, std::memory_order_release); }

    std::unique_ptr<DynamicControlForPlayer> m_dynamicControl;  // created by the concrete player
    int m_stopTimeoutMs = kStopTimeoutMs;

private:
    enum Request : uint32_t { kRequestSeek = 1, kRequestNotifyStopped = 2 };

    uint32_t PreviewStep(float* const* output, uint32_t frames, bool playFrom);

    const uint16_t m_numChannels;
    std::atomic<CAudioPlayerInput*> m_input{nullptr};
    std::atomic<uint32_t> m_inputRate{kInitialInputRate};
    std::atomic<float> m_outputRate{44100.0f};
    std::atomic<uint32_t> m_skipCounter{0};
    std::atomic<double> m_seekOrigin{0.0};
    std::atomic<int64_t> m_framesPlayed{0};
    std::atomic<bool> m_buffering{true};
    std::atomic<bool> m_continuousPlayback{false};
    std::atomic<uint32_t> m_previewFramesLeft{0};
    std::atomic<double> m_previewOrigin{0.0};
    std::atomic<double> m_markerJumpTime{-1.0};
    std::atomic<bool> m_highQuality{false};
    // Requests from the audio thread.
    std::atomic<uint32_t> m_requests{0};
    std::atomic<double> m_requestedSeek{0.0};
    CMarker m_marker;  // control thread
};
