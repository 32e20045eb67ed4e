#include "ImportRestriction.h"

namespace Tonehaven {

namespace {

struct AudioFormatInfo {
    const char* name;
    const char* extensions[4];
    bool canHoldPicture;
    bool accepted;
};

// Every audio format the readers know, with its file extensions.
const AudioFormatInfo AudioFormatInfoList[] = {
    {"WAV", {"wav"}, false, true},           {"BWF", {"wav"}, false, true},
    {"AIFF", {"aif", "aiff"}, true, true},   {"DSDIFF", {"dff"}, false, true},
    {"DSF", {"dsf"}, true, true},            {"WSD", {"wsd"}, false, true},
    {"MP3", {"mp3"}, true, true},            {"MPEG", {"mp2"}, false, false},
    {"WMA", {"wma"}, false, false},          {"AAC", {"m4a"}, true, true},
    {"ALAC", {"m4a"}, true, true},           {"FLAC", {"fla", "flac"}, true, true},
    {"CD", {}, false, true},
};

const char* const ImageFileExtensions[] = {"jpg", "jpeg", "png"};

}  // namespace

ImportRestriction* ImportRestriction::getInstance() {
    static ImportRestriction instance;
    return &instance;
}

ImportRestriction::ImportRestriction() {
    for (const char* extension : ImageFileExtensions) m_imageExtensions.add(extension);
    m_pictureSourceExtensions = m_imageExtensions;
    for (const AudioFormatInfo& format : AudioFormatInfoList) {
        if (!format.accepted || !format.canHoldPicture) continue;
        for (const char* extension : format.extensions)
            if (extension != nullptr) m_pictureSourceExtensions.addIfNotAlreadyThere(extension);
    }
}

bool ImportRestriction::hasExtension(const juce::String& path, const juce::StringArray& extensions) {
    const int dot = path.lastIndexOfChar('.');
    if (dot < 0 || path.indexOfChar(dot, '/') >= 0) return false;
    const juce::String extension = path.substring(dot + 1);
    for (const juce::String& candidate : extensions)
        if (extension.equalsIgnoreCase(candidate)) return true;
    return false;
}

}  // namespace Tonehaven
