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
#include "parameter/RecSettingParameter.h"
#include "parameter/THParameterManager.h"
#include "models/TrackInfo.h"
#include "models/WaveformRepository.h"
#include "TonehavenPlaylistRecord.h"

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

// What the song panel reads of the host, the song library and the recording settings.
class HostSongInformation : public SongInformationParameter::Host {
public:
    int recorderStatus() const override { return host() != nullptr ? host()->GetRecorderStatus() : 0; }
    bool currentRecord(TonehavenPlaylistRecord& record) const override
    {
        return host() != nullptr && host()->GetCurrentRecord(record);
    }
    Tonehaven::TrackInfo* currentSong() const override { return host() != nullptr ? host()->getCurrentSongModel() : nullptr; }
    uint64_t currentRecordID() const override { return host() != nullptr ? host()->GetCurrentRecordID() : 0; }
    uint64_t currentSongID() const override { return host() != nullptr ? host()->GetCurrentSongID() : 0; }
    std::string primaryAudioFile(const std::string& filePaths) const override
    {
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
        RecSettingParameter::refreshTotalRecTime();
        r.totalTime = textOf(RecSettingParameter::kID_TotalRecTime);
        if (THParameter* p = find(RecSettingParameter::kID_PhonoEQType)) {
            const ParameterValue v = p->GetValue();
            r.phonoEQType = v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : 0;
        }
        if (r.phonoEQType != 0)
            r.phonoEQText = RecSettingParameter::getPhonoEQType();
        return r;
    }

private:
    static CTHHost* host() { return CTHHost::GetInstance(); }
    static THParameter* find(const std::string& address)
    {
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
        return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "";
    }
};

HostSongInformation g_songInformation;

}  // namespace

void installHostPlayerControls()
{
    setPlayerControlHooks(&g_controls);
    SongInformationParameter::setHost(&g_songInformation);
    installHostMarkAndVolumeControls();
}
