#pragma once
// Counts what a piece of code allocates, through the address sanitizer's allocation hooks
// (the fuzz tests are built with it): every malloc and operator new while measuring is
// counted, frees are not subtracted, so the total is an upper bound of the peak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
}

namespace allocmeter {

struct Allocation {
    size_t total = 0;
    size_t largest = 0;
};

struct State {
    std::atomic<bool> counting{false};
    std::atomic<size_t> total{0};
    std::atomic<size_t> largest{0};
};

inline State& state() {
    static State s;
    return s;
}

inline void onMalloc(const volatile void*, size_t size) {
    State& s = state();
    if (!s.counting.load(std::memory_order_relaxed)) return;
    s.total += size;
    size_t largest = s.largest.load();
    while (size > largest && !s.largest.compare_exchange_weak(largest, size)) {
    }
}
inline void onFree(const volatile void*) {}

// Installs the hooks once per process: every installation adds a hook, and each would
// count every allocation again.
inline bool installHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

template <typename F>
Allocation measure(F&& f) {
    EXPECT_TRUE(installHooks());
    State& s = state();
    s.total = 0;
    s.largest = 0;
    s.counting = true;
    f();
    s.counting = false;
    return {s.total.load(), s.largest.load()};
}

}  // namespace allocmeter
