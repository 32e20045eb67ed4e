/*
 * Talks to the audio server over a Unix socket and presents its plug-ins as local proxy ids.
 * TranslateBundleID has to come first, as it creates the proxy and records the server's object
 * behind it; the property methods look that object up, build a request, send it through call() and
 * unpack the reply. One connection is shared, opened when needed and dropped after a failed
 * exchange, so the next call starts on a new one. A mutex guards the connection, the counters and
 * the proxy maps, and is held for a whole exchange, so calls from several threads run one after
 * another.
 */
#include "RemotePlugIn.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "AudioServerProtocol.h"
#include "CFValues.h"

namespace platform {

using namespace audioserver;

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped because poll takes a negative timeout as waiting without end. With 0 it still
    // reports what is ready now.
    return left < 0 ? 0 : int(left);
}

// Waits for the descriptor within the deadline; false when it passed or the socket failed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, MillisLeft(deadline));
        // A hang-up counts as readable, so that recv can fetch the remaining bytes or see the end
        // of the stream. A writer gets false.
        if (n > 0)
            return (p.revents & events) != 0 || (p.revents & POLLHUP && events == POLLIN);
        // An interrupted wait starts over with the time that is left, so signals cannot stretch
        // the deadline.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // program. MSG_DONTWAIT leaves the waiting to WaitFor, which knows the deadline.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A stream socket may take part of the data: if 10 of 27 bytes went, the next round
            // sends the other 17.
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Fills exactly size bytes or fails; after a failure out may hold a part of them.
bool ReceiveAll(int fd, uint8_t* out, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(fd, out + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitFor(fd, POLLIN, deadline))
                return false;
        } else {
            return false;  // closed or failed
        }
    }
    return true;
}

Value QualifierValue(AudioObjectPropertySelector selector, UInt32 size, const void* qualifier) {
    Value v;
    if (!qualifier || size == 0)
        return v;
    // A text reference is a pointer that means nothing in another process, so its contents go
    // instead. Other qualifiers are copied byte for byte.
    if (HasTextQualifier(selector) && size == sizeof(CFStringRef)) {
        CFTypeRef ref;
        std::memcpy(&ref, qualifier, sizeof ref);
        return ValueFromCF(ref);
    }
    v.type = Value::Type::Bytes;
    v.bytes.assign(static_cast<const char*>(qualifier), size);
    return v;
}

}  // namespace

RemotePlugIn& RemotePlugIn::Shared() {
    // The path is read from the environment at the first use and kept; later changes to the
    // variables don't move this client.
    static RemotePlugIn* client = new RemotePlugIn(SocketPath());  // lives as long as the process
    return *client;
}

std::string RemotePlugIn::SocketPath() {
    if (const char* path = std::getenv("TONEHAVEN_AUDIO_SERVER_SOCKET"); path && *path)
        return path;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/tonehaven/audio-server.sock";
    return "";
}

RemotePlugIn::RemotePlugIn(std::string socketPath) : m_path(std::move(socketPath)) {}

RemotePlugIn::~RemotePlugIn() {
    std::lock_guard<std::mutex> lock(m_mutex);
    closeLocked();
}

// Needs m_mutex held. Keeps an open connection as it is, without testing whether the server is
// still at the other end.
bool RemotePlugIn::connectLocked() {
    if (m_fd >= 0)
        return true;
    sockaddr_un address{};
    // The terminating zero has to fit as well, so a path as long as sun_path is refused rather
    // than cut.
    if (m_path.empty() || m_path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    // Counts successful connections, so a failed attempt doesn't change what Connection() reports.
    ++m_connections;
    return true;
}

// Needs m_mutex held. The descriptor is set to -1 so that a second call does nothing and
// connectLocked() opens a new one.
void RemotePlugIn::closeLocked() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool RemotePlugIn::call(const std::string& payload, std::string& reply) {
    // Held from sending to the last reply byte. The protocol carries no request number, so a reply
    // is matched to its request by order alone.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!connectLocked())
        return false;
    // One deadline for sending and receiving together, not a fresh one for each step.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
    ++m_requests;
    uint8_t prefix[4];
    if (SendAll(m_fd, Frame(payload), deadline) && ReceiveAll(m_fd, prefix, 4, deadline)) {
        const uint32_t length = FrameLength(prefix);
        // Checked before the resize, so a wrong prefix cannot ask for more than kMaxFrame bytes. A
        // length of 0 is refused too.
        if (length > 0 && length <= kMaxFrame) {
            reply.resize(length);
            if (ReceiveAll(m_fd, reinterpret_cast<uint8_t*>(reply.data()), length, deadline))
                return true;
        }
    }
    // Whatever is left on this connection belongs to a call that failed: start afresh.
    closeLocked();
    return false;
}

// Takes the mutex itself, so it must not be called with the lock held. 0 means that the id is not
// a proxy.
AudioObjectID RemotePlugIn::remoteObject(AudioObjectID proxy) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_remoteObjects.find(proxy);
    return it == m_remoteObjects.end() ? 0 : it->second;
}

