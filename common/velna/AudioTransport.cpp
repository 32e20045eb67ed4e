/*
 * Stores listeners, refusing null, so that SendEvent can call each entry's event method unchecked.
 */
#include "AudioTransport.h"

void AudioTransport::AddListener(AudioTransportListener* listener)
{
    if (listener != nullptr)
        m_listeners.push_back(listener);
}

void AudioTransport::SendEvent(Event event)
{
    for (AudioTransportListener* listener : m_listeners)
        (listener->*event)(this);
}
