#pragma once
// The plug-in object (object ID 1, class 'aplg'), the one object the audio server and its
// clients see. It holds the host interface the server gives the plug-in.
#include <atomic>

#include "ItfAudioPlugIn_Object.h"

class ItfAudioPlugIn_Driver : public ItfAudioPlugIn_Object {
public:
    // The one instance, made and mapped under ID 1 on first use; null when that failed.
    static ItfAudioPlugIn_Driver* GetInstance();

    void SetHost(platform::AudioServerPlugInHostRef host);
    platform::AudioServerPlugInHostRef GetHost() const { return m_host.load(); }

private:
    ItfAudioPlugIn_Driver();
    static void StaticInitializer();

    std::atomic<platform::AudioServerPlugInHostRef> m_host{nullptr};
};
