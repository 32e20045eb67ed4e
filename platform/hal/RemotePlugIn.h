#pragma once
// The client side of the audio server: a plug-in that the server hosts, reached from this
// process. TranslateBundleID asks the server for the plug-in of a bundle identifier and gives
// a proxy ID local to this process (0 when no server answers or the plug-in is not loaded);
// the property calls on that ID are forwarded to the plug-in object, each answered within
// kTimeoutMs or failed. A server that went away fails the call in progress; the next call
// connects again.
#include <map>
#include <mutex>
#include <string>

#include "AudioHardware.h"

namespace platform {

class RemotePlugIn {
public:
    static constexpr int kTimeoutMs = 2000;
    // Proxy IDs start here, above every ID the back ends give.
    static constexpr AudioObjectID kFirstProxy = 0x7E000001;

    // The process-wide client, connecting to SocketPath().
    static RemotePlugIn& Shared();
    // TONEHAVEN_AUDIO_SERVER_SOCKET, else $XDG_RUNTIME_DIR/tonehaven/audio-server.sock; "" when
    // neither is set.
    static std::string SocketPath();

    explicit RemotePlugIn(std::string socketPath);
    ~RemotePlugIn();
    RemotePlugIn(const RemotePlugIn&) = delete;
    RemotePlugIn& operator=(const RemotePlugIn&) = delete;

    AudioObjectID TranslateBundleID(const std::string& bundleId);
    // Whether a server answers at the socket (a connection is made, or is open).
    bool Reachable();
    bool IsProxy(AudioObjectID object) const;
    // Counts the connections made to the server: a new value means the calls went to a new
    // connection, so the server (and every state its plug-ins held for this client) may be new.
    UInt64 Connection() const;
    // Counts the requests sent to the server (each is one call the server answers).
    UInt64 Requests() const;

    Boolean HasProperty(AudioObjectID proxy, const AudioObjectPropertyAddress& address);
    OSStatus IsPropertySettable(AudioObjectID proxy, const AudioObjectPropertyAddress& address, Boolean* settable);
    OSStatus GetPropertyDataSize(AudioObjectID proxy, const AudioObjectPropertyAddress& address,
                                 UInt32 qualifierSize, const void* qualifier, UInt32* outSize);
    // Property-list values come back as new references the caller releases.
    OSStatus GetPropertyData(AudioObjectID proxy, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32* ioDataSize, void* data);
    OSStatus SetPropertyData(AudioObjectID proxy, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                             const void* qualifier, UInt32 dataSize, const void* data);

private:
    // Sends one request and waits for its answer; false (connection closed) on any failure.
    bool call(const std::string& payload, std::string& reply);
    bool connectLocked();
    void closeLocked();
    // The remote object behind a proxy; 0 when the ID is none of ours.
    AudioObjectID remoteObject(AudioObjectID proxy) const;

    const std::string m_path;
    mutable std::mutex m_mutex;  // one request at a time on the connection
    int m_fd = -1;
    UInt64 m_connections = 0;
    UInt64 m_requests = 0;
    std::map<std::string, AudioObjectID> m_proxies;          // bundle ID -> proxy ID
    std::map<AudioObjectID, AudioObjectID> m_remoteObjects;  // proxy ID -> the server's object
    AudioObjectID m_nextProxy = kFirstProxy;
};

}  // namespace platform
