#pragma once
// One more turn of the outer message loop after a dispatch loop that ran nested inside a
// message or descriptor callback (a box waited for on the message thread, a modal loop).
//
// The framework's Linux run loop keeps the callbacks of one dispatch in a list that every
// dispatch, also a nested one, clears and refills. When the nested loop's last look finds
// nothing, the outer dispatch ends believing it called nothing and goes back to waiting
// instead of returning to the loop that checks for the quit. A quit taken in that outer
// dispatch (the quit command that followed the box) is then never seen: once a quit has been
// sent the framework drops every further message, so nothing wakes the loop again and the
// program waits for ever. A byte on a descriptor the loop watches, written as the nested loop
// ends, wakes the outer loop once, and it sees the quit.
namespace Tonehaven {

class DispatchLoopWake {
public:
    // Message thread, outside any dispatch (a program's start, a test's set-up): registers the
    // wake descriptor, and lets the next dispatch size the run loop's list of callbacks for
    // every descriptor the programs watch, so that no nested dispatch ever grows it (see the
    // source). Once per message loop; later calls, and calls elsewhere, do nothing.
    static void prepare();
    // Message thread: makes the message loop's next wait return at once. Elsewhere, or without
    // a message manager, does nothing.
    static void wakeAfterNestedLoop();
    // How many wakes the message loop has taken (for tests).
    static int getNumWakesTaken();
};

}  // namespace Tonehaven
