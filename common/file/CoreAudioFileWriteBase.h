#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PcmFileWriteBase.h"
#include "platform/audiotoolbox/CAAudioFile.h"

// A PCM file writer over the platform's audio file encoder, which creates an MPEG-4 audio
// file, converts the PCM handed to it and encodes it. This class chooses the formats,
// stages the samples in small packed blocks and puts the tags and the picture into the
// file when it is closed; a subclass names the encoded format.
//
// The new file takes its place at the path only when it is complete: until CloseFile has
// finished it, and after any failure, a file that was at the path stays as it was. A
// failure of the platform while opening makes OpenFile return 2; while writing or
// closing, the new file is dropped and HasWriteError stays true until the next OpenFile.
class CCoreAudioFileWriteBase : public CPcmFileWriteBase {
public:
    // Samples are handed to the platform in blocks of this many bytes (the last one at
    // close may be shorter).
    static constexpr uint32_t kStagingBufferSize = 528;

    CCoreAudioFileWriteBase();
    // A file still open is finished as by CloseFile.
    ~CCoreAudioFileWriteBase() override;

    // 0, or 2 when the folder of the path does not exist, the platform cannot encode the
    // combination of rate, bits (16, 20, 24 or 32) and channels, or creating the file
    // fails. Nothing is left at the path then.
    int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                 int option) override;
    // Hands the last partial block over, writes the tags and the picture and finishes the file.
    void CloseFile() override;
    // Drops the file being written; a file that was at the path stays as it was.
    void RemoveFile() override;
    // Open from a successful OpenFile until CloseFile, RemoveFile or a failed write.
    bool IsFileOpen() const override { return m_pBufferList != nullptr; }

    using CAudioRecorderOutput::WriteAudioData;
    // Left-justified 32-bit samples, rounded to the file's bit depth; a null channel is
    // written as silence. Returns count; 0 when nothing is open, for a count of 0, and when
    // the platform failed (the file is dropped then).
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override;
    // Floats of full scale 1.0, converted to integers; the caller's arrays are left as they are.
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override;

    // The open file's values; 44100, 16 and 2 when nothing is open.
    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    // Frames handed to the platform (frames still staged are not counted).
    int64_t GetCurSamplePosition() const override { return m_curSamplePosition; }

    // The format flags of the file's data format; 0 here.
    virtual platform::AudioFormatFlags GetFormatFlags(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                                                      int option) const;
    // The platform's code of the encoded format.
    virtual platform::AudioFormatID GetFormatID() const = 0;
    // The platform's file type.
    virtual platform::AudioFileTypeID GetFileType() const = 0;
    // Applies the writer's option to the open file's encoder; nothing here. True on success.
    virtual bool SetQualityOption(int option);

protected:
    // Sets the file and client formats and channel layouts; throws platform::CAXException.
    void SetupSourceFormat();
    // Puts the tags and the picture into the open file's information dictionary and artwork.
    void EditFileMetaData();

    platform::CAAudioFile m_audioFile;

private:
    // Hands the staged bytes to the platform; throws platform::CAXException.
    void WriteStagedBytes();
    // Drops the file being written and returns to the state of a closed writer.
    void Abandon();
    void Reset();
    // Packs frames [from, from + frames) after the staged bytes.
    void Stage(const int32_t* const* channels, uint32_t from, uint32_t frames);
    // Bits of each packed sample: 20-bit samples travel in 24-bit containers.
    uint16_t ContainerBits() const { return m_bitsPerSample == 20 ? 24 : m_bitsPerSample; }
    uint32_t BytesPerFrame() const { return uint32_t(ContainerBits() / 8) * m_numChannels; }

    uint32_t m_sampleRate = 44100;
    uint16_t m_bitsPerSample = 16;
    uint16_t m_numChannels = 2;
    int64_t m_curSamplePosition = 0;
    // The platform buffer list (one interleaved buffer); it exists exactly while a file is open.
    std::unique_ptr<platform::AudioBufferList> m_pBufferList;
    uint8_t m_stagingBuffer[kStagingBufferSize] = {};
    uint32_t m_stagedBytes = 0;
    // Per-channel blocks of samples rounded to 20 bits, and of converted floats, with
    // their channel pointers.
    std::vector<int32_t> m_rounded;
    std::vector<const int32_t*> m_roundedChannels;
    std::vector<int32_t> m_converted;
    std::vector<int32_t*> m_convertedChannels;
};
