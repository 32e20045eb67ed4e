/*
 * Ties one display-sleep assertion to the life of a singleton: the constructor requests it and the
 * destructor releases it.
 */
#include "PowerManager.h"

#include "platform/system/Power.h"

PowerManager* PowerManager::theInstance = nullptr;

PowerManager* PowerManager::createInstance() {
    if (theInstance == nullptr) theInstance = new PowerManager();
    return theInstance;
}

void PowerManager::deleteInstance() {
    delete theInstance;
    // Cleared so that a later createInstance makes a new object, and with it a new request.
    theInstance = nullptr;
}

PowerManager::PowerManager() {
    m_assertionId = platform::PowerAssertions::create(kAssertionType, kLevelOn, reasonForActivity, kRequester);
    // An id of 0 stands for a failed request, and the destructor then has nothing to release.
    m_assertionCreated = m_assertionId != 0;
}

PowerManager::~PowerManager() {
    if (m_assertionCreated) platform::PowerAssertions::release(m_assertionId);
}
