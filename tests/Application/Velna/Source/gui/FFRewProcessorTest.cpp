// Scanning forwards and backwards by keys and buttons, on its own: the first step and the later
// steps of each key, two keys ending a scan, the alternative keys of the 100 ms scans, the
// bounds, and 10^4 random key and button events whose every step is checked.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "gui/VelnaComponent.h"

namespace {

using Processor = Velna::VelnaComponent::FFRewProcessor;
// Drives the scan processor without a window: World plays the transport, the visible span and the
// keyboard, and make() hands them to the processor as callbacks. Each key event first changes the
// set of held keys and then calls keyDown() or keyUp(), which take no key and have to look the
// keys up. A true result only says that the scan should end; finish() ends it and returns the
// position reached. Positions and spans are counted in samples at kRate per second, so a span of
// 20 s is 56448000 samples.
constexpr int kRate = 2822400;
const int kKp1 = juce::KeyPress::numberPad1, kKp2 = juce::KeyPress::numberPad2;
const int kKpMinus = juce::KeyPress::numberPadSubtract, kKpPlus = juce::KeyPress::numberPadAdd;

// What the processor reads: a transport and a visible span the test sets, the held keys.
struct World {
    int64_t span = 20 * int64_t(kRate);
    int64_t total = 60 * int64_t(kRate);
    int64_t current = 30 * int64_t(kRate);
    std::set<int> held;

