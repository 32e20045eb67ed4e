/*
 * Keeps an in-memory registry of USB and audio entries and answers IOKit-style calls on it. Its
 * nodes come from simulated devices, from engines registered for the machine and from sysfs.
 * Lookups gather matching nodes into iterators, and callers refer to nodes and iterators by number
 * until they release them. One mutex guards the registry and the notification lists; callbacks are
 * posted to a serial queue instead of being called under it, so they can use the registry
 * themselves. Numbered message ports work alongside, with a blocking receive or a source that
 * passes messages to a queue.
 */
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "IOKit.h"
#include "IOKitUserClient.h"
#include "SerialQueue.h"
#include "SimAudioEngine.h"
#include "SimUsb.h"
#include "UsbRegistryInternal.h"

namespace platform {

namespace {

// One registry entry. Parents own their children, and whoever holds the root keeps the tree: the
// registry's lists or, for a while, an iterator or a handle.
struct Node {
    std::vector<std::string> classes;  // the class first, then what it conforms to
    std::map<std::string, IORegistryValue> properties;
    std::vector<std::shared_ptr<Node>> children;
    // Weak, as strong links both ways would form a cycle and never be freed. A parent can
    // therefore be gone while a handle still keeps the child.
    std::vector<std::weak_ptr<Node>> parents;
    std::weak_ptr<sim::SimUsbDevice> device;  // the simulated USB device it belongs to
    bool fromSysfs = false;
    bool machine = false;  // a device of the machine, reached through libusb
    std::weak_ptr<sim::SimUserClientService> engine;  // the simulated service whose entry this is
    std::map<std::string, bool> booleans;
    // Set by TerminateEngine and not cleared again; from then on IOServiceAddInterestNotification
    // refuses the entry.
    bool terminated = false;
};

struct Iterator {
    // A snapshot taken at the lookup: later arrivals do not show up in it, and nodes that have
    // left stay valid here.
    std::vector<std::shared_ptr<Node>> nodes;
    size_t next = 0;
};

// Handles of entries and iterators, and the simulated devices' trees.
struct Registry {
    std::mutex mutex;
    // Entries, iterators and interest notes all draw from this counter, so a number is in one of
    // their maps at most. IOObjectRelease relies on that when it tries the maps in turn.
    UInt32 nextHandle = 0x1000;
    std::map<UInt32, std::shared_ptr<Node>> entries;
    std::map<UInt32, Iterator> iterators;
    std::vector<std::pair<std::shared_ptr<sim::SimUsbDevice>, std::shared_ptr<Node>>> devices;
    std::map<UInt32, std::shared_ptr<Node>> machineDevices;
    std::vector<std::shared_ptr<Node>> engines;  // simulated engines' trees
    UInt32 nextToken = 1;

