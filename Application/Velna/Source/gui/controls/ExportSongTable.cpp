/*
 * Shows the songs of a document as an editable table in which the user picks songs and corrects
 * their titles, artists and track numbers. load copies the markers into the table's own songs;
 * cells read them through getText and write committed edits back through setText, so the document
 * itself is not touched. The list box asks refreshComponentForCell for cells and reuses them for
 * other rows, so a cell holds only a row and a column id. Navigation keys in an open editor commit
 * it first, then selectSiblingEditableText opens the next one. The list box holds the selection,
 * and selectedRowsChanged mirrors it into the songs.
 */
#include "ExportSongTable.h"

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"
#include "VelnaDocument.h"

namespace Velna {

namespace {

const juce::Colour kCellText(0xffe6e6e6);
const juce::Colour kRowFill(0xff232323);
const juce::Colour kSquareSelected(0xff477d99);
const juce::Colour kHeaderColour(0xff3c3c3c);

// One header column. The constructor uses width as both starting and minimum width, and resized
// sets it again for each column but the title's.
struct ColumnSpec {
    int id;
    const char* key;  // nullptr: no header text
    int width;
};

// In display order. The title column's width here is the one it has before the first layout.
const ColumnSpec kColumns[] = {
    {ExportSongTable::leftPaddingColumn, nullptr, 30}, {ExportSongTable::songNumColumn, "ExportSong", 70},
    {ExportSongTable::middlePaddingColumn, nullptr, 10}, {ExportSongTable::titleColumn, "Title", 250},
    {ExportSongTable::artistColumn, "Artist", 180},     {ExportSongTable::trackNumColumn, "TrackNum", 80},
    {ExportSongTable::durationColumn, "TimeDuration", 80}, {ExportSongTable::rightPaddingColumn, nullptr, 49},
};

// A disabled component keeps its colour at half the opacity, so the background shows through.
juce::Colour whenEnabled(const juce::Component& c, juce::Colour colour) {
    return c.isEnabled() ? colour : colour.withMultipliedAlpha(0.5f);
}

}  // namespace

// ---- list box -----------------------------------------------------------------------------

bool ExportSongTable::ExportTableListBox::keyPressed(const juce::KeyPress& key) {
    // Up and Down belong to the cell editors' navigation: they never change the selection.
    if (key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::downKey)) return false;
    // Paging scrolls by one visible height and leaves the selection alone. The top is clamped
    // here: from y 100 with a 300 high view, Page Up goes to 0 rather than -200.
    if (key.isKeyCode(juce::KeyPress::pageUpKey) || key.isKeyCode(juce::KeyPress::pageDownKey)) {
        if (juce::Viewport* viewport = getViewport()) {
            const int page = viewport->getViewHeight();
            const int step = key.isKeyCode(juce::KeyPress::pageUpKey) ? -page : page;
            viewport->setViewPosition(viewport->getViewPositionX(), juce::jmax(0, viewport->getViewPositionY() + step));
        }
        // The key is reported as unused although the view has moved, so parent components still
        // get to see it.
        return false;
    }
    return juce::TableListBox::keyPressed(key);
}

// ---- cells --------------------------------------------------------------------------------

ExportSongTable::CellLabel::CellLabel(ExportSongTable* table) : juce::Label({}, {}), ICell(table) {
    setFont(juce::Font(14.0f));
}

void ExportSongTable::CellLabel::setRowAndColumn(int newRow, int newColumnId) {
    // The list box refreshes its rows whenever it likes (selection, scrolling); setting the
    // text would close an open editor, so a cell that still shows its cell keeps it.
    if (isBeingEdited() && newRow == row && newColumnId == columnId) return;
    // Row and column are set before the text is fetched, because getText is asked with the new
    // pair. No notification is sent: this only displays what is stored.
    row = newRow;
    columnId = newColumnId;
    setText(songTable != nullptr ? songTable->getText(columnId, row) : juce::String(), juce::dontSendNotification);
}

