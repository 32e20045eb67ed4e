/*
 * Ties the lifetime of a user-client connection to the service handle it was opened on: assignment
 * and destruction close the connection first and then drop the service reference. Calls on the
 * connection need OpenConnection to have succeeded, and mapping, methods and traps also stop once
 * the service is marked terminated. Property reads go through static helpers that take a raw
 * handle, so the registry walks can test entries without wrapping them. The walks draw entries
 * from the iterator class and release the ones they reject, so the caller owns just the entry
 * returned.
 */
#include "ItfAudioPlugIn_IOKitObject.h"

#include <deque>
#include <variant>

using namespace platform;

namespace {
// Gives nothing for a missing property and for one that is not an integer, so the callers can
// leave their output value untouched in both cases.
std::optional<SInt64> Number(io_object_t object, const std::string& key) {
    const auto value = IORegistryEntryGetProperty(object, key);
    if (!value)
        return std::nullopt;
    if (const auto* number = std::get_if<int64_t>(&*value))
        return *number;
    return std::nullopt;
}
}  // namespace

// The reference passes to this object, which later releases it; a caller that goes on using the
// handle needs a reference of its own.
ItfAudioPlugIn_IOKitObject::ItfAudioPlugIn_IOKitObject(io_object_t object) : m_object(object) {}

ItfAudioPlugIn_IOKitObject::~ItfAudioPlugIn_IOKitObject() {
    CloseConnection();
    Release();
}

// The old reference is dropped before the new handle is stored, so the caller must hand over a
// fresh reference even when it assigns the handle already held.
ItfAudioPlugIn_IOKitObject& ItfAudioPlugIn_IOKitObject::operator=(io_object_t object) {
    CloseConnection();
    Release();
    m_object = object;
    // Clears the termination mark left by the previous service; otherwise MapMemory, CallMethod
    // and CallTrap would refuse the new one.
    m_alive = true;
    return *this;
}

void ItfAudioPlugIn_IOKitObject::Retain() {
    if (m_object)
        IOObjectRetain(m_object);
}

// Zeroing the handle makes a second call do nothing. References handed out by CopyObject are not
// covered here and stay with their receivers.
void ItfAudioPlugIn_IOKitObject::Release() {
    if (m_object)
        IOObjectRelease(m_object);
    m_object = 0;
}

io_object_t ItfAudioPlugIn_IOKitObject::CopyObject() {
    Retain();
    return m_object;
}

bool ItfAudioPlugIn_IOKitObject::IsEqualTo(io_object_t other) const { return IOObjectIsEqualTo(m_object, other); }
bool ItfAudioPlugIn_IOKitObject::ConformsTo(const std::string& className) const {
    return IOObjectConformsTo(m_object, className);
}

// Success in getting the parent iterator is the whole test; the parents are never read, so the
// iterator is released at once.
bool ItfAudioPlugIn_IOKitObject::TestForLiveness(io_object_t object) {
    io_iterator_t parents = 0;
    if (IORegistryEntryGetParentIterator(object, kIOServicePlane, &parents) != KERN_SUCCESS)
        return false;
    IOObjectRelease(parents);
    return true;
}

// Booleans have a separate accessor from the other values, so both are asked before the key counts
// as absent.
bool ItfAudioPlugIn_IOKitObject::HasProperty(const std::string& key) const {
    return IORegistryEntryGetProperty(m_object, key).has_value() || IORegistryEntryGetBoolean(m_object, key).has_value();
}
bool ItfAudioPlugIn_IOKitObject::CopyProperty_bool(const std::string& key, bool& value) const {
    return CopyProperty_bool(m_object, key, value);
}
bool ItfAudioPlugIn_IOKitObject::CopyProperty_SInt32(const std::string& key, SInt32& value) const {
    return CopyProperty_SInt32(m_object, key, value);
}
bool ItfAudioPlugIn_IOKitObject::CopyProperty_UInt32(const std::string& key, UInt32& value) const {
    return CopyProperty_UInt32(m_object, key, value);
}
// The registry number is signed, so a stored -1 reads as 18446744073709551615.
bool ItfAudioPlugIn_IOKitObject::CopyProperty_UInt64(const std::string& key, UInt64& value) const {
    const auto number = Number(m_object, key);
    if (number)
        value = UInt64(*number);
    return number.has_value();
}
bool ItfAudioPlugIn_IOKitObject::CopyProperty_CFString(const std::string& key, CFStringRef& value) const {
    return CopyProperty_CFString(m_object, key, value);
}