    static int64_t samples(double seconds) {
        // Cuts to a whole sample and then down to a multiple of 8. The three first steps are
        // multiples already: 1 s gives 2822400, 0.1 s gives 282240 and 0.01 s gives 28224.
        int64_t n = int64_t(seconds * kRate);
        return n - n % 8;
    }
    Processor make() {
        Processor::Context c;
        // The callbacks hold a pointer to this World, so it must outlive the processor and stay
        // where it is. In return a test can change span, total, current or held between two events
        // and the next call of a callback sees it.
        c.visibleSpan = [this] { return span; };
        c.transportTimes = [this](int64_t& t, int64_t& now) {
            t = total;
            now = current;
        };
        c.secondsToSamples = [](double s) { return samples(s); };
        c.isKeyHeld = [this](int code) { return held.count(code) != 0; };
        return Processor(std::move(c), 0);
    }
    bool down(Processor& p, int key) {
        // The key has to be in the set before keyDown(), which learns about it only through
        // isKeyHeld.
        held.insert(key);
        return p.keyDown();
    }
    bool up(Processor& p, int key) {
        // The key leaves the set first, so that keyUp() finds out whether another key still holds
        // the scan.
        held.erase(key);
        return p.keyUp();
    }
};

TEST(FFRewProcessorTest, KeysFirstMoveByTheirTimeThenByAFractionOfTheSpan) {
    struct Case {
        const char* what;
        int key;  // 0: the processor's own key for the character
        char character;
        int direction;
        // Seconds moved by the first press; the later moves are the visible span over the divisor.
        // With the 20 s span the divisors 100, 1000 and 10000 give 564480, 56448 and 5644 samples,
        // the last cut down from 5644.8.
        double first;
        int64_t divisor;
    } cases[] = {
        {"keypad 1", kKp1, 0, -1, 1.0, 100},      {"keypad 2", kKp2, 0, 1, 1.0, 100},
        {"comma", 0, ',', -1, 0.01, 10000},       {"period", 0, '.', 1, 0.01, 10000},
        {"m", 0, 'm', -1, 0.1, 1000},             {"keypad minus", kKpMinus, 0, -1, 0.1, 1000},
        {"slash", 0, '/', 1, 0.1, 1000},          {"keypad plus", kKpPlus, 0, 1, 0.1, 1000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World w;
        Processor p = w.make();
        const int key = k.key != 0 ? k.key : k.character;
        EXPECT_FALSE(w.down(p, key));
        EXPECT_EQ(p.getMode(), k.direction < 0 ? Processor::kRewind : Processor::kFastForward);
        // Keypad 1 starts at 84672000 and lands one second earlier, on 81849600; its first repeat
        // then takes 564480 more, to 81285120.
        EXPECT_EQ(p.getTarget(), w.current + k.direction * World::samples(k.first));
        // The keyboard's auto-repeat: the same key down again.
        const int64_t step = w.span / k.divisor;
        EXPECT_EQ(p.getRepeatStep(), step);
        for (int i = 1; i <= 3; ++i) {
            // No key is added to the set here: a repeat is keyDown() called again while the same
            // key is still held.
            EXPECT_FALSE(p.keyDown());
            EXPECT_EQ(p.getTarget(), w.current + k.direction * (World::samples(k.first) + i * step));
        }
        // The transport moving meanwhile changes nothing of a running scan.
        w.current = 0;
        EXPECT_FALSE(p.keyDown());
        // Still counted from the 30 s where the scan began, now with the fourth repeat. A
        // processor that read the transport again would be far off, since current is 0 by now.
        EXPECT_EQ(p.getTarget(), 30 * int64_t(kRate) + k.direction * (World::samples(k.first) + 4 * step));
        EXPECT_TRUE(w.up(p, key)) << "releasing the key ends the scan";
        // The true from keyUp() leaves the scan in place, so its position can still be fetched.
        // Only finish() makes the processor idle, and -1 tells an idle processor from a scan that
        // stopped at 0.
        EXPECT_GE(p.finish(), 0);
        EXPECT_TRUE(p.isIdle());
        EXPECT_EQ(p.finish(), -1) << "nothing left to end";
    }
}

TEST(FFRewProcessorTest, ASecondKeyEndsTheScanAndAlternativeKeysContinueIt) {
    {
        SCOPED_TRACE("comma, then period");
        World w;
        Processor p = w.make();
        EXPECT_FALSE(w.down(p, ','));
        const int64_t reached = p.getTarget();
        // Comma and period scan in opposite directions, so the second key asks for the end and
        // moves nothing: the target stays at 84672000 - 28224 = 84643776.
        EXPECT_TRUE(w.down(p, '.'));
        EXPECT_EQ(p.getTarget(), reached) << "ended where it was";
        EXPECT_EQ(p.finish(), reached);
    }
    {
        SCOPED_TRACE("m released while keypad minus is held");
        World w;
        Processor p = w.make();
        EXPECT_FALSE(w.down(p, 'm'));
        // The active key stays 'm' through the exchange of keys below, although keypad minus alone
        // holds the scan in the end.
        EXPECT_EQ(p.getActiveKey(), int('m'));
        EXPECT_FALSE(w.down(p, kKpMinus)) << "the same scan";
        EXPECT_FALSE(w.up(p, 'm')) << "keypad minus still holds it";
        const int64_t before = p.getTarget();
        // The repeat now comes from keypad minus and still moves by a thousandth of the span,
        // 56448 samples.
        EXPECT_FALSE(p.keyDown());
        EXPECT_EQ(p.getTarget(), before - w.span / 1000);
        EXPECT_TRUE(w.up(p, kKpMinus));
    }
    {
        SCOPED_TRACE("keypad plus starts the slash scan");
        World w;
        Processor p = w.make();
        EXPECT_FALSE(w.down(p, kKpPlus));
        // A scan is known by its character key, even when the keypad key started it. Code that
        // asks whether the active key is held must therefore check the keypad key too, as the
        // random test does.
        EXPECT_EQ(p.getActiveKey(), int('/'));
        EXPECT_FALSE(w.down(p, '/'));
        EXPECT_FALSE(w.up(p, kKpPlus));
        EXPECT_TRUE(w.up(p, '/'));
    }
    {
        SCOPED_TRACE("a key that is no scan key changes nothing");
        World w;
        Processor p = w.make();
        EXPECT_FALSE(w.down(p, 'a'));
        EXPECT_TRUE(p.isIdle());
        EXPECT_FALSE(w.up(p, 'a'));
    }
}

TEST(FFRewProcessorTest, ScansStayWithinTheTakeAndButtonsStepByAHundredthOfTheSpan) {
    struct Case {
        const char* what;
        // The numbers sit on the limits. A span of 100000 steps by 1000, so 10 falls to 0 and
        // 999000 meets the end exactly. A span of 10 would give a step of 0, which is raised to 1.
        // The position 5000 in a take of 1000 is first pulled in to 1000 and then stepped back to
        // 0; without that it would land on 4000.
        int64_t current, total, span;
        int mode;
        int64_t first, second;
    } cases[] = {
        {"rewind from near the start", 10, 1000000, 100000, Processor::kRewind, 0, 0},
        {"fast forward near the end", 999000, 1000000, 100000, Processor::kFastForward, 1000000, 1000000},
        {"a span below 100 samples steps by 1", 50, 1000, 10, Processor::kFastForward, 51, 52},
        {"no transport", 0, 0, 100000, Processor::kFastForward, 0, 0},
        {"a position past the end is pulled in", 5000, 1000, 100000, Processor::kRewind, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        World w;
        w.current = k.current;
        w.total = k.total;
        w.span = k.span;
        Processor p = w.make();
        // A button has no first step of its own: the call that starts the scan already moves by a
        // hundredth of the span.
        EXPECT_EQ(p.buttonRepeat(k.mode), k.first);
        // Zero marks a scan that no key owns, which is why keyUp() below leaves it running.
        EXPECT_EQ(p.getActiveKey(), 0);
        EXPECT_EQ(p.buttonRepeat(k.mode), k.second);
        EXPECT_FALSE(p.keyUp()) << "a button scan is not ended by keys going up";
        EXPECT_EQ(p.finish(), k.second);
    }
    World w;
    w.current = 1;
    Processor p = w.make();
    EXPECT_FALSE(w.down(p, kKp1));
    EXPECT_EQ(p.getTarget(), 0) << "one second back from the first sample";
}

TEST(FFRewProcessorTest, TenThousandRandomEventsKeepEveryStepExactAndWithinTheTake) {
    const int keys[] = {kKp1, kKp2, ',', '.', 'm', kKpMinus, '/', kKpPlus, 'a'};
    // The fixed seed gives the same events on each run, so the event number in a failure message
    // can be reached again.
    std::mt19937 random(139);
    World w;
    w.total = 40 * int64_t(kRate);
    Processor p = w.make();
    int ended = 0, steps = 0;
    for (int event = 0; event < 10000; ++event) {
        // Out of 20: 8 press a key, 6 release one, 3 repeat a button, 2 finish the scan and 1
        // changes the span and the take.
        const int choice = int(random() % 20);
        const bool wasIdle = p.isIdle();
        const int64_t before = p.getTarget(), step = p.getRepeatStep();
        const int activeBefore = p.getActiveKey();
        if (choice < 8) {
            const int key = keys[random() % 9];
            // Taken before the press. With another key already down, the press may end or continue
            // a scan instead of starting one by itself.
            const bool single = w.held.empty();
            const bool endNow = w.down(p, key);
            if (wasIdle && single && !endNow && !p.isIdle()) {
                // From idle with one key: exactly the key's first step from the transport.
                const int64_t first = p.getTarget() - std::clamp<int64_t>(w.current, 0, w.total);
                // A first step shorter than the three lengths is right only where a bound cut it,
                // so a target of 0 or the total is accepted as well.
                EXPECT_TRUE(std::abs(first) == World::samples(1.0) || std::abs(first) == World::samples(0.1) ||
                            std::abs(first) == World::samples(0.01) || p.getTarget() == 0 ||
                            p.getTarget() == w.total)
                    << "first step " << first;
            }
            // Looks at the keys after the press. If neither the active key nor its keypad
            // alternative is held, the exact step is not checked.
            const bool activeHeld = w.held.count(activeBefore) != 0 ||
                                    (activeBefore == 'm' && w.held.count(kKpMinus) != 0) ||
                                    (activeBefore == '/' && w.held.count(kKpPlus) != 0);
            // Button scans, with active key 0, are left out; what remains is a key scan that has
            // to move by the step read before the event.
            if (!wasIdle && !endNow && activeBefore != 0 && activeHeld) {
                const int64_t moved = std::abs(p.getTarget() - before);
                EXPECT_TRUE(moved == step || p.getTarget() == 0 || p.getTarget() == w.total) << "moved " << moved;
                ++steps;
            }
        } else if (choice < 14) {
            if (!w.held.empty()) {
                auto it = w.held.begin();
                std::advance(it, random() % w.held.size());
                const int key = *it;
                const bool endNow = w.up(p, key);
                if (endNow) {
                    // Only a scan owned by a key can be ended by a release, and it is not idle
                    // until finish() is called.
                    EXPECT_FALSE(p.isIdle());
                    EXPECT_NE(p.getActiveKey(), 0);
                }
            }
        } else if (choice < 17) {
            p.buttonRepeat(random() % 2 ? Processor::kRewind : Processor::kFastForward);
        } else if (choice < 19) {
            // The handler ends the scan; the transport goes where it stopped.
            const int64_t reached = p.finish();
            if (reached >= 0) {
                w.current = reached;
                ++ended;
            }
            EXPECT_TRUE(p.isIdle());
        } else {
            // What the next scan starts from: the view zoomed, the take grown.
            w.span = 1 + int64_t(random() % (60 * uint64_t(kRate)));
            w.total += int64_t(random() % kRate);
        }
        ASSERT_GE(p.getTarget(), 0) << "event " << event;
        // Measured against the processor's own length, because w.total may have grown while a scan
        // was running.
        ASSERT_LE(p.getTarget(), p.getTotalLength()) << "event " << event;
        ASSERT_GE(p.getRepeatStep(), 1);
    }
    // Guards against a run that passes because hardly any scan was ended or continued.
    EXPECT_GT(ended, 100);
    EXPECT_GT(steps, 50);
}

}  // namespace
