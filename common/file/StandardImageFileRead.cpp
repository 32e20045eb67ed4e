#include "StandardImageFileRead.h"

#include <new>

#include "ImageUtil.h"

CStandardImageFileReadBase::~CStandardImageFileReadBase() { CStandardImageFileReadBase::CloseFile(); }

void CStandardImageFileReadBase::CloseFile() {
    m_file.reset();
    DestroyImage();
}

uint32_t CStandardImageFileReadBase::GetImageSize() const {
    if (!m_file || !m_file->IsFileOpen()) return 0;
    const int64_t size = m_file->GetFileSize();
    // The size goes into a 32-bit count and an allocation: refuse what cannot be a picture.
    if (size <= 0 || size > static_cast<int64_t>(CImageUtil::kMaxImageBytes)) return 0;
    return static_cast<uint32_t>(size);
}

uint32_t CStandardImageFileReadBase::LoadImage() {
    DestroyImage();
    const uint32_t size = GetImageSize();
    if (size == 0) return 0;
    m_image.reset(new (std::nothrow) uint8_t[size]);
    if (!m_image) return 0;
    if (m_file->Seek(0, 0) != 0) {
        DestroyImage();
        return 0;
    }
    return m_file->Read(m_image.get(), size);
}

int CStandardImageFileReadBase::OpenWithSignature(const wchar_t* path, uint32_t signatureBytes,
                                                  bool (*test)(const void*, uint32_t)) {
    CloseFile();
    if (path == nullptr) return 2;  // a null path would bind to standard input
    m_file = std::make_unique<CBinaryFile64>(false);
    if (m_file->Open(path) == -1) {
        CloseFile();
        return 2;
    }
    uint8_t head[16] = {};
    const uint32_t got = m_file->Read(head, signatureBytes);
    if (!test(head, got)) {
        CloseFile();
        return 2;
    }
    return 0;
}

int CJpegFileRead::OpenFile(const wchar_t* path) { return OpenWithSignature(path, 10, &CImageUtil::IsJPEG); }

int CPngFileRead::OpenFile(const wchar_t* path) { return OpenWithSignature(path, 4, &CImageUtil::IsPNG); }
