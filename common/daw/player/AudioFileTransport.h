#pragma once
#include <atomic>
#include <cstdint>

#include "ITransport.h"
#include "tevo_juce/TJEListenerOwner.h"

class CAudioFileTransport;
class CDynamicControlParams;
class CMarker;

// What a transport tells its listeners; each notification does nothing unless overridden.
class CAudioFileTransportListener {
public:
    virtual ~CAudioFileTransportListener() = default;
    virtual void OnAudioFileTransportPaused(CAudioFileTransport* transport) {}
    virtual void OnAudioFileTransportPausedForBuffering(CAudioFileTransport* transport) {}
    virtual void OnAudioFileTransportPreBufferingStarted(CAudioFileTransport* transport) {}
    virtual void OnAudioFileTransportPreBufferingCompleted(CAudioFileTransport* transport) {}
    virtual void OnAudioFileTransportNextTrackOpened(CAudioFileTransport* transport) {}
    virtual void OnAudioFileTransportStopped(CAudioFileTransport* transport) {}
    virtual void OnAudioFileTransportErrorOccured(CAudioFileTransport* transport) {}
};

// The transport the host drives for every real-time object (file players, recorders, input
// monitors): its state, its listeners, and default answers for what an object does not do.
//
// The state is read by the audio thread and written by the control side (and by the audio
// thread when a preview ends), so it is an atomic. Listeners are added and removed on the
// control thread while the object's own threads do not notify (in practice: once, when the
// host sets the object up).
class CAudioFileTransport : public ITransport, public CTJEListenerOwner<CAudioFileTransportListener> {
public:
    enum State : int32_t {
        kStateStopped = 0,         // stopped or paused
        kStatePlaying = 1,
        kStateRecorderReady = 2,   // recorder ready, not writing
        kStateRecording = 3,       // recorder writing
        kStateFastForward = 4,     // skip search forward
        kStateRewind = 5,          // skip search backward
        kStatePlayingFrom = 6,     // play-from preview
        kStatePlayingTo = 7,       // play-to preview
        kStateMonitoring = 8,      // input monitor running
    };

    CAudioFileTransport() = default;
    ~CAudioFileTransport() override = default;

    virtual void FastForward() {}
    virtual void Rewind() {}
    virtual void PlayFrom() {}
    virtual void PlayTo() {}
    // Neither stopped (0) nor a recorder waiting (2).
    virtual bool IsPlaying() const;
    // State 0 at the start.
    virtual bool IsStopped() const;
    // The audio thread's entry: returns the frames delivered.
    virtual uint32_t Process(const float* const* input, float* const* output, uint32_t frames) = 0;
    // Both return the position in force afterwards.
    virtual double SetCurTimeSecond(double seconds) { return GetCurTimeSecond(); }
    virtual double SetCurPositionPercent(double percent) { return GetCurPositionPercent(); }
    virtual void SetContinuousPlayback(bool continuous) {}
    virtual int GetCurTrackIndex() const { return 0; }
    virtual void SetCurTrackIndex(int index) {}
    virtual bool IsPlayingFrom() const { return GetState() == kStatePlayingFrom; }
    // One value per channel, in dB.
    virtual void GetPeakLeveldB(float* levels) = 0;
    virtual bool IsClippedInternally(int channel) { return false; }
    virtual double GetCurTimeSecond() const = 0;
    virtual double GetBufferFilledPercent() = 0;
    virtual double GetCurPositionPercent() const = 0;
    virtual bool GetContinuousPlayback() const { return false; }
    virtual bool WantsNextSong() { return false; }
    virtual bool WantsPreviousSong() { return false; }
    virtual bool CanEjectCurrentSong() { return true; }
    virtual CMarker* GetMarkerPtr() = 0;
    virtual bool JumpToMarker(int index) { return false; }
    virtual bool JumpToNextMarker() { return false; }
    virtual bool JumpToPreviousMarker() { return false; }
    // 0 without markers, else the index of the last marker at or before the position (-1
    // before the first).
    virtual int GetCurrentMarkerIndex();
    virtual CDynamicControlParams* GetDynamicControlParamsPtr() { return nullptr; }

    // A recorder ready (2) or writing (3).
    bool IsRecording() const;
    void GetCurTime(int& hours, int& minutes, float& seconds) const;

    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }

protected:
    void SetState(int32_t state) { m_state.store(state, std::memory_order_release); }
    // Moves from `expected` to `state` only when no other thread changed it meanwhile.
    bool ChangeState(int32_t expected, int32_t state)
    {
        return m_state.compare_exchange_strong(expected, state, std::memory_order_acq_rel);
    }
    void NotifyStopped();
    void NotifyErrorOccured();

private:
    std::atomic<int32_t> m_state{kStateStopped};
};
