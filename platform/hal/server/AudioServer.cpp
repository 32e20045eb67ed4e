/*
 * Runs audio plug-ins in one process and answers property requests about them over a Unix socket.
 * loadPlugIns() opens the libraries, gives each plug-in a PlugInStorage as its host and fills
 * m_plugIns, whose order decides the object ID prefixes. run() then polls in a single thread, cuts
 * the incoming bytes into frames and has handle() call the driver and build the reply. Settings
 * take another path: the plug-in writes them through its storage, which replaces an XML file and
 * counts the writes, and logout() waits on that count once the loop has ended.
 */
#include "AudioServer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AudioObjectProperties.h"
#include "CFValues.h"
#include "FileIo.h"

namespace platform::audioserver {

namespace {

constexpr const char* kPlugInsFolder = "usr/lib/tonehaven/audio-server/plugins";
constexpr const char* kInterfaceName = "TEVO Qx Audio Device";
constexpr size_t kMaxInfoFile = 64 * 1024;
constexpr size_t kMaxPendingOutput = 4 * kMaxFrame;  // a client that stops reading is dropped here
constexpr size_t kMaxClients = 256;
// The wait applies to each plug-in in turn, so two slow ones can hold up logout() for 10 s.
constexpr int kLogoutWaitMs = 5000;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("tonehaven-audio-server: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// The text of the first <tag>…</tag> in an Info.xml; "" when missing.
std::string Element(const std::string& xml, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t start = xml.find(open);
    if (start == std::string::npos)
        return "";
    const size_t end = xml.find(close, start + open.size());
    if (end == std::string::npos)
        return "";
    std::string text = xml.substr(start + open.size(), end - start - open.size());
    // Blanks around the text are cut: "<library> a.so </library>" gives "a.so". An element of
    // blanks alone gives "", the same as a missing one.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string FileNameFor(const std::string& bundleId) {
    // Bundle identifiers are reverse domain names; anything else is kept out of the path.
    std::string name;
    for (char c : bundleId)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    // A leading dot would make a hidden file, so it gets an underscore in front: "../x" first
    // becomes ".._x" and then "_.._x.xml". An empty identifier gives "_.xml".
    if (name.empty() || name[0] == '.')
        name = "_" + name;
    return name + ".xml";
}

// The interfaces of the hardware layer: name and UID of each device so named.
std::vector<std::pair<std::string, std::string>> Interfaces() {
    std::vector<std::pair<std::string, std::string>> found;
    for (AudioObjectID device :
         GetPropertyArray<AudioObjectID>(kAudioObjectSystemObject, PropertyAddress(kAudioHardwarePropertyDevices))) {
        std::string name, uid;
        // A device whose name or UID cannot be read is passed over, and the rest of the list still
        // counts.
        if (!GetPropertyText(device, PropertyAddress(kAudioObjectPropertyName), name) || name != kInterfaceName)
            continue;
        if (!GetPropertyText(device, PropertyAddress(kAudioDevicePropertyDeviceUID), uid))
            continue;
        found.emplace_back(name, uid);
    }
    return found;
}

}  // namespace

// Only absolute paths are taken: a relative or empty XDG_CONFIG_HOME falls through to HOME, so
// HOME=/home/a gives /home/a/.config/tonehaven/audio-server. The result is "" when neither
// variable is usable, and the caller has to check for that.
std::string DefaultStorageFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/tonehaven/audio-server";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.config/tonehaven/audio-server";
    return "";
}

// ---- storage --------------------------------------------------------------------------------
PlugInStorage::PlugInStorage(std::string bundleId, std::string path)
    : m_interface{&PropertiesChanged, &CopyFromStorage, &WriteToStorage, &DeleteFromStorage},
      m_bundleId(std::move(bundleId)),
      m_path(std::move(path)) {
    // Tells a file that is there but cannot be read from one that is missing. A missing file is an
    // ordinary first start and is not logged; in both cases m_values stays empty.
    bool exists = false;
    if (auto text = readWholeFile(m_path, 16 * 1024 * 1024, &exists)) {
        if (auto values = parsePreferenceXml(*text))
            m_values = std::move(*values);
        else
            Log("%s: unreadable settings file, starting empty (kept until the next write)", m_path.c_str());
    } else if (exists) {
        Log("%s: settings file cannot be read", m_path.c_str());
    }
}

// Works only while the interface is the first member, since the host reference is taken as the
// object's own address.
PlugInStorage* PlugInStorage::Self(AudioServerPlugInHostRef host) {
    return const_cast<PlugInStorage*>(reinterpret_cast<const PlugInStorage*>(host));
}

OSStatus PlugInStorage::PropertiesChanged(AudioServerPlugInHostRef, AudioObjectID, UInt32,
                                          const AudioObjectPropertyAddress*) {
    return noErr;  // no client listens across the socket
}

OSStatus PlugInStorage::CopyFromStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef* outData) {
    if (!host || !key || !outData)
        return kAudioHardwareIllegalOperationError;
    PlugInStorage* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    *outData = nullptr;
    // An unknown key is a success with a null value. Whatever else is handed out is a reference
    // that the plug-in has to release.
    auto it = self->m_values.find(CFStringGetUtf8(key));
    if (it == self->m_values.end())
        return noErr;
    // The stored form decides the type that comes back: a number becomes a boolean, true for
    // anything but 0, and a text becomes a byte block.
    if (const auto* number = std::get_if<int64_t>(&it->second)) {
        *outData = CFRetain(*number ? kCFBooleanTrue : kCFBooleanFalse);
    } else if (auto bytes = decodeBase64(std::get<std::string>(it->second))) {
        *outData = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes->data()), CFIndex(bytes->size()));
    }
    return noErr;
}

