#include "TrackReader.h"

#include "file/AudioFileReadBase.h"
#include "file/DsfFileRead.h"
#include "file/HighcrestFileUtil.h"
#include "import/ImportRestriction.h"
#include "models/TrackInfo.h"
#include "qr_system/QRProjectFile.h"
#include "util/TextUtil.h"

namespace Tonehaven {

namespace {

std::wstring widePath(const juce::String& path) { return CTextUtil::ConvertToWString(path.toStdString()); }

}  // namespace

// ---- one audio file ---------------------------------------------------------------------------
AudioFileReader::AudioFileReader(const juce::String& path) : m_file(path)
{
    m_reader.reset(HighcrestFileUtil::CreateAudioFileReadObject(widePath(path), false));
    if (m_reader && !ImportRestriction::getInstance()->isValid(m_reader.get()))
        m_reader.reset();
}

AudioFileReader::~AudioFileReader() = default;

TrackInfo* AudioFileReader::next()
{
    if (!isReady())
        return nullptr;
    auto* song = new TrackInfo(m_reader.get());
    juce::String name = m_file.getFileNameWithoutExtension();
    const juce::String title = song->getText(TrackInfo::kTitle);
    if (m_file.getParentDirectory().getFileName() == DSDDiscReader::kDiscFolderName && song->getFormatID() == "DSF" &&
        title.isNotEmpty())
        name = title;
    song->setText(TrackInfo::kSongName, name, true);
    m_given = true;
    return song;
}

double AudioFileReader::getCurrentProgress() const
{
    if (!m_given || !m_reader)
        return 1.0;
    return m_reader->IsProcessingInternally() ? m_reader->GetInternalProcessPercent() * 0.01 : 1.0;
}

bool AudioFileReader::isProcessing() const { return m_given && m_reader && m_reader->IsProcessingInternally(); }

// ---- a recorder project -----------------------------------------------------------------------
QRProjectReader::QRProjectReader(const juce::String& path) : m_project(std::make_unique<CQRProjectFileRead>())
{
    if (m_project->OpenFile(widePath(path)) != 0)
        m_project.reset();
}

QRProjectReader::~QRProjectReader() = default;

bool QRProjectReader::isReady() const { return m_project && m_index < m_project->GetPlaylistPtr()->GetNumSongs(); }

TrackInfo* QRProjectReader::next()
{
    if (!isReady())
        return nullptr;
    return new TrackInfo(m_project->GetPlaylistPtr()->GetSongPtr(m_index++));
}

double QRProjectReader::getCurrentProgress() const
{
    return isReady() ? double(m_index) / m_project->GetPlaylistPtr()->GetNumSongs() : 1.0;
}

// ---- a DSD disc -------------------------------------------------------------------------------
DSDDiscReader::DSDDiscReader(const juce::String& path)
{
    const juce::File given(path);
    const juce::File disc = given.getFileName() == kDiscFolderName ? given : given.getChildFile(kDiscFolderName);
    if (!disc.isDirectory())
        return;
    const juce::String pattern = "*.dsf";
    m_files = disc.findChildFiles(juce::File::findFiles, true, pattern);
    std::sort(m_files.begin(), m_files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
    });
}

TrackInfo* DSDDiscReader::next()
{
    while (isReady()) {
        const juce::File file = m_files[m_index++];
        CDsfFileRead reader;
        if (reader.OpenFile(widePath(file.getFullPathName())) != 0)
            continue;
        auto* song = new TrackInfo(&reader);
        juce::String name = juce::File::createLegalFileName(song->getText(TrackInfo::kTitle));
        if (name.isEmpty())
            name = file.getFileNameWithoutExtension();
        song->setText(TrackInfo::kSongName, name, true);
        return song;
    }
    return nullptr;
}

double DSDDiscReader::getCurrentProgress() const
{
    return isReady() ? double(m_index) / m_files.size() : 1.0;
}

}  // namespace Tonehaven
