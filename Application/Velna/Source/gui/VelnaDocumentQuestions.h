#pragma once
// The project document's questions about where it is written, as the application's dialogs:
// the overwrite question (OK/Cancel) and the cannot-create and write-access messages.
#include "VelnaDocument.h"

namespace Velna {

class VelnaDocumentQuestions : public VelnaDocument::Questions {
public:
    bool askOverwrite(const juce::String& path) override;
    void tellNoWriteAccess(const juce::String& folder) override;
    void tellCannotCreate(const juce::String& path, bool isFolder) override;
    juce::String askSaveAsPath(const juce::String& start) override;

    // The text of the write-access message for the folder (language order as the resources say).
    static juce::String noWriteAccessText(const juce::String& folder);
};

}  // namespace Velna
