/*
 * Keeps a project as an XML tree in m_root, where settings are attributes of named sections and
 * songs are children of one list. Getters read the tree with fallbacks, and setters write to it at
 * once. m_songs is a parsed copy of the song list, so code that changes the list or replaces the
 * tree rebuilds it with newDocSongList. Full copies of the tree serve as undo snapshots and as the
 * last stored state for detecting changes. Saving writes the tree to m_fullPath, from which the
 * folder of the track files is also derived.
 */
#include "VelnaDocument.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/system/FileIo.h"

namespace {

constexpr const char* kAudio = "AUDIOSETTINGS";
constexpr const char* kRecording = "RECORDINGSETTINGS";
constexpr const char* kFade = "FADESETTINGS";
constexpr const char* kGain = "GAINSETTINGS";
constexpr const char* kExport = "EXPORTMETADATA";
constexpr const char* kSongList = "SONGLIST";
constexpr const char* kDcOffset = "ACTUALDCOFFSET";
// Upper limit for each of the two fades, applied in checkFadeInOut once the track files exist.
constexpr double kMaxFadeSeconds = 180.0;

// Repair defaults, section by section, in the order they are added.
struct Default {
    const char* attribute;
    const char* value;
};
// The values in these tables equal the fallbacks in the getters below, so a setting reads the same
// before and after a repair. Change both together.
const Default kAudioDefaults[] = {{"AudioDeviceType", "CoreAudio"}, {"AudioDeviceName", ""},
                                  {"AudioDeviceBufferSize", "0"}, {"AudioDeviceFS", "5644800"}};
const Default kRecordingDefaults[] = {
    {"BaseFilename", ""}, {"AudioFormat", "DSD"}, {"NumberOfTracks", "2"}, {"Recorded", "0"}};
const Default kFadeDefaults[] = {{"FadeInPosition", "0"}, {"FadeOutPosition", "-1"}};
// A GainValue of 0 means unset: getGainValue turns it into 1.0, the figure the template writes
// out.
const Default kGainDefaults[] = {{"GainValue", "0"}, {"GainRangeBegin", "0"}, {"GainRangeEnd", "0"}};
const Default kExportDefaults[] = {{"ExportArtworkPath", ""}, {"ExportAlbum", ""}, {"ExportAlbumArtist", ""}};

// N is deduced from the array, so a table can grow without a separate count. An attribute that is
// present but empty counts as present and is kept.
template <size_t N>
void addMissing(juce::XmlElement* e, const Default (&defaults)[N]) {
    // A section that does not exist is not created here, so repairing a file without recording
    // settings leaves it without them.
    if (e == nullptr) return;
    for (const Default& d : defaults)
        if (!e->hasAttribute(d.attribute)) e->setAttribute(d.attribute, d.value);
}

// A 64-bit integer of the text; 0 for anything else (a value beyond the range included).
int64_t toInt64(const juce::String& text) {
    const std::string s = text.trim().toStdString();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be consumed: "12.5" stops at the point and gives 0, not 12. Empty text
    // and a leading plus sign also give 0, while "-7" is read as -7.
    if (error != std::errc() || end != s.data() + s.size()) return 0;
    return value;
}

// Whether a base name read from a file keeps every track file inside the project folder.
bool isSafeBaseFilename(const juce::String& name) {
    // An empty name passes because it adds no path: track 0 is then simply "_0.dff" in the project
    // folder.
    if (name.isEmpty()) return true;
    if (name.startsWithChar('.') || name.containsChar('/') || name.containsChar('\\') || name.contains(".."))
        return false;
    // Walks by character, not by byte, so names outside ASCII are accepted.
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20) return false;
    return true;
}

// Nesting depth of the elements of an XML text (a rough scan: enough to refuse absurd files
// before the recursive parser sees them).
bool nestingWithin(const std::string& text, int maxDepth) {
    int depth = 0;
    // Testing i + 1 against the size keeps text[i + 1] in range and also handles an empty text,
    // where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<') continue;
        const char next = text[i + 1];
        if (next == '/') {
            --depth;
        } else if (next != '?' && next != '!') {
            const size_t close = text.find('>', i);
            if (close == std::string::npos) return true;  // the parser reports it
            // A self-closing element opens no level. For "<a><b/></a>" the depth goes to 1 at a,
            // stays 1 at b and returns to 0, so a limit of 1 accepts it.
            if (text[close - 1] != '/' && ++depth > maxDepth) return false;
            i = close;
        }
    }
    return true;
}

}  // namespace

