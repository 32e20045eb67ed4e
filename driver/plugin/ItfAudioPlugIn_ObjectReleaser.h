#pragma once
// Holds an object obtained from the object map and releases it when the scope ends.
#include "ItfAudioPlugIn_ObjectMap.h"

template <class T>
class ItfAudioPlugIn_ObjectReleaser {
public:
    explicit ItfAudioPlugIn_ObjectReleaser(T* object) : m_object(object) {}
    ~ItfAudioPlugIn_ObjectReleaser() {
        if (m_object)
            ItfAudioPlugIn_ObjectMap::ReleaseObject(m_object);
    }
    ItfAudioPlugIn_ObjectReleaser(const ItfAudioPlugIn_ObjectReleaser&) = delete;
    ItfAudioPlugIn_ObjectReleaser& operator=(const ItfAudioPlugIn_ObjectReleaser&) = delete;

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object;
};
