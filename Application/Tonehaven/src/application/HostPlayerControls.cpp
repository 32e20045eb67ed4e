// The host's side of the transport and player-information modules: their hooks over the host,
// the interface's dialogs, the shortcut functions and the command manager.
#include "application/HostPlayerControls.h"

#include "application/DialogUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/MenuListUtil.h"
#include "commands/ShortcutFunctions.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "gui/dialogs/DialogManager.h"
#include "daw/player/AudioFilePlayerBase.h"
#include "parameter/module/PlayerControlHooks.h"
#include "parameter/module/InfoEditorParameter.h"
#include "parameter/module/SongInformationParameter.h"
#include "parameter/RecSettingParameter.h"
#include "parameter/THParameterManager.h"
#include "models/TrackInfo.h"
#include "models/WaveformRepository.h"
#include "TonehavenPlaylistRecord.h"

#include <map>
#include <mutex>

namespace {

// Answers the transport module from the host as it is at the moment of the call, keeping nothing
// between calls. Without a host the setters and jumps do nothing and the queries give fixed
// answers: stopped for the player, mode 1 for the player mode, true for exporting, and 0 or false
// for the other states read from the host.
class HostPlayerControls : public PlayerControlHooks {
public:
    bool hasCurrentSong() const override { return host() != nullptr && host()->GetCurrentRecordID() != 0; }
    bool currentSongValid() const override
    {
        // Stricter than hasCurrentSong, which asks for the row alone: record 12 with song 0 is a
        // current song there but not a valid one here.
        return host() != nullptr && host()->GetCurrentRecordID() != 0 && host()->GetCurrentSongID() != 0;
    }
    // A missing host counts as exporting, so a caller that holds back during an export also holds
    // back while there is no host.
    bool exporting() const override { return host() == nullptr || host()->getExportingMode() != 0; }
    bool dialogOpen() const override { return Tonehaven::DialogUtil::isAnyDialogsOpened(); }
    int playerStatus() const override { return host() != nullptr ? host()->GetPlayerStatus() : CTHHost::kStopped; }
    void setPlayerStatus(int status) override
    {
        if (CTHHost* h = host())
            h->SetPlayerStatus(status);
    }
    int speedStatus() const override { return host() != nullptr ? host()->GetPlayerSpeedStatus() : 0; }
    void setSpeedStatus(int status) override
    {
        if (CTHHost* h = host())
            h->SetPlayerSpeedStatus(status);
    }
    int fromToStatus() const override { return host() != nullptr ? host()->GetFromToPlayStatus() : 0; }
    void setSkipByIdleLoop(bool on) override
    {
        if (CTHHost* h = host())
            h->SetSkipByIdleLoop(on);
    }
    void jumpToNextPoint() override
    {
        if (CTHHost* h = host())
            h->jumpToNextPoint();
    }
    void jumpToPreviousPoint() override
    {
        if (CTHHost* h = host())
            h->jumpToPreviousPoint();
    }
    void skipBack() override
    {
        if (CTHHost* h = host())
            h->SkipBack(false);
    }
    void stop() override { Tonehaven::Stop(); }
    void fromPlay() override { Tonehaven::FromPlay(); }
    void toPlay() override { Tonehaven::ToPlay(); }
    std::string commandMenuLine(int command, const std::string& address, char kind, bool forceDisabled) const override
    {
        return Tonehaven::MenuListUtil::convertToMenuListLine(static_cast<Tonehaven::eCommandID>(command), address, kind,
                                                             forceDisabled);
    }
    bool recording() const override
    {
        // The host reports both states in one call, so the monitoring flag is received and
        // dropped. Both start as false, which is the answer when there is no host.
        bool isRecording = false, monitoring = false;
        if (CTHHost* h = host())
            h->GetCaptureState(&isRecording, &monitoring);
        return isRecording;
    }
    void postCommand(int commandID) override
    {
        // Nothing is reported back: without a command manager the command is dropped silently.
        if (auto* commands = Tonehaven::CommandManager::GetInstance())
            commands->invokeInMessageThread(commandID);
    }
    void refreshSongInformation() override { SongInformationParameter::refresh(); }
    bool repeat() const override { return host() != nullptr && host()->getRepeat(); }
    int playerMode() const override { return host() != nullptr ? int(host()->getPlayerMode()) : 1; }
    void setRepeat(bool on) override
    {
        if (CTHHost* h = host())
            h->setRepeat(on);
    }
    void setPlayerMode(int mode) override
    {
        // The limit keeps the cast inside the modes 0 to 2: a mode of 5 is set as 2, and -1 as 0.
        if (CTHHost* h = host())
            h->setPlayerMode(CTHHost::ePlayerMode(juce::jlimit(0, 2, mode)));
    }
    bool setFilePlayerTime(double seconds) override
    {
        CTHHost* h = host();
        // There can be a host without a current player, so both are tested. False tells the caller
        // that no time was set.
        CAudioFilePlayerBase* player = h != nullptr ? h->getCurrentPlayer() : nullptr;
        if (player == nullptr)
            return false;
        player->SetCurTimeSecond(seconds);
        return true;
    }
    void setTimeBarDragValue(double fraction) override
    {
        if (CTHHost* h = host())
            h->SetDraggingValue(fraction, 2);
    }
    float timeBarPosition() override { return host() != nullptr ? host()->GetCurTimeBarPosition() : 0.0f; }
    void setDraggingSource(int source) override
    {
        if (CTHHost* h = host())
            h->m_draggingSource = source;
    }
    void skipByTimeBar(double fraction) override
    {
        if (CTHHost* h = host())
            h->SkipByTimeBar(fraction);
    }

private:
    static CTHHost* host() { return CTHHost::GetInstance(); }
};

HostPlayerControls g_controls;

// The action of an edit of the rows of a list: one row or many, each song written its own way
// where the edit says so (the date and time parts not written stay each song's own).
std::unique_ptr<Tonehaven::UndoableActionBase> makeAction(TonehavenPlaylist* list, const std::vector<Poco::UInt64>& rows,
                                                          const SongInformationParameter::Edit& edit)
{
    using Field = SongInformationParameter::Field;
    using R = TonehavenPlaylistRecord;
    using Tonehaven::BoolSetAction;
    using Tonehaven::FloatSetAction;
    using Tonehaven::NullableUInt16SetAction;
    using Tonehaven::RecDateTimeSetAction;
    using Tonehaven::StringSetAction;
    using Tonehaven::UInt8SetAction;
    // Each helper below binds one kind of value to its action class, so a case of the switch has
    // to name just the setter and getter of its field. They capture by reference, which holds
    // because they are used before this function returns.
    const auto text = [&](void (R::*set)(const std::string&), const std::string& (R::*get)() const) {
        return std::make_unique<StringSetAction>(list, rows, set, get, edit.text);
    };
    const auto number = [&](void (R::*set)(float), float (R::*get)() const) {
        return std::make_unique<FloatSetAction>(list, rows, set, get, edit.number);
    };
    const auto byte = [&](void (R::*set)(Poco::UInt8), Poco::UInt8 (R::*get)() const) {
        // Limited before the cast, which would otherwise wrap: 300 becomes 255 and not 44, and -1
        // becomes 0 and not 255.
        return std::make_unique<UInt8SetAction>(list, rows, set, get, Poco::UInt8(juce::jlimit(0, 255, edit.index)));
    };
    const auto flag = [&](void (R::*set)(bool), bool (R::*get)() const) {
        // Flags travel in the edit's index, where 0 is false and other values are true.
        return std::make_unique<BoolSetAction>(list, rows, set, get, edit.index != 0);
    };
    const auto count = [&](void (R::*set)(const Poco::Nullable<Poco::UInt16>&),
                           const Poco::Nullable<Poco::UInt16>& (R::*get)() const) {
        // The count stays a Nullable on its way to the action, so "no number" remains distinct
        // from 0.
        return std::make_unique<NullableUInt16SetAction>(list, rows, set, get, edit.count);
    };
    const auto dateTime = [&](RecDateTimeSetAction::PartsSetter parts, RecDateTimeSetAction::PartsGetter partsGetter,
                              void (R::*set)(const std::string&), const std::string& (R::*get)() const) {
        // Takes the setter for parts along with the setter and getter for the whole text. The
        // getter for parts is handed over further down, when some parts are to be kept.
        auto action = std::make_unique<RecDateTimeSetAction>(list, rows, parts, set, get);
        // Bit i of partMask says that part i was written. A mask of 5 (binary 101) sets parts 0
        // and 2 and leaves part 1 without a new value.
        for (int i = 0; i < 3; ++i)
            if ((edit.partMask & (1u << i)) != 0)
                action->setNewValue(i, edit.parts[i]);
        // Needed as soon as one of the three low bits is clear, as with mask 5. With mask 7 the
        // parts are all new and there is nothing to keep.
        if ((edit.partMask & 7u) != 7u)
            action->keepOtherParts(partsGetter);
        return action;
    };
    using TextSetter = void (R::*)(const std::string&);
    // There is no default case: a field without a case of its own drops out of the switch to the
    // null result. A new field needs a case here whose setter and getter belong together, since a
    // mismatched pair of the same type would still compile.
    switch (edit.field) {
    case Field::Title: return text(&R::SetTitle, &R::GetTitle);
    case Field::Artist: return text(&R::SetArtist, &R::GetArtist);
    case Field::AlbumArtist: return text(&R::SetAlbumArtist, &R::GetAlbumArtist);
    case Field::Album: return text(&R::SetAlbum, &R::GetAlbum);
    case Field::Genre: return text(&R::SetGenre, &R::GetGenre);
    case Field::Location: return text(&R::SetLocation, &R::GetLocation);
    case Field::AttachedPicture: return text(&R::SetAttachedPicturePath, &R::GetAttachedPicturePath);
    case Field::RecDate:
        // The casts pick the overload by its pointer type, once for the parts and once for the
        // text. The last argument needs none, as the lambda's parameter type settles it.
        return dateTime(static_cast<RecDateTimeSetAction::PartsSetter>(&R::SetRecDate),
                        static_cast<RecDateTimeSetAction::PartsGetter>(&R::GetRecDate),
                        static_cast<TextSetter>(&R::SetRecDate), &R::GetRecDate);
    case Field::RecTime:
        return dateTime(static_cast<RecDateTimeSetAction::PartsSetter>(&R::SetRecTime),
                        static_cast<RecDateTimeSetAction::PartsGetter>(&R::GetRecTime),
                        static_cast<TextSetter>(&R::SetRecTime), &R::GetRecTime);
    case Field::FadeInType: return byte(&R::SetFadeInType, &R::GetFadeInType);
    case Field::FadeOutType: return byte(&R::SetFadeOutType, &R::GetFadeOutType);
    case Field::PhonoEQType: return byte(&R::SetPhonoEQType, &R::GetPhonoEQType);
    case Field::FadeInTime: return number(&R::SetFadeInTime, &R::GetFadeInTime);
    case Field::FadeOutTime: return number(&R::SetFadeOutTime, &R::GetFadeOutTime);
    case Field::Gain: return number(&R::SetGain, &R::GetGain);
    case Field::Balance: return number(&R::SetBalance, &R::GetBalance);
    case Field::DCCut: return flag(&R::SetDCCut, &R::GetDCCut);
    case Field::InvertPhase: return flag(&R::SetInvertPhase, &R::GetInvertPhase);
    case Field::TrackNumber: return count(&R::SetTrackNumber, &R::GetTrackNumber);
    case Field::TotalTracks: return count(&R::SetTotalTracks, &R::GetTotalTracks);
    case Field::DiscNumber: return count(&R::SetDiscNumber, &R::GetDiscNumber);
    case Field::TotalDiscs: return count(&R::SetTotalDiscs, &R::GetTotalDiscs);
    }
    // Callers have to expect null: stackEdit, beginDrag and applyDraggedValue answer false to it,
    // and stackEdits passes over the edit.
    return nullptr;
}

// What the song panel reads of the host, the song library and the recording settings.
class HostSongInformation : public SongInformationParameter::Host {
public:
    using Edit = SongInformationParameter::Edit;
    using Field = SongInformationParameter::Field;