    // Gives the node a new number on each call, so one node can have several handles at once. Like
    // iterator and entry, it expects the caller to hold the mutex.
    UInt32 handle(std::shared_ptr<Node> node) {
        const UInt32 h = nextHandle++;
        entries[h] = std::move(node);
        return h;
    }
    UInt32 iterator(std::vector<std::shared_ptr<Node>> nodes) {
        const UInt32 h = nextHandle++;
        iterators[h] = Iterator{std::move(nodes), 0};
        return h;
    }
    std::shared_ptr<Node> entry(io_object_t h) {
        auto it = entries.find(h);
        return it == entries.end() ? nullptr : it->second;
    }
};

Registry& registry() {
    // Never deleted, so threads and static destructors that run at exit can still use it.
    static Registry* r = new Registry;
    return *r;
}


// ---- notification bookkeeping (under the registry's mutex) and message ports ----------

// What a notification port's callbacks share: its queue, and whether it still exists. A
// callback runs holding `calling`, so that destroying the port waits for one under way.
struct PortState {
    // Recursive, so that a callback may destroy its own port on the queue's thread without
    // deadlock. It is taken before `mutex`, never the other way round.
    std::recursive_mutex calling;
    std::mutex mutex;
    SerialQueue* queue = nullptr;
    bool alive = true;
};

// Kept until its port is destroyed. The weak port keeps a note from prolonging the port's state.
struct MatchNote {
    std::weak_ptr<PortState> port;
    bool termination;  // told when a service leaves, else when one arrives
    std::string className;
    IOServiceMatchingCallback callback;
    void* refcon;
};

// Lives until its handle is released. When the port or the node is gone first, the weak pointers
// no longer lock and TerminateEngine passes it over.
struct InterestNote {
    std::weak_ptr<PortState> port;
    std::weak_ptr<Node> node;
    IOServiceInterestCallback callback;
    void* refcon;
};

struct Notes {
    std::vector<MatchNote> matching;
    std::map<UInt32, InterestNote> interest;  // by the notification object's handle
    // Counts only what IOObjectRetain added. A handle without an item here has the one reference
    // it was created with.
    std::map<UInt32, int> retains;            // extra references of handles
};
Notes& notes() {  // guarded by the registry's mutex
    static Notes* n = new Notes;
    return *n;
}

// Runs `call` on the port's queue unless the port is gone by then.
void Post(const std::shared_ptr<PortState>& port, std::function<void()> call) {
    // The queue is read under the lock but used after it. A port without a queue drops the call,
    // so the queue must be set before the events that matter.
    SerialQueue* queue;
    {
        std::lock_guard<std::mutex> lock(port->mutex);
        queue = port->alive ? port->queue : nullptr;
    }
    if (!queue)
        return;
    // The lambda owns the port's state, so it outlives IONotificationPortDestroy. Being alive at
    // posting is not enough: the port can go while the call waits in the queue, hence the second
    // look at `alive`. It is made under `calling`, so a destroyer either waits for this call or
    // stops it.
    queue->async([port, call = std::move(call)] {
        std::lock_guard<std::recursive_mutex> calling(port->calling);
        {
            std::lock_guard<std::mutex> lock(port->mutex);
            if (!port->alive)
                return;
        }
        call();
    });
}

// Reuses PortState so that Post gives a message callback the same guarantee: none starts once the
// source has been destroyed.
struct SourceState {
    std::shared_ptr<PortState> port;  // its queue, and whether the source still exists
    MachPortCallback callback;
    void* info;
};

// Held by shared pointer, so a receiver that still waits when MachPortDestroy takes the port out
// of the map has a valid mutex and condition to wake on.
struct MessagePort {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<UInt8>> messages;
    bool dead = false;
    std::shared_ptr<SourceState> source;  // messages go to its callback instead
};
struct MessagePorts {
    std::mutex mutex;
    std::map<mach_port_t, std::shared_ptr<MessagePort>> ports;
    mach_port_t next = 0x2000;
};
MessagePorts& messagePorts() {
    static MessagePorts* p = new MessagePorts;
    return *p;
}
std::shared_ptr<MessagePort> messagePort(mach_port_t port) {
    MessagePorts& p = messagePorts();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto found = p.ports.find(port);
    return found == p.ports.end() ? nullptr : found->second;
}

// In bytes; MachPortSend refuses anything longer.
constexpr size_t kMaxMessage = 4096;


// Looks a handle up and lets go of the registry's mutex before returning. Callers that go on to a
// device or a service use it so as not to hold the registry meanwhile; the shared pointer keeps
// the node alive even if the handle is released.
std::shared_ptr<Node> entryOf(io_object_t handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.entry(handle);
}

bool conforms(const Node& node, const std::string& className) {
    return std::find(node.classes.begin(), node.classes.end(), className) != node.classes.end();
}

std::string sysfsRoot() {
    const char* root = std::getenv("TONEHAVEN_SYSFS");
    // A variable that is set but empty counts as unset.
    return root && *root ? root : "/sys";
}

// Reads the first word of a file as hexadecimal: "1a2b" gives 0x1a2b, that is 6699. At most four
// characters are taken so that the value fits 16 bits, and a missing file or a trailing non-digit
// as in "12g" gives nothing.
std::optional<UInt16> readHex(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.size() > 4)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (*end != 0)
        return std::nullopt;
    return UInt16(value);
}

// The USB devices of the sysfs tree: every entry of bus/usb/devices with idVendor and idProduct.
std::vector<std::shared_ptr<Node>> sysfsDevices() {
    std::vector<std::shared_ptr<Node>> nodes;
    const std::string folder = sysfsRoot() + "/bus/usb/devices";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return nodes;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(dir);
    // readdir gives no fixed order; sorting makes the lookup's results repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto vendor = readHex(folder + "/" + name + "/idVendor");
        const auto product = readHex(folder + "/" + name + "/idProduct");
        // The folder also lists interfaces, such as 1-1:1.0, which have no id files of their own.
        if (!vendor || !product)
            continue;
        auto node = std::make_shared<Node>();
        // IOServiceGetMatchingServices compares against these three names before it reads sysfs at
        // all; a class added here must be added there too.
        node->classes = {"IOUSBDevice", "IOUSBHostDevice", "IOService"};
        node->properties["idVendor"] = int64_t(*vendor);
        node->properties["idProduct"] = int64_t(*product);
        node->properties["sysfs name"] = name;
        node->fromSysfs = true;
        nodes.push_back(node);
    }
    return nodes;
}

// Depth first, with a node before its children. It follows child links without marking visited
// nodes, so the links must not form a loop.
void collect(const std::shared_ptr<Node>& node, const std::string& className, std::vector<std::shared_ptr<Node>>& out) {
    if (conforms(*node, className))
        out.push_back(node);
    for (const auto& child : node->children)
        collect(child, className, out);
}

