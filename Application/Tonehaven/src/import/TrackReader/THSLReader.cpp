#include "THSLReader.h"

#include "TJEXmlDocument.h"
#include "application/MiscUtil.h"
#include "import/ImportRestriction.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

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
    if (size > kMaxFileSize || !file.loadFileAsData(bytes) || int64_t(bytes.getSize()) > kMaxFileSize) {
        m_error = MiscUtil::getLocalizedString("Songlist_Invalid");
        return;
    }
    m_root = CTJEXmlDocument::ParseUtf8(std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    if (!m_root || !m_root->getTagName().equalsIgnoreCase("TonehavenProject")) {
        m_root.reset();
        m_error = MiscUtil::getLocalizedString("Songlist_Invalid");
        return;
    }
    if (packVersion(m_root->getStringAttribute("version")) > kNewestVersion) {
        m_root.reset();
        m_error = MiscUtil::getLocalizedString("Songlist_NewerVersion");
        return;
    }
    for (const juce::XmlElement* child : m_root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("Track"))
            m_tracks.push_back(child);
}

THSLReader::~THSLReader() = default;

TrackInfo* THSLReader::next()
{
    if (!isReady())
        return nullptr;
    auto song = std::make_unique<TrackInfo>();
    while (isReady()) {
        const juce::XmlElement* element = m_tracks[size_t(m_index++)];
        if (song->deserializeFromXml(element, m_error, m_baseFolder) && ImportRestriction::getInstance()->isValid(*song))
            return song.release();
        song = std::make_unique<TrackInfo>();
    }
    return nullptr;
}

double THSLReader::getCurrentProgress() const
{
    return isReady() ? double(m_index) / double(m_tracks.size()) : 1.0;
}

}  // namespace Tonehaven