    int recorderStatus() const override { return host() != nullptr ? host()->GetRecorderStatus() : 0; }
    bool currentRecord(TonehavenPlaylistRecord& record) const override
    {
        // Without a host the record is left untouched, so its contents count only when the result
        // is true.
        return host() != nullptr && host()->GetCurrentRecord(record);
    }
    std::shared_ptr<Tonehaven::TrackInfo> currentSong() const override
    {
        // The shared pointer keeps the song alive for as long as the caller holds it, even if the
        // host moves on to another one.
        return host() != nullptr ? host()->getCurrentSongModel() : nullptr;
    }
    uint64_t currentRecordID() const override { return host() != nullptr ? host()->GetCurrentRecordID() : 0; }
    uint64_t currentSongID() const override { return host() != nullptr ? host()->GetCurrentSongID() : 0; }
    std::string primaryAudioFile(const std::string& filePaths) const override
    {
        // The list of paths is decoded from UTF-8, and the path of its primary file is returned as
        // UTF-8 again.
        return Tonehaven::TrackInfo::deserializePrimaryAudioFile(juce::String::fromUTF8(filePaths.c_str()))
            .getFullPathName()
            .toStdString();
    }
    double totalTimeSecond(Tonehaven::TrackInfo& song) const override { return song.getTotalTimeSecond(); }
    void reloadIfNeeded(Tonehaven::TrackInfo& song) const override
    {
        if (song.needsReload())
            song.reload(false);
    }
    bool peakFiles(const CPlaylistFile& piece, std::vector<juce::File>& files) const override
    {
        juce::Array<juce::File> found;
        // False has two causes that leave files in different states: a failed lookup does not
        // touch it, while a lookup that finds nothing empties it.
        if (!Tonehaven::WaveformRepository::getInstance()->getWaveformFiles(piece, found))
            return false;
        files.assign(found.begin(), found.end());
        return !files.empty();
    }
    void postCommand(int command) const override
    {
        if (auto* commands = Tonehaven::CommandManager::GetInstance())
            commands->invokeInMessageThread(command);
    }
    Recording recording() const override
    {
        Recording r;
        r.fileName = textOf(RecSettingParameter::kID_RecordingFileName);
        r.format = RecSettingParameter::getFileFormat();
        r.sampleRate = RecSettingParameter::getSampleRate();
        r.bitDepth = RecSettingParameter::getBitDepth();
        // Must come before the next line, which reads the parameter's text: read first, the total
        // time would be the one from before the refresh.
        RecSettingParameter::refreshTotalRecTime();
        r.totalTime = textOf(RecSettingParameter::kID_TotalRecTime);
        // The integer is read only when the tag says that the value holds one; a parameter with
        // another kind of value gives type 0.
        if (THParameter* p = find(RecSettingParameter::kID_PhonoEQType)) {
            const ParameterValue v = p->GetValue();
            r.phonoEQType = v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : 0;
        }
        // For type 0 the text is not asked for and keeps its initial value.
        if (r.phonoEQType != 0)
            r.phonoEQText = RecSettingParameter::getPhonoEQType();
        return r;
    }

