/*
 * Connects label editing to the control listener and keeps typing, committing and Tab traversal
 * consistent across two kinds of editor. A label creates its editor on demand: either a framework
 * editor or a NativeTextEditor, whose inner field takes the keys. The field loads its text from
 * the outer editor on gaining focus and copies it back on Tab, Return or loss of focus; the label
 * reads the outer editor, so that copy has to come before the label commits. Closing an editor can
 * run listeners that delete the label, hence the safe pointers around such calls.
 */
#include "TfcCtrlLabel.h"

// ---- CTfcCtrlLabel ------------------------------------------------------------------------

CTfcCtrlLabel::CTfcCtrlLabel(const juce::String& componentName, const juce::String& labelText)
    : juce::Label(componentName, labelText) {}

// These four handlers only report; the listener's answer is dropped because there is no handling
// of their own to skip.
void CTfcCtrlLabel::mouseMove(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseMove, e); }
void CTfcCtrlLabel::mouseExit(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseExit, e); }
void CTfcCtrlLabel::mouseDown(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseDown, e); }
void CTfcCtrlLabel::mouseDrag(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseDrag, e); }

void CTfcCtrlLabel::mouseUp(const juce::MouseEvent& e) {
    // The framework's mouseUp is what opens the editor on a single click, so a consumed event or a
    // disabled label leaves it closed.
    if (!hook(&CTfcComponentListener::OnTfcComponentMouseUp, e) && isEnabled()) juce::Label::mouseUp(e);
}

void CTfcCtrlLabel::mouseDoubleClick(const juce::MouseEvent& e) {
    if (!hook(&CTfcComponentListener::OnTfcComponentMouseDoubleClick, e) && isEnabled()) juce::Label::mouseDoubleClick(e);
}

void CTfcCtrlLabel::textEditorTextChanged(juce::TextEditor& editor) {
    // The base call can reach listeners that delete this label; the safe pointer is tested first
    // so that m_listener is not read from a dead object.
    juce::Component::SafePointer<CTfcCtrlLabel> self(this);
    juce::Label::textEditorTextChanged(editor);
    if (self != nullptr && m_listener != nullptr) m_listener->OnTfcComponentEditorTextChanged(this);
}

void CTfcCtrlLabel::textEditorReturnKeyPressed(juce::TextEditor& editor) {
    juce::Component::SafePointer<CTfcCtrlLabel> self(this);
    // The base commits the text and closes the editor first, so the owner finds the new text in
    // the label when it is told of Return.
    juce::Label::textEditorReturnKeyPressed(editor);
    if (self != nullptr && m_listener != nullptr) m_listener->OnTfcComponentEditorReturnKeyPressed(this);
}

void CTfcCtrlLabel::textEditorEscapeKeyPressed(juce::TextEditor& editor) {
    juce::Component::SafePointer<CTfcCtrlLabel> self(this);
    juce::Label::textEditorEscapeKeyPressed(editor);
    if (self != nullptr && m_listener != nullptr) m_listener->OnTfcComponentEditorEscapeKeyPressed(this);
}

void CTfcCtrlLabel::textWasEdited() {
    juce::Label::textWasEdited();
    if (m_listener != nullptr) m_listener->OnTfcComponentEditorTextWasEdited(this);
}

// ---- LabelWithInlineEditorBase ------------------------------------------------------------

namespace {

// The framework editor of a label: Tab and Shift-Tab leave it for the next or previous label.
class LabelTextEditor : public juce::TextEditor {
public:
    LabelTextEditor(const juce::String& name, LabelWithInlineEditorBase& label) : juce::TextEditor(name, 0), m_label(label) {}

    bool keyPressed(const juce::KeyPress& key) override {
        // When Tab counts as a character, the key falls through to the framework editor, which
        // inserts it.
        if (key.getKeyCode() == juce::KeyPress::tabKey && !isTabKeyUsedAsCharacter()) {
            m_label.moveFocusFromEditor(!key.getModifiers().isShiftDown());
            return true;
        }
        return juce::TextEditor::keyPressed(key);
    }

private:
    LabelWithInlineEditorBase& m_label;
};

}  // namespace

