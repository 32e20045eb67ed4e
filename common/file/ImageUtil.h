#pragma once
#include <cstdint>

// Recognises the two picture file types that the system embeds, by their first bytes.
class CImageUtil {
public:
    // The largest picture the system reads into memory or embeds in a tag. Covers are a few
    // megabytes at most; anything larger is a damaged size field, not a picture.
    static constexpr uint32_t kMaxImageBytes = 64u * 1024u * 1024u;

    // At least 10 bytes, FF D8 FF, then E0 (JFIF) or E1 (Exif).
    static bool IsJPEG(const void* bytes, uint32_t length);
    // At least 4 bytes with "PNG" at offsets 1 to 3 (byte 0 is not examined).
    static bool IsPNG(const void* bytes, uint32_t length);
};
