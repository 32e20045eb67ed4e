/*
 * Makes an empty project for recording from the name, folder, device and track count on the
 * settings panel. Typing a name, changing the device or folder and showing the page all end in
 * checkOKEnable, which switches the launcher's OK button. newDocument tests the name again, adds
 * checks the button does not cover, such as the length of the name, and passes the finished
 * document to the caller, or returns null when a check fails. The name test is static because the
 * audio file page uses it too.
 */
#include "gui/QLNewComponent.h"

#include "FileSystemInfo.h"
#include "JuceUtils.h"
#include "VelnaDocument.h"
#include "gui/QuickLauncherComponent.h"
#include "gui/VelnaDialog.h"

namespace Velna {

namespace {

juce::String text(const char* key) { return JuceUtils::localizedString(key); }

// From this rate up newDocument makes a DSD project, below it a PCM one; it is also the rate used
// when there is no setting.
constexpr int kLowestDsdRate = 2822400;
constexpr size_t kQlNewMaxFileNameBytes = 255;
// Nine bytes allow for a track number of one digit, which leaves 246 bytes for the project name.
constexpr size_t kLongestSuffixBytes = 9;  // "_7.wvform"

}  // namespace

QLNewComponent::QLNewComponent(QuickLauncherComponent* launcher)
    : m_launcher(launcher), m_panel(this), m_title("title") {
    addAndMakeVisible(m_panel);
    m_title.setText("Create a new project for recording.", juce::dontSendNotification);
    m_title.setFont(juce::Font(12.0f));
    m_title.setJustificationType(juce::Justification::centredLeft);
    m_title.setEditable(false, false, false);
    m_title.setColour(juce::Label::textColourId, juce::Colour(0xff999999));
    addAndMakeVisible(m_title);

    m_panel.projectNameEditor.setText("New Project", true);
    m_panel.projectNameEditor.addListener(this);
    // With the default name selected, the first key typed replaces it.
    m_panel.projectNameEditor.selectAll();
    m_panel.projectNameEditor.setWantsKeyboardFocus(true);
    // The asynchronous notification reaches the box's listeners from the message loop, after this
    // constructor has returned.
    m_panel.getNumberOfTracksBox().setSelectedItemIndex(0, juce::sendNotificationAsync);
    if (m_launcher != nullptr) m_panel.addListener(m_launcher);

    setSize(kWidth, kHeight);
    m_title.setText(text("QL_Tab0_Title"), juce::dontSendNotification);
}

// Mirrors the constructor: the launcher was registered with the panel only when it was not null.
QLNewComponent::~QLNewComponent() {
    m_panel.projectNameEditor.removeListener(this);
    if (m_launcher != nullptr) m_panel.removeListener(m_launcher);
}

// Judges the name as it is once quotes, slashes, backslashes and asterisks are taken out: "a/b"
// counts as "ab" and passes, while " .. ", "/./" and "**" come down to "..", "." and nothing and
// are refused. The caller's string is not changed.
bool QLNewComponent::isUsableProjectName(const juce::String& name) {
    const juce::String cleaned = name.trim().removeCharacters("\"\\/*");
    return cleaned.isNotEmpty() && cleaned != "." && cleaned != "..";
}

// Unlike the audio file page there is no rate to test, because the project takes whatever rate the
// device has.
void QLNewComponent::checkOKEnable() {
    if (m_launcher == nullptr) return;
    bool enable = isUsableProjectName(m_panel.projectNameEditor.getText());
    if (enable) enable = m_panel.getAudioSetting() != nullptr && m_panel.getAudioSetting()->isDeviceAvailable();
    if (enable) enable = juce::File(m_panel.getWorkingDirectory()).hasWriteAccess();
    m_launcher->enableOKButton(enable);
}

void QLNewComponent::textEditorTextChanged(juce::TextEditor& editor) {
    if (&editor == &m_panel.projectNameEditor) checkOKEnable();
}

void QLNewComponent::tabSelected() {
    m_panel.readWorkingDirectory();
    checkOKEnable();
}

// OK is shared between the launcher's pages, so device changes count here only while this page is
// showing.
void QLNewComponent::audioSettingUIChanged(AudioSettingSlaveComponent*) {
    if (m_launcher != nullptr && m_launcher->getCurrentPageIndex() == QuickLauncherComponent::kNewProjectPage)
        checkOKEnable();
}

// The first message only warns about the volume's file-size limit; missing write access also keeps
// OK off.
void QLNewComponent::workingDirectoryChanged(AudioSettingSlaveComponent*) {
    const juce::String folder = m_panel.getWorkingDirectory();
    FileSystemInfo info(folder.toRawUTF8());
    if (info.m_isMsdos) VelnaDialog::Message({}, text("Message_FileSizeLimitedRec"));
    if (!juce::File(folder).hasWriteAccess()) VelnaDialog::Message({}, text("Message_DirNotHaveWriteAccess"));
    checkOKEnable();
}

bool QLNewComponent::setupAudioSetting(AudioSetting* setting, int fixedRate) {
    return m_panel.setupAudioSetting(setting, fixedRate);
}

VelnaDocument* QLNewComponent::newDocument() {
    const juce::String folder = m_panel.getWorkingDirectory();
    const juce::String name = m_panel.projectNameEditor.getText();
    if (!isUsableProjectName(name)) return nullptr;
    // The folder shown was removed (or unmounted) while the launcher was open: the project
    // would otherwise go to the documents folder, where the user did not ask for it.
    const juce::String shown = m_panel.getWorkingDirectorySelector().getPathEditor().getText();
    // An empty folder field skips this test, as there is then no shown folder to differ from.
    if (shown.isNotEmpty() && folder != shown) {
        VelnaDialog::Message({}, text("Message_WorkingDirectoryMissing"));
        return nullptr;
    }
    AudioSetting* setting = m_panel.getAudioSetting();
    // Without a setting the condition is false and the format is DSD, matching the fallback rate
    // below. A device at 352800 Hz gives PCM, one at 2822400 gives DSD.
    const juce::String format = setting != nullptr && setting->getAudioDeviceFS() < kLowestDsdRate ? "PCM" : "DSD";
    // The box's ids count pairs of tracks: id 1 gives 2 tracks and id 4 gives 8. With nothing
    // selected the id is 0, and jmax raises the result to 2.
    const int tracks = juce::jmax(2, 2 * m_panel.getNumberOfTracksBox().getSelectedId());
    const juce::String deviceName = setting != nullptr ? setting->getAudioDeviceName() : juce::String();
    const int bufferSize = setting != nullptr ? setting->getAudioDeviceBufferSize() : 0;
    const int rate = setting != nullptr ? setting->getAudioDeviceFS() : kLowestDsdRate;
    // Every file of the project is named after it: the longest, a track's cache
    // ("<name>_<n>.wvform"), must still fit a file name.
    if (name.trim().toUTF8().sizeInBytes() - 1 + kLongestSuffixBytes > kQlNewMaxFileNameBytes) {
        VelnaDialog::Message({}, text("Message_ProjectNameTooLong"));
        return nullptr;
    }
    // Owned locally until release, so both refusals below destroy the document.
    auto document = std::make_unique<VelnaDocument>(folder, name, format, tracks, deviceName, bufferSize, rate);
    if (!document->checkDirectory()) return nullptr;
    // The document makes its folder as it is created; one that could not be made (a path too
    // long, a file system that refused) would leave a project that can write nothing.
    if (!juce::File(document->getWorkingDirectory()).isDirectory()) {
        VelnaDialog::Message({}, text("Message_CannotCreateProjectFolder"));
        return nullptr;
    }
    return document.release();
}

void QLNewComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void QLNewComponent::resized() {
    m_title.setBounds(24, 16, 656, 24);
    m_panel.setBounds(16, 48, 632, 240);
}

}  // namespace Velna