// The user-client object of a machine's USB interface: requests go through libusb.
class MachineInterface : public IOUSBInterfaceInterface {
public:
    // Holds ids instead of a node or an open device, so the object does not depend on the registry
    // entry it was made from.
    MachineInterface(UInt16 vendor, UInt16 product, UInt8 number) : m_vendor(vendor), m_product(product), m_number(number) {}
    IOReturn GetInterfaceNumber(UInt8* number) override {
        *number = m_number;
        return kIOReturnSuccess;
    }
    IOReturn ControlRequest(UInt8 pipeRef, IOUSBDevRequest* request) override {
        // Pipe 0 is the default control pipe, the one pipe served here.
        if (pipeRef != 0 || !request)
            return kIOReturnBadArgument;
        return UsbControlRequest(m_vendor, m_product, *request);
    }

private:
    UInt16 m_vendor, m_product;
    UInt8 m_number;
};

// The USB device, interface, audio engine and streams of one device, as entries.
std::shared_ptr<Node> usbTree(UInt16 vendor, UInt16 product, UInt8 interfaceNumber, const std::string& engineUid,
                              const std::function<void(Node&)>& mark) {
    auto link = [](const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& child) {
        parent->children.push_back(child);
        child->parents.push_back(parent);
    };
    auto usb = std::make_shared<Node>();
    usb->classes = {"IOUSBDevice", "IOUSBHostDevice", "IOService"};
    // Stored as int64_t because the readers ask the variant for exactly that type; std::get would
    // throw on another.
    usb->properties["idVendor"] = int64_t(vendor);
    usb->properties["idProduct"] = int64_t(product);
    mark(*usb);
    auto interface = std::make_shared<Node>();
    interface->classes = {"IOUSBInterface", "IOUSBHostInterface", "IOService"};
    interface->properties["bInterfaceNumber"] = int64_t(interfaceNumber);
    interface->properties["idVendor"] = int64_t(vendor);
    interface->properties["idProduct"] = int64_t(product);
    mark(*interface);
    link(usb, interface);
    if (!engineUid.empty()) {
        auto engine = std::make_shared<Node>();
        engine->classes = {"IOAudioEngine", "IOService"};
        engine->properties["IOAudioEngineGlobalUniqueID"] = engineUid;
        mark(*engine);
        link(interface, engine);
        for (int64_t direction : {0, 1}) {
            auto stream = std::make_shared<Node>();
            stream->classes = {"IOAudioStream", "IOService"};
            stream->properties["IOAudioStreamDirection"] = direction;
            mark(*stream);
            link(engine, stream);
            link(interface, stream);  // a stream hangs below its engine and its USB interface
        }
    }
    return usb;
}

// Answers from its own copy of the ids, so it goes on answering after the device has left the
// registry.
class DeviceObject : public IOUSBDeviceInterface {
public:
    DeviceObject(UInt16 vendor, UInt16 product) : m_vendor(vendor), m_product(product) {}
    IOReturn GetDeviceVendor(UInt16* vendor) override {
        *vendor = m_vendor;
        return kIOReturnSuccess;
    }
    IOReturn GetDeviceProduct(UInt16* product) override {
        *product = m_product;
        return kIOReturnSuccess;
    }

private:
    UInt16 m_vendor, m_product;
};

}  // namespace

namespace sim {

// The user-client object of a simulated interface: requests go to its device.
class SimUsbInterface : public IOUSBInterfaceInterface {
public:
    // Holds the device weakly: an open interface does not keep an unplugged device alive, and
    // calls then return kIOReturnNoDevice.
    explicit SimUsbInterface(std::weak_ptr<SimUsbDevice> device) : m_device(std::move(device)) {}
    IOReturn GetInterfaceNumber(UInt8* number) override {
        auto d = m_device.lock();
        if (!d)
            return kIOReturnNoDevice;
        std::lock_guard<std::mutex> lock(d->m_mutex);
        if (d->m_failInterfaceNumber)
            return kIOReturnNotResponding;
        *number = d->m_interface;
        return kIOReturnSuccess;
    }
    IOReturn ControlRequest(UInt8 pipeRef, IOUSBDevRequest* request) override {
        auto d = m_device.lock();
        if (!d)
            return kIOReturnNoDevice;
        if (pipeRef != 0 || !request)
            return kIOReturnBadArgument;
        return d->request(*request);
    }

private:
    std::weak_ptr<SimUsbDevice> m_device;
};

std::vector<UsbRequest> SimUsbDevice::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool SimUsbDevice::nativeDsd() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nativeDsd;
}

// Makes the next `times` requests return `status`, after which they are handled normally. With 2,
// the third request is the first to be looked at; 0 cancels what is left.
void SimUsbDevice::failRequests(UInt32 times, IOReturn status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures = times;
    m_failure = status;
}

void SimUsbDevice::failPlugIn(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failPlugIn = fail;
}

