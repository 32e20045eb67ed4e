#pragma once
// The recording project: a folder holding the project file (".thprj", XML), and per track one
// mono DSDIFF track file and one waveform cache. The document names every file, reads and
// repairs the XML, gives typed access to the settings, keeps the song markers as a cached list,
// saves safely and keeps undo and redo as whole-XML snapshots.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "SongListBarISong.h"

namespace VelnaDocumentData {

class Song {
public:
    Song(const juce::String& n, const juce::String& a, int64_t p) : name(n), artist(a), position(p) {}
    virtual ~Song() = default;
    juce::String name, artist;
    int64_t position = 0;
};

}  // namespace VelnaDocumentData

class VelnaDocument {
public:
    static constexpr const char* kSuffix = ".thprj";
    static const char* const sDocTemplate_Ver0;
    // Project files larger than this, or nested deeper than kMaxDepth, are not read.
    static constexpr size_t kMaxFileBytes = 16u << 20;
    static constexpr int kMaxDepth = 64;

    // A new project in a subfolder of workingDirectory named after the cleaned base name.
    VelnaDocument(const juce::String& workingDirectory, const juce::String& baseFilename, const juce::String& audioFormat,
                  int numberOfTracks, const juce::String& deviceName, int bufferSize, int sampleRate);
    // An existing project file; an empty path gives a fresh template document.
    explicit VelnaDocument(const juce::String& path);
    virtual ~VelnaDocument();

    void setFullPath(const juce::String& folder, const juce::String& name, bool withSubfolder);
    // The project path setFullPath makes: the characters that some file systems and tools
    // cannot take become underscores.
    static juce::String pathFor(const juce::String& folder, const juce::String& name, bool withSubfolder);
    const juce::String& getFullPath() const { return m_fullPath; }
    juce::String getWorkingDirectory() const;
    juce::String getProjectName() const;
    juce::String getTrackFilename(int index) const;
    juce::String getTrackWaveFilename(int index) const;
    juce::String getTrackFullpath(int index) const;
    juce::String getTrackWaveFullpath(int index) const;
    bool isValid() const;
    bool isChangedFromStored() const;
    bool hasRoot() const { return m_root != nullptr; }
    // Whether the file read held a project: XML with both its settings sections. Reading fills
    // in what is missing, so a file without them would otherwise pass for a project of default
    // settings. A new project is always one.
    bool isProjectFile() const { return m_projectFile; }
    juce::XmlElement* getRoot() const { return m_root.get(); }

    // Settings (defaults for whatever is missing).
    juce::String getBaseFilename() const;
    juce::String getAudioFormat() const;
    juce::String getAudioDeviceType() const;
    juce::String getAudioDeviceName() const;
    int getNumberOfTracks() const;
    int getAudioDeviceBufferSize() const;
    int getAudioDeviceFS() const;
    int getRecorded() const;
    juce::String getExportArtworkPath() const;
    juce::String getExportAlbum() const;
    juce::String getExportAlbumArtist() const;
    double getFadeInPosition() const;
    double getFadeOutPosition() const;
    double getGainRangeBegin() const;
    double getGainRangeEnd() const;
    double getGainValue_internal() const;
    double getGainValue() const;
    double getDCOffset(int track) const;
    double getFadeInLength() const;
    double getFadeOutLength() const;

    void setBaseFilename(const juce::String& v);
    void setAudioFormat(const juce::String& v);
    void setNumberOfTracks(int v);
    void setAudioDeviceType(const juce::String& v);
    void setAudioDeviceName(const juce::String& v);
    void setAudioDeviceBufferSize(int v);
    void setAudioDeviceFS(int v);
    void setFadeInPosition(double v);
    void setFadeOutPosition(double v);
    void setGainRangeBegin(double v);
    void setGainRangeEnd(double v);
    void setGainValue(double v);
    void setExportArtworkPath(const juce::String& v);
    void setExportAlbum(const juce::String& v);
    void setExportAlbumArtist(const juce::String& v);
    void setDCOffset(int track, double v);
    void setDCOffset(const std::vector<double>& values);
    void setRecorded();

