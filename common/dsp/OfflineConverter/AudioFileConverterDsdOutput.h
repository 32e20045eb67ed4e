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
// A re-modulated stream keeps its songs' length: the song that ends it fades out shortly before
// the ramp and the switch, which then take the stream's last samples, so that the stream holds
// exactly the length of its songs at the output rate, in whole bytes. (A song too short to hold
// the ramp keeps it after its end, and so does a fade-out of a copied song.)
//
// While songs are joined (the more-files-follow flag), every write hands the sink an even
// number of bytes per channel: an odd byte at the end of a block is held and written first at
// the next write. The last song of a joined run writes it out.
class CAudioFileConverterDsdOutput : public CAudioFileConverterBase {
public:
    // The fade that ends a stream's signal before its ramp to rest, in milliseconds.
    static constexpr uint32_t kEndFadeMilliseconds = 10;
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
    // The block of the switch into the silence pattern, and the most samples the end of a
    // stream writes after its signal (the ramp, the switch and the rest after it).
    uint32_t MuteBlock() const;
    uint64_t MuteTailSamples() const;
    // Notes the song's place in its stream and, for the song that ends it, where its signal
    // ends and its fade begins.
    void PlanSongLength();
    // True while the stream is held to its songs' length (re-modulated streams only).
    bool IsLengthBounded() const { return m_lengthBudget >= 0 && !IsDirectProcessMode(); }
    // Fades the samples just read (the song's next got samples) towards the signal's end.
    void ApplyEndFade(float* const* in, uint32_t got);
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

    // The stream's length so far at the output rate (its songs' lengths, not rounded), where
    // the current song starts in it, and the samples handed to the sink since it began.
    uint64_t m_streamLength = 0;
    uint64_t m_songStart = 0;
    uint64_t m_written = 0;
    // For the song that ends a bounded stream: the stream's whole length (-1: unbounded), where
    // its signal ends (both in output samples), and whether the end's ramp is being written.
    int64_t m_lengthBudget = -1;
    int64_t m_signalEnd = -1;
    bool m_inTail = false;
    // The song's input sample where the end fade reaches silence (-1: none), the fade's length
    // and the input samples read of the song so far.
    int64_t m_fadeEnd = -1;
    int64_t m_fadeLength = 0;
    int64_t m_inputIndex = 0;
};