LabelWithInlineEditorBase::LabelWithInlineEditorBase(const juce::String& componentName, const juce::String& labelText)
    : CTfcCtrlLabel(componentName, labelText) {}

void LabelWithInlineEditorBase::setInputRestrictions(int maximumLength, const juce::String& allowedCharacters, eInputType type) {
    m_maximumLength = maximumLength;
    m_allowedCharacters = allowedCharacters;
    m_inputType = type;
    // m_editor turns null once the label has deleted its editor. The stored values then wait for
    // configureEditor, which applies them to the next one.
    if (m_editor != nullptr && dynamic_cast<NativeTextEditor*>(m_editor.getComponent()) == nullptr)
        m_editor->setInputRestrictions(maximumLength, allowedCharacters);
}

juce::String LabelWithInlineEditorBase::getEditorText() const {
    if (juce::TextEditor* editor = getCurrentTextEditor()) {
        // While the user types in a native editor, the outer editor still has the text of the last
        // copy, so the current text must come from the field.
        if (auto* native = dynamic_cast<NativeTextEditor*>(editor)) return native->field().getText();
        return editor->getText();
    }
    return getText();
}

void LabelWithInlineEditorBase::moveFocusFromEditor(bool forward) {
    juce::Component::SafePointer<LabelWithInlineEditorBase> self(this);
    juce::MessageManager::callAsync([self, forward] {
        if (self == nullptr) return;
        self->hideEditor(false);  // keeps what was typed, as leaving a field does
        // The second check is needed because hideEditor commits the text, and a listener told of
        // that may delete the label.
        if (self != nullptr) self->moveKeyboardFocusToSibling(forward);
    });
}

void LabelWithInlineEditorBase::textEditorTextChanged(juce::TextEditor& editor) {
    // Moving the caret left and back scrolls a field whose text grew back into view.
    if ((hasKeyboardFocus(true) || isCurrentlyBlockedByAnotherModalComponent()) && editor.getCaretPosition() > 0 &&
        editor.getHighlightedRegion().isEmpty()) {
        // The caret is past 0 here, so caret − 1 is a valid position: a caret at 5 goes to 4 and
        // back to 5, leaving the text unchanged.
        const int caret = editor.getCaretPosition();
        editor.setCaretPosition(caret - 1);
        editor.setCaretPosition(caret);
        ++m_caretAdjustments;
    }
    CTfcCtrlLabel::textEditorTextChanged(editor);
}

void LabelWithInlineEditorBase::focusGained(FocusChangeType cause) {
    // Focus gained by Tab opens the editor even on a label that otherwise needs a double click;
    // focus gained by a click does not, which leaves the opening to the mouse handlers.
    if (cause == focusChangedByTabKey && (isEditableOnSingleClick() || isEditableOnDoubleClick()) && !isBeingEdited())
        showEditor();
}

std::unique_ptr<juce::ComponentTraverser> LabelWithInlineEditorBase::createKeyboardFocusTraverser() {
    // The parent's traverser is wrapped so that its own order of components stays in force; a
    // label without a parent falls back to the framework's default order.
    if (juce::Component* parent = getParentComponent())
        return std::make_unique<LabelKeyboardFocusTraverser>(parent->createKeyboardFocusTraverser());
    return std::make_unique<LabelKeyboardFocusTraverser>(std::make_unique<juce::KeyboardFocusTraverser>());
}

void LabelWithInlineEditorBase::configureEditor(juce::TextEditor& editor) const {
    editor.setFont(getFont());
    // setFont covers text typed from now on, applyFontToAllText what the editor already holds;
    // both are needed for one uniform look.
    editor.applyFontToAllText(getFont());
    // Each of these eight ids is looked up on the label, so a colour set there wins over the
    // look-and-feel's and carries into the editor.
    for (int id = 0x1000200; id <= 0x1000207; ++id) editor.setColour(id, findColour(id));
    editor.setInputRestrictions(m_maximumLength, m_allowedCharacters);
}

juce::TextEditor* LabelWithInlineEditorBase::createEditorComponent() {
    auto* editor = new LabelTextEditor(getName(), *this);
    // The label takes ownership of the returned editor; m_editor only observes it.
    m_editor = editor;
    configureEditor(*editor);
    return editor;
}

