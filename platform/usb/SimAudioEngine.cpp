/*
 * Plays the kernel side of an audio engine inside the process, so that client code can open it,
 * map its memory and call it without hardware. Publish puts an engine in the registry; Open gives
 * out a handle, and the IOConnect functions look that handle up in a process-wide table and
 * forward to the engine's Client methods. Memory regions are memfds, mapped separately for the
 * client and for the kernel side, so both see the same bytes. The engine's mutex guards its state,
 * its planned faults and a text log of the client's calls. The position words are accessed
 * atomically, without that mutex.
 */
#include "SimAudioEngine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "UsbRegistryInternal.h"

namespace platform {

namespace {

// The cast to unsigned gives the familiar form of the negative codes: kIOReturnNoDevice becomes
// "0xE00002C0".
std::string Hex(IOReturn status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", UInt32(status));
    return text;
}

// The open user clients, by handle, and the service each reaches.
struct Connection {
    // Does not keep the service alive: once its owners let go, the handle leads nowhere and calls
    // on it give kIOReturnBadArgument.
    std::weak_ptr<sim::SimUserClientService> service;
    // Set only by the shared_ptr overload of RegisterConnection; the table then owns the service
    // until ForgetConnection. Null for a SimAudioEngine, which registers weakly.
    std::shared_ptr<sim::SimUserClientService> kept;
};
struct Connections {
    std::mutex mutex;
    std::map<io_connect_t, Connection> open;
    // Counts up and is not wound back on close, so a closed handle is not handed to the next
    // client.
    io_connect_t next = 0x40000;
};
// Allocated once and not deleted, so the table can still be used while other static objects are
// destroyed at exit.
Connections& connections() {
    static Connections* c = new Connections;
    return *c;
}

// Returns a strong reference, which keeps the service alive for the caller's whole call even if
// another thread closes the connection or drops the engine meanwhile. The table's mutex is
// released on return, so the Client methods run without it. Null for an unknown handle or a
// service that is gone.
std::shared_ptr<sim::SimUserClientService> ServiceOf(io_connect_t connect) {
    Connections& c = connections();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.open.find(connect);
    if (found == c.open.end())
        return nullptr;
    return found->second.kept ? found->second.kept : found->second.service.lock();
}

// Shared by the whole process rather than held per engine, since a notification port is created
// without reference to an engine. TakeNotificationPortFailure counts it down.
std::atomic<int> s_failPortCreate{0};

}  // namespace

namespace sim {

// Creates one memfd per entry of regionSizes, so the memory type a client passes is the index into
// both vectors. A region that fails leaves -1 in its place to keep the indexes aligned, and
// mapping it later gives kIOReturnBadArgument.
SimAudioEngine::SimAudioEngine(const Options& options) : m_options(options) {
    for (size_t i = 0; i < m_options.regionSizes.size(); ++i) {
        const int fd = memfd_create(("sim engine region " + std::to_string(i)).c_str(), MFD_CLOEXEC);
        // An empty region still gets one byte, because mmap refuses a length of 0. The other
        // places that map or unmap regions apply the same minimum.
        if (fd >= 0 && ftruncate(fd, off_t(std::max<size_t>(m_options.regionSizes[i], 1))) != 0) {
            close(fd);
            m_regionFds.push_back(-1);
            continue;
        }
        m_regionFds.push_back(fd);
    }
    // Region 0 starts with two 32-bit position words, so it needs at least 8 bytes. Otherwise
    // m_positionWords stays null: StartKernelThread does nothing and PositionWord reads 0.
    if (!m_regionFds.empty() && m_regionFds[0] >= 0 && m_options.regionSizes[0] >= 8) {
        void* words = mmap(nullptr, m_options.regionSizes[0], PROT_READ | PROT_WRITE, MAP_SHARED, m_regionFds[0], 0);
        if (words != MAP_FAILED)
            m_positionWords = static_cast<UInt32*>(words);
    }
}

SimAudioEngine::~SimAudioEngine() {
    // Must come first: the thread writes to m_positionWords, and a store after the munmap below
    // would crash.
    StopKernelThread();
    if (m_registryEntry)
        usbregistry::RemoveEngine(m_registryEntry);
    if (m_positionWords)
        munmap(m_positionWords, m_options.regionSizes[0]);
    for (const auto& [type, address] : m_kernelRegions)
        munmap(address, std::max<size_t>(m_options.regionSizes[type], 1));
    for (int fd : m_regionFds)
        if (fd >= 0)
            close(fd);
}

// The engine must be owned by a shared_ptr before anyone opens it, because Open registers
// weak_from_this(). The unique ID and description are set after the copy, so they replace equal
// keys in options.properties.
std::shared_ptr<SimAudioEngine> SimAudioEngine::Publish(const Options& options) {
    std::shared_ptr<SimAudioEngine> engine(new SimAudioEngine(options));
    auto properties = options.properties;
    properties["IOAudioEngineGlobalUniqueID"] = options.uniqueID;
    properties["IOAudioEngineDescription"] = options.description;
    engine->m_registryEntry = usbregistry::AddEngine(engine, options.className, properties, options.booleans);
    return engine;
}

void SimAudioEngine::FailNotificationPortCreate(int times) { s_failPortCreate = times; }

// Marks the engine terminated, then tells the registry. Only the first call has an effect. From
// then on open, map, method and trap calls give kIOReturnNoDevice, while unmap and close still
// work so that a client can clean up.
void SimAudioEngine::Terminate() {
    std::shared_ptr<void> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_terminated)
            return;
        m_terminated = true;
        entry = m_registryEntry;
    }
    // Called with m_mutex released, so code that it runs can call back into the engine, for
    // example IsTerminated, without deadlock.
    usbregistry::TerminateEngine(entry);
}

