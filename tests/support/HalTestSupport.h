#pragma once
// Reading and writing hardware properties in tests, and a listener that records what it is
// told (with the thread it was told on).
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioObjectProperties.h"

namespace haltest {

using namespace platform;

inline AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                          AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                          AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
    return PropertyAddress(selector, scope, element);
}

template <class T>
OSStatus Get(AudioObjectID object, AudioObjectPropertyAddress address, T& value) {
    return GetPropertyValue(object, address, value);
}

template <class T>
OSStatus Set(AudioObjectID object, AudioObjectPropertyAddress address, const T& value) {
    return SetPropertyValue(object, address, value);
}

template <class T>
std::vector<T> GetArray(AudioObjectID object, AudioObjectPropertyAddress address) {
    return GetPropertyArray<T>(object, address);
}

inline std::string GetText(AudioObjectID object, AudioObjectPropertyAddress address) {
    std::string text;
    return GetPropertyText(object, address, text) ? text : "<error>";
}

// Records every call: object, addresses, thread.
struct Recorder {
    struct Call {
        AudioObjectID object;
        std::vector<AudioObjectPropertyAddress> addresses;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<Call> calls;

    static OSStatus Proc(AudioObjectID object, UInt32 n, const AudioObjectPropertyAddress* a, void* client) {
        auto* self = static_cast<Recorder*>(client);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({object, std::vector<AudioObjectPropertyAddress>(a, a + n), std::this_thread::get_id()});
        return noErr;
    }
    bool saw(AudioObjectID object, AudioObjectPropertySelector selector) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& c : calls)
            for (const auto& a : c.addresses)
                if (c.object == object && a.mSelector == selector)
                    return true;
        return false;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

}  // namespace haltest
