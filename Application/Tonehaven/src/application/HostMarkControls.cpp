// The host's side of the volume slider and of the mark module: the master gain, the DAC's
// input and control, the current song's marks and model, and the undoable mark edits.
#include <memory>

#include "CONV7Control.h"
#include "application/HostPlayerControls.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/MarkerActions.h"
#include "devices/THAudioDeviceManager.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "parameter/MasterVolumeParameter.h"
#include "parameter/RecSettingParameter.h"
#include "parameter/module/MarkParameter.h"

namespace {

// Held while a thread other than the message thread reads the host's song model or stacks an
// edit: the message thread replaces the model and performs the edits.
std::unique_ptr<juce::MessageManagerLock> HoldMessageThread()
{
    // Null means that no lock was taken because none is needed: there is no message manager, or
    // this thread is the message thread or already holds its lock. Otherwise the caller blocks
    // until the message thread gives way, so it must not hold a mutex that the message thread may
    // be waiting for.
    const juce::MessageManager* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager())
        return nullptr;
    return std::make_unique<juce::MessageManagerLock>();
}

// Carries the volume slider's calls to the host, the device manager and the DAC's control. Each is
// looked up again at every call and may be absent: a setter then does nothing and a query answers
// false.
class HostVolume : public MasterVolumeParameter::Hooks {
public:
    void setMasterVolume(float dB) override
    {
        if (CTHHost* host = CTHHost::GetInstance())
            host->SetMasterVolume(dB);
    }
    bool inputIsDac() const override
    {
        // Asks for an existing manager only, so that a mere query never creates one.
        const CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstanceWithoutCreating();
        return devices != nullptr && THTEVODeviceUtil::namesPxConv7Device(devices->getCurrentDeviceName(true));
    }
    void sendInputGain(int gainCode) override
    {
        if (CONV7Control* control = Conv7ControlSingleton::m_pInstance)
            control->sendInputGainVolume(gainCode);
    }
    bool recording() const override
    {
        // Stays false when there is no host to fill it in.
        bool isRecording = false;
        if (const CTHHost* host = CTHHost::GetInstance())
            host->GetCaptureState(&isRecording, nullptr);
        return isRecording;
    }
};

// Gives the mark module a snapshot of the current song and turns its edits into undoable actions.
// The module names a mark by its index and the position it last saw there, so an edit based on an
// outdated list is refused instead of hitting another mark.
class HostMarks : public MarkParameter::Hooks {
public:
    State state(bool reloadModel) override
    {
        State s;
        CTHHost* host = CTHHost::GetInstance();
        if (host == nullptr)
            return s;
        // Taken before the first read and held until the return, so that the message thread can't
        // replace the song model between the fields of one snapshot.
        const auto hold = HoldMessageThread();
        host->GetCaptureState(&s.recording, &s.monitoring);
        // The pointer leaves as a plain number: it can identify the playlist but gives no access
        // to it.
        s.playlist = reinterpret_cast<uintptr_t>(host->GetCurrentPlaylist());
        s.recordID = host->GetCurrentRecordID();
        // While recording, rate and length come from the recording settings, and the mark list
        // stays empty.
        if (s.recording) {
            s.recordingRate = double(RecSettingParameter::getSampleRate());
            s.recordingTotalSeconds = RecSettingParameter::getTotalRecTimeSecond();
        } else {
            std::vector<Poco::UInt64> marks;
            s.hasRecord = currentMarks(*host, marks);
            s.marks.assign(marks.begin(), marks.end());
        }
        if (const std::shared_ptr<Tonehaven::TrackInfo> model = host->getCurrentSongModel()) {
            // The reload comes before the model's fields are read, so the snapshot holds the
            // reloaded values. It is left out while recording, even when asked for.
            if (reloadModel && !s.recording && model->needsReload())
                model->reload(true);
            s.hasModel = true;
            s.songRate = double(model->getSampleRate());
            s.songTotalSeconds = model->getTotalTimeSecond();
            // A negative count becomes 0 first; cast directly, -1 would turn into
            // 18446744073709551615.
            s.songLengthSamples = uint64_t(std::max<int64_t>(model->getNumSamples(), 0));
        }
        s.filePlayer = !s.recording && !s.monitoring;
        s.transportSeconds = host->GetCurTimeSecond();
        return s;
    }

    bool addMark(uint64_t position, int& newIndex) override
    {
        return edit([&](CTHHost& host, Tonehaven::CommandManager& commands) {
            // The new index is read from the action after stacking has succeeded; on a refusal
            // newIndex keeps its old value.
            auto* action = new Tonehaven::AddMarkerAction(host.GetCurrentPlaylist(), host.GetCurrentRecordID(), position);
            if (!commands.stackActionInUndoList(action, true, MiscUtil::getLocalizedString("Action_AddMark"), false))
                return false;
            newIndex = action->getNewMarkerIndex();  // kept by the history while the lock is held
            return true;
        });
    }

