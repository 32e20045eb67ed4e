/*
 * Streams an iTunes library property list through expat and turns its track dictionaries into
 * playlist records. ReadLibrary checks the file and runs PlistParser, which converts XML elements
 * into levelled PlistEvents calls; TrackEvents and PlaylistEvents follow those levels with flags
 * to pick out the tracks or one playlist's items. ImportToDataBase reads the file twice, first to
 * count and check, then to build records and pass them to the sink in batches. ItunesImportJob
 * supplies that sink, backed by an ImportAction that must be in place before the import starts;
 * the track name, index and progress can be read from other threads meanwhile.
 */
#include "ItunesLibraryImporter.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <charconv>
#include <functional>
#include <string>
#include <vector>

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

// Exactly one of the two member pointers is set: number for kNumber, text for the other kinds.
// ImportToDataBase picks the pointer by kind alone, so a row with the wrong pair would go through
// a null member pointer.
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
    // The parse stops at the first character that cannot continue the number, so 12/20 gives 12,
    // while 70000, -1 and a text without digits leave the column null.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end == s.data() || value < 0 || value > 65535)
        return {};
    return Poco::UInt16(value);
}

// The expat side of the library reader: the element stack of the property list, the text of
// the key or value being read, and the refusals that keep outside XML harmless.
class PlistParser {
public:
    explicit PlistParser(CTHItunesLibraryImporter::PlistEvents& events) : m_events(events)
    {
        // The encoding is fixed: a declaration naming another one is not followed.
        m_parser = XML_ParserCreate("UTF-8");
        if (m_parser == nullptr)
            return;
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &PlistParser::start, &PlistParser::end);
        XML_SetCharacterDataHandler(m_parser, &PlistParser::characters);
        XML_SetStartDoctypeDeclHandler(m_parser, &PlistParser::doctype);
        XML_SetEntityDeclHandler(m_parser, &PlistParser::entity);
        XML_SetSkippedEntityHandler(m_parser, &PlistParser::skipped);
        // No external entity or DTD is ever read (no handler for them is set either).
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~PlistParser()
    {
        if (m_parser != nullptr)
            XML_ParserFree(m_parser);
    }
    // A copy would free the same parser twice, and expat's user data would still point at the
    // first object.
    PlistParser(const PlistParser&) = delete;
    PlistParser& operator=(const PlistParser&) = delete;

    bool read(int fd)
    {
        if (m_parser == nullptr)
            return false;
        for (;;) {
            constexpr int kChunk = 1 << 16;
            void* buffer = XML_GetBuffer(m_parser, kChunk);
            if (buffer == nullptr)
                return false;
            ssize_t n;
            do
                n = ::read(fd, buffer, kChunk);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                return false;
            // ReadLibrary checks the size beforehand, but the file may grow while it is read, so
            // the bytes that really arrive are counted too.
            m_bytes += n;
            if (m_bytes > CTHItunesLibraryImporter::kMaxFileBytes)
                return false;
            const XML_Status status = XML_ParseBuffer(m_parser, int(n), n == 0);
            // The order of these tests matters: both refuse and stopIfAsked make expat return an
            // error status. A refusal must win over a stop, and a wanted stop must be told from
            // broken XML before the status is looked at.
            if (m_refused)
                return false;
            if (m_events.stopRead)
                return true;
            if (status != XML_STATUS_OK)
                return false;
            if (n == 0)
                return m_rootSeen;
        }
    }

private:
    // kRoot is the outermost element, kContainer a dict or array, kKey a key element directly in a
    // dict and kValue any other element there; kIgnored is whatever lies inside a key or value, or
    // follows the root's first child. Inside this class the name hides the column Kind above.
    enum class Kind { kRoot, kContainer, kKey, kValue, kIgnored };
    struct Open {
        Open(Kind k, std::string t, std::string ownKey = {}, int l = 0)
            : kind(k), tag(std::move(t)), key(std::move(ownKey)), level(l)
        {
        }
        Kind kind;
        std::string tag;
        std::string key;         // a container's or value's own key; a container's next key
        bool hasKey = false;     // a container: a key waits for its value
        bool plain = true;       // a value: holds no element
        int level = 0;           // a container's level
    };

