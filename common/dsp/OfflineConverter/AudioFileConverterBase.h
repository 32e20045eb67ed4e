#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "ConverterDspBase.h"
#include "DynamicControl.h"
#include "SampleBuffer.h"
#include "file/AudioPlayerInput.h"
#include "file/AudioRecorderOutput.h"

// One whole conversion of a song, from a sample source into a sample sink, in the thread that
// calls Process. The converter owns the song's level chain, the conversion chain of the rate
// pair and the input block buffer, and fixes the order of the steps: prime the chain (so that
// output sample 0 lines up with input sample 0), convert block by block, flush the chain's
// tail; or copy the song without conversion when nothing but polarity and fades changes
// (direct mode). The subclasses supply the steps for a PCM sink (CAudioFileConverterPcmOutput)
// and for a DSD sink.
//
// Songs given with the more-files-follow flag are joined to the next one without a gap: the
// chain is neither flushed after them nor primed before the next, so both run through one
// continuous filter.
//
// Threads. Process runs in the caller's thread. Cancel, Pause, Resume, IsDirectProcessMode,
// GetCurTime, GetCurPositionPercent, GetPeakLeveldB and GetProcessResult may be called from
// other threads while it runs: they touch only atomics (and the level chain's peaks, which are
// atomics too). Binding songs (SetAudioFiles, EjectAudioFiles) and changing quality or chain
// settings belong to the thread that runs Process, or to its owner while nothing runs.
//
// Failures. A source that reports a read error, and a sink that refuses a block or takes only
// part of it, end the song; the failure stays in GetProcessResult until the next Process, so
// that the caller never reports a song as written when it is not.
class CAudioFileConverterBase {
public:
    // The outcome of the last Process, the most serious one first.
    enum ProcessResult : int {
        kProcessNotRun = 0,      // no Process since the song was bound, or nothing bound
        kProcessComplete = 1,    // the whole song was written
        kProcessCancelled = 2,   // Cancel stopped it
        kProcessReadError = 3,   // the source failed to deliver: what came was written
        kProcessWriteError = 4,  // the sink refused samples
    };

    explicit CAudioFileConverterBase(int channels);
    virtual ~CAudioFileConverterBase();
    CAudioFileConverterBase(const CAudioFileConverterBase&) = delete;
    CAudioFileConverterBase& operator=(const CAudioFileConverterBase&) = delete;

    // Per construction channel: the song's peak level in dB since the last call; status 2 when
    // the song clips its sink.
    virtual void GetPeakLeveldB(float* levels, int& status) = 0;

    // Binds the next song. False (the song is to be skipped) when either pointer is null, the
    // song or the sink has more channels than the converter holds, or no chain exists for the
    // rate pair; the join flags are then cleared, so the next song starts a fresh stream.
    bool SetAudioFiles(CAudioPlayerInput* input, CAudioRecorderOutput* output, bool moreFilesFollow);
    // Forgets input and output; the chain and the level chain stay.
    void EjectAudioFiles();
    // Converts the bound song completely. The outcome is in the sink and in GetProcessResult.
    void Process();
    void Cancel();
    void Pause() { m_paused.store(true); }
    void Resume() { m_paused.store(false); }
    bool IsDirectProcessMode() const { return m_directMode.load(); }
    ProcessResult GetProcessResult() const { return ProcessResult(m_result.load()); }
    // The input's position as time; all 0 without input.
    void GetCurTime(int& hours, int& minutes, float& seconds) const;
    // The input's position in percent (0 to 100); 0 without input.
    double GetCurPositionPercent() const;
    // The filter-table row of the chains (0 normal, 1 longer filters); another value is not
    // taken. Returns the quality in force. A change rebuilds an existing chain.
    CConverterDspBase::ConverterQuality SetConverterQuality(int quality);
    CConverterDspBase::ConverterQuality GetConverterQuality() const { return m_quality; }
    // The level chain, for the caller to set the next song's controls before SetAudioFiles.
    CDynamicControl* GetDynamicControlParamsPtr() { return m_dynamicControl.get(); }
    uint16_t GetNumChannels() const { return m_numChannels; }
    // The most channels a song may have: the construction count, at most what a level chain holds.
    uint16_t GetMaxSongChannels() const;
    bool IsMoreFilesFollow() const { return m_moreFilesFollow.load(); }
    bool IsJoinedToPrevious() const { return m_joinedToPrevious.load(); }
    // The current conversion chain (null when none) and how many chains were built so far.
    CConverterDspBase* GetConverterChain() const { return m_converter.get(); }
    uint32_t GetChainBuildCount() const { return m_chainBuilds; }
    // Input samples per block of the bound song.
    uint32_t GetBlockSize() const { return m_blockSize; }

