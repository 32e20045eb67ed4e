#pragma once
#include <cstdint>
#include <memory>

#include "ipp/LinearPhaseLpfIPP.h"
#include "ipp/PolyphaseResamplingIPP.h"

// DSD back to PCM for one stereo pair: the converter picks a decimator by the ratio of the DSD
// bit rate to the PCM rate (8 to 256), which unpacks the 1-bit samples to +-1.0 and filters and
// decimates them in two or three stages. The first stage carries +6 dB, so a DSD signal at
// 50 % modulation comes out at full scale (1.0).
//
// The stages are always designed at the nominal rates of the 44.1 kHz family: the decimator
// depends on the ratio alone, so the 48 kHz family and the higher DSD rates at higher PCM rates
// use the classes of their ratios.
//
// This runs inside the audio server, where stopping the process would silence every client: a
// rate pair that is not supported, a bit count that is not a multiple of 8 or processing
// before any rates were set give 0 samples and leave the output as it was.

// One filter stage's design: the arguments of the resampler's (or, with up = down = 1 and
// polyphase false, the linear-phase low-pass's) SetupFilter.
struct DsdDecimatorStage {
    bool polyphase;
    unsigned rate;        // nominal input rate, Hz
    unsigned cutoff;      // Hz
    float attenuation;    // stop-band attenuation, dB
    unsigned taps;
    unsigned up, down;
    float gainDb;
};

// The first stage on packed bits. Its input is +-1.0, so an output is a sum over whole bytes:
// for each byte of the window, the sum of its eight taps with the signs of its bits, which a
// table per byte position holds for all 256 values. The taps, the gain and the timing (start-up
// included) are those of the stage's resampler; only the arithmetic is grouped differently, so
// the outputs agree with it to float rounding. The channels keep their own history.
class DsdBitTableDecimator {
public:
    // From a designed decimator by 8 or 16 (up 1); false for any other.
    bool Setup(const PolyphaseResamplingIPP& stage);
    void Reset();
    // Bytes of one channel (at most GetMaxPassBytes()) to outputs; returns their count.
    unsigned Process(unsigned channel, const uint8_t* input, unsigned bytes, float* output);
    unsigned GetBytesPerOutput() const { return m_bytesPerOutput; }
    static constexpr unsigned kMaxPassBytes = 2048;
    // Entries per table: the 256 byte values, then the bytes before the start, which stand for
    // the resampler's zeroed history (0.0, not -1.0).
    static constexpr unsigned kEntries = 257;
    static constexpr uint16_t kSilence = 256;

private:
    unsigned m_groups = 0;          // bytes in a window
    unsigned m_bytesPerOutput = 0;
    std::unique_ptr<float[]> m_table;  // m_groups x kEntries
    // The last m_groups bytes, then the pass's bytes.
    std::unique_ptr<uint16_t[]> m_window[2];
    unsigned m_phase[2] = {0, 0};   // bytes taken, modulo m_bytesPerOutput
};

class DsdToPcmConverterBase {
public:
    // The first stage's outputs per channel per pass (the length of its output array); the
    // integer path converts at most this many PCM samples per pass.
    static constexpr unsigned kChunkLength = 1024;

    virtual ~DsdToPcmConverterBase();
    DsdToPcmConverterBase(const DsdToPcmConverterBase&) = delete;
    DsdToPcmConverterBase& operator=(const DsdToPcmConverterBase&) = delete;

    virtual void Reset() = 0;
    // Packed DSD (most significant bit first, bits per channel) to PCM; returns the samples
    // written per channel. The outputs need room for bits / GetDecimationRate() + 1 samples.
    virtual unsigned Process(const uint8_t* const input[2], float* const output[2], unsigned bits);
    // The same, as signed 32-bit integers (sample x 2^31, rounded toward zero, saturated).
    virtual unsigned Process(const uint8_t* const input[2], int32_t* const output[2], unsigned bits);
    // The filter chain on unpacked samples (+-1.0). It keeps its own first-stage history apart
    // from the packed path's: a stream is fed one way or the other.
    virtual unsigned Process(const float* const input[2], float* const output[2], unsigned samples) = 0;
    virtual unsigned GetDecimationRate() const = 0;

    // False when a stage could not be designed or a buffer not allocated: Process then gives 0.
    bool IsReady() const { return m_ready; }
    unsigned GetStageCount() const { return m_stageCount; }
    const DsdDecimatorStage& GetStageSetup(unsigned stage) const { return m_stages[stage]; }

    // 0xFF unpacks to eight +1.0, 0x00 to eight -1.0; bit 7 first.
    static void UnpackBits(const uint8_t* input, float* output, unsigned bytes);
    static int32_t ToInt32(float sample);

protected:
    DsdToPcmConverterBase(const DsdDecimatorStage* stages, unsigned stageCount);
    // The stages after the first, on up to kChunkLength first-stage outputs per channel.
    virtual unsigned RunLaterStages(float* const input[2], float* const output[2], unsigned samples) = 0;
    // Derives the packed path's first stage from the designed first-stage resampler.
    void SetupBitTable(const PolyphaseResamplingIPP& stage1);

    DsdBitTableDecimator m_bitTable;
    // First-stage output, kChunkLength floats and slack.
    std::unique_ptr<float[]> m_stage1Out[2];