bool SimUsbDevice::plugInFails() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failPlugIn;
}

void SimUsbDevice::failInterfaceNumber(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failInterfaceNumber = fail;
}

IOReturn SimUsbDevice::request(const IOUSBDevRequest& r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before any failure is decided, so requests() lists failed and unsupported ones too,
    // in order of arrival.
    m_requests.push_back({r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength});
    if (m_failures > 0) {
        --m_failures;
        return m_failure;
    }
    // The maker's switch: vendor request to the interface, no data.
    if (r.bmRequestType == 0x41 && r.bRequest == 0 && r.wIndex == m_interface && r.wLength == 0 && r.wValue <= 1) {
        m_nativeDsd = r.wValue == 1;
        return kIOReturnSuccess;
    }
    return kIOReturnUnsupported;  // the device stalls what it does not know
}

SimUsb& SimUsb::instance() {
    static SimUsb* usb = new SimUsb;
    return *usb;
}

void SimUsb::reset() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Clears only the simulated USB devices. The machine's devices, the engines and the handles
    // already given out stay.
    r.devices.clear();
}

std::shared_ptr<SimUsbDevice> SimUsb::addDevice(UInt16 vendor, UInt16 product, const std::string& engineUid,
                                                UInt8 interfaceNumber) {
    auto device = std::make_shared<SimUsbDevice>();
    device->m_vendor = vendor;
    device->m_product = product;
    device->m_interface = interfaceNumber;
    // The tree is built before the mutex is taken, so a lookup finds either the whole of it or
    // nothing. Its nodes point to the device weakly; the registry's list holds it until
    // removeDevice.
    auto usb = usbTree(vendor, product, interfaceNumber, engineUid, [&](Node& n) { n.device = device; });
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.push_back({device, usb});
    return device;
}

// Lookups no longer find the device, but handles given out earlier keep their nodes. Such a node
// can still open the device for as long as someone else holds the shared pointer; after that,
// opening gives kIOReturnNoDevice.
void SimUsb::removeDevice(const std::shared_ptr<SimUsbDevice>& device) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.erase(std::remove_if(r.devices.begin(), r.devices.end(),
                                   [&](const auto& d) { return d.first == device; }),
                    r.devices.end());
}

}  // namespace sim

// ---- the calls ----------------------------------------------------------------------
kern_return_t IOServiceGetMatchingServices(const std::string& className, io_iterator_t* iterator) {
    if (!iterator)
        return kIOReturnBadArgument;
    std::vector<std::shared_ptr<Node>> found;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& d : r.devices)
        collect(d.second, className, found);
    for (const auto& d : r.machineDevices)
        collect(d.second, className, found);
    for (const auto& e : r.engines)
        collect(e, className, found);
    // Sysfs nodes are made anew on each lookup and have no children, so other class names can skip
    // reading the folders.
    if (className == "IOUSBDevice" || className == "IOUSBHostDevice" || className == "IOService")
        for (const auto& node : sysfsDevices())
            found.push_back(node);
    *iterator = r.iterator(std::move(found));
    return KERN_SUCCESS;
}

// Reports just the services present now. It takes no callback, so later arrivals are not told.
kern_return_t IOServiceAddMatchingNotification(const std::string& notificationType, const std::string& className,
                                               io_iterator_t* iterator) {
    if (notificationType != kIOFirstMatchNotification)
        return kIOReturnUnsupported;
    return IOServiceGetMatchingServices(className, iterator);
}

// Each call makes a new handle, which the caller must release separately from the iterator. The
// null result means the end as well as an unknown iterator, and loops such as the one in
// UsbDevicePresent stop on it.
io_object_t IOIteratorNext(io_iterator_t iterator) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.iterators.find(iterator);
    if (it == r.iterators.end() || it->second.next >= it->second.nodes.size())
        return IO_OBJECT_NULL;
    return r.handle(it->second.nodes[it->second.next++]);
}

// Extra references go first. After two IOObjectRetain calls the count is 2: the first release
// makes it 1, the second removes the count, and the third erases the handle itself. Erasing an
// interest note's handle is also what ends that interest.
kern_return_t IOObjectRelease(io_object_t object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto retained = notes().retains.find(object);
    if (retained != notes().retains.end()) {
        if (--retained->second == 0)
            notes().retains.erase(retained);
        return KERN_SUCCESS;
    }
    if (r.entries.erase(object) || r.iterators.erase(object) || notes().interest.erase(object))
        return KERN_SUCCESS;
    return kIOReturnBadArgument;
}

bool IOObjectConformsTo(io_object_t object, const std::string& className) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto node = r.entry(object);
    return node && conforms(*node, className);
}

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const std::string& plane,
                                              io_iterator_t* iterator) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto node = r.entry(entry);
    if (!node || !iterator || plane != kIOServicePlane)
        return kIOReturnBadArgument;
    *iterator = r.iterator(node->children);
    return KERN_SUCCESS;
}

