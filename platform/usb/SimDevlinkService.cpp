/*
 * Simulates a driver service and its user client: client calls are answered from state that the
 * setters put in place, and one shared-memory queue carries records to the client. Publish puts
 * the service in the registry; a client then opens it, sets a notification port and maps the
 * queue. Enqueue writes through the service's own mapping of the same memory, and Signal sends a
 * message to the client's port. Scripted faults are consulted before the normal checks of open,
 * port, map and method calls, whose outcomes go to a log. State shared between threads is guarded
 * by m_mutex, which is not recursive.
 */
#include "SimDevlinkService.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "UsbRegistryInternal.h"

namespace platform::sim {

namespace {
// Both the request of selector 29 and the buffer its answer is built in have this size; a request
// of another size is refused.
constexpr size_t kMessageSize = 516;

// The cast to unsigned makes a negative status print as eight hex digits, so kIOReturnBadArgument
// reads 0xE00002C2.
std::string Hex(IOReturn status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", UInt32(status));
    return text;
}
}  // namespace

SimDevlinkService::SimDevlinkService(const Options& options)
    : m_options(options), m_driverInfo(options.driverInfo), m_statusIndex(options.statusIndex),
      m_sampleRate(options.sampleRate) {
    m_fd = memfd_create("sim devlink queue", MFD_CLOEXEC);
    // m_kernelQueue stays null when the memfd, its sizing or the mapping fails. The object still
    // exists then, but ClientMapMemory answers kIOReturnBadArgument and EnqueueRaw returns false.
    if (m_fd >= 0 && ftruncate(m_fd, off_t(kQueueBytes)) == 0) {
        void* memory = mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (memory != MAP_FAILED) {
            m_kernelQueue = memory;
            IODataQueueInitialize(static_cast<IODataQueueMemory*>(m_kernelQueue), kQueueBytes);
        }
    }
}

SimDevlinkService::~SimDevlinkService() {
    if (m_registryEntry)
        usbregistry::RemoveEngine(m_registryEntry);
    // Mappings the client never gave back are released here. They have addresses of their own,
    // apart from m_kernelQueue, so each needs its own munmap.
    for (auto& [address, bytes] : m_mappings)
        munmap(reinterpret_cast<void*>(address), bytes);
    if (m_kernelQueue)
        munmap(m_kernelQueue, kQueueBytes);
    if (m_fd >= 0)
        close(m_fd);
}

// The object must be owned by a shared_ptr, because Open calls shared_from_this.
std::shared_ptr<SimDevlinkService> SimDevlinkService::Publish(const Options& options) {
    std::shared_ptr<SimDevlinkService> service(new SimDevlinkService(options));
    std::map<std::string, IORegistryValue> usb{{"idVendor", int64_t(options.vendorID)},
                                               {"idProduct", int64_t(options.productID)}};
    // An empty text leaves the property out of the registry entry altogether instead of publishing
    // an empty value.
    if (!options.serial.empty())
        usb["USB Serial Number"] = options.serial;
    if (!options.vendorName.empty())
        usb["USB Vendor Name"] = options.vendorName;
    if (!options.productName.empty())
        usb["USB Product Name"] = options.productName;
    service->m_registryEntry = usbregistry::AddDriverService(service, kClassName, usb);
    return service;
}

// Sets m_terminated before telling the registry, so a client that reacts to the termination
// already gets kIOReturnNoDevice from open, port, map and method calls. A second call does
// nothing.
void SimDevlinkService::Terminate() {
    std::shared_ptr<void> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_terminated)
            return;
        m_terminated = true;
        entry = m_registryEntry;
    }
    // Runs after the lock is released, so a callback into this object from here can take m_mutex
    // without deadlock.
    usbregistry::TerminateEngine(entry);
}

