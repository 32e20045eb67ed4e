/*
 * Shows the recent project files as a sortable table whose cells are label components. load()
 * filters the paths, opens each remaining one as an Item and gives the wanted order to the header,
 * whose answer comes back through sortOrderChanged(), where the items are rearranged. The list box
 * then gets its labels from refreshComponentForCell(); they find their text by row number, so the
 * list box must be updated whenever the items change. Mouse presses land on these labels, which
 * pass them on as selection changes or through onExecute. The sort order is read from the
 * preferences on construction and written back on destruction.
 */
#include "RecentProjectTable.h"

#include <algorithm>
#include <utility>

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "VelnaDocument.h"
#include "gui/VelnaComponent.h"

namespace Velna {

namespace {

const juce::Colour kCellText(0xffe6e6e6);
const juce::Colour kHeaderColour(0xff3c3c3c);
const juce::Colour kSelectedRow(0xff477d99);
const juce::Colour kRow(0xff232323);

struct ColumnSpec {
    int id;
    const char* key;  // null: no header text
    int width;
    bool sortable;
};
// The order here is the order on screen, which differs from that of the ids: the left margin has
// id 5 but comes first. The widths appear again in resized() and, summed without the name column,
// in kFixedColumnsWidth, so a change here has to be made there too.
constexpr ColumnSpec kColumns[] = {
    {RecentProjectTable::leftMarginColumn, nullptr, 50, false},
    {RecentProjectTable::nameColumn, "ProjectName", 200, true},
    {RecentProjectTable::sampleRateColumn, "SampleRate", 130, true},
    {RecentProjectTable::tracksColumn, "NumberOfTracks", 60, true},
    {RecentProjectTable::dateColumn, "ModifiedDate", 140, true},
    {RecentProjectTable::rightMarginColumn, nullptr, 50, false},
};

bool isMargin(int columnId) {
    return columnId == RecentProjectTable::leftMarginColumn || columnId == RecentProjectTable::rightMarginColumn;
}

}  // namespace

// ---- rows -----------------------------------------------------------------------------------

RecentProjectTable::Item::Item(const juce::String& path) : document(std::make_unique<VelnaDocument>(path)) {}

// Defined here, where VelnaDocument is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete the document.
RecentProjectTable::Item::~Item() = default;

bool RecentProjectTable::Item::isProject() const {
    return document != nullptr && document->hasRoot() && document->isProjectFile();
}

juce::String RecentProjectTable::Item::getStringByColumnId(int columnId) const {
    if (document == nullptr) return {};
    if (columnId == nameColumn) return document->getProjectName();
    // A file that is no project has no settings to show; its defaults would be made up.
    if (!isProject()) return {};
    switch (columnId) {
        case sampleRateColumn:
            return JuceUtils::sampleRateString(document->getAudioDeviceFS(), false);
        case tracksColumn:
            return juce::String(document->getNumberOfTracks());
        case dateColumn: {
            // The disk is asked at every call, so a file deleted since load() shows an empty date
            // and one saved since then shows its new time.
            const juce::File file(document->getFullPath());
            if (!file.existsAsFile()) return {};
            return file.getLastModificationTime().formatted(kDateFormat);
        }
        default:
            return {};
    }
}

// ---- cells ----------------------------------------------------------------------------------

RecentProjectTable::CellLabel::CellLabel(RecentProjectTable& table) : juce::Label({}, {}), m_table(table) {
    setFont(juce::Font(14.0f));
}

// The label keeps a copy of the text, so it shows the old row until this is called again. That
// happens through refreshComponentForCell() after the list box has updated its content. A row
// outside the table gives an empty text.
void RecentProjectTable::CellLabel::setRowAndColumn(int row, int columnId) {
    m_row = row;
    m_columnId = columnId;
    const Item* item = m_table.getItem(row);
    setText(item != nullptr ? item->getStringByColumnId(columnId) : juce::String(), juce::dontSendNotification);
}

void RecentProjectTable::CellLabel::paint(juce::Graphics& g) {
    if (isMargin(m_columnId)) {
        g.fillAll(juce::Colours::black);
        return;
    }
    g.fillAll(findColour(juce::Label::backgroundColourId));
    const float alpha = isEnabled() ? 1.0f : 0.5f;
    g.setColour(kCellText.withMultipliedAlpha(alpha));
    g.setFont(getFont());
    const juce::Rectangle<int> area = getBorderSize().subtractedFrom(getLocalBounds());
    // As many whole lines as fit, but at least one, since a very low cell would otherwise ask for
    // none. An area 34 pixels high with a font height of 14 gives 2.
    const int lines = std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / getFont().getHeight()));
    g.drawFittedText(getText(), area, getJustificationType(), lines, getMinimumHorizontalScale());
    g.setColour(findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    g.drawRect(getLocalBounds());
}