    static void XMLCALL start(void* self, const XML_Char* name, const XML_Char**)
    {
        static_cast<PlistParser*>(self)->startElement(name);
    }
    static void XMLCALL end(void* self, const XML_Char*) { static_cast<PlistParser*>(self)->endElement(); }
    static void XMLCALL characters(void* self, const XML_Char* text, int length)
    {
        auto* p = static_cast<PlistParser*>(self);
        // Expat may deliver one text in several pieces, so they are appended. Text outside a key
        // or value, such as the indentation between elements, is dropped.
        if (p->m_collecting > 0)
            p->m_text.append(text, size_t(length));
    }
    // Only the plain property-list declaration: a public identifier and no internal subset
    // (which is where entities, and with them expansion bombs, would be declared).
    static void XMLCALL doctype(void* self, const XML_Char* name, const XML_Char*, const XML_Char* publicId,
                                int hasInternalSubset)
    {
        auto* p = static_cast<PlistParser*>(self);
        if (std::strcmp(name, "plist") != 0 || publicId == nullptr || hasInternalSubset)
            p->refuse();
    }
    static void XMLCALL entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<PlistParser*>(self)->refuse();
    }
    // A reference to an entity that the unread external declaration might define.
    static void XMLCALL skipped(void* self, const XML_Char*, int) { static_cast<PlistParser*>(self)->refuse(); }

    // The flag is what tells read that this stop is a failure and not one asked for by the
    // handler. With XML_FALSE the parse cannot be resumed.
    void refuse()
    {
        if (!m_refused) {
            m_refused = true;
            XML_StopParser(m_parser, XML_FALSE);
        }
    }
    // Called after each container or value event, so that stopRead takes effect at that element
    // and not only at the end of the 65536-byte chunk.
    void stopIfAsked()
    {
        if (m_events.stopRead)
            XML_StopParser(m_parser, XML_FALSE);
    }

    // Classifies an element by its parent on the stack. For a plist holding a dict, in it the key
    // Tracks with a dict, and in that the key 1001 with a dict, the three dicts get levels 1, 2
    // and 3, and the last is reported with the key 1001.
    void startElement(const char* name)
    {
        if (int(m_open.size()) >= CTJEXmlDocument::kMaxDepth) {
            refuse();
            return;
        }
        if (m_open.empty()) {
            m_rootSeen = true;
            m_open.emplace_back(Kind::kRoot, name);
            return;
        }
        // The reference holds only until the next emplace_back, which may move the stack's
        // storage, so the parent's flags, key and level are used before that.
        Open& parent = m_open.back();
        switch (parent.kind) {
        case Kind::kRoot:
            if (m_topSeen) {
                m_open.emplace_back(Kind::kIgnored, std::string());
                return;
            }
            m_topSeen = true;
            break;
        case Kind::kKey:
        case Kind::kValue:
            // The characters of the nested element still go to m_text: a string holding a and then
            // an element with b ends as ab, with plain false to mark it as no real value.
            parent.plain = false;
            m_open.emplace_back(Kind::kIgnored, std::string());
            return;
        case Kind::kIgnored:
            m_open.emplace_back(Kind::kIgnored, std::string());
            return;
        case Kind::kContainer:
            break;
        }
        const bool inDict = parent.kind == Kind::kContainer && parent.tag == "dict";
        std::string key;
        // The waiting key is used up by the next element, whatever it is. A second key element in
        // a row drops the first, and a value with no key before it gets an empty one.
        if (parent.hasKey)
            key.swap(parent.key);
        parent.hasKey = false;
        const int level = parent.kind == Kind::kRoot ? 1 : parent.level + 1;
        if (inDict && std::strcmp(name, "key") == 0) {
            m_open.emplace_back(Kind::kKey, name);
        } else if (std::strcmp(name, "dict") == 0 || std::strcmp(name, "array") == 0) {
            // The container's own key goes out with ContainerStart and is not stored in the entry,
            // whose key field is needed for the keys of its children.
            m_open.emplace_back(Kind::kContainer, name, std::string(), level);
            m_events.ContainerStart(level, name, key);
            stopIfAsked();
            return;
        } else {
            m_open.emplace_back(Kind::kValue, name, std::move(key));
        }
        if (m_collecting++ == 0)
            m_text.clear();
    }

    void endElement()
    {
        if (m_open.empty())
            return;
        // Taken off before the event so that back() is the parent: a key is stored there, and a
        // value is reported at its level. A value directly in the root is reported at level 0.
        Open e = std::move(m_open.back());
        m_open.pop_back();
        switch (e.kind) {
        case Kind::kKey:
            --m_collecting;
            m_open.back().key = m_text;
            m_open.back().hasKey = true;
            break;
        case Kind::kValue:
            --m_collecting;
            m_events.Value(m_open.back().kind == Kind::kRoot ? 0 : m_open.back().level, e.key, e.tag, m_text,
                           e.plain);
            stopIfAsked();
            break;
        case Kind::kContainer:
            m_events.ContainerEnd(e.level, e.tag);
            stopIfAsked();
            break;
        case Kind::kRoot:
        case Kind::kIgnored:
            break;
        }
    }

    CTHItunesLibraryImporter::PlistEvents& m_events;
    XML_Parser m_parser = nullptr;
    std::vector<Open> m_open;
    std::string m_text;
    int m_collecting = 0;
    long long m_bytes = 0;
    bool m_refused = false;
    bool m_rootSeen = false;
    bool m_topSeen = false;
};

