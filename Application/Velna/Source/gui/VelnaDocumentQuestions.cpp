/*
 * Answers the document's file-location questions with modal boxes and a file chooser, each
 * returning to the document only when the user is done. The overwrite question and the
 * cannot-create message share one helper that shortens the path for display, while the
 * write-access message is composed as a sentence and goes through the general message box.
 */
#include "VelnaDocumentQuestions.h"

#include "JuceUtils.h"
#include "OKCancelComponent.h"
#include "VelnaConfirmingDialogWindow.h"
#include "VelnaDialog.h"
#include "controls/FileChooserSeam.h"

namespace Velna {

namespace {

// The message label's width less its borders: the path is shortened to fit it.
constexpr int kPathWidth = 440 - 2 * 5;

int showBox(const juce::String& key, const juce::String& path, bool withCancel) {
    OKCancelComponent body;
    const juce::String shown = JuceUtils::abbreviationString(juce::Font(15.0f), path, kPathWidth);
    if (withCancel)
        body.setupOkCancelBox(JuceUtils::localizedString(key), shown);
    else
        body.setupMessageBox(JuceUtils::localizedString(key), shown);
    VelnaConfirmingDialogWindow::showModalDialog({}, &body, nullptr, nullptr, juce::Colour(0xffeeeeee), true, false,
                                                 false, true);
    return body.result;
}

}  // namespace

bool VelnaDocumentQuestions::askOverwrite(const juce::String& path) {
    // Only a result of 1 permits overwriting; any other value counts as a refusal.
    return showBox("Warning_Overwrite", path, true) == 1;
}

void VelnaDocumentQuestions::tellCannotCreate(const juce::String& path, bool isFolder) {
    showBox(isFolder ? "ErrMsg_CantCreateDirectory" : "ErrMsg_CantCreateFile", path, false);
}

juce::String VelnaDocumentQuestions::noWriteAccessText(const juce::String& folder) {
    const juce::String message = JuceUtils::localizedString("Message_NotHaveWriteAccess");
    // Japanese puts the folder first and adds the space here; other languages append the folder
    // directly, so their message text must bring its own trailing space.
    if (JuceUtils::localizedString("Common_Language") == "ja") return folder + " " + message;
    return message + folder + ".";
}

juce::String VelnaDocumentQuestions::askSaveAsPath(const juce::String& start) {
    FileChooserSeam::Request request;
    request.title = "Save As";
    request.patterns = "*.thprj";
    request.save = true;
    // juce::File expects an absolute path, so an empty or relative start leaves the request's own
    // default.
    if (juce::File::isAbsolutePath(start)) request.start = juce::File(start);
    const std::optional<juce::File> chosen = FileChooserSeam::choose(request);
    return chosen ? chosen->getFullPathName() : juce::String();
}

void VelnaDocumentQuestions::tellNoWriteAccess(const juce::String& folder) {
    VelnaDialog::Message({}, noWriteAccessText(folder));
}

}  // namespace Velna