juce::TextEditor* LabelWithInlineEditor::createEditorComponent() {
    if (m_inputType == kInputTypeFramework) return LabelWithInlineEditorBase::createEditorComponent();
    // The reference stays on the last framework editor: a native field keeps the restriction
    // it opened with.
    auto* editor = new NativeTextEditor({}, 0);
    configureEditor(*editor);
    // configureEditor reaches only the outer editor, but typing happens in the field, so the
    // restriction has to be set there as well.
    editor->field().setInputRestrictions(m_maximumLength, m_allowedCharacters);
    return editor;
}

// ---- LabelKeyboardFocusTraverser ----------------------------------------------------------

LabelKeyboardFocusTraverser::LabelKeyboardFocusTraverser(std::unique_ptr<juce::ComponentTraverser> wrapped)
    : m_wrapped(std::move(wrapped)) {}

// Starting in a native field, the loop climbs twice, from the field to its editor and on to the
// label; from a framework editor it climbs once. Without this the wrapped traverser would be asked
// about a component inside the label instead of the label itself.
juce::Component* LabelKeyboardFocusTraverser::step(juce::Component* current, bool forward) {
    // From an open editor (or its field) traversal goes on from the label.
    while (current != nullptr && dynamic_cast<juce::TextEditor*>(current) != nullptr && current->getParentComponent() != nullptr)
        current = current->getParentComponent();
    if (m_wrapped == nullptr) return nullptr;
    juce::Component* next = forward ? m_wrapped->getNextComponent(current) : m_wrapped->getPreviousComponent(current);
    if (next == nullptr) return nullptr;
    // A label being edited is replaced by its first child, the open editor, so that focus lands
    // where the typing happens.
    if (auto* label = dynamic_cast<juce::Label*>(next); label != nullptr && label->isBeingEdited() && label->getNumChildComponents() > 0)
        return label->getChildComponent(0);
    return next;
}

juce::Component* LabelKeyboardFocusTraverser::getNextComponent(juce::Component* current) { return step(current, true); }
juce::Component* LabelKeyboardFocusTraverser::getPreviousComponent(juce::Component* current) { return step(current, false); }

juce::Component* LabelKeyboardFocusTraverser::getDefaultComponent(juce::Component* parent) {
    return m_wrapped != nullptr ? m_wrapped->getDefaultComponent(parent) : nullptr;
}

std::vector<juce::Component*> LabelKeyboardFocusTraverser::getAllComponents(juce::Component* parent) {
    return m_wrapped != nullptr ? m_wrapped->getAllComponents(parent) : std::vector<juce::Component*>{};
}

// ---- THTextFieldDelegate ------------------------------------------------------------------

void THTextFieldDelegate::setupEditMenu() {
    // One menu object is held per editing session; a repeated focus gain keeps the one already
    // there.
    if (m_editMenu == nullptr) m_editMenu = std::make_unique<ScopedGenericEditMenu>();
}

// The change message is on, so the outer editor's listeners, the label among them, hear of the
// copied text.
void THTextFieldDelegate::copyTextToOwner(const juce::String& text) { m_owner.setText(text, true); }

// Runs whenever the field loses focus and never refuses the end of editing. The text goes back
// before the Edit menu is released.
bool THTextFieldDelegate::textShouldEndEditing(const juce::String& text) {
    copyTextToOwner(text);
    m_editMenu.reset();
    return true;
}

bool THTextFieldDelegate::doCommandBySelector(const juce::String& selector, const juce::String& text) {
    if (selector == "insertTab:" || selector == "insertBacktab:") {
        if (m_owner.isTabKeyUsedAsCharacter()) return false;
        // The copy must come before the focus moves, because closing the editor commits the outer
        // editor's text, not the field's.
        copyTextToOwner(text);
        const bool forward = selector == "insertTab:";
        // Inside a label the editor is closed along with the move, which the label posts for
        // later, so this delegate and its field outlive the current key press. An editor standing
        // alone stays open and just passes the focus on.
        if (auto* label = dynamic_cast<LabelWithInlineEditorBase*>(m_owner.getParentComponent()))
            label->moveFocusFromEditor(forward);
        else
            m_owner.moveKeyboardFocusToSibling(forward);
        return true;
    }
    if (selector == "insertNewline:") {
        if (m_owner.getReturnKeyStartsNewLine()) return false;
        copyTextToOwner(text);
        // Listeners told of Return read the outer editor, so the text has to be copied into it
        // before this call.
        m_owner.pressReturn();
        return true;
    }
    if (selector == "cancelOperation:") {
        m_owner.pressEscape();  // the field's text is not kept
        return true;
    }
    return false;
}

