// Parameters under ThreadSanitizer: threads that set values while others add and remove
// listeners. Every notification keeps the listeners' order, and a removed listener is never
// called once its removal has returned (it is deleted right after).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ParameterBase.h"
#include "THParameterManager.h"

namespace {

constexpr int kThreads = 4;
constexpr int kOperations = 100000;

// The position in the current notification, per setting thread.
thread_local int t_stage = 0;

struct First : ParameterBase::Listener {
    std::atomic<int> misordered{0};
    void ParameterValueChanged(ParameterBase*) override
    {
        if (t_stage != 0)
            misordered.fetch_add(1);
        t_stage = 1;
    }
};

struct Second : ParameterBase::Listener {
    std::atomic<int> misordered{0};
    void ParameterValueChanged(ParameterBase*) override
    {
        if (t_stage != 1)
            misordered.fetch_add(1);
        t_stage = 2;
    }
};

struct Transient : ParameterBase::Listener {
    explicit Transient(std::atomic<int>* late) : late(late) {}
    void ParameterValueChanged(ParameterBase*) override
    {
        if (removed.load())
            late->fetch_add(1);
        // Dynamic listeners come after the two fixed ones.
        if (t_stage < 2)
            late->fetch_add(1000000);
    }
    std::atomic<bool> removed{false};
    std::atomic<int>* late;
};

TEST(ParameterThreadTest, ListenersComeAndGoWhileOtherThreadsSetValues)
{
    THParameter parameter("Stress/Value", ParameterDescriptor::TYPE_INTEGER, 0, 1000, 0);
    First first;
    Second second;
    parameter.AddListener(&first);
    parameter.AddListener(&second);

    std::atomic<int> late{0}, unfinished{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int i = 0; i < kOperations; ++i) {
                t_stage = 0;
                parameter.SetValue((i * 7 + t) % 1001);
                if (t_stage != 0 && t_stage != 2)
                    unfinished.fetch_add(1);
            }
        });
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(1000 + t);
            std::vector<std::unique_ptr<Transient>> mine;
            while (!go.load()) {
            }
            for (int i = 0; i < kOperations; ++i) {
                if (mine.size() < 3 && (mine.empty() || random() % 2)) {
                    mine.push_back(std::make_unique<Transient>(&late));
                    parameter.AddListener(mine.back().get());
                } else {
                    const std::size_t k = random() % mine.size();
                    parameter.RemoveListener(mine[k].get());
                    mine[k]->removed.store(true);
                    mine.erase(mine.begin() + long(k));  // deleted at once
                }
            }
            for (auto& listener : mine)
                parameter.RemoveListener(listener.get());
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(first.misordered.load(), 0);
    EXPECT_EQ(second.misordered.load(), 0);
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(unfinished.load(), 0);
    parameter.RemoveListener(&first);
    parameter.RemoveListener(&second);
}

TEST(ParameterThreadTest, BoundsAndChoicesChangeWhileValuesAreSet)
{
    THParameter choice("Stress/Choice", std::vector<std::string>{"a", "b", "c"}, 0, 2, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int i = 0; i < kOperations / 10; ++i) {
                if (t % 2) {
                    choice.SetValue(i % 5);
                    std::vector<std::string> texts;
                    choice.GetTextChoices(texts);
                } else if (i % 2) {
                    choice.resetStringListMinMaxValue(std::vector<std::string>(size_t(i % 4), "x"));
                } else {
                    choice.SetMaxValue(i % 3);
                }
            }
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    const int v = choice.GetValue().intValue;
    EXPECT_GE(v, -1);
    EXPECT_LE(v, 4);
}

}  // namespace
