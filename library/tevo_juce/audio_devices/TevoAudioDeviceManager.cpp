#include "TevoAudioDeviceManager.h"

#include "CoreAudioIODeviceType.h"

namespace juce {

TevoAudioDeviceManager::TevoAudioDeviceManager() = default;

TevoAudioDeviceManager::~TevoAudioDeviceManager() {
    // The device goes before the forwarder it was given.
    closeAudioDevice();
}

void TevoAudioDeviceManager::createAudioDeviceTypes(OwnedArray<AudioIODeviceType>& types) {
    types.add(new CoreAudioClasses::CoreAudioIODeviceType(&m_forwarder));
}

void TevoAudioDeviceManager::addAudioCallback(AudioIODeviceCallback* callback) {
    AudioDeviceManager::addAudioCallback(callback);
    if (auto* tevo = dynamic_cast<TevoAudioIODeviceCallback*>(callback)) {
        const ScopedLock lock(getAudioCallbackLock());
        m_aggregateCallbacks.addIfNotAlreadyThere(tevo);
    }
}

void TevoAudioDeviceManager::removeAudioCallback(AudioIODeviceCallback* callback) {
    if (auto* tevo = dynamic_cast<TevoAudioIODeviceCallback*>(callback)) {
        const ScopedLock lock(getAudioCallbackLock());
        m_aggregateCallbacks.removeFirstMatchingValue(tevo);
    }
    AudioDeviceManager::removeAudioCallback(callback);
}

void TevoAudioDeviceManager::aggregateDeviceChanged(AudioIODevice* device) {
    const ScopedLock lock(getAudioCallbackLock());
    for (int i = m_aggregateCallbacks.size(); --i >= 0;)
        m_aggregateCallbacks.getUnchecked(i)->aggregateDeviceChanged(device);
}

}  // namespace juce
