/*
 * Checks how a listener list copes with being changed from inside its own notification. The
 * fixture ties three listeners to one owner and one shared log; each listener writes its name and
 * then runs an optional lambda that adds, removes, notifies again or throws. The tests compare the
 * log with the expected call order, then look at the raw slots and the broadcasting depth to see
 * that the list is tidy once the outermost notification has ended.
 */
#include "tevo_juce/TJEListenerOwner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class IChangeListener {
public:
    virtual ~IChangeListener() = default;
    virtual void Changed() = 0;
};

class CTestOwner : public CTJEListenerOwner<IChangeListener> {
public:
    // Going through the base's CallListeners puts whatever Changed() does to the list inside a
    // running broadcast.
    void Notify()
    {
        CallListeners([](IChangeListener* l) { l->Changed(); });
    }
    const std::vector<IChangeListener*>& Slots() const { return m_aListeners; }
    int Depth() const { return GetBroadcastingDepth(); }
    // A removal during a broadcast leaves a null in its slot, so this tells whether the list has
    // been compacted yet.
    bool HasNullSlot() const
    {
        return std::find(m_aListeners.begin(), m_aListeners.end(), nullptr) != m_aListeners.end();
    }
};

// Records each call in a shared log and runs an optional action (the re-entrant part).
class CTestListener : public IChangeListener {
public:
    CTestListener(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void Changed() override
    {
        m_log.push_back(m_name);
        // The name is logged before the action runs, so a listener that removes itself or throws
        // still shows up in the log.
        if (m_action)
            m_action();
    }
    std::string m_name;
    std::vector<std::string>& m_log;
    std::function<void()> m_action;
};

struct ListenerFixture : ::testing::Test {
    // Declared before the listeners because they hold a reference to it: members are built in this
    // order and destroyed in reverse.
    std::vector<std::string> log;
    CTestOwner owner;
    CTestListener a{"a", log}, b{"b", log}, c{"c", log};

    // Clearing first limits the result to this one notification and also resets the vector that
    // the previous call moved from.
    std::vector<std::string> NotifyAndTakeLog()
    {
        log.clear();
        owner.Notify();
        EXPECT_EQ(owner.Depth(), 0);
        return std::move(log);
    }
};

using Log = std::vector<std::string>;

TEST_F(ListenerFixture, AddingTwiceKeepsOneEntryAndRemovingKeepsOrder)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    owner.AddListener(&a);
    owner.AddListener(&c);
    // A null pointer is ignored, and with the repeated a the five calls leave three listeners.
    owner.AddListener(nullptr);
    EXPECT_EQ(owner.GetNumListeners(), 3);
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "b", "c"}));
    owner.RemoveListener(&b);
    owner.RemoveListener(&b);  // not there any more: nothing happens
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "c"}));
    EXPECT_FALSE(owner.IsListening(&b));
}

TEST_F(ListenerFixture, SelfRemovalDuringNotification)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    owner.AddListener(&c);
    a.m_action = [&] { owner.RemoveListener(&a); };
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "b", "c"}));
    EXPECT_FALSE(owner.HasNullSlot());
    EXPECT_EQ(owner.Slots().size(), 2u);
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"b", "c"}));
}

TEST_F(ListenerFixture, RemovingALaterListenerSkipsItAtOnce)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    owner.AddListener(&c);
    // b stands after a, so its slot is emptied before the broadcast reaches it and b is not called
    // even once.
    a.m_action = [&] { owner.RemoveListener(&b); };
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "c"}));
    EXPECT_EQ(owner.Slots(), (std::vector<IChangeListener*>{&a, &c}));
}

TEST_F(ListenerFixture, ListenerAddedDuringNotificationWaitsForTheNextOne)
{
    owner.AddListener(&a);
    a.m_action = [&] {
        owner.AddListener(&b);
        owner.AddListener(&b);  // once in the pending list
        owner.AddListener(&a);  // already listening: stays once
    };
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a"}));
    EXPECT_EQ(owner.Slots(), (std::vector<IChangeListener*>{&a, &b}));
    a.m_action = nullptr;
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "b"}));
}

TEST_F(ListenerFixture, AddedAndRemovedDuringNotificationNeverEnters)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    // c is still pending when b's action removes it, so the removal has to cancel the pending add
    // and not just search the slots.
    a.m_action = [&] { owner.AddListener(&c); };
    b.m_action = [&] { owner.RemoveListener(&c); };
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "b"}));
    EXPECT_FALSE(owner.IsListening(&c));
    EXPECT_EQ(owner.Slots(), (std::vector<IChangeListener*>{&a, &b}));
}

TEST_F(ListenerFixture, RemovedAndAddedAgainDuringNotificationStays)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    a.m_action = [&] {
        owner.RemoveListener(&b);
        owner.AddListener(&b);
    };
    // b's slot is empty for the rest of this notification; it is back at the end afterwards.
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a"}));
    EXPECT_EQ(owner.Slots(), (std::vector<IChangeListener*>{&a, &b}));
}

TEST_F(ListenerFixture, NestedNotificationKeepsNullSlotsUntilTheOutermostEnds)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    owner.AddListener(&c);
    bool nullSlotAfterInner = false;
    int depthInInner = 0;
    int calls = 0;
    a.m_action = [&] {
        if (++calls > 1)
            return;  // only the outer call of a starts a nested notification
        // b gets its action here, in time for the nested broadcast, and removes itself at depth 2.
        // The outer broadcast is still walking the list, so the slot has to stay null and keep its
        // place until depth 0.
        b.m_action = [&] {
            depthInInner = owner.Depth();
            owner.RemoveListener(&b);
            owner.AddListener(&a);  // already there
        };
        owner.Notify();
        nullSlotAfterInner = owner.HasNullSlot();
    };
    log.clear();
    owner.Notify();
    EXPECT_EQ(owner.Depth(), 0);
    // Outer: a (nested: a, b, c), then b is gone, c.
    EXPECT_EQ(log, (Log{"a", "a", "b", "c", "c"}));
    EXPECT_EQ(depthInInner, 2);
    EXPECT_TRUE(nullSlotAfterInner);
    EXPECT_FALSE(owner.HasNullSlot());
    EXPECT_EQ(owner.Slots(), (std::vector<IChangeListener*>{&a, &c}));
}

TEST_F(ListenerFixture, ListenerRemovingEveryoneIncludingItself)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    owner.AddListener(&c);
    // a has already been called and c has not, so the log ends at b although all three are
    // removed.
    b.m_action = [&] {
        owner.RemoveListener(&a);
        owner.RemoveListener(&b);
        owner.RemoveListener(&c);
    };
    EXPECT_EQ(NotifyAndTakeLog(), (Log{"a", "b"}));
    EXPECT_TRUE(owner.Slots().empty());
    EXPECT_EQ(owner.GetNumListeners(), 0);
}

TEST_F(ListenerFixture, ThrowingListenerStillEndsTheNotification)
{
    owner.AddListener(&a);
    owner.AddListener(&b);
    // The removal leaves work for the end of the broadcast, and the exception then leaves it
    // early. Depth 0 and a list holding just b show that the clean-up also runs while the
    // exception unwinds.
    a.m_action = [&] {
        owner.RemoveListener(&a);
        throw std::runtime_error("listener failed");
    };
    EXPECT_THROW(owner.Notify(), std::runtime_error);
    EXPECT_EQ(owner.Depth(), 0);
    EXPECT_EQ(owner.Slots(), (std::vector<IChangeListener*>{&b}));
}

}  // namespace
