#pragma once
#include <exception>
#include <memory>

#include "Thread.h"

namespace Velna {

// What StopThread throws when the body did not end within the time given. The thread is
// reported and left running, never cancelled: it may hold a lock, a file or C++ objects.
class CThreadException : public std::exception {
public:
    explicit CThreadException(int code) : m_code(code) {}
    int GetCode() const { return m_code; }
    const char* what() const noexcept override { return "a thread did not stop in time and was left running"; }

private:
    int m_code;
};

// The recording application's worker thread: the shared CThread (priority scale, bounded
// cooperative stop) with one waitable event through which another thread wakes the body
// (Notify / Wait), and a stop that reports a body that ignored it with CThreadException.
class CThread : public ::CThread {
public:
    static constexpr int kStopTimeoutCode = 100;

    // A condition with its flag. Auto-reset: a successful wait clears the flag, so one signal
    // releases one wait; manual reset leaves it set.
    class CWaitableEvent {
    public:
        explicit CWaitableEvent(bool manualReset);
        virtual ~CWaitableEvent();
        CWaitableEvent(const CWaitableEvent&) = delete;
        CWaitableEvent& operator=(const CWaitableEvent&) = delete;

        // Waits until signalled: without limit for a negative time, else at most ms
        // milliseconds (on the monotonic clock, so a change of the wall clock neither
        // shortens nor stretches it). False when the time ran out.
        bool wait(int ms);
        void signal();

    private:
        struct Impl;
        std::unique_ptr<Impl> m_impl;
    };

    CThread();
    // Stops the body (5000 ms) and, when it does not end, lets it go; never throws.
    ~CThread() override;

    // Ends a previous body first (5000 ms, waking it), then starts as the shared CThread.
    int StartThread(int priority) override;
    // Sets the stop request and wakes the body. A negative time joins the thread; otherwise
    // it polls every 10 ms until the time has passed and, when the body still runs, throws
    // CThreadException (kStopTimeoutCode) with the thread left running. A wrapper that never
    // started only sets the request.
    void StopThread(int ms);

    // The event's wait and signal.
    bool Wait(int ms) { return m_event.wait(ms); }
    void Notify() { m_event.signal(); }

private:
    CWaitableEvent m_event{false};
};

}  // namespace Velna
