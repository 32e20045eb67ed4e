#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PcmFileWriteBase.h"

namespace juce {
class AudioFormat;
class AudioFormatWriter;
class OutputStream;
class StringPairArray;
}  // namespace juce

// A PCM file writer over one of the GUI framework's audio-format writers; it knows
// nothing of the format, which the subclass names through CreateAudioFormat.
//
// The framework writes into a temporary file beside the path given to OpenFile, through
// this entity, so that every write is checked (HasWriteError). CloseFile lets the
// framework finish the file, lets the subclass add its metadata (UpdateMetaData) and only
// then gives the file its final name; an existing file at that path survives any failure.
// When anything fails the temporary file is removed and HasWriteError stays true until
// the next open.
class CJuceAudioFileWriteBase : public CPcmFileWriteBase {
public:
    // The framework's writes are gathered in a buffer of this size before they reach the file.
    static constexpr size_t kOutputBufferSize = 32768;

    CJuceAudioFileWriteBase();
    ~CJuceAudioFileWriteBase() override;

    // 0, or 2 when the file cannot be created or the codec refuses the combination of
    // rate, channels and bits (nothing is left behind then).
    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    void CloseFile() override;

    using CAudioRecorderOutput::WriteAudioData;
    // Left-justified 32-bit samples; returns the frames written, 0 without writer or once
    // a write has failed. A null channel is written as silence.
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    // Floats of full scale 1.0, converted to integers; the caller's arrays are unchanged.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;

    // The writer's values; 44100, 16 and 2 without writer.
    uint32_t GetSampleRate() const override;
    uint16_t GetBitsPerSample() const override;
    uint16_t GetNumChannels() const override;
    int64_t GetCurSamplePosition() const override { return m_curSamplePosition; }

protected:
    // A new framework audio format; owned by this object.
    virtual juce::AudioFormat* CreateAudioFormat() = 0;
    // Called once the framework has finished the file, while it still has its temporary
    // name (GetWorkingFilePath). False when the file was damaged on the way and must not
    // be kept; a file left as the framework wrote it is no failure.
    virtual bool UpdateMetaData() { return true; }
    // The writer's option as the framework's quality index; unchanged here.
    virtual int GetQualityOptionIndex(int option) { return option; }
    // Metadata values for the framework writer; none here.
    virtual void SetupWriterMetadata(juce::StringPairArray& metadata) {}

    // The file being written, under its temporary name; empty when no file is open.
    const std::wstring& GetWorkingFilePath() const { return GetTemporaryFilePath(); }

    juce::OutputStream* m_pOutputStream = nullptr;  // owned by m_pWriter once that exists
    std::unique_ptr<juce::AudioFormat> m_pAudioFormat;
    std::unique_ptr<juce::AudioFormatWriter> m_pWriter;
    int64_t m_curSamplePosition = 0;

private:
    std::vector<int32_t> m_scratch;
    // The block rounded to the file's depth (see WriteAudioData), one run per channel.
    std::vector<int32_t> m_rounded;
};