// Audio and recording sections are not in this text; createXmlDoc adds them. Version 0 also lets
// checkBaseFilename treat the document as the old format.
const char* const VelnaDocument::sDocTemplate_Ver0 =
    "<VELNA_DOCUMENT>\r\n"
    "    <VERSION>0</VERSION>\r\n"
    "    <SONGLIST>\r\n"
    "    </SONGLIST>\r\n"
    "    <FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/>\r\n"
    "    <GAINSETTINGS GainValue=\"1.0\" GainRangeBegin=\"0\" GainRangeEnd=\"0\"/>\r\n"
    "    <EXPORTMETADATA ExportArtworkPath=\"\" ExportAlbum=\"\" ExportAlbumArtist=\"\"/>\r\n"
    "</VELNA_DOCUMENT>";

VelnaDocument::VelnaDocument(const juce::String& workingDirectory, const juce::String& baseFilename,
                             const juce::String& audioFormat, int numberOfTracks, const juce::String& deviceName,
                             int bufferSize, int sampleRate) {
    // Removes separators so the name stays a single path component: "A/B" becomes "AB". Further
    // characters are replaced only in the path, so "Take#1" gives the folder "Take_1" but track
    // files starting with "Take#1".
    const juce::String cleaned = baseFilename.trim().removeCharacters("\"\\/*");
    setFullPath(workingDirectory, cleaned, true);
    // The tree must exist before the setters run, because they store into it.
    createXmlDoc();
    setBaseFilename(cleaned);
    setAudioFormat(audioFormat);
    setNumberOfTracks(numberOfTracks);
    setAudioDeviceName(deviceName);
    setAudioDeviceBufferSize(bufferSize);
    setAudioDeviceFS(sampleRate);
    m_readFromFile = false;
    std::error_code error;
    const std::string folder = getWorkingDirectory().toStdString();
    // Folder and files are looked up before create_directories, and after the name and track count
    // are set, since ownFiles builds its paths from those. Looking later would make the new folder
    // seem to have been there already.
    const bool folderExisted = std::filesystem::exists(folder, error);
    for (const juce::String& path : ownFiles())
        if (std::filesystem::exists(path.toStdString(), error)) m_existedBefore.add(path);
    std::filesystem::create_directories(folder, error);
    // Set only if the folder was absent before and is really there now; a failed creation leaves
    // it false.
    m_madeFolder = !folderExisted && std::filesystem::is_directory(folder, error);
}

// The project file comes first, then two files per track, so two tracks give five paths. The list
// is computed from the current settings at each call and says nothing about which files exist.
juce::StringArray VelnaDocument::ownFiles() const {
    juce::StringArray paths;
    paths.add(m_fullPath);
    for (int i = 0; i < getNumberOfTracks(); ++i) {
        paths.add(getTrackFullpath(i));
        paths.add(getTrackWaveFullpath(i));
    }
    return paths;
}

// True only for one of this document's own paths that was not on disk when the project was
// created. It does not check that the file exists now.
bool VelnaDocument::madeFile(const juce::String& path) const {
    return !m_readFromFile && ownFiles().contains(path) && !m_existedBefore.contains(path);
}

// An empty path gives a fresh template document. With a path, a failed read or parse leaves m_root
// null, and the getters then return their fallbacks.
VelnaDocument::VelnaDocument(const juce::String& path) : m_fullPath(path) {
    if (path.isEmpty())
        createXmlDoc();
    else
        createXmlDoc(path);
}

VelnaDocument::~VelnaDocument() = default;

