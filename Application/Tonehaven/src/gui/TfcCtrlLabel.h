#pragma once
// The native window's text fields: labels that turn into editors when clicked, reporting to
// their owner like every other control, carrying an input restriction (maximum length,
// allowed characters) and an input type into each editor they open. Type 0 edits in the
// framework's text editor; any other type in a NativeTextEditor, whose field answers Tab,
// Shift-Tab, Return and Escape through THTextFieldDelegate and puts up the generic Edit menu
// while it edits. Tab and Shift-Tab move between labels and their open editors as one chain.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "ScopedGenericEditMenu.h"
#include "TfcComponent.h"

class CTfcCtrlLabel : public juce::Label, public CTfcComponent {
public:
    CTfcCtrlLabel(const juce::String& componentName = {}, const juce::String& labelText = {});

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;

protected:
    void textWasEdited() override;
};

class LabelWithInlineEditorBase : public CTfcCtrlLabel {
public:
    enum eInputType { kInputTypeFramework = 0, kInputTypeText = 1, kInputTypeDefault = 2 };

    LabelWithInlineEditorBase(const juce::String& componentName = {}, const juce::String& labelText = {});

    // Applies at once to an open framework editor; an open native editor keeps its restriction
    // until the next one opens.
    void setInputRestrictions(int maximumLength, const juce::String& allowedCharacters, eInputType type);
    int getMaximumLength() const { return m_maximumLength; }
    const juce::String& getAllowedCharacters() const { return m_allowedCharacters; }
    eInputType getInputType() const { return m_inputType; }

    // The label's text, from the open editor while one is open.
    juce::String getEditorText() const;

    // Commits the open editor and moves the keyboard focus to the next (or previous) label,
    // whose editor opens when it edits on click. Posted, as the key that asks for it is still
    // being handled by the editor that goes.
    void moveFocusFromEditor(bool forward);

    // Times the caret was nudged left and back after an edit (an empty selection past 0).
    int getNumCaretAdjustments() const { return m_caretAdjustments; }

    void textEditorTextChanged(juce::TextEditor& editor) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

protected:
    void focusGained(FocusChangeType cause) override;
    juce::TextEditor* createEditorComponent() override;
    // The editor's colours and restrictions, taken from the label.
    void configureEditor(juce::TextEditor& editor) const;

    juce::Component::SafePointer<juce::TextEditor> m_editor;
    int m_maximumLength = 0;
    juce::String m_allowedCharacters;
    eInputType m_inputType = kInputTypeDefault;
    int m_caretAdjustments = 0;
};

// The label of the native window: input types other than 0 edit in a NativeTextEditor.
class LabelWithInlineEditor : public LabelWithInlineEditorBase {
public:
    using LabelWithInlineEditorBase::LabelWithInlineEditorBase;

protected:
    juce::TextEditor* createEditorComponent() override;
};

// Wraps the parent's traverser: from an open editor traversal goes on from its label, and a
// label that is being edited is entered at its editor.
class LabelKeyboardFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit LabelKeyboardFocusTraverser(std::unique_ptr<juce::ComponentTraverser> wrapped);

    juce::Component* getNextComponent(juce::Component* current) override;
    juce::Component* getPreviousComponent(juce::Component* current) override;
    juce::Component* getDefaultComponent(juce::Component* parent) override;
    std::vector<juce::Component*> getAllComponents(juce::Component* parent) override;

private:
    juce::Component* step(juce::Component* current, bool forward);
    std::unique_ptr<juce::ComponentTraverser> m_wrapped;
};

class NativeTextEditor;

// The rules of the editor's field: what Tab, Shift-Tab, Return and Escape do, when the field's
// text goes back to its owner, and the Edit menu held while the field edits. The commands are
// the selector names of the text system ("insertTab:", "insertBacktab:", "insertNewline:",
// "cancelOperation:").
class THTextFieldDelegate {
public:
    explicit THTextFieldDelegate(NativeTextEditor& owner) : m_owner(owner) {}
    ~THTextFieldDelegate() { m_editMenu.reset(); }

    void setupEditMenu();
    void copyTextToOwner(const juce::String& text);
    bool textShouldBeginEditing() { return true; }
    bool textShouldEndEditing(const juce::String& text);
    // True when the command was handled here; false leaves it to the field.
    bool doCommandBySelector(const juce::String& selector, const juce::String& text);

    bool holdsEditMenu() const { return m_editMenu != nullptr; }

private:
    NativeTextEditor& m_owner;
    std::unique_ptr<ScopedGenericEditMenu> m_editMenu;
};

// An editor whose typing happens in a separate field: the editor keeps the model (text, font,
// flags, restrictions, listeners) and never takes the keyboard focus itself.
class NativeTextEditor : public juce::TextEditor {
public:
    // The field: the component with the keyboard focus while the editor edits.
    class TextFieldComponent : public juce::TextEditor {
    public:
        explicit TextFieldComponent(NativeTextEditor& owner);
        bool keyPressed(const juce::KeyPress& key) override;
        void focusGained(FocusChangeType cause) override;
        void focusLost(FocusChangeType cause) override;
        THTextFieldDelegate& delegate() { return m_delegate; }

    private:
        NativeTextEditor& m_owner;
        THTextFieldDelegate m_delegate;
    };

    explicit NativeTextEditor(const juce::String& name = {}, juce::juce_wchar passwordCharacter = 0);
    ~NativeTextEditor() override;

    TextFieldComponent& field() { return *m_field; }

    void resized() override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    // The editor's own Return and Escape handling, which tells its listeners.
    void pressReturn() { returnPressed(); }
    void pressEscape() { escapePressed(); }

private:
    std::unique_ptr<TextFieldComponent> m_field;
    bool m_hadFocus = false;
};
