#include "gui/QLRecentComponent.h"

namespace Velna {

// A page that offers nothing yet: it makes no project.
QLRecentComponent::QLRecentComponent(QuickLauncherComponent* launcher) : m_launcher(launcher) {
    setSize(700, 340);
}

QLRecentComponent::~QLRecentComponent() = default;

void QLRecentComponent::tabSelected() {}

VelnaDocument* QLRecentComponent::newDocument() { return nullptr; }

}  // namespace Velna