// Connects if there is no connection; one already open counts as reachable without being tried.
bool RemotePlugIn::Reachable() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return connectLocked();
}

bool RemotePlugIn::IsProxy(AudioObjectID object) const { return remoteObject(object) != 0; }

UInt64 RemotePlugIn::Connection() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// Counts the exchanges begun, including those that failed later, but not calls that found no
// connection.
UInt64 RemotePlugIn::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

AudioObjectID RemotePlugIn::TranslateBundleID(const std::string& bundleId) {
    Request request;
    request.op = Op::TranslateBundleID;
    request.address = {kAudioHardwarePropertyTranslateBundleIDToPlugIn, kAudioObjectPropertyScopeGlobal, 0};
    request.qualifier.type = Value::Type::String;
    request.qualifier.bytes = bundleId;
    std::string bytes;
    if (!call(EncodeRequest(request), bytes))
        return kAudioObjectUnknown;
    auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The id arrives as a 64-bit number and must fit an object id: 0, negative values and anything
    // above 0xFFFFFFFF are treated as not found.
    if (!reply || reply->status != noErr || reply->value.type != Value::Type::Number || reply->value.integer <= 0 ||
        reply->value.integer > 0xFFFFFFFFll)
        return kAudioObjectUnknown;
    // call() has released the mutex by now, so it is taken again for the maps.
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new entry starts at 0 and gets the next free id. A known bundle keeps its proxy, so ids
    // already handed out stay valid.
    AudioObjectID& proxy = m_proxies[bundleId];
    if (proxy == 0)
        proxy = m_nextProxy++;
    // Updated each time: if the server first answers 57 and later 80, the same proxy leads to 80
    // from then on.
    m_remoteObjects[proxy] = AudioObjectID(reply->value.integer);
    return proxy;
}

Boolean RemotePlugIn::HasProperty(AudioObjectID proxy, const AudioObjectPropertyAddress& address) {
    const AudioObjectID object = remoteObject(proxy);
    if (!object)
        return false;
    Request request;
    request.op = Op::Has;
    request.object = object;
    request.address = address;
    std::string bytes;
    if (!call(EncodeRequest(request), bytes))
        return false;
    auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // A failed call, an error status and an answer of another type all read as not having the
    // property.
    return reply && reply->status == noErr && reply->value.type == Value::Type::Boolean && reply->value.boolean;
}

OSStatus RemotePlugIn::IsPropertySettable(AudioObjectID proxy, const AudioObjectPropertyAddress& address,
                                          Boolean* settable) {
    const AudioObjectID object = remoteObject(proxy);
    if (!object)
        return kAudioHardwareBadObjectError;
    if (!settable)
        return kAudioHardwareIllegalOperationError;
    Request request;
    request.op = Op::Settable;
    request.object = object;
    request.address = address;
    std::string bytes;
    if (!call(EncodeRequest(request), bytes))
        return kAudioHardwareUnspecifiedError;
    auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!reply)
        return kAudioHardwareUnspecifiedError;
    // Written on success alone; on an error the caller's variable keeps its value.
    if (reply->status == noErr)
        *settable = reply->value.type == Value::Type::Boolean && reply->value.boolean;
    return reply->status;
}

