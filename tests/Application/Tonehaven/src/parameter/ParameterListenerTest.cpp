// Parameters with their listeners, the registry's create operations, ownership and collisions,
// and the start-up set-up of every module.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

#include "ParameterProcessBarrier.h"
#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "platform/system/Resources.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_tonehaven_parameter_parameter_listener {

namespace {

using Log = std::vector<std::string>;

// Writes every notification it gets, with the parameter's value, to a shared log.
struct Recorder : ParameterBase::Listener {
    // The log is borrowed and written without a lock, so it must outlive the recorder, and the
    // notifications must run on the thread that reads it.
    Recorder(Log* log, std::string name) : log(log), name(std::move(name)) {}
    // The value is read when the call arrives, not when the change was made: after a nested set,
    // an outer walk logs the newer value.
    void ParameterValueChanged(ParameterBase* p) override { log->push_back(name + "=" + p->GetValue().ToString()); }
    void ParameterMinValueChanged(ParameterBase* p) override { log->push_back(name + " min"); }
    void ParameterMaxValueChanged(ParameterBase* p) override { log->push_back(name + " max"); }
    void ParameterMeaningChanged(ParameterBase* p) override { log->push_back(name + " meaning"); }
    void ParameterExecuted(ParameterBase*) override { log->push_back(name + " executed"); }
    // Logs what it received before appending its own name to the caller's vector, so the next
    // listener's line shows who ran earlier.
    void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>& texts) override
    {
        std::string joined;
        for (const std::string& t : texts)
            joined += t + ",";
        log->push_back(name + " got " + joined);
        texts.push_back(name);
    }
    Log* log;
    std::string name;
};

// The registry is fetched while the fixture is constructed and deleted in TearDown, so each test
// begins with an empty one. Parameters made through the manager die with it; those on a test's
// stack need their listeners removed by the test itself.
class ParameterListenerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        THParameterManager::deleteInstance();
        // The tests install loggers that live on their own stack, so the global pointer is cleared
        // here in case a test ended before doing it.
        juce::Logger::setCurrentLogger(nullptr);
    }
    THParameterManager* manager = THParameterManager::getInstance();
    Log log;
};

// A change is judged by type tag and bytes, not by arithmetic. Integer 1 onto 1.0f and -0.0f onto
// 0.0f compare equal as numbers yet notify, while a NaN onto the same NaN bits compares unequal
// and stays quiet.
TEST_F(ParameterListenerTest, SetValueComparesByTagAndBytesAndNotifiesInOrder)
{
    struct Case {
        const char* what;
        ParameterValue initial, next;
        bool notified;
    };
    const std::vector<Case> cases = {
        {"equal integer", 3, 3, false},
        {"integer onto equal float", 1.0f, 1, true},
        {"negative zero onto zero", 0.0f, -0.0f, true},
        {"equal text", "abc", "abc", false},
        {"longer text", "abc", "abcd", true},
        {"same NaN bits", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        // Bounds that let every value through unclamped, tags of their own.
        THParameter p("T/Value", ParameterDescriptor::TYPE_STRING, "", "", c.initial);
        Recorder a(&log, "a"), b(&log, "b");
        p.AddListener(&a);
        p.AddListener(&b);
        log.clear();
        p.SetValue(c.next);
        EXPECT_EQ(log.size(), c.notified ? 2u : 0u) << c.what;
        if (c.notified) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: "a" was added first and must be called first.
            EXPECT_TRUE(log[0].rfind("a=", 0) == 0 && log[1].rfind("b=", 0) == 0) << c.what;
        }
        // Where no notification was due, the initial value must still be there, byte for byte.
        EXPECT_TRUE(p.GetValue().SameAs(c.notified ? c.next : c.initial)) << c.what;
        log.clear();
        // Both branches leave a value that is the same as c.next, so the second set changes
        // nothing, and the two log lines can come only from this flag.
        p.alwaysNotify = true;
        p.SetValue(c.next);
        EXPECT_EQ(log.size(), 2u) << c.what << " (always notify)";
        p.RemoveListener(&a);
        p.RemoveListener(&b);
    }

    // A choice list of three given 7 stores 2 and notifies once.
    THParameter choice("T/Choice", std::vector<std::string>{"x", "y", "z"}, 0, 2, 0);
    Recorder r(&log, "r");
    choice.AddListener(&r);
    choice.AddListener(&r);  // twice: still one call per change
    log.clear();
    choice.SetValue(7);
    EXPECT_EQ(log, Log{"r=2"});
    choice.RemoveListener(&r);
    choice.RemoveListener(&r);  // absent: no effect
}

