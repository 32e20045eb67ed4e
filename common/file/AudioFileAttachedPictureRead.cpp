#include "AudioFileAttachedPictureRead.h"

#include <new>

#include "AudioFileReadBase.h"
#include "HighcrestFileUtil.h"

CAudioFileAttachedPictureRead::CAudioFileAttachedPictureRead() = default;

CAudioFileAttachedPictureRead::~CAudioFileAttachedPictureRead() { CloseFile(); }

int CAudioFileAttachedPictureRead::OpenFile(const wchar_t* path) {
    CloseFile();
    m_reader.reset(HighcrestFileUtil::CreateAudioFileWithAttachedPictureReadObject(path));
    return m_reader ? 0 : 2;
}

void CAudioFileAttachedPictureRead::CloseFile() {
    m_reader.reset();
    DestroyImage();
}

uint32_t CAudioFileAttachedPictureRead::GetImageSize() const {
    return m_reader ? m_reader->GetAttachedPictureSize() : 0;
}

uint32_t CAudioFileAttachedPictureRead::LoadImage() {
    DestroyImage();
    const uint32_t size = GetImageSize();
    if (size == 0) return 0;
    // The readers bound the sizes they take from their files; an allocation that still
    // fails is a picture that cannot be loaded.
    m_image.reset(new (std::nothrow) uint8_t[size]);
    if (!m_image) return 0;
    try {
        return m_reader->ReadAttachedPicture(m_image.get(), size);
    } catch (...) {
        DestroyImage();
        return 0;
    }
}
