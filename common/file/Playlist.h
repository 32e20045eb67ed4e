#pragma once
// The song model: what a song is made of, without any audio. A playlist is a list of
// songs; a song plays its sections one after another; a section plays its tracks at the
// same time, their channels stacked in track order; a track plays its file pieces one after
// another; a piece is a range of one audio file. Every level owns the level below it.
//
// Positions are sample frames of the file in question counted from its first sample (for
// a 1-bit DSD file one frame is one bit). Song markers count from the start of the song.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An ordered list of owned elements, deleted from the last to the first.
template <typename T>
class CPlaylistOwnedList {
public:
    CPlaylistOwnedList() = default;
    ~CPlaylistOwnedList() { DeleteAll(); }
    CPlaylistOwnedList(const CPlaylistOwnedList&) = delete;
    CPlaylistOwnedList& operator=(const CPlaylistOwnedList&) = delete;

    T* CreateNew() {
        m_items.push_back(std::make_unique<T>());
        return m_items.back().get();
    }
    unsigned int GetNum() const { return static_cast<unsigned int>(m_items.size()); }
    T* Get(unsigned int index) const { return index < m_items.size() ? m_items[index].get() : nullptr; }
    T* GetLast() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    void DeleteLast() {
        if (!m_items.empty()) m_items.pop_back();
    }
    void DeleteAll() {
        while (!m_items.empty()) m_items.pop_back();
    }
    bool AnyHasData() const {
        for (const auto& item : m_items)
            if (item->HasData()) return true;
        return false;
    }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

// One piece: the samples [start, stop) of one audio file; a stop of -1 means the end of the
// file. A non-zero media identifier binds the piece to the medium whose readers report it.
class CPlaylistFile {
public:
    CPlaylistFile() = default;
    virtual ~CPlaylistFile() = default;

    void SetFile(const std::wstring& path, int64_t absStartSample, int64_t absStopSample, int32_t mediaUniqueID);
    void Copy(const CPlaylistFile* other);
    const std::wstring& GetFilePath() const { return m_filePath; }
    int64_t GetAbsStartSample() const { return m_absStartSample; }
    int64_t GetAbsStopSample() const { return m_absStopSample; }
    int32_t GetMediaUniqueID() const { return m_mediaUniqueID; }
    // A piece has data when it names a file.
    bool HasData() const { return !m_filePath.empty(); }
    // True when the other piece follows this one without a gap: the same file, this stop
    // equal to the other's start, and this medium 0 (any) or the other's.
    bool ContinuesTo(const CPlaylistFile* other) const;

private:
    std::wstring m_filePath;
    int64_t m_absStartSample = 0;
    int64_t m_absStopSample = -1;
    int32_t m_mediaUniqueID = 0;
};

// One channel group: pieces of equal rate and channel count played one after another.
class CPlaylistTrack {
public:
    CPlaylistTrack() = default;
    virtual ~CPlaylistTrack() = default;

    CPlaylistFile* CreateNewFile() { return m_files.CreateNew(); }
    unsigned int GetNumFiles() const { return m_files.GetNum(); }
    CPlaylistFile* GetFilePtr(unsigned int index) const { return m_files.Get(index); }
    void DeleteAll() { m_files.DeleteAll(); }
    // Replaces the pieces by copies of the other track's.
    void CopyAll(const CPlaylistTrack* other);
    bool HasData() const { return m_files.AnyHasData(); }
    // True when this track's last piece continues to the other's first.
    bool ContinuesTo(const CPlaylistTrack* other) const;

private:
    CPlaylistOwnedList<CPlaylistFile> m_files;
};

// A stretch of a song in which its tracks sound together; track i supplies the channels
// that follow those of tracks 0 to i-1.
class CPlaylistSection {
public:
    CPlaylistSection() = default;
    virtual ~CPlaylistSection() = default;

    CPlaylistTrack* CreateNewTrack() { return m_tracks.CreateNew(); }
    unsigned int GetNumTracks() const { return m_tracks.GetNum(); }
    CPlaylistTrack* GetTrackPtr(unsigned int index) const { return m_tracks.Get(index); }
    CPlaylistTrack* GetLastTrackPtr() const { return m_tracks.GetLast(); }
    void DeleteLast() { m_tracks.DeleteLast(); }
    void DeleteAll() { m_tracks.DeleteAll(); }
    // Replaces the tracks by deep copies of the other section's.
    void CopyAll(const CPlaylistSection* other);
    bool HasData() const { return m_tracks.AnyHasData(); }
    // True when both have the same number of tracks (at least one) and every track of this
    // section continues to the other's track of the same index.
    bool ContinuesTo(const CPlaylistSection* other) const;

private:
    CPlaylistOwnedList<CPlaylistTrack> m_tracks;
};

// A named song: sections played one after another, and its marker positions.
class CPlaylistSong {
public:
    CPlaylistSong() = default;
    virtual ~CPlaylistSong() = default;

    CPlaylistSection* CreateNewSection() { return m_sections.CreateNew(); }
    unsigned int GetNumSections() const { return m_sections.GetNum(); }
    CPlaylistSection* GetSectionPtr(unsigned int index) const { return m_sections.Get(index); }
    CPlaylistSection* GetLastSectionPtr() const { return m_sections.GetLast(); }
    void DeleteLast() { m_sections.DeleteLast(); }
    // Deletes the sections and empties the name and the markers.
    void DeleteAll();
    void SetSongName(const std::wstring& name) { m_songName = name; }
    const std::wstring& GetSongName() const { return m_songName; }
    // Replaces everything by deep copies of the other song's sections and markers; the name
    // stays empty.
    void CopyAll(const CPlaylistSong* other);
    bool HasData() const { return m_sections.AnyHasData(); }
    // True when this song's last section continues to the other's first.
    bool ContinuesTo(const CPlaylistSong* other) const;

    // Sample positions from the first sample of the first section. Whoever fills the list
    // keeps it ascending; the model does not sort it.
    std::vector<uint64_t> m_markers;

private:
    CPlaylistOwnedList<CPlaylistSection> m_sections;
    std::wstring m_songName;
};

// An ordered list of songs.
class CPlaylist {
public:
    CPlaylist() = default;
    virtual ~CPlaylist() = default;

    CPlaylistSong* CreateNewSong() { return m_songs.CreateNew(); }
    unsigned int GetNumSongs() const { return m_songs.GetNum(); }
    CPlaylistSong* GetSongPtr(unsigned int index) const { return m_songs.Get(index); }
    void DeleteAll() { m_songs.DeleteAll(); }
    bool HasData() const { return m_songs.AnyHasData(); }

private:
    CPlaylistOwnedList<CPlaylistSong> m_songs;
};
