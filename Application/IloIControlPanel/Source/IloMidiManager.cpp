/*
 * Opens and closes MIDI ports and passes incoming messages to the registered callbacks. A message
 * travels from the port's lambda through the handler to handleIncomingMidiMessageInt, which walks
 * the callback table under the lock. An input has to be open before a callback can be registered
 * for it by name. Outputs form a separate table, appended to by setMidiOutput and searched by
 * channel or position.
 */
#include "IloMidiManager.h"

#include <algorithm>

namespace Ilo {

MidiManager::MidiManager(platform::MidiBackend* backend)
    : m_backend(backend), m_handler(std::make_unique<CallbackHandler>(*this)) {}

MidiManager::~MidiManager() {
    // The inputs first: closing one waits until its receiver, which calls the handler, is
    // done, so neither the handler nor the table is used once they are gone.
    while (!m_inputs.empty())
        m_inputs.pop_back();
    while (!m_outputs.empty())
        m_outputs.pop_back();
    m_handler.reset();
}

platform::MidiBackend& MidiManager::backend() const { return m_backend ? *m_backend : platform::midiBackend(); }

bool MidiManager::isMidiInputEnabled(const juce::String& name, int index) const {
    const juce::String key = keyOf(name, index);
    return std::any_of(m_inputs.begin(), m_inputs.end(), [&](const OpenInput& i) { return i.key == key; });
}

void MidiManager::setMidiInputEnabled(const juce::String& name, int index, bool enabled) {
    if (index < 0 || isMidiInputEnabled(name, index) == enabled)
        return;
    const juce::String key = keyOf(name, index);
    if (enabled) {
        // The port is picked by index alone, and the name only goes into the key: "Port" with
        // index 1 is kept as "Port1" whatever the list calls that entry.
        const juce::Array<juce::MidiDeviceInfo> inputs = backend().getAvailableDevices(true);
        if (index < inputs.size()) {
            // The lambda holds a plain pointer to the handler and its own copy of the key, so the
            // handler must outlive each open port.
            CallbackHandler* handler = m_handler.get();
            auto port = backend().openInput(inputs[index].identifier, [handler, key](const juce::MidiMessage& message) {
                handler->handleIncomingMidiMessage(key, message);
            });
            // A failed open leaves no record, so the input still counts as disabled, but listeners
            // get the change message all the same.
            if (port)
                m_inputs.push_back({key, std::move(port)});
        }
    } else {
        // Counting down keeps the remaining indices valid after an erase. Erasing closes the port,
        // which waits for a delivery in progress; that delivery needs m_lock, so holding the lock
        // here could deadlock.
        for (size_t i = m_inputs.size(); i-- > 0;)
            if (m_inputs[i].key == key)
                m_inputs.erase(m_inputs.begin() + long(i));
    }
    sendChangeMessage();
}

void MidiManager::disableAllMidiInputs() {
    while (!m_inputs.empty())
        m_inputs.pop_back();
    sendChangeMessage();
}

void MidiManager::addMidiInputCallback(const juce::String& name, int index, MidiInputCallback* callback) {
    const juce::String key = keyOf(name, index);
    // This runs before the checks below, so a call for a named input that is now closed still
    // drops its earlier registration.
    removeMidiInputCallback(key, callback);
    if (callback == nullptr || !(name.isEmpty() || isMidiInputEnabled(name, index)))
        return;
    const juce::ScopedLock lock(m_lock);
    m_callbacks.push_back({name.isEmpty() ? juce::String() : key, callback});
}

void MidiManager::removeMidiInputCallback(const juce::String& key, MidiInputCallback* callback) {
    for (size_t i = m_callbacks.size(); i-- > 0;) {
        const juce::ScopedLock lock(m_lock);
        // The size is tested again under the lock because the table may have shrunk since the loop
        // read it.
        if (i < m_callbacks.size() && m_callbacks[i].key == key && m_callbacks[i].callback == callback)
            m_callbacks.erase(m_callbacks.begin() + long(i));
    }
}

void MidiManager::removeAllMidiInputCallbacks() {
    const juce::ScopedLock lock(m_lock);
    // Callbacks registered for every input survive this: their key is empty, while an open input's
    // key ends in its index and is never empty.
    m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                     [&](const MidiCallbackInfo& c) {
                                         return std::any_of(m_inputs.begin(), m_inputs.end(),
                                                            [&](const OpenInput& i) { return i.key == c.key; });
                                     }),
                      m_callbacks.end());
}

void MidiManager::handleIncomingMidiMessageInt(const juce::String& source, const juce::MidiMessage& message) {
    if (message.isActiveSense())
        return;
    // The lock stays held while callbacks run, so another thread's removal waits for them. A
    // callback must not add or remove registrations itself: the lock is re-entrant, and the loop's
    // iterators would become invalid.
    const juce::ScopedLock lock(m_lock);
    for (const MidiCallbackInfo& c : m_callbacks)
        if (c.key.isEmpty() || c.key == source)
            c.callback->handleIncomingMidiMessage(source, message);
}

void MidiManager::setMidiOutput(int index, const juce::String& name) {
    MidiOutputInfo info;
    info.name = name;
    const juce::Array<juce::MidiDeviceInfo> outputs = backend().getAvailableDevices(false);
    if (index >= 0 && index < outputs.size())
        info.device = backend().openOutput(outputs[index].identifier);
    // A record is added even without a device, so table positions match the order of the calls
    // since the last clear.
    m_outputs.push_back(std::move(info));
    sendChangeMessage();
}

void MidiManager::clearMidiOutputs() {
    while (!m_outputs.empty())
        m_outputs.pop_back();
}

platform::MidiOutputPort* MidiManager::getMidiOutputDevice(uint8_t channel) const {
    // The result is also null when the matching record's port failed to open.
    for (const MidiOutputInfo& o : m_outputs)
        if (o.channel == channel)
            return o.device.get();
    return nullptr;
}

platform::MidiOutputPort* MidiManager::getMidiOutputDeviceOfIndex(int position) const {
    if (position < 0 || position >= int(m_outputs.size()))
        return nullptr;
    return m_outputs[size_t(position)].device.get();
}

}  // namespace Ilo
