// The hidden main window under AddressSanitizer and UndefinedBehaviorSanitizer: ten thousand
// random keys (arrows held and released, Return, Escape, digits, the ideographic space), key
// state changes, menu activations and focus changes, with the player status flapping ten
// thousand times on the message thread and on four other threads. No key may stay held, Skip
// and Rewind stay registered once each, and the window's destruction leaves no command target
// that later keys or commands could reach.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandIDs.h"
#include "commands/CommandManager.h"
#include "commands/MenuBarManager.h"
#include "gui/ActionManager.h"
#include "gui/CTHLayerList.h"
#include "gui/CTHMainWindow.h"
#include "gui/MainComponent.h"
#include "module/ParameterModules.h"
#include "parameter/module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"
#include "support/XErrorSupport.h"

namespace {

// Counts how many times an identifier is registered, so that both a lost and a doubled
// registration show up as something other than 1.
int CountCommand(juce::ApplicationCommandManager& commands, int id)
{
    int n = 0;
    for (int i = 0; i < commands.getNumCommands(); ++i)
        n += commands.getCommandForIndex(i)->commandID == id ? 1 : 0;
    return n;
}

TEST(WindowBadInput, RandomKeysFocusChangesAndAFlappingStatusLeaveNoKeyHeldAndNoTargetBehind)
{
    testsupport::useAsMessageThread();
    testsupport::tolerateXErrors();
    PlayerInformationParameter::setup();
    RecorderInformationParameter::setup();
    SongListControlParameter::setup();
    ViewMenuParameter::setup();
    CTHHost* host = CTHHost::CreateInstance();
    auto* commands = Tonehaven::CommandManager::CreateInstance();
    std::set<int> down;
    bool mouse = false;
    // The window asks these functions instead of the real keyboard and mouse. They refer to the
    // local variables above, so they have to be replaced before those go out of scope.
    CTHMainWindow::setInputStateSource([&](int code) { return down.count(code) > 0; }, [&] { return mouse; });
    {
        // Held by pointer so that the window can be destroyed in mid-test while the host and the
        // command manager live on.
        auto window = std::make_unique<CTHMainWindow>(host);
        juce::ComponentPeer* peer = window->getPeer();
        ASSERT_NE(peer, nullptr);
        std::atomic<bool> stop{false};
        std::vector<std::thread> flappers;
        for (int t = 0; t < 4; ++t)
            flappers.emplace_back([&, t] {
                // Four threads with 2500 calls each make the ten thousand. Adding the thread's
                // number staggers them, so at the same count they report different statuses.
                for (int i = 0; i < 2500 && !stop; ++i)
                    window->OnTHHostPlayerStatusChanged(host, (i + t) % 3);
            });

        using K = juce::KeyPress;
        const int codes[] = {K::rightKey, K::leftKey, K::upKey, K::downKey, K::returnKey, K::escapeKey,
                             K::backspaceKey, K::deleteKey, '7', '+', 'x'};
        std::mt19937 random(97);
        // A null entry stands for no component having the focus.
        juce::Component* focusTargets[] = {nullptr, window.get(), window->getMainComponent(),
                                           &window->getMainComponent()->getListPanel()};
        for (int i = 0; i < 10000; ++i) {
            // Two of the eight kinds press a key and only one releases it, so several keys tend to
            // be down at once.
            const unsigned kind = random() % 8;
            const int code = codes[random() % std::size(codes)];
            switch (kind) {
                case 0:
                case 1: {
                    // The state changes before the peer is told, because the window looks it up
                    // while handling the event. Inserting a key that is already down changes
                    // nothing, as with a repeating key.
                    down.insert(code);
                    peer->handleKeyUpOrDown(true);
                    const juce::ModifierKeys mods(random() % 5 == 0 ? juce::ModifierKeys::shiftModifier : 0);
                    // Only codes from 32 to 127 carry a character; Return, Escape and the arrows
                    // are sent with none.
                    peer->handleKeyPress(K(code, mods, code < 128 && code > 31 ? juce::juce_wchar(code) : 0));
                    break;
                }
                case 2:
                    // The key may not have been down, so releases without a press occur too.
                    down.erase(code);
                    peer->handleKeyUpOrDown(false);
                    break;
                // This press bypasses the peer and leaves the set of held keys unchanged, so a key
                // arrives that the input state does not show as down.
                case 3: window->getMainComponent()->keyPressed(K(code, {}, 0)); break;
                case 4: window->globalFocusChanged(focusTargets[random() % std::size(focusTargets)]); break;
                case 5: window->getMenuBarModel()->handleMenuBarActivate(random() % 2 == 0); break;
                case 6: window->OnTHHostPlayerStatusChanged(host, int(random() % 3)); break;
                default:
                    mouse = random() % 2 == 0;
                    // This key press has code 0 and is recognisable only by its character.
                    if (random() % 4 == 0)
                        window->keyPressed(K(0, {}, CTHMainWindow::kIdeographicSpace));
                    break;
            }
            if (i % 500 == 0)
                testsupport::pumpMessages(1);
        }
        // The threads use the window through a reference to its pointer, so they must be joined
        // before it is reset further down.
        stop = true;
        for (auto& thread : flappers)
            thread.join();
        // Every key up: nothing stays held or winding.
        down.clear();
        mouse = false;
        // One report covers all the keys just cleared; the handler has to find out from the input
        // state which ones went up.
        peer->handleKeyUpOrDown(false);
        window->globalFocusChanged(nullptr);
        // Gives anything the threads or the last events posted a chance to run before the final
        // state is read.
        testsupport::pumpMessages(20);
        EXPECT_EQ(window->getWindingKey(), 0);
        EXPECT_EQ(host->GetPlayerSpeedStatus(), 0);
        EXPECT_FALSE(CTHMainWindow::wasLeftKeyDown || CTHMainWindow::wasRightKeyDown);
        EXPECT_EQ(CountCommand(*commands, Tonehaven::kCommandSkip), 1);
        EXPECT_EQ(CountCommand(*commands, Tonehaven::kCommandRewind), 1);
        // Shows that Skip was in fact registered again during the run; otherwise the count of one
        // above would prove little.
        EXPECT_GT(window->getNumSkipReregistrations(), 0);

        // Commands posted before the window goes arrive after it.
        for (int i = 0; i < 20; ++i)
            commands->invokeInMessageThread(i % 2 == 0 ? Tonehaven::kCommandPlayPause : Tonehaven::kCommandSkip);
        window.reset();
        EXPECT_EQ(commands->getFirstCommandTarget(0), nullptr);
        // With no first target left, a direct call must report that nobody handled the command.
        EXPECT_FALSE(commands->invokeDirectly(Tonehaven::kCommandPlayPause, false));
        // The twenty posted requests have to drain although no target is left to take them.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return commands->getNumPendingRequests() == 0; }, 30000));
        testsupport::pumpMessages(10);
    }
    // Drops the functions that refer to the local variables before these are destroyed.
    CTHMainWindow::setInputStateSource({}, {});
    Tonehaven::CommandManager::ReleaseInstance();
    CTHHost::ReleaseInstance();
    THParameterManager::deleteInstance();
}

}  // namespace
