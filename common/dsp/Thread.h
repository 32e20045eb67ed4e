#pragma once
#include <pthread.h>

#include <atomic>

// A native thread with a priority and a bounded, cooperative stop.
//
// A subclass supplies Run, which tests ThreadShouldExit in its loop at least every few
// milliseconds. Stopping asks the thread to end and waits in steps of 10 ms; a thread that
// outlives the wait is reported on the standard error stream and left running: it is never
// cancelled, since it may hold C++ objects or locks. A subclass stops its thread in its own
// destructor, before its members go away.
class CThread {
public:
    CThread() = default;
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    virtual void Run() = 0;
    // Starts the thread at a priority: 1 for 0 or less, else 10 x priority up to 99, asked for
    // as real-time (SCHED_FIFO) scheduling and quietly left at the default scheduling where
    // that is refused. A previous thread of the object that does not end within the
    // destructor's wait is left running and the start is refused (EBUSY). Returns 0 or the
    // error of creating the thread.
    virtual int StartThread(int priority);

    // Asks the thread to end and waits: a negative time-out without limit (joins), otherwise
    // at most time-out / 10 + 1 polls of 10 ms. True when no thread runs any more.
    bool StopThread(int timeoutMs);
    bool ThreadShouldExit() const { return m_shouldExit.load(std::memory_order_acquire); }
    bool IsThreadRunning() const { return m_running.load(std::memory_order_acquire); }
    static void Sleep(int ms);

    // The native priority StartThread asks for.
    static int NativePriority(int priority);
    // The priority and policy the last start obtained (SCHED_FIFO or SCHED_OTHER).
    int GetNativePriority() const { return m_nativePriority; }
    int GetSchedulingPolicy() const { return m_policy; }

    static void* Callback(void* object);

private:
    // Polls every 10 ms within the budget; true when the thread has ended (and is joined).
    bool WaitForEnd(int timeoutMs);
    void JoinIfEnded();

    pthread_t m_thread{};
    bool m_joinable = false;  // touched only by the owner's thread
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_shouldExit{false};
    int m_nativePriority = 0;
    int m_policy = SCHED_OTHER;
};