// Drops one trailing slash from the folder and replaces special characters in the name only.
// "/Music/" and "Take#1" with a subfolder give "/Music/Take_1/Take_1" plus the suffix; without
// one, "/Music/Take_1" plus the suffix.
juce::String VelnaDocument::pathFor(const juce::String& folder, const juce::String& name, bool withSubfolder) {
    juce::String base = folder;
    if (base.endsWithChar('/')) base = base.dropLastCharacters(1);
    juce::String safe = name;
    for (const char c : juce::String("#@,;:<>^|?").toStdString())
        safe = safe.replaceCharacter(juce::juce_wchar(c), '_');
    return withSubfolder ? base + "/" + safe + "/" + safe + kSuffix : base + "/" + safe + kSuffix;
}

void VelnaDocument::setFullPath(const juce::String& folder, const juce::String& name, bool withSubfolder) {
    m_fullPath = pathFor(folder, name, withSubfolder);
}

juce::String VelnaDocument::getWorkingDirectory() const {
    const int slash = m_fullPath.lastIndexOfChar('/');
    return slash < 0 ? m_fullPath : m_fullPath.substring(0, slash);
}

// Cuts at the last occurrence of the suffix; a file name without it is returned whole.
juce::String VelnaDocument::getProjectName() const {
    juce::String name = m_fullPath.fromLastOccurrenceOf("/", false, false);
    const int suffix = name.lastIndexOf(kSuffix);
    return suffix < 0 ? name : name.substring(0, suffix);
}

// Tracks count from 0, so the first track of "Take" is "Take_0.dff" with its waveform in
// "Take_0.wvform". The names follow the base filename, not the name of the project file.
juce::String VelnaDocument::getTrackFilename(int i) const { return getBaseFilename() + juce::String::formatted("_%d.dff", i); }
juce::String VelnaDocument::getTrackWaveFilename(int i) const {
    return getBaseFilename() + juce::String::formatted("_%d.wvform", i);
}
juce::String VelnaDocument::getTrackFullpath(int i) const { return getWorkingDirectory() + "/" + getTrackFilename(i); }
juce::String VelnaDocument::getTrackWaveFullpath(int i) const {
    return getWorkingDirectory() + "/" + getTrackWaveFilename(i);
}

// Looks at the disk at each call: every track needs both its audio and its waveform file. With a
// track count of 0 or less, a parsed document alone is enough.
bool VelnaDocument::isValid() const {
    if (!m_root) return false;
    for (int i = 0; i < getNumberOfTracks(); ++i) {
        std::error_code e1, e2;
        if (!std::filesystem::is_regular_file(getTrackFullpath(i).toStdString(), e1) ||
            !std::filesystem::is_regular_file(getTrackWaveFullpath(i).toStdString(), e2))
            return false;
    }
    return true;
}

bool VelnaDocument::isChangedFromStored() const {
    if (!m_root) return false;
    // The second argument ignores attribute order, which may shift when an attribute is removed
    // and another added. Without a stored copy the document counts as changed.
    return !m_stored || !m_root->isEquivalentTo(m_stored.get(), true);
}

// ---- reading ------------------------------------------------------------------------------

void VelnaDocument::createXmlDoc(const juce::String& path) {
    // Clearing the tree first means that a file that is unreadable, too large, too deeply nested
    // or malformed leaves no document rather than the previous one.
    m_root.reset();
    const std::optional<std::string> text = platform::readWholeFile(path.toStdString(), kMaxFileBytes);
    if (text && nestingWithin(*text, kMaxDepth)) {
        // A byte-order mark some editors put first is not part of the text.
        const size_t skip = text->rfind("\xef\xbb\xbf", 0) == 0 ? 3 : 0;
        juce::XmlDocument parser(juce::String::fromUTF8(text->data() + skip, int(text->size() - skip)));
        m_root = parser.getDocumentElement();
    }
    // Must be decided before the section calls below: they create the audio section, and its
    // absence could no longer be seen.
    m_projectFile = m_root != nullptr && findSection(kAudio) != nullptr && findSection(kRecording) != nullptr;
    if (m_root) {
        section(kAudio, true);
        section(kGain, true);
        section(kExport, true);
        section(kSongList, true);
        // Songs must be parsed before postCreateXmlDoc, because checkFadeInOut takes its start and
        // end from them and does nothing while the list is empty.
        newDocSongList();
        section(kFade, true);
    }
    postCreateXmlDoc();
}

