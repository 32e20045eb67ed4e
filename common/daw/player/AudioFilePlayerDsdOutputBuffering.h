#pragma once
#include <cstdint>
#include <memory>

#include "RingBufferUnit.h"
#include "SampleBuffer.h"

class CAudioPlayerInput;
class CDsdPlayerDynamicControl;
class CFsConverterDsdBase;

// The DSD-output player's buffering stage: on the reader thread it moves the song into the
// player's ring (WriteToBuffer), on the audio thread it turns ring contents into floats at the
// device's DSD rate (ReadFromBuffer). Counts are samples per channel at the output rate unless
// a name says otherwise. The owner changes the song and the rates only while the reader thread
// is stopped or the audio thread is kept out (the player's process lock).
class CAudioFilePlayerDsdOutputBufferingBase {
public:
    explicit CAudioFilePlayerDsdOutputBufferingBase(CRingBufferUnit* ring);
    virtual ~CAudioFilePlayerDsdOutputBufferingBase();
    CAudioFilePlayerDsdOutputBufferingBase(const CAudioFilePlayerDsdOutputBufferingBase&) = delete;
    CAudioFilePlayerDsdOutputBufferingBase& operator=(const CAudioFilePlayerDsdOutputBufferingBase&) = delete;

    // Clears the converter's history.
    virtual void Reset() = 0;
    // The converter's delay in input samples / input rate.
    virtual double GetDelayOffsetSeconds() = 0;
    // Whether the floats are no longer an exact copy of the song's bits.
    virtual bool IsDsdFilterProcessed() = 0;
    // Reader thread: returns the output-rate samples written into the ring.
    virtual uint32_t WriteToBuffer() = 0;
    // Audio thread: fills samples floats per channel (at most 4096); returns the samples that
    // were real, the rest being 0.0.
    virtual uint32_t ReadFromBuffer(float* const* output, uint32_t samples) = 0;
    virtual void SetupConverter() = 0;
    // False when the song's rate cannot be converted (nothing is then written).
    virtual bool CanConvert() const { return true; }

    // Stores the song; a changed rate sets the converter up again.
    void SetPlayerInput(CAudioPlayerInput* input);
    // A changed rate sets the converter up again.
    void SetOutputSampleRate(float rate);

    uint32_t GetInputSampleRate() const { return m_inputRate; }
    float GetOutputSampleRate() const { return m_outputRate; }
    uint16_t GetNumChannels() const { return m_channels; }

protected:
    // Called when a song is stored (reader thread stopped): room for its channels.
    virtual void OnPlayerInputChanged() {}

    CRingBufferUnit* m_ring;
    CAudioPlayerInput* m_input = nullptr;
    uint16_t m_channels;
    uint32_t m_inputRate = 2822400;
    float m_outputRate = 2822400.0f;
};

// DSD songs. The converter by song rate against device rate:
//   equal        CFsConverterDsdDirect, a gain listener of the level chain
//   device x2/x4 CFsConverterDsdInterpolationRev2 at that rate
//   device /2,/4 CFsConverterDsdDecimation at that rate
// Other pairs (not DSD rates) fall back to the direct converter.
class CAudioFilePlayerDsdOutputDsdBuffering : public CAudioFilePlayerDsdOutputBufferingBase {
public:
    static constexpr uint32_t kScratchBytes = 0x4000;

    CAudioFilePlayerDsdOutputDsdBuffering(CRingBufferUnit* ring, CDsdPlayerDynamicControl* chain);
    ~CAudioFilePlayerDsdOutputDsdBuffering() override;

    void Reset() override;
    double GetDelayOffsetSeconds() override;
    bool IsDsdFilterProcessed() override;
    uint32_t WriteToBuffer() override;
    uint32_t ReadFromBuffer(float* const* output, uint32_t samples) override;
    void SetupConverter() override;

    CFsConverterDsdBase* GetConverter() const { return m_converter.get(); }

protected:
    CAudioFilePlayerDsdOutputDsdBuffering(CRingBufferUnit* ring, CDsdPlayerDynamicControl* chain,
                                          uint32_t scratchBytes);
    void OnPlayerInputChanged() override;
    // Replaces the converter (a direct one leaves the chain's listeners first).
    void SetConverter(std::unique_ptr<CFsConverterDsdBase> converter);
    // The plain choice for the rate pair.
    std::unique_ptr<CFsConverterDsdBase> MakePlainConverter() const;

    CDsdPlayerDynamicControl* m_chain;
    const uint32_t m_scratchBytes;
    std::unique_ptr<CSimpleBufferDsd> m_readBuffer;  // reader thread
    CSimpleBufferDsd m_processBuffer;               // audio thread
    std::unique_ptr<CFsConverterDsdBase> m_converter;
};

// DSD songs in high quality: CFsConverterDsdInterpolation for a device at twice the song's
// rate, CFsConverterDsdDecimation (high quality) at half; other unequal pairs (4 : 1, 1 : 4)
// take the plain class's converters, so that they are still converted.
class CAudioFilePlayerDsdOutputDsdBufferingHQ : public CAudioFilePlayerDsdOutputDsdBuffering {
public:
    static constexpr uint32_t kScratchBytes = 4096;

    CAudioFilePlayerDsdOutputDsdBufferingHQ(CRingBufferUnit* ring, CDsdPlayerDynamicControl* chain);

    void SetupConverter() override;
};