// Skips parents that no longer exist. After an engine has been terminated, for example, a kept
// handle can still reach its node while the tree above it has been freed, and the iterator is then
// empty.
kern_return_t IORegistryEntryGetParentIterator(io_registry_entry_t entry, const std::string& plane,
                                               io_iterator_t* iterator) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto node = r.entry(entry);
    if (!node || !iterator || plane != kIOServicePlane)
        return kIOReturnBadArgument;
    std::vector<std::shared_ptr<Node>> parents;
    for (const auto& p : node->parents)
        if (auto parent = p.lock())
            parents.push_back(parent);
    *iterator = r.iterator(std::move(parents));
    return KERN_SUCCESS;
}

// Returns a copy, so the value stays valid after the handle is released. An unknown entry and a
// missing key look the same to the caller.
std::optional<IORegistryValue> IORegistryEntryGetProperty(io_registry_entry_t entry, const std::string& key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto node = r.entry(entry);
    if (!node)
        return std::nullopt;
    auto it = node->properties.find(key);
    if (it == node->properties.end())
        return std::nullopt;
    return it->second;
}

IOReturn IOCreateUSBDeviceInterface(io_service_t service, std::unique_ptr<IOUSBDeviceInterface>* device) {
    const std::shared_ptr<Node> node = entryOf(service);
    if (!node || !device || !conforms(*node, "IOUSBDevice"))
        return kIOReturnBadArgument;
    // The simulated device's set failure comes before anything else. Nodes from sysfs or the
    // machine have no simulated device and go on to their ids; nodes made by AddEngine and
    // AddDriverService carry none of the three marks and are turned down here.
    if (auto sim = node->device.lock()) {
        if (sim->plugInFails())
            return kIOReturnError;
    } else if (!node->fromSysfs && !node->machine) {
        return kIOReturnNoDevice;  // the simulated device went away
    }
    const auto vendor = std::get_if<int64_t>(&node->properties["idVendor"]);
    const auto product = std::get_if<int64_t>(&node->properties["idProduct"]);
    if (!vendor || !product)
        return kIOReturnError;
    *device = std::make_unique<DeviceObject>(UInt16(*vendor), UInt16(*product));
    return kIOReturnSuccess;
}

IOReturn IOCreateUSBInterfaceInterface(io_service_t service, std::unique_ptr<IOUSBInterfaceInterface>* interface) {
    const std::shared_ptr<Node> node = entryOf(service);
    if (!node || !interface || !conforms(*node, "IOUSBInterface"))
        return kIOReturnBadArgument;
    // Decided before the simulated device is asked for, since the machine's nodes have none and
    // would otherwise be reported as gone.
    if (node->machine) {
        *interface = std::make_unique<MachineInterface>(UInt16(std::get<int64_t>(node->properties["idVendor"])),
                                                        UInt16(std::get<int64_t>(node->properties["idProduct"])),
                                                        UInt8(std::get<int64_t>(node->properties["bInterfaceNumber"])));
        return kIOReturnSuccess;
    }
    auto sim = node->device.lock();
    if (!sim)
        return kIOReturnNoDevice;
    if (sim->plugInFails())
        return kIOReturnError;
    *interface = std::make_unique<sim::SimUsbInterface>(sim);
    return kIOReturnSuccess;
}

// Makes the machine's device visible to lookups until its token is handed to
// UnregisterUsbAudioEngine. Tokens count from 1 and are separate from the object handles, so
// IOObjectRelease must not be given one.
UInt32 RegisterUsbAudioEngine(UInt16 vendor, UInt16 product, UInt8 interfaceNumber, const std::string& engineUid) {
    auto usb = usbTree(vendor, product, interfaceNumber, engineUid, [](Node& n) { n.machine = true; });
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const UInt32 token = r.nextToken++;
    r.machineDevices[token] = usb;
    return token;
}

// An unknown token changes nothing. Handles that callers still hold keep their nodes, though not
// necessarily the tree above them.
void UnregisterUsbAudioEngine(UInt32 token) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.machineDevices.erase(token);
}

bool UsbDevicePresent(UInt16 vendor, UInt16 product) {
    io_iterator_t iterator = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices("IOUSBDevice", &iterator) != KERN_SUCCESS)
        return false;
    bool found = false;
    while (io_object_t service = IOIteratorNext(iterator)) {
        const auto v = IORegistryEntryGetProperty(service, "idVendor");
        const auto p = IORegistryEntryGetProperty(service, "idProduct");
        // Released before the comparison, so that the early break leaves no handle behind; v and p
        // are copies and remain valid.
        IOObjectRelease(service);
        // Some device nodes carry no ids, such as those AddEngine makes, so both must be checked
        // before they are read.
        if (v && p && std::get<int64_t>(*v) == vendor && std::get<int64_t>(*p) == product) {
            found = true;
            break;
        }
    }
    IOObjectRelease(iterator);
    return found;
}

