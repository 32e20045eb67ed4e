#include "Playlist.h"

void CPlaylistFile::SetFile(const std::wstring& path, int64_t absStartSample, int64_t absStopSample,
                            int32_t mediaUniqueID) {
    m_filePath = path;
    m_absStartSample = absStartSample;
    m_absStopSample = absStopSample;
    m_mediaUniqueID = mediaUniqueID;
}

void CPlaylistFile::Copy(const CPlaylistFile* other) {
    if (other == nullptr || other == this) return;
    SetFile(other->m_filePath, other->m_absStartSample, other->m_absStopSample, other->m_mediaUniqueID);
}

bool CPlaylistFile::ContinuesTo(const CPlaylistFile* other) const {
    return other != nullptr && m_filePath == other->m_filePath && m_absStopSample == other->m_absStartSample &&
           (m_mediaUniqueID == 0 || m_mediaUniqueID == other->m_mediaUniqueID);
}

void CPlaylistTrack::CopyAll(const CPlaylistTrack* other) {
    if (other == this) return;
    DeleteAll();
    if (other == nullptr) return;
    for (unsigned int i = 0; i < other->GetNumFiles(); ++i) CreateNewFile()->Copy(other->GetFilePtr(i));
}

bool CPlaylistTrack::ContinuesTo(const CPlaylistTrack* other) const {
    if (other == nullptr || GetNumFiles() == 0) return false;
    return m_files.GetLast()->ContinuesTo(other->GetFilePtr(0));
}

void CPlaylistSection::CopyAll(const CPlaylistSection* other) {
    if (other == this) return;
    DeleteAll();
    if (other == nullptr) return;
    for (unsigned int i = 0; i < other->GetNumTracks(); ++i) CreateNewTrack()->CopyAll(other->GetTrackPtr(i));
}

bool CPlaylistSection::ContinuesTo(const CPlaylistSection* other) const {
    if (other == nullptr || GetNumTracks() == 0 || GetNumTracks() != other->GetNumTracks()) return false;
    for (unsigned int i = 0; i < GetNumTracks(); ++i)
        if (!GetTrackPtr(i)->ContinuesTo(other->GetTrackPtr(i))) return false;
    return true;
}

void CPlaylistSong::DeleteAll() {
    m_sections.DeleteAll();
    m_songName.clear();
    m_markers.clear();
}

void CPlaylistSong::CopyAll(const CPlaylistSong* other) {
    if (other == this) return;
    DeleteAll();
    if (other == nullptr) return;
    for (unsigned int i = 0; i < other->GetNumSections(); ++i)
        CreateNewSection()->CopyAll(other->GetSectionPtr(i));
    m_markers = other->m_markers;
}

bool CPlaylistSong::ContinuesTo(const CPlaylistSong* other) const {
    if (other == nullptr || GetNumSections() == 0) return false;
    return GetLastSectionPtr()->ContinuesTo(other->GetSectionPtr(0));
}