void SimAudioEngine::FailOpen(IOReturn status, int times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFaults[0] = {status, times};
}
void SimAudioEngine::FailMap(UInt32 memoryType, IOReturn status, int times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapFaults[memoryType] = {status, times};
}
void SimAudioEngine::FailNotificationPort(IOReturn status, int times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_portFaults[0] = {status, times};
}
// Lasts for one mapping: the next map of this type that passes its checks reports success at
// address 0.
void SimAudioEngine::MapAtZero(UInt32 memoryType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mapAtZero[memoryType] = true;
}

// Uses up one planned failure. After FailOpen(kIOReturnNoMemory, 2) two opens return that status,
// the second erases the entry, and the third goes through the normal checks. A count of 0 or less
// plans nothing. Called with m_mutex held.
IOReturn SimAudioEngine::takeFault(std::map<UInt32, std::pair<IOReturn, int>>& faults, UInt32 key) {
    auto found = faults.find(key);
    if (found == faults.end() || found->second.second <= 0)
        return kIOReturnSuccess;
    const IOReturn status = found->second.first;
    if (--found->second.second == 0)
        faults.erase(found);
    return status;
}

// The caller must hold m_mutex; taking it here would deadlock, since the Client methods log while
// they hold it.
void SimAudioEngine::log(const std::string& line) { m_log.push_back(line); }

// Copies the port under the lock and sends outside it, so the engine is not locked during the
// send. False when no port is set or the send fails.
bool SimAudioEngine::SendNotification(const void* message, size_t size) {
    mach_port_t port;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        port = m_port;
    }
    return port != MACH_PORT_NULL && MachPortSend(port, message, size) == KERN_SUCCESS;
}

// Builds a message that is zero except for the type at bytes 32 to 35, the four format words at 36
// to 51 and word52 at 52 to 55. A null format leaves its 16 bytes zero.
bool SimAudioEngine::SendNotification(UInt32 type, const UInt32 format[4], UInt32 word52) {
    UInt8 message[kNotificationSize] = {};
    std::memcpy(message + 32, &type, 4);
    if (format)
        std::memcpy(message + 36, format, 16);
    std::memcpy(message + 52, &word52, 4);
    return SendNotification(message, sizeof message);
}

