#include "ItunesLibraryImporter.h"

#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <iterator>

#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/ImportAction.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "import/ImportManager.h"
#include "import/ImportRestriction.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "models/WaveformRepository.h"
#include "platform/system/FileSystem.h"
#include "tevo_juce/TJETranslateString.h"
#include "tevo_juce/TJEXmlDocument.h"
#include "util/TextUtil.h"

namespace {

enum class Kind { kText, kNumber, kName, kPersistentID };

struct KeyColumn {
    const char* key;
    Kind kind;
    std::string TonehavenPlaylistRecord::*text;
    Poco::Nullable<Poco::UInt16> TonehavenPlaylistRecord::*number;
};

// The track keys read and the columns they fill; every other key is ignored.
const KeyColumn kKeyColumns[] = {
    {"Name", Kind::kName, &TonehavenPlaylistRecord::Title, nullptr},
    {"Sort Name", Kind::kText, &TonehavenPlaylistRecord::SortTitle, nullptr},
    {"Artist", Kind::kText, &TonehavenPlaylistRecord::Artist, nullptr},
    {"Sort Artist", Kind::kText, &TonehavenPlaylistRecord::SortArtist, nullptr},
    {"Album", Kind::kText, &TonehavenPlaylistRecord::Album, nullptr},
    {"Sort Album", Kind::kText, &TonehavenPlaylistRecord::SortAlbum, nullptr},
    {"Album Artist", Kind::kText, &TonehavenPlaylistRecord::AlbumArtist, nullptr},
    {"Sort Album Artist", Kind::kText, &TonehavenPlaylistRecord::SortAlbumArtist, nullptr},
    {"Genre", Kind::kText, &TonehavenPlaylistRecord::Genre, nullptr},
    {"Track Number", Kind::kNumber, nullptr, &TonehavenPlaylistRecord::TrackNumber},
    {"Track Count", Kind::kNumber, nullptr, &TonehavenPlaylistRecord::TotalTracks},
    {"Disc Number", Kind::kNumber, nullptr, &TonehavenPlaylistRecord::DiscNumber},
    {"Disc Count", Kind::kNumber, nullptr, &TonehavenPlaylistRecord::TotalDiscs},
    {"Persistent ID", Kind::kPersistentID, &TonehavenPlaylistRecord::iTunesPersistentID, nullptr},
};

// The integer of the text; nothing for a text without one or one beyond the column's range.
Poco::Nullable<Poco::UInt16> integerOf(const juce::String& text)
{
    const std::string s = text.trim().toStdString();
    long value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end == s.data() || value < 0 || value > 65535)
        return {};
    return Poco::UInt16(value);
}

// The element that follows, passing over text (the white space between elements).
const juce::XmlElement* nextElement(const juce::XmlElement* element)
{
    const juce::XmlElement* next = element->getNextElement();
    while (next != nullptr && next->isTextElement())
        next = next->getNextElement();
    return next;
}

const juce::XmlElement* firstElement(const juce::XmlElement* parent)
{
    if (parent == nullptr)
        return nullptr;
    for (auto* child : parent->getChildIterator())
        if (!child->isTextElement())
            return child;
    return nullptr;
}

int countElements(const juce::XmlElement& parent)
{
    int n = 0;
    for (auto* child : parent.getChildIterator())
        if (!child->isTextElement())
            ++n;
    return n;
}

// The element after the "key" element whose text is the key, among the dict's children.
const juce::XmlElement* valueOf(const juce::XmlElement& dict, const char* key)
{
    for (auto* child : dict.getChildIterator())
        if (child->hasTagName("key") && child->getAllSubText() == key)
            return nextElement(child);
    return nullptr;
}

// A value is a plain element (string, integer, date ...): a dict or array in its place is
// not a value.
bool isPlainValue(const juce::XmlElement* value)
{
    if (value == nullptr || value->isTextElement())
        return false;
    for (auto* child : value->getChildIterator())
        if (!child->isTextElement())
            return false;
    return !value->hasTagName("dict") &&
           !value->hasTagName("array") && !value->hasTagName("key");
}

juce::String localized(const char* key) { return MiscUtil::getLocalizedString(key); }

}  // namespace

CTHItunesLibraryImporter::CTHItunesLibraryImporter(const juce::String& playlistName) : m_playlistName(playlistName) {}

juce::File CTHItunesLibraryImporter::GetiTunesLibraryFile()
{
    const std::string music = platform::userMusicFolder();
    const juce::File folder = juce::File(juce::String::fromUTF8(music.data(), int(music.size()))).getChildFile("iTunes");
    const juce::File library = folder.getChildFile("iTunes Library.xml");
    if (library.existsAsFile())
        return library;
    return folder.getChildFile("iTunes Music Library.xml");
}

bool CTHItunesLibraryImporter::existsiTunesLibraryFile() { return GetiTunesLibraryFile().existsAsFile(); }

