// The parameter job thread under ThreadSanitizer: producers queue texts while the worker
// applies them and retires, and listeners read what the worker stored.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ParameterJobManager.h"
#include "THParameterManager.h"

namespace {

// Reads the stored value from the worker, as the interface's pushes do.
struct Reader : ParameterBase::Listener {
    std::atomic<int> calls{0};
    void ParameterValueChanged(ParameterBase* p) override
    {
        if (p->GetValue().intValue > 0)
            calls.fetch_add(1);
    }
};

TEST(ParameterJobThreadTsan, ProducersRaceTheWorkersRetirement)
{
    auto* registry = THParameterManager::getInstance();
    auto* jobs = Tonehaven::ParameterJobManager::getInstance();
    constexpr int kProducers = 4;
    constexpr int kTexts = 2000;
    constexpr int kShared = 8;  // parameters every producer sets, so bursts collapse
    std::vector<THParameter*> own;
    std::vector<THParameter*> shared;
    Reader reader;
    for (int p = 0; p < kProducers; ++p)
        own.push_back(registry->RegistParameter(
            new THParameter("Tsan/Own" + std::to_string(p), ParameterDescriptor::TYPE_INTEGER, 0, INT_MAX, 0)));
    for (int s = 0; s < kShared; ++s) {
        shared.push_back(registry->RegistParameter(
            new THParameter("Tsan/Shared" + std::to_string(s), ParameterDescriptor::TYPE_INTEGER, 0, INT_MAX, 0)));
        shared.back()->AddListener(&reader);
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            std::minstd_rand random(unsigned(p + 11));
            for (int n = 1; n <= kTexts; ++n) {
                jobs->setValue(own[p], own[p]->address, std::to_string(n));
                THParameter* s = shared[random() % kShared];
                jobs->setValue(s, s->address, std::to_string(n));
                if (random() % 64 == 0)
                    jobs->waitUntilIdle(30000);
            }
        });
    for (auto& t : producers)
        t.join();
    ASSERT_TRUE(jobs->waitUntilIdle(30000));
    for (THParameter* p : own)
        EXPECT_EQ(p->GetValue().intValue, kTexts);
    EXPECT_GT(reader.calls.load(), 0);
    for (THParameter* s : shared)
        s->RemoveListener(&reader);
    // The manager stays: the framework's pool ends its detached threads by polling a flag,
    // which the sanitizer cannot see as ordering the pool's release.
    THParameterManager::deleteInstance();
}

}  // namespace
