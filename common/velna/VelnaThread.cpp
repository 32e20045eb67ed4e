#include "VelnaThread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace Velna {

namespace {
constexpr int kDestructorTimeoutMs = 5000;
}  // namespace

struct CThread::CWaitableEvent::Impl {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    bool signalled = false;
    bool manualReset;

    explicit Impl(bool manual) : manualReset(manual)
    {
        pthread_mutexattr_t mutexAttributes;
        pthread_mutexattr_init(&mutexAttributes);
        // The waiters are real-time workers: a lower-priority signaller holding the mutex
        // inherits their priority instead of stalling them.
        pthread_mutexattr_setprotocol(&mutexAttributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex, &mutexAttributes);
        pthread_mutexattr_destroy(&mutexAttributes);
        pthread_condattr_t conditionAttributes;
        pthread_condattr_init(&conditionAttributes);
        pthread_condattr_setclock(&conditionAttributes, CLOCK_MONOTONIC);
        pthread_cond_init(&condition, &conditionAttributes);
        pthread_condattr_destroy(&conditionAttributes);
    }
    ~Impl()
    {
        pthread_cond_destroy(&condition);
        pthread_mutex_destroy(&mutex);
    }
};

CThread::CWaitableEvent::CWaitableEvent(bool manualReset) : m_impl(std::make_unique<Impl>(manualReset)) {}

CThread::CWaitableEvent::~CWaitableEvent() = default;

bool CThread::CWaitableEvent::wait(int ms)
{
    Impl& e = *m_impl;
    pthread_mutex_lock(&e.mutex);
    if (ms < 0) {
        while (!e.signalled)
            pthread_cond_wait(&e.condition, &e.mutex);
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += long(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (!e.signalled) {
            if (pthread_cond_timedwait(&e.condition, &e.mutex, &deadline) == ETIMEDOUT && !e.signalled) {
                pthread_mutex_unlock(&e.mutex);
                return false;
            }
        }
    }
    if (!e.manualReset)
        e.signalled = false;
    pthread_mutex_unlock(&e.mutex);
    return true;
}

void CThread::CWaitableEvent::signal()
{
    Impl& e = *m_impl;
    pthread_mutex_lock(&e.mutex);
    e.signalled = true;
    pthread_cond_broadcast(&e.condition);
    pthread_mutex_unlock(&e.mutex);
}

CThread::CThread() = default;

CThread::~CThread()
{
    // The event is a member of this object: the body must be gone (or let go) before it is.
    RequestStop();
    if (IsThreadRunning())
        Notify();
    StopOrAbandon(kDestructorTimeoutMs);
}

int CThread::StartThread(int priority)
{
    if (IsThreadRunning()) {
        RequestStop();
        Notify();
    }
    return ::CThread::StartThread(priority);
}

void CThread::StopThread(int ms)
{
    RequestStop();
    if (!IsThreadRunning()) {
        ::CThread::StopThread(0);  // joins a body that has already returned
        return;
    }
    // Wake a body blocked in Wait, so that it sees the request.
    Notify();
    if (ms < 0) {
        ::CThread::StopThread(-1);
        return;
    }
    if (!::CThread::StopThread(ms))
        throw CThreadException(kStopTimeoutCode);
}

}  // namespace Velna
