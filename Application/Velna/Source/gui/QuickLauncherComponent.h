#pragma once
// The start-up launcher: the modal dialog through which every project comes into being or is
// opened. Three pages on tabs (a new project for recording, a project from an audio file, an
// existing project); OK asks the current page for a new document and hands it to the main
// component while a small dialog shows the loading message; Cancel puts the device set-up
// back to the undo point taken before the launcher opened. Its window never closes by its
// close button or Escape: only OK, Other Project and Cancel end it.
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/AudioSettingSlaveComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"

class AudioSetting;
class VelnaDocument;

namespace Velna {

class VelnaComponent;

class QuickLauncherComponent : public juce::Component,
                               public CCloseConfirmer,
                               public AudioSettingSlaveComponent::Listener,
                               public juce::Button::Listener,
                               private juce::Timer {
public:
    enum Page : int { kNewProjectPage = 0, kAudioFilePage = 1, kExistingProjectPage = 2, kNumPages = 3 };
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 430;

    class QLTabbedComponent : public juce::TabbedComponent {
    public:
        QLTabbedComponent() : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop) {}
        // Tells the new page it was selected, once the launcher has added all pages.
        void currentTabChanged(int newCurrentTabIndex, const juce::String& newCurrentTabName) override;
        QuickLauncherComponent* owner = nullptr;
    };

    explicit QuickLauncherComponent(VelnaComponent* mainComponent);
    ~QuickLauncherComponent() override;

    // Hands the device set-up to the pages that host a settings panel, in page order (a page
    // answering false skips the later ones); false for null.
    bool setupAudioSetting(AudioSetting* setting);
    // Makes the page current (the main component opens the launcher on a given page).
    void selectPage(int page);
    int getCurrentPageIndex() const;
    juce::Component* getPage(int page) const;
    void enableOKButton(bool enable);
    void okButtonClicked();
    void openDocument();

    VelnaComponent* getMainComponent() const { return m_mainComponent; }
    AudioSetting* getAudioSetting() const { return m_setting; }
    juce::DocumentWindow* getParentWindow() const { return m_parentWindow; }
    QLTabbedComponent& getTabbedComponent() { return m_tabs; }
    juce::TextButton& getOKButton() { return m_okButton; }
    juce::TextButton& getCancelButton() { return m_cancelButton; }
    // The line that says the user's audio server did not answer, so that the interface's
    // plug-in runs inside the program; shown from the moment that happened.
    juce::Label& getAudioServerNote() { return m_audioServerNote; }
    void updateAudioServerNote();

    // juce::Button::Listener
    void buttonClicked(juce::Button* button) override;
    // AudioSettingSlaveComponent::Listener
    void numberOfTracksChanged(int numberOfTracks) override;
    void audioDeviceIsMissed() override;
    // CCloseConfirmer: never by the window's close button or Escape.
    bool shouldBeClosed() override { return false; }
    // juce::Component
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void cancel();
    void hideParentWindow();
    void timerCallback() override { updateAudioServerNote(); }

    juce::DocumentWindow* m_parentWindow = nullptr;
    VelnaComponent* m_mainComponent;
    AudioSetting* m_setting = nullptr;
    QLTabbedComponent m_tabs;
    juce::TextButton m_okButton, m_cancelButton;
    juce::Label m_audioServerNote;

    JUCE_DECLARE_NON_COPYABLE(QuickLauncherComponent)
};

// The loading step: shows "Message_Loading" and, from its first paint, hands the document to
// the main component, which loads it and then ends this dialog.
class SetDocumentComponent : public juce::Component, public juce::AsyncUpdater {
public:
    SetDocumentComponent(VelnaComponent* mainComponent, VelnaDocument* document);
    ~SetDocumentComponent() override;

    bool isDocumentPending() const { return m_document != nullptr; }
    juce::Label& getMessageLabel() { return m_message; }

    void paint(juce::Graphics& g) override;
    void handleAsyncUpdate() override;

private:
    juce::Label m_message;
    // Weak: the main component may go away in the dialog's loop.
    juce::Component::SafePointer<VelnaComponent> m_mainComponent;
    VelnaDocument* m_document;
};

}  // namespace Velna
