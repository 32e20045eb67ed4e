#pragma once
// The launcher's table of recent projects: one row per project of the recent-projects list
// (name, sample rate, number of tracks, date of last change), sortable by every column with the
// framework's natural comparison, one row selectable at a time. The sort column and direction
// are kept in the preferences. A listed file that cannot be read as a project still gets a row
// (its file name, the other cells empty) so that the user sees it is there; it never opens.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class VelnaDocument;

namespace Velna {

class QLRecentComponent;

class RecentProjectTable : public juce::Component, public juce::TableListBoxModel {
public:
    enum ColumnId {
        nameColumn = 1,
        sampleRateColumn = 2,
        tracksColumn = 3,
        dateColumn = 4,
        leftMarginColumn = 5,
        rightMarginColumn = 6,
    };
    static constexpr int kHeaderHeight = 28;
    static constexpr int kRowHeight = 36;
    static constexpr int kScrollBarThickness = 10;
    // Every column but the name's: 50 + 130 + 60 + 140 + 50.
    static constexpr int kFixedColumnsWidth = 430;
    static constexpr const char* kSortColumnKey = "RecentTableSortColumn";
    static constexpr const char* kSortForwardKey = "RecentTableSortForward";
    static constexpr const char* kDateFormat = "%Y-%m-%d %H:%M:%S";

    // One row: the project opened from its path.
    class Item {
    public:
        explicit Item(const juce::String& path);
        virtual ~Item();
        // The cell text; empty for a margin, an unknown column or a file that is no project
        // (which shows its file name only).
        juce::String getStringByColumnId(int columnId) const;
        VelnaDocument* getDocument() const { return document.get(); }
        // Whether the file read as a project (both settings sections present).
        bool isProject() const;

    private:
        std::unique_ptr<VelnaDocument> document;
    };

    class CellLabel : public juce::Label {
    public:
        explicit CellLabel(RecentProjectTable& table);
        void setRowAndColumn(int row, int columnId);
        int getRow() const { return m_row; }
        int getColumnId() const { return m_columnId; }
        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void mouseDoubleClick(const juce::MouseEvent& event) override;

    private:
        RecentProjectTable& m_table;
        int m_row = -1;
        int m_columnId = 0;
    };

    class RecentProjectTableListBox : public juce::TableListBox {
    public:
        using juce::TableListBox::TableListBox;
        // Page Up / Page Down scroll by a page and leave the selection as it is.
        bool keyPressed(const juce::KeyPress& key) override;
    };

    explicit RecentProjectTable(QLRecentComponent* page);
    ~RecentProjectTable() override;

    // Fills the table from the application's recent-projects list, leaving out the given
    // project (the one open in the main window), paths that are no project file names and
    // files that no longer exist; then asks the header for the stored sort order (applied
    // asynchronously by the framework).
    void load(const juce::String& leaveOut);
    // The same from a given list of paths.
    void load(const juce::String& leaveOut, const std::set<juce::String>& paths);

    // The selected row when exactly one is selected, else -1.
    int selectedRow() const;
    // The project file of the single selected row; empty when none is selected.
    juce::String getSelectedPath() const;
    void readPreferences();
    void writePreferences();

    int getNumItems() const { return static_cast<int>(items.size()); }
    const Item* getItem(int row) const;
    int getSortColumnId() const { return sortColumnId; }
    bool getSortForwards() const { return sortForwards; }
    // The order the rows were last sorted in (0: never sorted).
    int getAppliedSortColumnId() const { return appliedSortColumnId; }
    bool getAppliedSortForwards() const { return appliedSortForwards; }
    RecentProjectTableListBox& getListBox() { return listBox; }
    const juce::Font& getFont() const { return font; }

    // What the page is told (its itemSelected and execute); set by the page.
    std::function<void()> onSelectionChanged;
    std::function<void()> onExecute;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                   bool rowIsSelected) override;
    void sortOrderChanged(int newSortColumnId, bool isForwards) override;
    juce::Component* refreshComponentForCell(int rowNumber, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;
    int getColumnAutoSizeWidth(int columnId) override;
    void backgroundClicked(const juce::MouseEvent& event) override;
    void selectedRowsChanged(int lastRowSelected) override;
    // juce::Component
    void resized() override;

private:
    friend class CellLabel;

    juce::Font font;
    RecentProjectTableListBox listBox;
    std::vector<std::unique_ptr<Item>> items;
    QLRecentComponent* page;
    int sortColumnId = nameColumn;
    bool sortForwards = true;
    int appliedSortColumnId = 0;
    bool appliedSortForwards = true;
};

}  // namespace Velna