// Does the selecting that the row underneath would do, because the label receives the press
// instead. A press on a margin clears the selection. A press on the row that is already the only
// one selected changes nothing, so a command-click cannot switch it off.
void RecentProjectTable::CellLabel::mouseDown(const juce::MouseEvent& event) {
    RecentProjectTableListBox& list = m_table.listBox;
    if (isMargin(m_columnId)) {
        list.deselectAllRows();
        return;
    }
    const bool onlyThisSelected = list.getNumSelectedRows() == 1 && list.isRowSelected(m_row);
    if (!onlyThisSelected) list.selectRowsBasedOnModifierKeys(m_row, event.mods, false);
}

void RecentProjectTable::CellLabel::mouseUp(const juce::MouseEvent& event) {
    RecentProjectTableListBox& list = m_table.listBox;
    if (isMargin(m_columnId)) return;
    // Matters only when the list box allows several rows, which the constructor turns off.
    // Pressing a row inside a larger selection leaves that selection standing, so a plain click
    // narrows it to this row on release; with a modifier held it stays.
    const bool modifiers = event.mods.isShiftDown() || event.mods.isCtrlDown() || event.mods.isCommandDown();
    if (!modifiers && list.getNumSelectedRows() > 1 && list.isRowSelected(m_row)) list.selectRow(m_row);
}

void RecentProjectTable::CellLabel::mouseDoubleClick(const juce::MouseEvent&) {
    if (m_table.onExecute) m_table.onExecute();
}

bool RecentProjectTable::RecentProjectTableListBox::keyPressed(const juce::KeyPress& key) {
    if (key.isKeyCode(juce::KeyPress::pageUpKey) || key.isKeyCode(juce::KeyPress::pageDownKey)) {
        getVerticalScrollBar().moveScrollbarInPages(key.isKeyCode(juce::KeyPress::pageUpKey) ? -1 : 1);
        // Returns false although the page was scrolled, so the key also travels on to the parent
        // components. The base class is not called, as it would move the selection.
        return false;
    }
    return juce::TableListBox::keyPressed(key);
}

// ---- the table ------------------------------------------------------------------------------

RecentProjectTable::RecentProjectTable(QLRecentComponent* owner) : listBox({}, nullptr), page(owner) {
    addAndMakeVisible(listBox);
    DefaultLookAndFeel_V2& look = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    listBox.setLookAndFeel(&look);
    juce::TableHeaderComponent& header = listBox.getHeader();
    header.setLookAndFeel(&look);
    listBox.setHeaderHeight(kHeaderHeight);
    listBox.setModel(this);
    listBox.setRowHeight(kRowHeight);
    listBox.getViewport()->setScrollBarThickness(kScrollBarThickness);

    header.setColour(DefaultLookAndFeel::tableHeaderBackgroundColourId, kHeaderColour);
    header.setColour(DefaultLookAndFeel::tableHeaderBottomLineColourId, kHeaderColour);
    header.setColour(DefaultLookAndFeel::tableHeaderSeparatorColourId, kHeaderColour);
    // These belong to the shared look-and-feel: every table drawn with it changes with them.
    look.setColour(DefaultLookAndFeel::tableHeaderMouseOverColourId, kHeaderColour);
    look.setColour(DefaultLookAndFeel::tableHeaderMouseDownColourId, kHeaderColour);
    look.setColour(DefaultLookAndFeel::tableHeaderTextColourId, juce::Colours::white);
    listBox.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff464646));
    listBox.setColour(juce::ListBox::backgroundColourId, juce::Colours::black);
    listBox.setColour(juce::ListBox::textColourId, kCellText);
    listBox.setOutlineThickness(0);

    header.setStretchToFitActive(true);
    listBox.setMultipleSelectionEnabled(false);

    header.removeAllColumns();
    for (const ColumnSpec& column : kColumns) {
        int flags = juce::TableHeaderComponent::visible;
        if (column.sortable) flags |= juce::TableHeaderComponent::sortable;
        // The listed width also serves as the minimum, with no maximum (-1), so stretching can
        // widen a column but not push it below its entry in kColumns.
        header.addColumn(column.key != nullptr ? JuceUtils::localizedString(column.key) : juce::String(), column.id,
                         column.width, column.width, -1, flags);
    }
    // Only fetches the wanted order; the header is told about it in load(), once there are rows to
    // sort.
    readPreferences();
}