TEST_F(ParameterListenerTest, ListenersRunWithNoLockHeldAndMaySetTheSameParameter)
{
    THParameter p("T/Nested", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
    // Sets the parameter it is being notified about, one higher each time, until the value is 3.
    // Taking the write lock and calling AddListener from inside the callback shows that the walk
    // holds neither lock while it calls out.
    struct Nester : ParameterBase::Listener {
        Log* log;
        ParameterBase* other = nullptr;
        void ParameterValueChanged(ParameterBase* q) override
        {
            // Neither the value's lock nor the listener list is held here.
            EXPECT_TRUE(q->lock.tryWriteLock());
            // Given back at once, so that the calls below meet the parameter unlocked.
            q->lock.unlock();
            // Already on the list, so this adds nothing: each value still gives a single "n=" line
            // in the expected log.
            q->AddListener(this);
            const int v = q->GetValue().intValue;
            log->push_back("n=" + std::to_string(v));
            if (v < 3)
                q->SetValue(v + 1);  // nested notification
        }
    } nester;
    nester.log = &log;
    Recorder tail(&log, "t");
    p.AddListener(&nester);
    p.AddListener(&tail);
    p.SetValue(1);
    // SetValue(1) calls the nester, which sets 2 and then 3 before any walk gets to the tail. The
    // innermost walk then calls the tail, and the two outer ones follow as they unwind. All three
    // read the current value, hence "t=3" three times rather than 3, 2, 1.
    EXPECT_EQ(log, (Log{"n=1", "n=2", "n=3", "t=3", "t=3", "t=3"}));
    p.RemoveListener(&nester);
    p.RemoveListener(&tail);

    // A listener that throws lets the exception through; those after it are not called.
    struct Thrower : ParameterBase::Listener {
        void ParameterValueChanged(ParameterBase*) override { throw std::runtime_error("listener failed"); }
    } thrower;
    log.clear();
    p.AddListener(&thrower);
    p.AddListener(&tail);
    EXPECT_THROW(p.SetValue(50), std::runtime_error);
    EXPECT_TRUE(log.empty());
    // The value is stored before the listeners are called, and an exception from one of them does
    // not roll it back.
    EXPECT_EQ(p.GetValue().intValue, 50);
    p.RemoveListener(&thrower);  // returns: the throwing walk has ended
    p.RemoveListener(&tail);
}

// RemoveListener on another thread returns only once the call it found running has ended: for
// the walk's first listener (announced by the claim of the walk's slot), a later one, and with
// four other walks holding the parameter (the walk then announces itself under the mutex).
TEST_F(ParameterListenerTest, RemovalFromAnotherThreadWaitsForTheRunningCall)
{
    using Clock = std::chrono::steady_clock;
    // Polls for up to a minute and evaluates the condition once more at the end, so a condition
    // that comes true right at the limit still counts, and a hang becomes a failed expectation.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto start = Clock::now();
        while (!done() && Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::yield();
        return done();
    };
    // Tells the two kinds of walk apart inside the shared listeners. Each new thread starts with
    // false, and only the holding threads set it.
    static thread_local bool t_holds = false;
    // Blocks the walks of the holding threads until released; returns at once elsewhere.
    struct Holder : ParameterBase::Listener {
        std::atomic<int> inside{0};
        std::atomic<bool> release{false};
        void ParameterValueChanged(ParameterBase*) override
        {
            if (!t_holds)
                return;
            // Counted before blocking, so the main thread can wait until the wanted number of
            // walks is stuck in here.
            inside.fetch_add(1);
            while (!release.load())
                std::this_thread::yield();
        }
    };
    // Blocks the tested walk until released and notes whether its removal returned meanwhile.
    struct Gate : ParameterBase::Listener {
        std::atomic<bool> inside{false}, release{false}, removed{false}, removedWhileInside{false};
        void ParameterValueChanged(ParameterBase*) override
        {
            // Holding walks pass straight through, so "inside" can be set only by the walk under
            // test.
            if (t_holds)
                return;
            inside.store(true);
            while (!release.load())
                std::this_thread::yield();
            // Read while this call is still running: if the removal has already returned by now,
            // it did not wait for the call.
            if (removed.load())
                removedWhileInside.store(true);
        }
    };
    struct Case {
        bool gateFirst;
        int holders;
    };
    // The gate as first or second listener, each with no other walk and with four of them, as many
    // as a parameter has slots.
    for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 4}, Case{false, 4}}) {
        SCOPED_TRACE(std::string(c.gateFirst ? "first" : "second") + " listener, " + std::to_string(c.holders) +
                     " holding walks");
        THParameter p("T/RemoveWaits", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
        Holder holder;
        Gate gate;
        // The two branches have unrelated pointer types, so one is cast to the base to give the
        // conditional a common type.
        p.AddListener(c.gateFirst ? static_cast<ParameterBase::Listener*>(&gate) : &holder);
        p.AddListener(c.gateFirst ? static_cast<ParameterBase::Listener*>(&holder) : &gate);
        std::vector<std::thread> holding;
        for (int h = 0; h < c.holders; ++h)
            holding.emplace_back([&p, h] {
                t_holds = true;
                // The values 10 to 13 differ from each other and from the initial 0, so every one
                // of these sets is a change and starts a walk. With a repeated value one holder
                // would never arrive, and the wait below would run out.
                p.SetValue(10 + h);
            });
        EXPECT_TRUE(waitFor([&] { return holder.inside.load() == c.holders; }));
        // Started only once all holding walks are inside the holder, so the slots are taken before
        // this walk begins. The value 1 differs from 0 and from 10 to 13, so it notifies as well.
        std::thread tested([&p] { p.SetValue(1); });
        EXPECT_TRUE(waitFor([&] { return gate.inside.load(); }));
        std::thread remover([&] {
            p.RemoveListener(&gate);
            // Set only after RemoveListener has returned; this is the moment the gate and the main
            // thread look for.
            gate.removed.store(true);
        });
        // A removal that did not wait would show within this window; a correct one never does.
        const auto start = Clock::now();
        while (!gate.removed.load() && Clock::now() - start < std::chrono::milliseconds(100))
            std::this_thread::yield();
        EXPECT_FALSE(gate.removed.load());
        gate.release.store(true);
        tested.join();
        // Joined while the holding walks are still blocked: the removal must wait for the gate's
        // running call only. If it waited for every walk on the parameter to end, this join would
        // hang.
        remover.join();
        EXPECT_TRUE(gate.removed.load());
        EXPECT_FALSE(gate.removedWhileInside.load());
        holder.release.store(true);
        for (std::thread& t : holding)
            t.join();
        // The holder leaves the list only after the holding threads have ended, as a removal made
        // earlier would wait for their blocked calls.
        p.RemoveListener(&holder);
    }
}

