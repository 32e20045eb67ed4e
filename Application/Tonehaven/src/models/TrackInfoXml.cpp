// The song's two XML vocabularies: the FilePaths text of a library row and the Track element
// of a song-list file.
#include <limits>
#include <vector>

#include "TrackInfo.h"
#include "TrackInfoText.h"
#include "import/ImportRestriction.h"
#include "tevo_juce/TJEXmlDocument.h"

namespace Tonehaven {

using namespace trackinfotext;

namespace {

// The names of the song-list Track element.
const char* const THFileTextDataName[] = {"Title", "Artist", "Album", "Genre", "Location", "RecDate", "RecTime",
                                          "Equipment"};
const char* const THDate[] = {"Year", "Month", "Day"};
const char* const THTime[] = {"Hour", "Minute", "Second"};
const char* const THFileDataSpecName[] = {"Bit", "SampleRate", "Format", "Channels", "Time", "Compressed", "Lossless"};
const char* const THFileControlName[] = {"Gain", "Balance", "FadeIn", "FadeOut", "DCCut"};
const char* const THFadeParam[] = {"FadeType", "FadeTime"};
const char* const THFileFileInfoName[] = {"FilePath", "StartSample", "StopSample", "MediaUniqueID"};

// The texts of every text element below the element, in document order. Walks the tree
// without recursion, so that no element, however deep, can exhaust the stack.
juce::String allSubText(const juce::XmlElement* element) {
    if (element == nullptr) return {};
    if (element->isTextElement()) return element->getText();
    juce::MemoryOutputStream text;
    std::vector<const juce::XmlElement*> pending {element->getFirstChildElement()};
    while (!pending.empty()) {
        const juce::XmlElement* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        pending.push_back(node->getNextElement());
        if (node->isTextElement()) text << node->getText();
        else pending.push_back(node->getFirstChildElement());
    }
    return text.toUTF8();
}

juce::String childText(const juce::XmlElement* element, const char* name) {
    return element != nullptr ? allSubText(element->getChildByName(name)) : juce::String();
}

// The leading integer of a text as the framework reads it (blanks, a sign, digits; 0
// without digits), kept within the range: false when the digits do not fit.
template <typename T>
bool leadingInteger(const juce::String& text, T& value) {
    auto p = text.getCharPointer();
    p.incrementToEndOfWhitespace();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t result = 0;
    bool fits = true;
    constexpr int64_t low = std::numeric_limits<T>::min();
    constexpr int64_t high = std::numeric_limits<T>::max();
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = static_cast<int>(*p - '0');
        if (negative ? result < (low + digit) / 10 : result > (high - digit) / 10) {
            fits = false;
            result = negative ? low : high;
            break;
        }
        result = result * 10 + (negative ? -digit : digit);
    }
    value = static_cast<T>(result);
    return fits;
}

template <typename T>
T integerOf(const juce::XmlElement* element, const char* name) {
    T value = 0;
    leadingInteger(childText(element, name), value);
    return value;
}

// Counts that cannot be negative.
uint32_t countOf(const juce::XmlElement* element, const char* name) {
    return static_cast<uint32_t>(std::max<int64_t>(0, integerOf<int32_t>(element, name)));
}

double doubleOf(const juce::String& text) { return text.replaceCharacter(',', '.').getDoubleValue(); }

bool isTrue(const juce::XmlElement* element, const char* name, bool absent) {
    const juce::XmlElement* child = element != nullptr ? element->getChildByName(name) : nullptr;
    return child == nullptr ? absent : allSubText(child).equalsIgnoreCase("true");
}

template <typename Visit>
void forEachChild(const juce::XmlElement& element, const char* name, Visit visit) {
    for (const auto* child = element.getChildByName(name); child != nullptr;
         child = child->getNextElementWithTagName(name))
        visit(*child);
}

enum class PieceRead { kFound, kMissing, kInvalid };

// One File element into a piece: found, missing on disk, or holding numbers no piece can have.
PieceRead readPiece(const juce::XmlElement& element, CPlaylistFile& piece, const juce::File& baseFolder) {
    juce::File relative;
    juce::String absoluteText;
    bool haveRelative = false;
    forEachChild(element, THFileFileInfoName[0], [&](const juce::XmlElement& path) {
        const juce::String option = path.getStringAttribute("option");
        if (option == "relative" && baseFolder != juce::File()) {
            relative = baseFolder.getChildFile(allSubText(&path));
            haveRelative = true;
        } else if (option == "absolute") {
            absoluteText = allSubText(&path);
        }
    });
    const bool relativeExists = haveRelative && relative.exists();
    const bool absoluteExists = fileOfPath(absoluteText).exists();
    // A file found nowhere (a drive not plugged in) keeps the path it was stored with, so
    // that writing the song back loses nothing.
    juce::String path;
    if (relativeExists || (haveRelative && !absoluteExists)) path = relative.getFullPathName();
    else path = absoluteText;

    int64_t start = 0, stop = 0;
    int32_t mediaID = 0;
    bool valid = leadingInteger(childText(&element, THFileFileInfoName[1]), start);
    valid = leadingInteger(childText(&element, THFileFileInfoName[2]), stop) && valid;
    valid = leadingInteger(childText(&element, THFileFileInfoName[3]), mediaID) && valid;
    // Sample numbers start at 0; a stop of -1 is the end of the file.
    if (start < 0 || stop < -1) valid = false;
    piece.SetFile(toWide(path), std::max<int64_t>(start, 0), std::max<int64_t>(stop, -1), mediaID);
    if (!valid) return PieceRead::kInvalid;
    return relativeExists || absoluteExists ? PieceRead::kFound : PieceRead::kMissing;
}

// Appends the sections, tracks and pieces under the element; true when every piece was
// found. invalid tells whether a piece held impossible numbers.
bool readStructure(const juce::XmlElement& element, CPlaylistSong& song, const juce::File& baseFolder, bool& invalid) {
    bool result = true;
    forEachChild(element, "Section", [&](const juce::XmlElement& sectionElement) {
        CPlaylistSection* section = song.CreateNewSection();
        forEachChild(sectionElement, "Track", [&](const juce::XmlElement& trackElement) {
            CPlaylistTrack* track = section->CreateNewTrack();
            forEachChild(trackElement, "File", [&](const juce::XmlElement& fileElement) {
                const PieceRead read = readPiece(fileElement, *track->CreateNewFile(), baseFolder);
                if (read != PieceRead::kFound) result = false;
                if (read == PieceRead::kInvalid) invalid = true;
            });
        });
    });
    return result;
}

}  // namespace