RecentProjectTable::~RecentProjectTable() {
    writePreferences();
    // The look-and-feel is shared and not owned by the list box, so header and list box both let
    // go of it before they are destroyed.
    listBox.getHeader().setLookAndFeel(nullptr);
    listBox.setLookAndFeel(nullptr);
    // The cells go before the rows they show.
    listBox.setModel(nullptr);
    items.clear();
}

void RecentProjectTable::readPreferences() {
    // These defaults stand when there is no Preference object: by name, ascending.
    sortColumnId = nameColumn;
    sortForwards = true;
    if (Preference* preference = Preference::GetInstance()) {
        sortColumnId = preference->readInteger(kSortColumnKey, nameColumn);
        sortForwards = preference->readInteger(kSortForwardKey, 1) != 0;
    }
}

void RecentProjectTable::writePreferences() {
    Preference* preference = Preference::GetInstance();
    if (preference == nullptr) return;
    // The order is taken from the header and not from sortColumnId, because a click on a column
    // title changes the header's state while the member keeps what was read at the start.
    const juce::TableHeaderComponent& header = listBox.getHeader();
    preference->writeInteger(kSortColumnKey, header.getSortColumnId());
    preference->writeInteger(kSortForwardKey, header.isSortedForwards() ? 1 : 0);
}

void RecentProjectTable::load(const juce::String& leaveOut) {
    static const std::set<juce::String> none;
    RecentFiles* recent = VelnaComponent::applicationRecentFiles();
    load(leaveOut, recent != nullptr ? recent->paths : none);
}

void RecentProjectTable::load(const juce::String& leaveOut, const std::set<juce::String>& paths) {
    // Deselecting comes before the items go, so that onSelectionChanged, if it fires, finds no
    // selected row and never an index into rows being replaced.
    listBox.deselectAllRows();
    items.clear();
    for (const juce::String& path : paths) {
        if (path == leaveOut || !path.contains(VelnaDocument::kSuffix)) continue;
        // The absolute-path test has to come first, since juce::File expects an absolute path when
        // built from a string.
        if (!juce::File::isAbsolutePath(path) || !juce::File(path).existsAsFile()) continue;
        items.push_back(std::make_unique<Item>(path));
    }
    listBox.updateContent();
    // Back to "never sorted": until sortOrderChanged() has run, the rows stand in the order of the
    // path set.
    appliedSortColumnId = 0;
    juce::TableHeaderComponent& header = listBox.getHeader();
    // The header reports only a change of its state: rows loaded again under the same state are
    // sorted here.
    if (header.getSortColumnId() == sortColumnId && header.isSortedForwards() == sortForwards)
        sortOrderChanged(sortColumnId, sortForwards);
    else
        header.setSortColumnId(sortColumnId, sortForwards);
}

int RecentProjectTable::selectedRow() const {
    if (listBox.getNumSelectedRows() != 1) return -1;
    const int row = listBox.getSelectedRow(0);
    return row >= 0 && row < getNumItems() ? row : -1;
}

// getItem() turns the -1 of selectedRow() into null, which ends here as an empty string. A row
// that is no project is not filtered out, so a caller that wants to open the path has to ask
// isProject() itself.
juce::String RecentProjectTable::getSelectedPath() const {
    const Item* item = getItem(selectedRow());
    return item != nullptr && item->getDocument() != nullptr ? item->getDocument()->getFullPath() : juce::String();
}

const RecentProjectTable::Item* RecentProjectTable::getItem(int row) const {
    return row >= 0 && row < getNumItems() ? items[static_cast<size_t>(row)].get() : nullptr;
}

int RecentProjectTable::getNumRows() { return getNumItems(); }

