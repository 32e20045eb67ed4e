#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CorvanaRemasteringPreset.h"
#include "InterpolDeltaSigmaModulator64.h"
#include "MasterEQ_4PEQ.h"
#include "MasterEQ_LowHighShelving.h"
#include "MasteringLimiter.h"
#include "PcmToDxdConverter.h"
#include "SamplingReverb.h"
#include "ZeroedBuffer.h"
#include "UserLowMidHighEQ.h"
#include "VolumeControl.h"
#include "daw/dsp/PeakMeterPcm.h"
#include "util/CriticalSection.h"

// What the library's handle calls on a remastering engine.
class CorvanaRemasteringController {
public:
    virtual void EnableRemastering(bool enable) = 0;
    virtual bool IsRemasteringEnabled() const = 0;
    virtual void SetInputLevel(float dB) = 0;
    virtual float GetInputLevel() const = 0;
    virtual void SetMasterVolume(float dB) = 0;
    virtual float GetMasterVolume() const = 0;
    virtual void EnableUserEQ(bool enable) = 0;
    virtual void SetUserEQMidCutoffFreq(unsigned hz) = 0;
    virtual void SetUserEQMidQ(float q) = 0;
    virtual void SetUserEQMidGain(float dB) = 0;
    virtual void SetUserEQLowCutoffFreq(unsigned hz) = 0;
    virtual void SetUserEQLowGain(float dB) = 0;
    virtual void SetUserEQHighCutoffFreq(unsigned hz) = 0;
    virtual void SetUserEQHighGain(float dB) = 0;
    virtual bool IsUserEQEnabled() const = 0;
    virtual unsigned GetUserEQMidCutoffFreq() const = 0;
    virtual float GetUserEQMidQ() const = 0;
    virtual float GetUserEQMidGain() const = 0;
    virtual unsigned GetUserEQLowCutoffFreq() const = 0;
    virtual float GetUserEQLowGain() const = 0;
    virtual unsigned GetUserEQHighCutoffFreq() const = 0;
    virtual float GetUserEQHighGain() const = 0;
    virtual void EnableMetering(bool enable) = 0;
    virtual bool IsMeteringEnabled() const = 0;
    virtual void SetPreset(int index) = 0;
    virtual int GetPreset() const = 0;
    virtual ~CorvanaRemasteringController() = default;
    virtual void EnableInputLevel(bool enable) = 0;
    virtual bool IsInputLevelEnabled() const = 0;
};

// The remastering engine of one stereo pair: PCM in at any of the eight host rates, DSD out at
// 8, 16 or 32 times DXD. Input level -> dry path up-sampled to DXD (delayed to meet the wet
// path) plus the reverb of the mid signal (pre-delay, down to 88.2/96 kHz, convolution, back
// up to DXD) -> master equaliser and shelves, user equaliser, limiter (in double) -> master
// volume -> meter -> modulator. Digital silence on an idle chain skips everything and gives
// the DSD silence byte; 30 s of silence on an active chain resets it.
//
// Nothing here stops the process (the library runs inside the audio server): setters refuse
// what the chain cannot run (SetSampleRates, SetInputBufferLength return false and change
// nothing), and ProcessDsdOutput gives DSD silence whenever the configuration cannot run.
// Non-finite input samples become 0 (NaN) or the input limit (+-Inf); finite ones are held
// within +-kInputLimit.
//
// The impulse response "libtonecraftG.bin" is looked up beside the library file (not in the
// working directory), refused above 64 MiB, read and parsed once per process and shared by
// every engine; a missing or unreadable file leaves the reverb silent. SetPreset rebuilds the
// convolver only when the response it should hold changes.
class CorvanaRemastering : public CorvanaRemasteringController {
public:
    static constexpr unsigned kMaxWetSignalDelayLength = 19200;  // 50 ms at 384 kHz
    static constexpr unsigned kDryHistoryLength = 1024;
    static constexpr unsigned kReverbBlockLatency = 128;
    static constexpr unsigned kSilenceSeconds = 30;
    static constexpr uint8_t kDsdSilence = 0x96;
    static constexpr float kInputLimit = 4.0f;  // 12 dB above full scale
    static constexpr uint64_t kMaxImpulseResponseBytes = 64u << 20;

