#pragma once
// Decodes PNG and JPEG pictures from memory through libpng's simplified reader and libjpeg with
// an error handler that leaves the library. The framework's own readers, built against the
// system's libraries, return from their error handlers instead, so a damaged file crashes them.
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

class CTJEImageDecoder {
public:
    // Decoded pictures larger than this are refused: a small file can claim a huge picture.
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

    // What the framework would take for PNG (its first four bytes) and for JPEG.
    static bool IsPng(const void* bytes, size_t size);
    static bool IsJpeg(const void* bytes, size_t size);
    // The picture, or a null image when it is neither format, is damaged before its first
    // line or is too large. A JPEG cut short keeps its height, its missing lines grey.
    static juce::Image Decode(const void* bytes, size_t size);
    static juce::Image DecodePng(const void* bytes, size_t size);
    static juce::Image DecodeJpeg(const void* bytes, size_t size);
};