void VelnaDocument::createXmlDoc() {
    m_root = juce::XmlDocument::parse(sDocTemplate_Ver0);
    section(kAudio, true);
    section(kRecording, true);
    section(kGain, true);
    section(kExport, true);
    section(kSongList, true);
    newDocSongList();
    section(kFade, true);
    postCreateXmlDoc();
}

void VelnaDocument::postCreateXmlDoc() {
    m_stored.reset();
    m_snapshots.clear();
    // With no snapshots the position is -1, so makeUndoPoint stores the first one at index 0.
    m_position = -1;
    if (m_root) {
        checkFadeInOut();
        // Copied after the fades are converted, so that conversion alone does not mark the
        // document as changed. Attributes added afterwards by checkContents or the constructor's
        // setters do count as changes.
        m_stored = std::make_unique<juce::XmlElement>(*m_root);
        makeUndoPoint();
    }
    checkContents();
}

void VelnaDocument::checkContents() {
    checkBaseFilename();
    addMissing(findSection(kAudio), kAudioDefaults);
    addMissing(findSection(kRecording), kRecordingDefaults);
    addMissing(findSection(kFade), kFadeDefaults);
    addMissing(findSection(kGain), kGainDefaults);
    addMissing(findSection(kExport), kExportDefaults);
}

void VelnaDocument::checkBaseFilename() {
    juce::XmlElement* recording = findSection(kRecording);
    if (recording == nullptr) return;
    // A recording section was found, so m_root cannot be null here. A missing or non-numeric
    // version is handled like version 0.
    const juce::String version = m_root->getChildElementAllSubText("VERSION", {}).trim();
    if (recording->getStringAttribute("BaseFilename").isEmpty() && (version.isEmpty() || version.getIntValue() == 0)) {
        // Older documents keep the name in ProjectName. It is moved only when BaseFilename is
        // empty, and the moved name still goes through the check below.
        const juce::String old = recording->getStringAttribute("ProjectName");
        if (old.isNotEmpty()) {
            recording->setAttribute("BaseFilename", old);
            recording->removeAttribute("ProjectName");
        }
    }
    // A base name that could lead a track path out of the folder (a separator, "..", a control
    // character, a leading dot) is not believed: the project file's own name takes its place.
    if (!isSafeBaseFilename(recording->getStringAttribute("BaseFilename")))
        recording->setAttribute("BaseFilename", getProjectName());
}

// Converts stored fade lengths to absolute positions, then limits them. With songs from 0 to
// 1000000, a FadeInLength of 20000 becomes position 20000 and a FadeOutLength of 50000 becomes
// position 950000. Conversion must come first because the length getters used for the limit read
// the positions.
void VelnaDocument::checkFadeInOut() {
    juce::XmlElement* fade = findSection(kFade);
    if (!m_root || fade == nullptr || m_songs.empty()) return;
    const double first = double(m_songs.front()->position), last = double(m_songs.back()->position);
    if (fade->hasAttribute("FadeInLength")) {
        fade->setAttribute("FadeInPosition", fade->getDoubleAttribute("FadeInLength") + first);
        fade->removeAttribute("FadeInLength");
    }
    if (fade->hasAttribute("FadeOutLength")) {
        fade->setAttribute("FadeOutPosition", last - fade->getDoubleAttribute("FadeOutLength"));
        fade->removeAttribute("FadeOutLength");
    }
    const int rate = getAudioDeviceFS();
    if (isValid() && rate != 0) {
        // At a rate of 5644800 the limit is 1016064000 before rounding. The product is made in 64
        // bits because rates above about 11.9 million would overflow 32.
        const double limit = double(roundPosition(int64_t(rate) * int64_t(kMaxFadeSeconds)));
        if (getFadeInLength() / rate > kMaxFadeSeconds) fade->setAttribute("FadeInPosition", first + limit);
        if (getFadeOutLength() / rate > kMaxFadeSeconds) fade->setAttribute("FadeOutPosition", last - limit);
    }
    // A negative position means no fade-out was set; placing it at the end gives a fade-out length
    // of 0.
    if (fade->getDoubleAttribute("FadeOutPosition", -1) < 0) fade->setAttribute("FadeOutPosition", last);
}