TEST_F(ParameterListenerTest, NotificationsRelyOnTheProcessBarrierOnlyWhereTheKernelGrantsIt)
{
    // The registration of these tests without the barrier sets the switch: it must reach the
    // notification path, or that registration would test the barrier path twice.
    const char* const off = std::getenv("TONEHAVEN_NO_MEMBARRIER");
    // Unset, an empty text and "0" all leave the barrier on; any other text, such as "1", switches
    // it off.
    const bool switchedOff = off != nullptr && *off != '\0' && std::string(off) != "0";
    const auto membarrier = [](int command) { return syscall(__NR_membarrier, command, 0U, 0); };
    // The query returns a bit mask of supported commands, or -1 on failure. Since -1 has every bit
    // set, the sign has to be tested before the bit. Registration then comes before the barrier
    // itself, because the kernel refuses the private expedited command to a process that has not
    // registered.
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    // Offered: listed, and granted when asked for (registering twice is harmless).
    const bool offered = commands >= 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                         membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
                         membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
    EXPECT_EQ(ParameterNotificationsUseProcessBarrier(), offered && !switchedOff)
        << "switch " << (off ? off : "(unset)") << ", kernel offers " << commands;
}

TEST_F(ParameterListenerTest, LongListsAndDeepNestingKeepOrderAndRemovals)
{
    // Lists around the length a notification reads without the mutex, and notifications of one
    // parameter nested deeper than the calls it can announce without it (a thread's record holds
    // 16 walks, a parameter has 4 slots).
    struct Case {
        int listeners, depth;
    };
    // Lengths 8 and 9 are neighbours at the list length in question. Depth 7 exceeds the four
    // slots but not the 16 walks of a thread's record; depth 20 exceeds both.
    for (const Case c : {Case{1, 1}, Case{8, 1}, Case{9, 1}, Case{20, 7}, Case{8, 7}, Case{9, 7}, Case{3, 20},
                         Case{9, 20}}) {
        const std::string what = std::to_string(c.listeners) + " listeners, depth " + std::to_string(c.depth);
        THParameter p("T/Long", ParameterDescriptor::TYPE_INTEGER, 0, 100, 0);
        struct Nester : ParameterBase::Listener {
            Log* log;
            int depth = 0;
            ParameterBase::Listener* drop = nullptr;
            void ParameterValueChanged(ParameterBase* q) override
            {
                const int v = q->GetValue().intValue;
                log->push_back("n=" + std::to_string(v));
                // The pointer is cleared before the removal and before any nested set, so only the
                // first call of the walk removes the listener and the nested calls find null.
                if (drop)
                    q->RemoveListener(std::exchange(drop, nullptr));
                // Nesting happens after the removal, so every deeper walk already starts from the
                // shortened list.
                if (v < depth)
                    q->SetValue(v + 1);
            }
        } nester;
        nester.log = &log;
        nester.depth = c.depth;
        std::vector<std::unique_ptr<Recorder>> recorders;
        p.AddListener(&nester);
        for (int i = 1; i < c.listeners; ++i) {
            recorders.push_back(std::make_unique<Recorder>(&log, "r" + std::to_string(i)));
            p.AddListener(recorders.back().get());
        }
        // Builds the log of a nest. The nester runs once per value on the way down, then each walk
        // calls the remaining recorders as it unwinds, and all of them see the final value. With 3
        // listeners and depth 20, starting from 1, that is 20 "n=" lines followed by 20 pairs of
        // "r1=20", "r2=20", 60 lines in all.
        const auto expected = [&](int from, int shown, int calledRecorders) {
            Log e;
            for (int v = from; v <= c.depth; ++v)
                e.push_back("n=" + std::to_string(v));
            for (int level = from; level <= c.depth; ++level)
                for (int i = 1; i <= calledRecorders; ++i)
                    e.push_back("r" + std::to_string(i) + "=" + std::to_string(shown));
            return e;
        };
        log.clear();
        p.SetValue(1);
        EXPECT_EQ(log, expected(1, c.depth, c.listeners - 1)) << what;

        // The first listener removes the last during the walk: no walk calls it afterwards.
        if (c.listeners > 1) {
            nester.drop = recorders.back().get();
            log.clear();
            // The parameter holds the depth from the previous run, at least 1, so setting 0 is a
            // change. Counting from 0 gives one walk more than before.
            p.SetValue(0);
            EXPECT_EQ(log, expected(0, c.depth, c.listeners - 2)) << what << " (removal)";
            // Destroyed only after the walk removed it, so the parameter no longer points to it.
            // The clean-up loop below then covers just the recorders still listed.
            recorders.pop_back();
        }
        p.RemoveListener(&nester);
        for (auto& r : recorders)
            p.RemoveListener(r.get());
        log.clear();
        // No case goes deeper than 20, so 50 is always a change, and any listener left on the list
        // would show up in the log.
        p.SetValue(50);
        EXPECT_TRUE(log.empty()) << what;
    }
}

