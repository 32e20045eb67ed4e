#pragma once
#include <cstdint>
#include <memory>

// The recording application's fifth-order delta-sigma modulator kernel for one to four
// channels: float PCM at the DSD rate in, packed DSD out (the first sample in the most
// significant bit). A cascade of five clipped integrators with feedback and two resonators,
// as the main modulator (CSdm5thCIFB), but with the dither strength chosen per channel from
// that channel's block peak, and the loop steps summed in the order given below, so that one
// channel's level never changes another channel's bits.
//
// Until the first block that is not digital silence the output is the silence pattern 0x96
// and the loop does not run. Samples that do not complete a byte wait for the next call.
// Reset returns to the state after construction, generator seed included, so the same input
// gives the same bits again. A NaN input sample is modulated as 0.0 and reported as a clip;
// infinite samples are caught by the integrators' limits, so no NaN ever reaches the state.
class CSdm5thCIFBDsp {
public:
    static constexpr int kMaxChannels = 4;

    // Takes at most four channels; throws std::invalid_argument for fewer than one.
    explicit CSdm5thCIFBDsp(int channels);
    virtual ~CSdm5thCIFBDsp();
    CSdm5thCIFBDsp(const CSdm5thCIFBDsp&) = delete;
    CSdm5thCIFBDsp& operator=(const CSdm5thCIFBDsp&) = delete;

    // n samples per channel in; returns the bits written per channel (8 per byte). A null
    // input channel is modulated as silence; a null output channel is not written.
    int Process(const float* const* inputs, uint8_t* const* outputs, int n);
    void Reset();
    void EnableDither(bool on);
    int GetNumChannels() const { return m_channels; }
    // The channel's input peak since the last call in dB, full scale +6.0206 dB; clears it.
    float GetPeakLeveldB(int channel);
    // Integrator x<stage> (0 … 4) of the channel; 0 outside.
    float GetDelayValue(int stage, int channel) const;
    // Tests channel after channel whether an integrator reached its limit since the last
    // call, clearing each tested channel's maxima; stops at the first clipped channel.
    bool IsClipped();
    // The dither scale of the channel's current block and the generator's state.
    float GetDitherLevel(int channel) const;
    uint32_t GetRandomState() const;
    // The vector path (default: the channels side by side in SSE2 lanes, each lane's generator
    // jumped ahead to where its channel starts) or the plain loop; both give identical bits.
    void UseVectorPath(bool on) { m_vectorPath = on; }

private:
    struct State;
    void Modulate(const float* const* inputs, uint8_t* const* outputs, int n);
    void ModulateVector(const float* const* inputs, uint8_t* const* outputs, int n);

    int m_channels;
    bool m_started = false;
    bool m_ditherOn = true;
    bool m_vectorPath = true;
    float m_quietDither, m_midDither, m_loudDither;
    std::unique_ptr<State> m_state;
};