// ---- notification ports, interest, user clients and message ports ----------------------
struct IONotificationPort {
    std::shared_ptr<PortState> state = std::make_shared<PortState>();
};

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
    if (usbregistry::TakeNotificationPortFailure())
        return nullptr;
    return new IONotificationPort;
}

void IONotificationPortDestroy(IONotificationPortRef port) {
    if (!port)
        return;
    {
        // Waits here for a callback under way, unless this is that callback's own thread. Once
        // `alive` is false, calls still in the queue return without running, so the refcon can be
        // freed after this function.
        std::lock_guard<std::recursive_mutex> calling(port->state->calling);
        std::lock_guard<std::mutex> lock(port->state->mutex);
        port->state->alive = false;
    }
    {
        // Taken only after the port's locks are released: TellMatching locks the registry first
        // and the port's mutex second, and the opposite order here could deadlock.
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto& matching = notes().matching;
        matching.erase(std::remove_if(matching.begin(), matching.end(),
                                      [&](const MatchNote& n) { return n.port.lock() == port->state; }),
                       matching.end());
    }
    delete port;
}

void IONotificationPortSetDispatchQueue(IONotificationPortRef port, SerialQueue* queue) {
    if (!port)
        return;
    std::lock_guard<std::mutex> lock(port->state->mutex);
    // Applies to calls posted from now on; those already posted stay on the earlier queue. A null
    // queue makes Post drop them.
    port->state->queue = queue;
}

// Fills the iterator with the services present now and records a note for later events.
// TellMatching does not look at this iterator, so events are told whether or not the caller has
// run through it.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* notificationType,
                                               const std::string& className, IOServiceMatchingCallback callback,
                                               void* refcon, io_iterator_t* iterator) {
    if (!port || !notificationType || !callback || !iterator)
        return kIOReturnBadArgument;
    const std::string type = notificationType;
    const bool termination = type == kIOTerminatedNotification;
    if (!termination && type != kIOFirstPublishNotification && type != kIOFirstMatchNotification &&
        type != kIOPublishNotification)
        return kIOReturnBadArgument;
    // The lock ends with this branch. The mutex is not recursive, and both the lookup in the other
    // branch and the note below take it themselves.
    if (termination) {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        *iterator = r.iterator({});  // nothing has left yet
    } else if (IOServiceGetMatchingServices(className, iterator) != KERN_SUCCESS) {
        return kIOReturnError;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    notes().matching.push_back({port->state, termination, className, callback, refcon});
    return KERN_SUCCESS;
}

// Asks to be told when this one entry terminates; general interest is the only type accepted. The
// handle returned stands for the note, and releasing it cancels the interest.
kern_return_t IOServiceAddInterestNotification(IONotificationPortRef port, io_service_t service,
                                               const char* interestType, IOServiceInterestCallback callback,
                                               void* refcon, io_object_t* notification) {
    if (!port || !interestType || std::string(interestType) != kIOGeneralInterest || !callback || !notification)
        return kIOReturnBadArgument;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto node = r.entry(service);
    if (!node)
        return kIOReturnBadArgument;
    // Termination is announced once, so a note added now would never be called.
    if (node->terminated)
        return kIOReturnNoDevice;
    const UInt32 handle = r.nextHandle++;
    notes().interest[handle] = {port->state, node, callback, refcon};
    *notification = handle;
    return KERN_SUCCESS;
}

// Works for entries, iterators and interest notes alike. The count starts at 0 on first use, and
// each call here needs one more IOObjectRelease.
kern_return_t IOObjectRetain(io_object_t object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.entries.count(object) && !r.iterators.count(object) && !notes().interest.count(object))
        return kIOReturnBadArgument;
    ++notes().retains[object];
    return KERN_SUCCESS;
}

// Compares the nodes, not the numbers, as two lookups give different handles for one entry. Two
// unknown handles are not equal.
bool IOObjectIsEqualTo(io_object_t a, io_object_t b) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto x = r.entry(a);
    return x && x == r.entry(b);
}

std::optional<bool> IORegistryEntryGetBoolean(io_registry_entry_t entry, const std::string& key) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto node = r.entry(entry);
    if (!node)
        return std::nullopt;
    auto found = node->booleans.find(key);
    if (found == node->booleans.end())
        return std::nullopt;
    return found->second;
}

// Opens the user client of the service behind the entry. Entries without one, such as USB devices
// and streams, and those whose service has been destroyed give kIOReturnUnsupported. The
// registry's mutex is free by the time Open is called.
kern_return_t IOServiceOpen(io_service_t service, task_port_t, UInt32 type, io_connect_t* connect) {
    if (!connect)
        return kIOReturnBadArgument;
    const std::shared_ptr<Node> node = entryOf(service);
    if (!node)
        return kIOReturnBadArgument;
    auto provider = node->engine.lock();
    if (!provider)
        return kIOReturnUnsupported;
    return provider->Open(type, connect);
}

