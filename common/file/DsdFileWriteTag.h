#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ID3v2_3Create.h"
#include "ImageFileReadBase.h"
#include "MetadataTag.h"

// The ID3v2.3 tag that the DSD writers append at close: the record's text and URL link
// frames and, when its picture-path field names a picture (a JPEG or PNG file, or an audio
// file whose tag holds one), that picture as front cover.
class CDsdFileWriteTag {
public:
    // Empties the creator and fills it; returns the tag's size, 0 when it holds no frame.
    static uint32_t BuildID3v2Tag(const MetadataTag& tag, CID3v2_3Create& creator);
    // An open picture reader for the path, or null: the picture look-up's
    // (HighcrestFileUtil::CreateImageFileReadObject).
    static std::unique_ptr<CImageFileReadBase> OpenPicture(const std::wstring& path);
};