// Label calls this when a commit has changed the text. A discarded edit does not get here, so
// hideEditor(true) leaves the song as it was.
void ExportSongTable::CellLabel::textWasEdited() {
    if (songTable == nullptr) return;
    songTable->setText(columnId, row, getText());
    // Shown as stored: "00" or an emptied number reads as no number.
    setText(songTable->getText(columnId, row), juce::dontSendNotification);
}

void ExportSongTable::CellLabel::paint(juce::Graphics& g) {
    g.fillAll(findColour(juce::Label::backgroundColourId));
    const juce::Rectangle<int> bounds = getLocalBounds();
    // While the editor is open it shows the text itself, so the label draws only a frame around
    // it.
    if (!isBeingEdited()) {
        const juce::Font font = getFont();
        const juce::Rectangle<int> area = getBorderSize().subtractedFrom(bounds);
        g.setColour(whenEnabled(*this, kCellText));
        g.setFont(font);
        // The text may wrap onto as many whole lines as the height holds, and at least one: with
        // the 14 high font, an area 30 high gives 30 / 14 = 2 lines, one 10 high still gives 1.
        g.drawFittedText(getText(), area, getJustificationType(),
                         juce::jmax(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                         getMinimumHorizontalScale());
    } else if (isEnabled()) {
        g.setColour(juce::Colours::black);
        g.drawRect(bounds);
    }
    g.setColour(findColour(juce::Label::outlineColourId));
    g.drawRect(bounds);
}

// Used for both drawing and hit testing, so the clickable area is exactly the square that is seen.
// In a cell 70 wide it starts at x = (70 - 32) / 2 = 19.
juce::Rectangle<int> ExportSongTable::SongNumCellLabel::squareBounds() const {
    return {(getWidth() - 32) / 2, (getHeight() - 32) / 2, 32, 32};
}

void ExportSongTable::SongNumCellLabel::paint(juce::Graphics& g) {
    g.fillAll(juce::Colours::black);
    const juce::Rectangle<int> square = squareBounds();
    // The colour comes from the list box's selection at paint time, so a selection change needs a
    // repaint to show, which selectedRowsChanged asks for.
    g.setColour(includedSelectedRow() ? kSquareSelected : kRowFill);
    g.fillRect(square);
    g.setColour(whenEnabled(*this, kCellText));
    g.setFont(getFont());
    g.drawText(juce::String(row + 1), square, juce::Justification::centred, false);
}

void ExportSongTable::SongNumCellLabel::mouseDown(const juce::MouseEvent& e) {
    // The square toggles its own row and leaves the others as they are.
    if (songTable != nullptr && row >= 0 && squareBounds().contains(e.getPosition()))
        songTable->getListBox().flipRowSelection(row);
}

void ExportSongTable::PaddingCellLabel::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }

void ExportSongTable::EditableTextCellLabel::setRowAndColumn(int newRow, int newColumnId) {
    // A cell given to another song drops an open edit rather than write it into that song.
    if (isBeingEdited() && (newRow != row || newColumnId != columnId)) {
        // The stored jump is dropped with the edit; otherwise the next Return in this reused cell
        // would move to a target chosen for the old one. Closing the editor also has to come
        // before the base call, which returns early only for a cell still being edited.
        pendingTarget.reset();
        hideEditor(true);
    }
    // Every other column using this class, such as the duration, stays read-only. The flag is
    // worked out on each assignment because cells are reused.
    editable = newColumnId == titleColumn || newColumnId == artistColumn || newColumnId == trackNumberNumCell ||
               newColumnId == trackNumberDenomCell;
    CellLabel::setRowAndColumn(newRow, newColumnId);
}

// The way into editing for both the mouse and selectSiblingEditableText. The result tells whether
// this cell takes edits at all.
bool ExportSongTable::EditableTextCellLabel::clickSelected() {
    if (!editable) return false;
    showEditor();
    return true;
}