TEST_F(ParameterListenerTest, TextsAndNumbersReplaceEachOtherAndResetSilentlyTellsNobody)
{
    THParameter p("T/Mixed", ParameterDescriptor::TYPE_STRING, "", "", "");
    Recorder r(&log, "r");
    p.AddListener(&r);
    struct Step {
        ParameterValue value;
        const char* shown;  // null: no notification
    };
    // Each step is compared with what the step before left, so the order matters. A null value and
    // an empty text are different values: going from one to the other notifies.
    const std::vector<Step> steps = {{"abc", "r=abc"}, {3, "r=3"},     {"abc", "r=abc"}, {"abc", nullptr},
                                     {2.5f, "r=2.500000"}, {2.5f, nullptr}, {ParameterValue(), "r=<null>"},
                                     {ParameterValue(), nullptr}, {"", "r="}, {0, "r=0"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        log.clear();
        p.SetValue(steps[i].value);
        EXPECT_EQ(log, steps[i].shown ? Log{steps[i].shown} : Log{}) << "step " << i;
        // Must hold for the silent steps too, where the value was there already.
        EXPECT_TRUE(p.GetValue().SameAs(steps[i].value)) << "step " << i;
    }

    // A silent reset: value and bounds read back, nobody is told, later values meet the bounds.
    THParameter request("T/Request", ParameterDescriptor::TYPE_INTEGER, 0, 10, 4);
    request.AddListener(&r);
    log.clear();
    // The arguments are value, minimum and maximum. The value -1 lies outside the old range of 0
    // to 10, so it survives only because the bounds are replaced along with it.
    request.resetSilently(-1, -1, INT_MAX);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(request.GetValue().intValue, -1);
    EXPECT_EQ(request.GetMinValue().intValue, -1);
    EXPECT_EQ(request.GetMaxValue().intValue, INT_MAX);
    request.SetValue(-5);
    EXPECT_EQ(request.GetValue().intValue, -1);
    EXPECT_TRUE(log.empty());  // clamped to the value it had
    // Far above the old maximum of 10: it passes unclamped only if the new upper bound is in
    // force.
    request.SetValue(1000);
    EXPECT_EQ(log, Log{"r=1000"});
    request.RemoveListener(&r);
    p.RemoveListener(&r);
}

TEST_F(ParameterListenerTest, ExecuteBoundsChoicesAndStringSets)
{
    THParameter* onOff = manager->CreateOnOffParameter("T/OnOff", false);
    THParameter* execute = manager->CreateExecuteParameter("T/Execute");
    Recorder r(&log, "r");
    onOff->AddListener(&r);
    execute->AddListener(&r);
    // Execute has no effect on a parameter of another type. Both parameters share one recorder, so
    // a second line in the log would give it away.
    onOff->Execute();
    execute->Execute();
    EXPECT_EQ(log, Log{"r executed"});
    // Executing notifies but leaves the value as it was.
    EXPECT_EQ(execute->GetValue().intValue, 0);

    log.clear();
    // The bounds are the integers 0 and 1 already, so neither call is a change. Bounds follow the
    // same tag-and-bytes comparison as values.
    onOff->SetMinValue(0);
    onOff->SetMaxValue(1);
    EXPECT_TRUE(log.empty());
    onOff->SetMaxValue(1.0f);  // another tag: a change
    onOff->SetMinValue(-1);
    EXPECT_EQ(log, (Log{"r max", "r min"}));
    onOff->RemoveListener(&r);
    execute->RemoveListener(&r);

    // Emptying a choice list.
    THParameter choice("T/Choice", std::vector<std::string>{"a", "b"}, 0, 1, 1);
    Recorder r1(&log, "1"), r2(&log, "2");
    choice.AddListener(&r1);
    choice.AddListener(&r2);
    log.clear();
    // An empty list gets the range 0 to -1, the maximum being the count less one, and the value
    // falls back from 1 to 0. Listeners hear a single change of meaning, with no separate calls
    // for bounds or value.
    choice.resetStringListMinMaxValue({});
    EXPECT_EQ(log, (Log{"1 meaning", "2 meaning"}));
    std::vector<std::string> choices;
    choice.GetTextChoices(choices);
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(choice.GetMinValue().intValue, 0);
    EXPECT_EQ(choice.GetMaxValue().intValue, -1);
    EXPECT_EQ(choice.GetValue().intValue, 0);
    // With the minimum above the maximum, the order of the checks decides the result. INT_MIN is
    // below 0 and becomes 0, without then being lowered to -1. INT_MAX is not below 0, so it meets
    // the maximum and becomes -1.
    choice.SetValue(INT_MIN);  // below every bound: min first
    EXPECT_EQ(choice.GetValue().intValue, 0);
    choice.SetValue(INT_MAX);
    EXPECT_EQ(choice.GetValue().intValue, -1);
    choice.RemoveListener(&r1);
    choice.RemoveListener(&r2);

    // On a text parameter the reset does nothing at all.
    THParameter* text = manager->CreateStringParameter("T/Text", "keep");
    text->AddListener(&r1);
    log.clear();
    text->resetStringListMinMaxValue({"x"}, 0, 0, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(text->GetValue().ToString(), "keep");
    text->RemoveListener(&r1);

    // A string set through the text descriptor: composed texts, and each listener sees what
    // the earlier ones left.
    THParameter* set = manager->CreateStringSetParameter("T/Set");
    set->descriptor = manager->textDescriptor;
    set->AddListener(&r1);
    set->AddListener(&r2);
    // An "e" followed by a combining acute accent, three bytes; the text descriptor turns it into
    // the single two-byte character.
    std::vector<std::string> texts{"e\xcc\x81"};
    log.clear();
    set->ReceiveStringSet(texts);
    EXPECT_EQ(log, (Log{"1 got \xc3\xa9,", "2 got \xc3\xa9,1,"}));
    // The caller's own vector is changed: it comes back with the composed text and whatever the
    // listeners appended.
    EXPECT_EQ(texts, (std::vector<std::string>{"\xc3\xa9", "1", "2"}));
    set->RemoveListener(&r1);
    set->RemoveListener(&r2);
}

TEST_F(ParameterListenerTest, BadInputGetsADefinedResult)
{
    THParameter* level = manager->CreateFloatParameter("T/Level", 0.0f, 1.0f, 0.25f);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        // A NaN compares false with both bounds, so comparisons alone would let it through; it has
        // to end at the minimum, as negative infinity does.
        level->SetValue(bad);
        EXPECT_EQ(level->GetValue().floatValue, 0.0f);
    }
    level->SetValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(level->GetValue().floatValue, 1.0f);

    // A megabyte of text, plain and through the text descriptor; bytes that are not UTF-8 stay.
    THParameter* name = manager->CreateStringParameter("T/Name", "");
    name->descriptor = manager->textDescriptor;
    const std::string big(1 << 20, 'x');
    name->SetValue(big.c_str());
    EXPECT_EQ(std::string(name->GetValue().stringValue), big);
    // The byte 0xff never occurs in UTF-8, and 0xc3 is followed by "(" instead of a continuation
    // byte. The accent at the end could be composed, but one bad byte leaves the entire text as it
    // was.
    const std::string broken = "ab\xff\xc3(e\xcc\x81";
    name->SetValue(broken.c_str());
    EXPECT_EQ(std::string(name->GetValue().stringValue), broken);
    std::vector<std::string> list{broken, big};
    name->ReceiveStringSet(list);
    // Each entry is judged on its own, and neither the broken text nor the big one changes.
    EXPECT_EQ(list, (std::vector<std::string>{broken, big}));
}

TEST_F(ParameterListenerTest, RetainedListenersAreDeletedOnceAndTheRegistryDeletesInAscendingIdOrder)
{
    // Writes its ID on destruction, so the list of deletions shows both the order and any double
    // delete.
    struct Counted : ParameterBase::Listener {
        Counted(std::vector<int>* deleted, int id) : deleted(deleted), id(id) {}
        ~Counted() override { deleted->push_back(id); }
        std::vector<int>* deleted;
        int id;
    };
    std::vector<int> deleted;
    std::vector<int> ids;
    for (const char* address : {"Z/Last", "A/First", "M/Middle", "Q/Other"}) {
        THParameter* p = manager->CreateOnOffParameter(address, false);
        auto* listener = new Counted(&deleted, p->id);
        // Retaining hands the listener over to the parameter, which deletes it when the registry
        // goes. Being on the notification list as well must not lead to a second deletion.
        p->RetainListener(listener);
        p->RetainListener(listener);  // still once
        p->AddListener(listener);
        ids.push_back(p->id);
    }
    // IDs are hashes of the addresses, so their order has nothing to do with the order of creation
    // or the alphabet; the expected order is found by sorting.
    std::sort(ids.begin(), ids.end());
    // Deleted here so that the result can be checked. TearDown asks for the deletion again and
    // must find nothing to do.
    THParameterManager::deleteInstance();
    EXPECT_EQ(deleted, ids);
}

TEST_F(ParameterListenerTest, RegistryCreatesFilesReplacesAndLogsCollisions)
{
    THParameter* on = manager->CreateOnOffParameter("C/On", true);
    EXPECT_EQ(on->GetParameterType(), ParameterDescriptor::TYPE_ONOFF);
    // SameAs compares the tag as well, so this also pins down that an on/off parameter keeps
    // integers, not floats.
    EXPECT_TRUE(on->GetMinValue().SameAs(0) && on->GetMaxValue().SameAs(1) && on->GetValue().SameAs(1));
    THParameter* exec = manager->CreateExecuteParameter("C/Exec");
    EXPECT_TRUE(exec->GetValue().SameAs(0) && exec->GetMaxValue().SameAs(1));
    THParameter* set = manager->CreateStringSetParameter("C/Set");
    EXPECT_EQ(set->GetParameterType(), ParameterDescriptor::TYPE_STRINGSET);
    THParameter* f = manager->CreateFloatParameter("C/F", -1.0f, 2.0f, 0.5f);
    EXPECT_TRUE(f->GetMinValue().SameAs(-1.0f) && f->GetMaxValue().SameAs(2.0f) && f->GetValue().SameAs(0.5f));
    char buffer[] = "copied";
    THParameter* text = manager->CreateStringParameter("C/Text", buffer);
    // Overwriting the caller's buffer afterwards shows that the parameter keeps a copy and not the
    // pointer.
    buffer[0] = 'X';
    EXPECT_EQ(text->GetValue().ToString(), "copied");
    EXPECT_TRUE(text->GetMinValue().SameAs("") && text->GetMaxValue().SameAs(""));
    EXPECT_EQ(manager->GetParameter(THParameterManager::addressToID("C/Unknown")), nullptr);

    // Two addresses on one ID: found by searching, deterministically.
    std::map<int, std::string> seen;
    std::string first, second;
    for (int n = 0; first.empty(); ++n) {
        const std::string address = "Collide/" + std::to_string(n);
        // A failed emplace leaves the map alone and returns the entry already there, which is the
        // earlier address with this ID. The loop ends at that first clash.
        const auto [it, inserted] = seen.emplace(THParameterManager::addressToID(address), address);
        if (!inserted) {
            first = it->second;
            second = address;
        }
    }
    struct Capture : juce::Logger {
        void logMessage(const juce::String& m) override { lines.push_back(m.toStdString()); }
        std::vector<std::string> lines;
    } capture;
    juce::Logger::setCurrentLogger(&capture);
    THParameter* a = manager->CreateStringParameter(first, "a");
    manager->CreateStringParameter(first, "again");  // the same address again: no collision
    EXPECT_TRUE(capture.lines.empty());
    THParameter* b = manager->CreateStringParameter(second, "b");
    juce::Logger::setCurrentLogger(nullptr);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].find("\"" + first + "\""), std::string::npos) << capture.lines[0];
    EXPECT_NE(capture.lines[0].find("\"" + second + "\""), std::string::npos) << capture.lines[0];
    // The later registration takes over the ID, so a lookup finds the second address's parameter.
    EXPECT_EQ(manager->GetParameter(a->id), b);
    a->SetValue("still works");  // replaced, alive until the registry goes
    EXPECT_EQ(a->GetValue().ToString(), "still works");
}