juce::String CTHItunesLibraryImporter::GetLastTrackName() const
{
    const juce::ScopedLock lock(m_nameLock);
    return m_lastName;
}

std::string CTHItunesLibraryImporter::BlankPlistDoctype(std::string text)
{
    const size_t at = text.find("<!DOCTYPE");
    if (at == std::string::npos)
        return text;
    // Only the prolog may hold it: nothing but the declaration, comments and instructions
    // before it (the XML check refuses a declaration anywhere else).
    if (text.find('<', 0) != at && text.find("<plist") < at)
        return text;
    size_t p = at + 9;
    auto spaces = [&] {
        const size_t from = p;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n'))
            ++p;
        return p > from;
    };
    auto word = [&](std::string_view w) {
        if (text.compare(p, w.size(), w) != 0)
            return false;
        p += w.size();
        return true;
    };
    auto quoted = [&] {
        if (p >= text.size() || (text[p] != '"' && text[p] != '\''))
            return false;
        const size_t end = text.find(text[p], p + 1);
        if (end == std::string::npos)
            return false;
        const std::string_view inside(text.data() + p + 1, end - p - 1);
        if (inside.find_first_of("<>[]") != std::string_view::npos)
            return false;
        p = end + 1;
        return true;
    };
    if (!spaces() || !word("plist") || !spaces() || !word("PUBLIC") || !spaces() || !quoted())
        return text;
    const bool gap = spaces();
    if (p < text.size() && text[p] != '>') {
        if (!gap || !quoted())
            return text;
        spaces();
    }
    if (p >= text.size() || text[p] != '>')
        return text;  // an internal subset or anything else: left for the check to refuse
    for (size_t i = at; i <= p; ++i)
        if (text[i] != '\n')
            text[i] = ' ';
    return text;
}

std::unique_ptr<juce::XmlElement> CTHItunesLibraryImporter::ParseLibrary(const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::string text;
    text.resize(size_t(info.st_size));
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    return CTJEXmlDocument::ParseUtf8(BlankPlistDoctype(std::move(text)));
}

juce::String CTHItunesLibraryImporter::PathOfLocation(const juce::String& location)
{
    if (!location.startsWithIgnoreCase("file:"))
        return {};
    const juce::String path = CTJETranslateString::removeSchemeFromURL(location);
    if (path.isEmpty())
        return {};
    // Only regular files are read: a device or FIFO would block or never end.
    struct stat info {};
    if (::stat(path.toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return path;
}

void CTHItunesLibraryImporter::ImportToDataBase(TonehavenPlaylist* target, const BatchSink& sink,
                                                std::atomic<float>* progress, const juce::File& libraryFile)
{
    using Tonehaven::ImportManager;
    if (progress)
        *progress = 0.0f;
    ImportManager::sleepIfPlayerIsBusy();
    const std::unique_ptr<juce::XmlElement> root =
        ParseLibrary(libraryFile == juce::File() ? GetiTunesLibraryFile() : libraryFile);
    ImportManager::sleepIfPlayerIsBusy();
    const juce::XmlElement* top = firstElement(root.get());
    const juce::XmlElement* tracks = top ? valueOf(*top, "Tracks") : nullptr;
    if (tracks == nullptr || !tracks->hasTagName("dict"))
        return;

    std::vector<TonehavenPlaylistRecord> records;
    records.reserve(kBatchSize);
    m_numTracks = countElements(*tracks) / 2;
    m_index = -1;
    const int numTracks = std::max(1, m_numTracks.load());
    bool stopped = false;
    for (auto* track : tracks->getChildWithTagNameIterator("dict")) {
        if (m_cancelled || stopped)
            break;
        TonehavenPlaylistRecord record;
        juce::String location;
        for (auto* key : track->getChildWithTagNameIterator("key")) {
            const juce::XmlElement* value = nextElement(key);
            if (!isPlainValue(value))
                continue;
            const juce::String text = value->getAllSubText();
            if (text.isEmpty())
                continue;
            const juce::String name = key->getAllSubText();
            if (name == "Location") {
                location = text;
                continue;
            }
            for (const KeyColumn& column : kKeyColumns) {
                if (name != column.key)
                    continue;
                if (column.kind == Kind::kNumber)
                    record.*column.number = integerOf(text);
                else
                    record.*column.text = text.toStdString();
                if (column.kind == Kind::kName) {
                    const juce::ScopedLock lock(m_nameLock);
                    m_lastName = text;
                }
                break;
            }
        }
        const int index = ++m_index;
        if (progress)
            *progress = float(index) / float(numTracks);
        if (m_observer)
            m_observer(index);

        ImportManager::sleepIfPlayerIsBusy();
        if (target && !record.iTunesPersistentID.empty() && target->HasITunesSong(record.iTunesPersistentID))
            continue;
        const juce::String path = PathOfLocation(location);
        if (path.isEmpty())
            continue;
        ImportManager::sleepIfPlayerIsBusy();
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(path.toStdString()), false));
        ImportManager::sleepIfPlayerIsBusy();
        if (!reader || !Tonehaven::ImportRestriction::getInstance()->isValid(reader.get()))
            continue;
        Tonehaven::TrackInfo song(reader.get());
        TonehavenPlaylistRecord fromFile;
        song.copyTo(fromFile);
        record.FileFormat = fromFile.FileFormat;
        record.SampleRate = Poco::UInt32(song.getSampleRate());
        record.BitsPerSample = Poco::UInt16(reader->GetBitsPerSample());
        record.NumChannels = fromFile.NumChannels;
        record.BitRate = fromFile.BitRate;
        record.TotalTime = fromFile.TotalTime;
        record.Location = fromFile.Location;
        record.RecDate = fromFile.RecDate;
        record.RecTime = fromFile.RecTime;
        record.AttachedPicturePath = fromFile.AttachedPicturePath;
        record.ISRC = fromFile.ISRC;
        record.Publisher = fromFile.Publisher;
        record.PublisherWebsite = fromFile.PublisherWebsite;
        record.FilePaths = fromFile.FilePaths;
        records.push_back(std::move(record));
        if (records.size() >= kBatchSize) {
            stopped = !sink(records);
            records.clear();
        }
        Tonehaven::WaveformRepository::getInstance()->generateMissingWaveformFileFor(song);
    }
    if (!stopped)
        sink(records);
    m_cancelled = false;
}

