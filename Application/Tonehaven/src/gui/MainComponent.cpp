#include "MainComponent.h"

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "dialogs/DialogManager.h"
#include "export/ExportManager.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"
#include "THParameterManager.h"

namespace Tonehaven {

namespace {

using Icon = juce::MessageBoxIconType;

juce::String Localized(const char* key) { return MiscUtil::getLocalizedString(key); }

}  // namespace

MainComponent::MainComponent()
{
    if (ExportManager* manager = ExportManager::GetInstance()) {
        manager->AddListener(this);
        m_listening = true;
    }
}

MainComponent::~MainComponent()
{
    if (m_listening)
        if (ExportManager* manager = ExportManager::GetInstance())
            manager->RemoveListener(this);
}

juce::String MainComponent::messageText(const char* key, const juce::StringArray& texts)
{
    const juce::String first = texts.isEmpty() ? juce::String() : texts[0];
    return Localized(key).replace("%1", first);
}

juce::String MainComponent::songListText(const std::vector<uint64_t>& songIDs)
{
    PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
    TonehavenPlaylist* list = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    juce::StringArray titles;
    if (list != nullptr)
        for (uint64_t id : songIDs) {
            TonehavenPlaylistRecord record;
            if (list->ReadRecord(&record, static_cast<Poco::Int64>(id)))
                titles.add(juce::String::fromUTF8(record.Title.c_str()));
        }
    return titles.joinIntoString("\n");
}

void MainComponent::exportErrorOccured(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                       const juce::StringArray& texts)
{
    if (key == nullptr)
        return;
    DialogManager::showMessageBox(Icon::WarningIcon, Localized("Common_ErrorDialogTitle"), messageText(key, texts), {},
                                  songListText(songIDs));
}

bool MainComponent::exportShouldIgnoreWarning(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                              const juce::StringArray& texts)
{
    if (key == nullptr)
        return true;
    return DialogManager::showOkCancelBox(Icon::WarningIcon, Localized("Common_WarningDialogTitle"), messageText(key, texts),
                                          Localized("Button_Continue"), Localized("Button_Stop"), songListText(songIDs));
}

void MainComponent::exportEnded(ExportSession* session, bool failedOrCancelled)
{
    if (session == nullptr)
        return;
    ExportManager* manager = ExportManager::GetInstance();
    // Asked while the progress window is still shown (the class is known only then).
    const int sessionClass = manager != nullptr ? manager->getCurrentSessionClass() : ExportManager::kNone;
    if (THParameter* show = THParameterManager::getInstance()->GetParameter(
            THParameterManager::addressToID(ProgressWindowParameter::kID_ShowProgressWindow)))
        show->SetValue(ParameterValue(0));
    const bool succeeded = session->isSucceeded();
    juce::String message;
    if (sessionClass == ExportManager::kFileExport && !failedOrCancelled)
        message = Localized("Export_Completed");
    else if (sessionClass == ExportManager::kDiscErase)
        message = succeeded ? Localized("DiscErase_Completed") : session->getLastErrorMessage();
    const char* nameKey = session->getSessionNameKey();
    if (session->hasNormalized() && nameKey != ExportSessionNameKeys::kNormalize) {
        // Only a completed export asks: after a cancel or a failure the user has not got the
        // result the gains belong to, and Apply would set gains given up with it.
        if (failedOrCancelled) {
            session->revertToRecentGains();
        } else {
            message += "\n" + Localized("Export_ApplyNormalizedGain");
            if (DialogManager::showOkCancelBox(Icon::QuestionIcon, Localized(nameKey), message, Localized("Button_Apply"),
                                               Localized("Button_DontApply")))
                session->applyNormalizedGains();
            else
                session->revertToRecentGains();
            return;
        }
    }
    if (message.isNotEmpty())
        DialogManager::showMessageBox(succeeded ? Icon::NoIcon : Icon::WarningIcon, Localized(nameKey), message);
}

}  // namespace Tonehaven
