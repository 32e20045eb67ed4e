#pragma once
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>

// A native thread with a priority and a bounded, cooperative stop.
//
// A subclass supplies Run, which tests ThreadShouldExit in its loop at least every few
// milliseconds. Stopping asks the thread to end and waits for its end (woken when the body
// returns) until a deadline on the monotonic clock; a thread that
// outlives the wait is reported on the standard error stream and left running: it is never
// cancelled, since it may hold C++ objects or locks. A subclass stops its thread in its own
// destructor, before its members go away. A thread that has not entered Run by the time its
// owner's destructor gives up on it (one the scheduler starved) ends without entering it.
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
    // until the time-out (at least 10 ms) has passed on the monotonic clock, woken when the
    // body returns. True when no thread runs any more.
    bool StopThread(int timeoutMs);
    bool ThreadShouldExit() const { return m_state->shouldExit.load(std::memory_order_acquire); }
    bool IsThreadRunning() const { return m_state->running.load(std::memory_order_acquire); }
    static void Sleep(int ms);

    // The native priority StartThread asks for.
    static int NativePriority(int priority);
    // The priority and policy the last start obtained (SCHED_FIFO or SCHED_OTHER).
    int GetNativePriority() const { return m_nativePriority; }
    int GetSchedulingPolicy() const { return m_policy; }

    static void* Callback(void* object);

protected:
    // Sets the stop request without waiting, for subclasses that must wake the body (out of
    // a wait of their own) between the request and the bounded wait of StopThread.
    void RequestStop() { m_state->shouldExit.store(true, std::memory_order_release); }

    struct State {
        std::atomic<bool> running{false};
        std::atomic<bool> shouldExit{false};
        std::mutex ownerLock;
        bool abandoned = false;  // under ownerLock
    };

    // What a thread that can be held outside its object (in a blocking sink, a slow reader)
    // keeps of that object's life. The thread enters the gate before it touches the object and
    // leaves it before it blocks; a destructor that gives up waiting marks the thread abandoned
    // under the gate, so that the thread, entering again, learns that the object is gone and
    // leaves Run at once, touching nothing of it. The gate itself lives until both are done.
    class OwnerGate {
    public:
        explicit OwnerGate(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        // Locks; false (and unlocked) when the object is gone.
        bool Enter()
        {
            m_state->ownerLock.lock();
            if (!m_state->abandoned)
                return true;
            m_state->ownerLock.unlock();
            return false;
        }
        void Leave() { m_state->ownerLock.unlock(); }

    private:
        std::shared_ptr<State> m_state;
    };
    // Taken by Run at its start, while the object surely lives.
    OwnerGate GetOwnerGate() const { return OwnerGate(m_state); }
    // For destructors of objects whose thread uses the gate, before the members it uses go:
    // stops the thread within the bound, or else marks it abandoned and lets it go. True when
    // the thread ended.
    bool StopOrAbandon(int timeoutMs);

private:
    struct Start;
    // Waits for the body's end until the monotonic deadline; true when the thread has ended
    // (and is joined).
    bool WaitForEnd(int timeoutMs);
    void JoinIfEnded();

    pthread_t m_thread{};
    bool m_joinable = false;  // touched only by the owner's thread
    // Shared with the running thread, which may outlive the object.
    std::shared_ptr<State> m_state = std::make_shared<State>();
    int m_nativePriority = 0;
    int m_policy = SCHED_OTHER;
};
