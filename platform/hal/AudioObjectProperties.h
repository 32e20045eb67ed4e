#pragma once
// Typed reads and writes of audio-object properties over the calls of AudioHardware.h.
#include <string>
#include <vector>

#include "AudioHardware.h"

namespace platform {

inline AudioObjectPropertyAddress PropertyAddress(AudioObjectPropertySelector selector,
                                                  AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                                  AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
    return {selector, scope, element};
}

template <class T>
OSStatus GetPropertyValue(AudioObjectID object, AudioObjectPropertyAddress address, T& value) {
    UInt32 size = sizeof(T);
    return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
}

template <class T>
OSStatus SetPropertyValue(AudioObjectID object, AudioObjectPropertyAddress address, const T& value) {
    return AudioObjectSetPropertyData(object, &address, 0, nullptr, sizeof(T), &value);
}

// The whole elements of an array property; empty when it cannot be read.
template <class T>
std::vector<T> GetPropertyArray(AudioObjectID object, AudioObjectPropertyAddress address) {
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != noErr || size < sizeof(T))
        return {};
    std::vector<T> values(size / sizeof(T));
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, values.data()) != noErr)
        return {};
    values.resize(size / sizeof(T));
    return values;
}

// A text property (a CFStringRef, released here) as UTF-8; false when it cannot be read.
inline bool GetPropertyText(AudioObjectID object, AudioObjectPropertyAddress address, std::string& text) {
    CFStringRef string = nullptr;
    if (GetPropertyValue(object, address, string) != noErr || !string)
        return false;
    text = CFStringGetUtf8(string);
    CFRelease(string);
    return true;
}

}  // namespace platform
