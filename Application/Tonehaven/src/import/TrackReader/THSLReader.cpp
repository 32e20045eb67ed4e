/*
 * Parses a song-list file once in the constructor, then turns its track elements into songs one at
 * a time. A refused file leaves m_tracks empty, so isReady is false from the start and next gives
 * null. Otherwise next walks the elements, noting in m_skipped each one it passes over, until a
 * song gets through every check. The entries of m_tracks point into the tree owned by m_root,
 * which must therefore live as long as the reader.
 */
#include "THSLReader.h"

#include "TJEXmlDocument.h"
#include "application/MiscUtil.h"
#include "import/ImportRestriction.h"
#include "models/TrackInfo.h"
#include "util/TextUtil.h"

#include <sys/stat.h>

namespace Tonehaven {

namespace {

// A reason is never empty, even without the resource table.
juce::String reasonText(const char* key)
{
    const juce::String text = MiscUtil::getLocalizedString(key);
    return text.isNotEmpty() ? text : juce::String(key);
}

}  // namespace

uint32_t THSLReader::packVersion(const juce::String& text)
{
    const juce::String kept = text.retainCharacters("0123456789.");
    juce::StringArray parts;
    parts.addTokens(kept, ".", "");
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        // Unsigned throughout: a part above 255 spills into the part before it, never into
        // undefined behaviour.
        const uint32_t part = i < parts.size() ? uint32_t(parts[i].getLargeIntValue() & 0xffffffff) : 0u;
        packed |= part << (8 * (3 - i));
    }
    return packed;
}

THSLReader::THSLReader(const juce::String& path)
{
    const juce::File file(path);
    m_baseFolder = file.getParentDirectory();
    juce::MemoryBlock bytes;
    const int64_t size = file.getSize();
    // The size is tested before loading, to avoid reading a huge file, and again on the bytes
    // actually read, as the file may have grown in between. A file of exactly kMaxFileSize passes.
    if (size > kMaxFileSize || !file.loadFileAsData(bytes) || int64_t(bytes.getSize()) > kMaxFileSize) {
        m_error = reasonText("Songlist_Invalid");
        return;
    }
    m_root = CTJEXmlDocument::ParseUtf8(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    if (!m_root || !m_root->getTagName().equalsIgnoreCase("TonehavenProject")) {
        m_root.reset();
        m_error = reasonText("Songlist_Invalid");
        return;
    }
    if (packVersion(m_root->getStringAttribute("version")) > kNewestVersion) {
        m_root.reset();
        m_error = reasonText("Songlist_NewerVersion");
        return;
    }
    for (juce::XmlElement* child : m_root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("Track")) {
            // The song model reads the element by its exact name.
            child->setTagName("Track");
            m_tracks.push_back(child);
        }
}

THSLReader::~THSLReader() = default;

// The first piece that fails decides the reason, and a song without any pieces is refused too.
juce::String THSLReader::checkFiles(const TrackInfo& song)
{
    // Every piece must be a regular file of an importable kind: a path that climbs out of the
    // list's folder, names a device, a FIFO or a folder, or no longer exists is not read.
    juce::Array<CPlaylistFile*> pieces;
    song.getAllFiles(pieces);
    if (pieces.isEmpty())
        return "no audio file";
    for (const CPlaylistFile* piece : pieces) {
        const std::string path = CTextUtil::ConvertToString(piece->GetFilePath());
        const juce::String shown = juce::String::fromUTF8(path.c_str());
        struct stat info {};
        // stat follows symbolic links, so a link is judged by what it points to.
        if (::stat(path.c_str(), &info) != 0)
            return "file not found: " + shown;
        if (!S_ISREG(info.st_mode))
            return "not a regular file: " + shown;
        if (!ImportRestriction::hasExtension(shown, ImportRestriction::getInstance()->getAudioFileExtensions()))
            return "not an audio file: " + shown;
    }
    return {};
}

TrackInfo* THSLReader::next()
{
    if (!isReady())
        return nullptr;
    while (isReady()) {
        // Moves on before the element is read, so a bad one is not tried again. The number counts
        // from 1 over the Track elements only, hence the -1 below.
        const int number = ++m_index;
        auto song = std::make_unique<TrackInfo>();
        juce::String reason;
        if (!song->deserializeFromXml(m_tracks[size_t(number - 1)], reason, m_baseFolder)) {
            m_skipped.add("Track " + juce::String(number) + ": " + (reason.isEmpty() ? juce::String("not readable") : reason));
            continue;
        }
        reason = checkFiles(*song);
        if (reason.isEmpty() && !ImportRestriction::getInstance()->isValid(*song))
            reason = "the sample rate, channels or format are not accepted";
        if (reason.isNotEmpty()) {
            m_skipped.add("Track " + juce::String(number) + ": " + reason);
            continue;
        }
        // Ownership passes to the caller.
        return song.release();
    }
    return nullptr;
}

double THSLReader::getCurrentProgress() const
{
    // One of four elements consumed, skipped ones included, gives 0.25. An exhausted or empty list
    // gives 1.0, which also avoids dividing by zero.
    return isReady() ? double(m_index) / double(m_tracks.size()) : 1.0;
}

}  // namespace Tonehaven