void ExportSongTable::EditableTextCellLabel::mouseDown(const juce::MouseEvent&) { clickSelected(); }

// The editor gets a fixed height of 24, centred, with 2 pixels free on either side: a cell 180
// wide holds an editor 176 wide.
void ExportSongTable::EditableTextCellLabel::resized() {
    if (juce::TextEditor* editor = getCurrentTextEditor())
        editor->setBounds(2, (getHeight() - 24) / 2, getWidth() - 4, 24);
}

// Called by Label when an edit starts; the label takes ownership of the editor returned.
// CellTextEditor is used so that the navigation keys can be caught before ordinary text editing
// sees them.
juce::TextEditor* ExportSongTable::EditableTextCellLabel::createEditorComponent() {
    auto* editor = new CellTextEditor(*this);
    editor->setComponentID("cellEditor");
    // Track numbers take digits only, so no minus sign can be typed and -1 stays free to mean no
    // number. The limit of 0 means any length.
    if (columnId == trackNumberNumCell || columnId == trackNumberDenomCell)
        editor->setInputRestrictions(0, "0123456789");
    editor->applyFontToAllText(getLookAndFeel().getLabelFont(*this));
    copyAllExplicitColoursTo(*editor);
    // An editing colour is passed on only where the label or its look-and-feel defines one;
    // otherwise the editor keeps its own.
    const auto copyIfSet = [this, editor](int labelColour, int editorColour) {
        if (isColourSpecified(labelColour) || getLookAndFeel().isColourSpecified(labelColour))
            editor->setColour(editorColour, findColour(labelColour));
    };
    copyIfSet(juce::Label::textWhenEditingColourId, juce::TextEditor::textColourId);
    copyIfSet(juce::Label::backgroundWhenEditingColourId, juce::TextEditor::backgroundColourId);
    copyIfSet(juce::Label::outlineWhenEditingColourId, juce::TextEditor::focusedOutlineColourId);
    return editor;
}

// Runs once the editor exists, so these colours replace the ones createEditorComponent copied. The
// text colour is left as copied.
void ExportSongTable::EditableTextCellLabel::editorShown(juce::TextEditor* editor) {
    editor->setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff3399ff));
    editor->setColour(juce::TextEditor::highlightedTextColourId, kCellText);
    editor->setColour(juce::TextEditor::backgroundColourId, kCellText);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::black);
    resized();
}

void ExportSongTable::EditableTextCellLabel::textEditorReturnKeyPressed(juce::TextEditor& editor) {
    // Committing can refresh the table and even delete this label, so the table and the target are
    // taken into locals first and the label is watched through a safe pointer. A plain Return has
    // no target: it commits and stays.
    juce::Component::SafePointer<juce::Component> self(this);
    ExportSongTable* table = songTable;
    std::unique_ptr<std::pair<int, int>> target = std::move(pendingTarget);
    juce::Label::textEditorReturnKeyPressed(editor);
    // The commit may have changed the rows; the table is asked for the target afresh.
    if (self != nullptr && target != nullptr && table != nullptr)
        table->selectSiblingEditableText(target->first, target->second);
}