// Tries a real boolean first and falls back to a number, where 2 gives true and 0 gives false.
// Text gives no result.
bool ItfAudioPlugIn_IOKitObject::CopyProperty_bool(io_object_t object, const std::string& key, bool& value) {
    if (const auto boolean = IORegistryEntryGetBoolean(object, key)) {
        value = *boolean;
        return true;
    }
    const auto number = Number(object, key);
    if (number)
        value = *number != 0;
    return number.has_value();
}

bool ItfAudioPlugIn_IOKitObject::CopyProperty_SInt32(io_object_t object, const std::string& key, SInt32& value) {
    const auto number = Number(object, key);
    if (number)
        value = SInt32(*number);
    return number.has_value();
}

// Keeps the low 32 bits: 4294967301 reads as 5, and -1 as 4294967295.
bool ItfAudioPlugIn_IOKitObject::CopyProperty_UInt32(io_object_t object, const std::string& key, UInt32& value) {
    const auto number = Number(object, key);
    if (number)
        value = UInt32(*number);
    return number.has_value();
}

bool ItfAudioPlugIn_IOKitObject::CopyProperty_CFString(io_object_t object, const std::string& key, CFStringRef& value) {
    // Held in a local because the text pointer below points into it.
    const auto property = IORegistryEntryGetProperty(object, key);
    const auto* text = property ? std::get_if<std::string>(&*property) : nullptr;
    if (!text)
        return false;
    value = CFStringCreateWithUtf8(*text);
    return true;
}

io_object_t ItfAudioPlugIn_IOKitObject::CopyMatchingObjectWithPropertyValue(const std::string& className,
                                                                            const std::string& key,
                                                                            const std::string& value) {
    // An empty class or key ends the search before it starts, while an empty value is a legal text
    // to compare with.
    if (className.empty() || key.empty())
        return 0;
    ItfAudioPlugIn_IOKitIterator services(className);
    while (io_object_t service = services.Next()) {
        const auto property = IORegistryEntryGetProperty(service, key);
        const auto* text = property ? std::get_if<std::string>(&*property) : nullptr;
        if (text && *text == value)
            return service;
        IOObjectRelease(service);
    }
    return 0;
}

// Both properties must exist as numbers: a child lacking one is passed over even when the wanted
// value is 0, since a and b count only after a successful read.
io_object_t ItfAudioPlugIn_IOKitObject::CopyChildWithIntegerPropertyValues(io_object_t parent, const std::string& key1,
                                                                           UInt32 value1, const std::string& key2,
                                                                           UInt32 value2) {
    ItfAudioPlugIn_IOKitIterator children(parent, kIOServicePlane, true);
    while (io_object_t child = children.Next()) {
        UInt32 a = 0, b = 0;
        if (CopyProperty_UInt32(child, key1, a) && CopyProperty_UInt32(child, key2, b) && a == value1 && b == value2)
            return child;
        IOObjectRelease(child);
    }
    return 0;
}

// Breadth-first search in which the queue owns a reference to each entry; the starting object
// itself is not tested. With parents A and B, and C above A, a failing A queues C behind B. If B
// then conforms, it is kept for the caller and C is merely released.
io_object_t ItfAudioPlugIn_IOKitObject::CopyParentByClassName(io_object_t object, const std::string& className,
                                                              const std::string& plane) {
    // Up the tree, nearest parents first.
    std::deque<io_object_t> pending;
    ItfAudioPlugIn_IOKitIterator first(object, plane, false);
    while (io_object_t parent = first.Next())
        pending.push_back(parent);
    io_object_t found = 0;
    // Runs on after a match so that the entries still queued get released.
    while (!pending.empty()) {
        const io_object_t entry = pending.front();
        pending.pop_front();
        if (!found && IOObjectConformsTo(entry, className)) {
            found = entry;
            // Skips the release below, as this reference goes to the caller.
            continue;
        }
        if (!found) {
            ItfAudioPlugIn_IOKitIterator up(entry, plane, false);
            while (io_object_t parent = up.Next())
                pending.push_back(parent);
        }
        IOObjectRelease(entry);
    }
    return found;
}

// Does nothing when a connection is already open, so a different type takes effect only after
// CloseConnection. A failed open throws and leaves the object unconnected.
void ItfAudioPlugIn_IOKitObject::OpenConnection(UInt32 type) {
    if (m_connection || !m_object)
        return;
    io_connect_t connection = 0;
    const kern_return_t status = IOServiceOpen(m_object, mach_task_self(), type, &connection);
    if (status != KERN_SUCCESS)
        throw CAException(status);
    m_connection = connection;
}

void ItfAudioPlugIn_IOKitObject::CloseConnection() {
    // The exchange lets just one of several concurrent callers obtain the handle, so it is closed
    // once.
    if (const io_connect_t connection = m_connection.exchange(0))
        IOServiceClose(connection);
}

