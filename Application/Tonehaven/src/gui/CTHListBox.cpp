/*
 * Handles the keys, selection reports and drag scrolling of the song list, with CTHListBox acting
 * as its own list model. Delete and Backspace become commands for the command manager, and
 * selection changes go to the control listener. Drags of components and of files share
 * dragMovedTo() and dragEnded(), which start and stop the timer that scrolls the list near its
 * edges. A running export blocks the delete keys, new drags and the move of focus to a song name.
 */
#include "gui/CTHListBox.h"

#include "commands/CommandManager.h"

// Each column starts one pixel after the previous one ends: 0 + 40 leads to 41, 41 + 176 to 218,
// 218 + 58 to 277. Height 22 at y 1 leaves one pixel free above and below in a 24-pixel row.
const CTHListItem::Column CTHListItem::sm_amLabelParam[4] = {
    {0, 1, 40, 22, juce::Justification::right},
    {41, 1, 176, 22, juce::Justification::left},
    {218, 1, 58, 22, juce::Justification::right},
    {277, 1, 88, 22, juce::Justification::left},
};

CTHListItem::CTHListItem() {
    for (size_t i = 0; i < m_labels.size(); ++i) {
        const auto& c = sm_amLabelParam[i];
        m_labels[i] = std::make_unique<CTfcCtrlLabel>("Label");
        m_labels[i]->setBounds(c.x, c.y, c.w, c.h);
        m_labels[i]->setJustificationType(c.justification);
        addAndMakeVisible(*m_labels[i]);
    }
}

// Finds the row through the label's parent, so it works only from a direct child of a CTHListItem;
// other components get the framework's order.
juce::Component* SongNameFocusTraverser::step(juce::Component* current, int delta) {
    auto* item = current != nullptr ? dynamic_cast<CTHListItem*>(current->getParentComponent()) : nullptr;
    if (item == nullptr) {
        return delta > 0 ? juce::KeyboardFocusTraverser::getNextComponent(current)
                         : juce::KeyboardFocusTraverser::getPreviousComponent(current);
    }
    const int rows = m_listBox.getNumRows();
    if (rows <= 0)
        return nullptr;
    // Traversal stops at the ends instead of wrapping: with 5 rows, going forward from row 4 stays
    // on 4, and going back from row 0 stays on 0.
    const int row = juce::jlimit(0, rows - 1, item->getRow() + delta);
    // Scroll first, because the list keeps components only for rows in or near view and
    // getItemForRow() would otherwise return null.
    m_listBox.scrollToEnsureRowIsOnscreen(row);
    auto* target = m_listBox.getItemForRow(row);
    return target != nullptr ? &target->getLabel(CTHListItem::kSongName) : nullptr;
}

juce::Component* SongNameFocusTraverser::getNextComponent(juce::Component* current) { return step(current, 1); }
juce::Component* SongNameFocusTraverser::getPreviousComponent(juce::Component* current) { return step(current, -1); }

CTHListBox::CTHListBox() : CTfcCtrlListBox("ListBox"), m_host(CTHHost::GetInstance()) {
    setModel(this);
    setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setRowHeight(kRowHeight);
    setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus(false);
    setMultipleSelectionEnabled(true);
    getViewport()->setScrollBarsShown(true, false, false, false);
}

CTHListBox::~CTHListBox() {
    stopTimer();
    // The model base is destroyed before the list box base, which must not keep a pointer to it.
    setModel(nullptr);
}

bool CTHListBox::exporting() const { return m_host != nullptr && m_host->getExportingMode() != 0; }

CTHListItem* CTHListBox::getItemForRow(int row) const {
    return dynamic_cast<CTHListItem*>(getComponentForRowNumber(row));
}

void CTHListBox::selectedRowsChanged(int lastRowSelected) {
    if (m_listener != nullptr)
        m_listener->OnTfcComponentListBoxSelectedRowsChanged(this, lastRowSelected);
    // Focus moves to the selected row's song name only if the list or one of its children already
    // has it, so a selection made from elsewhere does not steal focus.
    if (hasKeyboardFocus(true) && !exporting())
        if (auto* item = getItemForRow(lastRowSelected))
            item->getLabel(CTHListItem::kSongName).grabKeyboardFocus();
}

