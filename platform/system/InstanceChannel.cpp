#include "InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// How long one hand-over may take once connected, either side.
constexpr int kTransferTimeoutMs = 10000;

// A socket address for a file in the folder. A path too long for sun_path is reached through
// the folder's descriptor instead ("/proc/self/fd/<n>/<name>").
struct SocketAddress {
    sockaddr_un address{};
    int folderFd = -1;
    bool valid = false;

    SocketAddress(const std::string& folder, const char* name)
    {
        address.sun_family = AF_UNIX;
        std::string path = folder + "/" + name;
        if (path.size() >= sizeof(address.sun_path)) {
            folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folderFd < 0)
                return;
            path = "/proc/self/fd/" + std::to_string(folderFd) + "/" + name;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        valid = true;
    }
    ~SocketAddress()
    {
        if (folderFd >= 0)
            ::close(folderFd);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
    const char* path() const { return address.sun_path; }
};

int remainingMs(std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Writes everything, waiting for the socket up to the end; false on an error or the timeout.
bool writeAll(int fd, const char* data, size_t size, std::chrono::steady_clock::time_point end)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int wait = remainingMs(end);
            if (wait == 0 || ::poll(&p, 1, wait) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

bool readAll(int fd, char* data, size_t size, std::chrono::steady_clock::time_point end)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int wait = remainingMs(end);
        if (wait == 0)
            return false;
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

InstanceChannel::InstanceChannel(std::string folder, std::string name)
    : m_folder(std::move(folder)), m_name(std::move(name)) {}

InstanceChannel::~InstanceChannel()
{
    close();
    if (m_lockFd >= 0) {
        // Removed while still locked: a later start that opened it meanwhile finds its file
        // gone from the folder and tries again.
        ::unlink(lockPath().c_str());
        ::close(m_lockFd);
    }
}

int InstanceChannel::tryLock()
{
    const std::string path = lockPath();
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_error = "cannot open " + path + ": " + std::strerror(errno);
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return 0;
            m_error = "cannot lock " + path + ": " + std::strerror(error);
            return -1;
        }
        // The holder before us may have removed the file between our open and our lock: the
        // lock counts only while the path still names the locked file.
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            m_lockFd = fd;
            return 1;
        }
        ::close(fd);
    }
}

InstanceChannel::Role InstanceChannel::claim(const std::string& commandLine, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const SocketAddress address(m_folder, socketName().c_str());
    if (!address.valid) {
        m_error = "cannot reach " + m_folder + ": " + std::strerror(errno);
        return Role::unavailable;
    }
    for (;;) {
        // The lock first; while another program holds it, hand the command line over. A
        // program that is ending gives the lock up: the next round takes it.
        switch (tryLock()) {
            case 1: return Role::primary;
            case -1: return Role::unavailable;
            default: break;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_error = std::string("cannot make a socket: ") + std::strerror(errno);
            return Role::unavailable;
        }
        if (::connect(fd, address.get(), sizeof(sockaddr_un)) == 0) {
            const auto transferEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
            char header[8];
            const uint64_t size = commandLine.size();
            for (int i = 0; i < 8; ++i)
                header[i] = char((size >> (8 * i)) & 0xff);
            char ack = 0;
            const bool sent = writeAll(fd, header, 8, transferEnd) &&
                              writeAll(fd, commandLine.data(), commandLine.size(), transferEnd) &&
                              readAll(fd, &ack, 1, transferEnd);
            ::close(fd);
            if (sent && ack == 1)
                return Role::handedOver;
            // A program that is ending closes its socket with our line unread: the lock is
            // free soon.
            m_error = "the running " + m_name + " did not take the command line";
        } else {
            m_error = "another " + m_name + " holds " + m_folder + " but does not answer (" + std::strerror(errno) + ")";
            ::close(fd);
        }
        if (remainingMs(end) == 0)
            return Role::busy;
        ::usleep(20000);
    }
}

bool InstanceChannel::listen(std::function<void(std::string)> receiver)
{
    if (m_lockFd < 0) {
        m_error = "the folder's lock is not held";
        return false;
    }
    const SocketAddress address(m_folder, socketName().c_str());
    if (!address.valid) {
        m_error = "cannot reach " + m_folder + ": " + std::strerror(errno);
        return false;
    }
    // Only the lock's holder gets here: a socket left by a program that ended is stale.
    ::unlink(address.path());
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t mask = ::umask(0177);
    const bool bound = m_listenFd >= 0 && ::bind(m_listenFd, address.get(), sizeof(sockaddr_un)) == 0;
    ::umask(mask);
    if (!bound || ::chmod(address.path(), 0600) != 0 || ::listen(m_listenFd, 16) != 0 ||
        ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = "cannot listen on " + m_folder + "/" + socketName() + ": " + std::strerror(errno);
        close();
        return false;
    }
    m_receiver = std::move(receiver);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void InstanceChannel::close()
{
    if (m_thread.joinable()) {
        const char wake = 0;
        (void)!::write(m_wakePipe[1], &wake, 1);
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        const SocketAddress address(m_folder, socketName().c_str());
        if (address.valid)
            ::unlink(address.path());
    }
    for (int& fd : m_wakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void InstanceChannel::serve()
{
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents != 0)
            return;
        const int client = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serveOne(client);
        ::close(client);
    }
}

bool InstanceChannel::serveOne(int client)
{
    // Only this user can reach the socket (folder 0700, socket 0600); check the peer anyway.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
    unsigned char header[8];
    if (!readAll(client, reinterpret_cast<char*>(header), 8, end))
        return false;
    uint64_t size = 0;
    for (int i = 0; i < 8; ++i)
        size |= uint64_t(header[i]) << (8 * i);
    if (size > kMaxCommandLineBytes)
        return false;
    std::string line(size, '\0');
    if (!readAll(client, line.data(), line.size(), end))
        return false;
    m_receiver(std::move(line));
    const char ack = 1;
    return writeAll(client, &ack, 1, end);
}

}  // namespace platform
