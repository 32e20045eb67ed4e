#include "ImageUtil.h"

bool CImageUtil::IsJPEG(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length < 10) return false;
    const auto* b = static_cast<const uint8_t*>(bytes);
    return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && (b[3] == 0xE0 || b[3] == 0xE1);
}

bool CImageUtil::IsPNG(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length < 4) return false;
    const auto* b = static_cast<const uint8_t*>(bytes);
    return b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