void CTHListBox::deleteKeyPressed(int) {
    // Inside keyPressed() the modifiers of that key press count; on any other call the current
    // keyboard state has to do.
    const juce::ModifierKeys mods = m_inKey ? m_keyModifiers : juce::ModifierKeys::getCurrentModifiers();
    // Command is Control on Linux (the framework's command modifier).
    const int command = mods.isCommandDown() && mods.isShiftDown() ? kCommandRemoveAllMarks : kCommandRemoveSongs;
    if (auto* commands = Tonehaven::CommandManager::GetInstance())
        commands->invokeDirectly(command, false);
}

bool CTHListBox::keyPressed(const juce::KeyPress& key) {
    // The framework passes Delete on only with a selected row, which a list without rows never
    // has: the key is answered here.
    if (key.isKeyCode(juce::KeyPress::deleteKey) || key.isKeyCode(juce::KeyPress::backspaceKey)) {
        if (!isEnabled() || exporting())
            return false;
        // m_inKey marks m_keyModifiers as valid for just this call.
        m_inKey = true;
        m_keyModifiers = key.getModifiers();
        deleteKeyPressed(getLastRowSelected());
        m_inKey = false;
        return true;
    }
    return juce::ListBox::keyPressed(key);
}

bool CTHListBox::isInterestedInDragSource(const SourceDetails&) { return !exporting() && getNumRows() > 0; }

void CTHListBox::dragMovedTo(juce::Point<int> position) {
    m_lastDrag = position;
    // In a list 200 pixels high, y from 196 scrolls down and y up to 4 scrolls up; between them
    // scrolling stops. A running timer is not restarted, since each mouse move would then put off
    // the next step by another 100 ms.
    if (position.y > getHeight() - 5) {
        m_autoScrollUp = false;
        if (!isTimerRunning())
            startTimer(kAutoScrollMs);
    } else if (position.y <= 4) {
        m_autoScrollUp = true;
        if (!isTimerRunning())
            startTimer(kAutoScrollMs);
    } else {
        stopTimer();
    }
    Tonehaven::runOnMessageThread(*this, [this] { repaint(); });
}

void CTHListBox::dragEnded() {
    stopTimer();
    m_dropRow = -1;
    Tonehaven::runOnMessageThread(*this, [this] { repaint(); });
}

void CTHListBox::itemDragMove(const SourceDetails& details) { dragMovedTo(details.localPosition); }
void CTHListBox::itemDragExit(const SourceDetails&) { dragEnded(); }

bool CTHListBox::isInterestedInFileDrag(const juce::StringArray&) { return !exporting() && getNumRows() > 0; }

void CTHListBox::fileDragEnter(const juce::StringArray&, int, int) { m_fileDragActive = true; }

void CTHListBox::fileDragMove(const juce::StringArray&, int x, int y) { dragMovedTo({x, y}); }

void CTHListBox::fileDragExit(const juce::StringArray&) {
    dragEnded();
    m_fileDragActive = false;
}

// Each tick brings in one more row: if row 7 lies 5 pixels above the bottom edge, row 8 is
// scrolled into view. A position without a row gives -1, and both branches then do nothing.
void CTHListBox::timerCallback() {
    if (!m_autoScrollUp) {
        const int row = getRowContainingPosition(0, getHeight() - 5);
        if (row >= 0 && row + 1 < getNumRows())
            scrollToEnsureRowIsOnscreen(row + 1);
    } else {
        const int row = getRowContainingPosition(0, 5);
        if (row > 0)
            scrollToEnsureRowIsOnscreen(row - 1);
    }
}

std::unique_ptr<juce::ComponentTraverser> CTHListBox::createKeyboardFocusTraverser() {
    return std::make_unique<SongNameFocusTraverser>(*this);
}
