#include "QRProjectWrite.h"

#include <unistd.h>

#include "QRProjectFile.h"
#include "QRProjectSong.h"
#include "file/AudioFileWriteFactory.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

namespace {

// ".%03d": the number of every piece a project can list.
constexpr size_t kSectionNumberBytes = 4;

size_t utf8Bytes(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
}

size_t utf8Bytes(const std::wstring& text) {
    size_t n = 0;
    for (wchar_t c : text) n += utf8Bytes(c);
    return n;
}

}  // namespace

CQRProjectWrite::CQRProjectWrite(const char* formatID, uint32_t sampleRate, uint16_t bitsPerSample,
                                 uint16_t numChannels, uint16_t channelsPerFile, int option)
    : CSongWrite(formatID, sampleRate, bitsPerSample, numChannels, channelsPerFile, option) {
    m_projectFile.GetPlaylistPtr()->CreateNewSong();
}

CQRProjectWrite::~CQRProjectWrite() { CQRProjectWrite::EjectAllFiles(); }

std::wstring CQRProjectWrite::MakeShortName(const std::wstring& projectName, const std::wstring& extension) {
    const size_t used = kSectionNumberBytes + utf8Bytes(extension);
    const size_t budget = used < static_cast<size_t>(QRPROJECT::kFileNameBytes) ? QRPROJECT::kFileNameBytes - used : 0;
    std::wstring shortName;
    size_t bytes = 0;
    for (wchar_t c : projectName) {
        if (shortName.size() == kShortNameCharacters || bytes + utf8Bytes(c) > budget) break;
        shortName.push_back(c);
        bytes += utf8Bytes(c);
    }
    return shortName;
}

bool CQRProjectWrite::OpenProject(const std::wstring& outputFolder, const std::wstring& projectName) {
    EjectAllFiles();
    std::wstring name = projectName;
    CFileUtil::RemoveIllegalLettersForFileName(name);
    if (outputFolder.empty() || name.empty() || name == L"." || name == L"..") return false;
    if (CChannelGroupWrite::GetNumFilesToBeCreated(GetSongChannels(), GetChannelsPerFile()) > 1)
        return false;
    // A project is written only in a format and at a rate the recorder's project reader takes
    // back (no MP3: its bit rate is not known here).
    const uint32_t rate = GetSampleRate();
    if (!CSong::IsAcceptedFormat(CQRProjectFileWrite::GetAudioFormatIndex(GetFormatID().c_str()), rate, 0,
                                 CSong::DsdRateIndexOf(rate)))
        return false;
    std::wstring extension;
    HighcrestFileUtil::FormatUniqueIDToFileExtension(GetFormatID().c_str(), extension);
    const std::wstring shortName = MakeShortName(name, extension);
    if (shortName.empty()) return false;

    const std::wstring folder = outputFolder + CFileUtil::m_sPathDelimiter + name;
    const std::wstring projectFilePath = folder + CFileUtil::m_sPathDelimiter + name + L".prj";
    CFileUtil::CreateNewDirectory(folder);
    // OpenAudioFile ejects first, which forgets the project, so it is kept only afterwards.
    const bool audioOpen = OpenAudioFile(folder + CFileUtil::m_sPathDelimiter + shortName, extension);
    m_projectFolder = folder;
    m_shortName = shortName;
    m_projectFilePath = projectFilePath;
    if (!audioOpen || m_projectFile.OpenFile(projectFilePath) != 0) {
        RemoveFile();
        return false;
    }
    return true;
}

bool CQRProjectWrite::OpenAudioFile(const std::wstring& basePath, const std::wstring& extension) {
    return CSongWrite::OpenAudioFile(basePath, extension);
}

bool CQRProjectWrite::OpenNewSection() {
    // The project file lists at most 99 pieces.
    if (GetNumSections() >= QRPROJECT::kNumFileEntries) {
        NoteFailure();
        return false;
    }
    if (!CSongWrite::OpenNewSection()) return false;
    m_projectFile.GetPlaylistPtr()->GetSongPtr(0)->CreateNewSection();
    return true;
}

bool CQRProjectWrite::CloseCurrentSection(bool moreSectionsFollow) {
    const int section = GetNumSections();
    const std::wstring base =
        moreSectionsFollow || section > 1 ? SectionBasePath(GetBasePath(), section) : GetBasePath();
    const std::wstring path = base + GetExtension();
    if (!CSongWrite::CloseCurrentSection(moreSectionsFollow)) return false;
    CPlaylistSong* song = m_projectFile.GetPlaylistPtr()->GetSongPtr(0);
    CPlaylistSection* last = song->GetLastSectionPtr();
    if (last == nullptr) last = song->CreateNewSection();
    last->CreateNewTrack()->CreateNewFile()->SetFile(path, 0, -1, 0);
    return true;
}

bool CQRProjectWrite::EjectAllFiles() {
    const bool projectOpen = !m_projectFilePath.empty();
    CPlaylistSong* song = m_projectFile.GetPlaylistPtr()->GetSongPtr(0);
    song->m_markers = m_markers;
    bool complete = CSongWrite::EjectAllFiles();
    if (projectOpen) {
        m_projectFile.CloseFile();
        complete = complete && m_projectFile.WasWritten();
    }
    ClearProject();
    return complete;
}

void CQRProjectWrite::RemoveFile() {
    CSongWrite::RemoveFile();
    m_projectFile.DiscardFile();
    // Only an empty folder goes.
    if (!m_projectFolder.empty()) ::rmdir(CTextUtil::ConvertToString(m_projectFolder).c_str());
    ClearProject();
}

void CQRProjectWrite::ClearProject() {
    m_projectFile.GetPlaylistPtr()->GetSongPtr(0)->DeleteAll();
    m_shortName.clear();
    m_projectFolder.clear();
    m_projectFilePath.clear();
}