void VelnaDocument::newDocSongList() {
    // Destroys the old Song objects, so pointers into m_songs do not survive a call.
    m_songs.clear();
    juce::XmlElement* list = findSection(kSongList);
    if (list == nullptr) return;
    int index = 0;
    for (auto* song : list->getChildIterator()) {
        if (song->isTextElement()) continue;
        // Unreadable and negative times both become 0, so a position is never below zero.
        const int64_t position = std::max<int64_t>(0, roundPosition(toInt64(song->getStringAttribute("TIME"))));
        // Only an absent NAME gets a generated title, numbered from 0. An empty one is kept, as
        // the end marker written by setInitialSong has.
        const juce::String name = song->hasAttribute("NAME") ? song->getStringAttribute("NAME")
                                                             : juce::String::formatted("Song %d", index);
        m_songs.push_back(
            std::make_unique<VelnaDocumentData::Song>(name, song->getStringAttribute("SONGARTIST"), position));
        ++index;
    }
}

// ---- settings -----------------------------------------------------------------------------

juce::XmlElement* VelnaDocument::findSection(const char* name) const {
    return m_root ? m_root->getChildByName(name) : nullptr;
}

// With create set, the result is null only when there is no tree. Pointers returned here and by
// findSection become invalid when undo, redo or a new load replaces the tree.
juce::XmlElement* VelnaDocument::section(const char* name, bool create) {
    if (!m_root) return nullptr;
    if (juce::XmlElement* e = m_root->getChildByName(name)) return e;
    return create ? m_root->createNewChildElement(name) : nullptr;
}

namespace {
// The fallback covers an absent section or attribute only. An attribute that is present but empty
// is returned as it stands.
juce::String textOf(const juce::XmlElement* e, const char* attribute, const char* fallback) {
    return e != nullptr && e->hasAttribute(attribute) ? e->getStringAttribute(attribute) : juce::String(fallback);
}
int intOf(const juce::XmlElement* e, const char* attribute, int fallback) {
    return e != nullptr && e->hasAttribute(attribute) ? e->getIntAttribute(attribute) : fallback;
}
double doubleOf(const juce::XmlElement* e, const char* attribute, double fallback) {
    return e != nullptr && e->hasAttribute(attribute) ? e->getDoubleAttribute(attribute) : fallback;
}
}  // namespace

juce::String VelnaDocument::getBaseFilename() const { return textOf(findSection(kRecording), "BaseFilename", ""); }
juce::String VelnaDocument::getAudioFormat() const { return textOf(findSection(kRecording), "AudioFormat", "DSD"); }
juce::String VelnaDocument::getAudioDeviceType() const { return textOf(findSection(kAudio), "AudioDeviceType", "CoreAudio"); }
juce::String VelnaDocument::getAudioDeviceName() const { return textOf(findSection(kAudio), "AudioDeviceName", ""); }
int VelnaDocument::getNumberOfTracks() const { return intOf(findSection(kRecording), "NumberOfTracks", 2); }
int VelnaDocument::getAudioDeviceBufferSize() const { return intOf(findSection(kAudio), "AudioDeviceBufferSize", 0); }
int VelnaDocument::getAudioDeviceFS() const { return intOf(findSection(kAudio), "AudioDeviceFS", 5644800); }
int VelnaDocument::getRecorded() const { return intOf(findSection(kRecording), "Recorded", 0); }
juce::String VelnaDocument::getExportArtworkPath() const { return textOf(findSection(kExport), "ExportArtworkPath", ""); }
juce::String VelnaDocument::getExportAlbum() const { return textOf(findSection(kExport), "ExportAlbum", ""); }
juce::String VelnaDocument::getExportAlbumArtist() const { return textOf(findSection(kExport), "ExportAlbumArtist", ""); }
double VelnaDocument::getFadeInPosition() const { return doubleOf(findSection(kFade), "FadeInPosition", 0); }
double VelnaDocument::getFadeOutPosition() const { return doubleOf(findSection(kFade), "FadeOutPosition", -1); }
double VelnaDocument::getGainRangeBegin() const { return doubleOf(findSection(kGain), "GainRangeBegin", 0); }
double VelnaDocument::getGainRangeEnd() const { return doubleOf(findSection(kGain), "GainRangeEnd", 0); }
double VelnaDocument::getGainValue_internal() const { return doubleOf(findSection(kGain), "GainValue", 0); }
double VelnaDocument::getGainValue() const {
    const double raw = getGainValue_internal();
    return raw > 0 ? raw : 1.0;
}
double VelnaDocument::getDCOffset(int track) const {
    return doubleOf(findSection(kDcOffset), ("Track" + juce::String(track)).toRawUTF8(), 0);
}
double VelnaDocument::getFadeInLength() const {
    if (!m_root || m_songs.empty()) return 0;
    return std::max(0.0, getFadeInPosition() - double(m_songs.front()->position));
}
double VelnaDocument::getFadeOutLength() const {
    if (!m_root || m_songs.empty()) return 0;
    // With the end at 1000000 and a fade-out position of 950000 the length is 50000. A negative
    // position or one past the end gives 0.
    const double out = getFadeOutPosition(), length = double(m_songs.back()->position) - out;
    return out >= 0 && length >= 0 ? length : 0;
}

