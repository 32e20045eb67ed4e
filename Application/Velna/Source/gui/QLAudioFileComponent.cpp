/*
 * Takes a DSD audio file the user picks and makes a saved project of it. A new path in the file
 * field reaches textEditorTextChanged, which tries to open the file through openSource; m_reader
 * is non-null only while the last chosen file was accepted, and both the shown values and the OK
 * button follow from it. Changes to the project name, the device or the working directory lead
 * back to checkOKEnable. newDocument does the conversion: it hands the path to an encoder, saves
 * the result and passes the document to the caller, or returns null when no project was made.
 */
#include "gui/QLAudioFileComponent.h"

#include <string>

#include "AudioFileReadBase.h"
#include "DsdFileReadBase.h"
#include "FileSystemInfo.h"
#include "HighcrestFileUtil.h"
#include "JuceUtils.h"
#include "VelnaDocument.h"
#include "export/VelnaEncoder.h"
#include "gui/QLNewComponent.h"
#include "gui/QuickLauncherComponent.h"
#include "gui/VelnaDialog.h"

namespace Velna {

namespace {

juce::String qlAudioFileText(const char* key) { return JuceUtils::localizedString(key); }

// 64 times 44100 Hz, the rate of DSD64; openSource refuses a file below it.
constexpr int kLowestDsdRate = 2822400;

void setupQlAudioFileLabel(juce::Label& label, float height, juce::Colour colour) {
    label.setFont(juce::Font(height));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, colour);
}

void tellUnableToCreate(const juce::String& message) { VelnaDialog::Message(qlAudioFileText("ErrMsgTitle_UnableCreateProject"), message); }

}  // namespace

QLAudioFileComponent::QLAudioFileComponent(QuickLauncherComponent* launcher)
    : m_launcher(launcher),
      m_panel(this),
      m_title("title"),
      m_fileLabel("file"),
      m_rateValue("lRate", "[FS]"),
      m_tracksValue("lNumTracks", "[NoT]") {
    // Added before the rate and track values: resized places those inside the panel's area, and
    // later children are drawn over earlier ones.
    addAndMakeVisible(m_panel);
    m_title.setText("Create a new project for editing/playback from the existing audio file.",
                    juce::dontSendNotification);
    setupQlAudioFileLabel(m_title, 12.0f, juce::Colour(0xff999999));
    addAndMakeVisible(m_title);
    m_fileLabel.setText("Audio File", juce::dontSendNotification);
    setupQlAudioFileLabel(m_fileLabel, 15.0f, juce::Colours::white);
    addAndMakeVisible(m_fileLabel);
    addAndMakeVisible(m_fileField);
    addAndMakeVisible(m_rateValue);
    addAndMakeVisible(m_tracksValue);

    // The file decides the rate and the track count.
    for (juce::ComboBox* box : {&m_panel.getSampleRateBox(), &m_panel.getNumberOfTracksBox()}) {
        box->setEnabled(false);
        box->setVisible(false);
    }
    // Both editors report to the same textEditorTextChanged, which tells them apart by address.
    m_panel.projectNameEditor.addListener(this);
    m_fileField.getPathEditor().addListener(this);
    m_rateValue.setEnabled(false);
    m_tracksValue.setEnabled(false);
    // No reader exists yet, so this call starts the page with blank rate and track values.
    audioSettingUIChanged(&m_panel);

    setSize(kWidth, kHeight);
    m_title.setText(qlAudioFileText("QL_Tab1_Title"), juce::dontSendNotification);
    m_fileLabel.setText(qlAudioFileText("QL_Tab1_AudioFile"), juce::dontSendNotification);
}

// The panel and the file field are members and still exist while this body runs, so both
// registrations can be undone here.
QLAudioFileComponent::~QLAudioFileComponent() {
    m_panel.projectNameEditor.removeListener(this);
    m_fileField.getPathEditor().removeListener(this);
}

// Cuts at the last slash and then at the last dot, so "/Music/take.01.dsf" gives "take.01". A path
// without a slash is used whole, and a file named just ".dsf" gives an empty name.
juce::String QLAudioFileComponent::nameFromPath(const juce::String& path) {
    juce::String name = path.fromLastOccurrenceOf("/", false, false);
    if (name.containsChar('.')) name = name.upToLastOccurrenceOf(".", false, false);
    return name.trim();
}

