#pragma once
// The song list box of the list panel. It offers no rows: the song list lives in the
// interface, so the rows, their drags and their keyboard traversal never come into play, but
// its keys, its drag auto-scroll and its selection reports behave as written below.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include "application/THHost.h"
#include "gui/TfcComponent.h"
#include "gui/TfcCtrlLabel.h"

// A list box that is also a control: it reports to its owner through the control listener.
class CTfcCtrlListBox : public juce::ListBox, public CTfcComponent {
public:
    explicit CTfcCtrlListBox(const juce::String& name, juce::ListBoxModel* model = nullptr)
        : juce::ListBox(name, model) {}
};

// One row of the list: row number, song name, time and a fourth column.
class CTHListItem : public juce::Component {
public:
    struct Column {
        int x, y, w, h;
        juce::Justification justification;
    };
    static const Column sm_amLabelParam[4];
    enum { kRowNumber = 0, kSongName = 1, kTime = 2, kFourth = 3 };

    CTHListItem();
    int getRow() const { return m_row; }
    void setRow(int row) { m_row = row; }
    CTfcCtrlLabel& getLabel(int column) { return *m_labels[size_t(column)]; }

private:
    int m_row = -1;
    std::array<std::unique_ptr<CTfcCtrlLabel>, 4> m_labels;
};

class CTHListBox;

// Tab and Shift-Tab from a row's label go to the song name of the next or previous row,
// which is scrolled on screen; elsewhere the framework's traversal.
class SongNameFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit SongNameFocusTraverser(CTHListBox& listBox) : m_listBox(listBox) {}
    juce::Component* getNextComponent(juce::Component* current) override;
    juce::Component* getPreviousComponent(juce::Component* current) override;

private:
    juce::Component* step(juce::Component* current, int delta);
    CTHListBox& m_listBox;
};

class CTHListBox : public CTfcCtrlListBox,
                   public juce::ListBoxModel,
                   public juce::DragAndDropTarget,
                   public juce::FileDragAndDropTarget,
                   public juce::Timer {
public:
    static constexpr int kRowHeight = 24;
    static constexpr int kAutoScrollMs = 100;
    static constexpr int kCommandRemoveSongs = 4;
    static constexpr int kCommandRemoveAllMarks = 20;

    CTHListBox();
    ~CTHListBox() override;

    int getNumRows() override { return 0; }
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow(int, bool, juce::Component* existing) override { return existing; }
    void selectedRowsChanged(int lastRowSelected) override;
    void deleteKeyPressed(int lastRowSelected) override;
    void returnKeyPressed(int) override {}
    void listWasScrolled() override {}
    bool keyPressed(const juce::KeyPress& key) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails&) override {}

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray&, int, int) override {}

    void timerCallback() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // The item component of the row, if the list shows one.
    CTHListItem* getItemForRow(int row) const;
    int getDropRow() const { return m_dropRow; }
    bool isAutoScrollingUp() const { return m_autoScrollUp; }
    bool isFileDragActive() const { return m_fileDragActive; }
    juce::Point<int> getLastDragPosition() const { return m_lastDrag; }

private:
    void dragMovedTo(juce::Point<int> position);
    void dragEnded();
    bool exporting() const;

    CTHHost* m_host;
    int m_dropRow = -1;
    bool m_autoScrollUp = true;
    juce::Point<int> m_lastDrag;
    bool m_fileDragActive = false;
    // The modifiers of the key that is being handled (the delete key's handler has no key).
    juce::ModifierKeys m_keyModifiers;
    bool m_inKey = false;

    JUCE_DECLARE_NON_COPYABLE(CTHListBox)
};