void VelnaDocument::setText(const char* sectionName, const char* attribute, const juce::String& v) {
    juce::XmlElement* e = section(sectionName, true);
    // Equal values are not rewritten, but an absent attribute is written even if it equals the
    // getter's fallback.
    if (e != nullptr && (!e->hasAttribute(attribute) || e->getStringAttribute(attribute) != v)) e->setAttribute(attribute, v);
}
void VelnaDocument::setNumber(const char* sectionName, const char* attribute, double v, double current) {
    juce::XmlElement* e = section(sectionName, true);
    // Compares as numbers, so an unchanged value keeps its stored spelling and isEquivalentTo sees
    // no difference. The current value may be only a fallback, hence the separate test for
    // presence.
    if (e != nullptr && (!e->hasAttribute(attribute) || current != v)) e->setAttribute(attribute, v);
}

void VelnaDocument::setBaseFilename(const juce::String& v) { setText(kRecording, "BaseFilename", v); }
void VelnaDocument::setAudioFormat(const juce::String& v) { setText(kRecording, "AudioFormat", v); }
void VelnaDocument::setNumberOfTracks(int v) { setText(kRecording, "NumberOfTracks", juce::String(v)); }
void VelnaDocument::setAudioDeviceType(const juce::String& v) { setText(kAudio, "AudioDeviceType", v); }
void VelnaDocument::setAudioDeviceName(const juce::String& v) { setText(kAudio, "AudioDeviceName", v); }
void VelnaDocument::setAudioDeviceBufferSize(int v) { setText(kAudio, "AudioDeviceBufferSize", juce::String(v)); }
void VelnaDocument::setAudioDeviceFS(int v) { setText(kAudio, "AudioDeviceFS", juce::String(v)); }
void VelnaDocument::setFadeInPosition(double v) { setNumber(kFade, "FadeInPosition", v, getFadeInPosition()); }
void VelnaDocument::setFadeOutPosition(double v) { setNumber(kFade, "FadeOutPosition", v, getFadeOutPosition()); }
void VelnaDocument::setGainRangeBegin(double v) { setNumber(kGain, "GainRangeBegin", v, getGainRangeBegin()); }
void VelnaDocument::setGainRangeEnd(double v) { setNumber(kGain, "GainRangeEnd", v, getGainRangeEnd()); }
void VelnaDocument::setGainValue(double v) {
    if (v != getGainValue()) section(kGain, true)->setAttribute("GainValue", v);
}
void VelnaDocument::setExportArtworkPath(const juce::String& v) { setText(kExport, "ExportArtworkPath", v); }
void VelnaDocument::setExportAlbum(const juce::String& v) { setText(kExport, "ExportAlbum", v); }
void VelnaDocument::setExportAlbumArtist(const juce::String& v) { setText(kExport, "ExportAlbumArtist", v); }
void VelnaDocument::setDCOffset(int track, double v) {
    // An unset offset reads as 0, so setting 0 on a track that has none does not create the
    // section.
    if (!m_root || v == getDCOffset(track)) return;
    section(kDcOffset, true)->setAttribute("Track" + juce::String(track), v);
}
void VelnaDocument::setDCOffset(const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i)
        setDCOffset(int(i), values[i]);
}
void VelnaDocument::setRecorded() { setText(kRecording, "Recorded", "1"); }

