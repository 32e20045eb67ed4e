#pragma once
// Test signals shared by the signal-processing tests.
#include <cstddef>
#include <random>
#include <vector>

namespace testsupport {

// n samples uniformly distributed in [-amplitude, amplitude], the same for the same seed.
inline std::vector<float> uniformNoise(size_t n, unsigned seed, float amplitude = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (auto& x : v)
        x = d(rng);
    return v;
}

}  // namespace testsupport
