// One producer and one consumer of the PCM and DSD rings on two threads, built with
// ThreadSanitizer together with the rings (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "RingBuffer.h"

// One producer and one consumer with random block sizes: every sample arrives once, in order.
TEST(RingBuffer, ProducerAndConsumerOnTwoThreads)
{
    CRingBufferPcm pcm(256, 2);
    CRingBufferDsd dsd(256, 2);
    constexpr uint32_t kTotal = 200000;
    std::thread producer([&] {
        std::mt19937 rng(1);
        std::vector<float> a(97), b(97);
        std::vector<uint8_t> x(97), y(97);
        uint32_t sent = 0, sentBytes = 0;
        while (sent < kTotal || sentBytes < kTotal) {
            const uint32_t n = rng() % 97 + 1;
            for (uint32_t i = 0; i < n; ++i) {
                a[i] = float(sent + i);
                b[i] = -float(sent + i);
                x[i] = uint8_t(sentBytes + i);
                y[i] = uint8_t(~(sentBytes + i));
            }
            const float* src[2] = {a.data(), b.data()};
            const uint8_t* bsrc[2] = {x.data(), y.data()};
            if (sent < kTotal)
                sent += pcm.WriteToBuffer(src, std::min(n, kTotal - sent));
            if (sentBytes < kTotal)
                sentBytes += dsd.WriteToBuffer(bsrc, std::min(n, kTotal - sentBytes));
            std::this_thread::yield();
        }
    });
    std::mt19937 rng(2);
    std::vector<float> a(89), b(89);
    std::vector<uint8_t> x(89), y(89);
    uint32_t got = 0, gotBytes = 0;
    bool ok = true;
    while (got < kTotal || gotBytes < kTotal) {
        const uint32_t n = rng() % 89 + 1;
        float* dest[2] = {a.data(), b.data()};
        uint8_t* bdest[2] = {x.data(), y.data()};
        const uint32_t r = pcm.ReadFromBuffer(dest, n);
        for (uint32_t i = 0; i < r; ++i)
            ok &= a[i] == float(got + i) && b[i] == -float(got + i);
        got += r;
        const uint32_t rb = dsd.ReadFromBuffer(bdest, n);
        for (uint32_t i = 0; i < rb; ++i)
            ok &= x[i] == uint8_t(gotBytes + i) && y[i] == uint8_t(~(gotBytes + i));
        gotBytes += rb;
        std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(gotBytes, kTotal);
}
