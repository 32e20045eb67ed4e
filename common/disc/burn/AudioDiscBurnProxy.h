#pragma once
// Creates and hands out the burner of the selected disc format; a change of format replaces
// the burner at the next use.
#include <memory>

#include "AudioDiscBurnBase.h"

class CAudioDiscBurnProxy {
public:
    enum eClassID { eAudioCDBurn = 0, eDsdDiscBurn = 1 };

    explicit CAudioDiscBurnProxy(eClassID id);
    ~CAudioDiscBurnProxy();
    CAudioDiscBurnProxy(const CAudioDiscBurnProxy&) = delete;
    CAudioDiscBurnProxy& operator=(const CAudioDiscBurnProxy&) = delete;

    CAudioDiscBurnBase* GetInstance();
    CAudioDiscBurnBase* operator->() { return GetInstance(); }
    operator CAudioDiscBurnBase*() { return GetInstance(); }

    // False (nothing changes) for an id above 1 or the class already requested.
    bool SetClass(int id);

private:
    int m_requested;
    int m_existing;
    std::unique_ptr<CAudioDiscBurnBase> m_burner;
    std::unique_ptr<CCriticalSection> m_cs;
    bool m_recreate = true;
};
