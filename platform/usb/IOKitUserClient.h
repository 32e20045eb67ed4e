#pragma once
// What the kernel side of a driver offers a process beyond the registry of IOKit.h:
// notification ports (first publication of matching services and general interest in one
// service, both delivered on the serial queue the port is attached to), user clients opened
// on a service (shared memory regions, methods with scalars and a structure, traps, a port for
// the driver's messages) and message ports with their receive. The simulated engines of
// SimAudioEngine.h answer the user-client calls.
#include <optional>
#include <string>
#include <vector>

#include "IOKit.h"

namespace platform {
using mach_port_t = UInt32;
using task_port_t = mach_port_t;
using io_connect_t = io_object_t;
using mach_vm_address_t = UInt64;
using mach_vm_size_t = UInt64;
using IOOptionBits = UInt32;

constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr mach_port_t kIOMasterPortDefault = 0;
constexpr IOOptionBits kIOMapAnywhere = 0x0001;
constexpr IOOptionBits kIOMapReadOnly = 0x1000;
constexpr UInt32 kIOMessageServiceIsTerminated = 0xE0000010u;
constexpr IOReturn kIOReturnNoMemory = IOReturn(0xE00002BD);
constexpr IOReturn kIOReturnNoResources = IOReturn(0xE00002BE);
constexpr IOReturn kIOReturnNotOpen = IOReturn(0xE00002CD);
constexpr IOReturn kIOReturnExclusiveAccess = IOReturn(0xE00002C5);
constexpr const char* kIOFirstPublishNotification = "IOServiceFirstPublish";
constexpr const char* kIOGeneralInterest = "IOGeneralInterest";

mach_port_t mach_task_self();

class SerialQueue;
struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;
using IOServiceMatchingCallback = void (*)(void* refcon, io_iterator_t iterator);
using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service, UInt32 messageType,
                                           void* messageArgument);

// Null when the port cannot be made. Destroying it removes its notifications: after the call
// returns, none of its callbacks is called again (unless from inside one of them).
IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
void IONotificationPortDestroy(IONotificationPortRef port);
void IONotificationPortSetDispatchQueue(IONotificationPortRef port, SerialQueue* queue);
// First publication of services of the class: the iterator walks those present now; each
// later publication calls the callback on the port's queue with an iterator over the new one.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               const std::string& className, IOServiceMatchingCallback callback,
                                               void* refcon, io_iterator_t* iterator);
// Messages about one service (its termination: kIOMessageServiceIsTerminated), on the port's
// queue. The notification object is released with IOObjectRelease.
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef port, io_service_t service,
                                               const char* interestType, IOServiceInterestCallback callback,
                                               void* refcon, io_object_t* notification);
kern_return_t IOObjectRetain(io_object_t object);
bool IOObjectIsEqualTo(io_object_t a, io_object_t b);

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, UInt32 type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
kern_return_t IOConnectSetNotificationPort(io_connect_t connect, UInt32 type, mach_port_t port, uintptr_t reference);
kern_return_t IOConnectMapMemory64(io_connect_t connect, UInt32 memoryType, task_port_t intoTask,
                                   mach_vm_address_t* address, mach_vm_size_t* size, IOOptionBits options);
kern_return_t IOConnectUnmapMemory64(io_connect_t connect, UInt32 memoryType, task_port_t fromTask,
                                     mach_vm_address_t address);
kern_return_t IOConnectCallMethod(io_connect_t connect, UInt32 selector, const UInt64* input, UInt32 inputCount,
                                  const void* inputStruct, size_t inputStructSize, UInt64* output,
                                  UInt32* outputCount, void* outputStruct, size_t* outputStructSize);
kern_return_t IOConnectTrap0(io_connect_t connect, UInt32 index);

// A port that receives messages (byte blocks) for one listener. Receive waits up to the
// timeout (negative: for ever) and is false on timeout, or when the port was destroyed.
mach_port_t MachPortCreate();
void MachPortDestroy(mach_port_t port);
kern_return_t MachPortSend(mach_port_t port, const void* message, size_t size);
bool MachPortReceive(mach_port_t port, std::vector<UInt8>& message, int timeoutMs);

// A boolean property (numbers and texts are read with IORegistryEntryGetProperty).
std::optional<bool> IORegistryEntryGetBoolean(io_registry_entry_t entry, const std::string& key);

}  // namespace platform
