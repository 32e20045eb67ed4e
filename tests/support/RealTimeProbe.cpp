/*
 * Defines the C library's allocation, pthread lock and sleep functions over again, so that calls
 * from the linked test program land here first. A replacement passes its counter to note(), which
 * adds one only while the calling thread is in a real-time section, and then forwards to the C
 * library. Allocation goes through the __libc_ entry points, and locks and sleeps through
 * addresses that next() finds and caches. The three counters are shared by all threads; counts()
 * reads them and reset() clears them. Under a sanitizer only the stubs are built.
 */
#include "RealTimeProbe.h"

#include "RealTime.h"

// The sanitizers interpose the same allocation and pthread functions; with one of them on the
// probe replaces nothing and counts nothing (available() says so).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define TH_RTPROBE_DISABLED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
// __has_feature sits in an #if of its own because a preprocessor without it could not parse the
// call, even behind a defined() test.
#define TH_RTPROBE_DISABLED 1
#endif
#endif

#ifdef TH_RTPROBE_DISABLED

namespace rtprobe {
bool available() { return false; }
Counts counts() { return Counts{}; }
void reset() {}
}  // namespace rtprobe

#else

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

extern "C" {
// Called directly instead of through next(): dlsym may allocate, and a lookup inside malloc could
// then enter malloc again.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// Constant-initialised, so they are ready for allocations made before the dynamic initialisers
// run.
std::atomic<uint64_t> g_allocations{0}, g_locks{0}, g_sleeps{0};

// Runs before the real call, so a call that then fails is counted too. Relaxed order is enough, as
// only the totals matter.
inline void note(std::atomic<uint64_t>& counter) {
    if (platform::InRealTimeSection())
        counter.fetch_add(1, std::memory_order_relaxed);
}

// The next definition of a function (the C library's), looked up once.
template <class F>
F next(const char* name, std::atomic<F>& slot) {
    F f = slot.load(std::memory_order_acquire);
    if (!f) {
        // RTLD_NEXT searches the objects after this one, which passes over the replacement itself.
        // Two threads may both get here on first use; they store the same address.
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

}  // namespace

namespace rtprobe {

bool available() { return true; }

// The three loads are separate, so the numbers belong to one moment only when no real-time section
// is running meanwhile.
Counts counts() {
    return Counts{g_allocations.load(), g_locks.load(), g_sleeps.load()};
}

void reset() {
    g_allocations = 0;
    g_locks = 0;
    g_sleeps = 0;
}

}  // namespace rtprobe

extern "C" {

void* malloc(size_t n) {
    note(g_allocations);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    note(g_allocations);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    note(g_allocations);
    return __libc_realloc(p, n);
}
// Freeing null does nothing, so it is not counted.
void free(void* p) {
    if (p)
        note(g_allocations);
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    note(g_allocations);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    note(g_allocations);
    return __libc_memalign(alignment, n);
}
// Reports errors by its return value and then leaves *out alone. The alignment must be a power of
// two of at least pointer size: 24 & 23 is 16, so 24 is refused, while 16 & 15 is 0 and passes.
int posix_memalign(void** out, size_t alignment, size_t n) {
    note(g_allocations);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)))
        return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using CondClockFn = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
using NanoFn = int (*)(const struct timespec*, struct timespec*);
using ClockNanoFn = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
using USleepFn = int (*)(useconds_t);
using SleepFn = unsigned (*)(unsigned);

// The slot is constant-initialised, so its first use needs no guard that could itself take a lock.
// The functions below follow the same pattern.
int pthread_mutex_lock(pthread_mutex_t* m) {
    static std::atomic<MutexFn> f{nullptr};
    note(g_locks);
    return next("pthread_mutex_lock", f)(m);
}
// Counts even when the mutex is busy and nothing is locked.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static std::atomic<MutexFn> f{nullptr};
    note(g_locks);
    return next("pthread_mutex_trylock", f)(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    static std::atomic<RwFn> f{nullptr};
    note(g_locks);
    return next("pthread_rwlock_rdlock", f)(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    static std::atomic<RwFn> f{nullptr};
    note(g_locks);
    return next("pthread_rwlock_wrlock", f)(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    static std::atomic<CondWaitFn> f{nullptr};
    note(g_locks);
    return next("pthread_cond_wait", f)(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    static std::atomic<CondTimedFn> f{nullptr};
    note(g_locks);
    return next("pthread_cond_timedwait", f)(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t) {
    static std::atomic<CondClockFn> f{nullptr};
    note(g_locks);
    return next("pthread_cond_clockwait", f)(c, m, clock, t);
}
int nanosleep(const struct timespec* t, struct timespec* rem) {
    static std::atomic<NanoFn> f{nullptr};
    note(g_sleeps);
    return next("nanosleep", f)(t, rem);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* t, struct timespec* rem) {
    static std::atomic<ClockNanoFn> f{nullptr};
    note(g_sleeps);
    return next("clock_nanosleep", f)(clock, flags, t, rem);
}
int usleep(useconds_t us) {
    static std::atomic<USleepFn> f{nullptr};
    note(g_sleeps);
    return next("usleep", f)(us);
}
unsigned sleep(unsigned s) {
    static std::atomic<SleepFn> f{nullptr};
    note(g_sleeps);
    return next("sleep", f)(s);
}

}  // extern "C"

#endif  // TH_RTPROBE_DISABLED