// Turns a navigation key into a Return with a target attached. Down in the artist cell of row 2
// stores (3, artistColumn) and sends Return; the label commits the text and then has the table
// open row 3. Targets may lie outside the table, since selectSiblingEditableText wraps them.
bool ExportSongTable::EditableTextCellLabel::CellTextEditor::keyPressed(const juce::KeyPress& key) {
    const int row = m_label.row;
    const int column = m_label.columnId;
    const juce::ModifierKeys mods = key.getModifiers();
    // With a modifier held, the arrow keys stay with the text editor, and Tab is taken only plain
    // or with Shift alone.
    const bool plain = !mods.isAnyModifierKeyDown();
    // The two halves of the track number have ids of their own that are not header columns, so Tab
    // and Shift+Tab jump explicitly between artistColumn and trackNumberNumCell; elsewhere they
    // rely on neighbouring ids differing by one.
    std::unique_ptr<std::pair<int, int>> target;
    if (key.isKeyCode(juce::KeyPress::F2Key))
        target = std::make_unique<std::pair<int, int>>(0, titleColumn);
    else if (key.isKeyCode(juce::KeyPress::tabKey) && plain)
        target = std::make_unique<std::pair<int, int>>(row, column == artistColumn ? trackNumberNumCell : column + 1);
    else if (key.isKeyCode(juce::KeyPress::tabKey) && mods == juce::ModifierKeys(juce::ModifierKeys::shiftModifier))
        target = std::make_unique<std::pair<int, int>>(row, column == trackNumberNumCell ? artistColumn : column - 1);
    else if (key.isKeyCode(juce::KeyPress::upKey) && plain)
        target = std::make_unique<std::pair<int, int>>(row - 1, column);
    else if (key.isKeyCode(juce::KeyPress::downKey) && plain)
        target = std::make_unique<std::pair<int, int>>(row + 1, column);
    if (target == nullptr) return juce::TextEditor::keyPressed(key);
    // The target must be in place before the Return is sent, because textEditorReturnKeyPressed
    // collects it while that key is being handled.
    m_label.pendingTarget = std::move(target);
    return juce::TextEditor::keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
}

ExportSongTable::TrackNumCellComponent::TrackNumCellComponent(ExportSongTable* table)
    : ICell(table), numerator(table), denominator(table) {
    // The numbers are aligned towards the slash from both sides, so that 3 and 12 read as one
    // "3/12" whatever the cell's width.
    numerator.setJustificationType(juce::Justification::centredRight);
    denominator.setJustificationType(juce::Justification::centredLeft);
    slash.setText("/", juce::dontSendNotification);
    slash.setFont(juce::Font(14.0f));
    slash.setJustificationType(juce::Justification::centred);
    slash.setEditable(false, false, false);
    slash.setColour(juce::Label::textColourId, kCellText);
    addAndMakeVisible(numerator);
    addAndMakeVisible(slash);
    addAndMakeVisible(denominator);
}

void ExportSongTable::TrackNumCellComponent::setRowAndColumn(int newRow, int newColumnId) {
    row = newRow;
    columnId = newColumnId;
    // The halves get their own ids instead of newColumnId; getText and setText use these to tell
    // the two numbers apart.
    numerator.setRowAndColumn(newRow, trackNumberNumCell);
    denominator.setRowAndColumn(newRow, trackNumberDenomCell);
}

void ExportSongTable::TrackNumCellComponent::resized() {
    // The slash takes 16 pixels and the halves share the rest: at 80 wide each gets 32, with the
    // slash at 32 and the denominator at 48. An odd width leaves one pixel free at the right.
    const int w = (getWidth() - 16) / 2;
    numerator.setBounds(0, 0, w, getHeight());
    slash.setBounds(w, 0, 16, getHeight());
    denominator.setBounds(w + 16, 0, w, getHeight());
}

// ---- the table ----------------------------------------------------------------------------

