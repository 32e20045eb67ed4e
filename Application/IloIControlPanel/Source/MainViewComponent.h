#pragma once
// The control panel's main view: the tabs of the remastering page, the buffer-size page and
// the device page over black, the one link to the plug-in that the first two pages and the
// settings dialog share, and the commands of the menus and keys. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "VividControl.h"

class AboutBoxComponent;
class LCPreference;
class LCSettingComponent;
class VividViewComponent;

class MainViewComponent : public juce::Component, public juce::ApplicationCommandTarget {
public:
    enum CommandIDs {
        kCreateNewSetlist = 0x200070,
        kDeleteSetlist = 0x200071,
        kDeleteAllSetlist = 0x200072,
        kShowSettings = 0x201000,
        kShowAbout = 0x201010,
        kQuitMenuItem = 0x200080,  // accepted and ignored
    };
    static constexpr int kWidth = 604, kHeight = 445;
    static constexpr int kTabBarDepth = 40;

    // commands: the application's command manager, which learns the view's commands.
    explicit MainViewComponent(juce::ApplicationCommandManager* commands);
    ~MainViewComponent() override;

    void paint(juce::Graphics& g) override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    // Whether the program may quit now: not while the plug-in is there with remastering on
    // (the user is told to switch it off first); with the plug-in gone, remastering is
    // switched off as far as that is possible.
    bool confirmToQuit();

    void processVividCreateNewSetlist();
    void processVividDeleteSetlist();
    void processVividDeleteAllSetlist();
    void processShowSettings();
    void processShowAbout();

    // For the program's tests.
    juce::TabbedComponent& tabs() { return *m_tabs; }
    std::shared_ptr<VividControl> vividControl() const { return m_control; }
    // The remastering page, found among the tabs; null when none holds it.
    VividViewComponent* vividPage() const;
    // The dialogs' contents while they are open.
    LCSettingComponent* settingComponent() const { return m_settingComponent.get(); }
    AboutBoxComponent* aboutBox() const { return m_aboutBox.get(); }

private:
    class Tabs;
    static juce::String localized(const char* key);
    void runDialog(juce::Component& content, const juce::String& title);
    void commandStatesChanged();

    juce::ApplicationCommandManager* m_commands;
    LCPreference* m_preference = nullptr;
    std::shared_ptr<VividControl> m_control;
    std::unique_ptr<juce::TabbedComponent> m_tabs;
    std::unique_ptr<LCSettingComponent> m_settingComponent;
    std::unique_ptr<AboutBoxComponent> m_aboutBox;
};
