#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>

// Makes T a reference-counted singleton: every holder calls CreateInstance once, keeps the
// pointer and calls ReleaseInstance at its end; the release that brings the count back to 0
// destroys the instance, and a later CreateInstance makes a new one. Both are safe from any
// thread: they run under a lock of their own for each T.
//
//     class CManager : public CTJESingleton<CManager> { ... };
//
// T's constructor must be reachable from CTJESingleton<T> (public, or befriend the template).
template <class T>
class CTJESingleton {
public:
    static T* CreateInstance()
    {
        const juce::ScopedLock lock(GetCriticalSection());
        if (sm_iRefCount != 0 || sm_pInstance != nullptr) {
            ++sm_iRefCount;
            return sm_pInstance;
        }
        sm_pInstance = new T();
        sm_iRefCount = 1;
        return sm_pInstance;
    }

    // Gives up one hold on the instance. Releasing with no holder left does nothing.
    static void ReleaseInstance()
    {
        const juce::ScopedLock lock(GetCriticalSection());
        if (sm_iRefCount <= 0)
            return;
        if (--sm_iRefCount == 0) {
            delete sm_pInstance;
            sm_pInstance = nullptr;
        }
    }

    // The current instance without taking a hold on it (null while none exists).
    static T* GetInstance()
    {
        const juce::ScopedLock lock(GetCriticalSection());
        return sm_pInstance;
    }

    static int32_t GetReferenceCount()
    {
        const juce::ScopedLock lock(GetCriticalSection());
        return sm_iRefCount;
    }

    CTJESingleton(const CTJESingleton&) = delete;
    CTJESingleton& operator=(const CTJESingleton&) = delete;

protected:
    CTJESingleton() = default;
    virtual ~CTJESingleton() = default;

private:
    // Created on first use, so a singleton may be reached during static initialisation.
    static juce::CriticalSection& GetCriticalSection()
    {
        static juce::CriticalSection sm_mCritical;
        return sm_mCritical;
    }

    inline static T* sm_pInstance = nullptr;
    inline static int32_t sm_iRefCount = 0;
};
