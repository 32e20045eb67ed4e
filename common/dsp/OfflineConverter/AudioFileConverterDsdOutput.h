#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioFileConverterBase.h"
#include "ConverterDsdOutputDspBase.h"
#include "SampleBuffer.h"

// Converts a PCM or DSD song into 1-bit DSD at 2.8224, 5.6448 or 11.2896 MHz: the song's level
// chain at the input rate, then the chain of the rate pair, which ends in a delta-sigma
// modulator. Every stream that is not joined to a following song ends with the chain's flushed
// tail, then a ramp that steers the modulator's first integrator to rest, then a switch into
// the silence pattern 0x96 where the two agree longest, so that no stream ends with a click.
//
// A DSD song at the output rate, read losslessly and with neutral controls, is copied bit for
// bit (direct mode): only its fades are re-modulated. A fade-in is modulated from the source
// bits, settles for 131072 samples and then switches to the source bits where the two streams
// agree longest (the copy then runs 16 samples, two bytes, behind the source); a fade-out
// switches from the source bits to the re-modulated stream in the same way before it fades.
//
// While songs are joined (the more-files-follow flag), every write hands the sink an even
// number of bytes per channel: an odd byte at the end of a block is held and written first at
// the next write. The last song of a joined run writes it out.
class CAudioFileConverterDsdOutput : public CAudioFileConverterBase {
public:
    // Bytes per channel of the block buffer the chain writes into.
    static constexpr uint32_t kDsdBufferBytes = 4096;
    // Samples of the ramps that bring the modulator to rest (at the end of a stream) and let it
    // settle after a fade-in before the copy takes over again.
    static constexpr uint32_t kSettleSamples = 131072;

    explicit CAudioFileConverterDsdOutput(int channels);
    ~CAudioFileConverterDsdOutput() override;

    // Source index x 3 + destination index (sources 44.1 kHz to 11.2896 MHz, destinations
    // 2.8224, 5.6448 and 11.2896 MHz), 0 to 32; -1 for any other rate on either side.
    static int32_t GetConvertModeIndex(uint32_t sourceRate, uint32_t destinationRate);
    // The index the current chain was built for; -1 without chain.
    int32_t GetChainIndex() const { return m_chainIndex; }
    bool IsCarryPending() const { return m_carryPending; }

    // Per construction channel: the modulator's input peak since the last call (0.0 in direct
    // mode, -200 without song); status 2 when an integrator of the modulator clipped.
    void GetPeakLeveldB(float* levels, int& status) override;

    // Hands samples (a multiple of 8) of the buffers to the sink: channel 0 fills the sink's
    // further channels, a held byte goes first, and while more files follow an odd byte at the
    // end is held back. Returns the samples counted as written (held ones included); fewer
    // than 8 samples write nothing.
    uint32_t WriteAudioData(uint8_t* const* buffers, uint32_t samples, uint16_t inputChannels);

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
    CConverterDsdOutputDspBase* Chain() const { return static_cast<CConverterDsdOutputDspBase*>(m_converter.get()); }
    void DeleteChain();
    uint16_t InputChannels() const { return m_input->GetNumChannels(); }
    // Not cancelled and the sink still takes what it is given: the end of a stream may still
    // be written (also after a read error).
    bool CanWrite() const { return !IsCancelRequested() && !HasWriteError(); }
    // Hands one range to the sink; false (a write error is noted) when it took less.
    bool WriteToSink(uint8_t* const* buffers, uint32_t byteOffset, uint32_t samples);
    // Takes the chain's modulator peaks and clip flag since the last block into the values
    // that other threads read.
    void CollectPeaks();
    // The first integrator of each input channel, wrapped into -1 to +1.
    void FirstIntegrators(double* values) const;

    // After the priming: the start-up bytes still to drop and the loop's late start, so that
    // the output lines up with the input.
    void AlignStart();
    // Drops what is left of the start-up bytes from the front of a block of samples bits;
    // returns the bits left.
    uint32_t DropStartUp(uint8_t* const* out, uint32_t samples);

    // The end of a stream: the ramp to rest and the switch into the silence pattern.
    bool SwitchToDsdMute();
    // Direct mode's faded parts and the switches between the copy and the re-modulation.
    bool DsdDomainFadeIn();
    bool SwitchToDirect();
    bool SwitchToReSdm();
    bool DsdDomainFadeOut();
    // Copies up to limit samples (at most one DSD buffer) with the polarity applied.
    uint32_t CopyDsdFile(uint32_t limit = kDsdBufferBytes * 8);
    // Reads block samples as bytes into a, with the polarity applied, and modulates them into b;
    // got = the samples read, returns the modulator's samples.
    uint32_t ReModulateBlock(CSimpleBufferDsd& a, CSimpleBufferDsd& b, uint32_t block, uint32_t& got);

    std::unique_ptr<CSimpleBufferDsd> m_dsdBuffer;
    // The byte held back while songs are joined, and room for the byte that follows it, so that
    // the held byte reaches the sink in an even write.
    std::unique_ptr<CSimpleBufferDsd> m_carryBuffer;
    bool m_carryPending = false;
    uint32_t m_pendingDropBytes = 0;
    int32_t m_chainIndex = -1;
    // Buffer pointers moved on by a byte offset, one per construction channel.
    std::vector<uint8_t*> m_offsetPointers;
    // The modulator's peaks (dB) and clip flag, gathered by the processing thread.
    std::unique_ptr<std::atomic<float>[]> m_peaks;
    std::atomic<bool> m_clipped{false};
};
