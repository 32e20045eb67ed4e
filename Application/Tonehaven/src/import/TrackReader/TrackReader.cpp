/*
 * Turns four kinds of source into songs: a single audio file, an audio CD, a recorder project and
 * a folder of DSD files. Each constructor opens or lists its source, and next then hands out one
 * new TrackInfo per call, which the caller owns. A source that cannot be opened is dropped in the
 * constructor, so the reader simply has nothing to give. Each song made from a file or a CD track
 * also gets a song name, taken from its title or, failing that, from the file name or track
 * number.
 */
#include "TrackReader.h"

#include <functional>
#include <vector>

#include "application/MiscUtil.h"
#include "disc/CddbReadImpMac.h"
#include "file/AudioCDRead.h"
#include "file/AudioFileReadBase.h"
#include "file/DsfFileRead.h"
#include "file/HighcrestFileUtil.h"
#include "import/ImportRestriction.h"
#include "models/TrackInfo.h"
#include "qr_system/QRProjectFile.h"
#include "util/PathText.h"
#include "util/TextUtil.h"

namespace Tonehaven {

namespace {

// A name that is not UTF-8 keeps its bytes (see PathText::PathToWString).
std::wstring widePath(const juce::String& path) { return PathText::PathToWString(path.toStdString()); }

}  // namespace

// ---- one audio file ---------------------------------------------------------------------------
AudioFileReader::AudioFileReader(const juce::String& path) : m_file(path)
{
    m_reader.reset(HighcrestFileUtil::CreateAudioFileReadObject(widePath(path), false));
    // A file the restriction refuses is dropped just like one that could not be opened, so the two
    // look alike to the caller.
    if (m_reader && !ImportRestriction::getInstance()->isValid(m_reader.get()))
        m_reader.reset();
}

AudioFileReader::~AudioFileReader() = default;

TrackInfo* AudioFileReader::next()
{
    if (!isReady())
        return nullptr;
    auto* song = new TrackInfo(m_reader.get());
    // A name that is not UTF-8 is shown with replacement characters for its odd bytes.
    juce::String name(PathText::ShowEscapedBytes(m_file.getFileNameWithoutExtension().toWideCharPointer()).c_str());
    const juce::String title = song->getText(TrackInfo::kTitle);
    // Files are normally named after themselves. The title is used only when the file lies
    // directly in a folder with the disc folder's exact name, is in DSF format and has a title.
    if (m_file.getParentDirectory().getFileName() == DSDDiscReader::kDiscFolderName && song->getFormatID() == "DSF" &&
        title.isNotEmpty())
        name = title;
    song->setText(TrackInfo::kSongName, name, true);
    m_given = true;
    return song;
}

// Follows the work the audio reader may still be doing after its song was handed out: 40 percent
// gives 0.4. Without such work the result is 1.0.
double AudioFileReader::getCurrentProgress() const
{
    if (!m_given || !m_reader)
        return 1.0;
    return m_reader->IsProcessingInternally() ? m_reader->GetInternalProcessPercent() * 0.01 : 1.0;
}

bool AudioFileReader::isProcessing() const { return m_given && m_reader && m_reader->IsProcessingInternally(); }

// ---- an audio CD ------------------------------------------------------------------------------
namespace {

constexpr int kTextSize = 1024;

// The result of the read call is ignored. A call that writes nothing leaves the zeroed buffer and
// so gives an empty text, and the forced last zero ends a text that fills all 1024 places.
juce::String textFrom(const std::function<int(wchar_t*, int)>& read)
{
    std::vector<wchar_t> buffer(kTextSize, L'\0');
    read(buffer.data(), kTextSize);
    buffer.back() = L'\0';
    return juce::String(buffer.data());
}

}  // namespace

// Two objects open the same path. The disc itself is required, but if the source of the names
// fails to open, the tracks are still read without its texts.
AudioCDTrackReader::AudioCDTrackReader(const juce::String& path) : m_cd(std::make_unique<CAudioCDRead>(true))
{
    if (m_cd->OpenFile(widePath(path)) != 0) {
        m_cd.reset();
        return;
    }
    m_names = std::make_unique<CCddbReadImpMac>();
    if (m_names->OpenDrive(widePath(path).c_str()) != 0) {
        m_names.reset();
        return;
    }
    // Fetched once here because every track of the disc shares them.
    m_albumArtist = textFrom([this](wchar_t* d, int n) { return m_names->GetAlbumArtist(d, n); });
    m_albumTitle = textFrom([this](wchar_t* d, int n) { return m_names->GetAlbumTitle(d, n); });
}

AudioCDTrackReader::~AudioCDTrackReader() = default;

int AudioCDTrackReader::getNumTracks() const { return m_cd ? m_cd->GetNumTracks() : 0; }

bool AudioCDTrackReader::isReady() const { return m_cd && m_index < m_cd->GetNumTracks(); }

TrackInfo* AudioCDTrackReader::next()
{
    if (!isReady())
        return nullptr;
    // The index moves on even if the track cannot be selected. A null result here is thus not the
    // end of the disc; isReady tells whether tracks remain.
    const int index = m_index++;
    if (!m_cd->SelectTrack(index))
        return nullptr;
    auto* song = new TrackInfo(m_cd.get());
    if (m_names) {
        // Fills only empty fields, so text the song already carries wins over the looked-up names.
        auto fill = [song](int slot, const juce::String& text) {
            if (song->getText(slot).isEmpty() && text.isNotEmpty())
                song->setText(slot, text, true);
        };
        fill(TrackInfo::kTitle, textFrom([&](wchar_t* d, int n) { return m_names->GetTrackTitle(d, n, index); }));
        fill(TrackInfo::kAlbum, m_albumTitle);
        const juce::String artist = textFrom([&](wchar_t* d, int n) { return m_names->GetTrackArtist(d, n, index); });
        // The album artist stands in when the track has no artist of its own.
        fill(TrackInfo::kArtist, artist.isNotEmpty() ? artist : m_albumArtist);
        fill(TrackInfo::kGenre, textFrom([&](wchar_t* d, int n) { return m_names->GetTrackGenre(d, n, index); }));
    }
    // A title of characters a file name cannot hold counts as none.
    juce::String name = juce::File::createLegalFileName(song->getText(TrackInfo::kTitle)).trim();
    // Index 4 gives the localised prefix followed by " 05", stored as title and song name alike.
    // Otherwise the title keeps its characters and only the song name is cleaned: "A/B" stays the
    // title and "AB" becomes the name.
    if (name.isEmpty()) {
        name = MiscUtil::getLocalizedString("DiscOpen_SongNamePrefix") + juce::String::formatted(" %02d", index + 1);
        song->setText(TrackInfo::kTitle, name, true);
    }
    song->setText(TrackInfo::kSongName, name, true);
    return song;
}

double AudioCDTrackReader::getCurrentProgress() const
{
    // Three of twelve tracks taken give 0.25. The isReady test also keeps a missing disc from
    // being dereferenced.
    return isReady() ? double(m_index) / double(m_cd->GetNumTracks()) : 1.0;
}

// ---- a recorder project -----------------------------------------------------------------------
QRProjectReader::QRProjectReader(const juce::String& path) : m_project(std::make_unique<CQRProjectFileRead>())
{
    if (m_project->OpenFile(widePath(path)) != 0)
        m_project.reset();
}

QRProjectReader::~QRProjectReader() = default;

// The project is tested first, since a failed open leaves it null.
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
    // Accepts either the disc folder itself or the folder that contains it. If neither fits, the
    // file list stays empty.
    const juce::File disc = given.getFileName() == kDiscFolderName ? given : given.getChildFile(kDiscFolderName);
    if (!disc.isDirectory())
        return;
    const juce::String pattern = "*.dsf";
    // A link back up the tree would otherwise be walked round and round.
    m_files = disc.findChildFiles(juce::File::findFiles, true, pattern, juce::File::FollowSymlinks::noCycles);
    // The search promises no order, so sorting by full path without regard to case gives a
    // repeatable one. Files of one subfolder share a path prefix and so follow each other by name.
    std::sort(m_files.begin(), m_files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
    });
}

TrackInfo* DSDDiscReader::next()
{
    while (isReady()) {
        // The index moves on before opening, so an unreadable file is passed over silently and the
        // loop tries the next.
        const juce::File file = m_files[m_index++];
        CDsfFileRead reader;
        if (reader.OpenFile(widePath(file.getFullPathName())) != 0)
            continue;
        auto* song = new TrackInfo(&reader);
        // Characters a file name cannot hold are removed from the title. If nothing remains, the
        // file's own name without its extension is used.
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
    // Counts files taken, including those passed over: three of four give 0.75.
    return isReady() ? double(m_index) / m_files.size() : 1.0;
}

}  // namespace Tonehaven
