#pragma once
// The application's native menu bar: seven menus whose entries are command items of the
// command manager (text, enabled and ticked state and key from the command table; choosing one
// invokes the command through the command target), plus the two hold-time submenus.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Tonehaven {

class MenuBarManager : public juce::MenuBarModel {
public:
    static constexpr int kNumMenus = 7;

    explicit MenuBarManager(juce::Component* component = nullptr) : m_component(component) {}
    ~MenuBarManager() override = default;

    juce::StringArray getMenuBarNames() override;
    // The name is not used; an index outside 0 to 6 gives an empty menu.
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    // Command items are dispatched by the command manager.
    void menuItemSelected(int, int) override {}

    // The items added to the application menu: About, a separator, Preferences.
    static juce::PopupMenu getExtraAppleMenuItems();

private:
    juce::Component* m_component;
    JUCE_DECLARE_NON_COPYABLE(MenuBarManager)
};

}  // namespace Tonehaven
