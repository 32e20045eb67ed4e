#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>

#include "TJESingleton.h"

namespace juce {
class Image;
}

// The program's localised texts, read once from the Resources folder's XML resource
// "LocalizableStrings": every child element of the root is one entry whose tag name is the
// key and whose attribute "Text" is the text, "##" standing for a line break. Keys match
// regardless of letter case; the first matching entry wins. A missing or broken resource
// makes every lookup answer an empty text. Not locked: created before other threads use it.
class CTJEResource : public CTJESingleton<CTJEResource> {
public:
    CTJEResource();
    virtual ~CTJEResource();
    CTJEResource(const CTJEResource&) = delete;
    CTJEResource& operator=(const CTJEResource&) = delete;

    // Reads the resource of that name and type into the buffer, at most capacity bytes, and
    // returns the bytes read. The resource's size goes to *fileSize when given: -1 when the
    // resource, its path or its size is not available. Without a buffer nothing is read.
    int Load(const juce::String& name, const juce::String& type, void* buffer, int capacity,
             int* fileSize = nullptr);
    // Parses the resource as UTF-8 XML and returns its root element (the caller owns it);
    // null when it is missing, empty, too large, not UTF-8 or not well-formed XML.
    std::unique_ptr<juce::XmlElement> LoadXml(const juce::String& name, const juce::String& type);
    // Decodes the resource as an image (PNG, JPEG, GIF); a null image when that fails.
    juce::Image LoadImageTJE(const juce::String& name, const juce::String& type);

    juce::String GetLocalizedString(const juce::String& key) const;
    // Every entry in document order (both arrays are cleared first).
    void GetAllLocalizedStrings(juce::StringArray& keys, juce::StringArray& texts) const;

    void DisposeBuffer();
    // The reusable buffer's capacity in bytes: it only grows until DisposeBuffer.
    int32_t BufferCapacity() const { return m_bufferSize; }

protected:
    // Grows the reusable buffer to at least size bytes; false when it cannot.
    bool EnsureBuffer(int size);

    std::unique_ptr<juce::XmlElement> m_pRootElement;  // null when the resource did not load
    std::unique_ptr<char[]> m_pBuffer;                 // the raw resource file, reused
    int32_t m_bufferSize = 0;                          // capacity of m_pBuffer in bytes
    std::string m_bundle;                              // the Resources folder at construction
};
