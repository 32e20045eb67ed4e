#include "IppsCpu.h"

#include <atomic>

namespace platform::ipp {

namespace {
std::atomic<KernelPath>& pathSlot()
{
    static std::atomic<KernelPath> path{CpuHasAvx2() ? KernelPath::Avx2 : KernelPath::Portable};
    return path;
}
}  // namespace

bool CpuHasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

KernelPath ActiveKernelPath() { return pathSlot().load(std::memory_order_relaxed); }

bool ForceKernelPath(KernelPath path)
{
    if (path == KernelPath::Avx2 && !CpuHasAvx2())
        return false;
    pathSlot().store(path, std::memory_order_relaxed);
    return true;
}

}  // namespace platform::ipp
