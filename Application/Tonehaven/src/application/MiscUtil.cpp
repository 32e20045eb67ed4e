#include "MiscUtil.h"

#include <sys/utsname.h>

#include "platform/system/SystemString.h"
#include "platform/system/Unicode.h"

juce::String MiscUtil::convertToPrecomposedUnicode(const juce::String& text) {
    const std::string composed = convertToPrecomposedUnicode(text.toStdString());
    return juce::String::fromUTF8(composed.data(), static_cast<int>(composed.size()));
}

std::string MiscUtil::convertToPrecomposedUnicode(const std::string& utf8) {
    if (!platform::isWellFormedUtf8(utf8)) return utf8;
    return platform::composeNfc(utf8);
}

juce::String MiscUtil::getApplicationDescription() {
    // The system's own words for its release and processor: the kernel release stands where
    // the minor version of the desktop system would, the machine name for the processor.
    utsname names {};
    juce::String release, machine;
    if (::uname(&names) == 0) {
        release = juce::String(juce::CharPointer_UTF8(names.release));
        machine = juce::String(juce::CharPointer_UTF8(names.machine));
    }
    juce::String line = juce::String("TEVO ") + kApplicationName + " ver." + kApplicationVersion + " (" +
                        juce::SystemStats::getOperatingSystemName();
    if (release.isNotEmpty()) line << " " << release;
    if (machine.isNotEmpty()) line << " " << machine;
    return line + ")";
}

// The in-memory pictures of the web edit server.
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
