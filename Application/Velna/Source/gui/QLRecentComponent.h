#pragma once
// The launcher's page that opens an existing project: a sortable table of the recent projects
// (the one open in the main window, files that are gone and paths that are no project files
// left out) and "Other Project" for a file chooser. One selected row enables OK; OK or a double
// click opens it. A project whose files are missing or that cannot be read is refused with a
// message and the launcher stays open.
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/IQLContents.h"
#include "gui/controls/RecentProjectTable.h"

namespace Velna {

class QuickLauncherComponent;

class QLRecentComponent : public juce::Component, public IQLContents, public juce::Button::Listener {
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 340;

    explicit QLRecentComponent(QuickLauncherComponent* launcher);
    ~QLRecentComponent() override;

    // IQLContents
    void tabSelected() override;
    VelnaDocument* newDocument() override;
    // The table's selection changed: OK follows it.
    void itemSelected();
    // A double click in the table: the launcher's OK.
    void execute();
    // juce::Button::Listener: "Other Project" runs the launcher's file chooser.
    void buttonClicked(juce::Button* button) override;

    RecentProjectTable& getTable() { return *m_table; }
    juce::TextButton& getOtherProjectButton() { return m_otherButton; }
    juce::Label& getTitleLabel() { return m_title; }
    juce::Label& getListLabel() { return m_listLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    QuickLauncherComponent* m_launcher;
    juce::Label m_title, m_listLabel;
    std::unique_ptr<RecentProjectTable> m_table;
    juce::TextButton m_otherButton;

    JUCE_DECLARE_NON_COPYABLE(QLRecentComponent)
};

}  // namespace Velna