// Each test runs only while the earlier ones have passed, so the first failure decides and OK is
// switched off. Called after every event that can change one of the answers.
void QLAudioFileComponent::checkOKEnable() {
    if (m_launcher == nullptr) return;
    AudioSetting* setting = m_panel.getAudioSetting();
    bool enable = m_reader != nullptr;
    if (enable) enable = setting != nullptr && setting->isDeviceAvailable();
    // The setting can be used here because the test above turned enable off for a null one. The
    // project runs at the file's rate, so a 5644800 Hz file keeps OK off on a device that lists
    // only 2822400.
    if (enable) enable = setting->getAudioDeviceAvailableFS().contains(int(m_reader->GetSampleRate()));
    // Not only "not empty": a name of blanks or dots would make no folder of its own.
    if (enable) enable = QLNewComponent::isUsableProjectName(m_panel.projectNameEditor.getText());
    if (enable) enable = m_fileField.getPathEditor().getText().isNotEmpty();
    if (enable) enable = juce::File(m_panel.getWorkingDirectory()).hasWriteAccess();
    m_launcher->enableOKButton(enable);
}

void QLAudioFileComponent::textEditorTextChanged(juce::TextEditor& editor) {
    if (&editor == &m_panel.projectNameEditor) {
        checkOKEnable();
        return;
    }
    if (&editor != &m_fileField.getPathEditor()) return;
    const juce::String path = m_fileField.getPath();
    // A name already typed is kept. The false argument suppresses the change message, which is not
    // needed because checkOKEnable runs below anyway.
    if (m_panel.projectNameEditor.getText().isEmpty())
        m_panel.projectNameEditor.setText(nameFromPath(path), false);
    openSource(path);
    if (m_reader != nullptr) {
        // The panel is asked for the file's rate before OK is judged, since that judgement depends
        // on the device's state.
        m_panel.changeSampleRate(int(m_reader->GetSampleRate()));
        reloadParamFromAudioFile(m_reader.get());
    } else {
        reloadParamFromAudioSetting(&m_panel);
    }
    checkOKEnable();
    // Raised last, when the reader, the shown values and the OK state are settled, and for a
    // refused file as well.
    ++m_sourceChoices;
}

// The previous reader is dropped first and the new one is stored only after the last test, so each
// early return leaves m_reader null and OK cannot go on for a file chosen earlier. A refused
// reader is freed with the local pointer.
void QLAudioFileComponent::openSource(const juce::String& path) {
    m_reader.reset();
    std::unique_ptr<CAudioFileReadBase> reader(
        HighcrestFileUtil::CreateAudioFileReadObject(std::wstring(path.toWideCharPointer()), true));
    if (reader == nullptr) {
        tellUnableToCreate(qlAudioFileText("ErrMsg_ImportCannotOpen").replace("%1", path));
        return;
    }
    // Only DSD becomes the tracks of a project, one track per channel.
    const bool dsd = dynamic_cast<CDsdFileReadBase*>(reader.get()) != nullptr && reader->GetSampleRate() >= kLowestDsdRate;
    // Both the reader's class and the rate count: a reader of another class and a DSD reader below
    // 2822400 Hz get the same refusal.
    if (!dsd) {
        tellUnableToCreate(qlAudioFileText("ErrMsg_ImportNotDsd").replace("%1", path));
        return;
    }
    const int channels = reader->GetNumChannels();
    // Accepts 1 to 8 channels; with 0 or 9 the user is told the path and the count.
    if (channels < 1 || channels > kMaxTracks) {
        tellUnableToCreate(
            qlAudioFileText("ErrMsg_ImportChannels").replace("%1", path).replace("%2", juce::String(channels)));
        return;
    }
    m_reader = std::move(reader);
}

// A null reader leaves the shown text as it is; blanking is the job of
// reloadParamFromAudioSetting.
void QLAudioFileComponent::reloadParamFromAudioFile(CAudioFileReadBase* reader) {
    if (reader == nullptr) return;
    m_rateValue.getLabel().setText(JuceUtils::sampleRateString(int(reader->GetSampleRate()), true),
                                   juce::dontSendNotification);
    m_tracksValue.getLabel().setText(JuceUtils::numTrackString(reader->GetNumChannels(), true),
                                     juce::dontSendNotification);
}

void QLAudioFileComponent::reloadParamFromAudioSetting(AudioSettingSlaveComponent*) {
    m_rateValue.getLabel().setText({}, juce::dontSendNotification);
    m_tracksValue.getLabel().setText({}, juce::dontSendNotification);
}