void RecentProjectTable::paintRowBackground(juce::Graphics& g, int, int width, int height, bool rowIsSelected) {
    g.fillAll(rowIsSelected ? kSelectedRow : kRow);
    g.setColour(juce::Colours::black);
    // The black line is drawn at the top and at the bottom of each row, so two neighbouring rows
    // are 2 pixels apart. A row of height 0 gets no line.
    const int line = std::min(1, height);
    g.fillRect(0, 0, width, line);
    g.fillRect(0, height - line, width, line);
}

void RecentProjectTable::paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool) {
    const Item* item = getItem(rowNumber);
    if (item == nullptr) return;
    g.setColour(kCellText);
    g.setFont(font);
    g.drawText(item->getStringByColumnId(columnId), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
    g.setColour(juce::Colours::black.withAlpha(0.2f));
    g.fillRect(width - 1, 0, 1, height);
}

// Puts the items themselves into the new order, so row numbers held from before refer to other
// projects afterwards. Ids outside 1 to 6 are ignored; the two margins, 5 and 6, count as the name
// column.
void RecentProjectTable::sortOrderChanged(int newSortColumnId, bool isForwards) {
    if (newSortColumnId < 1 || newSortColumnId > 6) return;
    const int keyColumn = (newSortColumnId == sampleRateColumn || newSortColumnId == tracksColumn ||
                           newSortColumnId == dateColumn)
                              ? newSortColumnId
                              : nameColumn;
    // The keys are taken once: a date read again during the sort could change under it (the
    // file written meanwhile), and a comparison that changes its mind breaks the sort.
    std::vector<std::pair<juce::String, std::unique_ptr<Item>>> keyed;
    keyed.reserve(items.size());
    // Text and item can be taken in the same call: std::move is only a cast, and the pointer
    // leaves the item inside emplace_back, after the text has been made.
    for (auto& item : items) keyed.emplace_back(item->getStringByColumnId(keyColumn), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [isForwards](const auto& a, const auto& b) {
        // Natural comparison puts "Take 2" before "Take 10". Dates sort properly as text because
        // kDateFormat runs from the year down to the second. Equal keys give false in both
        // directions, so such rows keep their previous order.
        const int c = a.first.compareNatural(b.first);
        return isForwards ? c < 0 : c > 0;
    });
    items.clear();
    for (auto& entry : keyed) items.push_back(std::move(entry.second));
    appliedSortColumnId = newSortColumnId;
    appliedSortForwards = isForwards;
    // The selection is held by row number and would otherwise jump to whichever project has moved
    // into that row.
    listBox.deselectAllRows();
    listBox.updateContent();
}

juce::Component* RecentProjectTable::refreshComponentForCell(int rowNumber, int columnId, bool,
                                                             juce::Component* existing) {
    // The list box offers a label for reuse or null. Anything that is not a CellLabel has to be
    // deleted here before another component is returned, and the list box then owns what it gets.
    // Deleting null does nothing.
    auto* cell = dynamic_cast<CellLabel*>(existing);
    if (cell == nullptr) {
        delete existing;
        cell = new CellLabel(*this);
    }
    cell->setRowAndColumn(rowNumber, columnId);
    return cell;
}

// Every row is measured, not just the visible ones. With no rows, or only short texts, the result
// is 32 + 8 = 40.
int RecentProjectTable::getColumnAutoSizeWidth(int columnId) {
    int widest = 32;
    for (const auto& item : items)
        widest = std::max(widest, font.getStringWidth(item->getStringByColumnId(columnId)));
    return widest + 8;
}

void RecentProjectTable::backgroundClicked(const juce::MouseEvent&) { listBox.deselectAllRows(); }

void RecentProjectTable::selectedRowsChanged(int) {
    if (onSelectionChanged) onSelectionChanged();
}

void RecentProjectTable::resized() {
    listBox.setBounds(getLocalBounds());
    juce::TableHeaderComponent& header = listBox.getHeader();
    header.setColumnWidth(leftMarginColumn, 50);
    // The name column takes what the others leave: 900 pixels give 900 - 10 - 430 = 460. At 600
    // the sum is 160, and the column's minimum of 200 applies instead.
    header.setColumnWidth(nameColumn, getWidth() - kScrollBarThickness - kFixedColumnsWidth);
    header.setColumnWidth(sampleRateColumn, 130);
    header.setColumnWidth(tracksColumn, 60);
    header.setColumnWidth(dateColumn, 140);
    header.setColumnWidth(rightMarginColumn, 50);
}

}  // namespace Velna