void CTHItunesLibraryImporter::GetTrackIdsFromPlaylist(std::vector<int>& trackIDs, const juce::File& libraryFile) const
{
    const std::unique_ptr<juce::XmlElement> root =
        ParseLibrary(libraryFile == juce::File() ? GetiTunesLibraryFile() : libraryFile);
    const juce::XmlElement* top = firstElement(root.get());
    const juce::XmlElement* playlists = top ? valueOf(*top, "Playlists") : nullptr;
    if (playlists == nullptr || !playlists->hasTagName("array"))
        return;
    for (auto* playlist : playlists->getChildWithTagNameIterator("dict")) {
        const juce::XmlElement* name = valueOf(*playlist, "Name");
        if (!isPlainValue(name) || name->getAllSubText() != m_playlistName)
            continue;
        const juce::XmlElement* items = valueOf(*playlist, "Playlist Items");
        if (items == nullptr || !items->hasTagName("array"))
            return;
        for (auto* item : items->getChildWithTagNameIterator("dict"))
            if (const juce::XmlElement* id = item->getChildByName("integer"))
                trackIDs.push_back(id->getAllSubText().trim().getIntValue());
        return;  // the first playlist of that name only
    }
}

namespace Tonehaven {

ItunesImportJob::ItunesImportJob(const juce::File& libraryFile)
    : ThreadPoolJobWithProgress("iTunesImport"), m_importer("Music"), m_libraryFile(libraryFile)
{
    setStatus(localized("Menu_Item_ImportItunesSongs"), {});
}

ItunesImportJob::~ItunesImportJob() = default;

std::vector<size_t> ItunesImportJob::getBatchSizes() const
{
    const juce::ScopedLock lock(m_batchLock);
    return m_batchSizes;
}

juce::String ItunesImportJob::getDescription() const
{
    const int index = m_importer.GetLastIndex();
    if (index < 0)
        return {};
    return m_importer.GetLastTrackName() + juce::String::formatted(" %d/%d", index + 1, m_importer.GetNumTracks());
}

int ItunesImportJob::doJob()
{
    PlaylistManager* playlists = PlaylistManager::getInstance();
    if (playlists == nullptr)
        return 0;
    TonehavenPlaylist* target = playlists->getCurrentPlaylist();
    if (target == nullptr)
        target = playlists->getLibraryPlaylist();
    // Nothing goes into a disc's song list.
    PlaylistGroup* group = target ? playlists->getGroupForPlaylist(target) : nullptr;
    if (target == nullptr || (group != nullptr && group->getGroupIndex() == 1))
        return 0;
    auto* action = new ImportAction(target);
    {
        // Taken with the exit check: a quit or cancel that waits for this job on the message
        // thread makes the attempt give up instead of both waiting for ever.
        const juce::MessageManagerLock messageLock(this);
        if (!messageLock.lockWasGained()) {
            delete action;
            return 0;
        }
        if (CommandManager* commands = CommandManager::GetInstance()) {
            commands->doStackActionInUndoList(action, true, localized("Menu_Item_ImportItunesSongs"));
        } else {
            m_ownedAction.reset(action);
            action->perform();
        }
        m_action = action;
    }
    m_importer.ImportToDataBase(
        target,
        [this](std::vector<TonehavenPlaylistRecord>& records) {
            if (!m_action->importSongs(records))
                return false;
            const juce::ScopedLock lock(m_batchLock);
            if (!records.empty())
                m_batchSizes.push_back(records.size());
            return true;
        },
        &m_progress, m_libraryFile);
    m_action->notifyImportCompletion();
    return 0;
}

}  // namespace Tonehaven
