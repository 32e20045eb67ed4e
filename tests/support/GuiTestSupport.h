#pragma once
// The harness of the windows' tests on the virtual X server (ctest label "gui", run under
// xvfb-run). The test's thread is the message thread. Mouse and key events go through the
// components' peers, never through X; keyboard focus is given by the harness, as the server
// runs without a window manager. Waits are counted in turns of the message loop, never slept.
//
// Modal dialogs run nested message loops that block the code which opened them, so what a
// test does inside them is a script of steps: each step waits (in loop turns) for the next
// modal component, then acts on it; a step that opens another dialog leaves the next steps to
// run inside that one's loop.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>
#include <string>

namespace testsupport::gui {

// One turn of the message loop: whatever is posted is handled (waits at most 1 ms for it).
void runLoopTurn();
// Runs turns until done() or maxTurns have passed; answers done().
bool runTurnsUntil(const std::function<bool()>& done, int maxTurns = 2000);

// The modal component in front (the innermost), or null.
juce::Component* frontModal();
// The first component in the tree from root (root included, depth first) whose component ID
// or name is the text, or, for buttons, labels and text editors, whose text is.
juce::Component* find(juce::Component& root, const juce::String& idOrText);
// Gives the component the keyboard focus, as a window manager would give its window.
void focus(juce::Component& c);
// A left click at the component's centre (or at a point of it), through its peer.
void click(juce::Component& c);
void click(juce::Component& c, juce::Point<int> local);
// A key press through the peer of the focused component (or of the given component).
void pressKey(const juce::KeyPress& key, juce::Component* within = nullptr);
// Types the text key by key.
void typeText(const juce::String& text, juce::Component* within = nullptr);
void pressEscape(juce::Component* within = nullptr);

// Runs scripted steps inside whatever modal loops the test opens.
class ModalDriver {
public:
    using Step = std::function<void(juce::Component& modal)>;

    ModalDriver() = default;
    ~ModalDriver();
    // Adds a step that waits for the next modal component in front (one other than the last
    // step's; at most maxTurns looks, one each timer tick of about a millisecond), then runs
    // with it. A step that runs out of turns fails the test and ends the script (the modal
    // loops are left to the test's own end).
    void then(Step step, int maxTurns = 2000);
    // Starts the script: its steps run from the message loop, in order, one modal each.
    void start();
    bool finished() const { return m_steps.empty() && !m_running; }
    int stepsDone() const { return m_done; }

private:
    struct Pending {
        Step step;
        int maxTurns;
        int turns = 0;
    };
    void poll();

    std::deque<Pending> m_steps;
    juce::Component::SafePointer<juce::Component> m_last;
    bool m_running = false;
    int m_done = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// What every window test starts with: the message thread, X errors survived, a folder for
// the test's snapshots (under TONEHAVEN_TEST_OUTPUT or "gui-output" in the working folder,
// one folder per test).
class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The component rendered alone by the framework's software renderer, saved as
    // "<name>.png" in the test's folder.
    juce::Image snapshot(juce::Component& c, const juce::String& name);
    juce::File outputFolder() const { return m_output; }

private:
    juce::File m_output;
};

// The colour of a pixel of a snapshot; transparent black outside it.
juce::Colour probe(const juce::Image& image, int x, int y);

}  // namespace testsupport::gui
