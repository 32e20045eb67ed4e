#pragma once
// One running program per per-user folder. The first program to start holds an exclusive
// lock on "<name>.lock" in that folder for as long as it runs and listens on the Unix socket
// "<name>.socket" beside it (mode 0600; the folder itself is 0700). A later start with the
// same folder finds the lock taken, hands its command line over through the socket and, once
// the running program has acknowledged it, ends. Programs with folders of their own never
// meet, so several users (or tests with their own XDG folders) run side by side.
//
// The running program removes both files when it ends. A later start that locked the file
// just before it was removed sees that the path no longer names its file and tries again, so
// two programs never both run.
//
// The hand-over is 8 bytes of length (little-endian) followed by the UTF-8 command line;
// the running program answers one byte once the line is queued for its message thread.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace platform {

class InstanceChannel {
public:
    // The longest command line a running program accepts.
    static constexpr size_t kMaxCommandLineBytes = size_t(64) << 20;

    enum class Role {
        primary,     // this program runs; listen() takes later command lines
        handedOver,  // another program runs and has taken the command line: end this one
        busy,        // another program holds the folder but did not take the line: see error()
        unavailable  // the folder's lock cannot be taken at all (an unwritable folder): see error()
    };

    // name: the program's name, which names the files and the messages.
    explicit InstanceChannel(std::string folder, std::string name = "Tonehaven");
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Takes the folder's lock, or hands the command line to the program that holds it (which
    // may still be starting: it is waited for up to timeoutMs).
    Role claim(const std::string& commandLine, int timeoutMs = 10000);
    // Primary only: opens the socket; each command line handed over later reaches the
    // receiver on the channel's own thread. False (see error()) when the socket cannot be made.
    bool listen(std::function<void(std::string)> receiver);
    // Ends the listening thread and removes the socket; the lock (and its file) goes with the
    // object.
    void close();

    const std::string& error() const { return m_error; }
    const std::string& folder() const { return m_folder; }
    std::string lockPath() const { return m_folder + "/" + m_name + ".lock"; }
    std::string socketName() const { return m_name + ".socket"; }

private:
    void serve();
    bool serveOne(int client);
    // Opens and locks the lock file: 1 locked (this program runs), 0 held by another, -1 error.
    int tryLock();

    std::string m_folder;
    std::string m_name;
    std::string m_error;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::function<void(std::string)> m_receiver;
    std::thread m_thread;
};

}  // namespace platform