mach_port_t MachPortCreate() {
    MessagePorts& p = messagePorts();
    std::lock_guard<std::mutex> lock(p.mutex);
    const mach_port_t port = p.next++;
    p.ports[port] = std::make_shared<MessagePort>();
    return port;
}

// Takes the port out of the map first, so that no new caller finds it, then marks it dead for
// those who already hold it. All waiting receivers wake and return false, and unread messages are
// dropped.
void MachPortDestroy(mach_port_t port) {
    std::shared_ptr<MessagePort> state;
    {
        MessagePorts& p = messagePorts();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto found = p.ports.find(port);
        if (found == p.ports.end())
            return;
        state = found->second;
        p.ports.erase(found);
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->dead = true;
    state->messages.clear();
    state->wake.notify_all();
}

// Delivers a copy of the message, either to the source's callback or to the list MachPortReceive
// reads. A size of 0 is allowed, and then the message may be null.
kern_return_t MachPortSend(mach_port_t port, const void* message, size_t size) {
    auto state = messagePort(port);
    if (!state)
        return kIOReturnNotOpen;
    if ((!message && size) || size > kMaxMessage)
        return kIOReturnBadArgument;
    std::lock_guard<std::mutex> lock(state->mutex);
    // The port can be destroyed between the lookup and this lock.
    if (state->dead)
        return kIOReturnNotOpen;
    const auto* bytes = static_cast<const UInt8*>(message);
    if (state->source) {
        std::shared_ptr<SourceState> source = state->source;
        // Copied, since the callback runs later, when the caller's buffer may be gone. The
        // callback's pointer is valid only until it returns.
        Post(source->port, [source, copy = std::vector<UInt8>(bytes, bytes + size)] {
            source->callback(source->info, copy.data(), copy.size());
        });
        return KERN_SUCCESS;
    }
    state->messages.emplace_back(bytes, bytes + size);
    state->wake.notify_one();
    return KERN_SUCCESS;
}

// A negative timeout waits without limit, 0 only looks, and a positive one waits that many
// milliseconds. False stands for a timeout, an unknown port or one destroyed during the wait;
// `message` is then untouched.
bool MachPortReceive(mach_port_t port, std::vector<UInt8>& message, int timeoutMs) {
    auto state = messagePort(port);
    if (!state)
        return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    // Checked again after each wake, so a spurious one, or a message already taken by another
    // receiver, does not end the wait.
    auto ready = [&] { return state->dead || !state->messages.empty(); };
    if (timeoutMs < 0)
        state->wake.wait(lock, ready);
    else if (!state->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (state->dead)
        return false;
    message = std::move(state->messages.front());
    state->messages.pop_front();
    return true;
}

struct MachPortSource {
    mach_port_t port;
    std::shared_ptr<SourceState> state;
};

// Attaches a callback to a port, one source at a time: a second is refused with null until the
// first is destroyed. From then on messages go to the callback on `queue`, which must outlive the
// source's use of it.
MachPortSource* MachPortSourceCreate(mach_port_t port, SerialQueue* queue, MachPortCallback callback, void* info) {
    auto state = messagePort(port);
    if (!state || !queue || !callback)
        return nullptr;
    auto source = std::make_shared<SourceState>();
    source->port = std::make_shared<PortState>();
    source->port->queue = queue;
    source->callback = callback;
    source->info = info;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->dead || state->source)
        return nullptr;
    state->source = source;
    return new MachPortSource{port, source};
}

void MachPortSourceDestroy(MachPortSource* source) {
    if (!source)
        return;
    {
        // The same steps as in IONotificationPortDestroy: a running callback is waited for and
        // waiting ones are cancelled, so `info` can be freed afterwards.
        std::lock_guard<std::recursive_mutex> calling(source->state->port->calling);
        std::lock_guard<std::mutex> lock(source->state->port->mutex);
        source->state->port->alive = false;
    }
    if (auto state = messagePort(source->port)) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Compared first, so that only this source is detached. The port itself stays open, and
        // new messages collect for MachPortReceive again.
        if (state->source == source->state)
            state->source.reset();
    }
    delete source;
}

