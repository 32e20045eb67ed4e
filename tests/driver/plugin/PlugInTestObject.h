#pragma once
// An addressable object for the plug-in's tests: answers the base properties, can be told to
// throw from GetPropertyData, and reports its destruction (thread, map lock) to a callback.
#include <atomic>
#include <functional>
#include <new>

#include "ItfAudioPlugIn_Object.h"

class PlugInTestObject : public ItfAudioPlugIn_Object {
public:
    enum class Throw { Nothing, BadAlloc, Status, Int };
    static constexpr platform::UInt32 kAliveMark = 0xA11CE5u;

    explicit PlugInTestObject(platform::AudioObjectID id = 0)
        : ItfAudioPlugIn_Object(id, platform::kAudioDeviceClassID, platform::kAudioObjectClassID, 1) {}
    ~PlugInTestObject() override {
        mark = 0;
        if (onDestroy)
            onDestroy();
    }

    void GetPropertyData(platform::AudioObjectID objectID, pid_t pid, const platform::AudioObjectPropertyAddress& a,
                         platform::UInt32 qs, const void* q, platform::UInt32 size, platform::UInt32& outSize,
                         void* out) const override {
        if (mark != kAliveMark)
            std::abort();  // a call reached a destroyed object
        switch (throwing.load()) {
        case Throw::BadAlloc: throw std::bad_alloc();
        case Throw::Status: throw platform::CAException(platform::kAudioHardwareBadDeviceError);
        case Throw::Int: throw 7;
        case Throw::Nothing: break;
        }
        ItfAudioPlugIn_Object::GetPropertyData(objectID, pid, a, qs, q, size, outSize, out);
    }

    std::atomic<Throw> throwing{Throw::Nothing};
    volatile platform::UInt32 mark = kAliveMark;
    std::function<void()> onDestroy;
};
