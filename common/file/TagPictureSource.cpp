#include "TagPictureSource.h"

#include "HighcrestFileUtil.h"
#include "ImageFileReadBase.h"

CTagPictureSource::CTagPictureSource() = default;
CTagPictureSource::~CTagPictureSource() = default;

std::unique_ptr<CImageFileReadBase> CTagPictureSource::OpenReader(const std::wstring& path) {
    return std::unique_ptr<CImageFileReadBase>(HighcrestFileUtil::CreateImageFileReadObject(path));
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
