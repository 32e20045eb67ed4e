#pragma once
#include <cstdint>
#include <memory>

#include "ImageFileReadBase.h"

class CAudioFileReadBase;

// The picture in an audio file's tag, read through the audio reader that the picture
// reader factory chooses for the file. Opening succeeds for any audio file that a reader
// opens, with or without a picture: the size then tells.
class CAudioFileAttachedPictureRead : public CImageFileReadBase {
public:
    CAudioFileAttachedPictureRead();
    ~CAudioFileAttachedPictureRead() override;

    // 0 when an audio reader opened the file, else 2.
    int OpenFile(const wchar_t* path) override;
    void CloseFile() override;
    // The picture's size; 0 without a reader or picture.
    uint32_t GetImageSize() const override;
    // The bytes the audio reader delivered; 0 when there is no picture or it could not be
    // read.
    uint32_t LoadImage() override;

private:
    std::unique_ptr<CAudioFileReadBase> m_reader;
};