TEST_F(ParameterListenerTest, TwoThreadsAskingFirstGetOneRegistry)
{
    for (int round = 0; round < 50; ++round) {
        // Each round starts without a registry, so both threads race to create it. The fixture's
        // manager pointer is stale from here on and must not be used in this test.
        THParameterManager::deleteInstance();
        std::atomic<int> ready{0};
        THParameterManager* seen[2] = {};
        auto ask = [&](int i) {
            ready.fetch_add(1);
            // Each thread spins until the other has arrived, so that the two calls fall as close
            // together as possible.
            while (ready.load() < 2) {
            }
            // Each thread writes an element of its own, and both are read only after the joins, so
            // the array needs no lock.
            seen[i] = THParameterManager::getInstance();
        };
        std::thread t0(ask, 0), t1(ask, 1);
        t0.join();
        t1.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
    }
}

// Adds the resources that the modules' set-up reads. Tear-down runs in reverse and must call the
// base version itself, since the override replaces it and the registry would otherwise survive
// into the next test.
class ModuleSetupTest : public ParameterListenerTest {
protected:
    void SetUp() override
    {
        // Named before the resource object is created, so that anything loaded during creation
        // comes from the source tree.
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        resource = CTJEResource::CreateInstance();
    }
    void TearDown() override
    {
        // The observer refers to a vector on the test's stack, which is gone by now, so it is
        // taken out first.
        THParameterManager::setStepObserver(nullptr);
        CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
        ParameterListenerTest::TearDown();
    }
    CTJEResource* resource = nullptr;
};