    void captureState(bool& recording, bool& monitoring) const override
    {
        // Cleared first so that the caller gets defined values even when there is no host to fill
        // them in.
        recording = monitoring = false;
        if (const CTHHost* h = host())
            h->GetCaptureState(&recording, &monitoring);
    }

    bool stackEdit(const Edit& edit, const std::string& name) override
    {
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        // Null without a host or for a field that makeAction does not know. On the early return
        // below, the unique_ptr deletes an action that was made but cannot be stacked.
        std::unique_ptr<Tonehaven::UndoableActionBase> action = makeCurrentSongAction(edit);
        if (commands == nullptr || action == nullptr)
            return false;
        // The release gives the action up to the command manager, so it must not be used through
        // this pointer again. The true starts a new undo step, and the name is its label.
        return commands->stackActionInUndoList(action.release(), true, juce::String::fromUTF8(name.c_str()), false);
    }

    bool beginDrag(const Edit& edit, const std::string& name) override
    {
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        std::unique_ptr<Tonehaven::UndoableActionBase> action = makeCurrentSongAction(edit);
        // Only edits that makeAction turns into a FloatSetAction can be dragged: the two fade
        // times, gain and balance. For other fields the cast gives null and nothing is stacked.
        // The raw pointer is taken now because the release below empties the unique_ptr.
        auto* step = dynamic_cast<Tonehaven::FloatSetAction*>(action.get());
        if (commands == nullptr || step == nullptr)
            return false;
        {
            // The step of an earlier drag of this field is forgotten before the new one is
            // stacked, so a failure below cannot leave the old one registered. The block ends the
            // lock here, which keeps the mutex free during the call to the command manager.
            const std::lock_guard<std::mutex> guard(m_dragMutex);
            m_dragSteps.erase(edit.field);
        }
        if (!commands->stackActionInUndoList(action.release(), true, juce::String::fromUTF8(name.c_str()), false))
            return false;
        const std::lock_guard<std::mutex> guard(m_dragMutex);
        // Registered only after the stacking succeeded, when the history owns the action that the
        // pointer refers to.
        m_dragSteps[edit.field] = step;
        return true;
    }