ExportSongTable::ExportSongTable() : listBox({}, this) {
    DefaultLookAndFeel_V2& look = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    listBox.setLookAndFeel(&look);
    listBox.setHeaderHeight(kHeaderHeight);
    listBox.setRowHeight(kRowHeight);
    listBox.getViewport()->setScrollBarThickness(kScrollBarThickness);
    listBox.setOutlineThickness(0);
    listBox.setMultipleSelectionEnabled(true);
    listBox.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff464646));
    listBox.setColour(juce::ListBox::backgroundColourId, juce::Colours::black);
    listBox.setColour(juce::ListBox::textColourId, kCellText);

    juce::TableHeaderComponent& header = listBox.getHeader();
    header.setLookAndFeel(&look);
    header.setStretchToFitActive(true);
    header.setColour(DefaultLookAndFeel::tableHeaderBackgroundColourId, kHeaderColour);
    header.setColour(DefaultLookAndFeel::tableHeaderBottomLineColourId, kHeaderColour);
    header.setColour(DefaultLookAndFeel::tableHeaderSeparatorColourId, kHeaderColour);
    // These belong to the shared look-and-feel: every table drawn with it changes with them.
    look.setColour(DefaultLookAndFeel::tableHeaderMouseOverColourId, kHeaderColour);
    // Hovered and pressed headers get the resting colour, so the header does not react to the
    // mouse.
    look.setColour(DefaultLookAndFeel::tableHeaderMouseDownColourId, kHeaderColour);
    look.setColour(DefaultLookAndFeel::tableHeaderTextColourId, juce::Colours::white);

    header.removeAllColumns();
    // The listed width is also the minimum, and -1 sets no maximum. With only the visible flag,
    // the user cannot sort, drag or resize the columns.
    for (const ColumnSpec& column : kColumns)
        header.addColumn(column.key != nullptr ? JuceUtils::localizedString(column.key) : juce::String(), column.id,
                         column.width, column.width, -1, juce::TableHeaderComponent::visible);
    addAndMakeVisible(listBox);
}

ExportSongTable::~ExportSongTable() {
    // The look-and-feel is shared and outlives this use, so it is detached from both components it
    // was set on, not deleted.
    listBox.getHeader().setLookAndFeel(nullptr);
    listBox.setLookAndFeel(nullptr);
    // The cells go before the songs they show.
    listBox.setModel(nullptr);
}

// Replaces all songs, dropping any edits made in the table. A null document leaves it empty.
void ExportSongTable::load(VelnaDocument* document) {
    songs.clear();
    if (document != nullptr) {
        const auto& markers = document->getSongList();
        // Each song runs from its marker to the next, so the last marker only ends the last song:
        // 4 markers give 3 songs, numbered 1/3 to 3/3. An empty list gives -1 and the loop does
        // not run.
        const int n = static_cast<int>(markers.size()) - 1;
        const int rate = document->getAudioDeviceFS();
        // Without a valid document or a sample rate the durations are 0, which also avoids
        // dividing by zero. Otherwise 705600 samples at 176400 per second make 4 seconds.
        const bool timed = document->isValid() && rate != 0;
        for (int i = 0; i < n; ++i) {
            auto song = std::make_unique<ExportSong>();
            const auto& begin = *markers[static_cast<size_t>(i)];
            const auto& end = *markers[static_cast<size_t>(i) + 1];
            song->title = begin.name;
            song->artist = begin.artist;
            song->trackNumberNum = i + 1;
            song->trackNumberDenom = n;
            song->beginSample = begin.position;
            song->endSample = end.position;
            song->durationSeconds = timed ? static_cast<double>(end.position - begin.position) / rate : 0.0;
            songs.push_back(std::move(song));
        }
    }
    // Must follow the filling of songs, because the list box takes its row count from getNumRows.
    listBox.updateContent();
    // A fresh load starts with every song selected; the last argument keeps the list from
    // scrolling to the range.
    if (!songs.empty())
        listBox.selectRangeOfRows(0, getNumRows() - 1, true);
    else
        listBox.deselectAllRows();
    listBox.getViewport()->setViewPosition(0, 0);
    // Called directly so that the newly made songs get their flags even if the list box saw no
    // change in its selection.
    selectedRowsChanged(-1);
}

int ExportSongTable::getNumRows() { return static_cast<int>(songs.size()); }

// Null for a row outside the table. The song still belongs to the table, so the pointer is good
// only until the next load.
const ExportSongTable::IExportSong* ExportSongTable::getSong(int row) const {
    return row >= 0 && row < static_cast<int>(songs.size()) ? songs[static_cast<size_t>(row)].get() : nullptr;
}

