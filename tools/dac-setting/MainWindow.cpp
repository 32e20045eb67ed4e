/*
 * Builds the setting tool's fixed-size window around a MainComponent that it owns and whose size
 * it takes, and passes the close button on to the application as a request to quit.
 */
#include "MainWindow.h"

#include "MainComponent.h"

namespace PxConv7 {

MainWindow::MainWindow(const juce::String& name)
    : juce::DocumentWindow(name, juce::Colours::lightgrey,
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true) {
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent, true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void MainWindow::closeButtonPressed() {
    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

}  // namespace PxConv7