// The caller holds m_mutex and passes the complete new map. Memory and the write count change only
// after the file has been replaced, so a failed write leaves m_values as it was and the plug-in
// gets the error.
OSStatus PlugInStorage::commit(const PreferenceMap& values) {
    if (!makeFolders(m_path.substr(0, m_path.rfind('/'))) || !replaceFileAtomically(m_path, writePreferenceXml(values))) {
        Log("%s: settings not written: %s", m_path.c_str(), std::strerror(errno));
        return kAudioHardwareUnspecifiedError;
    }
    m_values = values;
    ++m_writes;
    m_written.notify_all();
    return noErr;
}

// Byte blocks are kept in base64, booleans as 0 or 1; other values are refused.
OSStatus PlugInStorage::WriteToStorage(AudioServerPlugInHostRef host, CFStringRef key, CFPropertyListRef data) {
    if (!host || !key || !data)
        return kAudioHardwareIllegalOperationError;
    PlugInStorage* self = Self(host);
    const std::string name = CFStringGetUtf8(key);
    if (!isValidPreferenceKey(name))
        return kAudioHardwareIllegalOperationError;
    PreferenceValue value;
    switch (CFGetTypeID(data)) {
        case kCFDataTypeID: {
            auto block = static_cast<CFDataRef>(data);
            value = encodeBase64(std::string_view(reinterpret_cast<const char*>(CFDataGetBytePtr(block)),
                                                  size_t(CFDataGetLength(block))));
            break;
        }
        case kCFBooleanTypeID: value = int64_t(CFBooleanGetValue(static_cast<CFBooleanRef>(data)) ? 1 : 0); break;
        default: return kAudioHardwareIllegalOperationError;
    }
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // The change is made on a copy, which commit() takes over only once it is on disk. Writing an
    // unchanged value is committed and counted as well, which matters to logout(), as it waits for
    // a number of writes and not for changes.
    PreferenceMap next = self->m_values;
    next[name] = value;
    return self->commit(next);
}

OSStatus PlugInStorage::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key) {
    if (!host || !key)
        return kAudioHardwareIllegalOperationError;
    PlugInStorage* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    PreferenceMap next = self->m_values;
    // With nothing to delete, no file is written and the write count stays as it is.
    if (next.erase(CFStringGetUtf8(key)) == 0)
        return noErr;
    return self->commit(next);
}

uint64_t PlugInStorage::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

// Here count is a total as kept by commit(), not a number of further writes. The mutex is given up
// during the wait, so a write from another thread can commit and wake it. A total already reached
// returns true at once; false means the time ran out first.
bool PlugInStorage::waitForWrites(uint64_t count, int millis) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_written.wait_for(lock, std::chrono::milliseconds(millis), [&] { return m_writes >= count; });
}

// ---- plug-ins -------------------------------------------------------------------------------
AudioServer::AudioServer(std::string installRoot, std::string storageFolder)
    : m_installRoot(std::move(installRoot)), m_storageFolder(std::move(storageFolder)) {}