juce::String ExportSongTable::getText(int columnId, int row) const {
    if (row < 0 || row >= static_cast<int>(songs.size())) return {};
    const ExportSong& song = *songs[static_cast<size_t>(row)];
    switch (columnId) {
        case songNumColumn: return juce::String(row + 1);
        case titleColumn: return song.title;
        case artistColumn: return song.artist;
        // A negative number stands for none and shows as an empty cell; 0 is a real value and
        // shows as "0".
        case trackNumberNumCell: return song.trackNumberNum < 0 ? juce::String() : juce::String(song.trackNumberNum);
        case trackNumberDenomCell:
            return song.trackNumberDenom < 0 ? juce::String() : juce::String(song.trackNumberDenom);
        case durationColumn: return JuceUtils::timeString(song.durationSeconds, false);
        default: return {};
    }
}

void ExportSongTable::setText(int columnId, int row, const juce::String& text) {
    if (row < 0 || row >= static_cast<int>(songs.size())) return;
    ExportSong& song = *songs[static_cast<size_t>(row)];
    // A number that reads 0 only counts when it was typed as exactly "0": an emptied cell
    // (or "00") means no number.
    const auto number = [&text] {
        // Leading zeros are lost: "007" is stored as 7, and textWasEdited then shows it as "7".
        const int value = text.getIntValue();
        return value == 0 && text != "0" ? -1 : value;
    };
    switch (columnId) {
        case titleColumn: song.title = text; break;
        case artistColumn: song.artist = text; break;
        case trackNumberNumCell: song.trackNumberNum = number(); break;
        case trackNumberDenomCell: song.trackNumberDenom = number(); break;
        default: break;
    }
}

bool ExportSongTable::includedSelectedRow(int row) const { return listBox.isRowSelected(row); }

// Opens the editor of a cell given by a row and column that may be one step outside the table.
// Rows wrap first: with 3 songs, row -1 becomes 2 and row 3 becomes 0.
void ExportSongTable::selectSiblingEditableText(int row, int columnId) {
    const int n = getNumRows();
    if (n <= 0) return;
    if (row < 0)
        row = n - 1;
    else if (row >= n)
        row = 0;
    // An id at or below songNumColumn means a step off the left end, so the denominator of the row
    // above is next; one at or above durationColumn leads to the title of the row below. Editable
    // ids must therefore lie strictly between the two.
    if (columnId <= songNumColumn) {
        columnId = trackNumberDenomCell;
        row = row == 0 ? n - 1 : row - 1;
    } else if (columnId >= durationColumn) {
        columnId = titleColumn;
        row = row == n - 1 ? 0 : row + 1;
    }
    // Scrolling comes first because the list box keeps cell components only for rows in or near
    // the view; for others the lookup below would find nothing.
    listBox.scrollToEnsureRowIsOnscreen(row);

    const bool inTrackNumber = columnId == trackNumberNumCell || columnId == trackNumberDenomCell;
    juce::Component* cell = listBox.getCellComponent(inTrackNumber ? trackNumColumn : columnId, row);
    EditableTextCellLabel* label = nullptr;
    // Both halves live in one component under trackNumColumn, so the label has to be fetched from
    // inside it.
    if (inTrackNumber) {
        if (auto* trackNum = dynamic_cast<TrackNumCellComponent*>(cell))
            label = columnId == trackNumberNumCell ? &trackNum->getNumerator() : &trackNum->getDenominator();
    } else {
        label = dynamic_cast<EditableTextCellLabel*>(cell);
    }
    if (label != nullptr && label->isCellEditable()) label->clickSelected();
}

// The selected flag is ignored, since only the number square shows selection. The black lines at
// top and bottom meet those of the neighbouring rows as a line two pixels thick.
void ExportSongTable::paintRowBackground(juce::Graphics& g, int, int width, int height, bool) {
    g.fillAll(kRowFill);
    g.setColour(juce::Colours::black);
    g.fillRect(0, 0, width, 1);
    g.fillRect(0, height - 1, width, 1);
}

