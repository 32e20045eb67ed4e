// The web edit server's in-memory pictures, filled from picture files. Kept apart from the
// text utilities so that those need neither the file layer nor the server.
#include "MiscUtil.h"

#include <vector>

#include "ArtworkFile.h"
#include "webserver/WebExFileProc.h"

void MiscUtil::setWebExImage(const std::string& webPath, const std::string& picturePath)
{
    // The path comes from the interface: only a picture (or an audio file's attached picture)
    // under the artwork rule is served, never an arbitrary readable file.
    std::vector<uint8_t> bytes;
    if (!picturePath.empty()) {
        const juce::String path = juce::String::fromUTF8(picturePath.data(), static_cast<int>(picturePath.size()));
        if (!HighcrestFileUtil::ReadPictureFileBytes(std::wstring(path.toWideCharPointer()), bytes))
            juce::Logger::writeToLog("Picture: not a picture file, nothing shown for " + juce::String(webPath) + ": " + path);
    }
    // The table keeps its own copy.
    WebExFileProc::getInstance()->setImage(webPath, bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
}
