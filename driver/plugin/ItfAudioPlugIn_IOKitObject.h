#pragma once
// One registry entry of the kernel side (an engine service) and the user-client connection
// opened on it: typed property reads, the registry walks the plug-in needs, and the calls on
// the connection. Failures of the calls that must succeed are thrown as platform::CAException
// carrying the IOKit status.
#include <atomic>
#include <string>

#include "AudioServerPlugIn.h"
#include "IOKitUserClient.h"

class ItfAudioPlugIn_IOKitObject {
public:
    ItfAudioPlugIn_IOKitObject() = default;
    // Takes the handle without retaining it.
    explicit ItfAudioPlugIn_IOKitObject(platform::io_object_t object);
    virtual ~ItfAudioPlugIn_IOKitObject();  // closes the connection, releases the service
    ItfAudioPlugIn_IOKitObject(const ItfAudioPlugIn_IOKitObject&) = delete;
    // Closes the connection, releases the old service, takes the new one (not retained) and
    // marks the object alive.
    ItfAudioPlugIn_IOKitObject& operator=(platform::io_object_t object);

    virtual void PropertiesChanged() {}
    virtual void CacheProperties() {}
    virtual void Retain();
    virtual void Release();

    platform::io_object_t GetObject() const { return m_object; }
    bool IsValid() const { return m_object != 0; }
    bool IsServiceAlive() const { return m_alive; }
    bool IsConnectionOpen() const { return m_connection != 0; }
    platform::io_object_t CopyObject();
    bool IsEqualTo(platform::io_object_t other) const;
    bool ConformsTo(const std::string& className) const;
    void ServiceWasTerminated() { m_alive = false; }
    static bool TestForLiveness(platform::io_object_t object);

    bool HasProperty(const std::string& key) const;
    bool CopyProperty_bool(const std::string& key, bool& value) const;
    bool CopyProperty_SInt32(const std::string& key, platform::SInt32& value) const;
    bool CopyProperty_UInt32(const std::string& key, platform::UInt32& value) const;
    bool CopyProperty_UInt64(const std::string& key, platform::UInt64& value) const;
    bool CopyProperty_CFString(const std::string& key, platform::CFStringRef& value) const;  // added reference
    // A boolean, or a number read as non-zero.
    static bool CopyProperty_bool(platform::io_object_t object, const std::string& key, bool& value);
    // A number read as a 32-bit integer.
    static bool CopyProperty_SInt32(platform::io_object_t object, const std::string& key, platform::SInt32& value);
    static bool CopyProperty_UInt32(platform::io_object_t object, const std::string& key, platform::UInt32& value);
    // Texts only; an added reference.
    static bool CopyProperty_CFString(platform::io_object_t object, const std::string& key,
                                      platform::CFStringRef& value);
    // The first service of the class whose property equals the text; retained; 0 when none.
    static platform::io_object_t CopyMatchingObjectWithPropertyValue(const std::string& className,
                                                                   const std::string& key, const std::string& value);
    // The first child (service plane) whose two properties read as these 32-bit numbers.
    static platform::io_object_t CopyChildWithIntegerPropertyValues(platform::io_object_t parent,
                                                                  const std::string& key1, platform::UInt32 value1,
                                                                  const std::string& key2, platform::UInt32 value2);
    // The first entry up the parents in the plane that conforms to the class.
    static platform::io_object_t CopyParentByClassName(platform::io_object_t object, const std::string& className,
                                                     const std::string& plane);

    void OpenConnection(platform::UInt32 type);
    void CloseConnection();
    void SetConnectionNotificationPort(platform::UInt32 type, platform::mach_port_t port, uintptr_t reference);
    // Null without a connection (or of a terminated service); a zero address throws 'nope'.
    void* MapMemory(platform::UInt32 type, platform::IOOptionBits options, platform::UInt32& size);
    void ReleaseMemory(void* memory, platform::UInt32 type);
    // 'stop' on a closed connection or a terminated service, without reaching the kernel.
    platform::kern_return_t CallMethod(platform::UInt32 selector, const platform::UInt64* input,
                                       platform::UInt32 inputCount, const void* inputStruct, size_t inputStructSize,
                                       platform::UInt64* output, platform::UInt32* outputCount, void* outputStruct,
                                       size_t* outputStructSize);
    platform::kern_return_t CallTrap(platform::UInt32 index);

private:
    platform::io_object_t m_object = 0;
    // Read by the workers and the server's threads while the engine's queue may end the link.
    std::atomic<platform::io_connect_t> m_connection{0};
    bool m_alwaysLoadProperties = true;  // every read goes to the registry: nothing is cached
    std::atomic<bool> m_alive{true};
};

// An iterator over registry entries; releases its handle when it goes (when it owns it).
class ItfAudioPlugIn_IOKitIterator {
public:
    ItfAudioPlugIn_IOKitIterator() = default;
    ItfAudioPlugIn_IOKitIterator(platform::io_iterator_t iterator, bool willRelease = true)
        : m_iterator(iterator), m_willRelease(willRelease) {}
    // The services matching the class.
    explicit ItfAudioPlugIn_IOKitIterator(const std::string& className);
    // The children or parents of an entry in a plane.
    ItfAudioPlugIn_IOKitIterator(platform::io_object_t entry, const std::string& plane, bool children);
    ItfAudioPlugIn_IOKitIterator(const ItfAudioPlugIn_IOKitIterator& other);
    ItfAudioPlugIn_IOKitIterator& operator=(const ItfAudioPlugIn_IOKitIterator& other);
    ~ItfAudioPlugIn_IOKitIterator() { Release(); }

    platform::io_object_t Next();  // the caller releases it; 0 at the end
    bool IsValid() const { return m_iterator != 0; }
    platform::io_iterator_t GetIterator() const { return m_iterator; }
    void SetWillRelease(bool willRelease) { m_willRelease = willRelease; }
    void Retain();
    void Release();

private:
    platform::io_iterator_t m_iterator = 0;
    bool m_willRelease = true;
};