// Nothing to paint: refreshComponentForCell supplies a component for every cell.
void ExportSongTable::paintCell(juce::Graphics&, int, int, int, int, bool) {}

juce::Component* ExportSongTable::refreshComponentForCell(int rowNumber, int columnId, bool,
                                                          juce::Component* existing) {
    ICell* cell = nullptr;
    // Keeps the old component if it has the right type. The cast yields null for a wrong type or
    // no component; then a new one is made. It also sets cell, through which the row and column
    // are assigned below.
    const auto reuseOr = [&](auto* kept, auto make) -> juce::Component* {
        if (kept != nullptr) {
            cell = kept;
            return kept;
        }
        // The list box hands over ownership of a component that is not returned to it, so it is
        // deleted here; deleting null does nothing.
        delete existing;
        auto* made = make();
        cell = made;
        return made;
    };
    juce::Component* component = nullptr;
    switch (columnId) {
        case leftPaddingColumn:
        case middlePaddingColumn:
        case rightPaddingColumn:
            component = reuseOr(dynamic_cast<PaddingCellLabel*>(existing), [this] { return new PaddingCellLabel(this); });
            break;
        case trackNumColumn:
            component = reuseOr(dynamic_cast<TrackNumCellComponent*>(existing),
                                [this] { return new TrackNumCellComponent(this); });
            break;
        case songNumColumn:
            component = reuseOr(dynamic_cast<SongNumCellLabel*>(existing), [this] { return new SongNumCellLabel(this); });
            break;
        // Title, artist and duration share one class; its setRowAndColumn decides which of them
        // can be edited.
        default:
            component = reuseOr(dynamic_cast<EditableTextCellLabel*>(existing),
                                [this] { return new EditableTextCellLabel(this); });
            break;
    }
    cell->setRowAndColumn(rowNumber, columnId);
    return component;
}

void ExportSongTable::backgroundClicked(const juce::MouseEvent&) { listBox.deselectAllRows(); }

void ExportSongTable::selectedRowsChanged(int) {
    // The row passed in tells only about the last change, so all flags are rebuilt from the list
    // box.
    for (auto& song : songs)
        song->selected = false;
    for (int row = 0; row < getNumRows(); ++row)
        if (listBox.isRowSelected(row)) songs[static_cast<size_t>(row)]->selected = true;
    // The squares show the selection.
    listBox.repaint();
}

// F2 starts editing at the first title when no cell editor has taken the key; an open editor
// handles F2 itself so that its text is committed first.
bool ExportSongTable::keyPressed(const juce::KeyPress& key) {
    if (key.isKeyCode(juce::KeyPress::F2Key)) {
        listBox.getViewport()->setViewPosition(0, 0);
        selectSiblingEditableText(0, titleColumn);
    }
    return false;
}

void ExportSongTable::resized() {
    listBox.setBounds(getLocalBounds());
    // The columns always leave room for the vertical scroll bar. The list box stretches them
    // to its visible width, which without rows takes in the bar's place too and would bring a
    // horizontal scroll bar once rows need the vertical one: the widths are set here instead,
    // and stretching goes on from them.
    juce::TableHeaderComponent& header = listBox.getHeader();
    // With stretching on, each setColumnWidth would resize the columns after it, undoing the
    // widths being set.
    header.setStretchToFitActive(false);
    // kFixedColumnsWidth has to match the widths in kColumns without the title: 30 + 70 + 10 + 180
    // + 80 + 80 + 49 = 499. A table 900 wide then leaves 401 less the scroll bar for the title.
    for (const ColumnSpec& column : kColumns)
        header.setColumnWidth(column.id, column.id == titleColumn
                                             ? juce::jmax(0, getWidth() - kScrollBarThickness - kFixedColumnsWidth)
                                             : column.width);
    header.setStretchToFitActive(true);
    // Keeps the rows as wide as the header, so a table too narrow for the fixed columns scrolls
    // sideways.
    listBox.setMinimumContentWidth(header.getTotalWidth());
}

}  // namespace Velna
