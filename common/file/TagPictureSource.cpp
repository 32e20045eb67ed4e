#include "TagPictureSource.h"

#include "ImageFileReadBase.h"
#include "StandardImageFileRead.h"
#include "util/FileUtil.h"
#include "util/TextUtil.h"

namespace {
template <typename Reader>
std::unique_ptr<CImageFileReadBase> tryReader(const std::wstring& path) {
    auto reader = std::make_unique<Reader>();
    if (reader->OpenFile(path.c_str()) != 0) return nullptr;
    return reader;
}
}  // namespace

CTagPictureSource::CTagPictureSource() = default;
CTagPictureSource::~CTagPictureSource() = default;

std::unique_ptr<CImageFileReadBase> CTagPictureSource::OpenReader(const std::wstring& path) {
    if (path.empty()) return nullptr;
    std::wstring extension;
    CFileUtil::FilePathToExtension(path, extension);
    if (extension.size() > 129) return nullptr;
    std::wstring lower(extension.size() + 1, L'\0');
    CTextUtil::ToLower(extension.c_str(), lower.data());
    lower.resize(extension.size());
    if (lower == L"jpg" || lower == L"jpeg" || lower.empty())
        if (auto reader = tryReader<CJpegFileRead>(path)) return reader;
    if (lower == L"png" || lower.empty())
        if (auto reader = tryReader<CPngFileRead>(path)) return reader;
    return nullptr;
}

bool CTagPictureSource::Load(const std::wstring& path) {
    m_reader = OpenReader(path);
    m_size = 0;
    if (!m_reader) return false;
    const uint32_t size = m_reader->GetImageSize();
    if (size == 0 || m_reader->LoadImage() != size || m_reader->GetImagePtr() == nullptr) {
        m_reader.reset();
        return false;
    }
    m_size = size;
    return true;
}

const uint8_t* CTagPictureSource::GetData() const { return m_reader ? m_reader->GetImagePtr() : nullptr; }