std::vector<std::string> SimDevlinkService::Log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}
void SimDevlinkService::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}
// Holds the two inputs of each selector 28 call that was accepted, in call order; calls refused by
// a fault, by termination or for a wrong input count are absent.
std::vector<std::pair<UInt64, UInt64>> SimDevlinkService::SignalStatusCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signalStatus;
}
// Counts well-formed selector 29 requests, including those of an unknown type that are answered
// with kIOReturnUnsupported. Calls refused before the request is read do not count.
int SimDevlinkService::CustomCommandCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_customCommands;
}
bool SimDevlinkService::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection != 0;
}
UInt64 SimDevlinkService::ClientCode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clientCode;
}
void SimDevlinkService::SetDriverInfo(const std::array<UInt32, 6>& words) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_driverInfo = words;
}
// Selector 6 reports both values. The rate lasts only until the next accepted selector 28 call,
// which overwrites it.
void SimDevlinkService::SetStatus(int32_t statusIndex, UInt32 sampleRate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusIndex = statusIndex;
    m_sampleRate = sampleRate;
}
// The value 0xFF means no override: the reply then follows what the last type 401 command set.
void SimDevlinkService::SetSignalTypeReply(UInt8 value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalTypeReply = value;
}
void SimDevlinkService::SetMemberIDReply(UInt8 value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_memberID = value;
}
void SimDevlinkService::SetVersion(UInt8 a, UInt8 b, UInt8 c) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = {a, b, c};
}
// A size of zero or more replaces the natural size of struct replies, within the limits applied
// where they are copied; a negative size restores the natural one.
void SimDevlinkService::SetReplySize(long size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replySize = size;
}
// Gives what the client last set with a type 401 command, whatever SetSignalTypeReply makes the
// reply say.
UInt8 SimDevlinkService::SignalType() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signalType;
}
// Besides real selectors, -1 stands for open, -2 for setting the port and -3 for mapping. A new
// fault for the same key replaces the old one, and a count of zero or less never fires.
void SimDevlinkService::FailMethod(int selector, IOReturn status, int times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[selector] = {status, times};
}

// Takes one use of the scripted fault for this key and returns its status, or success if there is
// none. With a count of 2, two calls fail and the third goes through. The caller must hold
// m_mutex.
IOReturn SimDevlinkService::fault(int selector) {
    auto found = m_faults.find(selector);
    if (found == m_faults.end() || found->second.second <= 0)
        return kIOReturnSuccess;
    const IOReturn status = found->second.first;
    if (--found->second.second == 0)
        m_faults.erase(found);
    return status;
}

// Puts the type in front of the data as four bytes in host order, so 3 data bytes make a record of
// 7.
bool SimDevlinkService::Enqueue(UInt32 type, const std::vector<UInt8>& data, bool signal) {
    std::vector<UInt8> bytes(4 + data.size());
    std::memcpy(bytes.data(), &type, 4);
    if (!data.empty())
        std::memcpy(bytes.data() + 4, data.data(), data.size());
    return EnqueueRaw(bytes, signal);
}

// Needs a client mapping, so nothing can be queued before the client maps or after it closes. A
// false result with signal set may also mean that only the signal failed; the record then stays in
// the queue.
bool SimDevlinkService::EnqueueRaw(const std::vector<UInt8>& bytes, bool signal) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_kernelQueue || m_mappings.empty())
            return false;
        if (IODataQueueEnqueue(static_cast<IODataQueueMemory*>(m_kernelQueue), bytes.data(), UInt32(bytes.size())) !=
            kIOReturnSuccess)
            return false;
    }
    // Signal takes m_mutex itself, so the lock above has to be released by now.
    return !signal || Signal();
}

// Copies the port under the lock and sends without it, so a slow send does not hold up client
// calls. Returns false before a port is set and after close.
bool SimDevlinkService::Signal() {
    mach_port_t port;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        port = m_port;
    }
    const UInt32 message = 0;  // the kernel's data-available message carries nothing we read
    return port != MACH_PORT_NULL && MachPortSend(port, &message, sizeof message) == KERN_SUCCESS;
}

IOReturn SimDevlinkService::Open(UInt32 type, io_connect_t* connect) {
    std::lock_guard<std::mutex> lock(m_mutex);
    IOReturn status = fault(-1);
    // The first matching reason wins: termination, then a wrong type, then a connection that is
    // already open, since only one client is admitted at a time.
    if (!status)
        status = m_terminated ? kIOReturnNoDevice
                 : type != kUserClientType ? kIOReturnBadArgument
                 : m_connection != 0       ? kIOReturnExclusiveAccess
                                           : kIOReturnSuccess;
    if (status) {
        m_log.push_back("open " + std::to_string(type) + " -> " + Hex(status));
        return status;
    }
    m_connection = RegisterConnection(std::static_pointer_cast<SimUserClientService>(shared_from_this()));
    *connect = m_connection;
    m_log.push_back("open " + std::to_string(type));
    return kIOReturnSuccess;
}

