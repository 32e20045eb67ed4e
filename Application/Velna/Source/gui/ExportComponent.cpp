/*
 * Gathers the choices for an export, checks them and hands them to the export manager. setup fills
 * the widgets from the document and the stored folder; execute then runs its checks in order, each
 * refusal leaving the dialog open, and calls prepareExportManager between the checks on the input
 * and those that need a prepared manager. Edited titles, album texts and artwork go back into the
 * document at that point, not while they are typed. The outcome is kept in result, which becomes 1
 * only when everything has passed, and the window is hidden rather than destroyed.
 */
#include "gui/ExportComponent.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "JuceUtils.h"
#include "Preference.h"
#include "VelnaDocument.h"
#include "export/ExportManager.h"
#include "file/ArtworkFile.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/LookAndFeel/TrackColour.h"
#include "gui/VelnaDialog.h"
#include "gui/controls/FileChooserSeam.h"

namespace Velna {

namespace {

constexpr const char* kExportDirectoryKey = "ExportDirectory";
// Must stay equal to the id under which the constructor adds the stereo files item, since
// checkNumOfStereoTrack compares the selected id with it.
constexpr int kStereoFilesId = 2;
// Each rate also serves as its own item id in the rate box, so the selected id is the rate itself
// and 0 means that none is selected.
constexpr int kSampleRates[] = {2822400, 5644800, 11289600};

juce::String exportText(const char* key) { return JuceUtils::localizedString(key); }

juce::LookAndFeel& applicationLook() { return LookAndFeels::getInstance()->getApplicationLookAndFeel(); }

// The last parameter carries an underscore because the plain name would hide the function
// applicationLook, which the body calls.
void setupExportLabel(juce::Component& owner, juce::Label& label, const char* name, const char* key, bool applicationLook_) {
    label.setName(name);
    label.setText(name, juce::dontSendNotification);
    label.setText(exportText(key), juce::dontSendNotification);
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    if (applicationLook_) label.setLookAndFeel(&applicationLook());
    owner.addAndMakeVisible(label);
}

void setupSelector(juce::Component& owner, juce::ComboBox& box, const char* name, juce::ComboBox::Listener* listener) {
    box.setName(name);
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable({});
    box.setLookAndFeel(&applicationLook());
    box.addListener(listener);
    owner.addAndMakeVisible(box);
}

// No listener is attached here: the album texts are simply read when the export is prepared,
// unlike the folder path, which is checked on each change.
void setupEditor(juce::Component& owner, juce::TextEditor& editor, const char* name) {
    editor.setName(name);
    editor.setMultiLine(false);
    editor.setReturnKeyStartsNewLine(false);
    editor.setReadOnly(false);
    editor.setScrollbarsShown(true);
    editor.setCaretVisible(true);
    editor.setPopupMenuEnabled(true);
    editor.setText({}, false);
    editor.setLookAndFeel(&applicationLook());
    owner.addAndMakeVisible(editor);
}

void setupExportButton(juce::Component& owner, juce::TextButton& button, const char* name, const char* key,
                 juce::Button::Listener* listener) {
    button.setName(name);
    button.setButtonText(name);
    button.setButtonText(exportText(key));
    button.setLookAndFeel(&applicationLook());
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.addListener(listener);
    owner.addAndMakeVisible(button);
}

// Whether the picture can go into the exported files' tags: a JPEG or PNG file within the
// artwork rule (a regular file of bounded size and sensible dimensions). Only the header is
// looked at; a pipe or a device is refused before anything is read.
bool isEmbeddablePicture(const juce::String& path) {
    std::vector<uint8_t> bytes;
    if (!HighcrestFileUtil::ReadArtworkBytes(path.toWideCharPointer(), bytes)) return false;
    uint32_t width = 0, height = 0;
    return HighcrestFileUtil::GetPictureDimensions(bytes.data(), bytes.size(), width, height) &&
           HighcrestFileUtil::HasAcceptableDimensions(bytes.data(), bytes.size());
}

}  // namespace

// ---- the editable artwork ------------------------------------------------------------------

ExportComponent::EditableArtworkComponent::EditableArtworkComponent() : ArtworkComponent(14.0f) {
    removeButton.setName("RemoveArtwork");
    removeButton.addListener(this);
    // Added without being shown; mouseEnter reveals it, and only while a picture is set.
    addChildComponent(removeButton);
}

ExportComponent::EditableArtworkComponent::~EditableArtworkComponent() { removeButton.removeListener(this); }

// Common path of the file chooser and the drop. The cheap test on the name comes first, so the
// file is opened only if it passes; after a refusal the previous picture stays in place.
bool ExportComponent::EditableArtworkComponent::choosePicture(const juce::String& path) {
    if (!PictureDropTarget::isInterestedInFile(juce::StringArray(path)) || !isEmbeddablePicture(path)) {
        VelnaDialog::Message({}, exportText("ErrMsg_ArtworkNotPicture") + "\n\"" + path + "\"");
        return false;
    }
    setFilePath(path);
    return true;
}

void ExportComponent::EditableArtworkComponent::mouseDown(const juce::MouseEvent&) {
    FileChooserSeam::Request request;
    request.title = "Select image file...";
    request.patterns = "*.jpg;*.jpeg;*.png";
    const std::optional<juce::File> chosen = FileChooserSeam::choose(request);
    if (!chosen) return;
    const juce::String full = chosen->getFullPathName();
    // The precomposed form where it names the same file; a file system that keeps names as
    // they were written may hold the decomposed form only.
    juce::String path = MiscUtil::convertToPrecomposedUnicode(full);
    if (path != full && !juce::File(path).exists()) path = full;
    // choosePicture may show a message, and this component can be gone by the time it returns. The
    // safe pointer then reads null and the button, a member, is not touched.
    juce::Component::SafePointer<juce::Component> self(this);
    choosePicture(path);
    if (self != nullptr) removeButton.setVisible(false);
}

void ExportComponent::EditableArtworkComponent::mouseEnter(const juce::MouseEvent&) {
    // Without a picture there is nothing to remove, so the button stays hidden.
    if (getFilePath().isNotEmpty()) removeButton.setVisible(true);
}

void ExportComponent::EditableArtworkComponent::mouseExit(const juce::MouseEvent& e) {
    // Moving onto the button is no leaving.
    if (removeButton.isVisible() && removeButton.getBounds().contains(e.getEventRelativeTo(this).getPosition()))
        return;
    removeButton.setVisible(false);
}

// When the pointer went from the picture onto the button, the artwork's mouseExit left the button
// visible, so the button has to hide itself when it is left. If the pointer goes back onto the
// picture, the artwork's mouseEnter shows it again.
void ExportComponent::EditableArtworkComponent::RemoveButton::mouseExit(const juce::MouseEvent& e) {
    juce::TextButton::mouseExit(e);
    setVisible(false);
}

void ExportComponent::EditableArtworkComponent::resized() { removeButton.setBounds(getWidth() - 20, 0, 20, 20); }

void ExportComponent::EditableArtworkComponent::buttonClicked(juce::Button* button) {
    if (button != &removeButton) return;
    // Clears the shown path only. The document keeps its artwork path until prepareExportManager
    // stores the empty one.
    setFilePath({});
    removeButton.setVisible(false);
}

bool ExportComponent::EditableArtworkComponent::isInterestedInFileDrag(const juce::StringArray& files) {
    return isEnabled() && PictureDropTarget::isInterestedInFile(files);
}

void ExportComponent::EditableArtworkComponent::filesDropped(const juce::StringArray& files, int, int) {
    // Of several files dropped together only the first is tried; the rest are ignored.
    if (!files.isEmpty()) choosePicture(files[0]);
}

// ---- the dialog ----------------------------------------------------------------------------

ExportComponent::ExportComponent() {
    // Filled before anything else, because the loop below and resized both go through these
    // pointers. Index i stands for the document's track i, while its caption shows i + 1.
    trackButtons = {&trackButton1, &trackButton2, &trackButton3, &trackButton4,
                    &trackButton5, &trackButton6, &trackButton7, &trackButton8};

    setupExportLabel(*this, directoryLabel, "ExportDirectory", "ExportDirectory", true);
    directoryField.setName("directoryField");
    directoryField.getPathEditor().addListener(this);
    addAndMakeVisible(directoryField);

    setupExportLabel(*this, trackLabel, "ExportTrack", "ExportTrack", true);
    for (int i = 0; i < kNumTrackButtons; ++i) {
        ColourCheckBox& box = *trackButtons[size_t(i)];
        box.setButtonText(juce::String(i + 1));
        box.setComponentID("track" + juce::String(i + 1));
        box.setColour(TrackColour::smColourValue[i], 0xff232323, 0xff000000, 0xffb3b3b3);
        box.setLookAndFeel(&applicationLook());
        box.addListener(this);
        addAndMakeVisible(box);
    }

    setupExportLabel(*this, fileFormatLabel, "FileFormat", "FileFormat", true);
    setupSelector(*this, fileFormatBox, "fileFormatBox", this);
    // The ids are the values of ExportManager::OutputFormat plus one, as a combo box reserves id 0
    // for no selection. The output types below follow the same rule, and prepareExportManager
    // subtracts the one again, so a new item must keep to it.
    fileFormatBox.addItem("DSDIFF", 1);
    fileFormatBox.addItem("DSF", 2);
    fileFormatBox.addItem("WSD", 3);
    fileFormatBox.setSelectedId(1, juce::dontSendNotification);
    setupSelector(*this, outputTypeBox, "outputTypeBox", this);
    outputTypeBox.addItem(exportText("MultipleMonauralFiles"), 1);
    outputTypeBox.addItem(exportText("MultipleStereoFiles"), 2);
    outputTypeBox.addItem(exportText("MultipleChannelFile"), 3);
    outputTypeBox.setSelectedId(kStereoFilesId, juce::dontSendNotification);

    setupExportLabel(*this, formatLabel, "Format", "Format", false);
    setupSelector(*this, sampleRateBox, "sampleRateBox", this);
    for (const int rate : kSampleRates) sampleRateBox.addItem(JuceUtils::sampleRateString(rate, true), rate);
    sampleRateBox.setSelectedId(kSampleRates[0], juce::dontSendNotification);
    setupSelector(*this, bitDepthBox, "bitDepthBox", this);
    bitDepthBox.addItem("1 bit", 1);
    bitDepthBox.setSelectedId(1, juce::dontSendNotification);

    songTable.setName("songTable");
    addAndMakeVisible(songTable);

    setupExportLabel(*this, albumLabel, "Album", "Album", false);
    setupEditor(*this, albumEditor, "albumEditor");
    setupExportLabel(*this, albumArtistLabel, "AlbumArtist", "AlbumArtist", false);
    setupEditor(*this, albumArtistEditor, "albumArtistEditor");

    artwork.setName("artwork");
    addAndMakeVisible(artwork);

    setupExportButton(*this, cancelButton, "Cancel", "Cancel", this);
    setupExportButton(*this, executeButton, "Execute", "Execute", this);

    // Comes last because setting the size calls resized, which places the children and needs the
    // track pointers.
    setSize(kWidth, kHeight);
}

ExportComponent::~ExportComponent() {
    directoryField.getPathEditor().removeListener(this);
    // Covers every child at once, including those that never received the shared look-and-feel,
    // for which clearing it has no effect.
    for (juce::Component* c : getChildren()) c->setLookAndFeel(nullptr);
}

void ExportComponent::setup(VelnaDocument* doc, ExportManager* manager, int /*sampleRate*/) {
    songTable.load(doc);
    document = doc;
    exportManager = manager;
    result = 0;

    const int tracks = doc != nullptr ? doc->getNumberOfTracks() : 0;
    for (int i = 0; i < kNumTrackButtons; ++i) {
        // Boxes beyond the project's track count are hidden but still switched on, so code that
        // reads them must test visibility as well as the toggle state.
        trackButtons[size_t(i)]->setVisible(i < tracks);
        trackButtons[size_t(i)]->setToggleState(true, juce::dontSendNotification);
    }
    // An item of the project's rate, or none.
    sampleRateBox.setSelectedId(doc != nullptr ? doc->getAudioDeviceFS() : 0, juce::dontSendNotification);
    // Set without notification, so a stored folder that cannot be written brings up no message on
    // opening. It only disables Execute, through the explicit checkOKEnable at the end.
    directoryField.getPathEditor().setText(readPrefDestDir(), false);

    artwork.setFilePath(doc != nullptr ? doc->getExportArtworkPath() : juce::String());
    albumEditor.setText(doc != nullptr ? doc->getExportAlbum() : juce::String(), false);
    albumArtistEditor.setText(doc != nullptr ? doc->getExportAlbumArtist() : juce::String(), false);
    checkOKEnable();
}

bool ExportComponent::shouldBeClosed() {
    // The close button is a Cancel, also after an earlier showing's Execute.
    result = 0;
    return true;
}

void ExportComponent::buttonClicked(juce::Button* button) {
    if (button == &cancelButton) {
        result = 0;
        // The window is only hidden, so the same component can be set up and shown again. Without
        // a parent window just the result changes.
        if (parentWindow != nullptr) parentWindow->setVisible(false);
    } else if (button == &executeButton) {
        execute();
    }
    // The track boxes toggle themselves; they are read at Execute.
}

void ExportComponent::textEditorTextChanged(juce::TextEditor& editor) {
    if (&editor != &directoryField.getPathEditor()) return;
    if (!isWritableFolder(editor.getText())) showMessageBox({}, exportText("Message_DirNotHaveWriteAccess"));
    checkOKEnable();
}

void ExportComponent::parentHierarchyChanged() {
    // Follows each change of parent and becomes null when the component is taken out or sits in
    // something other than a document window; both users of the pointer test for that.
    parentWindow = dynamic_cast<juce::DocumentWindow*>(getParentComponent());
}

void ExportComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void ExportComponent::resized() {
    // The layout is in fixed pixels for the size set in the constructor and does not adapt to
    // another. The track boxes stand 50 apart, from x = 270 for the first to 620 for the eighth.
    directoryLabel.setBounds(56, 8, 190, 24);
    directoryField.setBounds(270, 8, 538, 24);
    trackLabel.setBounds(56, 48, 190, 24);
    for (int i = 0; i < kNumTrackButtons; ++i) trackButtons[size_t(i)]->setBounds(270 + 50 * i, 48, 32, 32);
    fileFormatLabel.setBounds(56, 94, 190, 24);
    fileFormatBox.setBounds(270, 94, 178, 24);
    outputTypeBox.setBounds(470, 94, 338, 24);
    formatLabel.setBounds(56, 134, 190, 24);
    sampleRateBox.setBounds(270, 134, 178, 24);
    bitDepthBox.setBounds(470, 134, 100, 24);
    songTable.setBounds(0, 174, 870, 244);
    albumLabel.setBounds(254, 426, 160, 24);
    albumEditor.setBounds(248, 454, 250, 24);
    albumArtistLabel.setBounds(522, 426, 160, 24);
    albumArtistEditor.setBounds(516, 454, 250, 24);
    artwork.setBounds(56, 435, 108, 108);
    cancelButton.setBounds(433, 520, 190, 24);
    executeButton.setBounds(657, 520, 190, 24);
}

int ExportComponent::numChosenTracks() {
    int n = 0;
    // In a project of two tracks the six hidden boxes are still switched on, so without the
    // visibility test the count would be 8 instead of 2.
    for (ColourCheckBox* box : trackButtons) n += box->isVisible() && box->getToggleState() ? 1 : 0;
    return n;
}

// The checks that need only the widgets come first, so a refusal there leaves the document and the
// manager untouched.
void ExportComponent::execute() {
    if (document == nullptr || exportManager == nullptr) return;
    if (numChosenTracks() == 0) {
        showMessageBox({}, exportText("ErrMsg_OutputTrackIsNotSelected"));
        return;
    }
    bool anySong = false;
    for (int row = 0; row < songTable.getNumRows() && !anySong; ++row)
        anySong = songTable.getSong(row) != nullptr && songTable.getSong(row)->isSelected();
    if (!anySong) {
        showMessageBox({}, exportText("ErrMsg_OutputSongIsNotSelected"));
        return;
    }
    if (!checkNumOfStereoTrack()) {
        showMessageBox({}, exportText("ErrMsg_CantExportStereo"));
        return;
    }
    // A project whose rate is none of the export rates leaves the rate box empty: an export
    // at no rate is refused rather than handed on.
    if (sampleRateBox.getSelectedId() <= 0) {
        showMessageBox({}, exportText("ErrMsg_OutputRateIsNotSelected"));
        return;
    }
    // The folder may have gone, or become unwritable, since it was chosen: say so rather than
    // let the space check report a full disk for a folder that is not there.
    if (!isWritableFolder(directoryField.getPathEditor().getText())) {
        showMessageBox({}, exportText("Message_DirNotHaveWriteAccess"));
        checkOKEnable();
        return;
    }

    // From here on the document holds the edited texts, even if one of the checks below refuses
    // the export. The space and overwrite checks come after it because they work on what the
    // manager has been given.
    prepareExportManager();

    bool spaceOk = true, fileSystemOk = true;
    if (!exportManager->checkStorageSpace(&spaceOk, &fileSystemOk)) {
        // The file size limit is looked at first, so its message is the one shown when both flags
        // are false.
        if (!fileSystemOk)
            VelnaDialog::Message(exportText("ErrMsgTitle_UnableExecExport"), exportText("ErrMsg_FileSizeExceededExpt"));
        else if (!spaceOk)
            VelnaDialog::Message(exportText("ErrMsgTitle_UnableExecExport"), exportText("ErrMsg_InsufficientDiskSpage"));
        return;
    }
    // A false answer returns to the open dialog without a message from here, so another folder or
    // selection can be tried.
    if (!exportManager->checkOverwrite()) return;

    // The folder is remembered only once the checks have passed; one that was tried and then
    // cancelled does not replace the stored one.
    if (Preference* preference = Preference::GetInstance())
        preference->writeString(kExportDirectoryKey, directoryField.getPathEditor().getText());
    result = 1;
    if (parentWindow != nullptr) parentWindow->setVisible(false);
}

bool ExportComponent::checkNumOfStereoTrack() {
    if (outputTypeBox.getSelectedId() != kStereoFilesId) return true;
    // Stereo files take the tracks in pairs: 4 chosen tracks pass, 3 are refused. Zero would pass
    // too, but execute has already turned that away.
    return numChosenTracks() % 2 == 0;
}

// Relies on execute having checked that document and exportManager are set. The input object is
// filled step by step and handed to the manager in the final call; it is not released here.
void ExportComponent::prepareExportManager() {
    ExportManager::InputSong* input = ExportManager::newInputSong();
    for (int i = 0; i < kNumTrackButtons; ++i)
        if (trackButtons[size_t(i)]->isVisible() && trackButtons[size_t(i)]->getToggleState())
            input->pushTrack(i, document->getTrackFullpath(i));

    const juce::String album = albumEditor.getText();
    const juce::String albumArtist = albumArtistEditor.getText();
    const juce::String artworkPath = artwork.getFilePath();
    document->setExportArtworkPath(artworkPath);
    document->setExportAlbum(album);
    document->setExportAlbumArtist(albumArtist);

    const int rate = document->getAudioDeviceFS();
    // Guards the divisions by the rate below; without a valid document or a rate the fades are
    // passed as 0 seconds.
    const bool timed = document->isValid() && rate != 0;
    const int n = songTable.getNumRows();
    for (int j = 0; j < n; ++j) {
        const ExportSongTable::IExportSong* song = songTable.getSong(j);
        // Stands before the selection test on purpose of effect: titles and artists edited in
        // unselected rows are stored in the document as well.
        document->setSongAttribute(j, song->getTitle(), song->getArtist());
        if (!song->isSelected()) continue;

        juce::String trackNumberText;
        // Negative numbers mean not given: 3 and 12 make "3/12", 3 with a negative total makes
        // "3", and without a number the text stays empty whatever the total is.
        if (song->getTrackNumberNum() >= 0) {
            trackNumberText = juce::String(song->getTrackNumberNum());
            if (song->getTrackNumberDenom() >= 0) trackNumberText << "/" << song->getTrackNumberDenom();
        }
        // Tells whether the row directly below is exported too. With songs 1, 2 and 4 selected it
        // is true for song 1 and false for 2 and 4.
        const bool nextSelected = j + 1 < n && songTable.getSong(j + 1)->isSelected();
        // The fade-in belongs to the first row of the table and the fade-out to the last, not to
        // the first and last selected ones. Lengths are cut to whole samples and then turned into
        // seconds: 5644800.7 at 2822400 gives 2.0.
        const double fadeInSeconds = j == 0 && timed ? std::floor(document->getFadeInLength()) / rate : 0.0;
        const double fadeOutSeconds = j == n - 1 && timed ? std::floor(document->getFadeOutLength()) / rate : 0.0;
        // The mark number is the row plus one, so it keeps its gaps: selecting songs 1 and 3 gives
        // marks 1 and 3. Negative sample positions are raised to 0 first, since the unsigned cast
        // would turn them into huge values.
        input->pushMark(j + 1, song->getTitle(), song->getArtist(), album, albumArtist, trackNumberText, artworkPath,
                        uint64_t(std::max<juce::int64>(0, song->getBeginSample())),
                        uint64_t(std::max<juce::int64>(0, song->getEndSample())), fadeInSeconds, fadeOutSeconds,
                        nextSelected);
    }
    // Set once after all the writes above, not once for each song.
    document->makeUndoPoint();

    // The project's rate and the chosen output rate are passed separately and may differ. Format
    // and type ids lose their offset here, so DSF with id 2 becomes 1, while the rate and bit
    // depth ids are already the values.
    exportManager->prepare(input, rate, directoryField.getPathEditor().getText(),
                           ExportManager::OutputFormat(fileFormatBox.getSelectedId() - 1),
                           ExportManager::OutputType(outputTypeBox.getSelectedId() - 1), sampleRateBox.getSelectedId(),
                           bitDepthBox.getSelectedId(), document->getGainValue());
}

void ExportComponent::checkOKEnable() {
    // Looks at the folder alone; missing tracks, songs or a missing rate are reported by execute
    // when the button is pressed.
    executeButton.setEnabled(isWritableFolder(directoryField.getPathEditor().getText()));
}

bool ExportComponent::isWritableFolder(const juce::String& path) {
    // Comes before the File is built, as juce::File expects an absolute path. An empty or
    // half-typed relative path therefore simply counts as not writable.
    if (!juce::File::isAbsolutePath(path)) return false;
    const juce::File folder(path);
    return folder.isDirectory() && folder.hasWriteAccess();
}

juce::String ExportComponent::readPrefDestDir() {
    juce::String folder;
    if (Preference* preference = Preference::GetInstance()) folder = preference->readString(kExportDirectoryKey, {});
    // A stored folder that has since been removed is passed over in favour of the defaults below.
    // Write access is not tested here; setup leaves that to checkOKEnable.
    if (folder.isNotEmpty() && juce::File::isAbsolutePath(folder) && juce::File(folder).isDirectory()) return folder;
    const juce::File documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    // A desktop without a documents folder offers the home folder.
    if (!documents.isDirectory()) return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    return documents.getFullPathName();
}

void ExportComponent::showMessageBox(const juce::String& title, const juce::String& message) {
    // The stock message box: an OK box on a light window without title bar, Escape closes.
    VelnaDialog::Message(title, message);
}

}  // namespace Velna