// ---- NativeTextEditor ---------------------------------------------------------------------

NativeTextEditor::TextFieldComponent::TextFieldComponent(NativeTextEditor& owner)
    : juce::TextEditor({}, 0), m_owner(owner), m_delegate(owner) {
    setWantsKeyboardFocus(true);
}

bool NativeTextEditor::TextFieldComponent::keyPressed(const juce::KeyPress& key) {
    // The owner's settings decide what the keys do.
    setMultiLine(m_owner.isMultiLine(), true);
    setReturnKeyStartsNewLine(m_owner.getReturnKeyStartsNewLine());
    setTabKeyUsedAsCharacter(m_owner.isTabKeyUsedAsCharacter());
    juce::String selector;
    if (key.getKeyCode() == juce::KeyPress::tabKey)
        selector = key.getModifiers().isShiftDown() ? "insertBacktab:" : "insertTab:";
    else if (key.getKeyCode() == juce::KeyPress::returnKey)
        selector = "insertNewline:";
    else if (key.getKeyCode() == juce::KeyPress::escapeKey)
        selector = "cancelOperation:";
    // Other keys leave the selector empty and go straight to the framework; so does a command the
    // delegate declines, such as Return in an editor where it starts a new line.
    if (selector.isNotEmpty() && m_delegate.doCommandBySelector(selector, getText())) return true;
    return juce::TextEditor::keyPressed(key);
}

void NativeTextEditor::TextFieldComponent::focusGained(FocusChangeType cause) {
    m_delegate.setupEditMenu();
    // Loads the outer editor's text afresh each time editing begins, without a change message,
    // since nothing has been edited yet.
    setText(m_owner.getText(), false);
    applyFontToAllText(m_owner.getFont());
    setMultiLine(m_owner.isMultiLine(), true);
    juce::TextEditor::focusGained(cause);
}

void NativeTextEditor::TextFieldComponent::focusLost(FocusChangeType cause) {
    // The text is handed back before the base class deals with the focus loss, so what follows
    // from it finds the outer editor up to date.
    m_delegate.textShouldEndEditing(getText());
    juce::TextEditor::focusLost(cause);
}

NativeTextEditor::NativeTextEditor(const juce::String& name, juce::juce_wchar passwordCharacter)
    : juce::TextEditor(name, passwordCharacter) {
    m_field = std::make_unique<TextFieldComponent>(*this);
    addAndMakeVisible(*m_field);
    // The outer editor declines the focus so that it goes to the field, the component that handles
    // typing.
    setWantsKeyboardFocus(false);
}

NativeTextEditor::~NativeTextEditor() {
    // The field ends its editing (and gives up its Edit menu) while this editor still exists.
    if (m_field->hasKeyboardFocus(true)) m_field->giveAwayKeyboardFocus();
    m_field.reset();
}

void NativeTextEditor::resized() {
    juce::TextEditor::resized();
    // The field covers the whole editor; the null check matters while m_field is not yet created
    // or already released.
    if (m_field != nullptr) m_field->setBounds(getLocalBounds());
}

void NativeTextEditor::focusOfChildComponentChanged(FocusChangeType cause) {
    // The owner never holds the focus itself, so its listeners learn of the end of editing
    // when the focus leaves the field.
    const bool has = hasKeyboardFocus(true);
    // Only the step from focused to unfocused counts: m_hadFocus true with has false reports once,
    // and further changes without focus report nothing.
    if (m_hadFocus && !has) juce::TextEditor::focusLost(cause);
    m_hadFocus = has;
}
