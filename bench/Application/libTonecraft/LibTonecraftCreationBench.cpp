// What a host pays at every device start: creating a render handle of libtonecraft (Init, with
// its four engines and their reverbs on the impulse response) and destroying it, after a first
// handle has been made in the process. The reference, in the same run: planning and freeing a
// plain FFTW set of the transforms the four engines' convolvers use (a forward and an inverse
// plan of each size, FFTW_ESTIMATE), the least any handle built on FFT convolution must do.
// 9 runs of each, alternating; printed are medians with min-max and the ratio handle / plans.
// The first handle of the process (which reads and prepares the response once) is printed on
// its own. Target: a handle after the first in at most 100 ms.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdio>
#include <vector>

#include "Application/libTonecraft/libtonecraft.h"
#include "CorvanaRemastering.h"
#include "PeerBench.h"

namespace {

constexpr int kRuns = 9;
constexpr int kEngines = 4;

using benchsupport::Clock;

double createHandle()
{
    const auto t0 = Clock::now();
    LIBTONECRAFT_STRUCT* h = nullptr;
    const int32_t rc = LIBTONECRAFT_Init(&h, LIBTONECRAFT_DIRECTION_RENDER);
    LIBTONECRAFT_Exit(h);
    const double t = benchsupport::SecondsSince(t0);
    return rc == 0 ? t : -1;
}

// The transform sizes of one engine's convolver: the head's blocks and the tail's partitions.
std::vector<int> transformSizes()
{
    CorvanaRemastering e(262144);
    e.SetPreset(0);
    const NupolsIPP* c = e.GetSamplingReverb().GetConvolver();
    if (c == nullptr)
        return {};
    std::vector<int> sizes{2 * int(SamplingReverb::kBlockSize)};
    if (c->GetNumberOfTailPartitions() > 0)
        sizes.push_back(2 * c->GetLargePartitionSize());
    return sizes;
}

double planSet(const std::vector<int>& sizes)
{
    const auto t0 = Clock::now();
    std::vector<fftwf_plan> plans;
    for (int e = 0; e < kEngines; ++e) {
        for (int n : sizes) {
            float* real = fftwf_alloc_real(size_t(n) + 2);
            fftwf_complex* complex = fftwf_alloc_complex(size_t(n) / 2 + 1);
            plans.push_back(fftwf_plan_dft_r2c_1d(n, real, complex, FFTW_ESTIMATE));
            plans.push_back(fftwf_plan_dft_c2r_1d(n, complex, real, FFTW_ESTIMATE));
            fftwf_free(real);
            fftwf_free(complex);
        }
    }
    for (fftwf_plan p : plans)
        fftwf_destroy_plan(p);
    return benchsupport::SecondsSince(t0);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // accepts the common arguments of scripts/bench
    benchsupport::TempFolder dir;
    if (!dir.ok() || !benchsupport::MakeImpulseResponse(dir.file("libtonecraftG.bin"))) {
        std::fprintf(stderr, "cannot make the impulse response\n");
        return 1;
    }
    CorvanaRemastering::SetImpulseResponseFolderForTesting(dir.file(""));
    const double first = createHandle();
    const std::vector<int> sizes = transformSizes();
    if (first < 0 || sizes.empty()) {
        std::fprintf(stderr, "no handle, or no convolver on the impulse response\n");
        return 1;
    }
    std::vector<double> tHandle, tPlans;
    for (int run = 0; run < kRuns; ++run) {
        tHandle.push_back(createHandle());
        tPlans.push_back(planSet(sizes));
    }
    const auto a = benchsupport::SpreadOf(tHandle), b = benchsupport::SpreadOf(tPlans);
    std::printf("libtonecraft render handle creation (Init + Exit), %d runs each:\n", kRuns);
    std::printf("  first handle of the process: %.1f ms\n", first * 1e3);
    std::printf("  each further handle: median %.2f ms (%.2f-%.2f), target <= 100 ms\n", a.median * 1e3, a.min * 1e3,
                a.max * 1e3);
    std::printf("  FFTW plan set of %d engines (sizes", kEngines);
    for (int n : sizes)
        std::printf(" %d", n);
    std::printf("): median %.3f ms (%.3f-%.3f)\n", b.median * 1e3, b.min * 1e3, b.max * 1e3);
    std::printf("  handle / plan set: %.1f (%.1f-%.1f)\n", a.median / b.median, a.min / b.max, a.max / b.min);
    return 0;
}
