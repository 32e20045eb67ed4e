#pragma once
// The export dialog's table of songs: one row per song of the project. The row selection is
// the choice of songs to export; title, artist and track number with its total are edited in
// place, and the keyboard moves the editing from cell to cell through the whole table. The
// table keeps its edits in its own records until the next load; the export dialog reads them.
// Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

class VelnaDocument;

namespace Velna {

class ExportSongTable : public juce::Component, public juce::TableListBoxModel {
public:
    // Column ids; 5 and 6 address the two halves of the track-number cell (column 4).
    enum ColumnId {
        songNumColumn = 1,
        titleColumn = 2,
        artistColumn = 3,
        trackNumColumn = 4,
        trackNumberNumCell = 5,
        trackNumberDenomCell = 6,
        durationColumn = 7,
        leftPaddingColumn = 8,
        middlePaddingColumn = 9,
        rightPaddingColumn = 10,
    };
    static constexpr int kFixedColumnsWidth = 499;
    static constexpr int kRowHeight = 36;
    static constexpr int kHeaderHeight = 28;
    static constexpr int kScrollBarThickness = 10;

    class IExportSong {
    public:
        virtual ~IExportSong() = default;
        virtual bool isSelected() const = 0;
        virtual const juce::String& getTitle() const = 0;
        virtual const juce::String& getArtist() const = 0;
        virtual int getTrackNumberNum() const = 0;    // -1: none
        virtual int getTrackNumberDenom() const = 0;  // -1: none
        virtual juce::int64 getBeginSample() const = 0;
        virtual juce::int64 getEndSample() const = 0;
    };

    class ExportSong : public IExportSong {
    public:
        bool isSelected() const override { return selected; }
        const juce::String& getTitle() const override { return title; }
        const juce::String& getArtist() const override { return artist; }
        int getTrackNumberNum() const override { return trackNumberNum; }
        int getTrackNumberDenom() const override { return trackNumberDenom; }
        juce::int64 getBeginSample() const override { return beginSample; }
        juce::int64 getEndSample() const override { return endSample; }

        bool selected = true;
        juce::String title, artist;
        int trackNumberNum = -1, trackNumberDenom = -1;
        juce::int64 beginSample = 0, endSample = 0;
        double durationSeconds = 0.0;
    };

    class ExportTableListBox : public juce::TableListBox {
    public:
        using juce::TableListBox::TableListBox;
        bool keyPressed(const juce::KeyPress& key) override;
    };

    class ICell {
    public:
        explicit ICell(ExportSongTable* table) : songTable(table) {}
        virtual ~ICell() = default;
        virtual void setRowAndColumn(int row, int columnId) = 0;
        virtual bool clickSelected() = 0;
        bool includedSelectedRow() const { return songTable != nullptr && songTable->includedSelectedRow(row); }
        int getRow() const { return row; }
        int getColumnId() const { return columnId; }

    protected:
        ExportSongTable* songTable;
        int row = -1;
        int columnId = 0;
    };

    class CellLabel : public juce::Label, public ICell {
    public:
        explicit CellLabel(ExportSongTable* table);
        void setRowAndColumn(int row, int columnId) override;
        bool clickSelected() override { return false; }
        void textWasEdited() override;
        void paint(juce::Graphics& g) override;
    };

    class SongNumCellLabel : public CellLabel {
    public:
        using CellLabel::CellLabel;
        // The selection square, centred in the cell.
        juce::Rectangle<int> squareBounds() const;
        void paint(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& e) override;
    };

    class PaddingCellLabel : public CellLabel {
    public:
        using CellLabel::CellLabel;
        void paint(juce::Graphics& g) override;
    };

    class EditableTextCellLabel : public CellLabel {
    public:
        class CellTextEditor : public juce::TextEditor {
        public:
            explicit CellTextEditor(EditableTextCellLabel& label) : m_label(label) {}
            bool keyPressed(const juce::KeyPress& key) override;

        private:
            EditableTextCellLabel& m_label;
        };

        using CellLabel::CellLabel;
        void setRowAndColumn(int row, int columnId) override;
        // Opens the editor when the cell can be edited.
        bool clickSelected() override;
        bool isCellEditable() const { return editable; }
        void mouseDown(const juce::MouseEvent& e) override;
        void resized() override;
        void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

    protected:
        juce::TextEditor* createEditorComponent() override;
        void editorShown(juce::TextEditor* editor) override;

    private:
        friend class CellTextEditor;
        bool editable = false;
        std::unique_ptr<std::pair<int, int>> pendingTarget;  // row, column
    };

    class TrackNumCellComponent : public juce::Component, public ICell {
    public:
        explicit TrackNumCellComponent(ExportSongTable* table);
        void setRowAndColumn(int row, int columnId) override;
        bool clickSelected() override { return false; }
        void resized() override;
        EditableTextCellLabel& getNumerator() { return numerator; }
        EditableTextCellLabel& getDenominator() { return denominator; }

    private:
        EditableTextCellLabel numerator, denominator;
        juce::Label slash;
    };

    ExportSongTable();
    ~ExportSongTable() override;

    // Replaces every row with the songs of the document (none without a document or with fewer
    // than two song markers); every row starts selected.
    void load(VelnaDocument* document);

    int getNumRows() override;
    const IExportSong* getSong(int row) const;
    juce::String getText(int columnId, int row) const;
    void setText(int columnId, int row, const juce::String& text);
    bool includedSelectedRow(int row) const;
    // Opens the editor of another cell, wrapping past either end of the rows and columns.
    void selectSiblingEditableText(int row, int columnId);
    ExportTableListBox& getListBox() { return listBox; }

    void paintRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell(juce::Graphics& g, int rowNumber, int columnId, int width, int height,
                   bool rowIsSelected) override;
    juce::Component* refreshComponentForCell(int rowNumber, int columnId, bool isRowSelected,
                                             juce::Component* existingComponentToUpdate) override;
    void backgroundClicked(const juce::MouseEvent& e) override;
    void selectedRowsChanged(int lastRowSelected) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

private:
    ExportTableListBox listBox;
    std::vector<std::unique_ptr<ExportSong>> songs;
};

}  // namespace Velna
