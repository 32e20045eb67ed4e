#pragma once
// The launcher's page that opens an existing project, from the recent projects or a file chooser.
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/IQLContents.h"

namespace Velna {

class QuickLauncherComponent;

class QLRecentComponent : public juce::Component, public IQLContents {
public:
    explicit QLRecentComponent(QuickLauncherComponent* launcher);
    ~QLRecentComponent() override;

    void tabSelected() override;
    VelnaDocument* newDocument() override;

private:
    QuickLauncherComponent* m_launcher;
};

}  // namespace Velna
