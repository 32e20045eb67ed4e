#pragma once
#include <cstdint>
#include <vector>

#include "PcmFileReadBase.h"
#include "platform/audiotoolbox/AudioToolboxTypes.h"

class CID3v2Read;
class CID3v1;

// Reader of the compressed files that the platform decodes: MP3, AAC and Apple Lossless.
// Decoding, seeking and the conversion to 32-bit integers are the platform's, through the
// extended audio file that a CExtAudioFile entity holds. Tags are merged from the
// platform's information dictionary, an ID3v2 (else ID3v1) tag and the file's iTunes-style
// MP4 items; the picture comes from the ID3v2 tag, the platform's album artwork or the MP4
// items, the lyrics from the ID3v2 tag or the MP4 items.
class CAExtAudioFileRead : public CPcmFileReadBase {
public:
    static const char* const m_sMp3ID;            // "MP3"
    static const char* const m_sAacID;            // "AAC"
    static const char* const m_sAppleLosslessID;  // "ALAC"
    static const char* const m_sNoID;             // ""

    // readMetadata: read tags, picture and lyrics at every open.
    explicit CAExtAudioFileRead(bool readMetadata);
    ~CAExtAudioFileRead() override;

    // CAudioPlayerInput
    bool IsLossless() const override;
    // Lossless files, and files that declare no nominal bit rate.
    bool IsVBR() const override;
    // The nominal bit rate, else the average over the audio data.
    uint32_t GetBitRate() const override;
    uint32_t GetSampleRate() const override;
    // 32 for lossy files (the decoder's output); Apple Lossless reports its source depth.
    uint16_t GetBitsPerSample() const override;
    uint16_t GetNumChannels() const override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    int64_t GetNumSamples() const override { return m_endSample - m_absStartSample; }
    int64_t GetCurSamplePosition() const override;
    // Returns the position, or 0 when the platform refuses it.
    int64_t SetCurSamplePosition(int64_t position) override;

    // CAudioFileReadBase
    // Opens the path through the platform's extended audio file service.
    int OpenFile(const std::wstring& path) override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override;
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override { return m_absStartSample; }
    uint32_t GetAttachedPictureSize() const override { return m_attachedPictureSize; }
    // Null buffer: only the size. A buffer too small for the whole picture receives
    // nothing and the result is 0.
    uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size) override;
    uint32_t GetLyricsSize() const override { return m_lyricsSize; }
    // Null buffer: the size in characters that takes the whole text with a terminator (0
    // without lyrics). A buffer that cannot take the whole text is cleared and 0 returned.
    uint32_t ReadLyrics(wchar_t* buffer, uint32_t size) override;
    int OpenPostProc() override;
    int64_t ReadData(int) override { return 0; }

private:
    platform::ExtAudioFileRef ExtAudioFileRef() const;
    platform::AudioFileID UnderlyingAudioFile() const;
    bool CreateAudioBuffer();
    void ResetState();
    void SetupMetaData();
    void FillEmptyTextWithID3v2(CID3v2Read* reader);
    void FillEmptyTextWithID3v1(const CID3v1& tag);
    void ReadItunesTextMetadata();
    // The picture's bytes from the platform's album artwork or the MP4 items (empty: none).
    std::vector<uint8_t> PlatformArtwork() const;
    std::vector<uint8_t> ItunesPicture() const;
    uint32_t ReadItunesLyrics(wchar_t* buffer, uint32_t size) const;

    platform::AudioStreamBasicDescription m_fileFormat;
    int64_t m_fileLengthFrames = 0;
    std::vector<uint8_t> m_bufferListBytes;
    platform::AudioBufferList* m_bufferList = nullptr;
    // Stands in for the channels the caller skips (null channel pointers).
    std::vector<int32_t> m_discard;
    // The integers of a float read before they are converted.
    std::vector<int32_t> m_floatBlock;
    bool m_readMetadata;
    uint32_t m_bitRate = 0;
    uint32_t m_averageBitRate = 0;
    uint32_t m_lyricsSize = 0;
    int64_t m_numFrames = 0;
    int64_t m_absStartSample = 0;
    int64_t m_endSample = 0;
    uint32_t m_attachedPictureSize = 0;
    bool m_pictureFromID3v2 = false;
};
