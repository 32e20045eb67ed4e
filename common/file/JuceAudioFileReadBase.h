#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "PcmFileReadBase.h"

namespace juce {
class AudioFormat;
class AudioFormatReader;
class InputStream;
}  // namespace juce

// A sample source over an audio-format reader of the GUI framework: 16- or 24-bit PCM,
// mono or stereo. The concrete format supplies the framework's format object and the tags.
// Positions and counts are in frames; integer samples come left-justified from the
// framework reader.
class CJuceAudioFileReadBase : public CPcmFileReadBase {
public:
    CJuceAudioFileReadBase();
    ~CJuceAudioFileReadBase() override;

    // The framework reads the samples; integer fields are never read through the peer.
    int64_t ReadData(int byteCount) override { return 0; }

    // Opens the path as a framework file entity: 0, 2 when it cannot be opened, 3 when the
    // codec cannot read it or its parameters are unsupported.
    int OpenFile(const std::wstring& path) override;
    int OpenPostProc() override;
    void CloseFile() override;

    uint32_t GetSampleRate() const override;
    uint16_t GetBitsPerSample() const override;
    uint16_t GetNumChannels() const override;
    int64_t GetNumSamples() const override { return m_endSample - m_absStartSample; }
    int64_t GetCurSamplePosition() const override { return m_curSample - m_absStartSample; }
    // A negative position means the range start; beyond the range: its end.
    int64_t SetCurSamplePosition(int64_t position) override;
    void ExtractData(int64_t start, int64_t end) override;
    int64_t GetAbsStartSample() const override { return m_absStartSample; }
    using CPcmFileReadBase::ReadAudioData;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t GetAttachedPictureSize() const override { return m_attachedPictureSize; }
    uint32_t GetLyricsSize() const override { return m_lyricsSize; }

protected:
    // A new framework format object of the concrete format.
    virtual juce::AudioFormat* CreateAudioFormat() = 0;
    // Fills the tag record; nothing by default.
    virtual void SetupMetaData() {}

    // The length of the file in frames (0 without reader).
    int64_t GetReaderLength() const;

    juce::InputStream* m_pInputStream = nullptr;  // owned by the reader once that exists
    std::unique_ptr<juce::AudioFormat> m_pAudioFormat;
    std::unique_ptr<juce::AudioFormatReader> m_pReader;
    uint32_t m_attachedPictureSize = 0;
    uint32_t m_lyricsSize = 0;
    // The format as it was checked at open. The framework's reader updates its own fields
    // whenever the stream presents another stream-info block (after a seek, too), and a
    // caller's buffers are sized by what the source reported once.
    uint16_t m_numChannels = 0;
    uint16_t m_bitsPerSample = 0;
    uint32_t m_sampleRate = 0;
    int64_t m_readerLength = 0;
    int64_t m_curSample = 0;
    int64_t m_absStartSample = 0;
    int64_t m_endSample = 0;
};
