#pragma once
#include <cstdint>
#include <memory>

// Fifth-order single-bit delta-sigma modulator (cascade of integrators with feedback, two
// resonators) for up to four channels: float PCM at the DSD rate in, packed DSD out (eight
// samples per byte, the earliest in the most significant bit). The modulator's full scale is
// an input of 0.5.
//
// Every integrator is clipped (x1 to +-16, x2 to +-8, x3..x5 to +-4) and the clip is reported
// through IsClipped. Quiet blocks get rectangular dither from one fixed-seed generator shared by
// all channels and advanced once per bit, channel after channel, so that the same input always
// gives the same bits. A non-finite input sample is modulated as 0.0 and counts as a clip, so
// that no NaN ever reaches the integrators.
//
// Until the first block that is not digital silence the output is the silence pattern 0x96.
// Samples that do not complete a byte wait in an eight-row delay line for the next call, so a
// stream split into blocks of any size gives the same bits (with dither off; with dither on the
// dither level is chosen per block).
//
// Two paths compute identical bits: the plain recursion (one channel after the other) and a
// vector path that runs the four channel slots side by side in SSE2 lanes, each lane with the
// generator jumped ahead to where that channel starts. The vector path is the default.
//
// One heap block holds all state; it is allocated at construction, never in Process.
class CSdm5thCIFB {
public:
    explicit CSdm5thCIFB(int numChannels);
    virtual ~CSdm5thCIFB();
    CSdm5thCIFB(const CSdm5thCIFB&) = delete;
    CSdm5thCIFB& operator=(const CSdm5thCIFB&) = delete;

    // count float samples per channel in, packed bits out; returns the bits written per
    // channel, a multiple of 8. A null output channel is not written (still modulated); a null
    // input channel is modulated as silence.
    virtual int Process(const float* const* input, uint8_t* const* output, int count);
    virtual void Reset();
    virtual int GetDelayOffsetInputSamples() const { return 16; }
    // The delay of the signal from the modulator's input to its bits at low frequencies, in
    // bits: 16.25 for this loop (its signal transfer's phase delay up to 20 kHz lies within
    // 0.3 of it). Modulators with a filter or an interpolation in front add theirs.
    virtual double GetSignalDelayOutputSamples() const { return kLoopDelay; }
    virtual int GetOversamplingRate() const { return 1; }
    virtual int GetDecimationRate() const { return 1; }

    void ResetSdm();
    // After a reset (before the first signal): the next input's bits come `samples` (up to 7
    // held in all) later, behind that much silence. Lets a stream start on any bit, not only
    // where a byte starts.
    void HoldSilence(int samples);
    // Samples the loop itself has taken (at the DSD rate) since construction or Reset, those
    // ResetSdm cleared away included: the position in the stream of the next one.
    uint64_t GetLoopInputSamples() const { return m_samplesIn; }
    void EnableDither(bool enable);
    // Peak of the channel's input since the last call, in dB with an input of 0.5 shown as
    // 0 dB; clears the channel's peak.
    float GetPeakLeveldB(int channel);
    // True when an integrator of some channel reached its limit since the last call. Channels
    // are examined in order and their integrator peaks cleared up to the first clipped one.
    bool IsClipped();
    // Integrator x(stage + 1) of the channel; 0.0 outside stages 0..4 and the channels.
    float GetDelayValue(int stage, int channel) const;
    int GetNumChannels() const { return m_numChannels; }

    // Chooses the vector path (default) or the plain recursion; both give identical bits.
    void UseVectorPath(bool on) { m_vectorPath = on; }

    static constexpr int kMaxChannels = 4;
    static constexpr double kLoopDelay = 16.25;

private:
    struct State;

    float ChooseDitherAmplitude(const float* const* input, int count);
    int ProcessPlain(const float* const* input, uint8_t* const* output, int count);
    int ProcessVector(const float* const* input, uint8_t* const* output, int count);
    // The sample as modulated: non-finite samples become 0.0 and raise x1's peak to its limit.
    float Admit(float sample, int channel);

    int m_numChannels;
    float m_peakHold[kMaxChannels] = {};
    float m_dither1, m_dither2, m_dither3;
    bool m_ditherEnabled = true;
    bool m_started = false;
    bool m_vectorPath = true;
    uint64_t m_samplesIn = 0;
    std::unique_ptr<State> m_state;
};
