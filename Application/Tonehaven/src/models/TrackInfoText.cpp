#include "TrackInfoText.h"

#include "platform/system/SystemString.h"
#include "util/TextUtil.h"

namespace Tonehaven::trackinfotext {

juce::String textFromUtf8(const std::string& utf8) {
    if (platform::isWellFormedUtf8(utf8)) return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
    return juce::String(CTextUtil::ConvertToWString(utf8).c_str());
}

std::wstring toWide(const juce::String& text) { return std::wstring(text.toWideCharPointer()); }

juce::File fileOfPath(const juce::String& path) {
    return juce::File::isAbsolutePath(path) && path.startsWithChar('/') ? juce::File(path) : juce::File();
}

}  // namespace Tonehaven::trackinfotext
