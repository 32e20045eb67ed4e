// Parameters under ThreadSanitizer: threads that set values while others add and remove
// listeners. Every notification keeps the listeners' order, and a removed listener is never
// called once its removal has returned (it is deleted right after).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ParameterBase.h"
#include "THParameterManager.h"

namespace {

constexpr int kThreads = 4;
constexpr int kOperations = 100000;

// The position in the current notification, per setting thread.
thread_local int t_stage = 0;
// How deep the current notification is nested, and how deep the setting thread wants it.
thread_local int t_depth = 0;
thread_local int t_nestTo = 0;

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

// One step of a thread that churns listeners: adds a transient (up to `most`) or removes one
// at random and deletes it at once, so a walk that still called it would touch freed memory.
void ChurnListeners(THParameter& parameter, std::vector<std::unique_ptr<Transient>>& mine, std::mt19937& random,
                    std::size_t most, std::atomic<int>* late)
{
    if (mine.size() < most && (mine.empty() || random() % 2)) {
        mine.push_back(std::make_unique<Transient>(late));
        parameter.AddListener(mine.back().get());
    } else {
        const std::size_t k = random() % mine.size();
        parameter.RemoveListener(mine[k].get());
        mine[k]->removed.store(true);
        mine.erase(mine.begin() + long(k));
    }
}

TEST(ParameterThreadTest, ListenersComeAndGoWhileOtherThreadsSetValues)
{
    // The first case keeps the list short and the walks few; the second has more setting
    // threads than a parameter has slots to announce calls in and lists that grow past the
    // copy notifications read without the mutex.
    struct Case {
        int setters;
        std::size_t transients;
        int operations;
    };
    for (const Case c : {Case{kThreads, 3, kOperations}, Case{7, 10, kOperations / 5}}) {
        SCOPED_TRACE(std::to_string(c.setters) + " setters, up to " + std::to_string(c.transients) + " transients");
        THParameter parameter("Stress/Value", ParameterDescriptor::TYPE_INTEGER, 0, 1000, 0);
        First first;
        Second second;
        parameter.AddListener(&first);
        parameter.AddListener(&second);

        std::atomic<int> late{0}, unfinished{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < c.setters; ++t)
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                for (int i = 0; i < c.operations; ++i) {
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
                for (int i = 0; i < c.operations; ++i)
                    ChurnListeners(parameter, mine, random, c.transients, &late);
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
}

// Setting threads that start and end all the time (each announces its calls in a record of
// its own, linked while the thread lives), some nesting notifications deeper than that record
// holds (then in the parameter's slots, and past those under the mutex), while other threads
// remove listeners and delete them at once.
TEST(ParameterThreadTest, SettingThreadsComeAndGoAndNestWhileListenersAreRemoved)
{
    constexpr int kLanes = 2, kGenerations = 12, kSets = 200, kDeep = 19;
    THParameter parameter("Stress/Churn", ParameterDescriptor::TYPE_INTEGER, 0, 1000, 0);
    struct Nester : ParameterBase::Listener {
        std::atomic<int> deepest{0};
        void ParameterValueChanged(ParameterBase* p) override
        {
            ++t_depth;
            if (t_depth > deepest.load())
                deepest.store(t_depth);
            if (t_depth <= t_nestTo)
                p->SetValue((p->GetValue().intValue + 1) % 1001);
            --t_depth;
        }
    } nester;
    parameter.AddListener(&nester);

    std::atomic<int> late{0};
    std::atomic<bool> go{false}, done{false};
    std::vector<std::thread> lanes, removers;
    for (int lane = 0; lane < kLanes; ++lane)
        lanes.emplace_back([&, lane] {
            while (!go.load()) {
            }
            for (int g = 0; g < kGenerations; ++g)
                std::thread([&, lane, g] {
                    t_stage = 2;  // no fixed listeners here for the transients to follow
                    for (int i = 0; i < kSets; ++i) {
                        t_nestTo = i % 4 == 0 ? kDeep : 0;
                        parameter.SetValue((i * 13 + g * 7 + lane) % 1001);
                    }
                }).join();
        });
    for (int t = 0; t < 2; ++t)
        removers.emplace_back([&, t] {
            std::mt19937 random(2000 + t);
            std::vector<std::unique_ptr<Transient>> mine;
            while (!go.load()) {
            }
            while (!done.load())
                ChurnListeners(parameter, mine, random, 4, &late);
            for (auto& listener : mine)
                parameter.RemoveListener(listener.get());
        });
    go.store(true);
    for (std::thread& thread : lanes)
        thread.join();
    done.store(true);
    for (std::thread& thread : removers)
        thread.join();
    parameter.RemoveListener(&nester);

    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(nester.deepest.load(), kDeep + 1);
}

// Numbers are set and read without the lock, texts under it: a reader sees one of the values
// set, whole, while writers switch the parameter between texts and numbers.
TEST(ParameterThreadTest, TextsAndNumbersReplaceEachOtherWhileRead)
{
    THParameter parameter("Stress/Mixed", ParameterDescriptor::TYPE_STRING, "", "", "");
    std::atomic<bool> go{false}, done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> writers, readers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int i = 0; i < kOperations / 10; ++i) {
                if ((i + t) % 2)
                    parameter.SetValue(i % 100);
                else
                    parameter.SetValue(("text " + std::to_string(i % 100)).c_str());
            }
        });
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!go.load()) {
            }
            while (!done.load()) {
                const ParameterValue v = parameter.GetValue();
                const std::string text = v.ToString();
                const bool number = v.tag == ParameterValue::VALUE_INTEGER && v.intValue >= 0 && v.intValue < 100;
                const bool ours = v.tag == ParameterValue::VALUE_STRING &&
                                  (text.empty() || (text.rfind("text ", 0) == 0 && text.size() <= 7));
                if (!number && !ours)
                    wrong.fetch_add(1);
            }
        });
    go.store(true);
    for (std::thread& thread : writers)
        thread.join();
    done.store(true);
    for (std::thread& thread : readers)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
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
