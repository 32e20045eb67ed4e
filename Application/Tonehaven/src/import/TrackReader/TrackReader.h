#pragma once
// The import sources: each turns one path into a sequence of songs that its user pulls until
// isReady turns false or next gives null. A source that cannot be opened gives a reader that
// is never ready.
#include <juce_core/juce_core.h>

#include <memory>

class CAudioFileReadBase;
class CAudioCDRead;
class CCddbReadImpMac;
class CQRProjectFileRead;

namespace Tonehaven {

class TrackInfo;

class TrackReader {
public:
    virtual ~TrackReader() = default;
    virtual bool isReady() const = 0;
    // A new song owned by the caller, or null.
    virtual TrackInfo* next() = 0;
    // The fraction of the source given so far; 1.0 when not ready.
    virtual double getCurrentProgress() const = 0;
    virtual bool isProcessing() const { return false; }
    virtual void cancel() {}
    virtual int getNumTracks() const { return 0; }
    // The files the reader covers (a DSD disc's), which a folder listing leaves out.
    const juce::Array<juce::File>& getFiles() const { return m_files; }

protected:
    juce::Array<juce::File> m_files;
};

// One audio file, one song, when the import restriction accepts it.
class AudioFileReader : public TrackReader {
public:
    explicit AudioFileReader(const juce::String& path);
    ~AudioFileReader() override;
    bool isReady() const override { return m_reader != nullptr && !m_given; }
    TrackInfo* next() override;
    double getCurrentProgress() const override;
    bool isProcessing() const override;

private:
    juce::File m_file;
    std::unique_ptr<CAudioFileReadBase> m_reader;
    bool m_given = false;
};

// The tracks of a mounted audio CD (its volume folder). Titles, album, artist and genre come
// from the disc's own texts, else from the names of the volume and its track files; a track
// still without a usable title is named by the localised "DiscOpen_SongNamePrefix" and its
// two-digit number.
class AudioCDTrackReader : public TrackReader {
public:
    explicit AudioCDTrackReader(const juce::String& path);
    ~AudioCDTrackReader() override;
    bool isReady() const override;
    TrackInfo* next() override;
    double getCurrentProgress() const override;
    int getNumTracks() const override;

private:
    std::unique_ptr<CAudioCDRead> m_cd;
    std::unique_ptr<CCddbReadImpMac> m_names;
    juce::String m_albumTitle;
    juce::String m_albumArtist;
    int m_index = 0;
};

// The songs of a hardware recorder's project file.
class QRProjectReader : public TrackReader {
public:
    explicit QRProjectReader(const juce::String& path);
    ~QRProjectReader() override;
    bool isReady() const override;
    TrackInfo* next() override;
    double getCurrentProgress() const override;

private:
    std::unique_ptr<CQRProjectFileRead> m_project;
    unsigned int m_index = 0;
};

// The DSF files below a folder "DSD_DISC" (the path itself or its child of that name).
class DSDDiscReader : public TrackReader {
public:
    static constexpr const char* kDiscFolderName = "DSD_DISC";
    explicit DSDDiscReader(const juce::String& path);
    bool isReady() const override { return m_index < m_files.size(); }
    TrackInfo* next() override;
    double getCurrentProgress() const override;
    int getNumTracks() const override { return m_files.size(); }

private:
    int m_index = 0;
};

}  // namespace Tonehaven