// One plug-in that fails to load does not stop the others; the answer is true when at least one is
// loaded.
bool AudioServer::loadPlugIns() {
    std::string folder = m_plugInsFolder;
    // A folder set here is used as it stands. Otherwise an install root of "/opt/a" gives
    // "/opt/a/usr/lib/tonehaven/audio-server/plugins", and an empty root gives the same path
    // starting at "/".
    if (folder.empty()) {
        folder = m_installRoot;
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        folder += kPlugInsFolder;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        Log("%s: no plug-ins folder", folder.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size is tested first because size() - 7 would wrap for a shorter name and make
        // compare() throw. It also leaves out a bare ".driver".
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".driver") == 0)
            names.push_back(name);
    }
    closedir(dir);
    // readdir promises no order, and a plug-in's place in m_plugIns decides its object IDs.
    // Sorting keeps the IDs the same from run to run as long as the same plug-ins load.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        loadPlugIn(folder + "/" + name);
    return !m_plugIns.empty();
}

// A step that fails logs its reason and returns before the push_back, so m_plugIns holds only
// plug-ins whose Initialize succeeded, and handle() can use their driver without a check. typeUUID
// is owned here and must be released on each way out until the factory has been called with it.
bool AudioServer::loadPlugIn(const std::string& folder) {
    auto info = readWholeFile(folder + "/Info.xml", kMaxInfoFile);
    if (!info) {
        Log("%s: no Info.xml", folder.c_str());
        return false;
    }
    auto plugIn = std::make_unique<LoadedPlugIn>();
    plugIn->bundleId = Element(*info, "bundle-identifier");
    const std::string library = Element(*info, "library");
    const std::string factory = Element(*info, "factory");
    const std::string type = Element(*info, "type");
    // A library name with a slash is refused, which keeps the path given to dlopen inside the
    // plug-in's folder.
    if (plugIn->bundleId.empty() || library.empty() || library.find('/') != std::string::npos || factory.empty()) {
        Log("%s: Info.xml lacks the bundle identifier, a library file name or the factory", folder.c_str());
        return false;
    }
    CFStringRef typeText = CFStringCreateWithUtf8(type);
    CFUUIDRef typeUUID = CFUUIDCreateFromString(nullptr, typeText);
    CFRelease(typeText);
    if (!typeUUID || !CFEqual(typeUUID, kAudioServerPlugInTypeUUID())) {
        Log("%s: not an audio server plug-in (type %s)", folder.c_str(), type.c_str());
        CFRelease(typeUUID);
        return false;
    }
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL keeps
    // one plug-in's symbols from serving another, as several may export the same entry point
    // names.
    plugIn->library = dlopen((folder + "/" + library).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugIn->library) {
        Log("%s: %s", folder.c_str(), dlerror());
        CFRelease(typeUUID);
        return false;
    }
    using Factory = void* (*)(CFAllocatorRef, CFUUIDRef);
    auto make = reinterpret_cast<Factory>(dlsym(plugIn->library, factory.c_str()));
    // This entry point and the next are optional: without the first no engines are published, and
    // without the second logout() passes the plug-in over.
    auto publish = reinterpret_cast<void* (*)(const char*, const char*)>(
        dlsym(plugIn->library, "ItfAudioPlugIn_HostPublishEngine"));
    plugIn->postLogout = reinterpret_cast<int (*)()>(dlsym(plugIn->library, "ItfAudioPlugIn_HostPostLogout"));
    if (!make) {
        Log("%s: no factory %s", folder.c_str(), factory.c_str());
        CFRelease(typeUUID);
        return false;
    }
    // The engines first: those present when the plug-in starts are attached by Initialize.
    if (publish) {
        for (const auto& [name, uid] : Interfaces()) {
            if (void* engine = publish(uid.c_str(), name.c_str()))
                plugIn->engines.push_back(engine);
            else
                Log("%s: engine for %s not published", folder.c_str(), uid.c_str());
        }
    }
    plugIn->driver = static_cast<AudioServerPlugInDriverRef>(make(nullptr, typeUUID));
    CFRelease(typeUUID);
    if (!plugIn->driver) {
        Log("%s: the factory made nothing", folder.c_str());
        return false;
    }
    // Made before Initialize, which hands it to the plug-in as its host. It is held by pointer, so
    // the address the plug-in got stays good when plugIn moves into the vector.
    plugIn->storage = std::make_unique<PlugInStorage>(plugIn->bundleId,
                                                      m_storageFolder + "/" + FileNameFor(plugIn->bundleId));
    if (OSStatus status = (*plugIn->driver)->Initialize(plugIn->driver, plugIn->storage->host())) {
        Log("%s: Initialize answered %d", folder.c_str(), int(status));
        return false;
    }
    m_plugIns.push_back(std::move(plugIn));
    return true;
}

