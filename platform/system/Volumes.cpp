#include "Volumes.h"
#include "VirtualVolumes.h"

#include <dirent.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <cstdlib>

namespace platform {

std::string volumesRoot() {
    if (const char* env = std::getenv("TONEHAVEN_VOLUMES"); env != nullptr && env[0] != 0) return env;
    std::string user = "root";
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) user = pw->pw_name;
    return "/media/" + user;
}

namespace {
std::mutex g_sourceMutex;
VirtualVolumeSource& virtualSource() {
    static VirtualVolumeSource source;
    return source;
}
}  // namespace

void setVirtualVolumeSource(VirtualVolumeSource source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    virtualSource() = std::move(source);
}

namespace {
// The watcher thread's first view of the virtual volumes, handed over by start().
thread_local std::vector<std::string> t_initialVirtual;
}  // namespace

std::vector<std::string> virtualVolumeNames() {
    VirtualVolumeSource source;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        source = virtualSource();
    }
    std::vector<std::string> names;
    if (!source) return names;
    // Names that could walk out of the root are no volume names.
    for (std::string& name : source())
        if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos)
            names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> mountedVolumes() {
    const std::string root = volumesRoot();
    std::vector<std::string> out;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        for (const std::string& name : virtualVolumeNames()) out.push_back(root + "/" + name);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = root + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& name : virtualVolumeNames()) {
        const std::string path = root + "/" + name;
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

VolumeWatcher::VolumeWatcher(Callback callback) : m_callback(std::move(callback)) {}

VolumeWatcher::~VolumeWatcher() { stop(); }

bool VolumeWatcher::start() {
    if (m_thread.joinable()) return true;
    m_root = volumesRoot();
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) return false;
    if (::inotify_add_watch(m_inotify, m_root.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(m_inotify);
        m_inotify = -1;
        return false;
    }
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        ::close(m_inotify);
        m_inotify = -1;
        return false;
    }
    // The virtual volumes as they are when watching starts: what changes after start returns
    // is reported.
    m_thread = std::thread([this, initial = virtualVolumeNames()]() mutable {
        t_initialVirtual = std::move(initial);
        run();
    });
    return true;
}

void VolumeWatcher::stop() {
    if (!m_thread.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    ::close(m_inotify);
    ::close(m_wake);
    m_inotify = m_wake = -1;
}

void VolumeWatcher::run() {
    alignas(inotify_event) char buf[8192];
    std::vector<std::string> reported = std::move(t_initialVirtual);  // the virtual volumes last reported
    for (;;) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Virtual volumes announce nothing: they are compared every two seconds.
        const int ready = ::poll(fds, 2, 2000);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        std::vector<std::string> now = virtualVolumeNames();
        if (now != reported) {
            for (const std::string& name : reported)
                if (!std::binary_search(now.begin(), now.end(), name) && m_callback) m_callback(m_root + "/" + name, false);
            for (const std::string& name : now)
                if (!std::binary_search(reported.begin(), reported.end(), name) && m_callback) m_callback(m_root + "/" + name, true);
            reported = std::move(now);
        }
        if (ready == 0 || (fds[0].revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(m_inotify, buf, sizeof buf);
        if (n <= 0) continue;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if ((ev->mask & IN_ISDIR) == 0 || ev->len == 0) continue;
            const bool appeared = (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
            if (m_callback) m_callback(m_root + "/" + ev->name, appeared);
        }
    }
}

}  // namespace platform
