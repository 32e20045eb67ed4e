// The set-ups of the modules whose report hooks live in files of their own (a few programs link
// those hooks without the parameter registry).
#include "AudioRefreshParameters.h"
#include "application/MiscUtil.h"
#include "ModuleSetup.h"
#include "SongInformationParameter.h"

using namespace ParameterRows;

namespace {

// The localised texts of the keys, in UTF-8.
std::vector<std::string> HookedLocalized(std::initializer_list<const char*> keys)
{
    // The texts keep the order of the keys, so the place of a key in the calls below is the place
    // of its text among the choices. They are looked up once, when setup runs.
    std::vector<std::string> texts;
    for (const char* key : keys)
        texts.emplace_back(MiscUtil::getLocalizedString(key).toRawUTF8());
    return texts;
}

// Hands a preferences parameter's changes and executions to the window's backend.
class PreferencesForwardingListener : public ParameterBase::Listener {
public:
    explicit PreferencesForwardingListener(std::string address) : m_address(std::move(address)) {}
    void ParameterValueChanged(ParameterBase* p) override
    {
        // An execute parameter reports through ParameterExecuted; a value change on one is left
        // out here so that it is not forwarded as well.
        if (p->type != ParameterDescriptor::TYPE_EXECUTE)
            forward(p);
    }
    void ParameterExecuted(ParameterBase* p) override { forward(p); }

private:
    void forward(ParameterBase* p)
    {
        // The backend is asked for at each event, so one that is put in place after setup is still
        // reached. Its callback is copied first and tested; when it is empty the event is dropped.
        // The address sent is the one given at construction.
        if (const auto changed = PreferencesParameter::currentBackend().changed)
            changed(m_address, p->GetValue());
    }
    const std::string m_address;
};

}  // namespace

void DeviceSampleRateMenuParameter::setup() { RegisterRows({Text(kID_SampleRate)}); }

void PreferencesParameter::setup()
{
    using P = PreferencesParameter;
    // The rows have to be registered before the loop below, which finds each parameter by its
    // address and silently passes over one that is missing. The latency row starts with "--" as
    // its text. A row added here gets no forwarding until its address is also added to the loop's
    // list.
    RegisterRows({OnOff(kID_ShowPreferencesWindow), Exec(kID_Ok), Exec(kID_Cancel), Exec(kID_ShowControlPanel),
                  OnOff(kID_ShowControlPanelVisible), Pending(kID_DeviceType), Pending(kID_OutputDriverName),
                  Pending(kID_InputDriverName), Pending(kID_SampleRate), Pending(kID_BufferSize),
                  Pending(kID_OutputChannel), Pending(kID_InputChannel),
                  {kID_Latency, ParameterDescriptor::TYPE_STRING, "--", "--", "--", {}, false},
                  Exec(kID_ShowSettingTool), OnOff(kID_ShowSettingToolVisible), Exec(kID_SelectTempFolder),
                  Text(kID_SelectedTempFolder), Pending(kID_TempFolderList), OnOff(kID_AutoRestore),
                  OnOff(kID_AutoUpdate), Exec(kID_ResetWarnings),
                  Choice(kID_PlayerQuality, HookedLocalized({"Pref_PlayerQualityNormal", "Pref_PlayerQualityHigh"})),
                  Choice(kID_ReplayGain, HookedLocalized({"Pref_AutoAdjustPlaybackVolumeOff", "Pref_AutoAdjustPlaybackVolumeAll",
                                                    "Pref_AutoAdjustPlaybackVolumeAlbum"})),
                  Choice(kID_GaplessPlayback, HookedLocalized({"Pref_GaplessPlaybackOff", "Pref_GaplessPlaybackOn"}))});
    // The parameters with a reaction; the others' listeners have none.
    for (const std::string* address :
         {&P::kID_ShowPreferencesWindow, &P::kID_Ok, &P::kID_Cancel, &P::kID_ShowControlPanel, &P::kID_DeviceType,
          &P::kID_OutputDriverName, &P::kID_InputDriverName, &P::kID_SampleRate, &P::kID_BufferSize,
          &P::kID_OutputChannel, &P::kID_InputChannel, &P::kID_SelectedTempFolder, &P::kID_TempFolderList,
          &P::kID_ResetWarnings, &P::kID_PlayerQuality, &P::kID_ReplayGain})
        if (THParameter* p = THParameterManager::find(*address))
            p->RetainListener(new PreferencesForwardingListener(*address));
}