// The track dictionaries of the top dict's first "Tracks" entry, which must be a dict: their
// number (with the whole file checked), or each one's plain values as they are read.
struct TrackEvents : CTHItunesLibraryImporter::PlistEvents {
    bool tracksSeen = false;  // the first "Tracks" entry was met
    bool tracksDict = false;  // and it is a dict
    // inTracks and inTrack are true only between the matching start and end events, which is how a
    // level 3 dict in Tracks is told from one elsewhere, such as a playlist.
    bool inTracks = false;
    bool inTrack = false;
    int count = 0;
    std::function<void(const std::string&, const std::string&)> onValue;  // in a track
    std::function<void()> onTrackEnd;

    void ContainerStart(int level, std::string_view tag, const std::string& key) override
    {
        if (level == 2 && key == "Tracks" && !tracksSeen) {
            tracksSeen = true;
            inTracks = tracksDict = tag == "dict";
        } else if (level == 3 && inTracks && tag == "dict") {
            inTrack = true;
        }
    }
    void ContainerEnd(int level, std::string_view) override
    {
        if (level == 2 && inTracks) {
            inTracks = false;
            if (onTrackEnd)
                stopRead = true;  // the rest of the file was checked before
        } else if (level == 3 && inTrack) {
            inTrack = false;
            ++count;
            if (onTrackEnd)
                onTrackEnd();
        }
    }
    void Value(int level, const std::string& key, std::string_view, const std::string& text, bool plain) override
    {
        // Values arrive at the level of their container: Tracks as a mere value comes at level 1,
        // a track's own values at level 3. Those of a dict nested in a track come at 4 or deeper
        // and are passed over.
        if (level == 1 && key == "Tracks")
            tracksSeen = true;  // not a dict: no tracks
        else if (level == 3 && inTrack && plain && onValue)
            onValue(key, text);
    }
};

// The track IDs of the first playlist with the name, from its "Playlist Items" array: each
// item dict's first integer. "Name" may come before or after the items.
struct PlaylistEvents : CTHItunesLibraryImporter::PlistEvents {
    explicit PlaylistEvents(std::string name) : wanted(std::move(name)) {}
    const std::string wanted;
    // Once found is set no further playlist is entered, so ids keeps the items of the first match
    // while the rest of the file is still read and checked.
    bool playlistsSeen = false, inPlaylists = false, found = false;
    bool inPlaylist = false, nameSeen = false, nameMatches = false;
    bool itemsSeen = false, inItems = false, itemsArray = false, inItem = false, itemHasId = false;
    std::vector<int> ids;