void AudioServer::logout() {
    for (auto& plugIn : m_plugIns) {
        if (!plugIn->postLogout)
            continue;
        // Each engine stores its two directions' settings.
        const uint64_t expected = plugIn->storage->writes() + 2 * plugIn->engines.size();
        // The write count was read before this call because the plug-in may start writing during
        // it. With 7 writes so far and 2 engines, the wait is for 7 + 2 * 2 = 11.
        if (plugIn->postLogout() != 0) {
            Log("%s: logout not delivered", plugIn->bundleId.c_str());
            continue;
        }
        if (!plugIn->engines.empty() && !plugIn->storage->waitForWrites(expected, kLogoutWaitMs))
            Log("%s: settings not all stored within 5 s of the logout", plugIn->bundleId.c_str());
    }
}

// ---- requests -------------------------------------------------------------------------------
namespace {

// A value handed to a plug-in: raw bytes, or a reference to a property-list value.
struct Argument {
    // A property-list value reaches the plug-in as a reference: bytes then holds the pointer
    // itself, and data() points at that. The destructor releases ref, so the Argument has to
    // outlive the driver call. A value of type None leaves size 0 and a null pointer.
    explicit Argument(const Value& v) {
        if (v.type == Value::Type::Bytes) {
            bytes = v.bytes;
        } else if (v.type != Value::Type::None) {
            ref = CFFromValue(v);
            bytes.assign(reinterpret_cast<const char*>(&ref), sizeof ref);
        }
    }
    ~Argument() { CFRelease(ref); }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;
    UInt32 size() const { return UInt32(bytes.size()); }
    const void* data() const { return bytes.empty() ? nullptr : bytes.data(); }
    // False when a value that needed a reference could not be turned into one; handle() then
    // refuses the request and the driver never sees a null reference.
    bool valid(const Value& v) const { return v.type == Value::Type::None || v.type == Value::Type::Bytes || ref; }

    CFTypeRef ref = nullptr;
    std::string bytes;
};

}  // namespace