namespace usbregistry {

namespace {
// Compares by address, so it finds this very node and not one with equal contents.
bool Contains(const std::shared_ptr<Node>& tree, const std::shared_ptr<Node>& node) {
    if (tree == node)
        return true;
    for (const auto& child : tree->children)
        if (Contains(child, node))
            return true;
    return false;
}

// Takes the tree that holds the entry out of the registry: it is no longer matched.
void EraseEngine(Registry& r, const std::shared_ptr<Node>& node) {
    r.engines.erase(std::remove_if(r.engines.begin(), r.engines.end(),
                                   [&](const std::shared_ptr<Node>& usb) { return Contains(usb, node); }),
                    r.engines.end());
}

// Tells the matching notifications of the entry's classes (publication or termination).
void TellMatching(Registry& r, const std::shared_ptr<Node>& node, bool termination) {
    for (const MatchNote& note : notes().matching) {
        auto port = note.port.lock();
        if (!port || note.termination != termination || !conforms(*node, note.className))
            continue;
        // Each note gets its own iterator, as sharing one would let the first callback use up the
        // entry. The lambda releases it after the callback, so a callback must not release it, and
        // must retain it if it wants to keep it.
        const io_iterator_t iterator = r.iterator({node});
        Post(port, [note, iterator] {
            note.callback(note.refcon, iterator);
            IOObjectRelease(iterator);
        });
    }
}

void Link(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& child) {
    parent->children.push_back(child);
    child->parents.push_back(parent);
}
}  // namespace

// Publishes an engine below a new USB device and interface, with two streams. The result is the
// engine's node with its type hidden; TerminateEngine and RemoveEngine cast it back, so they must
// be given only what this function or AddDriverService returned.
std::shared_ptr<void> AddEngine(const std::shared_ptr<sim::SimAudioEngine>& engine, const std::string& className,
                                const std::map<std::string, IORegistryValue>& properties,
                                const std::map<std::string, bool>& booleans) {
    auto usb = std::make_shared<Node>();
    usb->classes = {"IOUSBDevice", "IOUSBHostDevice", "IOService"};
    auto interface = std::make_shared<Node>();
    interface->classes = {"IOUSBInterface", "IOUSBHostInterface", "IOService"};
    Link(usb, interface);
    auto node = std::make_shared<Node>();
    node->classes = {className, "IOAudioEngine", "IOService"};
    node->properties = properties;
    node->booleans = booleans;
    // Held weakly, so the registry does not keep the engine alive; IOServiceOpen fails once it is
    // gone.
    node->engine = engine;
    Link(interface, node);
    for (int64_t direction : {0, 1}) {
        auto stream = std::make_shared<Node>();
        stream->classes = {"IOAudioStream", "IOService"};
        stream->properties["IOAudioStreamDirection"] = direction;
        stream->properties["IOAudioStreamStartingChannel"] = int64_t(1);
        Link(node, stream);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.engines.push_back(usb);
    // Announced under the same lock as the insertion, so no other thread can remove the entry in
    // between. Only the engine's node is announced, not the device, interface or streams around
    // it.
    TellMatching(r, node, false);
    return node;
}

std::shared_ptr<void> AddDriverService(const std::shared_ptr<sim::SimUserClientService>& service,
                                       const std::string& className,
                                       const std::map<std::string, IORegistryValue>& usbProperties) {
    auto usb = std::make_shared<Node>();
    usb->classes = {"IOUSBDevice", "IOUSBHostDevice", "IOService"};
    usb->properties = usbProperties;
    auto interface = std::make_shared<Node>();
    interface->classes = {"IOUSBInterface", "IOUSBHostInterface", "IOService"};
    Link(usb, interface);
    auto driver = std::make_shared<Node>();
    driver->classes = {"IOService"};
    // A plain service sits between the interface and the published one, so a walk up from the
    // service needs two steps to reach the interface, where an engine from AddEngine needs one.
    Link(interface, driver);
    auto node = std::make_shared<Node>();
    node->classes = {className, "IOService"};
    node->engine = service;
    Link(driver, node);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.engines.push_back(usb);
    TellMatching(r, node, false);
    return node;
}

// Announces the end of a service: first to those interested in this entry, then to the termination
// notes of its classes. The caller's pointer and the new handles keep the node valid for the
// callbacks although its tree has left the registry.
void TerminateEngine(const std::shared_ptr<void>& entry) {
    auto node = std::static_pointer_cast<Node>(entry);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    node->terminated = true;
    for (auto& [handle, note] : notes().interest) {
        auto port = note.port.lock();
        if (!port || note.node.lock() != node)
            continue;
        const io_service_t service = r.handle(node);
        // Each callback gets its own handle, released right after it returns. The note is copied,
        // so releasing the notification meanwhile does not leave the queued call with a dangling
        // reference.
        Post(port, [note = note, service] {
            note.callback(note.refcon, service, kIOMessageServiceIsTerminated, nullptr);
            IOObjectRelease(service);
        });
    }
    EraseEngine(r, node);
    TellMatching(r, node, true);
}

// Takes the tree out without telling anyone and without marking the node terminated, unlike
// TerminateEngine. After that function has run it finds nothing to remove, which does no harm.
void RemoveEngine(const std::shared_ptr<void>& entry) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    EraseEngine(r, std::static_pointer_cast<Node>(entry));
}

}  // namespace usbregistry

}  // namespace platform