// The folder is read again first because checkOKEnable tests whether it can be written to.
void QLAudioFileComponent::tabSelected() {
    m_panel.readWorkingDirectory();
    checkOKEnable();
}

// The pages share the launcher's single OK button, so a page that is not showing must leave it
// alone. The rate and track values belong to this page and are refreshed either way.
void QLAudioFileComponent::audioSettingUIChanged(AudioSettingSlaveComponent* panel) {
    if (m_launcher != nullptr && m_launcher->getCurrentPageIndex() == QuickLauncherComponent::kAudioFilePage)
        checkOKEnable();
    if (m_reader != nullptr)
        reloadParamFromAudioFile(m_reader.get());
    else
        reloadParamFromAudioSetting(panel);
}

// The file-size message is only a warning and does not affect OK; a folder without write access
// also turns OK off through checkOKEnable. Both messages can appear for one folder.
void QLAudioFileComponent::workingDirectoryChanged(AudioSettingSlaveComponent*) {
    const juce::String folder = m_panel.getWorkingDirectory();
    FileSystemInfo info(folder.toRawUTF8());
    if (info.m_isMsdos) VelnaDialog::Message({}, qlAudioFileText("Message_FileSizeLimitedImpt"));
    if (!juce::File(folder).hasWriteAccess()) VelnaDialog::Message({}, qlAudioFileText("Message_DirNotHaveWriteAccess"));
    checkOKEnable();
}

bool QLAudioFileComponent::setupAudioSetting(AudioSetting* setting, int fixedRate) {
    return m_panel.setupAudioSetting(setting, fixedRate);
}

// The caller owns the returned document. Null means no project was made, whether through a
// refusal, an error or a cancelled conversion.
VelnaDocument* QLAudioFileComponent::newDocument() {
    const juce::String path = m_fileField.getPath();
    const juce::String folder = m_panel.getWorkingDirectory();
    const juce::String name = m_panel.projectNameEditor.getText().trim();
    // Without a file that opened there is nothing to convert (OK is off then).
    if (m_reader == nullptr || path.isEmpty() || !QLNewComponent::isUsableProjectName(name)) return nullptr;
    AudioSetting* setting = m_panel.getAudioSetting();
    const juce::String deviceName = setting != nullptr ? setting->getAudioDeviceName() : juce::String();
    const int bufferSize = setting != nullptr ? setting->getAudioDeviceBufferSize() : 0;

    // The encoder gets the path rather than m_reader, so whether the file can be read is tested
    // again just below.
    VelnaEncoder encoder(path, folder, name, deviceName, bufferSize);
    if (!encoder.hasReader() || !encoder.hasDocument()) {
        // The file changed since it was chosen; a refused folder has told the user already.
        if (encoder.getError().isNotEmpty()) tellUnableToCreate(encoder.getError());
        return nullptr;
    }
    bool spaceOk = false, sizeOk = false;
    // Asked before exec, so that a conversion that cannot fit is not started.
    if (!encoder.checkStorageSpace(&spaceOk, &sizeOk)) {
        // The file-system limit cannot be helped by freeing space: it is named first.
        tellUnableToCreate(qlAudioFileText(!sizeOk ? "ErrMsg_FileSizeExceededExpt" : "ErrMsg_InsufficientDiskSpage"));
        return nullptr;
    }
    // Held in a unique_ptr from here on, so a failed save below frees the document.
    std::unique_ptr<VelnaDocument> document(encoder.exec());
    if (document == nullptr) {
        // A cancelled conversion ends without a message, since the user asked for it.
        if (!encoder.wasCancelled() && encoder.getError().isNotEmpty()) tellUnableToCreate(encoder.getError());
        return nullptr;
    }
    document->setRecorded();
    if (!document->save()) {
        // A project that is not on disk would be lost at the first close: none is made.
        tellUnableToCreate(qlAudioFileText("ErrMsg_CantCreateFile") + "\n" + document->getFullPath());
        return nullptr;
    }
    return document.release();
}

void QLAudioFileComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void QLAudioFileComponent::resized() {
    m_title.setBounds(24, 16, 656, 24);
    m_fileLabel.setBounds(24, 56, 128, 24);
    m_fileField.setBounds(160, 56, 480, 24);
    m_panel.setBounds(16, 88, 632, 240);
    // This row and the next lie within the panel's bounds (y 88 to 328), in place of its hidden
    // rate and track boxes.
    m_rateValue.setBounds(160, 256, 480, 24);
    m_tracksValue.setBounds(160, 296, 480, 24);
}

}  // namespace Velna