// --- FilePaths ------------------------------------------------------------------------------

namespace {

// The framework writes a carriage return of a text as it is, which readers take for a line
// break (and drop when it is all the text): a path's carriage returns travel as U+FFFE, which
// it writes as the reference below and which no XML text can hold, and come out as "&#13;".
constexpr juce::juce_wchar kCarriageReturnMark = 0xFFFE;
const char* const kCarriageReturnMarkReference = "&#65534;";

// Marks the carriage returns of every text under the element; true when there was one.
bool markCarriageReturns(juce::XmlElement& element) {
    bool marked = false;
    for (auto* child : element.getChildIterator()) {
        if (child->isTextElement()) {
            const juce::String text = child->getText();
            if (text.containsChar('\r')) {
                child->setText(text.replaceCharacter('\r', kCarriageReturnMark));
                marked = true;
            }
        } else {
            marked = markCarriageReturns(*child) || marked;
        }
    }
    return marked;
}

}  // namespace

juce::String TrackInfo::serializeSongToString(const CPlaylistSong& song) {
    juce::XmlElement::TextFormat format;
    format.customEncoding = "UTF-8";
    format.lineWrapLength = 60;
    const auto root = serializeSong(song, juce::File());
    if (!markCarriageReturns(*root)) return root->toString(format);
    return root->toString(format).replace(kCarriageReturnMarkReference, "&#13;");
}

