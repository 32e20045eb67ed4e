#pragma once
#include <memory>

#include "BinaryFile64.h"
#include "ImageFileReadBase.h"

// A picture that is a file of its own: the whole file is the picture.
class CStandardImageFileReadBase : public CImageFileReadBase {
public:
    ~CStandardImageFileReadBase() override;

    void CloseFile() override;
    // The file's size; 0 when no file is open or the file is too large to be a picture.
    uint32_t GetImageSize() const override;
    uint32_t LoadImage() override;

protected:
    // Opens the path and keeps it open when its first bytes (up to signatureBytes) pass
    // the test; 0 or 2.
    int OpenWithSignature(const wchar_t* path, uint32_t signatureBytes, bool (*test)(const void*, uint32_t));

    std::unique_ptr<CBinaryFile64> m_file;
};

class CJpegFileRead : public CStandardImageFileReadBase {
public:
    int OpenFile(const wchar_t* path) override;
};

class CPngFileRead : public CStandardImageFileReadBase {
public:
    int OpenFile(const wchar_t* path) override;
};
