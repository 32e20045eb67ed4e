#pragma once
// A simulated kernel audio engine of the Ilo I's driver, as the audio server plug-in reaches
// it: a registry entry of class "org_tonehaven_qxaudiodevice_UsbAudioEngine" with its unique ID
// and description, a user client of type 1000 with memory regions 0-4 in shared memory of the
// sizes the test chooses, a kernel thread that writes the two position words of region 0, the
// notification messages it sends to the client's port, a log of what the client did, and
// scripted faults. Published engines reach first-publish notifications; terminated ones their
// interest notifications (kIOMessageServiceIsTerminated) before they leave the registry.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IOKitUserClient.h"
#include "SimUserClient.h"

namespace platform::sim {

class SimAudioEngine : public SimUserClientService, public std::enable_shared_from_this<SimAudioEngine> {
public:
    static constexpr const char* kClassName = "org_tonehaven_qxaudiodevice_UsbAudioEngine";
    static constexpr UInt32 kUserClientType = 1000;
    static constexpr size_t kNotificationSize = 56;

    struct Options {
        std::string uniqueID = "TEVO-QX-1";
        std::string description = "Ilo I";
        // Region 0 (the position record) and the four data rings, in bytes.
        std::vector<size_t> regionSizes{8, 65536, 65536, 65536, 65536};
        std::string className = kClassName;  // another class for a service that is not an engine
        // Further registry properties of the entry (numbers, texts) and booleans.
        std::map<std::string, IORegistryValue> properties;
        std::map<std::string, bool> booleans;
    };

    // Enters the registry; first-publish notifications of its class are told.
    static std::shared_ptr<SimAudioEngine> Publish(const Options& options);
    // The next notification port made fails (IONotificationPortCreate answers null).
    static void FailNotificationPortCreate(int times = 1);

    ~SimAudioEngine() override;
    // Tells the interest notifications that the service terminated, then leaves the registry;
    // the open connection answers kIOReturnNoDevice from then on.
    void Terminate();

    // Faults: the next open, the next map of a region type, the next setting of the port.
    void FailOpen(IOReturn status, int times = 1);
    void FailMap(UInt32 memoryType, IOReturn status, int times = 1);
    void FailNotificationPort(IOReturn status, int times = 1);
    // The next map of the region answers success with address 0.
    void MapAtZero(UInt32 memoryType);

    // Sends a message to the port the client set (type 0); false when none is set.
    bool SendNotification(const void* message, size_t size);
    bool SendNotification(UInt32 type, const UInt32 format[4] = nullptr, UInt32 word52 = 0);

    // The kernel thread: writes the two position words of region 0 every `periodMicros`.
    void StartKernelThread(int periodMicros = 1000);
    void StopKernelThread();
    UInt32 PositionWord(int index) const;
    // A test standing for the kernel moves the position words itself (the kernel thread off).
    void SetPositionWord(int index, UInt32 value);
    // The kernel's own view of a data region (read and write), mapped on first use and kept
    // until the engine goes; null for a region that does not exist.
    UInt8* KernelRegion(UInt32 memoryType);

    // "open 1000", "map 0 0x1001", "port 0 0", "unmap 0", "close", "method 2 [1] 20",
    // "trap 0", each failed call with " -> <status in hex>".
    std::vector<std::string> Log() const;
    void ClearLog();
    int LiveMappings() const;
    bool IsOpen() const;
    bool IsTerminated() const;
    // The thread that opened the user client last.
    std::thread::id OpenThread() const;
    const Options& options() const { return m_options; }

    // The user client's open (IOServiceOpen) and the calls on its connection.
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
    IOReturn ClientTrap0(io_connect_t connect, UInt32 index) override;

private:
    explicit SimAudioEngine(const Options& options);
    IOReturn takeFault(std::map<UInt32, std::pair<IOReturn, int>>& faults, UInt32 key);
    void log(const std::string& line);

    const Options m_options;
    mutable std::mutex m_mutex;
    std::vector<int> m_regionFds;      // memfd per region
    UInt32* m_positionWords = nullptr;  // the kernel's own mapping of region 0
    std::map<UInt32, void*> m_kernelRegions;  // the kernel's own mappings of the data regions
    io_connect_t m_connection = 0;
    mach_port_t m_port = MACH_PORT_NULL;
    std::map<mach_vm_address_t, std::pair<UInt32, size_t>> m_mappings;  // address -> type, size
    std::vector<std::string> m_log;
    std::map<UInt32, std::pair<IOReturn, int>> m_openFaults, m_mapFaults, m_portFaults;
    std::map<UInt32, bool> m_mapAtZero;
    bool m_terminated = false;
    std::shared_ptr<void> m_registryEntry;  // the node in the registry
    std::thread::id m_openThread;
    std::thread m_kernel;
    std::atomic<bool> m_kernelStop{false};
};

}  // namespace platform::sim