    explicit CorvanaRemastering(unsigned maxInputBufferLength);
    ~CorvanaRemastering() override;
    CorvanaRemastering(const CorvanaRemastering&) = delete;
    CorvanaRemastering& operator=(const CorvanaRemastering&) = delete;

    void EnableRemastering(bool enable) override;
    bool IsRemasteringEnabled() const override { return m_isRemasteringEnabled; }
    void SetInputLevel(float dB) override;
    float GetInputLevel() const override;
    void SetMasterVolume(float dB) override;
    float GetMasterVolume() const override { return m_masterVolumedB; }
    void EnableUserEQ(bool enable) override;
    void SetUserEQMidCutoffFreq(unsigned hz) override;
    void SetUserEQMidQ(float q) override;
    void SetUserEQMidGain(float dB) override;
    void SetUserEQLowCutoffFreq(unsigned hz) override;
    void SetUserEQLowGain(float dB) override;
    void SetUserEQHighCutoffFreq(unsigned hz) override;
    void SetUserEQHighGain(float dB) override;
    bool IsUserEQEnabled() const override { return m_isUserEQEnabled; }
    unsigned GetUserEQMidCutoffFreq() const override;
    float GetUserEQMidQ() const override;
    float GetUserEQMidGain() const override;
    unsigned GetUserEQLowCutoffFreq() const override;
    float GetUserEQLowGain() const override;
    unsigned GetUserEQHighCutoffFreq() const override;
    float GetUserEQHighGain() const override;
    void EnableMetering(bool enable) override;
    bool IsMeteringEnabled() const override { return m_isMeteringEnabled; }
    void SetPreset(int index) override;
    int GetPreset() const override { return m_preset; }
    void EnableInputLevel(bool enable) override;
    bool IsInputLevelEnabled() const override { return m_isInputLevelEnabled; }

    // Input: 44100, 48000, 88200, 96000, 176400, 192000, 352800 or 384000 Hz; output: the DSD
    // bit rate, 8, 16 or 32 times the input's DXD rate. Anything else is refused (false), as
    // is a pair for which the current block length would not fit the buffers.
    bool SetSampleRates(unsigned inputSampleRate, unsigned outputSampleRate);
    // Frames per ProcessDsdOutput call: below the maximum and fitting the DXD buffers at the
    // current rate, else refused (false).
    bool SetInputBufferLength(unsigned frames);
    void SetLatencyLength(unsigned outputWords);
    unsigned GetDxdOutputSampleRate() const;
    unsigned GetDxdOutputBufferLength() const;
    float GetPeakLeveldB(unsigned channel);
    void Reset();

    // Consume GetInputBufferLength() frames per channel, write (DSD rate / input rate) x
    // frames / 8 bytes per channel.
    void ProcessDsdOutput(const int32_t* const* input, uint8_t* const* output);
    void ProcessDsdOutput(const float* const* input, uint8_t* const* output);
    // Linear gain of dB: 0 at -100 dB and below.
    static double GaindBToLevel(float dB);

    unsigned GetInputSampleRate() const { return m_inputSampleRate; }
    unsigned GetOutputSampleRate() const { return m_dsdOutputSampleRate; }
    unsigned GetInputBufferLength() const { return m_inputBufferLength; }
    unsigned GetMaxInputBufferLength() const { return m_maxInputBufferLength; }
    unsigned GetDryDelayLength() const { return m_dryDelayLength; }
    unsigned GetWetDelayLength() const { return m_wetDelayLength; }
    unsigned GetSilentSampleCount() const { return m_silentSampleCount; }
    bool IsActive() const { return m_isActive; }
    bool IsReverbEnabled() const { return m_isReverbEnabled; }
    bool IsMasterEQEnabled() const { return m_isMasterEQEnabled; }
    bool IsLimiterEnabled() const { return m_isLimiterEnabled; }
    bool HasImpulseResponse() const { return m_samplingReverb.HasConvolver(); }
    // How many times this engine has handed the reverb a response (each one builds a convolver).
    unsigned GetImpulseResponseLoads() const { return m_irLoads; }
    const CorvanaRemasteringPreset& GetPresetTable() const { return m_presetTable; }
    const InterpolDeltaSigmaModulator64Ram* GetModulatorRam() const { return m_modulator.GetRam(); }
    const UserLowMidHighEQ& GetUserEQ() const { return m_userEQ; }
    const MasterEQ_4PEQ& GetMasterEQ() const { return m_masterEQ; }
    const SamplingReverb& GetSamplingReverb() const { return m_samplingReverb; }
    const MasterEQ_LowHighShelving& GetMasterShelving(int s) const { return m_masterShelving[s & 1]; }

