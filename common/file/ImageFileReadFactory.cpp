// The picture look-up: a picture reader for a picture path.
#include <sys/stat.h>

#include <memory>

#include "AudioFileAttachedPictureRead.h"
#include "HighcrestFileUtil.h"
#include "StandardImageFileRead.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

namespace HighcrestFileUtil {

namespace {

constexpr size_t kMaxExtensionLength = 129;

template <typename Reader>
CImageFileReadBase* tryOpen(const std::wstring& path) {
    try {
        auto reader = std::make_unique<Reader>();
        if (reader->OpenFile(path.c_str()) == 0) return reader.release();
    } catch (...) {
        // A reader that fails in any way is simply not the one.
    }
    return nullptr;
}

}  // namespace

CImageFileReadBase* CreateImageFileReadObject(const std::wstring& path) {
    try {
        if (path.empty() || path[0] == L'\0') return nullptr;
        // Opening a pipe waits for a writer, and a device may never answer: pictures come
        // from regular files only.
        struct stat st {};
        if (::stat(CTextUtil::ConvertToString(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
        std::wstring extension;
        CFileUtil::FilePathToExtension(path, extension);
        if (extension.size() > kMaxExtensionLength) extension.resize(kMaxExtensionLength);
        std::wstring lower(extension.size() + 1, L'\0');
        CTextUtil::ToLower(extension.c_str(), lower.data());
        lower.resize(extension.size());
        // An audio file whose tag holds the picture; this fails at once for every extension
        // that no audio reader claims.
        if (auto* reader = tryOpen<CAudioFileAttachedPictureRead>(path)) return reader;
        // A picture file must be of the kind its name says: a PNG named ".jpg" is refused.
        if (lower == L"jpg" || lower == L"jpeg" || lower.empty())
            if (auto* reader = tryOpen<CJpegFileRead>(path)) return reader;
        if (lower == L"png" || lower.empty())
            if (auto* reader = tryOpen<CPngFileRead>(path)) return reader;
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

CImageFileReadBase* CreateImageFileReadObject(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    return CreateImageFileReadObject(std::wstring(path));
}

}  // namespace HighcrestFileUtil
