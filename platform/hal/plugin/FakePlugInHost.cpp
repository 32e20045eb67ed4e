/*
 * Plays the audio server's host role in memory. The constructor fills a table of four static
 * functions, and each of them casts the host reference back to its object, takes the mutex and
 * goes through take() before doing its own work. A scripted failure therefore answers first and
 * leaves the stored values and recorded changes alone, while the log still gets its line. The map
 * owns one reference to each stored value and gives it up when the value is replaced or deleted or
 * the host is destroyed. The methods for tests lock the same mutex.
 */
#include "FakePlugInHost.h"

#include <cstddef>

namespace platform {

FakePlugInHost::FakePlugInHost()
    : m_interface{&FakePlugInHost::PropertiesChanged, &FakePlugInHost::CopyFromStorage,
                  &FakePlugInHost::WriteToStorage, &FakePlugInHost::DeleteFromStorage} {}

FakePlugInHost::~FakePlugInHost() {
    for (auto& [key, value] : m_storage)
        CFRelease(value);
}

FakePlugInHost* FakePlugInHost::Self(AudioServerPlugInHostRef host) {
    // The interface is the first member, so its address is the object's.
    return reinterpret_cast<FakePlugInHost*>(const_cast<AudioServerPlugInHostInterface*>(host));
}

// Scripts do not add up: a second one for the same call replaces what was left of the first. A
// count of 0 cancels it, since take() acts only on counts above 0.
void FakePlugInHost::failNext(Call call, OSStatus status, int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures[call] = {status, count};
}

CFPropertyListRef FakePlugInHost::copyStored(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_storage.find(key);
    return found == m_storage.end() ? nullptr : CFRetain(found->second);
}

void FakePlugInHost::store(const std::string& key, CFPropertyListRef value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Retained before the old value is released, because both may be the same object and the
    // release could free it. A key new to the map starts with a null slot, which CFRelease
    // ignores.
    CFRetain(value);
    auto& slot = m_storage[key];
    CFRelease(slot);
    slot = value;
}

bool FakePlugInHost::has(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_storage.count(key) != 0;
}

std::vector<std::string> FakePlugInHost::log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

void FakePlugInHost::clearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
    m_changes.clear();
}

std::vector<std::pair<AudioObjectID, AudioObjectPropertyAddress>> FakePlugInHost::changes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changes;
}

// Call it with m_mutex held. After failNext(call, s, 2) two calls answer s while the count goes
// from 2 to 0; the entry is then erased and the third call answers 0.
OSStatus FakePlugInHost::take(Call call, const std::string& line) {
    OSStatus status = 0;
    auto found = m_failures.find(call);
    if (found != m_failures.end() && found->second.second > 0) {
        status = found->second.first;
        if (--found->second.second == 0)
            m_failures.erase(found);
    }
    m_log.push_back(status ? line + " -> " + FourCCText(UInt32(status)) : line);
    return status;
}

OSStatus FakePlugInHost::PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                                           const AudioObjectPropertyAddress* addresses) {
    FakePlugInHost* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    std::string line = "PropertiesChanged " + std::to_string(object) + " ";
    for (UInt32 i = 0; addresses && i < count; ++i)
        line += (i ? "," : "") + FourCCText(addresses[i].mSelector);
    // take() runs for a missing address list too, so the call is logged and uses up a scripted
    // failure; the fixed error is the answer only when none was scripted.
    if (count > 0 && !addresses)
        return self->take(Call::PropertiesChanged, line) ?: kAudioHardwareIllegalOperationError;
    if (OSStatus status = self->take(Call::PropertiesChanged, line))
        return status;
    for (UInt32 i = 0; i < count; ++i)
        self->m_changes.emplace_back(object, addresses[i]);
    return 0;
}

OSStatus FakePlugInHost::CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData) {
    FakePlugInHost* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // A null key reads as "", so the log line can be built before the null check.
    const std::string name = CFStringGetUtf8(key);
    if (OSStatus status = self->take(Call::CopyFromStorage, "CopyFromStorage " + name))
        return status;
    if (!key || !outData)
        return kAudioHardwareIllegalOperationError;
    // An unknown key is a success with a null value.
    auto found = self->m_storage.find(name);
    *outData = found == self->m_storage.end() ? nullptr : CFRetain(found->second);
    return 0;
}

OSStatus FakePlugInHost::WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data) {
    FakePlugInHost* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    const std::string name = CFStringGetUtf8(key);
    if (OSStatus status = self->take(Call::WriteToStorage, "WriteToStorage " + name))
        return status;
    if (!key || !data)
        return kAudioHardwareIllegalOperationError;
    CFRetain(data);
    auto& slot = self->m_storage[name];
    CFRelease(slot);
    slot = data;
    return 0;
}

OSStatus FakePlugInHost::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key) {
    FakePlugInHost* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    const std::string name = CFStringGetUtf8(key);
    if (OSStatus status = self->take(Call::DeleteFromStorage, "DeleteFromStorage " + name))
        return status;
    if (!key)
        return kAudioHardwareIllegalOperationError;
    auto found = self->m_storage.find(name);
    if (found != self->m_storage.end()) {
        CFRelease(found->second);
        self->m_storage.erase(found);
    }
    return 0;
}

}  // namespace platform
