#include "ArtworkFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "HighcrestFileUtil.h"
#include "ImageFileReadBase.h"
#include "util/TextUtil.h"

namespace HighcrestFileUtil {

bool ReadArtworkBytes(const std::wstring& path, std::vector<uint8_t>& bytes) {
    bytes.clear();
    try {
        if (path.empty()) return false;
        struct stat st {};
        if (::stat(CTextUtil::ConvertToString(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        std::unique_ptr<CImageFileReadBase> reader(CreateImageFileReadObject(path));
        if (!reader) return false;
        const uint32_t size = reader->GetImageSize();
        if (size == 0 || size > kMaxArtworkBytes) return false;
        const uint32_t loaded = reader->LoadImage();
        if (loaded != size || reader->GetImagePtr() == nullptr) return false;
        bytes.assign(reader->GetImagePtr(), reader->GetImagePtr() + size);
        return true;
    } catch (...) {
        bytes.clear();
        return false;
    }
}

bool ReadPictureFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes) {
    if (ReadArtworkBytes(path, bytes)) return true;
    bytes.clear();
    try {
        if (path.empty()) return false;
        const std::string name = CTextUtil::ConvertToString(path);
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (st.st_size < 6 || uint64_t(st.st_size) > kMaxArtworkBytes) return false;
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
        if (!file) return false;
        // The file was a regular one when looked at; what is read is bounded all the same.
        std::vector<uint8_t> data(size_t(st.st_size));
        if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return false;
        const bool gif = std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0;
        const bool bmp = data[0] == 'B' && data[1] == 'M';
        if (!gif && !bmp) return false;
        bytes = std::move(data);
        return true;
    } catch (...) {
        bytes.clear();
        return false;
    }
}

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

}  // namespace

bool GetPictureDimensions(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height) {
    width = height = 0;
    if (bytes == nullptr) return false;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (length >= 24 && std::equal(kPng, kPng + 8, bytes)) {
        // The first chunk is IHDR: width and height follow its type.
        if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return false;
        width = be32(bytes + 16);
        height = be32(bytes + 20);
        return true;
    }
    if (length >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        // Walk the markers to the first start-of-frame, which holds the dimensions.
        size_t at = 2;
        while (at + 4 <= length) {
            if (bytes[at] != 0xFF) return false;
            const uint8_t marker = bytes[at + 1];
            if (marker == 0xFF) {  // fill byte
                ++at;
                continue;
            }
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                at += 2;
                continue;
            }
            const uint32_t segment = be16(bytes + at + 2);
            if (segment < 2) return false;
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (at + 9 > length) return false;
                height = be16(bytes + at + 5);
                width = be16(bytes + at + 7);
                return true;
            }
            if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the data
            at += 2 + segment;
        }
    }
    return false;
}

bool HasAcceptableDimensions(const uint8_t* bytes, size_t length) {
    uint32_t width = 0, height = 0;
    if (!GetPictureDimensions(bytes, length, width, height)) return false;
    if (width == 0 || height == 0 || width > kMaxArtworkSide || height > kMaxArtworkSide) return false;
    return uint64_t(width) * height <= kMaxArtworkPixels;
}

}  // namespace HighcrestFileUtil
