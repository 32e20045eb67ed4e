#include "DsdFileWriteTag.h"

#include "HighcrestFileUtil.h"

namespace {

bool hasDigit(const std::wstring& text) {
    for (const wchar_t c : text)
        if (c >= L'0' && c <= L'9') return true;
    return false;
}

}  // namespace

std::unique_ptr<CImageFileReadBase> CDsdFileWriteTag::OpenPicture(const std::wstring& path) {
    return std::unique_ptr<CImageFileReadBase>(HighcrestFileUtil::CreateImageFileReadObject(path));
}

uint32_t CDsdFileWriteTag::BuildID3v2Tag(const MetadataTag& tag, CID3v2_3Create& creator) {
    creator.Clear();
    // A date or time that is still its blank template says nothing: without this, every
    // file would get a tag of blank "TYER", "TDAT" and "TIME" frames.
    MetadataTag texts(tag);
    for (const auto field : {MetadataTag::kMetadataRecDate, MetadataTag::kMetadataRecTime})
        if (!hasDigit(texts.GetMetadataTextW(field))) texts.SetMetadataTextW(field, std::wstring(), false);
    texts.ExportID3v2TextFrames(&creator);
    texts.ExportID3v2URLLinkFrames(&creator);
    if (!tag.IsEmpty(MetadataTag::kMetadataPictureFilePath)) {
        auto picture = OpenPicture(tag.GetMetadataTextW(MetadataTag::kMetadataPictureFilePath));
        const uint32_t size = picture ? picture->GetImageSize() : 0;
        if (size != 0) {
            // A picture cut short by a failed read is left out rather than embedded damaged.
            const uint32_t loaded = picture->LoadImage();
            if (loaded == size && picture->GetImagePtr() != nullptr)
                creator.SetImageFrontCover(picture->GetImagePtr(), loaded);
        }
    }
    return creator.GetBufFilledSize();
}