    void ContainerStart(int level, std::string_view tag, const std::string& key) override
    {
        if (level == 2 && key == "Playlists" && !playlistsSeen) {
            playlistsSeen = true;
            inPlaylists = tag == "array";
        } else if (level == 3 && inPlaylists && !found && tag == "dict") {
            inPlaylist = true;
            nameSeen = nameMatches = itemsSeen = itemsArray = false;
            ids.clear();
        } else if (level == 4 && inPlaylist && key == "Name" && !nameSeen) {
            nameSeen = true;  // a container: not a name
        } else if (level == 4 && inPlaylist && key == "Playlist Items" && !itemsSeen) {
            itemsSeen = true;
            inItems = itemsArray = tag == "array";
        } else if (level == 5 && inItems && tag == "dict") {
            inItem = true;
            itemHasId = false;
        }
    }
    void ContainerEnd(int level, std::string_view) override
    {
        if (level == 2 && inPlaylists) {
            inPlaylists = false;
        } else if (level == 3 && inPlaylist) {
            inPlaylist = false;
            // The match is settled only when the playlist closes, since its name may follow its
            // items. Without a match found stays false, and the next playlist clears the ids and
            // starts afresh.
            found = nameMatches;
            if (found && !itemsArray)
                ids.clear();
        } else if (level == 4 && inItems) {
            inItems = false;
        } else if (level == 5 && inItem) {
            inItem = false;
        }
    }
    void Value(int level, const std::string& key, std::string_view tag, const std::string& text, bool plain) override
    {
        if (level == 1 && key == "Playlists") {
            playlistsSeen = true;
        } else if (level == 3 && inPlaylist && key == "Name" && !nameSeen) {
            // The first Name decides, even when it holds elements and so cannot match. The
            // comparison is exact, including case.
            nameSeen = true;
            nameMatches = plain && text == wanted;
        } else if (level == 3 && inPlaylist && key == "Playlist Items") {
            itemsSeen = true;
        } else if (level == 5 && inItem && !itemHasId && tag == "integer") {
            itemHasId = true;
            ids.push_back(juce::String::fromUTF8(text.data(), int(text.size())).trim().getIntValue());
        }
    }
};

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

bool CTHItunesLibraryImporter::ReadLibrary(const juce::File& file, PlistEvents& events)
{
    const std::string path = file.getFullPathName().toStdString();
    struct stat info {};
    // Tested before the open, because opening a FIFO for reading can wait for a writer without
    // end.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Opened as a regular file it must still be one (not swapped for a FIFO in between).
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The parser is a temporary, so it is gone before the descriptor is closed. It is not made at
    // all when the file is no longer a regular one.
    const bool ok = regular && PlistParser(events).read(fd);
    ::close(fd);
    return ok;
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
    const juce::File file = libraryFile == juce::File() ? GetiTunesLibraryFile() : libraryFile;
    // A first read counts the tracks and checks the whole file, so that a damaged or refused
    // file imports nothing; the second hands over each track as it is read.
    ImportManager::sleepIfPlayerIsBusy();
    TrackEvents counting;
    // An empty Tracks dict passes this test and ends with one sink call on an empty list; a
    // library without the dict returns here and the sink is not called.
    if (!ReadLibrary(file, counting) || !counting.tracksDict)
        return;
    ImportManager::sleepIfPlayerIsBusy();

    std::vector<TonehavenPlaylistRecord> records;
    records.reserve(kBatchSize);
    m_numTracks = counting.count;
    m_index = -1;
    // Kept at 1 or more because the progress divides by it, and the file could gain tracks between
    // the two reads.
    const int numTracks = std::max(1, counting.count);
    bool stopped = false;
    TonehavenPlaylistRecord record;
    std::string location;
    TrackEvents reading;
    reading.onValue = [&](const std::string& key, const std::string& text) {
        if (text.empty())
            return;
        if (key == "Location") {
            location = text;
            return;
        }
        for (const KeyColumn& column : kKeyColumns) {
            if (key != column.key)
                continue;
            if (column.kind == Kind::kNumber)
                record.*column.number = integerOf(juce::String::fromUTF8(text.data(), int(text.size())));
            else
                record.*column.text = text;
            if (column.kind == Kind::kName) {
                const juce::ScopedLock lock(m_nameLock);
                m_lastName = juce::String::fromUTF8(text.data(), int(text.size()));
            }
            break;
        }
    };
    reading.onTrackEnd = [&] {
        // The gathered values are taken and the shared ones reset before the first return, so that
        // a track passed over leaves no title or location behind for the next one.
        TonehavenPlaylistRecord read = std::move(record);
        record = TonehavenPlaylistRecord();
        const std::string where = std::move(location);
        location.clear();
        if (stopped || m_cancelled) {
            reading.stopRead = true;  // before the next track
            return;
        }
        // Each track entry moves the index, also one that is passed over further down, so that it
        // stays in step with the number counted in the first read.
        const int index = ++m_index;
        if (progress)
            *progress = float(index) / float(numTracks);
        if (m_observer)
            m_observer(index);

        ImportManager::sleepIfPlayerIsBusy();
        // Asked before the audio file is opened, which spares that work for a track the target
        // already has. A track without a persistent ID is not checked and goes on.
        if (target && !read.iTunesPersistentID.empty() && target->HasITunesSong(read.iTunesPersistentID))
            return;
        const juce::String path = PathOfLocation(juce::String::fromUTF8(where.data(), int(where.size())));
        if (path.isEmpty())
            return;
        ImportManager::sleepIfPlayerIsBusy();
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(path.toStdString()), false));
        ImportManager::sleepIfPlayerIsBusy();
        if (!reader || !Tonehaven::ImportRestriction::getInstance()->isValid(reader.get()))
            return;
        Tonehaven::TrackInfo song(reader.get());
        // The fields copied below are ones that no key in kKeyColumns fills. Titles, artists,
        // albums and track numbers stay as the library file gives them, even where it leaves them
        // empty.
        TonehavenPlaylistRecord fromFile;
        song.copyTo(fromFile);
        read.FileFormat = fromFile.FileFormat;
        read.SampleRate = Poco::UInt32(song.getSampleRate());
        read.BitsPerSample = Poco::UInt16(reader->GetBitsPerSample());
        read.NumChannels = fromFile.NumChannels;
        read.BitRate = fromFile.BitRate;
        read.TotalTime = fromFile.TotalTime;
        read.Location = fromFile.Location;
        read.RecDate = fromFile.RecDate;
        read.RecTime = fromFile.RecTime;
        read.AttachedPicturePath = fromFile.AttachedPicturePath;
        read.ISRC = fromFile.ISRC;
        read.Publisher = fromFile.Publisher;
        read.PublisherWebsite = fromFile.PublisherWebsite;
        read.FilePaths = fromFile.FilePaths;
        records.push_back(std::move(read));
        // With 250 accepted tracks the sink gets 100, 100 and, after the read, 50. With 200 the
        // closing call carries an empty list.
        if (records.size() >= kBatchSize) {
            stopped = !sink(records);
            records.clear();
        }
        Tonehaven::WaveformRepository::getInstance()->generateMissingWaveformFileFor(song);
        // Looked at again because a cancel may have come during the steps above; stopping now
        // saves parsing one more track.
        if (stopped || m_cancelled)
            reading.stopRead = true;
    };
    // What was read before a cancel, or before damage in a file changed since the count, stays.
    ReadLibrary(file, reading);
    // After a cancel the rest is still handed over; only a sink that returned false is not called
    // again.
    if (!stopped)
        sink(records);
    // Reset here and not at the start, so that a cancel made before the import still takes effect
    // at the first track.
    m_cancelled = false;
}

