// The set-ups of the modules whose report hooks live in files of their own (a few programs link
// those hooks without the parameter registry).
#include "AudioRefreshParameters.h"
#include "MasterVolumeParameter.h"
#include "ModuleSetup.h"
#include "RecSettingParameter.h"
#include "SongInformationParameter.h"

using namespace ParameterRows;

float MasterVolumeParameter::playbackVolume = 1.0f;
float MasterVolumeParameter::inputVolume = 1.0f;

void MasterVolumeParameter::setup()
{
    RegisterRows({Float(kID_Volume, 0.0f, 1.0f, playbackVolume), Text(kID_VolumeText, "--"),
                  OnOff("MasterVolume/Input/Visible")});
}

void RecSettingParameter::setup()
{
    RegisterRows({OnOff("RecSetting/ShowRecSettingWindow"), Pending("RecSetting/FileFormat"),
                  Pending("RecSetting/FileFormatDsd"), Pending("RecSetting/FileType"), Pending("RecSetting/SampleRate"),
                  Pending("RecSetting/BitDepth"), Pending("RecSetting/PhonoEQType"),
                  Choice(kID_InputType, {"1\x1eLine", "1\x1ePhono"}), OnOff("RecSetting/InputType/Visible"),
                  Text("RecSetting/SelectedOutputFolder"), Pending("RecSetting/OutputFolderList"),
                  Exec("RecSetting/SelectOutputFolder"), Exec("RecSetting/Ok"), Exec("RecSetting/Cancel")});
    // The recording time texts run from "--:--:--.---" up to "99:59:59.999".
    for (const char* address : {"RecSetting/TotalRecTime", "RecSetting/ChangeTotalRecTime"})
        THParameterManager::getInstance()->RegistParameter(
            new THParameter(address, ParameterDescriptor::TYPE_STRING, "--:--:--.---", "99:59:59.999", "--:--:--.---"));
}

// The settings are read from the preferences by the recording window's owner.
void RecSettingParameter::refresh() {}
// The window's values are published by the settings' holder until the window builds its own.
bool RecSettingParameter::refreshFor(const std::string&) { return false; }

void DeviceSampleRateMenuParameter::setup() { RegisterRows({Text(kID_SampleRate)}); }

void PreferencesParameter::setup()
{
    RegisterRows({OnOff(kID_ShowPreferencesWindow),
                  Choice(kID_ReplayGain, {"Pref_AutoAdjustPlaybackVolumeOff", "Pref_AutoAdjustPlaybackVolumeAll",
                                          "Pref_AutoAdjustPlaybackVolumeAlbum"}),
                  Choice(kID_PlayerQuality, {"Pref_PlayerQualityNormal", "Pref_PlayerQualityHigh"}),
                  Text(kID_SelectedTempFolder), Pending("Preferences/TempFolderList"),
                  Exec("Preferences/SelectTempFolder"), Exec("Preferences/Ok"), Exec("Preferences/Cancel")});
}

void PreferencesParameter::refresh() { refreshAudioParameters(); }

void SongInformationParameter::setup() { RegisterRows({Exec(kID_SelectArtwork)}); }
