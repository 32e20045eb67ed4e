#pragma once
#include <cstdint>
#include <memory>

#include "AudioFileConverterBase.h"
#include "AudioRecorderOutputProcessBase.h"
#include "ConverterPcmOutputDspBase.h"

// Converts a PCM or DSD song into PCM at one of the eight rates 44.1 to 384 kHz: the chain of
// the rate pair, then the song's level chain at the output rate, then the output process (no
// dither, TPDF or noise-shaped dither) in front of the sink. A song whose rate is the sink's,
// read losslessly and with neutral controls, is copied instead (direct mode): as integers when
// neither side is floating point, so that the copy is bit for bit.
//
// A mono song into a sink of more channels becomes dual mono (channel 0 copied into the others).
class CAudioFileConverterPcmOutput : public CAudioFileConverterBase {
public:
    enum DsdOutbandFilterType : int32_t {
        kDsdOutbandFilterFast = 0,
        kDsdOutbandFilterSlow = 1,
        kDsdOutbandFilterNormal = 2,
    };
    enum OutputProcessType : int32_t {
        kOutputProcessNone = 0,
        kOutputProcessTpdfDither = 1,
        kOutputProcessNoiseShapedDither = 2,
    };
    // The chain index of a rate pair that has none.
    static constexpr uint32_t kNoConvertMode = 0xFFFFFFFF;

    explicit CAudioFileConverterPcmOutput(int channels);
    ~CAudioFileConverterPcmOutput() override;

    // Source index x 8 + destination index (sources 44.1 kHz to 11.2896 MHz, destinations 44.1
    // to 384 kHz), 0 to 87; kNoConvertMode for any other rate on either side.
    static uint32_t GetConvertModeIndex(uint32_t sourceRate, uint32_t destinationRate);

    // Selects the variant of the chains from a DSD rate to 176.4 to 384 kHz; an existing chain
    // of such a pair is rebuilt. A type outside 0 to 2 is stored, and a song that needs it is
    // then refused by SetAudioFiles (no chain is built for it).
    int SetDsdOutbandFilterType(int type);
    int GetDsdOutbandFilterType() const { return m_dsdOutbandFilterType; }
    // Takes effect at the next SetupConverter (SetAudioFiles): set it before binding a song.
    // Values other than 1 and 2 mean no dither.
    int SetOutputProcessType(int type);
    int GetOutputProcessType() const { return m_outputProcessType; }
    // The index the current chain was built for; -1 without chain.
    int32_t GetChainIndex() const { return m_chainIndex; }
    CAudioRecorderOutputProcessBase* GetOutputProcess() const { return m_outputProcess.get(); }

    void GetPeakLeveldB(float* levels, int& status) override;

protected:
    bool SetupConverter() override;
    void SetupDynamicControl() override;
    uint32_t GetBufferInputSamples() override;
    void PreProcess() override;
    uint32_t MainProcessSingleLoop() override;
    void PostProcess() override;
    void DirectProcess() override;
    void UpdateConverterQuality() override;

private:
    CConverterPcmOutputDspBase* Chain() const { return static_cast<CConverterPcmOutputDspBase*>(m_converter.get()); }
    void DeleteChain();
    // Copies channel 0 into every further channel of the sink.
    void WidenChannels(uint32_t count);
    // Hands count floats of the output buffer to the output process; false when the sink did
    // not take them all (a write error is noted).
    bool WriteFloats(uint32_t count);
    bool WriteInts(uint32_t count);
    // Direct mode's faded parts: one block read, run through the level chain and written;
    // false when the input is exhausted or the sink refused the block.
    bool LevelChainBlock(uint32_t block);

    std::unique_ptr<CSimpleBufferPcm> m_outputBuffer;
    int32_t m_chainIndex = -1;
    int32_t m_dsdOutbandFilterType = kDsdOutbandFilterFast;
    std::unique_ptr<CAudioRecorderOutputProcessBase> m_outputProcess;
    int32_t m_outputProcessType = kOutputProcessNone;
    // Runs count input frames through the chain and writes what comes out past the start-up;
    // false when the sink refused a block.
    bool ConvertAndWrite(float* const* in, float* const* out, uint32_t count);
    // Drops what is left of the start-up from the front of count chain outputs; the rest.
    uint32_t DropStartUp(float* const* out, uint32_t count);

    // Start-up outputs (the chain's delay) still to drop.
    uint64_t m_pendingDrop = 0;
    // Input frames through the chain and output frames written since the first song's start.
    uint64_t m_inputFrames = 0;
    uint64_t m_outputFrames = 0;
};
