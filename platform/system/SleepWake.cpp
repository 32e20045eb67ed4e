// SleepWakeSource: logind's PrepareForSleep on the system bus, with a "delay" inhibitor held
// from start (and again after every wake) until the will-sleep notice has reached every
// observer.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "Power.h"

namespace platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kDelayReason = "Pauses playback and mutes the output before the computer sleeps";

class Source {
public:
    Source(std::string program, sd_bus* bus, int stopFd) : m_program(std::move(program)), m_bus(bus), m_stopFd(stopFd) {}

    ~Source()
    {
        releaseDelay();
        sd_bus_slot_unref(m_slot);
        sd_bus_flush_close_unref(m_bus);
        ::close(m_stopFd);
    }

    bool subscribe()
    {
        const int r = sd_bus_match_signal(m_bus, &m_slot, kLogind, kLogindPath, kLogindManager, "PrepareForSleep",
                                          &Source::onPrepareForSleep, this);
        if (r < 0) {
            std::fprintf(stderr, "%s: cannot listen for logind's sleep signal (%s); sleep and wake are not noticed\n",
                         m_program.c_str(), std::strerror(-r));
            return false;
        }
        takeDelay();
        return true;
    }

    void run()
    {
        for (;;) {
            const int r = sd_bus_process(m_bus, nullptr);
            if (r < 0) {
                lost(r);
                return;
            }
            if (r > 0)
                continue;
            uint64_t timeout = UINT64_MAX;
            sd_bus_get_timeout(m_bus, &timeout);
            int millis = -1;
            if (timeout != UINT64_MAX) {
                // An absolute CLOCK_MONOTONIC time in microseconds.
                timespec now {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
                millis = timeout <= nowUs ? 0 : int(std::min<uint64_t>((timeout - nowUs + 999) / 1000, 60000));
            }
            const int events = sd_bus_get_events(m_bus);
            if (events < 0) {
                lost(events);
                return;
            }
            pollfd fds[2] = {{sd_bus_get_fd(m_bus), short(events), 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, millis) < 0 && errno != EINTR) {
                lost(-errno);
                return;
            }
            if (fds[1].revents != 0)
                return;  // stop
        }
    }

    void stop()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }

private:
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<Source*>(userdata);
        if (sd_bus_message_has_signature(message, "b") <= 0) {
            const char* signature = sd_bus_message_get_signature(message, 1);
            std::fprintf(stderr, "%s: logind's PrepareForSleep came with the signature \"%s\", not \"b\"; ignored\n",
                         self->m_program.c_str(), signature ? signature : "");
            return 0;
        }
        int start = 0;
        if (const int r = sd_bus_message_read(message, "b", &start); r < 0) {
            std::fprintf(stderr, "%s: unreadable PrepareForSleep (%s); ignored\n", self->m_program.c_str(),
                         std::strerror(-r));
            return 0;
        }
        if (start) {
            // Observers return once they are ready for the sleep; only then may logind go on.
            PowerNotifications::simulate(PowerNotice::willSleep);
            self->releaseDelay();
        } else {
            self->takeDelay();  // for the next sleep
            PowerNotifications::simulate(PowerNotice::didWake);
        }
        return 0;
    }

    void takeDelay()
    {
        if (m_delayFd >= 0)
            return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int fd = -1;
        int r = sd_bus_call_method(m_bus, kLogind, kLogindPath, kLogindManager, "Inhibit", &error, &reply, "ssss",
                                   "sleep", m_program.c_str(), kDelayReason, "delay");
        if (r >= 0)
            r = sd_bus_message_read(reply, "h", &fd);
        if (r >= 0) {
            m_delayFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the message owns its descriptor
            if (m_delayFd < 0)
                r = -errno;
        }
        if (r < 0 && !m_refusalTold) {
            // Once: the signal still comes, but the sleep may not wait for the pause.
            m_refusalTold = true;
            std::fprintf(stderr, "%s: logind gave no sleep delay (%s); the computer may sleep before playback pauses\n",
                         m_program.c_str(), error.message ? error.message : std::strerror(-r));
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }

    void releaseDelay()
    {
        if (m_delayFd >= 0) {
            ::close(m_delayFd);
            m_delayFd = -1;
        }
    }

    void lost(int r)
    {
        releaseDelay();
        std::fprintf(stderr, "%s: lost the system bus (%s); sleep and wake are no longer noticed\n", m_program.c_str(),
                     std::strerror(-r));
    }

    const std::string m_program;
    sd_bus* m_bus;
    sd_bus_slot* m_slot = nullptr;
    const int m_stopFd;
    int m_delayFd = -1;
    bool m_refusalTold = false;
};

struct Running {
    std::mutex mutex;
    Source* source = nullptr;
    std::thread thread;
};

Running& runningSource()
{
    static Running* r = new Running;  // never destroyed: a source may still run at exit
    return *r;
}

}  // namespace

bool SleepWakeSource::start(const std::string& program)
{
    if (const char* choice = std::getenv("TONEHAVEN_POWER"); choice != nullptr && std::strcmp(choice, "sim") == 0)
        return false;
    Running& r = runningSource();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.source != nullptr)
        return true;
    sd_bus* bus = nullptr;
    if (const int e = sd_bus_open_system(&bus); e < 0) {
        std::fprintf(stderr, "%s: no system bus (%s); sleep and wake are not noticed\n", program.c_str(),
                     std::strerror(-e));
        return false;
    }
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        std::fprintf(stderr, "%s: %s; sleep and wake are not noticed\n", program.c_str(), std::strerror(errno));
        sd_bus_flush_close_unref(bus);
        return false;
    }
    auto* source = new Source(program, bus, stopFd);
    if (!source->subscribe()) {
        delete source;
        return false;
    }
    r.source = source;
    r.thread = std::thread([source] { source->run(); });
    return true;
}

void SleepWakeSource::stop()
{
    Running& r = runningSource();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.source == nullptr)
        return;
    r.source->stop();
    // The thread ends at its next wait; a notice in progress ends first (its observers return
    // promptly, or within their own bounded waits).
    r.thread.join();
    delete r.source;
    r.source = nullptr;
}

bool SleepWakeSource::running()
{
    Running& r = runningSource();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.source != nullptr;
}

}  // namespace platform