std::unique_ptr<juce::XmlElement> TrackInfo::serializeSong(const CPlaylistSong& song, const juce::File& baseFolder) {
    auto root = std::make_unique<juce::XmlElement>("FileInfo");
    for (unsigned s = 0; s < song.GetNumSections(); ++s) {
        const CPlaylistSection* section = song.GetSectionPtr(s);
        auto* sectionElement = root->createNewChildElement("Section");
        for (unsigned t = 0; t < section->GetNumTracks(); ++t) {
            const CPlaylistTrack* track = section->GetTrackPtr(t);
            auto* trackElement = sectionElement->createNewChildElement("Track");
            for (unsigned f = 0; f < track->GetNumFiles(); ++f)
                trackElement->addChildElement(createFileElement(*track->GetFilePtr(f), baseFolder).release());
        }
    }
    return root;
}

std::unique_ptr<juce::XmlElement> TrackInfo::createFileElement(const CPlaylistFile& piece,
                                                               const juce::File& baseFolder) {
    auto element = std::make_unique<juce::XmlElement>("File");
    // The path as the file system spells it: the framework's own form would fold "..".
    const juce::String path(piece.GetFilePath().c_str());
    auto absolute = createLeaf(THFileFileInfoName[0], "string", path);
    absolute->setAttribute("option", "absolute");
    element->addChildElement(absolute.release());
    if (baseFolder != juce::File()) {
        auto relative =
            createLeaf(THFileFileInfoName[0], "string", fileOfPath(path).getRelativePathFrom(baseFolder));
        relative->setAttribute("option", "relative");
        element->addChildElement(relative.release());
    }
    element->addChildElement(
        createLeaf(THFileFileInfoName[1], "integer", juce::String(piece.GetAbsStartSample())).release());
    element->addChildElement(
        createLeaf(THFileFileInfoName[2], "integer", juce::String(piece.GetAbsStopSample())).release());
    element->addChildElement(
        createLeaf(THFileFileInfoName[3], "integer", juce::String(piece.GetMediaUniqueID())).release());
    return element;
}

std::unique_ptr<juce::XmlElement> TrackInfo::createLeaf(const juce::String& name, const juce::String& type,
                                                        const juce::String& text) {
    auto leaf = std::make_unique<juce::XmlElement>(name);
    leaf->setAttribute("type", type);
    leaf->addTextElement(text);
    return leaf;
}

bool TrackInfo::deserializeSong(const juce::String& text, CPlaylistSong& song) {
    song.DeleteAll();
    const auto root = CTJEXmlDocument::Parse(text);
    return root != nullptr && deserializeSong(*root, song, juce::File());
}

bool TrackInfo::deserializeSong(const juce::XmlElement& element, CPlaylistSong& song, const juce::File& baseFolder) {
    bool invalid = false;
    return readStructure(element, song, baseFolder, invalid);
}

bool TrackInfo::deserializeFile(const juce::XmlElement& element, CPlaylistFile& piece, const juce::File& baseFolder) {
    return readPiece(element, piece, baseFolder) == PieceRead::kFound;
}

juce::File TrackInfo::deserializePrimaryAudioFile(const juce::String& text) {
    const auto root = CTJEXmlDocument::Parse(text);
    const juce::XmlElement* element = root.get();
    for (const char* name : {"Section", "Track", "File", THFileFileInfoName[0]})
        if (element != nullptr) element = element->getChildByName(name);
    return element != nullptr ? fileOfPath(allSubText(element)) : juce::File();
}

void TrackInfo::deserializeAudioFiles(const juce::String& text, juce::Array<juce::File>& files) {
    files.clearQuick();
    const auto root = CTJEXmlDocument::Parse(text);
    if (root == nullptr) return;
    forEachChild(*root, "Section", [&](const juce::XmlElement& section) {
        forEachChild(section, "Track", [&](const juce::XmlElement& track) {
            forEachChild(track, "File", [&](const juce::XmlElement& file) {
                files.addIfNotAlreadyThere(fileOfPath(childText(&file, THFileFileInfoName[0])));
            });
        });
    });
}

