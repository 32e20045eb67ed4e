#pragma once
#include <cstdint>
#include <memory>
#include <string>

class CImageFileReadBase;

// The picture that a tag's picture-path field names, loaded for embedding in a file that
// is being written: found through the picture look-up (HighcrestFileUtil::
// CreateImageFileReadObject), so a JPEG or PNG file or the picture in an audio file's tag.
// The bytes are the picture's own, unchanged.
class CTagPictureSource {
public:
    CTagPictureSource();
    ~CTagPictureSource();
    CTagPictureSource(const CTagPictureSource&) = delete;
    CTagPictureSource& operator=(const CTagPictureSource&) = delete;

    // True when the path names a picture of at least one byte and all of it was loaded.
    bool Load(const std::wstring& path);
    const uint8_t* GetData() const;
    uint32_t GetSize() const { return m_size; }

    // An open picture reader for the path (the picture look-up's), or null.
    static std::unique_ptr<CImageFileReadBase> OpenReader(const std::wstring& path);

private:
    std::unique_ptr<CImageFileReadBase> m_reader;
    uint32_t m_size = 0;
};
