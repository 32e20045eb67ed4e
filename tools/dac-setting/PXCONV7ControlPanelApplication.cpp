/*
 * Opens the main window at start-up, titled with the application's name.
 */
#include "PXCONV7ControlPanelApplication.h"

void PXCONV7ControlPanelApplication::initialise(const juce::String&) {
    m_mainWindow = std::make_unique<PxConv7::MainWindow>(getApplicationName());
}
