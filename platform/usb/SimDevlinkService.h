#pragma once
// A simulated user-mode service of the maker's USB audio driver for the recording application's
// Devlink layer: an entry of class "org_tonehaven_usb_dac_DevlinkUserModeService" three levels
// below a USB device ("idVendor", "idProduct", "USB Serial Number", "USB Vendor Name",
// "USB Product Name"). Its user client (type 0, one at a time) maps memory type 0 as a data
// queue of messages to the application (entries up to 516 bytes, signalled on the port set with
// notification type 0) and answers the methods 0 (open, one scalar), 1 (close), 2 (driver
// information, 24 bytes), 6 (status, 16 bytes), 28 (signal status and rate, two scalars) and
// 29 (custom command, 516 bytes in and out) like the TH-DAC: command 401 sets the signal type
// (body 24: type 1, else 0), 402 with 87 and 88 reads the signal type and the member ID, 404 the
// three version bytes. Every call is logged; answers and faults are scriptable.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SimUserClient.h"

namespace platform::sim {

class SimDevlinkService : public SimUserClientService, public std::enable_shared_from_this<SimDevlinkService> {
public:
    static constexpr const char* kClassName = "org_tonehaven_usb_dac_DevlinkUserModeService";
    static constexpr UInt32 kUserClientType = 0;
    static constexpr size_t kQueueBytes = 8192;  // the shared queue memory, header included

    struct Options {
        UInt16 vendorID = 0x1209;
        UInt16 productID = 0x7003;
        std::string serial = "TH-DAC-0001";  // "" leaves the property out
        std::string vendorName = "Tonehaven";
        std::string productName = "TH-DAC";
        std::array<UInt32, 6> driverInfo{0, 80, 1, 2, 3, 0};
        int32_t statusIndex = 0;
        UInt32 sampleRate = 44100;
    };

    // Enters the registry; publication notifications of the class are told.
    static std::shared_ptr<SimDevlinkService> Publish(const Options& options);
    ~SimDevlinkService() override;
    // Leaves the registry (termination notifications are told); the open connection answers
    // kIOReturnNoDevice from then on.
    void Terminate();

    // "open 0", "port 0", "map 0 0x1", "unmap 0", "close", "method 0 [8]", "method 28 [1,2822400]",
    // "method 29 401,24 516" (type, body[0], reply buffer size), a failed call with " -> 0x…".
    std::vector<std::string> Log() const;
    void ClearLog();
    // The (status, rate) pairs of method 28, in order.
    std::vector<std::pair<UInt64, UInt64>> SignalStatusCalls() const;
    int CustomCommandCount() const;
    bool IsOpen() const;
    UInt64 ClientCode() const;

    // Answers.
    void SetDriverInfo(const std::array<UInt32, 6>& words);
    void SetStatus(int32_t statusIndex, UInt32 sampleRate);
    // The reply bytes of command 402/87 and 402/88 as the device gives them (any byte).
    void SetSignalTypeReply(UInt8 value);
    void SetMemberIDReply(UInt8 value);
    void SetVersion(UInt8 a, UInt8 b, UInt8 c);
    // The reply size of custom commands and of methods 2 and 6 (shorter than asked); -1 restores.
    void SetReplySize(long size);
    UInt8 SignalType() const;
    // Faults: the next `times` calls of the method selector (or the open: selector -1) fail.
    void FailMethod(int selector, IOReturn status, int times = 1);

    // The kernel's messages: appends an entry to the queue (type and data, or raw bytes that
    // may be shorter than a type) and, unless told not to, signals the client's port. False
    // when the queue is not mapped or has no room.
    bool Enqueue(UInt32 type, const std::vector<UInt8>& data = {}, bool signal = true);
    bool EnqueueRaw(const std::vector<UInt8>& bytes, bool signal = true);
    bool Signal();

    IOReturn Open(UInt32 type, io_connect_t* connect) override;
    IOReturn ClientClose(io_connect_t connect) override;
    IOReturn ClientSetNotificationPort(io_connect_t connect, UInt32 type, mach_port_t port,
                                       uintptr_t reference) override;
    IOReturn ClientMapMemory(io_connect_t connect, UInt32 memoryType, mach_vm_address_t* address,
                             mach_vm_size_t* size, IOOptionBits options) override;
    IOReturn ClientUnmapMemory(io_connect_t connect, UInt32 memoryType, mach_vm_address_t address) override;
    IOReturn ClientCallMethod(io_connect_t connect, UInt32 selector, const UInt64* input, UInt32 inputCount,
                              const void* inputStruct, size_t inputStructSize, UInt64* output, UInt32* outputCount,
                              void* outputStruct, size_t* outputStructSize) override;

private:
    explicit SimDevlinkService(const Options& options);
    IOReturn fault(int selector);
    IOReturn customCommand(const void* request, size_t requestSize, void* reply, size_t* replySize,
                           std::string& line);

    const Options m_options;
    mutable std::mutex m_mutex;
    int m_fd = -1;                // the queue memory
    void* m_kernelQueue = nullptr;  // the kernel's own mapping of it
    io_connect_t m_connection = 0;
    mach_port_t m_port = MACH_PORT_NULL;
    std::map<mach_vm_address_t, size_t> m_mappings;
    std::vector<std::string> m_log;
    std::vector<std::pair<UInt64, UInt64>> m_signalStatus;
    int m_customCommands = 0;
    std::array<UInt32, 6> m_driverInfo;
    int32_t m_statusIndex;
    UInt32 m_sampleRate;
    UInt8 m_signalType = 0;
    UInt8 m_signalTypeReply = 0xFF;  // 0xFF: the signal type itself
    UInt8 m_memberID = 1;
    std::array<UInt8, 3> m_version{1, 0, 0};
    long m_replySize = -1;
    UInt64 m_clientCode = 0;
    std::map<int, std::pair<IOReturn, int>> m_faults;
    bool m_terminated = false;
    std::shared_ptr<void> m_registryEntry;
};

}  // namespace platform::sim