void SimAudioEngine::StartKernelThread(int periodMicros) {
    // Assigning to a std::thread that is still joinable ends the program, so an earlier run is
    // joined first. This also makes a restart begin again at step 0.
    StopKernelThread();
    if (!m_positionWords)
        return;
    m_kernelStop = false;
    m_kernel = std::thread([this, periodMicros] {
        UInt32 step = 0;
        const UInt32 capture = UInt32(m_options.regionSizes.size() > 2 ? m_options.regionSizes[2] : 0);
        const UInt32 render = UInt32(m_options.regionSizes.size() > 3 ? m_options.regionSizes[3] : 0);
        while (!m_kernelStop.load()) {
            ++step;
            // Atomic stores: the plug-in's workers read these words while they change.
            __atomic_store_n(&m_positionWords[0], capture ? (step * 64) % capture : 0, __ATOMIC_RELEASE);
            __atomic_store_n(&m_positionWords[1], render ? (step * 64) % render : 0, __ATOMIC_RELEASE);
            std::this_thread::sleep_for(std::chrono::microseconds(periodMicros));  // the hardware's pace
        }
    });
}

// Returns only when the thread has ended, up to one period later, as the flag is checked between
// sleeps. Does nothing when no thread runs, so it can be called repeatedly.
void SimAudioEngine::StopKernelThread() {
    m_kernelStop = true;
    if (m_kernel.joinable())
        m_kernel.join();
}

UInt32 SimAudioEngine::PositionWord(int index) const {
    return m_positionWords ? __atomic_load_n(&m_positionWords[index], __ATOMIC_ACQUIRE) : 0;
}

// An index other than 0 or 1 is ignored. While the kernel thread runs, its next step overwrites
// the value.
void SimAudioEngine::SetPositionWord(int index, UInt32 value) {
    if (m_positionWords && (index == 0 || index == 1))
        __atomic_store_n(&m_positionWords[index], value, __ATOMIC_RELEASE);
}

// Gives the kernel side a writable view of a region, whatever access the client mapped it with.
// The view is made on first use and cached, so later calls return the same pointer, valid until
// the engine is destroyed. Type 0 is refused; its words are reached through PositionWord and
// SetPositionWord.
UInt8* SimAudioEngine::KernelRegion(UInt32 memoryType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (memoryType == 0 || memoryType >= m_regionFds.size() || m_regionFds[memoryType] < 0)
        return nullptr;
    auto found = m_kernelRegions.find(memoryType);
    if (found != m_kernelRegions.end())
        return static_cast<UInt8*>(found->second);
    void* mapped = mmap(nullptr, std::max<size_t>(m_options.regionSizes[memoryType], 1), PROT_READ | PROT_WRITE,
                        MAP_SHARED, m_regionFds[memoryType], 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    m_kernelRegions[memoryType] = mapped;
    return static_cast<UInt8*>(mapped);
}

std::vector<std::string> SimAudioEngine::Log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}
void SimAudioEngine::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}
// Counts what the client has mapped and not yet unmapped. Views from KernelRegion and mappings
// reported at 0 are not included.
int SimAudioEngine::LiveMappings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_mappings.size());
}
bool SimAudioEngine::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection != 0;
}
std::thread::id SimAudioEngine::OpenThread() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openThread;
}
bool SimAudioEngine::IsTerminated() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_terminated;
}