// ---- songs --------------------------------------------------------------------------------

void VelnaDocument::setInitialSong(int64_t length) {
    juce::XmlElement* list = section(kSongList, true);
    if (list == nullptr) return;
    list->deleteAllChildElements();
    auto* first = list->createNewChildElement("SONG");
    first->setAttribute("NAME", "Song 01");
    first->setAttribute("SONGARTIST", "");
    first->setAttribute("TIME", "0");
    // The last entry is a nameless marker for the end of the recording; its time serves as the end
    // point for the fade-out.
    auto* end = list->createNewChildElement("SONG");
    end->setAttribute("NAME", "");
    end->setAttribute("SONGARTIST", "");
    end->setAttribute("TIME", juce::String(roundPosition(length)));
    // Reparse before checking the fades: checkFadeInOut reads the end from m_songs, and a fade-out
    // position of -1 then becomes the new end.
    newDocSongList();
    checkFadeInOut();
}

void VelnaDocument::setSongList(const Velna::SongListBarSongList& songs) {
    // An empty list is ignored and the present songs stay.
    if (songs.empty()) return;
    juce::XmlElement* list = section(kSongList, true);
    if (list == nullptr) return;
    list->deleteAllChildElements();
    for (const Velna::SongListBarISong* entry : songs) {
        if (entry == nullptr) continue;
        auto* song = list->createNewChildElement("SONG");
        song->setAttribute("NAME", entry->getTitle());
        song->setAttribute("SONGARTIST", entry->getArtist());
        song->setAttribute("TIME", juce::String(entry->getPosition()));
    }
    // Times are written as given; rounding happens while they are read back here.
    newDocSongList();
    checkFadeInOut();
}

void VelnaDocument::setSongAttribute(int index, const juce::String& title, const juce::String& artist) {
    juce::XmlElement* list = findSection(kSongList);
    // A negative index or one past the end finds no element, and the call changes nothing.
    juce::XmlElement* song = list != nullptr && index >= 0 ? list->getChildElement(index) : nullptr;
    if (song == nullptr) return;
    song->setAttribute("NAME", title);
    song->setAttribute("SONGARTIST", artist);
    newDocSongList();
}

// ---- undo ---------------------------------------------------------------------------------

void VelnaDocument::makeUndoPoint() {
    if (!m_root) return;
    // While snapshots exist, m_position is a valid index naming the state last recorded or
    // restored. An unchanged tree adds no step.
    const bool same = !m_snapshots.empty() && m_root->isEquivalentTo(m_snapshots[size_t(m_position)].get(), true);
    if (!same) {
        // Drops the states that redo could have reached. With three snapshots and position 1, the
        // list shrinks to two, the new state is added and the position becomes 2.
        m_snapshots.resize(size_t(m_position + 1));
        m_snapshots.push_back(std::make_unique<juce::XmlElement>(*m_root));
        m_position = int(m_snapshots.size()) - 1;
        if (onCommandStatusChanged) onCommandStatusChanged();
    }
    newDocSongList();
}

bool VelnaDocument::canUndo() const { return m_root && m_snapshots.size() >= 2 && m_position > 0; }
bool VelnaDocument::canRedo() const {
    return m_root && m_snapshots.size() >= 2 && m_position < int(m_snapshots.size()) - 1;
}
void VelnaDocument::undo() {
    if (!canUndo()) return;
    --m_position;
    // Restores a copy, so later edits do not alter the snapshot. Edits made since the last undo
    // point are discarded, so callers record a point after an edit they want to keep.
    m_root = std::make_unique<juce::XmlElement>(*m_snapshots[size_t(m_position)]);
    newDocSongList();
}
void VelnaDocument::redo() {
    if (!canRedo()) return;
    ++m_position;
    m_root = std::make_unique<juce::XmlElement>(*m_snapshots[size_t(m_position)]);
    newDocSongList();
}

// ---- saving -------------------------------------------------------------------------------

