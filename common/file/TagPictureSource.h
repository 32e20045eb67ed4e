#pragma once
#include <cstdint>
#include <memory>
#include <string>

class CImageFileReadBase;

// The picture that a tag's picture-path field names, loaded for embedding in a file that
// is being written: a JPEG file (".jpg", ".jpeg") or a PNG file (".png"); a path without
// extension is tried as both. The bytes are the picture file's own, unchanged.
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

    // An open picture reader for the path, or null.
    static std::unique_ptr<CImageFileReadBase> OpenReader(const std::wstring& path);

private:
    std::unique_ptr<CImageFileReadBase> m_reader;
    uint32_t m_size = 0;
};
