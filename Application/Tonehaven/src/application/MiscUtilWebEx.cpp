// The web edit server's in-memory pictures, filled from picture files. Kept apart from the
// text utilities so that those need neither the file layer nor the server.
#include "MiscUtil.h"

#include <limits>
#include <memory>

#include "HighcrestFileUtil.h"
#include "ImageFileReadBase.h"
#include "webserver/WebExFileProc.h"

void MiscUtil::setWebExImage(const std::string& webPath, const std::string& picturePath)
{
    std::unique_ptr<CImageFileReadBase> reader;
    if (!picturePath.empty()) {
        const juce::String path = juce::String::fromUTF8(picturePath.data(), static_cast<int>(picturePath.size()));
        reader.reset(HighcrestFileUtil::CreateImageFileReadObject(std::wstring(path.toWideCharPointer())));
    }
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (reader) {
        size = reader->GetImageSize();
        // A picture that does not load whole counts as none.
        if (size > 0 && size <= uint32_t(std::numeric_limits<int>::max()) && reader->LoadImage() == size)
            bytes = reader->GetImagePtr();
        if (bytes == nullptr)
            size = 0;
    }
    // The table keeps its own copy; the reader and its bytes go with this call.
    WebExFileProc::getInstance()->setImage(webPath, bytes, static_cast<int>(size));
}
