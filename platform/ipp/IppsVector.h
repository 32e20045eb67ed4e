// GCC vector types of the kernels and their unaligned loads and stores. The operations are
// element-wise, so a kernel built for the x86-64 baseline and for AVX2 rounds alike; the
// helpers are always inlined, so no vector value crosses a call (hence no ABI note).
#pragma once

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace platform::ipp::vec {

typedef float v8f __attribute__((vector_size(32)));
typedef double v4d __attribute__((vector_size(32)));

template <class V, class T>
inline __attribute__((always_inline)) V load(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
inline __attribute__((always_inline)) void store(T* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

}  // namespace platform::ipp::vec

#pragma GCC diagnostic pop
