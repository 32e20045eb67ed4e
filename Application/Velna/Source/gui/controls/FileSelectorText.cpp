/*
 * A click on the button runs selectPath, and the chooser's answer goes to setTempPath, which
 * stores it only if it exists. The path is held twice: as given in m_path, and precomposed in the
 * editor for display. The field listens to its editor's keys and so catches the editing ones
 * before the editor handles them. A plain label drawn on a combo box background completes the
 * controls.
 */
#include "FileSelectorText.h"

#include <filesystem>
#include <system_error>

#include "FileChooserSeam.h"
#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"

namespace Velna {

namespace {

constexpr int kButtonWidth = 24;

// The overload with an error code is used so that a file system error does not throw into the
// message loop.
bool pathExists(const juce::String& path) {
    if (path.isEmpty()) return false;
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path.toStdString()), error);
}

}  // namespace

FileSelectorText::FileSelectorText(bool folderMode) : m_folderMode(folderMode), m_button(*this) {
    m_editor.setMultiLine(false);
    m_editor.setReturnKeyStartsNewLine(false);
    m_editor.setReadOnly(true);
    m_editor.setScrollbarsShown(true);
    m_editor.setCaretVisible(false);
    m_editor.setPopupMenuEnabled(true);
    m_editor.setText({}, false);
    m_editor.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    m_editor.addKeyListener(this);
    addAndMakeVisible(m_editor);
    addAndMakeVisible(m_button);
}

// The listener and the look and feel are detached while the editor still exists; a look and feel
// must not be left in use by a component that is going away.
FileSelectorText::~FileSelectorText() {
    m_editor.removeKeyListener(this);
    m_editor.setLookAndFeel(nullptr);
}

// Shortcuts are settled first: Ctrl+V arrives with key code 'V', is lowered to 'v' and counts as
// editing, while Ctrl+C gives false and so still reaches the editor to copy.
bool FileSelectorText::isEditingKey(const juce::KeyPress& key) {
    const juce::ModifierKeys mods = key.getModifiers();
    if (mods.isCommandDown() || mods.isCtrlDown()) {
        const juce::juce_wchar c = juce::CharacterFunctions::toLowerCase(juce::juce_wchar(key.getKeyCode()));
        return c == 'v' || c == 'x';
    }
    if (key.isKeyCode(juce::KeyPress::backspaceKey) || key.isKeyCode(juce::KeyPress::deleteKey)) return true;
    if (key.isKeyCode(juce::KeyPress::insertKey) && mods.isShiftDown()) return true;  // paste
    // Arrows, Tab, Return and Escape carry no character or one below the space, so they stay free
    // for navigation.
    return key.getTextCharacter() >= ' ' && !mods.isAltDown();
}

// Returning true consumes the key. If code makes the editor writable, or the field is disabled,
// keys pass through untouched.
bool FileSelectorText::keyPressed(const juce::KeyPress& key, juce::Component*) {
    if (!m_editor.isReadOnly() || !isEnabled() || !isEditingKey(key)) return false;
    juce::String message =
        JuceUtils::localizedString(m_folderMode ? "Message_ChooseFolderWithButton" : "Message_ChooseFileWithButton");
    if (message.isEmpty())  // resources without the key
        message = juce::String("The ") + (m_folderMode ? "folder" : "file") +
                  " cannot be typed here: choose it with the \"...\" button at the end of the field.";
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, {}, message);
    return true;
}

void FileSelectorText::resized() {
    m_editor.setBounds(0, 0, getWidth() - kButtonWidth, getHeight());
    m_button.setBounds(getWidth() - kButtonWidth, 0, kButtonWidth, getHeight());
}

void FileSelectorText::selectPath() {
    FileChooserSeam::Request request;
    request.title = m_folderMode ? "Select the directory..." : "Select the file...";
    // m_path comes first because the editor's text may differ from it in Unicode form; the text
    // serves only until a path has been taken.
    const juce::String current = m_path.isNotEmpty() ? m_path : m_editor.getText();
    // juce::File expects an absolute path, so an empty or relative one leaves the start unset.
    if (juce::File::isAbsolutePath(current)) request.start = juce::File(current);
    request.patterns = m_folderMode ? juce::String() : juce::String("*.dff;*.dsf;*.wsd");
    request.folder = m_folderMode;
    const std::optional<juce::File> chosen = FileChooserSeam::choose(request);
    if (!chosen) return;
    setTempPath(chosen->getFullPathName());
}

bool FileSelectorText::setTempPath(const juce::String& path) {
    if (pathExists(path)) {
        // Stored before the text changes, so that a listener calling getPath() gets the new path.
        m_path = path;
        // Shown and compared in its precomposed form; setText tells the listeners only when the
        // text changes.
        m_editor.setText(MiscUtil::convertToPrecomposedUnicode(path), true);
        return true;
    }
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, "Error",
                                      juce::String("Unable to open the ") + (m_folderMode ? "directory" : "file") +
                                          ".\n\"" + path + "\"");
    return false;
}

void FileSelectorText::LaunchButton::mouseDown(const juce::MouseEvent&) {
    // isEnabled also looks at the parents, so disabling the whole field stops the button too.
    if (isEnabled()) m_owner.selectPath();
}

void FileSelectorText::LaunchButton::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff232323));
    g.setColour(isEnabled() ? juce::Colours::white : juce::Colours::lightgrey);
    g.drawText("...", juce::Rectangle<int>(2, 2, getWidth() - 4, getHeight() - 4), juce::Justification::centred,
               false);
}

ParamLabelOnComboBox::ParamLabelOnComboBox(const juce::String& labelName, const juce::String& text) {
    m_label.setName(labelName);
    m_label.setText(text, juce::dontSendNotification);
    m_label.setFont(juce::Font(15.0f));
    m_label.setJustificationType(juce::Justification::centredLeft);
    m_label.setEditable(false, false, false);
    m_label.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(m_label);
}

void ParamLabelOnComboBox::paint(juce::Graphics& g) {
    g.fillAll(getLookAndFeel().findColour(juce::ComboBox::backgroundColourId));
}

void ParamLabelOnComboBox::resized() { m_label.setBounds(9, 1, getWidth() - 9, getHeight() - 1); }

}  // namespace Velna
