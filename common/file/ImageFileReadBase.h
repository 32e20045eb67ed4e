#pragma once
#include <cstdint>
#include <memory>

// A picture reader: delivers a picture's encoded bytes unchanged (no decoding, no
// re-encoding). Typical use: OpenFile, GetImageSize, when above 0 LoadImage, then
// GetImagePtr with the size.
class CImageFileReadBase {
public:
    CImageFileReadBase() = default;
    virtual ~CImageFileReadBase() = default;
    CImageFileReadBase(const CImageFileReadBase&) = delete;
    CImageFileReadBase& operator=(const CImageFileReadBase&) = delete;

    // 0 on success, 2 on failure.
    virtual int OpenFile(const wchar_t* path) = 0;
    virtual void CloseFile() {}
    virtual uint32_t GetImageSize() const = 0;
    // Bytes loaded; 0 when there is nothing to load.
    virtual uint32_t LoadImage() = 0;

    void DestroyImage() { m_image.reset(); }
    // Null before LoadImage.
    const uint8_t* GetImagePtr() const { return m_image.get(); }

protected:
    std::unique_ptr<uint8_t[]> m_image;
};
