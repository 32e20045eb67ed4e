#include "gui/QLAudioFileComponent.h"

namespace Velna {

// A page that offers nothing yet: it makes no project.
QLAudioFileComponent::QLAudioFileComponent(QuickLauncherComponent* launcher) : m_launcher(launcher) {
    setSize(700, 340);
}

QLAudioFileComponent::~QLAudioFileComponent() = default;

void QLAudioFileComponent::tabSelected() {}

VelnaDocument* QLAudioFileComponent::newDocument() { return nullptr; }

}  // namespace Velna