// Allows one client at a time. A planned fault is taken before the other checks, then termination
// outranks a wrong type, and a wrong type outranks an existing connection. *connect is written
// only on success.
IOReturn SimAudioEngine::Open(UInt32 type, io_connect_t* connect) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IOReturn fault = takeFault(m_openFaults, 0)) {
        log("open " + std::to_string(type) + " -> " + Hex(fault));
        return fault;
    }
    if (m_terminated || type != kUserClientType || m_connection != 0) {
        const IOReturn status = m_terminated ? kIOReturnNoDevice : type != kUserClientType ? kIOReturnBadArgument
                                                                                             : kIOReturnExclusiveAccess;
        log("open " + std::to_string(type) + " -> " + Hex(status));
        return status;
    }
    // Takes the table's mutex while m_mutex is held. Keep that order: code holding the table's
    // mutex must not call into an engine, or two threads could block each other.
    m_connection = RegisterConnection(weak_from_this());
    *connect = m_connection;
    // Kept after the close, so OpenThread tells who made the last successful open.
    m_openThread = std::this_thread::get_id();
    log("open " + std::to_string(type));
    return kIOReturnSuccess;
}

}  // namespace sim

// ---- the user client calls --------------------------------------------------------------
namespace sim {

IOReturn SimAudioEngine::ClientClose(io_connect_t connect) {
    // The handle goes first, so new calls with it fail with kIOReturnBadArgument while the state
    // below is cleared.
    ForgetConnection(connect);
    SimAudioEngine* engine = this;
    std::lock_guard<std::mutex> lock(engine->m_mutex);
    // What the client left mapped goes with the connection.
    for (auto& [address, mapping] : engine->m_mappings)
        munmap(reinterpret_cast<void*>(address), mapping.second);
    engine->m_mappings.clear();
    // Frees the engine for the next Open, which would otherwise get kIOReturnExclusiveAccess.
    engine->m_connection = 0;
    engine->m_port = MACH_PORT_NULL;
    engine->log("close");
    return kIOReturnSuccess;
}

// Stores the port that SendNotification sends to; MACH_PORT_NULL clears it and is logged as
// "cleared". Only type 0 is accepted, and the reference is logged but not kept.
IOReturn SimAudioEngine::ClientSetNotificationPort(io_connect_t, UInt32 type, mach_port_t port, uintptr_t reference) {
    SimAudioEngine* engine = this;
    std::lock_guard<std::mutex> lock(engine->m_mutex);
    const std::string line = "port " + std::to_string(type) + " " + std::to_string(reference) +
                             (port == MACH_PORT_NULL ? " cleared" : "");
    if (IOReturn fault = engine->takeFault(engine->m_portFaults, 0)) {
        engine->log(line + " -> " + Hex(fault));
        return fault;
    }
    if (engine->m_terminated || type != 0) {
        const IOReturn status = engine->m_terminated ? kIOReturnNoDevice : kIOReturnBadArgument;
        engine->log(line + " -> " + Hex(status));
        return status;
    }
    engine->m_port = port;
    engine->log(line);
    return kIOReturnSuccess;
}

IOReturn SimAudioEngine::ClientMapMemory(io_connect_t, UInt32 memoryType, mach_vm_address_t* address,
                                         mach_vm_size_t* size, IOOptionBits options) {
    SimAudioEngine* engine = this;
    if (!address || !size)
        return kIOReturnBadArgument;
    std::lock_guard<std::mutex> lock(engine->m_mutex);
    char line[48];
    std::snprintf(line, sizeof line, "map %u 0x%X", memoryType, options);
    // The first failure wins: a planned fault, then termination, then a type without a region. The
    // range check must precede the index into m_regionFds.
    IOReturn status = engine->takeFault(engine->m_mapFaults, memoryType);
    if (!status && engine->m_terminated)
        status = kIOReturnNoDevice;
    if (!status && (memoryType >= engine->m_regionFds.size() || engine->m_regionFds[memoryType] < 0))
        status = kIOReturnBadArgument;
    if (status) {
        engine->log(std::string(line) + " -> " + Hex(status));
        return status;
    }
    const size_t bytes = std::max<size_t>(engine->m_options.regionSizes[memoryType], 1);
    // Nothing is really mapped here and m_mappings gets no entry, so a later unmap of address 0
    // gives kIOReturnBadArgument.
    if (engine->m_mapAtZero[memoryType]) {
        engine->m_mapAtZero[memoryType] = false;
        *address = 0;
        *size = bytes;
        engine->log(std::string(line) + " at 0");
        return kIOReturnSuccess;
    }
    // Read-only is enforced by the memory protection, so a client that writes to such a mapping
    // crashes. No other option changes the mapping.
    const int protection = (options & kIOMapReadOnly) ? PROT_READ : PROT_READ | PROT_WRITE;
    void* mapped = mmap(nullptr, bytes, protection, MAP_SHARED, engine->m_regionFds[memoryType], 0);
    if (mapped == MAP_FAILED) {
        engine->log(std::string(line) + " -> " + Hex(kIOReturnNoMemory));
        return kIOReturnNoMemory;
    }
    *address = reinterpret_cast<mach_vm_address_t>(mapped);
    *size = bytes;
    // Keyed by address, so one region can be mapped several times. The size is stored for the
    // munmap on unmap or close.
    engine->m_mappings[*address] = {memoryType, bytes};
    engine->log(line);
    return kIOReturnSuccess;
}

IOReturn SimAudioEngine::ClientUnmapMemory(io_connect_t, UInt32 memoryType, mach_vm_address_t address) {
    SimAudioEngine* engine = this;
    std::lock_guard<std::mutex> lock(engine->m_mutex);
    auto found = engine->m_mappings.find(address);
    // Address and type must both match a live mapping, so a second unmap of the same address fails
    // instead of reaching munmap.
    if (found == engine->m_mappings.end() || found->second.first != memoryType) {
        engine->log("unmap " + std::to_string(memoryType) + " -> " + Hex(kIOReturnBadArgument));
        return kIOReturnBadArgument;
    }
    munmap(reinterpret_cast<void*>(address), found->second.second);
    engine->m_mappings.erase(found);
    engine->log("unmap " + std::to_string(memoryType));
    return kIOReturnSuccess;
}

// Carries out nothing: the call is recorded and answered by its selector, 0 to 3 with success and
// others with kIOReturnBadArgument. Selector 2 with inputs 1 and -5 and a structure of the words
// 44100 and 2 is logged as "method 2 [1,-5] 8 44100,2".
IOReturn SimAudioEngine::ClientCallMethod(io_connect_t, UInt32 selector, const UInt64* input, UInt32 inputCount,
                                          const void* inputStruct, size_t inputStructSize, UInt64*,
                                          UInt32* outputCount, void*, size_t* outputStructSize) {
    SimAudioEngine* engine = this;
    std::lock_guard<std::mutex> lock(engine->m_mutex);
    std::string line = "method " + std::to_string(selector) + " [";
    for (UInt32 i = 0; input && i < inputCount; ++i)
        line += (i ? "," : "") + std::to_string(SInt64(input[i]));
    line += "] " + std::to_string(inputStruct ? inputStructSize : 0);
    // Contents are logged only up to 64 bytes; a larger structure shows just its size. Whole words
    // are printed, so 10 bytes give two words and the last 2 bytes are left out.
    if (inputStruct && inputStructSize > 0 && inputStructSize <= 64) {
        line += " ";
        const auto* bytes = static_cast<const UInt8*>(inputStruct);
        for (size_t i = 0; i + 4 <= inputStructSize; i += 4) {
            UInt32 word;
            std::memcpy(&word, bytes + i, 4);
            line += (i ? "," : "") + std::to_string(word);
        }
    }
    // No results are produced, so both counts are set to 0 before any return, and the caller does
    // not take its buffers as filled.
    if (outputCount)
        *outputCount = 0;
    if (outputStructSize)
        *outputStructSize = 0;
    if (engine->m_terminated) {
        engine->log(line + " -> " + Hex(kIOReturnNoDevice));
        return kIOReturnNoDevice;
    }
    engine->log(line);
    return selector <= 3 ? kIOReturnSuccess : kIOReturnBadArgument;
}

IOReturn SimAudioEngine::ClientTrap0(io_connect_t, UInt32 index) {
    SimAudioEngine* engine = this;
    std::lock_guard<std::mutex> lock(engine->m_mutex);
    engine->log("trap " + std::to_string(index));
    return engine->m_terminated ? kIOReturnNoDevice : kIOReturnSuccess;
}

}  // namespace sim