IOReturn SimDevlinkService::ClientClose(io_connect_t connect) {
    ForgetConnection(connect);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closing takes back all of the client's mappings, so its queue pointers are invalid
    // afterwards. The queue itself is not reset: records left unread are still there for the next
    // client.
    for (auto& [address, bytes] : m_mappings)
        munmap(reinterpret_cast<void*>(address), bytes);
    m_mappings.clear();
    m_connection = 0;
    m_port = MACH_PORT_NULL;
    m_log.push_back("close");
    return kIOReturnSuccess;
}

IOReturn SimDevlinkService::ClientSetNotificationPort(io_connect_t, UInt32 type, mach_port_t port, uintptr_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string line = "port " + std::to_string(type);
    IOReturn status = fault(-2);
    // Only type 0 is accepted. A null port passes and leaves Signal with nowhere to send.
    if (!status && (m_terminated || type != 0))
        status = m_terminated ? kIOReturnNoDevice : kIOReturnBadArgument;
    if (status) {
        m_log.push_back(line + " -> " + Hex(status));
        return status;
    }
    m_port = port;
    m_log.push_back(line);
    return kIOReturnSuccess;
}

IOReturn SimDevlinkService::ClientMapMemory(io_connect_t, UInt32 memoryType, mach_vm_address_t* address,
                                            mach_vm_size_t* size, IOOptionBits options) {
    if (!address || !size)
        return kIOReturnBadArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    char line[48];
    std::snprintf(line, sizeof line, "map %u 0x%X", memoryType, options);
    IOReturn status = fault(-3);
    if (!status && m_terminated)
        status = kIOReturnNoDevice;
    if (!status && (memoryType != 0 || !m_kernelQueue))
        status = kIOReturnBadArgument;
    void* mapped = MAP_FAILED;
    if (!status) {
        // Maps the same memfd as m_kernelQueue with MAP_SHARED, so both sides see one queue. Each
        // call yields a new address, which m_mappings remembers for unmap, close and the
        // destructor.
        mapped = mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (mapped == MAP_FAILED)
            status = kIOReturnNoMemory;
    }
    if (status) {
        m_log.push_back(std::string(line) + " -> " + Hex(status));
        return status;
    }
    *address = reinterpret_cast<mach_vm_address_t>(mapped);
    *size = kQueueBytes;
    m_mappings[*address] = kQueueBytes;
    m_log.push_back(line);
    return kIOReturnSuccess;
}

IOReturn SimDevlinkService::ClientUnmapMemory(io_connect_t, UInt32 memoryType, mach_vm_address_t address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_mappings.find(address);
    // The address must be one that ClientMapMemory gave out and that is still mapped. Termination
    // is not checked, so a client can still clean up afterwards.
    if (found == m_mappings.end() || memoryType != 0) {
        m_log.push_back("unmap " + std::to_string(memoryType) + " -> " + Hex(kIOReturnBadArgument));
        return kIOReturnBadArgument;
    }
    munmap(reinterpret_cast<void*>(address), found->second);
    m_mappings.erase(found);
    m_log.push_back("unmap " + std::to_string(memoryType));
    return kIOReturnSuccess;
}

