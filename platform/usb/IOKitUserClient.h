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
constexpr IOReturn kIOReturnNoSpace = IOReturn(0xE00002C4);
constexpr IOReturn kIOReturnUnderrun = IOReturn(0xE00002E8);
constexpr const char* kIOFirstPublishNotification = "IOServiceFirstPublish";
constexpr const char* kIOPublishNotification = "IOServicePublish";
constexpr const char* kIOTerminatedNotification = "IOServiceTerminate";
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
// Publication of services of the class (first publish, publish, first match): the iterator
// walks those present now; each later publication calls the callback on the port's queue with
// an iterator over the new one. Termination ("IOServiceTerminate"): the iterator starts empty;
// each service of the class that leaves calls the callback with an iterator over it.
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

// A message port's source on a serial queue (what a run loop serves): from its creation on,
// every message sent to the port runs the callback on the queue, one at a time, instead of
// waiting for a receive. Null for an unknown port or without a queue. After
// MachPortSourceDestroy returns, no callback of the source runs again (unless the call comes
// from inside one), and messages wait for a receive again.
struct MachPortSource;
using MachPortCallback = void (*)(void* info, const void* message, size_t size);
MachPortSource* MachPortSourceCreate(mach_port_t port, SerialQueue* queue, MachPortCallback callback, void* info);
void MachPortSourceDestroy(MachPortSource* source);

// A data queue in memory shared with the kernel: a header with the size of the entry area and
// the byte offsets of its head (next entry to read) and tail (next to write), then entries of a
// 32-bit size and the data, each rounded up to 4 bytes. An entry that does not fit before the
// end of the area starts again at offset 0 (its size is left at the old tail when there is
// room, so the reader knows to wrap). The kernel signals new entries with a message to the
// queue's notification port.
struct IODataQueueEntry {
    UInt32 size;
    UInt8 data[4];
};
struct IODataQueueMemory {
    UInt32 queueSize;
    UInt32 head;  // read and written atomically
    UInt32 tail;
    IODataQueueEntry queue[1];
};
constexpr UInt32 DATA_QUEUE_MEMORY_HEADER_SIZE = 12;
constexpr UInt32 DATA_QUEUE_ENTRY_HEADER_SIZE = 4;

mach_port_t IODataQueueAllocateNotificationPort();
// True when an entry waits; false also for a header that does not hold together.
bool IODataQueueDataAvailable(IODataQueueMemory* queue);
// Takes the next entry: copies it into data (at most *dataSize bytes) and writes its size.
// An entry larger than *dataSize stays and kIOReturnNoSpace gives its size; a null data
// pointer drops the entry unread. kIOReturnUnderrun when empty; kIOReturnError when the
// offsets or the size lead outside the entry area (nothing is read).
IOReturn IODataQueueDequeue(IODataQueueMemory* queue, void* data, UInt32* dataSize);
// The kernel's side: prepares the memory of `bytes` bytes as an empty queue, and appends an
// entry (kIOReturnNoSpace when it does not fit now).
void IODataQueueInitialize(IODataQueueMemory* queue, size_t bytes);
IOReturn IODataQueueEnqueue(IODataQueueMemory* queue, const void* data, UInt32 size);

// A boolean property (numbers and texts are read with IORegistryEntryGetProperty).
std::optional<bool> IORegistryEntryGetBoolean(io_registry_entry_t entry, const std::string& key);

}  // namespace platform
