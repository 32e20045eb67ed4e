#pragma once
// Marks the code that runs on a real-time thread (a device's IO cycle and everything it
// calls). Such code must neither allocate, nor lock, nor sleep; a probe that tests link in
// (tests/support/RealTimeProbe.h) counts the calls that break this rule while a section is
// open on the calling thread. Opening and closing a section costs one thread-local counter.
#include <pmmintrin.h>
#include <xmmintrin.h>

namespace platform {

// Audio threads (a device's IO, the players', recorders' and monitors' threads) treat denormal
// floats as zero, inputs (DAZ) and results (FTZ): a recursive filter decaying after a loud
// passage would otherwise spend many times its usual time on numbers nobody can hear. Each
// thread calls this once, at its start; the mode is the thread's own.
inline void FlushDenormalsOnThisThread() noexcept
{
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

namespace detail {
// Initial-exec: reading it never allocates, also from inside an allocator.
extern thread_local int t_realTimeDepth __attribute__((tls_model("initial-exec")));
}

// The counter's accessors go without UBSan's null check, and are never inlined into a caller
// that has it. GCC tests an initial-exec address for null on the flags of the `add` that forms
// it, and the linker rewrites that `add` into a `lea`, which sets no flags: the check then
// branches on stale flags and reports a null pointer that is not there. The address of a
// thread-local variable is never null, so nothing is lost; the price is one call.
#define TH_REAL_TIME_ACCESS __attribute__((noinline, no_sanitize("null")))

TH_REAL_TIME_ACCESS inline bool InRealTimeSection() noexcept { return detail::t_realTimeDepth > 0; }

class RealTimeSection {
public:
    TH_REAL_TIME_ACCESS RealTimeSection() noexcept { ++detail::t_realTimeDepth; }
    TH_REAL_TIME_ACCESS ~RealTimeSection() { --detail::t_realTimeDepth; }
    RealTimeSection(const RealTimeSection&) = delete;
    RealTimeSection& operator=(const RealTimeSection&) = delete;
};

#undef TH_REAL_TIME_ACCESS

}  // namespace platform