    bool applyDraggedValue(const Edit& edit) override
    {
        // The value's own action has this one owner and ends with the call; only the drag's
        // step stays in the history.
        std::unique_ptr<Tonehaven::UndoableActionBase> action = makeCurrentSongAction(edit);
        // Performed directly and not through the command manager, so a drag does not fill the
        // history with its passing values. If this fails, the step's value is not touched.
        if (action == nullptr || !action->perform())
            return false;
        // The one step in the history follows the drag: a drag begun at 1.0 and moved to 1.5 and
        // then 2.0 performs two passing actions, and the step ends with 2.0 as its new value. When
        // dragStep gives null, the song still gets the value and the result is still true.
        if (Tonehaven::FloatSetAction* step = dragStep(edit.field))
            step->setNewValue(edit.number);
        return true;
    }

    void endDrag(Field field) override
    {
        // Forgets the pointer and nothing more; the action itself belongs to the history and stays
        // there.
        const std::lock_guard<std::mutex> guard(m_dragMutex);
        m_dragSteps.erase(field);
    }

    void showAlertAsync(int icon, const std::string& title, const std::string& message) const override
    {
        Tonehaven::DialogManager::showMessageBoxAsync(juce::MessageBoxIconType(icon), juce::String::fromUTF8(title.c_str()),
                                                      juce::String::fromUTF8(message.c_str()));
    }

private:
    // The action of an edit of the host's current song (its row in the current song list).
    static std::unique_ptr<Tonehaven::UndoableActionBase> makeCurrentSongAction(const Edit& edit)
    {
        CTHHost* h = host();
        if (h == nullptr)
            return nullptr;
        // The edit is given a list of one row, the record that is current at the time of this
        // call.
        return makeAction(h->GetCurrentPlaylist(), {h->GetCurrentRecordID()}, edit);
    }

