// The native window's four panels under AddressSanitizer and UndefinedBehaviorSanitizer: ten
// thousand random presses, drags, releases, wheel turns and Delete keys over each panel (the
// event sent to the child under the point, as the framework would), with the host's mode
// flapping between normal and exporting. Nothing may crash, and no disabled control may
// invoke a command.
#include <gtest/gtest.h>

#include <random>

#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "gui/CTHLayerInfo.h"
#include "gui/CTHLayerList.h"
#include "gui/CTHLayerRight.h"
#include "gui/CTHLayerTransport.h"
#include "module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"
#include "support/XErrorSupport.h"

namespace {

// Counts the commands the panels invoke.
struct CountingTarget : juce::ApplicationCommandTarget {
    // Ends the chain of targets here, so no other target is asked after this one.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override {
        // JUCE offers a target only the commands it lists, so an identifier missing here would not
        // be counted.
        for (int id : {1, 4, 6, 7, 18, 20, 21, 22, 24, 35})
            commands.add(id);
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
        // The flags are 0, so every command counts as enabled. A disabled control's silence must
        // therefore come from the control itself and not from a command that JUCE refuses to run.
        info.setInfo("Command " + juce::String(id), {}, "Test", 0);
    }
    bool perform(const InvocationInfo&) override {
        ++count;
        return true;
    }
    size_t count = 0;
};

// The position is in the component's own coordinates and serves as the press position too, so each
// event looks like one that has not moved since its press. The left button is added to the given
// modifiers, also for a release.
juce::MouseEvent Event(juce::Component& c, juce::Point<int> at, juce::ModifierKeys mods) {
    const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::Point<float> p = at.toFloat();
    return juce::MouseEvent(source, p, mods.withFlags(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &c, &c, now, p, now, 1, false);
}

TEST(PanelsBadInput, RandomMouseAndKeysWithTheModeFlappingInvokeNothingWhileDisabled) {
    testsupport::useAsMessageThread();
    testsupport::tolerateXErrors();
    PlayerInformationParameter::setup();
    RecorderInformationParameter::setup();
    SongListControlParameter::setup();
    CTHHost* host = CTHHost::CreateInstance();
    auto* commands = Tonehaven::CommandManager::CreateInstance();
    CountingTarget target;
    commands->registerAllCommandsForTarget(&target);
    // A fixed first target receives the commands directly, without a search that depends on
    // keyboard focus.
    commands->setFirstCommandTarget(&target);
    {
        // The inner scope destroys the panels before the managers they use are released below.
        CTHLayerTransport transport;
        transport.setBackgroundImage(juce::Image(juce::Image::RGB, 320, 290, true));
        auto& strip = transport.getTransportButton();
        // The controls are sized by hand because a component of zero size is never found under a
        // point, and its handlers would go untested.
        strip.m_frameWidth = 199;
        strip.m_frameHeight = 105;
        strip.setSize(199, 105);
        transport.getJogWheel().setSize(40, 40);
        transport.getButton().setSize(150, 40);
        CTHLayerRight right;
        right.setBackgroundImage(juce::Image(juce::Image::RGB, 80, 520, true));
        right.getMeter(0).setSize(20, 230);
        right.getMeter(1).setSize(20, 230);
        right.getExportButton().setSize(60, 28);
        right.getBurnButton().setSize(60, 28);
        CTHLayerInfo info;
        info.setSize(280, 270);
        CTHLayerList list;
        list.setSize(540, 300);
        for (int i = 0; i < 4; ++i)
            list.getCommandButton(i).setSize(48, 36);
        std::vector<juce::Component*> panels = {&transport, &right, &info, &list};
        for (auto* panel : panels)
            panel->addToDesktop(0);

        std::mt19937 random(96);
        // The panels take turns, so 40000 steps give each of the four 10000 events.
        for (int i = 0; i < 40000; ++i) {
            // 97 leaves a remainder of 1 when divided by 4, so successive mode draws fall just
            // before an event on a different panel. A draw may repeat the current mode.
            if (i % 97 == 0) {
                const int mode = int(random() % 2);
                transport.OnTHHostModeChanged(host, mode);
                info.OnTHHostModeChanged(host, mode);
                list.OnTHHostModeChanged(host, mode);
            }
            juce::Component& panel = *panels[size_t(i) % panels.size()];
            // Points reach 10 pixels past every edge: a width of 540 gives -10 to 549. The
            // remainder is converted to int before 10 is subtracted, as unsigned arithmetic would
            // wrap, and the added 20 keeps the divisor above zero.
            const juce::Point<int> at(int(random() % unsigned(panel.getWidth() + 20)) - 10,
                                      int(random() % unsigned(panel.getHeight() + 20)) - 10);
            // Outside the panel this returns null, and the event then goes to the panel itself.
            juce::Component* under = panel.getComponentAt(at);
            juce::Component& c = under != nullptr ? *under : panel;
            const auto local = c.getLocalPoint(&panel, at);
            const juce::ModifierKeys mods(random() % 4 == 0 ? juce::ModifierKeys::shiftModifier : 0);
            const unsigned kind = random() % 5;
            // A key goes to the panel, a mouse event to the control under the point.
            const bool disabled = kind == 4 ? !panel.isEnabled() : !c.isEnabled();
            // The enabled state and the count are both taken before the event, so a handler that
            // changes either cannot affect what it is judged by. JUCE also reports a control as
            // disabled when one of its parents is.
            const size_t before = target.count;
            // The kinds are independent draws, so drags and releases also arrive without a press
            // and presses without a release.
            switch (kind) {
                case 0: c.mouseDown(Event(c, local, mods)); break;
                case 1:
                    // The drag ends up to 10 pixels away on each axis, which can take it off the
                    // control.
                    c.mouseDrag(Event(c, local + juce::Point<int>(int(random() % 21) - 10, int(random() % 21) - 10), mods));
                    break;
                case 2: c.mouseUp(Event(c, local, mods)); break;
                case 3: {
                    juce::MouseWheelDetails wheel{};
                    // Gives -0.2 to 0.2 in steps of 0.1, including a turn of zero. The conversion
                    // to int comes first so that the subtraction can go negative.
                    wheel.deltaY = float(int(random() % 5) - 2) * 0.1f;
                    c.mouseWheelMove(Event(c, local, mods), wheel);
                    break;
                }
                default: panel.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey, mods, 0)); break;
            }
            if (disabled) {
                EXPECT_EQ(target.count, before) << i << " " << c.getName();
            }
            if (i % 500 == 0)
                testsupport::pumpMessages(1);
        }
        // Without this the test would also pass if no event had reached a working control.
        EXPECT_GT(target.count, 0u) << "the enabled controls were reached";
        // Messages still queued run while the panels and the target exist.
        testsupport::pumpMessages(5);
    }
    // The target is a local object, so the manager must let go of it before the function ends.
    commands->setFirstCommandTarget(nullptr);
    Tonehaven::CommandManager::ReleaseInstance();
    CTHHost::ReleaseInstance();
    THParameterManager::deleteInstance();
}

}  // namespace
