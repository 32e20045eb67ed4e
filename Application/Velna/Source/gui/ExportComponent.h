#pragma once
// The export dialog's body: destination folder, tracks, file format and grouping, rate and bit
// depth, the song table, album texts and artwork. Execute checks the choice, writes the edited
// texts back into the project (with an undo point), hands the tracks and songs to the export
// manager, lets it check space, file-size limit and existing files, remembers the folder and
// closes with result 1; the caller then runs the export. One object serves every showing:
// format, grouping and bit depth stay as the user left them. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/controls/ColourCheckBox.h"
#include "gui/controls/ExportSongTable.h"
#include "gui/controls/FileSelectorText.h"
#include "streaming/gui/component/ArtworkComponent.h"

class VelnaDocument;

namespace Velna {

class ExportManager;

class ExportComponent : public juce::Component,
                        public juce::TextEditor::Listener,
                        public juce::Button::Listener,
                        public juce::ComboBox::Listener,
                        public CCloseConfirmer {
public:
    static constexpr int kWidth = 870;
    static constexpr int kHeight = 556;
    static constexpr int kNumTrackButtons = 8;

    // The picture that goes into the exported files' tags: a click chooses a JPEG or PNG file,
    // a dropped one is taken, and the "-" button in the corner (shown while the mouse is over a
    // picture) removes it.
    class EditableArtworkComponent : public ArtworkComponent,
                                     public juce::Button::Listener,
                                     public juce::FileDragAndDropTarget {
    public:
        class RemoveButton : public juce::TextButton {
        public:
            RemoveButton() : juce::TextButton("-") {}
            void mouseExit(const juce::MouseEvent& e) override;
        };

        EditableArtworkComponent();
        ~EditableArtworkComponent() override;

        // Takes the path as the picture when it is one that can go into the tags; otherwise
        // tells why and keeps the current picture. False when refused.
        bool choosePicture(const juce::String& path);
        RemoveButton& getRemoveButton() { return removeButton; }

        void mouseDown(const juce::MouseEvent& e) override;
        void mouseEnter(const juce::MouseEvent& e) override;
        void mouseExit(const juce::MouseEvent& e) override;
        void resized() override;
        void buttonClicked(juce::Button* button) override;
        bool isInterestedInFileDrag(const juce::StringArray& files) override;
        void filesDropped(const juce::StringArray& files, int x, int y) override;
        void fileDragEnter(const juce::StringArray&, int, int) override {}
        void fileDragExit(const juce::StringArray&) override {}

    private:
        RemoveButton removeButton;
    };

    ExportComponent();
    ~ExportComponent() override;

    // Prepares one showing: the project's songs, tracks and rate, the stored folder and the
    // project's album texts and artwork. The rate argument is the caller's copy of the
    // project's rate; the document's own is used.
    void setup(VelnaDocument* document, ExportManager* exportManager, int sampleRate);
    // 1 when Execute succeeded and the export is to run now, else 0.
    int getResult() const { return result; }

    // Closing by the window's close button is always allowed and counts as Cancel.
    bool shouldBeClosed() override;

    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void comboBoxChanged(juce::ComboBox*) override {}
    void parentHierarchyChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The children, for the windows' tests.
    FileSelectorText& getDirectoryField() { return directoryField; }
    ColourCheckBox& getTrackButton(int index) { return *trackButtons[size_t(index)]; }
    juce::ComboBox& getFileFormatBox() { return fileFormatBox; }
    juce::ComboBox& getOutputTypeBox() { return outputTypeBox; }
    juce::ComboBox& getSampleRateBox() { return sampleRateBox; }
    juce::ComboBox& getBitDepthBox() { return bitDepthBox; }
    ExportSongTable& getSongTable() { return songTable; }
    juce::TextEditor& getAlbumEditor() { return albumEditor; }
    juce::TextEditor& getAlbumArtistEditor() { return albumArtistEditor; }
    EditableArtworkComponent& getArtwork() { return artwork; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    juce::TextButton& getExecuteButton() { return executeButton; }

    int result = 0;

private:
    void execute();
    void prepareExportManager();
    bool checkNumOfStereoTrack();
    void checkOKEnable();
    int numChosenTracks();
    // Whether the text names an existing folder this user may write into.
    static bool isWritableFolder(const juce::String& path);
    static juce::String readPrefDestDir();
    static void showMessageBox(const juce::String& title, const juce::String& message);

    juce::DocumentWindow* parentWindow = nullptr;
    VelnaDocument* document = nullptr;
    std::vector<ColourCheckBox*> trackButtons;
    ExportManager* exportManager = nullptr;

    juce::Label directoryLabel;
    FileSelectorText directoryField{true};
    juce::Label trackLabel;
    ColourCheckBox trackButton1{"1"}, trackButton2{"2"}, trackButton3{"3"}, trackButton4{"4"}, trackButton5{"5"},
        trackButton6{"6"}, trackButton7{"7"}, trackButton8{"8"};
    juce::Label fileFormatLabel;
    juce::ComboBox fileFormatBox, outputTypeBox;
    juce::Label formatLabel;
    juce::ComboBox sampleRateBox, bitDepthBox;
    ExportSongTable songTable;
    juce::Label albumLabel;
    juce::TextEditor albumEditor;
    juce::Label albumArtistLabel;
    juce::TextEditor albumArtistEditor;
    EditableArtworkComponent artwork;
    juce::TextButton cancelButton, executeButton;
};

}  // namespace Velna
