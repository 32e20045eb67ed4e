#pragma once
// A stand-in for the audio server's side of a plug-in, for tests: the host interface with its
// settings storage in memory, scriptable failures of each call and a log of every call.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AudioServerPlugIn.h"

namespace platform {

class FakePlugInHost {
public:
    enum class Call { PropertiesChanged, CopyFromStorage, WriteToStorage, DeleteFromStorage };

    FakePlugInHost();
    ~FakePlugInHost();  // releases the stored values
    FakePlugInHost(const FakePlugInHost&) = delete;
    FakePlugInHost& operator=(const FakePlugInHost&) = delete;

    // What the plug-in is given; its calls come back to this object.
    AudioServerPlugInHostRef host() const { return &m_interface; }

    // The next `count` calls of that kind answer `status` and change nothing.
    void failNext(Call call, OSStatus status, int count = 1);

    // The stored value under the key (a new reference), null when none.
    CFPropertyListRef copyStored(const std::string& key) const;
    void store(const std::string& key, CFPropertyListRef value);  // retains the value
    bool has(const std::string& key) const;

    // One line per call: "CopyFromStorage key", "WriteToStorage key", "DeleteFromStorage key",
    // "PropertiesChanged <object> <selector>[,<selector>...]", with " -> <status>" when it failed.
    std::vector<std::string> log() const;
    void clearLog();
    // The addresses of every PropertiesChanged call, in order.
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> changes() const;

private:
    static FakePlugInHost* Self(AudioServerPlugInHostRef host);
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses);
    static OSStatus CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    static OSStatus WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key);
    // The scripted failure for the call, 0 when none (takes one of its count); logs the line.
    OSStatus take(Call call, const std::string& line);

    AudioServerPlugInHostInterface m_interface;  // first: the host reference leads back here
    mutable std::mutex m_mutex;
    std::map<std::string, CFPropertyListRef> m_storage;
    std::map<Call, std::pair<OSStatus, int>> m_failures;
    std::vector<std::string> m_log;
    std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> m_changes;
};

}  // namespace platform