// --- Song-list Track element ----------------------------------------------------------------

bool TrackInfo::deserializeFromXml(const juce::XmlElement* element, juce::String& messages,
                                   const juce::File& baseFolder) {
    messages.clear();
    if (element == nullptr || !element->hasTagName("Track")) return false;
    bool result = true;
    if (const juce::XmlElement* name = element->getChildByName("Name")) {
        setText(kSongName, allSubText(name), false);
    } else {
        messages << "Track name tag not found.";
        result = false;
    }
    result = deserializeTextData(element->getChildByName("TextData"), messages) && result;
    result = deserializeDataSpec(element->getChildByName("DataSpec"), messages) && result;
    result = deserializeControl(element->getChildByName("Control"), messages) && result;
    result = deserializeFileInfo(element->getChildByName("FileInfo"), messages, baseFolder) && result;
    if (const juce::XmlElement* marker = element->getChildByName("Marker")) deserializeMarker(marker);
    m_needsReload = true;
    return result;
}

bool TrackInfo::deserializeTextData(const juce::XmlElement* element, juce::String& messages) {
    if (element == nullptr) {
        messages << "Text data tag not found.";
        return false;
    }
    for (int i = 0; i < 5; ++i) setText(kTitle + i, childText(element, THFileTextDataName[i]), false);
    // Dates and times are stored as the file has them.
    if (const juce::XmlElement* date = element->getChildByName(THFileTextDataName[5]))
        for (int i = 0; i < 3; ++i) m_texts[kRecYear + i] = childText(date, THDate[i]);
    if (const juce::XmlElement* time = element->getChildByName(THFileTextDataName[6]))
        for (int i = 0; i < 3; ++i) m_texts[kRecHour + i] = childText(time, THTime[i]);
    return true;
}

bool TrackInfo::deserializeDataSpec(const juce::XmlElement* element, juce::String& messages) {
    if (element == nullptr) {
        messages << "Data spec tag not found.";
        return false;
    }
    m_bitsPerSample = countOf(element, THFileDataSpecName[0]);
    m_sampleRate = deserializeFloat(element, THFileDataSpecName[1], 0.0f);
    m_compressed = isTrue(element, THFileDataSpecName[5], false);
    m_lossless = isTrue(element, THFileDataSpecName[6], true);
    m_formatID = childText(element, THFileDataSpecName[2]).toUpperCase();
    m_numChannels = countOf(element, THFileDataSpecName[3]);
    if (const juce::XmlElement* time = element->getChildByName(THFileDataSpecName[4])) {
        m_hours = integerOf<int32_t>(time, THTime[0]);
        m_minutes = integerOf<int32_t>(time, THTime[1]);
        m_seconds = deserializeFloat(time, THTime[2], 0.0f);
    }
    return true;
}

bool TrackInfo::deserializeControl(const juce::XmlElement* element, juce::String& messages) {
    if (element == nullptr) {
        messages << "Control tag not found.";
        return false;
    }
    m_controls[kGain].f = deserializeFloat(element, THFileControlName[0], 0.0f);
    m_controls[kBalance].f = deserializeFloat(element, THFileControlName[1], 0.0f);
    const juce::XmlElement* fadeIn = element->getChildByName(THFileControlName[2]);
    m_controls[kFadeInType].i = integerOf<int32_t>(fadeIn, THFadeParam[0]);
    m_controls[kFadeInTime].f = deserializeFloat(fadeIn, THFadeParam[1], 0.0f);
    const juce::XmlElement* fadeOut = element->getChildByName(THFileControlName[3]);
    m_controls[kFadeOutType].i = integerOf<int32_t>(fadeOut, THFadeParam[0]);
    m_controls[kFadeOutTime].f = deserializeFloat(fadeOut, THFadeParam[1], 0.0f);
    m_controls[kDCCut].i = integerOf<int32_t>(element, THFileControlName[4]);
    m_replayGain[kTitleGain] = deserializeNullableFloat(element, "TitleReplayGain");
    m_replayGain[kTitlePeak] = deserializeNullableFloat(element, "TitlePeakLevel");
    m_replayGain[kAlbumGain] = deserializeNullableFloat(element, "AlbumReplayGain");
    m_replayGain[kAlbumPeak] = deserializeNullableFloat(element, "AlbumPeakLevel");
    return true;
}

