#pragma once
// The launcher's page that makes a project from an existing DSD audio file.
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/IQLContents.h"

namespace Velna {

class QuickLauncherComponent;

class QLAudioFileComponent : public juce::Component, public IQLContents {
public:
    explicit QLAudioFileComponent(QuickLauncherComponent* launcher);
    ~QLAudioFileComponent() override;

    void tabSelected() override;
    VelnaDocument* newDocument() override;

private:
    QuickLauncherComponent* m_launcher;
};

}  // namespace Velna
