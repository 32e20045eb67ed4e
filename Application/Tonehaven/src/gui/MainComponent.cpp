/*
 * Lays out the main window's panels, passes some keys on to the song list and turns export events
 * into message boxes. The text of the song index label is the shared state of the keyboard part:
 * it decides whether the two labels may be visible and which keys are consumed. The export
 * handlers build their texts from a localisation key, the supplied texts and the song titles of
 * the current list. At the end of a session the progress window is dismissed first, then the
 * result is reported and measured gains are applied or reverted.
 */
#include "MainComponent.h"

#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "gui/CTHLayerInfo.h"
#include "gui/CTHLayerList.h"
#include "gui/CTHLayerRight.h"
#include "gui/CTHLayerTransport.h"
#include "gui/CTHLookAndFeel.h"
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
    // Needed for keyPressed and focusLost to reach this component itself.
    setWantsKeyboardFocus(true);
    m_transport = std::make_unique<CTHLayerTransport>();
    m_info = std::make_unique<CTHLayerInfo>();
    m_right = std::make_unique<CTHLayerRight>();
    m_list = std::make_unique<CTHLayerList>();
    const std::pair<juce::Component*, juce::Point<int>> panels[] = {
        {m_transport.get(), {0, 0}}, {m_info.get(), {301, 0}}, {m_right.get(), {586, 0}}, {m_list.get(), {43, 297}}};
    for (const auto& [panel, at] : panels) {
        panel->setTopLeftPosition(at);
        addAndMakeVisible(panel);
    }

    const juce::Colour text(0xa0ffffffu), background(0xd0000000u);
    CTHLookAndFeel* lookAndFeel = CTHLookAndFeel::GetInstance();
    m_songIndex = std::make_unique<juce::Label>("LabelSongIndex", juce::String());
    m_songIndex->setFont(lookAndFeel != nullptr ? lookAndFeel->getAsciiFont(80.0f, juce::Font::plain) : juce::Font(80.0f));
    m_songName = std::make_unique<juce::Label>("LabelSongName", juce::String());
    m_songName->setFont(juce::Font(32.0f, juce::Font::plain));
    m_songName->setInterceptsMouseClicks(false, false);
    for (auto [label, height] : {std::pair{m_songIndex.get(), kSongIndexLabelHeight}, std::pair{m_songName.get(), kSongNameLabelHeight}}) {
        // Only the height is set here; resized gives the labels their width and position.
        label->setSize(label->getWidth(), height);
        label->setJustificationType(juce::Justification::centred);
        label->setColour(juce::Label::textColourId, text);
        label->setColour(juce::Label::backgroundColourId, background);
        // Added hidden, unlike the panels, because there is no song number yet.
        addChildComponent(label);
        label->addComponentListener(this);
    }
    m_songIndex->addListener(this);

    if (ExportManager* manager = ExportManager::GetInstance()) {
        manager->AddListener(this);
        // Remembers that registration took place, so that the destructor removes the listener only
        // if it was added.
        m_listening = true;
    }
}

MainComponent::~MainComponent()
{
    // Export events are cut off first, before the objects their handlers live beside are taken
    // apart.
    if (m_listening)
        if (ExportManager* manager = ExportManager::GetInstance())
            manager->RemoveListener(this);
    // Ends a label's fade before the label is destroyed; false leaves components where they are
    // instead of jumping to their final positions. The animator is the desktop's shared one, so
    // other components' animations end too.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    for (juce::Label* label : {m_songName.get(), m_songIndex.get()})
        label->removeComponentListener(this);
    m_songIndex->removeListener(this);
    // This order is not the plain reverse of the declarations, which would destroy the list before
    // the right-hand and information panels. Here the list outlives both, and the transport goes
    // last.
    m_songName.reset();
    m_songIndex.reset();
    m_right.reset();
    m_info.reset();
    m_list.reset();
    m_transport.reset();
}

void MainComponent::resized()
{
    // The list takes the height left below its top edge: in a window 700 high it gets 700 - 297 -
    // 12 = 391.
    m_list->setSize(m_list->getWidth(), getHeight() - m_list->getY() - kListPanelBottomMargin);
    relocateLabelSongSelect();
    // The number is centred vertically and the name sits directly beneath it: at height 700 they
    // start at 310 and 390.
    m_songIndex->setBounds(0, (getHeight() - m_songIndex->getHeight()) / 2, getWidth(), m_songIndex->getHeight());
    m_songName->setBounds(0, m_songIndex->getBottom(), getWidth(), m_songName->getHeight());
}

