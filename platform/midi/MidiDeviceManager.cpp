#include "MidiDeviceManager.h"

#include <algorithm>

namespace platform {

MidiDeviceManager::MidiDeviceManager(MidiBackend* backend) : m_backend(backend) {}

MidiDeviceManager::~MidiDeviceManager() {
    // The inputs first, so that no delivery runs while the rest goes away.
    m_inputs.clear();
    m_defaultOutput.reset();
}

MidiBackend& MidiDeviceManager::backend() { return m_backend ? *m_backend : midiBackend(); }

juce::Array<juce::MidiDeviceInfo> MidiDeviceManager::getMidiInputDevices() { return backend().getAvailableDevices(true); }

juce::Array<juce::MidiDeviceInfo> MidiDeviceManager::getMidiOutputDevices() {
    return backend().getAvailableDevices(false);
}

void MidiDeviceManager::setDefaultMidiOutputDevice(const juce::String& identifier) {
    if (identifier == m_defaultOutputIdentifier && m_defaultOutput && m_defaultOutput->isAlive())
        return;
    m_defaultOutput.reset();
    m_defaultOutputIdentifier = identifier;
    if (identifier.isNotEmpty())
        m_defaultOutput = backend().openOutput(identifier);
}

void MidiDeviceManager::setMidiInputDeviceEnabled(const juce::String& identifier, bool enabled) {
    if (identifier.isEmpty())
        return;
    auto it = m_inputs.find(identifier);
    if (!enabled) {
        if (it != m_inputs.end()) {
            std::unique_ptr<MidiInputPort> port = std::move(it->second);
            m_inputs.erase(it);
            port.reset();  // waits for a delivery in progress
        }
        return;
    }
    if (it != m_inputs.end())
        return;
    auto port = backend().openInput(identifier, [this, identifier](const juce::MidiMessage& message) {
        deliver(identifier, message);
    });
    if (port)
        m_inputs.emplace(identifier, std::move(port));
}

bool MidiDeviceManager::isMidiInputDeviceEnabled(const juce::String& identifier) const {
    return m_inputs.count(identifier) != 0;
}

void MidiDeviceManager::addMidiInputDeviceCallback(const juce::String& identifier, juce::MidiInputCallback* callback) {
    if (callback == nullptr || (identifier.isNotEmpty() && !isMidiInputDeviceEnabled(identifier)))
        return;
    const juce::ScopedLock lock(m_midiCallbackLock);
    for (const Registration& r : m_callbacks)
        if (r.identifier == identifier && r.callback == callback)
            return;
    m_callbacks.push_back({identifier, callback});
}

void MidiDeviceManager::removeMidiInputDeviceCallback(const juce::String& identifier,
                                                      juce::MidiInputCallback* callback) {
    const juce::ScopedLock lock(m_midiCallbackLock);
    m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                     [&](const Registration& r) {
                                         return r.identifier == identifier && r.callback == callback;
                                     }),
                      m_callbacks.end());
}

void MidiDeviceManager::deliver(const juce::String& identifier, const juce::MidiMessage& message) {
    const juce::ScopedLock lock(m_midiCallbackLock);
    // A callback may add or remove callbacks (the lock is recursive): each one registered
    // when the message came is called while it is still registered.
    const std::vector<Registration> callbacks = m_callbacks;
    for (const Registration& r : callbacks) {
        if (r.identifier.isNotEmpty() && r.identifier != identifier)
            continue;
        const bool registered = std::any_of(m_callbacks.begin(), m_callbacks.end(), [&](const Registration& now) {
            return now.identifier == r.identifier && now.callback == r.callback;
        });
        if (registered)
            r.callback->handleIncomingMidiMessage(nullptr, message);
    }
}

}  // namespace platform