    // The estimated size in bytes of an export: B x (input samples >> 3) / input rate + 2048,
    // B being bitRate when above 0, else outputRate x bits x channels (32-bit product).
    // 0 for an input rate that is not above 0.
    static int64_t GetExportDataSize(int64_t inputSamples, int inputRate, int outputRate, int bitsPerSample,
                                     int channels, int bitRate);

protected:
    virtual bool SetupConverter() = 0;
    virtual void SetupDynamicControl() = 0;
    virtual uint32_t GetBufferInputSamples() = 0;
    virtual void PreProcess() = 0;
    // One block; 0 ends the loop.
    virtual uint32_t MainProcessSingleLoop() = 0;
    virtual void PostProcess() = 0;
    virtual void DirectProcess() = 0;
    virtual void UpdateConverterQuality() = 0;

    // Reads up to count float samples per channel into the input buffer at offset, replacing
    // samples that are not numbers (0.0) or infinite (+-1.0) so that a damaged file cannot
    // poison the filters' state; notes a read error the source reports; keeps the position
    // that other threads read. Returns the samples read.
    uint32_t ReadInputFloats(float* const* channels, uint32_t count, uint32_t offset = 0);
    // The same for 32-bit integers (direct copies).
    uint32_t ReadInputInts(int32_t* const* channels, uint32_t count);
    // The same for packed DSD (direct copies of a DSD song); count in 1-bit samples.
    uint32_t ReadInputBytes(uint8_t* const* channels, uint32_t count);
    // Records that the sink took fewer samples than it was given: the song ends.
    void NoteWriteError() { m_writeError.store(true); }
    bool HasWriteError() const { return m_writeError.load(); }
    bool HasReadError() const { return m_readError.load(); }
    // True while the block loops should go on: not cancelled, no read or write error.
    bool ShouldContinue() const { return !m_cancelRequested.load() && !m_readError.load() && !m_writeError.load(); }
    bool IsCancelRequested() const { return m_cancelRequested.load(); }
    // Sleeps in 200 ms steps while paused (and not cancelled).
    void WaitWhilePaused();
    // The direct-mode rule: equal rates, a lossless input, a level chain that leaves the
    // signal alone.
    bool DirectModeApplies() const;
    // Refreshes the position that other threads read from the input.
    void NotePosition();
    void ClearJoined() { m_joinedToPrevious.store(false); }
    // Whether the bound song is DSD (2822400 Hz or more).
    bool IsDsdInput() const;
    // The chain's delay in input samples: for a DSD input rounded down (roundUp false) or up
    // to a multiple of 8, since DSD is read in whole bytes.
    uint32_t ChainDelay(bool roundUp) const;

    CAudioPlayerInput* m_input = nullptr;
    CAudioRecorderOutput* m_output = nullptr;
    std::unique_ptr<CConverterDspBase> m_converter;
    std::unique_ptr<CSimpleBufferPcm> m_inputBuffer;
    std::unique_ptr<CDynamicControl> m_dynamicControl;
    uint32_t m_blockSize = 0;
    uint32_t m_chainBuilds = 0;
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_directMode{false};
    std::atomic<bool> m_moreFilesFollow{false};
    std::atomic<bool> m_joinedToPrevious{false};
    const uint16_t m_numChannels;
    CConverterDspBase::ConverterQuality m_quality = CConverterDspBase::kConverterQualityNormal;

private:
    // Replaces NaN by 0.0 and +-infinity by +-1.0 in count samples of each channel at offset.
    void ReplaceNonFinite(float* const* channels, uint32_t count, uint32_t offset) const;
    template <typename T>
    uint32_t ReadInput(T* const* channels, uint32_t count);

    std::atomic<bool> m_readError{false};
    std::atomic<bool> m_writeError{false};
    std::atomic<int> m_result{kProcessNotRun};
    // The input's position, length and rate as last seen by the processing thread.
    std::atomic<int64_t> m_position{0};
    std::atomic<int64_t> m_length{0};
    std::atomic<uint32_t> m_rate{0};
};