TEST_F(ModuleSetupTest, SetUpAndRefreshRunEveryModuleInOrder)
{
    Log steps;
    THParameterManager::setStepObserver([&](const char* step) { steps.push_back(step); });
    THParameterManager::setupParameters();
    // The order is part of the check: the observed steps are compared as a list, so moving a
    // module in the set-up means moving it here.
    const Log modules = {"Transport", "LevelMeter", "Mark", "Preferences", "DiscBurnWindow", "ExportWindow",
                         "MasterVolume", "InfoEditor", "SongListControl", "WaveForm", "SongInformation",
                         "PlayerInformation", "DeviceSampleRateMenu", "Import", "ProgressWindow", "AboutWindow",
                         "SideBar", "Alert", "BackgroundImage", "ProcessControl", "SystemInformation", "TextField",
                         "RecSetting", "RecorderInformation", "FileMenu", "EditMenu", "ViewMenu", "ControlMenu",
                         "InformationMenu", "HelpMenu", "SongContextMenu", "ShortcutKey", "PlaylistContextMenu",
                         "LocalizableString"};
    Log expected;
    for (const std::string& m : modules)
        expected.push_back(m + "Parameter::setup");
    EXPECT_EQ(steps, expected);

    steps.clear();
    THParameterManager::refreshParameters();
    // Refreshing has an order of its own, unlike that of the set-up. The plain refreshes come
    // first and the menu lists last, so LevelMeter and ViewMenu appear twice.
    EXPECT_EQ(steps, (Log{"LevelMeterParameter::refresh", "PreferencesParameter::refresh", "ViewMenuParameter::refresh",
                          "SongInformationParameter::refresh", "PlayerInformationParameter::refresh",
                          "DeviceSampleRateMenuParameter::refresh", "MarkParameter::refresh",
                          "ExportWindowParameter::refresh", "DiscBurnWindowParameter::refresh",
                          "ShortcutKeyParameter::refresh", "RecSettingParameter::refresh",
                          "FileMenuParameter::refreshMenuList", "EditMenuParameter::refreshMenuList",
                          "ViewMenuParameter::refreshMenuList", "ControlMenuParameter::refreshMenuList",
                          "HelpMenuParameter::refreshMenuList", "SongContextMenuParameter::refreshMenuList",
                          "PlaylistContextMenuParameter::refreshMenuList", "LevelMeterParameter::refreshMenuList"}));

    // What the other parts of the application look up, with its kind.
    const std::vector<std::pair<std::string, ParameterDescriptor::ParameterType>> lookups = {
        {"ProgressWindow/Title", ParameterDescriptor::TYPE_STRING},
        {"ProgressWindow/Progress", ParameterDescriptor::TYPE_FLOAT},
        {"Alert/IconType", ParameterDescriptor::TYPE_STRINGLIST},
        {"Alert/ButtonClick", ParameterDescriptor::TYPE_INTEGER},
        {"Import/FilePath", ParameterDescriptor::TYPE_STRINGSET},
        {"Mark/Add", ParameterDescriptor::TYPE_EXECUTE},
        {"SideBar/ShowSideBar", ParameterDescriptor::TYPE_ONOFF},
        {"MasterVolume/Volume", ParameterDescriptor::TYPE_FLOAT},
        {"RecoderInformation/RecorderStatus", ParameterDescriptor::TYPE_STRINGLIST},
        {"SongListControl/SortByFormat", ParameterDescriptor::TYPE_INTEGER},
        {"Common_Language", ParameterDescriptor::TYPE_STRING},
    };
    // The ID is a hash of the address, so the spelling must match exactly, odd ones included: a
    // corrected letter would give another ID and find nothing.
    for (const auto& [address, type] : lookups) {
        const THParameter* p = manager->GetParameter(THParameterManager::addressToID(address));
        ASSERT_NE(p, nullptr) << address;
        EXPECT_EQ(p->address, address);
        EXPECT_EQ(p->GetParameterType(), type) << address;
    }
    EXPECT_EQ(manager->GetParameter(THParameterManager::addressToID("Common_Language"))->GetValue().ToString(), "en");
    std::vector<std::string> icons;
    manager->GetParameter(THParameterManager::addressToID(AlertParameter::kID_IconType))->GetTextChoices(icons);
    EXPECT_EQ(icons, (std::vector<std::string>{"NoIcon", "QuestionIcon", "WarningIcon", "InfoIcon"}));
    // The application starts in the edit view.
    EXPECT_TRUE(ViewMenuParameter::isEditView());
    // Choice 0 leaves the edit view, which shows that isEditView follows the parameter's current
    // value.
    manager->GetParameter(THParameterManager::addressToID(ViewMenuParameter::kID_SwitchView))->SetValue(0);
    EXPECT_FALSE(ViewMenuParameter::isEditView());
}

