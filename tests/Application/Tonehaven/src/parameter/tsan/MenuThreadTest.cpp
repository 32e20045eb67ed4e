// Under ThreadSanitizer: entries of the File, Edit, Control and Help menus executed from two
// threads while a third rebuilds the menus and the shortcut list and sends 10 KB key texts.
#include "../MenuTestHooks.h"

#include "AudioRefreshParameters.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Launcher.h"

namespace {

using namespace menutest;

TEST(MenuThreads, ExecutionsWhileTheMenusAreRebuilt)
{
    Hooks hooks;
    AnswerAll(hooks);
    hooks.keys[1] = {juce::KeyPress('o', juce::ModifierKeys::commandModifier, 0)};
    PlayerControlHooks* previousPlayer = setPlayerControlHooks(&hooks);
    MenuActionHooks* previousMenu = setMenuActionHooks(&hooks);
    for (void (*setup)() :
         {&InfoEditorParameter::setup, &ExportWindowParameter::setup, &DiscBurnWindowParameter::setup,
          &PreferencesParameter::setup, &AboutWindowParameter::setup, &ShortcutKeyParameter::setup,
          &SongListControlParameter::setup, &MarkParameter::setup, &FileMenuParameter::setup, &EditMenuParameter::setup,
          &ControlMenuParameter::setup, &HelpMenuParameter::setup})
        setup();
    RunMenuStorm(hooks, 500);
    setMenuActionHooks(previousMenu);
    setPlayerControlHooks(previousPlayer);
    THParameterManager::deleteInstance();
}

}  // namespace
