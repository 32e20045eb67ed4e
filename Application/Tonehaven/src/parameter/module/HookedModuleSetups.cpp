// The set-ups of the modules whose report hooks live in files of their own (a few programs link
// those hooks without the parameter registry).
#include "AudioRefreshParameters.h"
#include "MasterVolumeParameter.h"
#include "ModuleSetup.h"
#include "SongInformationParameter.h"

using namespace ParameterRows;

float MasterVolumeParameter::playbackVolume = 1.0f;
float MasterVolumeParameter::inputVolume = 1.0f;

void MasterVolumeParameter::setup()
{
    RegisterRows({Float(kID_Volume, 0.0f, 1.0f, playbackVolume), Text(kID_VolumeText, "--"),
                  OnOff("MasterVolume/Input/Visible")});
}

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
