#pragma once
#include <cstdint>

// Makes T a reference-counted singleton without a lock: every holder calls CreateInstance once
// and ReleaseInstance at its end; the release that brings the count to 0 destroys the
// instance. Used only from one thread (the message thread), hence no lock.
template <class T>
class CTfcSingleton {
public:
    static T* CreateInstance()
    {
        if (sm_pInstance == nullptr) {
            sm_pInstance = new T();
            sm_iRefCount = 0;
        }
        ++sm_iRefCount;
        return sm_pInstance;
    }

    // Gives up one hold; releasing with no holder left does nothing.
    static void ReleaseInstance()
    {
        if (sm_iRefCount <= 0)
            return;
        if (--sm_iRefCount == 0) {
            T* instance = sm_pInstance;
            sm_pInstance = nullptr;
            delete instance;
        }
    }

    // The current instance without taking a hold on it (null while none exists).
    static T* GetInstance() { return sm_pInstance; }
    static int32_t GetReferenceCount() { return sm_iRefCount; }

    CTfcSingleton(const CTfcSingleton&) = delete;
    CTfcSingleton& operator=(const CTfcSingleton&) = delete;

protected:
    CTfcSingleton() = default;
    virtual ~CTfcSingleton() = default;

private:
    static inline T* sm_pInstance = nullptr;
    static inline int32_t sm_iRefCount = 0;
};
