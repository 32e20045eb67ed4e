/*
 * Owns one burner at a time and builds it on first use, so callers should fetch it through the
 * proxy each time: after a class change, the next GetInstance destroys the old burner.
 */
#include "AudioDiscBurnProxy.h"

#include "AudioCDBurn.h"
#include "DsdDiscBurn.h"

CAudioDiscBurnProxy::CAudioDiscBurnProxy(eClassID id)
    : m_requested(id), m_existing(id), m_cs(std::make_unique<CCriticalSection>()) {}

CAudioDiscBurnProxy::~CAudioDiscBurnProxy() {
    m_cs.reset();
    m_burner.reset();
}

CAudioDiscBurnBase* CAudioDiscBurnProxy::GetInstance() {
    CCriticalSectionLocker lock(*m_cs);
    if (m_recreate) m_burner.reset();
    else if (m_burner) return m_burner.get();
    if (m_requested == eDsdDiscBurn) m_burner = std::make_unique<CDsdDiscBurn>();
    else m_burner = std::make_unique<CAudioCDBurn>();
    m_existing = m_requested;
    m_recreate = false;
    return m_burner.get();
}

bool CAudioDiscBurnProxy::SetClass(int id) {
    if (id < 0 || id > 1 || id == m_requested) return false;
    CCriticalSectionLocker lock(*m_cs);
    m_requested = id;
    // Going from 0 to 1 and back to 0 without a use in between keeps the existing burner.
    m_recreate = id != m_existing;
    return true;
}
