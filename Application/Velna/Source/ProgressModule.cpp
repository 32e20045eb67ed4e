#include "ProgressModule.h"

#include <algorithm>

namespace ProgressModule {

void Owner::addProgressListener(Listener* listener) {
    if (listener == nullptr) return;
    const juce::ScopedLock lock(m_listenerLock);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void Owner::removeProgressListener(Listener* listener) {
    const juce::ScopedLock lock(m_listenerLock);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

int Owner::numProgressListeners() const {
    const juce::ScopedLock lock(m_listenerLock);
    return static_cast<int>(m_listeners.size());
}

// The lock is re-entrant: a listener may leave the list from inside its own call. The loop
// works on a copy so that such a change does not disturb it; a listener removed meanwhile by
// another listener of the same report is skipped.
template <typename Call>
void Owner::notifyAll(Call&& call) {
    const juce::ScopedLock lock(m_listenerLock);
    const std::vector<Listener*> listeners = m_listeners;
    for (Listener* l : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end()) call(*l);
}

void Owner::notifyDonePercent(double percent) {
    notifyAll([percent](Listener& l) { l.donePercent(percent); });
}
void Owner::notifyMessage(const juce::String& text) {
    notifyAll([&text](Listener& l) { l.message(text); });
}
void Owner::notifyFinished() {
    notifyAll([](Listener& l) { l.finished(); });
}

}  // namespace ProgressModule