    bool removeMarks(const std::vector<std::pair<uint64_t, uint64_t>>& indexAndPosition) override
    {
        return edit([&](CTHHost& host, Tonehaven::CommandManager& commands) {
            // All or nothing: with marks at 100 and 200, the pairs (0, 100) and (1, 250) remove
            // neither, because index 1 no longer holds 250.
            if (!stillThere(host, indexAndPosition))
                return false;
            // The set drops an index that is given twice.
            std::set<Poco::UInt64> indexes;
            for (const auto& [index, position] : indexAndPosition)
                indexes.insert(index);
            return commands.stackActionInUndoList(
                new Tonehaven::RemoveMarkerAction(host.GetCurrentPlaylist(), host.GetCurrentRecordID(), indexes), true,
                MiscUtil::getLocalizedString("Action_RemoveMarks"), false);
        });
    }

    bool removeAllMarks() override
    {
        return edit([&](CTHHost& host, Tonehaven::CommandManager& commands) {
            // Passes no indexes and compares no positions, so marks added since the caller's last
            // snapshot don't stop the edit.
            return commands.stackActionInUndoList(
                new Tonehaven::RemoveMarkerAction(host.GetCurrentPlaylist(), host.GetCurrentRecordID()), true,
                MiscUtil::getLocalizedString("Action_RemoveMarks"), false);
        });
    }

    bool moveMark(int index, uint64_t expected, uint64_t position, int& newIndex) override
    {
        return edit([&](CTHHost& host, Tonehaven::CommandManager& commands) {
            // A negative index is refused before its conversion to unsigned, where it would become
            // a huge number.
            if (index < 0 || !stillThere(host, {{uint64_t(index), expected}}))
                return false;
            auto* action =
                new Tonehaven::ChangeMarkerAction(host.GetCurrentPlaylist(), host.GetCurrentRecordID(), index, position);
            // The undo name is put together from two translated texts: the second replaces the
            // "%1" in the first.
            const juce::String name = MiscUtil::getLocalizedString("Action_Change")
                                          .replace("%1", MiscUtil::getLocalizedString("ChangeTarget_MarkTime"));
            if (!commands.stackActionInUndoList(action, true, name, false))
                return false;
            newIndex = action->getNewMarkerIndex();
            return true;
        });
    }

    void setPlayerSeconds(double seconds) override
    {
        if (CTHHost* host = CTHHost::GetInstance())
            host->SetCurTimeSecond(seconds);
    }

private:
    // False means that there is no current record and leaves the list untouched. The marks are
    // parsed from the record's text column into a list of sample positions.
    static bool currentMarks(const CTHHost& host, std::vector<Poco::UInt64>& marks)
    {
        TonehavenPlaylistRecord record;
        if (!host.GetCurrentRecord(record))
            return false;
        record.ColumnStringToDataArray(record.Markers, &marks);
        return true;
    }

    // Whether every index still holds its position in the current song's marks.
    static bool stillThere(const CTHHost& host, const std::vector<std::pair<uint64_t, uint64_t>>& indexAndPosition)
    {
        std::vector<Poco::UInt64> marks;
        if (!currentMarks(host, marks))
            return false;
        for (const auto& [index, position] : indexAndPosition)
            if (index >= marks.size() || marks[std::size_t(index)] != position)
                return false;
        return true;
    }

    // Runs the edit with the message thread held and the song library locked, so that the
    // marks checked are the marks the action changes.
    template <class F>
    static bool edit(F&& f)
    {
        // The message thread is held before the library is locked, and the locals release in
        // reverse order. The other way round, this thread could wait for the message thread while
        // that thread waits for the library, and both would hang. The edit runs inside both locks,
        // so its callback must finish its checks and its stacking before it returns.
        CTHHost* host = CTHHost::GetInstance();
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        if (host == nullptr || commands == nullptr)
            return false;
        const auto hold = HoldMessageThread();
        auto* playlists = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
        if (playlists == nullptr)
            return false;
        const auto libraryLock = playlists->lock();
        return f(*host, *commands);
    }
};

// The parameters receive bare pointers to these two objects, which is why they live until the
// program ends. They hold no data of their own.
HostVolume g_volume;
HostMarks g_marks;

}  // namespace

// Until this has run, the volume and mark parameters don't reach the host through these hooks.
void installHostMarkAndVolumeControls()
{
    MasterVolumeParameter::setHooks(&g_volume);
    MarkParameter::setHooks(&g_marks);
}
