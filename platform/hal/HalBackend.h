#pragma once
// The seam between the hardware calls of AudioHardware.h and what answers them. The calls
// go to the back end chosen at first use: the machine's sound cards through ALSA (AlsaHal.h)
// unless TONEHAVEN_HAL says otherwise: "sim" gives the simulation (SimHal.h), whose devices
// the tests build, "alsa" the cards, any other value an empty system (the system object and
// no device).
#include <memory>

#include "AudioHardware.h"

namespace platform {

class HalBackend {
public:
    virtual ~HalBackend() = default;

    virtual Boolean hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                        Boolean* settable) = 0;
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         UInt32 qualifierSize, const void* qualifier, UInt32* dataSize) = 0;
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize,
                                     void* data) = 0;
    virtual OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                                     const void* data) = 0;
    virtual OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         AudioObjectPropertyListenerProc listener, void* clientData) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                            AudioObjectPropertyListenerProc listener, void* clientData) = 0;
    virtual OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                    AudioDeviceIOProcID* procId) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procId) = 0;
    virtual OSStatus start(AudioObjectID device, AudioDeviceIOProcID procId) = 0;
    virtual OSStatus stop(AudioObjectID device, AudioDeviceIOProcID procId) = 0;
};

// The back end the calls use.
HalBackend& halBackend();

// Whether a plug-in was looked for in the user's audio server (the socket in the session's
// runtime folder) that did not answer, so that the plug-in registered in this process serves
// instead. Programs say so to the user; set for the rest of the process once it happened.
bool audioServerUnreachable();
namespace detail {
void setAudioServerUnreachable(bool unreachable);  // tests
}  // namespace detail

}  // namespace platform