// Runs on the thread of run(), one request at a time. The pid comes from the socket's peer
// credentials, not from the request, and is passed on to the driver as the client's.
Reply AudioServer::handle(const Request& request, pid_t pid) {
    Reply reply;
    if (request.op == Op::TranslateBundleID) {
        reply.value.type = Value::Type::Number;
        reply.value.numberKind = kCFNumberSInt64Type;
        if (request.qualifier.type != Value::Type::String) {
            reply.status = kAudioHardwareBadPropertySizeError;
            return reply;
        }
        // The plug-in at place i gets the prefix i + 1, so the first one's object carries 0x01 in
        // its top byte. If two plug-ins share an identifier, the later one wins, as the loop runs
        // on.
        for (size_t i = 0; i < m_plugIns.size(); ++i)
            if (m_plugIns[i]->bundleId == request.qualifier.bytes)
                reply.value.integer = int64_t((i + 1) << 24 | kAudioObjectPlugInObject);
        return reply;
    }
    // Object IDs name the plug-in in their top byte.
    const size_t index = request.object >> 24;
    // Object 0x02000005 gives index 2, which is m_plugIns[1] and its own object 5. Prefix 0
    // belongs to no plug-in, and refusing it also keeps index - 1 from wrapping.
    if (index == 0 || index > m_plugIns.size()) {
        reply.status = kAudioHardwareBadObjectError;
        return reply;
    }
    LoadedPlugIn& plugIn = *m_plugIns[index - 1];
    AudioServerPlugInDriverRef driver = plugIn.driver;
    const AudioObjectID object = request.object & 0xFFFFFF;
    const AudioObjectPropertyAddress& address = request.address;
    Argument qualifier(request.qualifier);
    if (!qualifier.valid(request.qualifier)) {
        reply.status = kAudioHardwareIllegalOperationError;
        return reply;
    }
    switch (request.op) {
        case Op::Has:
            reply.value.type = Value::Type::Boolean;
            reply.value.boolean = (*driver)->HasProperty(driver, object, pid, &address);
            break;
        case Op::Settable: {
            Boolean settable = false;
            reply.status = (*driver)->IsPropertySettable(driver, object, pid, &address, &settable);
            reply.value.type = Value::Type::Boolean;
            reply.value.boolean = settable;
            break;
        }
        case Op::Size:
            reply.status = (*driver)->GetPropertyDataSize(driver, object, pid, &address, qualifier.size(),
                                                          qualifier.data(), &reply.size);
            break;
        case Op::Get: {
            // The answer must fit a frame beside its header.
            const UInt32 capacity = std::min<UInt32>(request.dataSize, kMaxFrame - 64);
            // The client chooses dataSize, so the cap on capacity also bounds this allocation.
            std::string buffer(capacity, '\0');
            // Some properties read input from the data buffer, so the bytes sent along are put in
            // first. With a capacity of 16 and 4 bytes sent, bytes 0 to 3 are replaced and the
            // other 12 stay zero.
            if (request.data.type == Value::Type::Bytes)
                buffer.replace(0, std::min<size_t>(capacity, request.data.bytes.size()), request.data.bytes, 0,
                               std::min<size_t>(capacity, request.data.bytes.size()));
            UInt32 outSize = 0;
            reply.status = (*driver)->GetPropertyData(driver, object, pid, &address, qualifier.size(), qualifier.data(),
                                                      capacity, &outSize, buffer.data());
            if (reply.status != noErr)
                break;
            // Keeps reply.size within the bytes the buffer really has, whatever the driver
            // reports.
            outSize = std::min(outSize, capacity);
            reply.size = outSize;
            if (CarriesPropertyList(address.mSelector) && outSize == sizeof(CFTypeRef)) {
                // The buffer holds a reference that now belongs to this caller. A pointer means
                // nothing in the client's process, so the contents are copied into the reply and
                // the reference is released.
                CFTypeRef ref;
                std::memcpy(&ref, buffer.data(), sizeof ref);
                reply.value = ValueFromCF(ref);
                CFRelease(ref);
            } else {
                reply.value.type = Value::Type::Bytes;
                reply.value.bytes = buffer.substr(0, outSize);
            }
            break;
        }
        case Op::Set: {
            Argument data(request.data);
            if (!data.valid(request.data)) {
                reply.status = kAudioHardwareIllegalOperationError;
                break;
            }
            reply.status = (*driver)->SetPropertyData(driver, object, pid, &address, qualifier.size(), qualifier.data(),
                                                      data.size(), data.data());
            break;
        }
        case Op::TranslateBundleID: break;
    }
    return reply;
}

