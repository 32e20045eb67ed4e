#pragma once
#include <cstdint>
#include <vector>

// The recording application's transports: the recorder, the player and the input meter that
// the audio callback drives, the events they report, and their positions.
//
// Every count of this interface is in 1-bit DSD samples per channel. At the DSD rates the
// device layer passes packed DSD in the callback's channel arrays although they are typed as
// floats: a block of n samples is n / 8 bytes of each array, the earliest sample in the most
// significant bit. DsdBytes and DsdBlockBytes say so in one place.

// A position or a length in samples.
class AudioTime {
public:
    AudioTime() = default;
    explicit AudioTime(int64_t samples) : m_position(samples) {}
    virtual ~AudioTime() = default;

    int64_t m_position = 0;
};

class AudioTransport;

// Told of a transport's events. Listeners are not owned and outlive the transport; they may be
// called on the audio thread, the message thread or a transport's worker thread.
class AudioTransportListener {
public:
    virtual void OnAudioTransportPreBufferingStarted(AudioTransport* transport) {}
    virtual void OnAudioTransportPreBufferingCompleted(AudioTransport* transport) {}
    virtual void OnAudioTransportPaused(AudioTransport* transport) {}
    virtual void OnAudioTransportStopped(AudioTransport* transport) {}
    virtual void OnAudioTransportRecordingDropped(AudioTransport* transport) {}
    // The take's files could not store what was recorded (a failed or short write, a writer
    // stuck in its output): the recording ended with what was written.
    virtual void OnAudioTransportStorageFailed(AudioTransport* transport) {}

protected:
    ~AudioTransportListener() = default;  // not deleted through this interface
};

class AudioTransport {
public:
    using Event = void (AudioTransportListener::*)(AudioTransport*);

    AudioTransport() = default;
    virtual ~AudioTransport() = default;
    AudioTransport(const AudioTransport&) = delete;
    AudioTransport& operator=(const AudioTransport&) = delete;

    // One device block of n samples per channel, on the audio thread.
    virtual unsigned Process(float** inputs, float** outputs, unsigned n) = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
    virtual bool IsPlaying() { return false; }
    virtual bool IsRecording() { return false; }
    virtual bool IsStopped() = 0;
    virtual void SetCurTime(const AudioTime& time) {}
    virtual AudioTime GetCurTime() = 0;
    virtual AudioTime GetTotalTime() = 0;
    // Whether the meters subtract the measured DC offset.
    virtual void RemoveDCFromPeakMeter(bool remove) { m_removeDc = remove; }
    // Writes one level in dB per channel of the transport into levels, nothing beyond.
    virtual void GetPeakLeveldB(float* levels) = 0;
    // How full the transport's ring is, 0 ... 100.
    virtual double GetBufferFilledPercent() = 0;

    // Appends a listener; called while no callback uses the transport.
    void AddListener(AudioTransportListener* listener);
    bool IsRemovingDC() const { return m_removeDc; }

    // The packed DSD bytes of a callback channel array, and the bytes a block of n samples
    // fills in each.
    static uint8_t* DsdBytes(float* channel) { return reinterpret_cast<uint8_t*>(channel); }
    static const uint8_t* DsdBytes(const float* channel) { return reinterpret_cast<const uint8_t*>(channel); }
    static unsigned DsdBlockBytes(unsigned n) { return n / 8; }

protected:
    // Tells every listener, in the order they were added; nothing without listeners.
    void SendEvent(Event event);

    std::vector<AudioTransportListener*> m_listeners;
    bool m_removeDc = true;
};

// Transports that meter the device input.
class IVelnaLevelMeterTransport {
public:
    virtual void SetMeterSampleRate(unsigned sampleRate) = 0;
    virtual void SetExpectedDcOffsetLevel(float level) = 0;

protected:
    ~IVelnaLevelMeterTransport() = default;
};