// ---- the user client calls: each reaches the service that made the connection ----------
mach_port_t mach_task_self() { return 0x103; }

namespace sim {
io_connect_t SimUserClientService::RegisterConnection(std::weak_ptr<SimUserClientService> service) {
    Connections& c = connections();
    std::lock_guard<std::mutex> lock(c.mutex);
    const io_connect_t handle = c.next++;
    c.open[handle] = Connection{std::move(service), nullptr};
    return handle;
}

// For a service that nobody else needs to hold: the table's reference keeps it alive until the
// connection is closed.
io_connect_t SimUserClientService::RegisterConnection(std::shared_ptr<SimUserClientService> kept) {
    Connections& c = connections();
    std::lock_guard<std::mutex> lock(c.mutex);
    const io_connect_t handle = c.next++;
    c.open[handle] = Connection{kept, kept};
    return handle;
}

void SimUserClientService::ForgetConnection(io_connect_t connect) {
    // The caller (IOServiceClose) still holds the service, so dropping it here never
    // destroys it under its own call.
    std::shared_ptr<SimUserClientService> kept;
    Connections& c = connections();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto found = c.open.find(connect);
    if (found != c.open.end()) {
        // Moved into a local declared before the lock, so the reference is released only after the
        // mutex is unlocked.
        kept = std::move(found->second.kept);
        c.open.erase(found);
    }
}
}  // namespace sim

