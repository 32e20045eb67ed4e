/*
 * Finds resource files in the Resources folder, reads them into memory and turns them into XML
 * trees, images or localised texts. LoadXml and LoadImageTJE both call Load twice, first for the
 * size alone and then for the bytes, with EnsureBuffer in between. They share one buffer, so each
 * load overwrites the raw bytes of the one before. The text table is parsed once in the
 * constructor, and the lookups then walk its tree.
 */
#include "TJEResource.h"

#include <juce_graphics/juce_graphics.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "TJEImageDecoder.h"
#include "TJEXmlDocument.h"
#include "platform/system/Resources.h"

namespace {
// Resource paths longer than this are not looked at.
constexpr size_t kMaxResourcePathBytes = 1024;
// Larger resources are not loaded into memory: no shipped text table or picture comes close.
constexpr int kMaxXmlBytes = 32 << 20;
constexpr int kMaxImageBytes = 64 << 20;

juce::String withLineBreaks(const juce::String& text) { return text.replace("##", "\n"); }
}  // namespace

// LoadXml is called in the body because it uses m_bundle and the buffer members, which are all
// initialised only by then.
CTJEResource::CTJEResource() : m_bundle(platform::resourcesFolder()) {
    m_pRootElement = LoadXml("LocalizableStrings", "xml");
}

CTJEResource::~CTJEResource() {
    m_pRootElement.reset();
    DisposeBuffer();
}

int CTJEResource::Load(const juce::String& name, const juce::String& type, void* buffer, int capacity,
                       int* fileSize) {
    if (fileSize != nullptr) *fileSize = -1;
    const std::string folder = m_bundle.empty() ? platform::resourcesFolder() : m_bundle;
    const auto path = platform::findResource(folder, name.toStdString(), type.toStdString());
    if (!path || path->size() >= kMaxResourcePathBytes) return 0;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || st.st_size < 0 || st.st_size > INT_MAX) return 0;
    const int size = static_cast<int>(st.st_size);
    if (fileSize != nullptr) *fileSize = size;
    // *fileSize is already set here, so a call with a null buffer serves as a size query and still
    // returns 0.
    if (size <= 0 || buffer == nullptr || capacity <= 0) return 0;
    FILE* file = std::fopen(path->c_str(), "rb");
    if (file == nullptr) return 0;
    // Reads the smaller of capacity and file size: with a 100-byte buffer and a 250-byte file it
    // returns 100 while *fileSize says 250.
    const size_t read = std::fread(buffer, 1, static_cast<size_t>(std::min(capacity, size)), file);
    std::fclose(file);
    return static_cast<int>(read);
}

bool CTJEResource::EnsureBuffer(int size) {
    if (size <= m_bufferSize) return true;
    // The old contents are not kept. Freeing them first avoids holding two buffers at once, and a
    // failed allocation leaves a consistent empty state with size 0.
    DisposeBuffer();
    m_pBuffer.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!m_pBuffer) return false;
    m_bufferSize = size;
    return true;
}

std::unique_ptr<juce::XmlElement> CTJEResource::LoadXml(const juce::String& name, const juce::String& type) {
    int size = -1;
    Load(name, type, nullptr, 0, &size);
    if (size <= 0 || size > kMaxXmlBytes || !EnsureBuffer(size)) return nullptr;
    // The file may have changed since the size query; passing the real capacity keeps the read
    // inside the buffer, and read, not size, tells how much is valid.
    const int read = Load(name, type, m_pBuffer.get(), m_bufferSize);
    if (read <= 0) return nullptr;
    // The tree holds its own copies of the texts, so the buffer may be reused afterwards.
    return CTJEXmlDocument::ParseUtf8(std::string_view(m_pBuffer.get(), static_cast<size_t>(read)));
}

juce::Image CTJEResource::LoadImageTJE(const juce::String& name, const juce::String& type) {
    int size = -1;
    Load(name, type, nullptr, 0, &size);
    if (size <= 0 || size > kMaxImageBytes || !EnsureBuffer(size)) return {};
    const int read = Load(name, type, m_pBuffer.get(), m_bufferSize);
    if (read <= 0) return {};
    // A PNG or JPEG that Decode refuses stays a null image; it is not tried again with the
    // framework's readers.
    if (CTJEImageDecoder::IsPng(m_pBuffer.get(), size_t(read)) || CTJEImageDecoder::IsJpeg(m_pBuffer.get(), size_t(read)))
        return CTJEImageDecoder::Decode(m_pBuffer.get(), size_t(read));
    return juce::ImageFileFormat::loadFrom(m_pBuffer.get(), static_cast<size_t>(read));
}

juce::String CTJEResource::GetLocalizedString(const juce::String& key) const {
    if (!m_pRootElement) return {};
    for (const auto* entry : m_pRootElement->getChildIterator())
        if (!entry->isTextElement() && entry->getTagName().equalsIgnoreCase(key))
            return withLineBreaks(entry->getStringAttribute("Text"));
    return {};
}

void CTJEResource::GetAllLocalizedStrings(juce::StringArray& keys, juce::StringArray& texts) const {
    keys.clear();
    texts.clear();
    if (!m_pRootElement) return;
    for (const auto* entry : m_pRootElement->getChildIterator()) {
        // Skipping text between the elements keeps keys and texts the same length, with matching
        // indexes.
        if (entry->isTextElement()) continue;
        keys.add(entry->getTagName());
        texts.add(withLineBreaks(entry->getStringAttribute("Text")));
    }
}

void CTJEResource::DisposeBuffer() {
    m_pBuffer.reset();
    m_bufferSize = 0;
}
