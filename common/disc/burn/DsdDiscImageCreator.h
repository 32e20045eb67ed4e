#pragma once
// Builds a DSD disc's folder "DSD_DISC" in a temporary folder: per album a playlist
// "<stem>.ddp" and the tracks "NN[ Title].dsf", written as DSF files in blocks of 4096 bytes
// per channel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDsfFileWrite;
class CDsdDiscPlaylistWrite;
class MetadataTag;

struct DsdDiscAlbum {
    std::wstring title;
    std::wstring artist;
    std::wstring stem;
    std::wstring trackFolder;
    std::wstring playlistPath;
    std::vector<std::wstring> trackPaths;
};

class CDsdDiscImageCreator {
public:
    static constexpr uint32_t kBlockBytes = 4096;  // per channel: 32768 samples
    static constexpr int kMaxTitle = 120;

    CDsdDiscImageCreator();
    ~CDsdDiscImageCreator();
    CDsdDiscImageCreator(const CDsdDiscImageCreator&) = delete;
    CDsdDiscImageCreator& operator=(const CDsdDiscImageCreator&) = delete;

    // False for an empty folder text or when "DSD_DISC" cannot be created in it.
    bool OpenDisc(const std::wstring& folder);
    void CloseDisc();
    bool OpenNewAlbum(const std::wstring& title, const std::wstring& artist, uint32_t sampleRate, uint16_t channels);
    void CloseAlbum();
    bool OpenNewTrack(const std::wstring& title);
    // False when the track's file could not be written whole.
    bool CloseTrack(bool continues);
    // 1-bit samples taken: count rounded down to whole bytes, or fewer when a write failed.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count);
    void Remove();

    const std::wstring& GetDsdDiscPath() const { return m_imagePath; }
    const wchar_t* GetAlbumName(size_t index) const;
    size_t GetNumAlbums() const { return m_albums.size(); }
    uint32_t GetSampleRateCurrentAlbum() const { return m_sampleRate; }
    uint16_t GetNumChannelsCurrentAlbum() const { return m_channels; }
    MetadataTag* GetMetaDataPtrCurrentTrack();
    CDsfFileWrite* GetCurrentWriter() { return m_writer.get(); }
    bool HasFailedTrack() const { return m_failedTrack; }

    // The cleaned title: cut to 120 characters, trailing blanks and the letters a file name
    // must not hold removed.
    static std::wstring CleanTitle(const std::wstring& title);
    static bool IsPrintableAscii(const std::wstring& text);

private:
    bool FlushBuffer();

    std::wstring m_folder;
    std::wstring m_imagePath;
    std::vector<uint8_t> m_buffer[2];
    uint32_t m_bufferFill = 0;
    std::unique_ptr<CDsfFileWrite> m_writer;
    bool m_writeFailed = false;
    bool m_failedTrack = false;
    std::unique_ptr<CDsdDiscPlaylistWrite> m_playlist;
    uint32_t m_sampleRate = 2822400;
    uint16_t m_channels = 2;
    std::vector<DsdDiscAlbum> m_albums;
};