    // The running drag's step while it is still the newest step of the history (an undo, or
    // another edit stacked meanwhile, leaves it as it is). Called with the message thread held.
    Tonehaven::FloatSetAction* dragStep(Field field)
    {
        Tonehaven::FloatSetAction* step = nullptr;
        {
            // The lock covers the search and the copy of the pointer, and is gone before the
            // command manager is asked.
            const std::lock_guard<std::mutex> guard(m_dragMutex);
            const auto it = m_dragSteps.find(field);
            if (it == m_dragSteps.end())
                return nullptr;
            step = it->second;
        }
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        if (commands == nullptr)
            return nullptr;
        // The stored pointer is only compared with the actions of the current transaction and not
        // followed. It may be used once it is found among them, because the history then still
        // holds the action; otherwise the caller gets null and leaves the step alone.
        juce::Array<const juce::UndoableAction*> current;
        commands->getActionsInCurrentTransaction(current);
        return current.contains(step) ? step : nullptr;
    }

    // The step of each running drag, owned by the undo history.
    std::mutex m_dragMutex;
    // Keyed by field, so gain and balance can be dragged at the same time, while a second drag of
    // gain replaces the first. Read and change it only with m_dragMutex held.
    std::map<Field, Tonehaven::FloatSetAction*> m_dragSteps;

