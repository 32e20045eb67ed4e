// The host's side of the transport and player-information modules: their hooks over the host,
// the interface's dialogs, the shortcut functions and the command manager.
#include "application/HostPlayerControls.h"

#include "application/DialogUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/MenuListUtil.h"
#include "commands/ShortcutFunctions.h"
#include "daw/player/AudioFilePlayerBase.h"
#include "parameter/module/PlayerControlHooks.h"
#include "parameter/module/SongInformationParameter.h"

namespace {

class HostPlayerControls : public PlayerControlHooks {
public:
    bool hasCurrentSong() const override { return host() != nullptr && host()->GetCurrentRecordID() != 0; }
    bool currentSongValid() const override
    {
        return host() != nullptr && host()->GetCurrentRecordID() != 0 && host()->GetCurrentSongID() != 0;
    }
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
        bool isRecording = false, monitoring = false;
        if (CTHHost* h = host())
            h->GetCaptureState(&isRecording, &monitoring);
        return isRecording;
    }
    void postCommand(int commandID) override
    {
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
        if (CTHHost* h = host())
            h->setPlayerMode(CTHHost::ePlayerMode(juce::jlimit(0, 2, mode)));
    }
    bool setFilePlayerTime(double seconds) override
    {
        CTHHost* h = host();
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

}  // namespace

void installHostPlayerControls() { setPlayerControlHooks(&g_controls); }