// ---- the socket -----------------------------------------------------------------------------
namespace {

// A connection's state between rounds of poll: in holds bytes that do not yet make a whole frame,
// out holds answers the socket has not yet taken. Erasing a Client does not close fd, so whoever
// removes one closes it first.
struct Client {
    int fd = -1;
    pid_t pid = 0;
    std::string in;
    std::string out;
};

int Listen(const std::string& path) {
    sockaddr_un address{};
    // The path needs room for its closing zero: sun_path has 108 bytes on Linux, so 107 characters
    // are the most that fit.
    if (path.size() >= sizeof address.sun_path) {
        Log("%s: socket path too long", path.c_str());
        return -1;
    }
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!folder.empty() && !makeFolders(folder)) {
        Log("%s: folder cannot be made: %s", folder.c_str(), std::strerror(errno));
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A socket left by a server that ended is replaced; one that answers belongs to a server
    // still running.
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path counts as no socket and is left
    // alone, like an ordinary file.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            Log("%s: exists and is no socket", path.c_str());
            close(fd);
            return -1;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Connecting is the test because the socket file outlives a server that crashed; its
        // presence alone says nothing about who is listening.
        const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0)
            close(probe);
        if (live) {
            Log("%s: another server is running", path.c_str());
            close(fd);
            return -1;
        }
        unlink(path.c_str());
    }
    // bind creates the file with 0777 less the mask, and 0777 & ~0177 is 0600, so it belongs to
    // the owner alone from the start. The mask is shared by the whole process and is put back at
    // once.
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 128) != 0) {
        Log("%s: cannot listen: %s", path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Returns 1 when the socket or the signal descriptor cannot be set up, and 0 once the loop has
// ended and logout() is done.
int AudioServer::run(const std::string& socketPath) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    // signalfd receives only signals that are blocked; left unblocked, SIGTERM would by default
    // end the process before logout().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // SIGPIPE stays blocked but out of the signalfd set, so a client that goes away neither kills
    // the server nor ends the loop.
    sigdelset(&signals, SIGPIPE);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int listenFd = Listen(socketPath);
    if (listenFd < 0 || signalFd < 0)
        return 1;
    std::vector<Client> clients;
    auto drop = [&](size_t i, const char* why) {
        Log("client %d: %s; connection closed", int(clients[i].pid), why);
        close(clients[i].fd);
        clients.erase(clients.begin() + long(i));
    };
    for (;;) {
        // Rebuilt each round: entries 0 and 1 are fixed and client i sits at i + 2. POLLOUT is
        // asked for only while output is pending, since a writable socket would otherwise wake
        // poll again and again.
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const auto& c : clients)
            fds.push_back({c.fd, short(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            Log("poll: %s", std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        if (fds[1].revents & POLLIN) {
            // Accepts until the non-blocking socket has no more to give. New clients go to the end
            // of the vector and have no entry in fds yet, so they are first read in the next
            // round.
            for (;;) {
                const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                ucred peer{};
                socklen_t length = sizeof peer;
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
                    Log("refused a client of user %d", int(peer.uid));
                    close(fd);
                    continue;
                }
                if (clients.size() >= kMaxClients) {
                    Log("refused client %d: %zu clients connected", int(peer.pid), clients.size());
                    close(fd);
                    continue;
                }
                clients.push_back({fd, peer.pid, {}, {}});
            }
        }
        // Clients, from the last so that dropping one keeps the others' indices.
        for (size_t k = fds.size(); k-- > 2;) {
            const size_t i = k - 2;
            if (i >= clients.size())
                continue;
            Client& c = clients[i];
            const short events = fds[k].revents;
            if (events & POLLOUT && !c.out.empty()) {
                const ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    c.out.erase(0, size_t(n));
                else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // drop() erases the element c refers to, so c must not be used afterwards and
                    // the loop has to go on to the next client.
                    drop(i, "send failed");
                    continue;
                }
            }
            // A hang-up or error goes on to recv too, which returns bytes still unread before it
            // reports the end.
            if (!(events & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[16384];
            const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                if (c.in.empty()) {
                    close(c.fd);  // an ordinary goodbye
                    clients.erase(clients.begin() + long(i));
                } else {
                    drop(i, "truncated frame");
                }
                continue;
            }
            if (n < 0)
                continue;
            c.in.append(buffer, size_t(n));
            const char* fault = nullptr;
            // A frame is 4 length bytes followed by that many more, so a length of 20 needs 24
            // bytes in c.in. One recv may bring several frames or only part of one: whole ones are
            // answered in order, and the rest waits for more input.
            while (!fault && c.in.size() >= 4) {
                const uint32_t length = FrameLength(reinterpret_cast<const uint8_t*>(c.in.data()));
                // Checked before the body has arrived, so a huge length cannot keep c.in growing
                // while the loop waits for it.
                if (length == 0 || length > kMaxFrame) {
                    fault = "bad frame length";
                    break;
                }
                if (c.in.size() < 4 + size_t(length))
                    break;
                auto request = DecodeRequest(reinterpret_cast<const uint8_t*>(c.in.data()) + 4, length);
                if (!request) {
                    fault = "malformed request";
                    break;
                }
                c.in.erase(0, 4 + size_t(length));
                c.out += Frame(EncodeReply(handle(*request, c.pid)));
                if (c.out.size() > kMaxPendingOutput)
                    fault = "answers not read";
            }
            if (fault) {
                drop(i, fault);
                continue;
            }
            if (!c.out.empty()) {
                // Sending now often saves a round of poll. What the socket does not take stays in
                // c.out for POLLOUT, and an error here is met again by that send, which drops the
                // client.
                const ssize_t sent = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0)
                    c.out.erase(0, size_t(sent));
            }
        }
    }
    // Reached by a signal or a failed poll. The clients are closed before logout(), so no request
    // reaches a plug-in while it stores its settings.
    for (auto& c : clients)
        close(c.fd);
    close(listenFd);
    unlink(socketPath.c_str());
    logout();
    return 0;
}

}  // namespace platform::audioserver