// Answers selector 29. The request starts with a four-byte type and a one-byte argument; the reply
// repeats the type and puts any result from byte 4 on. The caller holds m_mutex, and line gains
// the request's details for the log.
IOReturn SimDevlinkService::customCommand(const void* request, size_t requestSize, void* reply, size_t* replySize,
                                          std::string& line) {
    if (!request || requestSize != kMessageSize || !reply || !replySize) {
        line += " " + std::to_string(requestSize);
        return kIOReturnBadArgument;
    }
    const auto* in = static_cast<const UInt8*>(request);
    UInt32 type;
    std::memcpy(&type, in, 4);
    const UInt8 argument = in[4];
    // Logs the capacity the caller offered, before it is overwritten with the reply size: type 401
    // with argument 24 and a 516-byte buffer adds " 401,24 516".
    line += " " + std::to_string(type) + "," + std::to_string(argument) + " " + std::to_string(*replySize);
    ++m_customCommands;
    UInt8 answer[kMessageSize] = {};
    std::memcpy(answer, &type, 4);
    size_t answerSize = kMessageSize;
    if (type == 401) {
        // Argument 24 selects 1 and any other value 0. The reply is just the four type bytes.
        m_signalType = argument == 24 ? 1 : 0;
        answerSize = 4;
    } else if (type == 402 && argument == 87) {
        answer[4] = m_signalTypeReply == 0xFF ? m_signalType : m_signalTypeReply;
    } else if (type == 402 && argument == 88) {
        answer[4] = m_memberID;
    } else if (type == 404) {
        std::memcpy(answer + 4, m_version.data(), 3);
    } else {
        return kIOReturnUnsupported;
    }
    if (m_replySize >= 0)
        answerSize = size_t(m_replySize);
    // The reported size never exceeds the caller's buffer, even when SetReplySize asks for more.
    answerSize = std::min(answerSize, *replySize);
    // The second limit keeps the copy inside answer: with a forced size of 600 and a 1024-byte
    // buffer, 516 bytes are copied but 600 are reported.
    std::memcpy(reply, answer, std::min(answerSize, kMessageSize));
    *replySize = answerSize;
    return kIOReturnSuccess;
}

IOReturn SimDevlinkService::ClientCallMethod(io_connect_t, UInt32 selector, const UInt64* input, UInt32 inputCount,
                                             const void* inputStruct, size_t inputStructSize, UInt64*,
                                             UInt32* outputCount, void* outputStruct, size_t* outputStructSize) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = "method " + std::to_string(selector);
    // Scalar inputs are logged in brackets, as in "method 28 [1,48000]"; selector 29 takes a
    // struct, so its details are added later.
    if (selector != 29) {
        line += " [";
        for (UInt32 i = 0; input && i < inputCount; ++i)
            line += (i ? "," : "") + std::to_string(input[i]);
        line += "]";
    }
    // No selector here returns scalars, so the count is zero even when the call fails.
    if (outputCount)
        *outputCount = 0;
    // Copies a fixed record out. The buffer must hold the whole record even if a shorter reply is
    // forced: with a forced size of 10, selector 2 needs 24 bytes of room but delivers and reports
    // 10. A larger forced size is cut to the record.
    auto fill = [&](const void* record, size_t bytes) -> IOReturn {
        if (!outputStruct || !outputStructSize || *outputStructSize < bytes)
            return kIOReturnBadArgument;
        const size_t given = m_replySize >= 0 ? std::min(bytes, size_t(m_replySize)) : bytes;
        std::memcpy(outputStruct, record, given);
        *outputStructSize = given;
        return kIOReturnSuccess;
    };
    IOReturn status = fault(int(selector));
    if (!status && m_terminated)
        status = kIOReturnNoDevice;
    if (!status) {
        switch (selector) {
            case 0:
                if (!input || inputCount != 1)
                    status = kIOReturnBadArgument;
                else
                    m_clientCode = input[0];
                break;
            case 1:
                break;
            case 2:
                status = fill(m_driverInfo.data(), 24);
                break;
            case 6: {
                // A negative status index goes out as its unsigned bit pattern, -1 as 0xFFFFFFFF.
                UInt32 record[4] = {UInt32(m_statusIndex), m_sampleRate, 0, 0};
                status = fill(record, 16);
                break;
            }
            case 28:
                if (!input || inputCount != 2) {
                    status = kIOReturnBadArgument;
                } else {
                    m_signalStatus.push_back({input[0], input[1]});
                    m_sampleRate = UInt32(input[1]);  // the driver runs at the rate it was told
                }
                break;
            case 29:
                status = customCommand(inputStruct, inputStructSize, outputStruct, outputStructSize, line);
                break;
            default:
                status = kIOReturnUnsupported;
        }
    } else if (selector == 29) {
        // A fault or termination stopped the call before customCommand could extend the line, so
        // only the request size is logged.
        line += " " + std::to_string(inputStructSize);
    }
    m_log.push_back(status ? line + " -> " + Hex(status) : line);
    return status;
}

}  // namespace platform::sim