void CTHItunesLibraryImporter::GetTrackIdsFromPlaylist(std::vector<int>& trackIDs, const juce::File& libraryFile) const
{
    PlaylistEvents events(m_playlistName.toStdString());
    // On a refused file or an unknown name the caller's list is left untouched; ids gathered
    // before the damage are discarded.
    if (!ReadLibrary(libraryFile == juce::File() ? GetiTunesLibraryFile() : libraryFile, events) || !events.found)
        return;
    trackIDs.insert(trackIDs.end(), events.ids.begin(), events.ids.end());
}

namespace Tonehaven {

// The playlist name matters only to GetTrackIdsFromPlaylist. ImportToDataBase, which doJob runs,
// does not use it and goes through the whole Tracks dict.
ItunesImportJob::ItunesImportJob(const juce::File& libraryFile)
    : ThreadPoolJobWithProgress("iTunesImport"), m_importer("Music"), m_libraryFile(libraryFile)
{
    setStatus(localized("Menu_Item_ImportItunesSongs"), {});
}

// Defined here, where ImportAction is a complete type; the header only declares it, and the
// unique_ptr member needs the full type to delete it.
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
    // A bare pointer until an owner is settled: it is deleted here when the lock is not gained,
    // and otherwise belongs to the undo list or to m_ownedAction.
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
        // Set before the import, as the sink reaches the action through this member. The block
        // then ends and releases the message thread, which can go on working during the long read.
        m_action = action;
    }
    m_importer.ImportToDataBase(
        target,
        [this](std::vector<TonehavenPlaylistRecord>& records) {
            if (!m_action->importSongs(records))
                return false;
            const juce::ScopedLock lock(m_batchLock);
            // The closing call may bring an empty list, which goes to importSongs but is not
            // recorded as a batch.
            if (!records.empty())
                m_batchSizes.push_back(records.size());
            return true;
        },
        &m_progress, m_libraryFile);
    // Reached after a cancel, a refused batch or an unreadable library as well, since
    // ImportToDataBase returns nothing that would tell these apart.
    m_action->notifyImportCompletion();
    return 0;
}

}  // namespace Tonehaven
