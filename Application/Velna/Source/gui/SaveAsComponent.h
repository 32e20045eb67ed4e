#pragma once
// The save-as dialog's body: a new name for the open project, written as another project file
// in the same folder next to the track files (the file under the old name stays). A folder of
// that name is refused with a message; an existing file of that name, the project's own
// included, is overwritten only after the user agreed. A name that cannot be a file name
// (".", "..", control characters, longer than the file system takes) leaves OK disabled, and
// a write that fails is reported while the project keeps its path. The main component owns one
// body for every showing. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/controls/FileSelectorText.h"

class VelnaDocument;

namespace Velna {

class SaveAsComponent : public juce::Component,
                        public juce::TextEditor::Listener,
                        public CCloseConfirmer,
                        public juce::Button::Listener {
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 140;
    // The longest file name (in UTF-8 bytes) the file systems here take.
    static constexpr int kMaxFileNameBytes = 255;

    SaveAsComponent();
    ~SaveAsComponent() override;

    // Prepares one showing for the project; false for none.
    bool setup(VelnaDocument* document);
    // 1 when the project was saved under the name, else 0.
    int getResult() const { return result; }
    // Whether the name may be written: no folder of that name, and an existing file only when
    // the user agreed to overwrite it.
    bool checkOverwrite();
    // Whether the text can name a project file at all (the file name saveAs would write).
    static bool isAcceptableName(const juce::String& name);

    bool shouldBeClosed() override { return true; }
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void buttonClicked(juce::Button* button) override;
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The children, for the tests.
    juce::TextEditor& getNameField() { return nameField; }
    ParamLabelOnComboBox& getFolderValue() { return folderValue; }
    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getFolderLabel() { return folderLabel; }
    juce::TextButton& getOkButton() { return okButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    void save();
    void updateOkButton();
    void hideParentWindow();

    juce::DocumentWindow* parentWindow = nullptr;
    VelnaDocument* document = nullptr;
    int result = 0;

    juce::Label nameLabel;
    juce::TextEditor nameField;
    juce::Label folderLabel;
    ParamLabelOnComboBox folderValue{"folderValue", "[Directory]"};
    juce::TextButton cancelButton, okButton;
};

}  // namespace Velna
