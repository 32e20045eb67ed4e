#include "gui/LookAndFeel/LookAndFeels.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "streaming/gui/LookAndFeel/FontRules.h"

namespace Velna {

namespace IconData {
extern const unsigned char* const kIcons[VelnaImages::kNumImages];
extern const size_t kIconSizes[VelnaImages::kNumImages];
}  // namespace IconData

namespace {

uint32_t bigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// True when the data is a whole, consistent PNG image: the signature, chunks inside the data
// with matching checksums, a sound header first, image data that inflates to exactly the
// rows the header announces, and the end chunk. The framework's decoder over the system's
// libpng does not survive a broken image, so nothing else reaches it.
bool isSoundPng(const unsigned char* data, size_t size) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0)
        return false;
    size_t pos = 8;
    uint32_t width = 0, height = 0;
    int channels = 0, bitDepth = 0;
    std::vector<unsigned char> compressed;
    bool header = false, end = false;
    while (!end) {
        if (size - pos < 12)
            return false;
        const uint32_t length = bigEndian32(data + pos);
        if (length > size - pos - 12)
            return false;
        const unsigned char* type = data + pos + 4;
        const unsigned char* body = type + 4;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, 4 + length);
        if (crc != bigEndian32(body + length))
            return false;
        if (!header) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13)
                return false;
            width = bigEndian32(body);
            height = bigEndian32(body + 4);
            bitDepth = body[8];
            const int colourType = body[9];
            channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 0;
            if (width == 0 || height == 0 || width > 16384 || height > 16384 || channels == 0 || bitDepth != 8 ||
                body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false;  // the icons are 8-bit, not interlaced
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            compressed.insert(compressed.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            end = true;
        }
        pos += 12 + length;
    }
    const size_t expected = static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * channels);
    std::vector<unsigned char> raw(expected + 1);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    if (compressed.empty() ||
        uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        rawSize != expected)
        return false;
    for (size_t row = 0; row < height; ++row)
        if (raw[row * (1 + static_cast<size_t>(width) * channels)] > 4)  // filter type
            return false;
    return true;
}

}  // namespace

LookAndFeels* LookAndFeels::m_instance = nullptr;

LookAndFeels* LookAndFeels::getInstance() {
    if (m_instance == nullptr)
        m_instance = new LookAndFeels();
    return m_instance;
}

LookAndFeels::LookAndFeels() {
    if (FontRules::isJapaneseResource()) {
        m_sansSerif = kJapaneseSansSerif;
        // The framework's glyphs come from installed families only: a family this system
        // lacks is asked for by name but leaves the default typeface in place.
        FontRules::setDefaultSansSerifIfInstalled(m_sansSerif);
    }
    m_applicationLookAndFeel = std::make_unique<DefaultLookAndFeel_V2>();
}

LookAndFeels::~LookAndFeels() {
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    m_applicationLookAndFeel.reset();
    if (m_instance == this)
        m_instance = nullptr;
}

juce::Image VelnaImages::decode(const void* data, size_t size, const juce::String& name) {
    if (data == nullptr || size == 0) {
        juce::Logger::writeToLog("VelnaImages: icon " + name + " is missing");
        return {};
    }
    juce::Image image;
    if (size < (1u << 30) && isSoundPng(static_cast<const unsigned char*>(data), size))
        image = juce::ImageCache::getFromMemory(data, static_cast<int>(size));
    if (!image.isValid())
        juce::Logger::writeToLog("VelnaImages: icon " + name + " cannot be read");
    return image;
}

juce::Image VelnaImages::getImage(int number) {
    if (number < 0 || number >= kNumImages)
        return {};
    return decode(IconData::kIcons[number], IconData::kIconSizes[number], juce::String(number));
}

}  // namespace Velna
