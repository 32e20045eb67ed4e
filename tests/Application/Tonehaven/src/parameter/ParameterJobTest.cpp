// The parameter job thread: texts queued from any thread are applied one at a time on the one
// worker, a burst for one parameter collapses into its newest text, and each text converts by
// the parameter's type or is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ListenerGate.h"
#include "ParameterJobManager.h"
#include "THParameterManager.h"

using Tonehaven::ParameterJobManager;

namespace {

constexpr int kWaitMs = 30000;

// Holds the worker inside a listener until released, so that texts pile up behind it.
struct Gate : parametertest::ListenerGate {
    bool waitEntered() { return ListenerGate::waitEntered(kWaitMs); }
};

// Records every change and execution, from the worker, in order.
struct Log : ParameterBase::Listener {
    explicit Log(std::string n) : name(std::move(n)) {}
    void ParameterValueChanged(ParameterBase* p) override { add(name + "=" + p->GetValue().ToString()); }
    void ParameterExecuted(ParameterBase*) override { add(name + "!"); }
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(*mutex);
        lines->push_back(line);
    }
    std::string name;
    std::mutex* mutex = nullptr;
    std::vector<std::string>* lines = nullptr;
};

// Takes values as they come: no clamp, no normalisation, so the conversion alone shows.
struct Unchecked : ParameterDescriptor {
    void ValidateValue(ParameterValue&) override {}
    void ValidateStringList(std::vector<std::string>&) override {}
};

class ParameterJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_TRUE(jobs->waitUntilIdle(kWaitMs));
        for (auto& [parameter, log] : logs)
            parameter->RemoveListener(log.get());
        THParameterManager::deleteInstance();
    }
    THParameter* Make(const std::string& address, ParameterDescriptor::ParameterType type, ParameterValue min,
                      ParameterValue max, ParameterValue value)
    {
        THParameter* p = registry->RegistParameter(new THParameter(address, type, min, max, value));
        p->descriptor = &unchecked;
        auto log = std::make_unique<Log>(address);
        log->mutex = &mutex;
        log->lines = &lines;
        p->AddListener(log.get());
        logs.emplace_back(p, std::move(log));
        return p;
    }
    // Blocks the worker inside a set of a parameter of its own; the returned gate releases it.
    std::unique_ptr<Gate> BlockWorker()
    {
        THParameter* blocker = registry->CreateFloatParameter("Test/Blocker" + std::to_string(blockers++), 0, 10, 0);
        auto gate = std::make_unique<Gate>();
        blocker->AddListener(gate.get());
        jobs->setValue(blocker, "Test/Blocker", "1");
        EXPECT_TRUE(gate->waitEntered());
        gates.emplace_back(blocker, gate.get());
        return gate;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    THParameterManager* registry = THParameterManager::getInstance();
    ParameterJobManager* jobs = ParameterJobManager::getInstance();
    Unchecked unchecked;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::pair<THParameter*, std::unique_ptr<Log>>> logs;
    std::vector<std::pair<THParameter*, Gate*>> gates;
    int blockers = 0;
};

