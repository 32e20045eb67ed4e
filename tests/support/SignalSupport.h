#pragma once
// Test signals shared by the signal-processing tests.
#include <cstddef>
#include <cstdint>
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

// n random bytes, the same for the same seed.
inline std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// Packed DSD (first sample in the most significant bit) as +1.0 / -1.0 per bit.
inline std::vector<float> bitsAsFloats(const std::vector<uint8_t>& bits)
{
    std::vector<float> v(bits.size() * 8);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (bits[i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f;
    return v;
}

}  // namespace testsupport