    // Songs.
    const std::vector<std::unique_ptr<VelnaDocumentData::Song>>& getSongList() const { return m_songs; }
    void setInitialSong(int64_t length);
    // Writes the song list bar's entries (the end marker last) as the song list; an empty list
    // changes nothing.
    void setSongList(const Velna::SongListBarSongList& list);
    void setSongAttribute(int index, const juce::String& title, const juce::String& artist);

    // Undo snapshots.
    void makeUndoPoint();
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    int numUndoSnapshots() const { return int(m_snapshots.size()); }
    // Told when a new snapshot changes what undo and redo can do.
    std::function<void()> onCommandStatusChanged;

    // Saving: the file is written completely beside the project file and renamed over it. False
    // (document, stored copy and undo history unchanged) when there is no root or the write
    // fails.
    bool save(const juce::File& file);
    bool save();
    // Writes the project under another name in its folder (the old file stays). When the write
    // fails the project keeps its path and false comes back.
    bool saveAs(const juce::String& name);
    // The path saveAs(name) writes.
    juce::String saveAsPath(const juce::String& name) const;
    // Asks for the path (through the installed questions), completes its suffix and saves.
    bool saveAs();
    static juce::String checkSuffix(const juce::String& path);

    // How checkDirectory asks and tells: the windows install their dialogs; without them every
    // question is answered no and nothing is shown.
    class Questions {
    public:
        virtual ~Questions() = default;
        virtual bool askOverwrite(const juce::String& path) = 0;
        virtual void tellNoWriteAccess(const juce::String& folder) = 0;
        virtual void tellCannotCreate(const juce::String& path, bool isFolder) = 0;
        // The path chosen in a "Save As" dialog (which warns before overwriting), or "" when
        // the user cancelled.
        virtual juce::String askSaveAsPath(const juce::String& start) = 0;
    };
    static void setQuestions(Questions* questions);
    // Whether the project may be written here; asks before overwriting a project file.
    bool checkDirectory() const;

    // The text a saved file holds.
    juce::String toXmlText() const;

    // What a new project found on the disk when it was made: whether it created its folder,
    // and whether a path of its own (project file, track files, caches) was there before it.
    // A project read from a file made none of them. Discarding a project that was never
    // recorded removes only what it made, so that a folder the user chose and an older
    // project it replaced keep their files.
    bool madeWorkingDirectory() const { return m_madeFolder; }
    bool madeFile(const juce::String& path) const;
    // The project's own files: the project file, then each track's file and cache.
    juce::StringArray ownFiles() const;

private:
    void createXmlDoc(const juce::String& path);
    void createXmlDoc();
    void postCreateXmlDoc();
    void checkContents();
    void checkBaseFilename();
    void checkFadeInOut();
    void newDocSongList();
    bool isDsdRate() const { return getAudioDeviceFS() >= 2822400; }
    int64_t roundPosition(int64_t p) const { return isDsdRate() ? p - (p % 8) : p; }
    juce::XmlElement* section(const char* name, bool create);
    juce::XmlElement* findSection(const char* name) const;
    void setText(const char* sectionName, const char* attribute, const juce::String& v);
    void setNumber(const char* sectionName, const char* attribute, double v, double current);

    juce::String m_fullPath;
    std::unique_ptr<juce::XmlElement> m_root;
    std::unique_ptr<juce::XmlElement> m_stored;
    std::vector<std::unique_ptr<juce::XmlElement>> m_snapshots;
    int m_position = -1;
    std::vector<std::unique_ptr<VelnaDocumentData::Song>> m_songs;
    bool m_madeFolder = false;
    bool m_readFromFile = true;
    bool m_projectFile = true;
    juce::StringArray m_existedBefore;
};