    const DsdDecimatorStage* m_stages;
    unsigned m_stageCount;
    bool m_ready = true;
    // The float PCM of the integer path (with a few samples of slack for an output a previous
    // partial pass still owed).
    std::unique_ptr<float[]> m_pcm[2];
    static constexpr unsigned kPcmSlack = 8;
};

// Two stages: a polyphase decimator by 8, then either a linear-phase low-pass (64fsTo8fs) or a
// polyphase decimator by 2 (64fsTo4fs). Input is filtered in passes of at most 8192 samples.
class DsdToPcmConverter2stagesBase : public DsdToPcmConverterBase {
public:
    using DsdToPcmConverterBase::Process;
    ~DsdToPcmConverter2stagesBase() override;
    void Reset() override;
    unsigned Process(const float* const input[2], float* const output[2], unsigned samples) override;

    const PolyphaseResamplingIPP& GetStage1() const { return m_stage1; }
    unsigned GetStage1Length() const { return kChunkLength; }

protected:
    explicit DsdToPcmConverter2stagesBase(const DsdDecimatorStage* stages);

    PolyphaseResamplingIPP m_stage1{2};
};

class DsdToPcmConverter64fsTo8fs : public DsdToPcmConverter2stagesBase {
public:
    DsdToPcmConverter64fsTo8fs();
    void Reset() override;
    unsigned GetDecimationRate() const override { return 8; }
    const LinearPhaseLpfIPP& GetStage2() const { return m_stage2; }

protected:
    unsigned RunLaterStages(float* const input[2], float* const output[2], unsigned samples) override;

private:
    LinearPhaseLpfIPP m_stage2{2};
};

class DsdToPcmConverter64fsTo4fs : public DsdToPcmConverter2stagesBase {
public:
    DsdToPcmConverter64fsTo4fs();
    void Reset() override;
    unsigned GetDecimationRate() const override { return 16; }
    const PolyphaseResamplingIPP& GetStage2() const { return m_stage2; }

protected:
    unsigned RunLaterStages(float* const input[2], float* const output[2], unsigned samples) override;

private:
    PolyphaseResamplingIPP m_stage2{2};
};

// Three polyphase stages; the stage-2 output arrays hold 1024 / (stage-2 decimation) floats.
class DsdToPcmConverter3stages : public DsdToPcmConverterBase {
public:
    using DsdToPcmConverterBase::Process;
    ~DsdToPcmConverter3stages() override;
    void Reset() override;
    unsigned Process(const float* const input[2], float* const output[2], unsigned samples) override;
    virtual unsigned GetMaxInputLength() const = 0;

    const PolyphaseResamplingIPP& GetStage(unsigned stage) const { return *m_resamplers[stage]; }
    unsigned GetStage1Length() const { return kChunkLength; }
    unsigned GetStage2Length() const { return m_stage2Length; }

protected:
    explicit DsdToPcmConverter3stages(const DsdDecimatorStage* stages);
    unsigned RunLaterStages(float* const input[2], float* const output[2], unsigned samples) override;

private:
    std::unique_ptr<PolyphaseResamplingIPP> m_resamplers[3];
    std::unique_ptr<float[]> m_stage2Out[2];
    unsigned m_stage2Length;
};

class DsdToPcmConverter64fsTo2fs : public DsdToPcmConverter3stages {
public:
    DsdToPcmConverter64fsTo2fs();
    unsigned GetDecimationRate() const override { return 32; }
    unsigned GetMaxInputLength() const override { return 8192; }
};

class DsdToPcmConverter64fsTo1fs : public DsdToPcmConverter3stages {
public:
    DsdToPcmConverter64fsTo1fs();
    unsigned GetDecimationRate() const override { return 64; }
    unsigned GetMaxInputLength() const override { return 8192; }
};

class DsdToPcmConverter128fsTo1fs : public DsdToPcmConverter3stages {
public:
    DsdToPcmConverter128fsTo1fs();
    unsigned GetDecimationRate() const override { return 128; }
    unsigned GetMaxInputLength() const override { return 8192; }
};

class DsdToPcmConverter256fsTo1fs : public DsdToPcmConverter3stages {
public:
    DsdToPcmConverter256fsTo1fs();
    unsigned GetDecimationRate() const override { return 256; }
    unsigned GetMaxInputLength() const override { return 16384; }
};

class CorvanaDsdToPcmConverter {
public:
    CorvanaDsdToPcmConverter() = default;
    virtual ~CorvanaDsdToPcmConverter() = default;
    CorvanaDsdToPcmConverter(const CorvanaDsdToPcmConverter&) = delete;
    CorvanaDsdToPcmConverter& operator=(const CorvanaDsdToPcmConverter&) = delete;

    // Chooses the decimator by dsdBitRate / pcmRate; the ratio already set keeps its decimator
    // and only resets it. A PCM rate of 0, a DSD rate that is not a multiple of it or a ratio
    // other than 8, 16, 32, 64, 128 or 256 is refused (false): the decimator is dropped, so
    // Process gives nothing until a supported pair is set.
    bool SetSampleRates(unsigned dsdBitRate, unsigned pcmRate);
    void Reset();
    unsigned Process(const uint8_t* const input[2], float* const output[2], unsigned bits);
    unsigned Process(const uint8_t* const input[2], int32_t* const output[2], unsigned bits);

    int GetRatio() const { return m_ratio; }
    DsdToPcmConverterBase* GetDecimator() const { return m_converter.get(); }

private:
    int m_ratio = 0;
    std::unique_ptr<DsdToPcmConverterBase> m_converter;
};