void ItfAudioPlugIn_IOKitObject::SetConnectionNotificationPort(UInt32 type, mach_port_t port, uintptr_t reference) {
    if (!m_connection)
        return;
    const kern_return_t status = IOConnectSetNotificationPort(m_connection, type, port, reference);
    // A failure to clear the port, with MACH_PORT_NULL, is ignored; a failure to set one is
    // thrown.
    if (status != KERN_SUCCESS && port != MACH_PORT_NULL)
        throw CAException(status);
}

// The size is written only on success, so the caller must check for null before using it.
void* ItfAudioPlugIn_IOKitObject::MapMemory(UInt32 type, IOOptionBits options, UInt32& size) {
    if (!m_connection || !m_alive)
        return nullptr;
    mach_vm_address_t address = 0;
    mach_vm_size_t bytes = 0;
    const kern_return_t status = IOConnectMapMemory64(m_connection, type, mach_task_self(), &address, &bytes, options);
    if (status != KERN_SUCCESS)
        throw CAException(status);
    if (address == 0)
        throw CAException(kAudioHardwareIllegalOperationError);
    size = UInt32(bytes);
    return reinterpret_cast<void*>(address);
}

// Termination is not checked, so a mapping can still be undone after the service has gone. It must
// happen before CloseConnection, because without a connection the unmap is skipped.
void ItfAudioPlugIn_IOKitObject::ReleaseMemory(void* memory, UInt32 type) {
    if (memory && m_connection)
        IOConnectUnmapMemory64(m_connection, type, mach_task_self(), reinterpret_cast<mach_vm_address_t>(memory));
}

// Failures come back as a status rather than an exception, and the outputs stay untouched when the
// call is refused here.
kern_return_t ItfAudioPlugIn_IOKitObject::CallMethod(UInt32 selector, const UInt64* input, UInt32 inputCount,
                                                     const void* inputStruct, size_t inputStructSize, UInt64* output,
                                                     UInt32* outputCount, void* outputStruct, size_t* outputStructSize) {
    if (!m_connection || !m_alive)
        return kAudioHardwareNotRunningError;
    return IOConnectCallMethod(m_connection, selector, input, inputCount, inputStruct, inputStructSize, output,
                               outputCount, outputStruct, outputStructSize);
}

kern_return_t ItfAudioPlugIn_IOKitObject::CallTrap(UInt32 index) {
    if (!m_connection || !m_alive)
        return kAudioHardwareNotRunningError;
    return IOConnectTrap0(m_connection, index);
}

// ---- iterator ---------------------------------------------------------------------------
ItfAudioPlugIn_IOKitIterator::ItfAudioPlugIn_IOKitIterator(const std::string& className) {
    // A zero handle makes Next report the end immediately, so a failed lookup looks like an empty
    // result.
    if (IOServiceGetMatchingServices(className, &m_iterator) != KERN_SUCCESS)
        m_iterator = 0;
}

ItfAudioPlugIn_IOKitIterator::ItfAudioPlugIn_IOKitIterator(io_object_t entry, const std::string& plane, bool children) {
    const kern_return_t status = children ? IORegistryEntryGetChildIterator(entry, plane, &m_iterator)
                                          : IORegistryEntryGetParentIterator(entry, plane, &m_iterator);
    if (status != KERN_SUCCESS)
        m_iterator = 0;
}

// Both copies use the same underlying iterator and share its position: an entry taken through one
// is not seen by the other. The copy takes its own reference and releases it even when the source
// does not own its handle.
ItfAudioPlugIn_IOKitIterator::ItfAudioPlugIn_IOKitIterator(const ItfAudioPlugIn_IOKitIterator& other)
    : m_iterator(other.m_iterator), m_willRelease(true) {
    Retain();
}

ItfAudioPlugIn_IOKitIterator& ItfAudioPlugIn_IOKitIterator::operator=(const ItfAudioPlugIn_IOKitIterator& other) {
    // On self-assignment, Release would zero the handle before it could be copied.
    if (this != &other) {
        // Must come before the flag is overwritten, since it decides by the old ownership.
        Release();
        m_iterator = other.m_iterator;
        m_willRelease = true;
        Retain();
    }
    return *this;
}

io_object_t ItfAudioPlugIn_IOKitIterator::Next() { return m_iterator ? IOIteratorNext(m_iterator) : 0; }

void ItfAudioPlugIn_IOKitIterator::Retain() {
    if (m_iterator)
        IOObjectRetain(m_iterator);
}

// A handle that is not owned is forgotten without being released.
void ItfAudioPlugIn_IOKitIterator::Release() {
    if (m_iterator && m_willRelease)
        IOObjectRelease(m_iterator);
    m_iterator = 0;
}
