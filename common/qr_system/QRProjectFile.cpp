#include "QRProjectFile.h"

#include <cstring>
#include <memory>

#include "QRProjectSong.h"
#include "file/AudioFileFormatID.h"
#include "file/AudioFileReadBase.h"
#include "file/SongRead.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

using namespace QRPROJECT;

const char* const CQRProjectFileRead::m_sQRProjectID = CAudioFileFormatID::m_sQRProjID;
const char* const CQRProjectFileWrite::m_sQRProjectID = CAudioFileFormatID::m_sQRProjID;

namespace {

// A name the project may use for one of its files: a plain name in its own folder.
bool isPlainFileName(const char* name) {
    if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

std::wstring pathOf(const std::wstring& folder, const CSong::FileEntry& entry) {
    return folder + CTextUtil::ConvertToWString(std::string(entry.name));
}

}  // namespace

// ---- reading ----

CQRProjectFileRead::~CQRProjectFileRead() { CQRProjectFileRead::CloseFile(); }

int CQRProjectFileRead::OpenFile(const std::wstring& path) {
    CloseFile();
    if (File().Open(path.c_str()) == -1) return 2;
    auto param = std::make_unique<SSongParam>();
    const uint32_t read = File().Read(param->bytes, static_cast<uint32_t>(kSongParamSize));
    File().Close();
    if (read != kSongParamSize) return 4;
    auto song = std::make_unique<CSong>();
    if (song->SetSongParam(param.get()) != 0) return 4;
    const int lastFile = song->m_lastFileIndex[0];
    const int lastTrack = song->m_lastTrackIndex;
    if (lastFile < 0) return 4;
    for (int t = 0; t <= lastTrack; ++t)
        for (int e = 0; e <= lastFile; ++e)
            if (!isPlainFileName(song->m_trackFiles[t][e].name)) return 4;

    CPlaylistSong* out = m_playlist.CreateNewSong();
    std::wstring folder;
    CFileUtil::FilePathToDirectory(path, folder);
    if (lastTrack == 0) {
        // One series: its files play one after another.
        for (int e = 0; e <= lastFile; ++e)
            out->CreateNewSection()->CreateNewTrack()->CreateNewFile()->SetFile(
                pathOf(folder, song->m_trackFiles[0][e]), 0, -1, 0);
    } else {
        // One series per track, all tracks sounding together.
        CPlaylistSection* section = out->CreateNewSection();
        for (int t = 0; t <= lastTrack; ++t) {
            CPlaylistTrack* track = section->CreateNewTrack();
            for (int e = 0; e <= lastFile; ++e)
                track->CreateNewFile()->SetFile(pathOf(folder, song->m_trackFiles[t][e]), 0, -1, 0);
        }
    }
    const uint64_t unit = song->GetBitsPerSample() == 1 ? 64 : 1;
    for (int i = 0; i < song->m_markCount; ++i) out->m_markers.push_back(unit * song->m_marks[i]);
    std::wstring name;
    CFileUtil::FilePathToNameNoExtension(path, name);
    out->SetSongName(name);
    return 0;
}

void CQRProjectFileRead::CloseFile() {
    if (File().IsFileOpen()) File().Close();
    m_playlist.DeleteAll();
}

// ---- writing ----

CQRProjectFileWrite::~CQRProjectFileWrite() { CQRProjectFileWrite::CloseFile(); }

int CQRProjectFileWrite::GetAudioFormatIndex(const char* formatID) {
    if (CAudioFileFormatID::IsSameID(formatID, CAudioFileFormatID::m_sWavID) ||
        CAudioFileFormatID::IsSameID(formatID, CAudioFileFormatID::m_sBwfID))
        return 0;
    if (CAudioFileFormatID::IsSameID(formatID, CAudioFileFormatID::m_sMp3ID)) return 1;
    if (CAudioFileFormatID::IsSameID(formatID, CAudioFileFormatID::m_sDsdiffID)) return 2;
    if (CAudioFileFormatID::IsSameID(formatID, CAudioFileFormatID::m_sWsdID)) return 3;
    if (CAudioFileFormatID::IsSameID(formatID, CAudioFileFormatID::m_sDsfID)) return 4;
    return -1;
}

int CQRProjectFileWrite::OpenFile(const std::wstring& path) {
    CloseFile();
    m_written = false;
    if (!OpenOutputFile(path)) return 2;
    m_open = true;
    return 0;
}

bool CQRProjectFileWrite::MakeRecord(SSongParam* record) {
    const CPlaylistSong* source = m_playlist.GetSongPtr(0);
    if (!m_playlist.HasData() || source == nullptr) return false;
    CSongRead reader;
    if (!reader.OpenSong(source, false)) return false;
    const unsigned int sections = reader.GetNumSections();
    if (sections == 0 || sections > static_cast<unsigned int>(kNumFileEntries)) return false;

    auto song = std::make_unique<CSong>();
    song->m_bitsPerSample = reader.GetBitsPerSample();
    song->m_formatIndex = GetAudioFormatIndex(reader.GetFormatUniqueID());
    song->SetSampleRate(reader.GetSampleRate());
    song->SetMaxSeqNumber(static_cast<int32_t>(sections) - 1);
    for (unsigned int i = 0; i < sections; ++i) {
        const CTrackRead* track = reader.GetSectionPtr(i)->GetTrackPtr(0);
        const CAudioFileReadBase* piece = track != nullptr ? track->GetFilePtr(0) : nullptr;
        if (piece == nullptr) return false;
        std::wstring name;
        CFileUtil::FilePathToName(piece->GetFilePathW(), name);
        song->SetTrackFileName(0, static_cast<int>(i), CTextUtil::ConvertToString(name).c_str());
        song->SetFileSize(0, static_cast<int>(i), static_cast<uint64_t>(piece->GetFileSize()));
        const int64_t samples = piece->GetNumSamples();
        song->SetDataSamples(0, static_cast<int>(i), samples > 0 ? static_cast<uint64_t>(samples) : 0);
    }
    // Marks beyond the list's capacity are dropped.
    const uint64_t unit = reader.GetBitsPerSample() == 1 ? 64 : 1;
    for (uint64_t marker : reader.GetMarkers())
        if (!song->m_mark.Insert(static_cast<uint32_t>(marker / unit))) break;

    song->GetSongParam(record);
    return true;
}

void CQRProjectFileWrite::CloseFile() {
    if (!m_open) return;
    m_open = false;
    auto record = std::make_unique<SSongParam>();
    if (!MakeRecord(record.get())) {
        FinishOutputFile(false);
        m_written = false;
        return;
    }
    const bool complete = File().Write(record->bytes, static_cast<uint32_t>(kSongParamSize)) == kSongParamSize;
    m_written = FinishOutputFile(complete);
}

void CQRProjectFileWrite::DiscardFile() {
    if (!m_open) return;
    m_open = false;
    FinishOutputFile(false);
    m_written = false;
}
