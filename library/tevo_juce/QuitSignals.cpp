/*
 * A signal may strike in the middle of other code, so the work is split in two. onQuitSignal only
 * puts one byte into a pipe; the message loop finds the read end readable and calls drain, which
 * counts each byte and runs the stored handler as ordinary code. install and uninstall work in
 * opposite orders, so the pipe is open whenever onQuitSignal is in place.
 */
#include "QuitSignals.h"

#include "DispatchLoopWake.h"

#include <fcntl.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace Tonehaven {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int s_pipe[2] = {-1, -1};
std::atomic<int> s_count{0};
QuitSignals::Handler s_handler;
bool s_installed = false;
struct sigaction s_previous[3];

extern "C" void onQuitSignal(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = (unsigned char)signal;
    (void)!::write(s_pipe[1], &byte, 1);
    errno = saved;
}

void drain(int fd)
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof(bytes));
        if (n < 0 && errno == EINTR)
            continue;
        // The read end is non-blocking, so an emptied pipe gives -1 and ends the loop instead of
        // stalling the message thread.
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            const int count = s_count.fetch_add(1) + 1;
            if (s_handler)
                s_handler(int(bytes[i]), count);
        }
    }
}

}  // namespace

bool QuitSignals::install(Handler handler)
{
    s_handler = std::move(handler);
    if (s_installed)
        return true;
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    juce::LinuxEventLoop::registerFdCallback(s_pipe[0], [](int fd) { drain(fd); });
    // The programs install this at their start, outside any dispatch: the place to size the
    // message loop for its descriptors, this one among them.
    DispatchLoopWake::prepare();
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &s_previous[i]);
    s_installed = true;
    return true;
}

void QuitSignals::uninstall()
{
    if (!s_installed)
        return;
    // The old actions go back before the pipe closes, so onQuitSignal cannot write to a closed
    // descriptor.
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &s_previous[i], nullptr);
    juce::LinuxEventLoop::unregisterFdCallback(s_pipe[0]);
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
    s_handler = nullptr;
    s_installed = false;
}

int QuitSignals::getNumSignals() { return s_count.load(); }

}  // namespace Tonehaven
