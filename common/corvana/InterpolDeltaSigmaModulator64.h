#pragma once
#include <cstddef>
#include <cstdint>

// The whole working state of the stereo modulator in one aligned record, so that the vector
// routine runs both channels in lock-step, one channel per lane of a two-lane double register.
// Every numeric entry is a pair (left, right); constants hold the same value in both lanes.
// The vector routine addresses the entries by their positions, so the order is fixed.
struct alignas(16) InterpolDeltaSigmaModulator64Ram {
    double c0[2];          // stage 4 into the quantiser input: 0.5
    double c1[2];          // stage 3 into stage 4: 0.25
    double c2[2];          // stage 2 into stage 3: 0.125
    double c3[2];          // stage 1 into stage 2: 0.0625
    double g[2];           // resonator feedback: 1/256
    double limit1Hi[2];    // stage 1: +16
    double limit1Lo[2];    //          -16
    double limit2Hi[2];    // stage 2: +8
    double limit2Lo[2];    //          -8
    double limit3Hi[2];    // stages 3, 4 and 5: +4
    double limit3Lo[2];    //                    -4
    double one[2];         // 1.0
    double i1[2];          // integrator states I1 .. I5 (I5: the last quantiser input)
    double i2[2];
    double i3[2];
    double i4[2];
    double i5[2];
    double v[2];           // the last quantiser output (+1 / -1; 0 after a reset)
    double maxima[3][2];   // running magnitudes of stages 1, 2 and 3 (diagnostics only)
    uint64_t absMask[2];   // clears the sign bit of a double
    double previous[2];    // previous input sample
    double invRate[2];     // 1 / rate
    double step[2];        // interpolation step of the current input sample
    int32_t rate;          // sub-samples per input sample (8, 16 or 32; 4 before any is set)
    uint32_t count;        // arguments of the vector routine: input samples per channel,
    const double* const* input;  // the two input channels
    uint8_t* const* output;      // and the two output byte buffers
};
static_assert(sizeof(InterpolDeltaSigmaModulator64Ram) == 432, "the vector routine's record layout");
static_assert(alignof(InterpolDeltaSigmaModulator64Ram) == 16, "two-lane entries need 16-byte alignment");
static_assert(offsetof(InterpolDeltaSigmaModulator64Ram, i1) == 12 * 16);
static_assert(offsetof(InterpolDeltaSigmaModulator64Ram, previous) == 22 * 16);
static_assert(offsetof(InterpolDeltaSigmaModulator64Ram, rate) == 25 * 16);

// Runs the modulator loop over the record's arguments for both channels at once.
void InterpolDeltaSigmaModulator64RunSSECodes(InterpolDeltaSigmaModulator64Ram* ram);

// Stereo DXD (double precision, expected at half scale: +-0.5 is full scale) to 1-bit DSD at 8,
// 16 or 32 times the input rate. Each input sample is interpolated linearly from the previous
// one into `rate` sub-samples, each of which runs a fifth-order delta-sigma loop once. The bits
// are packed most significant bit first: the first sub-sample of a byte is its bit 7.
//
// Inside the audio server an abort would silence every client, so nothing here stops the
// process: a refused rate or a record that could not be allocated leaves the modulator silent
// (it writes the idle pattern 0x96) and the setter reports the refusal.
class InterpolDeltaSigmaModulator64 {
public:
    static constexpr uint8_t kSilenceByte = 0x96;
    // Inputs beyond this magnitude (and +-Inf) are limited to it; NaN is taken as 0.
    static constexpr double kInputLimit = 2.0;

    InterpolDeltaSigmaModulator64();
    virtual ~InterpolDeltaSigmaModulator64();
    InterpolDeltaSigmaModulator64(const InterpolDeltaSigmaModulator64&) = delete;
    InterpolDeltaSigmaModulator64& operator=(const InterpolDeltaSigmaModulator64&) = delete;

    // Sets 8, 16 or 32 sub-samples per input sample and returns the stream to silence. Any
    // other rate is refused (false): the modulator then writes silence at its previous rate
    // until a valid rate is set.
    bool SetInterpolationRate(unsigned rate);
    // Clears the states and the previous inputs; the rate stays.
    void Reset();
    // Writes count x rate / 8 bytes to each output and returns count x rate. Before any valid
    // rate it writes nothing and returns count x 4.
    unsigned Process(const double* const* input, uint8_t* const* output, unsigned count);

    unsigned GetInterpolationRate() const { return m_rate; }
    bool IsSilenced() const { return m_silenced; }
    const InterpolDeltaSigmaModulator64Ram* GetRam() const { return m_ram; }

    // The two-lane vector path is chosen at construction where the processor offers it (always
    // on x86-64); the portable path gives the same bytes. Tests force each in turn.
    bool IsVectorPath() const { return m_vectorPath; }
    bool UseVectorPath(bool on);

protected:
    void ProcessSSE2(InterpolDeltaSigmaModulator64Ram* ram);
    // The portable loop for one channel: `count` input samples, bits into `out`.
    void ProcessDeltaSigma(int channel, const double* input, uint8_t* out, unsigned count);

private:
    void ClearState();

    InterpolDeltaSigmaModulator64Ram* m_ram = nullptr;
    unsigned m_rate = 4;
    bool m_rateValid = false;
    bool m_silenced = false;
    bool m_vectorPath = false;
};