OSStatus RemotePlugIn::GetPropertyDataSize(AudioObjectID proxy, const AudioObjectPropertyAddress& address,
                                           UInt32 qualifierSize, const void* qualifier, UInt32* outSize) {
    const AudioObjectID object = remoteObject(proxy);
    if (!object)
        return kAudioHardwareBadObjectError;
    if (!outSize)
        return kAudioHardwareIllegalOperationError;
    Request request;
    request.op = Op::Size;
    request.object = object;
    request.address = address;
    // The size may depend on the qualifier, so it is sent here just as in GetPropertyData.
    request.qualifier = QualifierValue(address.mSelector, qualifierSize, qualifier);
    std::string bytes;
    if (!call(EncodeRequest(request), bytes))
        return kAudioHardwareUnspecifiedError;
    auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!reply)
        return kAudioHardwareUnspecifiedError;
    if (reply->status == noErr)
        *outSize = reply->size;
    return reply->status;
}

OSStatus RemotePlugIn::GetPropertyData(AudioObjectID proxy, const AudioObjectPropertyAddress& address,
                                       UInt32 qualifierSize, const void* qualifier, UInt32* ioDataSize, void* data) {
    const AudioObjectID object = remoteObject(proxy);
    if (!object)
        return kAudioHardwareBadObjectError;
    if (!ioDataSize || (!data && *ioDataSize))
        return kAudioHardwareIllegalOperationError;
    Request request;
    request.op = Op::Get;
    request.object = object;
    request.address = address;
    request.qualifier = QualifierValue(address.mSelector, qualifierSize, qualifier);
    // Tells the server how much room the caller has, also when no buffer contents are sent.
    request.dataSize = *ioDataSize;
    // The caller's buffer goes along for properties that read what they are given (a selected
    // parameter record); the answer replaces it.
    if (!CarriesPropertyList(address.mSelector) && data && *ioDataSize) {
        request.data.type = Value::Type::Bytes;
        request.data.bytes.assign(static_cast<const char*>(data), *ioDataSize);
    }
    std::string bytes;
    if (!call(EncodeRequest(request), bytes))
        return kAudioHardwareUnspecifiedError;
    auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!reply)
        return kAudioHardwareUnspecifiedError;
    if (reply->status != noErr)
        return reply->status;
    const Value& v = reply->value;
    if (v.type == Value::Type::Bytes) {
        // Checked again here despite the size in the request, because the copy must not depend on
        // the server keeping to it. With room for 16 bytes, an answer of 12 is copied and
        // *ioDataSize becomes 12.
        if (v.bytes.size() > *ioDataSize)
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(data, v.bytes.data(), v.bytes.size());
        *ioDataSize = UInt32(v.bytes.size());
    } else if (v.type == Value::Type::None) {
        *ioDataSize = 0;
    } else {
        // Texts, data, booleans and numbers are handed over as one reference, so the buffer must
        // hold a pointer, however long the contents are.
        if (*ioDataSize < sizeof(CFTypeRef))
            return kAudioHardwareBadPropertySizeError;
        // A new reference that passes to the caller, who has to release it.
        CFTypeRef ref = CFFromValue(v);
        std::memcpy(data, &ref, sizeof ref);
        *ioDataSize = sizeof ref;
    }
    return noErr;
}

OSStatus RemotePlugIn::SetPropertyData(AudioObjectID proxy, const AudioObjectPropertyAddress& address,
                                       UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                                       const void* data) {
    const AudioObjectID object = remoteObject(proxy);
    if (!object)
        return kAudioHardwareBadObjectError;
    if (!data && dataSize)
        return kAudioHardwareIllegalOperationError;
    Request request;
    request.op = Op::Set;
    request.object = object;
    request.address = address;
    request.qualifier = QualifierValue(address.mSelector, qualifierSize, qualifier);
    request.dataSize = dataSize;
    if (CarriesPropertyList(address.mSelector) && dataSize == sizeof(CFTypeRef)) {
        CFTypeRef ref;
        std::memcpy(&ref, data, sizeof ref);
        // The contents are copied into the request, so the caller keeps its own reference.
        request.data = ValueFromCF(ref);
        if (request.data.type == Value::Type::None)
            return kAudioHardwareIllegalOperationError;  // no value, or one that cannot travel
    } else if (dataSize) {
        request.data.type = Value::Type::Bytes;
        request.data.bytes.assign(static_cast<const char*>(data), dataSize);
    }
    std::string bytes;
    if (!call(EncodeRequest(request), bytes))
        return kAudioHardwareUnspecifiedError;
    auto reply = DecodeReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The server's status is passed on unchanged; the unspecified error stands for a reply that
    // could not be decoded.
    return reply ? reply->status : kAudioHardwareUnspecifiedError;
}

}  // namespace platform
