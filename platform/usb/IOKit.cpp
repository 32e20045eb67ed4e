#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "IOKit.h"
#include "SimUsb.h"

namespace platform {

namespace {

struct Node {
    std::vector<std::string> classes;  // the class first, then what it conforms to
    std::map<std::string, IORegistryValue> properties;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<std::weak_ptr<Node>> parents;
    std::weak_ptr<sim::SimUsbDevice> device;  // the simulated USB device it belongs to
    bool fromSysfs = false;
    bool machine = false;  // a device of the machine, reached through libusb
};

struct Iterator {
    std::vector<std::shared_ptr<Node>> nodes;
    size_t next = 0;
};

// Handles of entries and iterators, and the simulated devices' trees.
struct Registry {
    std::mutex mutex;
    UInt32 nextHandle = 0x1000;
    std::map<UInt32, std::shared_ptr<Node>> entries;
    std::map<UInt32, Iterator> iterators;
    std::vector<std::pair<std::shared_ptr<sim::SimUsbDevice>, std::shared_ptr<Node>>> devices;
    std::map<UInt32, std::shared_ptr<Node>> machineDevices;
    UInt32 nextToken = 1;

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
    static Registry* r = new Registry;
    return *r;
}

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
    return root && *root ? root : "/sys";
}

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
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto vendor = readHex(folder + "/" + name + "/idVendor");
        const auto product = readHex(folder + "/" + name + "/idProduct");
        if (!vendor || !product)
            continue;
        auto node = std::make_shared<Node>();
        node->classes = {"IOUSBDevice", "IOUSBHostDevice", "IOService"};
        node->properties["idVendor"] = int64_t(*vendor);
        node->properties["idProduct"] = int64_t(*product);
        node->properties["sysfs name"] = name;
        node->fromSysfs = true;
        nodes.push_back(node);
    }
    return nodes;
}

void collect(const std::shared_ptr<Node>& node, const std::string& className, std::vector<std::shared_ptr<Node>>& out) {
    if (conforms(*node, className))
        out.push_back(node);
    for (const auto& child : node->children)
        collect(child, className, out);
}

// The user-client object of a machine's USB interface: requests go through libusb.
class MachineInterface : public IOUSBInterfaceInterface {
public:
    MachineInterface(UInt16 vendor, UInt16 product, UInt8 number) : m_vendor(vendor), m_product(product), m_number(number) {}
    IOReturn GetInterfaceNumber(UInt8* number) override {
        *number = m_number;
        return kIOReturnSuccess;
    }
    IOReturn ControlRequest(UInt8 pipeRef, IOUSBDevRequest* request) override {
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
    r.devices.clear();
}

std::shared_ptr<SimUsbDevice> SimUsb::addDevice(UInt16 vendor, UInt16 product, const std::string& engineUid,
                                                UInt8 interfaceNumber) {
    auto device = std::make_shared<SimUsbDevice>();
    device->m_vendor = vendor;
    device->m_product = product;
    device->m_interface = interfaceNumber;
    auto usb = usbTree(vendor, product, interfaceNumber, engineUid, [&](Node& n) { n.device = device; });
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.devices.push_back({device, usb});
    return device;
}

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
    if (className == "IOUSBDevice" || className == "IOUSBHostDevice" || className == "IOService")
        for (const auto& node : sysfsDevices())
            found.push_back(node);
    *iterator = r.iterator(std::move(found));
    return KERN_SUCCESS;
}

kern_return_t IOServiceAddMatchingNotification(const std::string& notificationType, const std::string& className,
                                               io_iterator_t* iterator) {
    if (notificationType != kIOFirstMatchNotification)
        return kIOReturnUnsupported;
    return IOServiceGetMatchingServices(className, iterator);
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.iterators.find(iterator);
    if (it == r.iterators.end() || it->second.next >= it->second.nodes.size())
        return IO_OBJECT_NULL;
    return r.handle(it->second.nodes[it->second.next++]);
}

kern_return_t IOObjectRelease(io_object_t object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.entries.erase(object) || r.iterators.erase(object))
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

UInt32 RegisterUsbAudioEngine(UInt16 vendor, UInt16 product, UInt8 interfaceNumber, const std::string& engineUid) {
    auto usb = usbTree(vendor, product, interfaceNumber, engineUid, [](Node& n) { n.machine = true; });
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const UInt32 token = r.nextToken++;
    r.machineDevices[token] = usb;
    return token;
}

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
        IOObjectRelease(service);
        if (v && p && std::get<int64_t>(*v) == vendor && std::get<int64_t>(*p) == product) {
            found = true;
            break;
        }
    }
    IOObjectRelease(iterator);
    return found;
}

}  // namespace platform
