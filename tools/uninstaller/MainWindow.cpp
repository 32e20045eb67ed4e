#include "MainWindow.h"

#include "Resources.h"

namespace Uninstaller {

namespace {
constexpr int kWidth = 520, kHeight = 380;
const juce::Colour kHintText(0xff000000);

// The welcome document (the user's language's copy first) is shown as plain text; a missing
// one leaves the view empty.
juce::String WelcomeText() {
    const auto path = platform::findResource(platform::resourcesFolder(), "Welcome", "rtf");
    if (!path)
        return {};
    const juce::File file(juce::String::fromUTF8(path->c_str()));
    if (!file.existsAsFile() || file.getSize() > (1 << 20))
        return {};
    return file.loadFileAsString();
}
}  // namespace

MainWindow::MainWindow(platform::PrivilegedJob& job, platform::SystemRestart& restart, std::function<void()> quit,
                       AppController::Clock clock)
    : juce::DocumentWindow("", juce::Colours::lightgrey, juce::DocumentWindow::closeButton),
      m_quit(std::move(quit)) {
    m_controller = std::make_unique<AppController>(*this, job, restart, std::move(clock));
    setName(text("MainWindowTitle"));
    m_mainText1.setText(text("MainWindowText1"), juce::dontSendNotification);
    m_mainText1.setJustificationType(juce::Justification::topLeft);
    // On the window's light grey the look's white text would hardly show: dark text gives it
    // the contrast that the welcome view's and the buttons' texts have on their dark ground.
    m_mainText1.setColour(juce::Label::textColourId, kHintText);
    m_welcome.setMultiLine(true, true);
    m_welcome.setReadOnly(true);
    m_welcome.setScrollbarsShown(true);
    m_welcome.setText(WelcomeText(), false);
    m_ok.setButtonText(text("Button_Uninstall"));
    m_cancel.setButtonText(text("Button_Cancel"));
    m_ok.onClick = [this] { m_controller->doOK(); };
    m_cancel.onClick = [this] { m_controller->doCancel(); };
    for (juce::Component* c : std::initializer_list<juce::Component*>{&m_welcome, &m_mainText1, &m_ok, &m_cancel})
        m_content.addAndMakeVisible(c);
    m_content.setSize(kWidth, kHeight);
    m_welcome.setBounds(12, 12, kWidth - 24, kHeight - 130);
    m_mainText1.setBounds(12, kHeight - 110, kWidth - 24, 54);
    m_cancel.setBounds(kWidth - 232, kHeight - 44, 104, 30);
    m_ok.setBounds(kWidth - 116, kHeight - 44, 104, 30);
    setUsingNativeTitleBar(true);
    setContentNonOwned(&m_content, true);
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

MainWindow::~MainWindow() {
    stopTimer();
    m_alert.reset();
    clearContentComponent();
}

juce::String MainWindow::text(const std::string& key) const { return m_resource.GetLocalizedString(key); }

void MainWindow::showAlert(const UninstallerAlert& alert, std::function<void(int)> answer) {
    // The texts go in as they are: nothing in them is read as a format.
    juce::String message = text(alert.message);
    if (!alert.noteKey.empty()) {
        message << "\n\n" << text(alert.noteKey);
        if (!alert.noteText.empty())
            message << "\n" << juce::String::fromUTF8(alert.noteText.c_str());
    }
    m_alert = std::make_unique<juce::AlertWindow>(
        text(alert.title), message,
        alert.critical ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon, this);
    for (size_t i = 0; i < alert.buttons.size(); ++i) {
        const auto key = i == 0 ? juce::KeyPress(juce::KeyPress::returnKey) : juce::KeyPress();
        m_alert->addButton(text(alert.buttons[i]), static_cast<int>(i) + 1, key);
    }
    m_alert->enterModalState(true, juce::ModalCallbackFunction::create([this, answer](int result) {
                                 // The alert is freed here, before the answer may end the program.
                                 juce::MessageManager::callAsync([this, answer, result, alive = juce::Component::SafePointer<MainWindow>(this)] {
                                     if (!alive)
                                         return;
                                     m_alert.reset();
                                     if (result > 0)
                                         answer(result - 1);
                                 });
                             }),
                             false);
}

void MainWindow::setInert(bool inert) { m_content.setEnabled(!inert); }

void MainWindow::quit() {
    if (m_quit)
        m_quit();
}

void MainWindow::closeButtonPressed() { m_controller->doCancel(); }

}  // namespace Uninstaller
