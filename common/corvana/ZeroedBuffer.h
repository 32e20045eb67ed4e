#pragma once
// Block buffers that are sized for the longest block an engine accepts but of which a stream
// only ever touches the first part. Large ones are mapped from the system, which hands out
// pages zeroed on first touch, so that creating an engine costs neither the time to clear
// memory it will not use nor that memory; small ones come zeroed from calloc. Value
// initialisation does nothing: the memory is already zero.
#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace Tonecraft {

template <class T>
struct ZeroedAllocator {
    using value_type = T;
    static constexpr size_t kMapFrom = 64 * 1024;  // bytes

    ZeroedAllocator() noexcept = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        void* p = nullptr;
        if (bytes >= kMapFrom) {
            p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                p = nullptr;
        } else {
            p = std::calloc(n == 0 ? 1 : n, sizeof(T));
        }
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (p == nullptr)
            return;
        if (n * sizeof(T) >= kMapFrom)
            munmap(p, n * sizeof(T));
        else
            std::free(p);
    }
    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const ZeroedAllocator<U>&) const noexcept { return false; }
};

template <class T>
using ZeroedBuffer = std::vector<T, ZeroedAllocator<T>>;

}  // namespace Tonecraft
