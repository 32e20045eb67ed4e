#pragma once
// The audio server: loads the plug-ins of an install root, keeps their stored settings (one
// XML file per bundle identifier, replaced only by a complete write), gives each one a
// simulated engine per interface of the hardware layer, and serves their objects to the
// user's programs over a Unix socket (AudioServerProtocol.h) from one thread.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioServerPlugIn.h"
#include "AudioServerProtocol.h"
#include "PreferenceFile.h"

namespace platform::audioserver {

// The settings storage of one plug-in, the host interface it is given.
class PlugInStorage {
public:
    PlugInStorage(std::string bundleId, std::string path);
    AudioServerPlugInHostRef host() const { return &m_interface; }
    const std::string& bundleId() const { return m_bundleId; }
    // Completed writes and deletions so far; waits until it reaches `count` or the time passed.
    bool waitForWrites(uint64_t count, int millis);
    uint64_t writes() const;

private:
    static PlugInStorage* Self(AudioServerPlugInHostRef host);
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef, AudioObjectID, UInt32,
                                      const AudioObjectPropertyAddress*);
    static OSStatus CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData);
    static OSStatus WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data);
    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key);
    OSStatus commit(const PreferenceMap& values);  // the whole file, then memory

    AudioServerPlugInHostInterface m_interface;  // first: the host reference leads back here
    const std::string m_bundleId;
    const std::string m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_written;
    PreferenceMap m_values;
    uint64_t m_writes = 0;
};

struct LoadedPlugIn {
    std::string bundleId;
    void* library = nullptr;
    AudioServerPlugInDriverRef driver = nullptr;
    std::unique_ptr<PlugInStorage> storage;
    std::vector<void*> engines;
    int (*postLogout)() = nullptr;
};

class AudioServer {
public:
    AudioServer(std::string installRoot, std::string storageFolder);
    // The plug-ins folder, when it is not "usr/lib/tonehaven/audio-server/plugins" under the
    // install root (an install under another prefix).
    void setPlugInsFolder(std::string folder) { m_plugInsFolder = std::move(folder); }
    // Loads every "<name>.driver" folder of the plug-ins folder; false when none loaded.
    bool loadPlugIns();
    // Serves the socket until SIGTERM or SIGINT; then tells the plug-ins of the logout, waits
    // (5 s at most) for their settings and answers 0. 1 when the socket cannot be made.
    int run(const std::string& socketPath);

    // One request as a client of the process `pid` made it.
    Reply handle(const Request& request, pid_t pid);

private:
    bool loadPlugIn(const std::string& folder);
    void logout();

    const std::string m_installRoot;
    const std::string m_storageFolder;
    std::string m_plugInsFolder;
    std::vector<std::unique_ptr<LoadedPlugIn>> m_plugIns;
};

// The folder the settings files live in: $XDG_CONFIG_HOME/tonehaven/audio-server, else
// ~/.config/tonehaven/audio-server; "" when neither can be found.
std::string DefaultStorageFolder();

}  // namespace platform::audioserver