void MainComponent::relocateLabelSongSelect()
{
    if (m_songIndex->getText().isNotEmpty()) {
        for (juce::Label* label : {m_songIndex.get(), m_songName.get()})
            if (!label->isVisible())
                juce::Desktop::getInstance().getAnimator().fadeIn(label, kFadeInMs);
    } else {
        m_songIndex->setVisible(false);
        m_songName->setVisible(false);
    }
}

// Hides a label again if anything shows it while there is no number. Hiding it calls this method
// once more, but the label is then invisible and the test stops the recursion.
void MainComponent::componentVisibilityChanged(juce::Component& component)
{
    if ((&component == m_songIndex.get() || &component == m_songName.get()) && component.isVisible() &&
        m_songIndex->getText().isEmpty())
        component.setVisible(false);
}

void MainComponent::focusLost(FocusChangeType)
{
    // The pointer is null before the constructor has made the label and after the destructor has
    // released it.
    if (m_songIndex != nullptr)
        m_songIndex->setText({}, juce::sendNotification);
}

// Returns true only for a key that was used; false lets the framework offer it elsewhere. The
// order of the tests matters, since an earlier one takes the key from those below.
bool MainComponent::keyPressed(const juce::KeyPress& key)
{
    if (auto* modal = juce::Component::getCurrentlyModalComponent(); modal != nullptr && !modal->canModalEventBeSentToComponent(this))
        return false;
    const int code = key.getKeyCode();
    // Tested before the export mode, so the arrows still reach the list during an export.
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        return m_list->keyPressed(key);
    const CTHHost* host = CTHHost::GetInstance();
    const juce::juce_wchar character = key.getTextCharacter();
    if ((host != nullptr && host->getExportingMode() != 0) || (character >= '0' && character <= '9'))
        return false;
    const bool hasNumber = m_songIndex->getText().isNotEmpty();
    if (hasNumber && (character == '+' || character == '-'))
        return false;
    // Return belongs to the list only while no song number is present.
    if (code == juce::KeyPress::returnKey)
        return hasNumber ? false : m_list->keyPressed(key);
    if (code == juce::KeyPress::escapeKey) {
        if (!hasNumber)
            return false;
        m_songIndex->setText({}, juce::sendNotification);
        return true;
    }
    if (code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) {
        if (!hasNumber)
            return false;
        // Removes one digit from the end, so "12" becomes "1".
        m_songIndex->setText(m_songIndex->getText().dropLastCharacters(1), juce::sendNotification);
        return true;
    }
    return false;
}

juce::String MainComponent::messageText(const char* key, const juce::StringArray& texts)
{
    // Without texts the placeholder is replaced by nothing, so "Song %1" becomes "Song "; texts
    // after the first are ignored.
    const juce::String first = texts.isEmpty() ? juce::String() : texts[0];
    return Localized(key).replace("%1", first);
}

juce::String MainComponent::songListText(const std::vector<uint64_t>& songIDs)
{
    // Does not create a manager merely to word a message; without one, or without a current list,
    // the result is empty.
    PlaylistManager* playlists = PlaylistManager::getInstanceWithoutCreating();
    TonehavenPlaylist* list = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    juce::StringArray titles;
    if (list != nullptr)
        for (uint64_t id : songIDs) {
            // A new record for each ID keeps one song's title from carrying over to the next.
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
    // Without a key there is nothing to ask, so the export goes on.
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
    // A file export reports only success here, while a disc erase reports either outcome. For
    // other session classes the message stays empty.
    if (sessionClass == ExportManager::kFileExport && !failedOrCancelled)
        message = Localized("Export_Completed");
    else if (sessionClass == ExportManager::kDiscErase)
        message = succeeded ? Localized("DiscErase_Completed") : session->getLastErrorMessage();
    const char* nameKey = session->getSessionNameKey();
    // A session that carries the normalise name itself is left out, so its gains are neither
    // applied nor reverted here.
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
            // The question already included the completion message, so the box below must not
            // repeat it. The revert after a failure does not return, and a message set above is
            // still shown.
            return;
        }
    }
    if (message.isNotEmpty())
        DialogManager::showMessageBox(succeeded ? Icon::NoIcon : Icon::WarningIcon, Localized(nameKey), message);
}

}  // namespace Tonehaven
