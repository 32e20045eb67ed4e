/*
 * Lets the user type a new file name for a project and saves the project under it. A showing
 * starts with setup, which stores the document and fills the fields; each edit of the text then
 * runs the name check that switches OK on or off. OK goes through save, which checks the name
 * again, settles a clash with what is on disk and then has the document write itself. Success sets
 * the result to 1 and hides the parent window, while a refusal or failed write leaves the window
 * open for another try. The document is borrowed, so it must outlive the showing.
 */
#include "gui/SaveAsComponent.h"

#include <unistd.h>

#include <string>

#include "JuceUtils.h"
#include "VelnaDocument.h"
#include "gui/AudioSettingSlaveComponent.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/OKCancelComponent.h"
#include "gui/VelnaDialog.h"
#include "gui/VelnaDocumentQuestions.h"

namespace Velna {

namespace {

juce::String saveAsText(const char* key) { return JuceUtils::localizedString(key); }

// The fixed first text is replaced by the localized one at the end, while the component name stays
// the same in every language. The look-and-feel is held by plain pointer, so the destructor has to
// unset it.
void setupSaveAsLabel(juce::Component& owner, juce::Label& label, const char* name, const char* firstText, const char* key) {
    label.setName(name);
    label.setText(firstText, juce::dontSendNotification);
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    owner.addAndMakeVisible(label);
    label.setText(saveAsText(key), juce::dontSendNotification);
}

void setupButton(juce::Component& owner, juce::TextButton& button, const char* firstText, juce::Button::Listener* l) {
    button.setName(firstText);
    button.setButtonText(firstText);
    button.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.addListener(l);
    owner.addAndMakeVisible(button);
}

// A stock box on the application's light window without title bar; 1 for OK.
int showBox(const juce::String& title, const juce::String& message, bool withCancel) {
    OKCancelComponent body;
    if (withCancel)
        body.setupOkCancelBox(title, message);
    else
        body.setupMessageBox(title, message);
    // Blocks in a nested message loop until the box ends, so the body can live on the stack and
    // its result is read afterwards.
    VelnaConfirmingDialogWindow::showModalDialog({}, &body, nullptr, nullptr, juce::Colour(0xffeeeeee), true, false,
                                                 false, true);
    return body.result;
}

}  // namespace

SaveAsComponent::SaveAsComponent() {
    setupSaveAsLabel(*this, nameLabel, "nameLabel", "Project Name", "ProjectName");
    setupSaveAsLabel(*this, folderLabel, "folderLabel", "Working Directory", "WorkingDirectory");

    nameField.setName("nameField");
    nameField.setMultiLine(false);
    nameField.setReturnKeyStartsNewLine(false);
    nameField.setReadOnly(false);
    nameField.setScrollbarsShown(true);
    nameField.setCaretVisible(true);
    nameField.setPopupMenuEnabled(true);
    nameField.setText({}, false);
    // The true hands the filter to the editor, which deletes it.
    nameField.setInputFilter(new FilenameTextFilter(), true);
    nameField.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    nameField.addListener(this);
    addAndMakeVisible(nameField);

    folderValue.setEnabled(false);
    folderValue.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    addAndMakeVisible(folderValue);

    setupButton(*this, cancelButton, "Cancel", this);
    setupButton(*this, okButton, "OK", this);
    okButton.setButtonText(saveAsText("OK"));
    cancelButton.setButtonText(saveAsText("Cancel"));

    setSize(kWidth, kHeight);
}

SaveAsComponent::~SaveAsComponent() {
    nameField.removeListener(this);
    // Members are still alive in the destructor's body, so the links to the shared look-and-feel
    // are cut before the children are destroyed.
    for (juce::Component* c : getChildren()) c->setLookAndFeel(nullptr);
}

bool SaveAsComponent::setup(VelnaDocument* doc) {
    // Reset ahead of the null check, so a refused setup cannot leave the 1 of an earlier showing.
    result = 0;
    if (doc == nullptr) return false;
    document = doc;
    // Without the framework's change message: it comes back through the field's value from the
    // message loop and would put this text back over what the user typed first. OK follows
    // the text below instead.
    nameField.setText(doc->getProjectName(), false);
    nameField.selectAll();
    nameField.grabKeyboardFocus();
    folderValue.getLabel().setText(doc->getWorkingDirectory(), juce::dontSendNotification);
    updateOkButton();
    return true;
}

bool SaveAsComponent::isAcceptableName(const juce::String& name) {
    if (name.trim().isEmpty()) return false;
    for (const juce::juce_wchar c : name)
        // A line break would also split the recent-projects list, which holds one path a line.
        if (c < 0x20 || c == 0x7f) return false;
    // Tests the name as it would be written, not as typed: quotes and backslashes go first, so a
    // quoted ".." is still caught below. The first character of the path built on an empty folder
    // is dropped as the separator.
    const juce::String file = VelnaDocument::pathFor("", name.removeCharacters("\"\\"), false).substring(1);
    const juce::String stem = file.dropLastCharacters(int(std::char_traits<char>::length(VelnaDocument::kSuffix)));
    if (stem == "." || stem == ".." || stem.containsChar('/')) return false;
    // The limit counts bytes with the suffix included: 100 characters of three bytes each make 300
    // and are refused, though 100 looks short.
    return int(file.getNumBytesAsUTF8()) <= kMaxFileNameBytes;
}

void SaveAsComponent::updateOkButton() { okButton.setEnabled(isAcceptableName(nameField.getText())); }

void SaveAsComponent::textEditorTextChanged(juce::TextEditor& editor) {
    if (&editor == &nameField) updateOkButton();
}

void SaveAsComponent::hideParentWindow() {
    if (parentWindow != nullptr) parentWindow->setVisible(false);
}

void SaveAsComponent::buttonClicked(juce::Button* button) {
    if (button == &cancelButton) {
        result = 0;
        hideParentWindow();
    } else if (button == &okButton) {
        save();
    }
}

void SaveAsComponent::save() {
    if (document == nullptr || !isAcceptableName(nameField.getText())) return;
    // Must come before saveAs; a declined overwrite returns here with the dialog still open and
    // the result still 0.
    if (!checkOverwrite()) return;
    if (document->saveAs(nameField.getText())) {
        result = 1;
        hideParentWindow();
        return;
    }
    // The project keeps its file; the dialog stays for another name or Cancel.
    const juce::String path = document->saveAsPath(nameField.getText());
    const juce::String folder = document->getWorkingDirectory();
    // Creating a file needs both write and search permission on its folder. The test runs after
    // the failure and just picks the message.
    if (::access(folder.toRawUTF8(), W_OK | X_OK) != 0)
        VelnaDialog::Message({}, VelnaDocumentQuestions::noWriteAccessText(folder));
    else
        showBox(saveAsText("ErrMsg_CantCreateFile"), path, false);
}

bool SaveAsComponent::checkOverwrite() {
    if (document == nullptr) return false;
    const juce::File target(document->saveAsPath(nameField.getText()));
    if (target.isDirectory()) {
        showBox(saveAsText("ErrMsg_SameNameDirectoryExists"), {}, false);
        return false;
    }
    if (target.existsAsFile())
        return showBox(saveAsText("Message_SameNamedFileExists"), saveAsText("Message_WouldYouLikeToOverwrite"), true) == 1;
    return true;
}

void SaveAsComponent::parentHierarchyChanged() {
    // Looks at the direct parent alone. Without a document window there the pointer becomes null,
    // and hideParentWindow does nothing.
    parentWindow = dynamic_cast<juce::DocumentWindow*>(getParentComponent());
}

void SaveAsComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void SaveAsComponent::resized() {
    // Fixed positions for the 700 by 140 size: the fields end at 160 + 480 = 640, as does OK at
    // 500 + 140.
    nameLabel.setBounds(24, 16, 128, 24);
    nameField.setBounds(160, 16, 480, 24);
    folderLabel.setBounds(24, 56, 128, 24);
    folderValue.setBounds(160, 56, 480, 24);
    cancelButton.setBounds(324, 102, 140, 24);
    okButton.setBounds(500, 102, 140, 24);
}

}  // namespace Velna
