#pragma once
// The kernel side of a simulated service that user clients open (IOServiceOpen): the user-client
// calls of IOKitUserClient.h reach the service that made the connection through these
// operations. The simulated Ilo I engine (SimAudioEngine.h) and the simulated Devlink service
// (SimDevlinkService.h) are such services.
#include <memory>

#include "IOKitUserClient.h"

namespace platform::sim {

class SimUserClientService {
public:
    virtual ~SimUserClientService() = default;
    virtual IOReturn Open(UInt32 type, io_connect_t* connect) = 0;
    virtual IOReturn ClientClose(io_connect_t connect) = 0;
    virtual IOReturn ClientSetNotificationPort(io_connect_t connect, UInt32 type, mach_port_t port,
                                               uintptr_t reference) = 0;
    virtual IOReturn ClientMapMemory(io_connect_t connect, UInt32 memoryType, mach_vm_address_t* address,
                                     mach_vm_size_t* size, IOOptionBits options) = 0;
    virtual IOReturn ClientUnmapMemory(io_connect_t connect, UInt32 memoryType, mach_vm_address_t address) = 0;
    virtual IOReturn ClientCallMethod(io_connect_t connect, UInt32 selector, const UInt64* input, UInt32 inputCount,
                                      const void* inputStruct, size_t inputStructSize, UInt64* output,
                                      UInt32* outputCount, void* outputStruct, size_t* outputStructSize) = 0;
    virtual IOReturn ClientTrap0(io_connect_t connect, UInt32 index) { return kIOReturnUnsupported; }

protected:
    // A new connection handle that reaches this service until it is forgotten. A kept service
    // lives as long as the connection (as a kernel's user client holds its service, so that
    // what the client mapped stays valid until it closes); otherwise the handle only refers to it.
    static io_connect_t RegisterConnection(std::weak_ptr<SimUserClientService> service);
    static io_connect_t RegisterConnection(std::shared_ptr<SimUserClientService> kept);
    static void ForgetConnection(io_connect_t connect);
};

}  // namespace platform::sim