TEST_F(ParameterJobTest, BurstsCollapseIntoTheNewestTextInOrderOfLatestArrival)
{
    THParameter* f = Make("Test/F", ParameterDescriptor::TYPE_FLOAT, 0.0f, 1.0f, 0.0f);
    THParameter* a = Make("Test/A", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
    THParameter* b = Make("Test/B", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
    THParameter* e = Make("Test/E", ParameterDescriptor::TYPE_EXECUTE, 0, 1, 0);
    auto gate = BlockWorker();
    for (const char* text : {"0.1", "0.2", "0.3"})
        jobs->setValue(f, "Test/F", text);
    jobs->setValue(a, "Test/A", "1");
    jobs->setValue(b, "Test/B", "2");
    jobs->setValue(a, "Test/A", "3");
    jobs->setValue(e, "Test/E", "");
    jobs->setValue(e, "Test/E", "anything");
    EXPECT_TRUE(jobs->isBusy());
    gate->release();
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    // One set of F (to 0.3), B before A (A's newest text), one execution.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Test/F=0.300000", "Test/B=2", "Test/A=3", "Test/E!"}));
    for (auto& [p, g] : gates)
        p->RemoveListener(g);
}

// A click on the time bar sends its press, the position and its release at once: queued behind
// a busy worker, the on/off parameter's press and release both reach the listeners (collapsed
// into the release, they read as no change and the seek was lost). Repeats of one state still
// collapse, and a burst of positions still comes down to its newest.
TEST_F(ParameterJobTest, AnOnOffPressAndReleaseQueuedTogetherAreBothApplied)
{
    THParameter* down = Make("Test/Down", ParameterDescriptor::TYPE_ONOFF, 0, 1, 0);
    THParameter* f = Make("Test/F", ParameterDescriptor::TYPE_FLOAT, 0.0f, 1.0f, 0.0f);
    auto gate = BlockWorker();
    jobs->setValue(down, "Test/Down", "1");
    jobs->setValue(f, "Test/F", "0.5");
    jobs->setValue(f, "Test/F", "0.75");
    jobs->setValue(down, "Test/Down", "0");
    jobs->setValue(down, "Test/Down", "0");
    jobs->setValue(down, "Test/Down", "1");
    jobs->setValue(down, "Test/Down", "1");
    gate->release();
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Test/Down=1", "Test/F=0.750000", "Test/Down=0", "Test/Down=1"}));
    for (auto& [p, g] : gates)
        p->RemoveListener(g);
}

TEST_F(ParameterJobTest, TextsConvertByTheParametersTypeOrAreDropped)
{
    THParameter* i = Make("Test/I", ParameterDescriptor::TYPE_INTEGER, INT_MIN, INT_MAX, 7);
    THParameter* onOff = Make("Test/O", ParameterDescriptor::TYPE_ONOFF, 0, 1, 1);
    THParameter* f = Make("Test/F", ParameterDescriptor::TYPE_FLOAT, -1.0f, 1.0f, 0.5f);
    THParameter* s = Make("Test/S", ParameterDescriptor::TYPE_STRING, 0, 0, "before");
    struct Case {
        THParameter* parameter;
        const char* text;
        const char* expected;  // the value's text afterwards
    };
    const Case cases[] = {
        {i, "+5", "5"},
        {i, "1e2", "5"},
        {i, "5 ", "5"},
        {i, " 6", "5"},
        {i, "2147483648", "5"},
        {i, "-2147483648", "-2147483648"},
        {i, "2147483647", "2147483647"},
        {i, "", "2147483647"},
        {i, "0x10", "2147483647"},
        {i, "-0", "0"},
        {onOff, "", "1"},
        {onOff, "0", "0"},
        {f, "1e3", "1000.000000"},
        {f, "-INF", "-inf"},
        {f, "Infinity", "inf"},
        {f, "nan", "nan"},
        {f, "0.25", "0.250000"},
        {f, "0.5x", "0.250000"},
        {f, "", "0.250000"},
        {f, ".", "0.250000"},
        {f, "1e99", "0.250000"},
        {s, "", ""},
        {s, "Grüße \xe6\x97\xa5", "Grüße \xe6\x97\xa5"},
    };
    for (const Case& c : cases) {
        ParameterJobManager::execSetValue(c.parameter, c.text);
        std::string got = c.parameter->GetValue().ToString();
        if (got == "-nan")
            got = "nan";
        EXPECT_EQ(got, c.expected) << c.parameter->address << " <- \"" << c.text << "\"";
    }
    // Through the queue the same rules hold.
    jobs->setValue(i, "Test/I", "+42");
    jobs->setValue(s, "Test/S", "queued");
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    EXPECT_EQ(i->GetValue().intValue, 42);
    EXPECT_EQ(s->GetValue().ToString(), "queued");
    // Nothing without a parameter, or without a registry.
    ParameterJobManager::execSetValue(nullptr, "1");
}

TEST_F(ParameterJobTest, AListenerThatThrowsIsLoggedAndTheWorkerLivesOn)
{
    struct Thrower : ParameterBase::Listener {
        void ParameterValueChanged(ParameterBase*) override { throw std::runtime_error("listener broke"); }
    } thrower;
    THParameter* bad = Make("Test/Bad", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
    THParameter* good = Make("Test/Good", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
    bad->AddListener(&thrower);
    const uint64_t failures = jobs->getNumListenerFailures();
    jobs->setValue(bad, "Test/Bad", "1");
    jobs->setValue(good, "Test/Good", "2");
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    EXPECT_EQ(jobs->getNumListenerFailures(), failures + 1);
    EXPECT_EQ(good->GetValue().intValue, 2);
    jobs->setValue(good, "Test/Good", "3");
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    EXPECT_EQ(good->GetValue().intValue, 3);
    bad->RemoveListener(&thrower);
}

// Producers race the worker's retirement: each text is the only one its parameter gets, so
// every text must be applied, whether it landed in a retiring job or started a new one.
TEST_F(ParameterJobTest, NoTextIsLostBetweenRetirementAndANewArrival)
{
    constexpr int kProducers = 4;
    constexpr int kTexts = 3000;
    std::vector<std::vector<THParameter*>> parameters(kProducers);
    for (int p = 0; p < kProducers; ++p)
        for (int n = 0; n < kTexts; ++n)
            parameters[p].push_back(registry->RegistParameter(new THParameter(
                "Test/P" + std::to_string(p) + "/" + std::to_string(n), ParameterDescriptor::TYPE_INTEGER, 0, INT_MAX, 0)));
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            std::minstd_rand random(unsigned(p + 1));
            for (int n = 0; n < kTexts; ++n) {
                jobs->setValue(parameters[p][n], parameters[p][n]->address, std::to_string(n + 1));
                // Short, uneven gaps: the queue drains and the worker retires between arrivals.
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 20);
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        });
    for (auto& t : producers)
        t.join();
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    int lost = 0;
    for (int p = 0; p < kProducers; ++p)
        for (int n = 0; n < kTexts; ++n)
            lost += parameters[p][n]->GetValue().intValue != n + 1;
    EXPECT_EQ(lost, 0);
}

// Ten thousand moves of one slider while the worker is held: one set, to the last value.
TEST_F(ParameterJobTest, ABurstOfOneSliderSetsItOnce)
{
    THParameter* f = Make("Test/Slider", ParameterDescriptor::TYPE_FLOAT, 0.0f, 1.0f, 0.0f);
    auto gate = BlockWorker();
    for (int n = 1; n <= 10000; ++n)
        jobs->setValue(f, "Test/Slider", std::to_string(n / 10000.0));
    gate->release();
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    EXPECT_EQ(Lines(), std::vector<std::string>{"Test/Slider=1.000000"});
    for (auto& [p, g] : gates)
        p->RemoveListener(g);
}

}  // namespace