juce::String VelnaDocument::toXmlText() const {
    if (!m_root) return {};
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    return m_root->toString(format);
}

bool VelnaDocument::save(const juce::File& file) {
    if (!m_root) return false;
    // Written beside the file and renamed over it: a failed write keeps the old file, and the
    // undo history stays, so no edit is lost.
    if (!platform::replaceFileAtomically(file.getFullPathName().toStdString(), toXmlText().toStdString()))
        return false;
    // Reached only after a successful write. The saved state becomes both the reference for
    // changes and the sole snapshot, so undo cannot go back past a save.
    m_stored = std::make_unique<juce::XmlElement>(*m_root);
    m_snapshots.clear();
    m_position = -1;
    makeUndoPoint();
    return true;
}

bool VelnaDocument::save() {
    if (m_fullPath.isEmpty()) return saveAs();
    return save(juce::File(m_fullPath));
}

// The new project file stays in the present folder, without a subfolder, beside the track files it
// refers to.
juce::String VelnaDocument::saveAsPath(const juce::String& name) const {
    return pathFor(getWorkingDirectory(), name.removeCharacters("\"\\"), false);
}

bool VelnaDocument::saveAs(const juce::String& name) {
    const juce::String previous = m_fullPath;
    // save() writes to m_fullPath, so the path has to change first. Track files are neither moved
    // nor renamed, as their names come from the base filename.
    m_fullPath = saveAsPath(name);
    if (save()) return true;
    // Nothing was written under the new name: the project stays the file it was.
    m_fullPath = previous;
    return false;
}

// The comparison is case-sensitive, so a suffix in other letter case gets the regular one
// appended.
juce::String VelnaDocument::checkSuffix(const juce::String& path) {
    return path.endsWith(kSuffix) ? path : path + kSuffix;
}

// ---- where the project goes ---------------------------------------------------------------

namespace {
// Shared by all documents and not owned: whoever sets it must keep the object alive until it is
// replaced or set to null.
VelnaDocument::Questions* g_questions = nullptr;

// Creating or renaming a file in a folder needs both write and search permission on it.
bool isWritableFolder(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }
}  // namespace

void VelnaDocument::setQuestions(Questions* questions) { g_questions = questions; }

// Tells whether the project can be written at m_fullPath, asking or informing the user where
// needed. It changes nothing on disk. Without a Questions object an existing project file is
// refused, since nobody can agree to overwrite it.
bool VelnaDocument::checkDirectory() const {
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string file = m_fullPath.toStdString();
    const std::string folder = getWorkingDirectory().toStdString();
    const fs::file_status fileStatus = fs::status(file, error);
    if (fs::is_regular_file(fileStatus)) {
        if (isWritableFolder(folder)) return g_questions != nullptr && g_questions->askOverwrite(m_fullPath);
        if (g_questions) g_questions->tellNoWriteAccess(getWorkingDirectory());
        return false;
    }
    // Something other than a regular file, such as a folder, already has this name and cannot be
    // overwritten.
    if (fs::exists(fileStatus)) {
        if (g_questions) g_questions->tellCannotCreate(m_fullPath, false);
        return false;
    }
    const fs::file_status folderStatus = fs::status(folder, error);
    if (!fs::exists(folderStatus)) return true;  // made when the project is created
    if (!fs::is_directory(folderStatus)) {
        if (g_questions) g_questions->tellCannotCreate(getWorkingDirectory(), true);
        return false;
    }
    if (isWritableFolder(folder)) return true;
    if (g_questions) g_questions->tellNoWriteAccess(getWorkingDirectory());
    return false;
}

bool VelnaDocument::saveAs() {
    // Without a Questions object no path can be chosen, so save() on a document with an empty path
    // fails too.
    if (!m_root || g_questions == nullptr) return false;
    // The chosen path is used as chosen: a file name is the bytes the file system holds.
    const juce::String chosen = g_questions->askSaveAsPath(m_fullPath);
    // An empty answer means no path was chosen; m_fullPath is still untouched at this point.
    if (chosen.isEmpty()) return false;
    m_fullPath = checkSuffix(chosen);
    return save(juce::File(m_fullPath));
}