bool TrackInfo::deserializeFileInfo(const juce::XmlElement* element, juce::String& messages,
                                    const juce::File& baseFolder) {
    if (element == nullptr) {
        messages << "File info tag not found.";
        return false;
    }
    m_song.DeleteAll();
    bool invalid = false;
    if (element->getChildByName("Section") != nullptr) {
        m_opened = readStructure(*element, m_song, baseFolder, invalid);
    } else {
        m_opened = true;
        CPlaylistTrack* track = m_song.CreateNewSection()->CreateNewTrack();
        forEachChild(*element, "File", [&](const juce::XmlElement& file) {
            const PieceRead read = readPiece(file, *track->CreateNewFile(), baseFolder);
            if (read != PieceRead::kFound) m_opened = false;
            if (read == PieceRead::kInvalid) invalid = true;
        });
    }

    if (const juce::XmlElement* picture = element->getChildByName("Picture")) {
        juce::String relativeText, absoluteText;
        forEachChild(*picture, THFileFileInfoName[0], [&](const juce::XmlElement& path) {
            const juce::String option = path.getStringAttribute("option");
            if (option == "relative") relativeText = allSubText(&path);
            else if (option == "absolute") absoluteText = allSubText(&path);
        });
        if (relativeText.isEmpty() && absoluteText.isEmpty()) {
            m_texts[kPicturePath].clear();
        } else {
            const juce::File relative = relativeText.isEmpty() ? baseFolder : baseFolder.getChildFile(relativeText);
            const juce::File absolute = fileOfPath(absoluteText);
            m_texts[kPicturePath] = !relative.existsAsFile() && absolute.existsAsFile() ? absoluteText
                                                                                          : relative.getFullPathName();
        }
    } else {
        const CPlaylistSection* section = m_song.GetSectionPtr(0);
        const CPlaylistTrack* track = section != nullptr ? section->GetTrackPtr(0) : nullptr;
        const CPlaylistFile* first = track != nullptr ? track->GetFilePtr(0) : nullptr;
        if (first != nullptr) {
            const juce::String path(first->GetFilePath().c_str());
            if (ImportRestriction::hasExtension(path, ImportRestriction::getInstance()->getPictureSourceExtensions()))
                m_texts[kPicturePath] = path;
        }
    }
    // A missing file is told by the opened flag; numbers no piece can have fail the element.
    return !invalid;
}

void TrackInfo::deserializeMarker(const juce::XmlElement* element) {
    if (element == nullptr) return;
    forEachChild(*element, "Mark", [&](const juce::XmlElement& mark) {
        const juce::String time = childText(&mark, "Time");
        if (time.isNotEmpty()) m_markers.Add(doubleOf(time));
    });
}

float TrackInfo::deserializeFloat(const juce::XmlElement* element, const juce::String& child, float defaultValue) {
    const juce::XmlElement* node = element != nullptr ? element->getChildByName(child) : nullptr;
    return node != nullptr ? static_cast<float>(doubleOf(allSubText(node))) : defaultValue;
}

Poco::Nullable<float> TrackInfo::deserializeNullableFloat(const juce::XmlElement* element, const juce::String& child) {
    const juce::XmlElement* node = element != nullptr ? element->getChildByName(child) : nullptr;
    if (node == nullptr) return {};
    return static_cast<float>(doubleOf(allSubText(node)));
}

}  // namespace Tonehaven
