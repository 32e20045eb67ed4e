#include "Thread.h"

#include "RealTime.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

struct CThread::Start {
    CThread* self;
    std::shared_ptr<State> state;
};

namespace {
constexpr int kDestructorTimeoutMs = 5000;
constexpr int kGraceMs = 10;

// Where a thread's end is announced to whoever waits for it. One for the process: the waits
// are few and short, and a spurious wake only re-checks a flag. Never destroyed, so that a
// thread left running past the end of main can still announce its end.
struct EndSignal {
    std::mutex lock;
    std::condition_variable ended;
};
EndSignal& Ends()
{
    static EndSignal* const signal = new EndSignal;
    return *signal;
}
}  // namespace

CThread::~CThread()
{
    m_state->shouldExit.store(true, std::memory_order_release);
    if (!m_joinable)
        return;
    if (!WaitForEnd(kDestructorTimeoutMs)) {
        std::fprintf(stderr, "CThread: a thread did not stop within %d ms; it is left running\n",
                     kDestructorTimeoutMs);
        {
            // The object is going: a thread that has not entered Run yet never will, and one
            // that uses the owner gate learns it at its next entry.
            const std::lock_guard<std::mutex> lock(m_state->ownerLock);
            m_state->abandoned = true;
        }
        pthread_detach(m_thread);
        m_joinable = false;
    }
}

int CThread::NativePriority(int priority)
{
    return priority <= 0 ? 1 : std::min(10 * std::min(priority, 10), 99);
}

int CThread::StartThread(int priority)
{
    m_state->shouldExit.store(true, std::memory_order_release);
    if (m_joinable && !WaitForEnd(kDestructorTimeoutMs)) {
        std::fprintf(stderr, "CThread: the previous thread still runs; not starting another\n");
        return EBUSY;
    }
    m_state->shouldExit.store(false, std::memory_order_release);
    m_state->running.store(true, std::memory_order_release);
    // Made before the thread exists, so that its end announcement finds the signal complete
    // (the thread's start orders everything made before it).
    (void)Ends();
    auto* start = new Start{this, m_state};
    const int rc = pthread_create(&m_thread, nullptr, &CThread::Callback, start);
    if (rc != 0) {
        delete start;
        m_state->running.store(false, std::memory_order_release);
        return rc;
    }
    m_joinable = true;

    m_nativePriority = NativePriority(priority);
    sched_param param{};
    param.sched_priority = m_nativePriority;
    if (pthread_setschedparam(m_thread, SCHED_FIFO, &param) == 0) {
        m_policy = SCHED_FIFO;
    } else {
        // Real-time scheduling refused (no privilege): the default scheduling stays.
        m_policy = SCHED_OTHER;
    }
    return 0;
}

bool CThread::StopThread(int timeoutMs)
{
    m_state->shouldExit.store(true, std::memory_order_release);
    if (!m_joinable)
        return true;
    if (timeoutMs < 0) {
        pthread_join(m_thread, nullptr);
        m_joinable = false;
        return true;
    }
    if (WaitForEnd(timeoutMs))
        return true;
    std::fprintf(stderr, "CThread: a thread did not stop within %d ms; it is left running\n",
                 timeoutMs);
    return false;
}

bool CThread::WaitForEnd(int timeoutMs)
{
    if (!IsThreadRunning()) {
        JoinIfEnded();
        return true;
    }
    // Woken by the thread's end rather than polling, so that a stop costs no more than the
    // body takes to notice the request (a song change stops and starts the reader twice).
    // The bound is kept on the monotonic clock.
    using Clock = std::chrono::steady_clock;
    // A time-out below kGraceMs still gives the body that long to notice the request.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, kGraceMs));
    {
        EndSignal& ends = Ends();
        std::unique_lock<std::mutex> lock(ends.lock);
        if (!ends.ended.wait_until(lock, deadline, [this] { return !IsThreadRunning(); }))
            return false;
    }
    JoinIfEnded();
    return true;
}

void CThread::JoinIfEnded()
{
    if (m_joinable && !IsThreadRunning()) {
        pthread_join(m_thread, nullptr);  // the body has returned: this takes no time
        m_joinable = false;
    }
}

void CThread::Sleep(int ms)
{
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void* CThread::Callback(void* object)
{
    // After Run the object may be gone (a thread left running by its destructor): only the
    // shared state is touched.
    std::unique_ptr<Start> start(static_cast<Start*>(object));
    platform::FlushDenormalsOnThisThread();
    // A thread first scheduled after its owner gave up waiting for it (starved of the processor
    // for longer than the owner's bound) finds the object gone or going: it ends without
    // entering Run, which would call into a destroyed object.
    bool gone;
    {
        const std::lock_guard<std::mutex> lock(start->state->ownerLock);
        gone = start->state->abandoned;
    }
    if (!gone)
        start->self->Run();
    {
        // Under the lock, so that a waiter between its check and its wait cannot miss it.
        EndSignal& ends = Ends();
        const std::lock_guard<std::mutex> lock(ends.lock);
        start->state->running.store(false, std::memory_order_release);
    }
    Ends().ended.notify_all();
    return nullptr;
}

bool CThread::StopOrAbandon(int timeoutMs)
{
    if (StopThread(timeoutMs))
        return true;
    {
        std::lock_guard<std::mutex> lock(m_state->ownerLock);
        m_state->abandoned = true;
    }
    if (m_joinable) {
        pthread_detach(m_thread);
        m_joinable = false;
    }
    return false;
}