// The local reference keeps the service alive through ClientClose, even when the table held the
// only other one. The calls below rely on the same pattern.
kern_return_t IOServiceClose(io_connect_t connect) {
    auto service = ServiceOf(connect);
    return service ? service->ClientClose(connect) : kIOReturnBadArgument;
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, UInt32 type, mach_port_t port, uintptr_t reference) {
    auto service = ServiceOf(connect);
    return service ? service->ClientSetNotificationPort(connect, type, port, reference) : kIOReturnBadArgument;
}

kern_return_t IOConnectMapMemory64(io_connect_t connect, UInt32 memoryType, task_port_t, mach_vm_address_t* address,
                                   mach_vm_size_t* size, IOOptionBits options) {
    auto service = ServiceOf(connect);
    return service ? service->ClientMapMemory(connect, memoryType, address, size, options) : kIOReturnBadArgument;
}

kern_return_t IOConnectUnmapMemory64(io_connect_t connect, UInt32 memoryType, task_port_t, mach_vm_address_t address) {
    auto service = ServiceOf(connect);
    return service ? service->ClientUnmapMemory(connect, memoryType, address) : kIOReturnBadArgument;
}

kern_return_t IOConnectCallMethod(io_connect_t connect, UInt32 selector, const UInt64* input, UInt32 inputCount,
                                  const void* inputStruct, size_t inputStructSize, UInt64* output,
                                  UInt32* outputCount, void* outputStruct, size_t* outputStructSize) {
    auto service = ServiceOf(connect);
    return service ? service->ClientCallMethod(connect, selector, input, inputCount, inputStruct, inputStructSize,
                                               output, outputCount, outputStruct, outputStructSize)
                   : kIOReturnBadArgument;
}

kern_return_t IOConnectTrap0(io_connect_t connect, UInt32 index) {
    auto service = ServiceOf(connect);
    return service ? service->ClientTrap0(connect, index) : kIOReturnBadArgument;
}

namespace usbregistry {
// Takes one planned failure without a lock. A failed exchange reloads left and tries again, so two
// threads cannot use the same one. After success left still holds the old count: with 1 planned,
// the counter drops to 0 and this call returns true, the next false.
bool TakeNotificationPortFailure() {
    int left = s_failPortCreate.load();
    while (left > 0 && !s_failPortCreate.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}
}  // namespace usbregistry

}  // namespace platform