    // The folder the impulse response is looked up in: the library file's own folder, or the
    // one a test sets (empty: back to the library's). Setting it forgets the shared response.
    static std::string GetImpulseResponseFolder();
    static void SetImpulseResponseFolderForTesting(const std::string& folder);
    // How many times this process has read the response file (once, then shared).
    static unsigned GetImpulseResponseFileReads();

private:
    struct ImpulseResponse;
    static std::shared_ptr<const ImpulseResponse> SharedImpulseResponse(const std::string& fileName);

    void OnInputSampleRateUpdated();
    void OnOutputSampleRateUpdated();
    void SetupInputDelayLength();
    void SetupReverbDelayLength();
    void ResetReverb();
    bool CanProcess() const;
    bool Fits(unsigned inputRate, unsigned frames) const;
    void OutputSilence(uint8_t* const* output) const;
    template <class Sample>
    void ProcessDsdOutputOf(const Sample* const* input, uint8_t* const* output);
    template <class Sample>
    void ProcessCommon(const Sample* const* input);
    unsigned ProcessRemastering();
    void ProcessDeltaSigmaModulator(uint8_t* const* output, unsigned samples);
    unsigned OutputBytesPerChannel() const;

    const unsigned m_maxInputBufferLength;
    Tonecraft::ZeroedBuffer<double> m_work[2];
    PreReverbConverter m_preReverbConverter;
    SamplingReverb m_samplingReverb;
    PostReverbConverter m_postReverbConverter;
    MasterEQ_4PEQ m_masterEQ;
    MasterEQ_LowHighShelving m_masterShelving[2];
    UserLowMidHighEQ m_userEQ;
    MasteringLimiter m_limiter;
    float m_reverbLevel = 0.0f;
    double m_masterVolume = 1.0;
    unsigned m_reverbDelayMs = 0;
    unsigned m_silentSampleCount = 0;
    bool m_isRemasteringEnabled = false;
    bool m_isReverbEnabled = false;
    bool m_isMasterEQEnabled = false;
    bool m_isUserEQEnabled = false;
    bool m_isLimiterEnabled = false;
    bool m_isLimiterFirst = false;
    bool m_isActive = false;
    unsigned m_inputBufferLength = 1024;
    unsigned m_inputSampleRate = 44100;
    int m_preset = -1;
    PcmToDxdConverter m_pcmToDxdConverter;
    InterpolDeltaSigmaModulator64 m_modulator;
    CCriticalSection m_criticalSection;
    PeakMeterPcm m_peakMeter;
    VolumeControl m_inputLevel;
    CorvanaRemasteringPreset m_presetTable;
    Tonecraft::ZeroedBuffer<float> m_dryLine[2];   // 1024 history + block
    Tonecraft::ZeroedBuffer<float> m_wetLine;      // 19200 history + block
    Tonecraft::ZeroedBuffer<float> m_reverbInput;
    Tonecraft::ZeroedBuffer<float> m_reverbOutput[2];
    Tonecraft::ZeroedBuffer<float> m_postReverbOutput[2];
    Tonecraft::ZeroedBuffer<float> m_dxd[2];
    unsigned m_dsdOutputSampleRate = 2822400;
    unsigned m_dryDelayLength = 0;
    unsigned m_wetDelayLength = 0;
    float m_masterVolumedB = 0.0f;
    bool m_isMeteringEnabled = false;
    bool m_isInputLevelEnabled = true;
    std::shared_ptr<const ImpulseResponse> m_impulseResponse;  // the one the reverb holds
    unsigned m_irLoads = 0;
};