    static CTHHost* host() { return CTHHost::GetInstance(); }
    static THParameter* find(const std::string& address)
    {
        // Answers null when there is no parameter manager yet, so callers test one result for both
        // a missing manager and a missing parameter.
        if (!THParameterManager::hasInstance())
            return nullptr;
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
    }
    static std::string textOf(const std::string& address)
    {
        THParameter* p = find(address);
        if (p == nullptr)
            return {};
        const ParameterValue v = p->GetValue();
        // Text is taken only from a value tagged as a string whose pointer is set, since a
        // std::string must not be built from null. A missing parameter, another kind of value and
        // a null string all come out as empty text.
        return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "";
    }
};

// Also used directly by HostInfoEditor below, so it has to stay defined ahead of that class's
// methods.
HostSongInformation g_songInformation;

// The information editor's edits go to the command manager as one undo transaction.
class HostInfoEditor : public InfoEditorParameter::Hooks {
public:
    bool stackEdits(TonehavenPlaylist& list, const std::vector<Poco::UInt64>& rowIDs,
                    const std::vector<SongInformationParameter::Edit>& edits, const std::string& name) override
    {
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        if (commands == nullptr)
            return false;
        // The result is true only if each stacked action succeeded. The stacking call stands to
        // the left of the &&, so an earlier failure does not stop the later edits from being
        // stacked. An empty list of edits gives true with nothing stacked.
        bool all = true, first = true;
        for (const SongInformationParameter::Edit& edit : edits) {
            // One action carries the edit for all the given rows, so the number of actions follows
            // the edits and not the rows.
            std::unique_ptr<Tonehaven::UndoableActionBase> action = makeAction(&list, rowIDs, edit);
            // An edit without an action is passed over and does not turn the result false.
            if (action == nullptr)
                continue;
            // The first begins the step under its name; the others join it.
            all = commands->stackActionInUndoList(action.release(), first,
                                                  first ? juce::String::fromUTF8(name.c_str()) : juce::String(), false) &&
                  all;
            // Reached only after an action was handed over. If the first edit is passed over, the
            // second still begins the step and carries the name.
            first = false;
        }
        return all;
    }
    std::string primaryAudioFile(const std::string& filePaths) const override
    {
        // Shares the song panel's lookup, so the editor and the panel name the same primary file
        // for the same list of paths.
        return g_songInformation.primaryAudioFile(filePaths);
    }
    void showAlertAsync(int icon, const std::string& title, const std::string& message) const override
    {
        g_songInformation.showAlertAsync(icon, title, message);
    }
};

HostInfoEditor g_infoEditor;

}  // namespace

// Connects the modules to the objects above by plain pointers, which works because those have
// static storage. The marks, the volume and the menus have installers of their own, called from
// here so that the host needs a single call.
void installHostPlayerControls()
{
    setPlayerControlHooks(&g_controls);
    SongInformationParameter::setHost(&g_songInformation);
    InfoEditorParameter::setHooks(&g_infoEditor);
    installHostMarkAndVolumeControls();
    installHostMenuControls();
}