TEST_F(ModuleSetupTest, EveryModuleAddressAndResourceKeyHasAnIdOfItsOwn)
{
    struct Capture : juce::Logger {
        void logMessage(const juce::String& m) override { lines.push_back(m.toStdString()); }
        std::vector<std::string> lines;
    } capture;
    juce::Logger::setCurrentLogger(&capture);
    THParameterManager::setupParameters();
    juce::Logger::setCurrentLogger(nullptr);
    // The message after the macro is evaluated only on failure, so front() is never called on an
    // empty list.
    EXPECT_TRUE(capture.lines.empty()) << capture.lines.front();

    // The addresses filed: each distinct, each under its own hash.
    const std::vector<THParameter*> filed = manager->GetParameters();
    std::set<std::string> addresses;
    for (const THParameter* p : filed) {
        EXPECT_EQ(p->id, THParameterManager::addressToID(p->address));
        addresses.insert(p->address);
    }
    // The set drops duplicates, so equal sizes mean that no address is filed twice.
    EXPECT_EQ(addresses.size(), filed.size());
    EXPECT_GT(filed.size(), 200u);

    // An independent model: Python reads the resource's keys itself and hashes them together
    // with the module addresses (given as hex); every ID must be distinct and equal ours.
    testsupport::TempDir dir;
    std::string listing;
    // Only addresses with a slash are passed on. Those without one should be resource keys, which
    // the script reads from the resource itself.
    for (const std::string& address : addresses)
        if (address.find('/') != std::string::npos) {
            // Read as unsigned, so that bytes from 128 up shift to a valid digit. "A" is 0x41 and
            // becomes "41"; in hex no address can break the line format.
            for (const unsigned char c : address)
                listing += "0123456789abcdef"[c >> 4], listing += "0123456789abcdef"[c & 15];
            listing += "\n";
        }
    ASSERT_TRUE(testsupport::writeFile(dir.file("modules"), listing));
    // The model treats bytes as signed, wraps at 64 bits and keeps the low 32 bits as a signed
    // number, so IDs can be negative: "A" alone gives 2654435769 + 65 = 2654435834, which reads as
    // -1640531462. It prints one line per distinct name: the ID, how many names share it, and the
    // name.
    const testsupport::CommandResult result = testsupport::runPython(R"(
import ctypes, sys, xml.etree.ElementTree as ET
def h(data):
    v = 0
    for b in data:
        c = b - 256 if b >= 128 else b
        v = (v ^ ((v << 6) + (v >> 2) + 0x9e3779b9 + c)) % (1 << 64)
    return ctypes.c_int32(v & 0xffffffff).value
names = [bytes.fromhex(l.strip()) for l in open(sys.argv[1]) if l.strip()]
names += [e.tag.encode() for e in ET.parse(sys.argv[2]).getroot()]
ids = {}
for n in names:
    ids.setdefault(h(n), set()).add(n)
for i, ns in ids.items():
    for n in ns:
        print(i, len(ns), n.decode())
)", {dir.file("modules"), std::string(TONEHAVEN_SOURCE_DIR) + "/resources/LocalizableStrings"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::istringstream fields(line);
        int id = 0, sharing = 0;
        std::string name;
        // Extraction stops at white space, which is enough as long as no address contains any.
        fields >> id >> sharing >> name;
        EXPECT_EQ(sharing, 1) << name << " shares its ID";
        const THParameter* p = manager->GetParameter(id);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_EQ(p->address, name);
    }
    // Every printed name was found in the registry above, so equal counts close the other
    // direction: no address is filed that is neither a module address nor a resource key.
    EXPECT_EQ(count, addresses.size());
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_parameter_listener
