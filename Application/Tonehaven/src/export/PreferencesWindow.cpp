// The preferences window's reactions and refreshes; see PreferencesWindow.h.
#include "PreferencesWindow.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioFilePlayerBase.h"
#include "ExportParameterHolder.h"
#include "ExportWindows.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/ShortcutFunctions.h"
#include "devices/THAudioDeviceManager.h"
#include "gui/dialogs/DialogManager.h"
#include "models/TrackInfo.h"
#include "parameter/AudioRefreshParameters.h"
#include "parameters/CommonExportParameter.h"
#include "parameters/DiscBurnParameter.h"

namespace Tonehaven {

namespace {

using P = PreferencesParameter;
using PrefWinHolder = ExportParameterHolder;

// Rates from this value up are treated as DSD: 2822400 and 5644800 are, 192000 is not.
constexpr int kPrefWinDsdRate = 2822400;
// Joins the two fields of a sample-rate choice, the leading "1" and the label.
constexpr const char kFieldSeparator = '\x1e';

// The installed holder, or null. Work posted to the message thread reads it when it runs, not when
// it was posted, so a change that arrives after uninstall finds null.
std::atomic<ExportParameterHolder*> s_prefWinHolder{nullptr};

ExportParameterHolder* PrefWinCurrent() { return s_prefWinHolder.load(); }
CTHAudioDeviceManager* Devices() { return CTHAudioDeviceManager::getInstanceWithoutCreating(); }

// The fallback covers both a missing parameter and one that does not hold an integer, so callers
// can pick a number that no real position can have.
int PrefWinIntOf(const std::string& address, int fallback = 0)
{
    const THParameter* p = THParameterManager::find(address);
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}

// Replaces a list's choices and value without calling its value listeners.
void Publish(const std::string& address, const std::vector<std::string>& choices, int value)
{
    // Positions count from 0, so three choices give the range 0 to 2 and an empty list gives a
    // maximum of -1. Callers pass -1 as the value when no entry matches.
    if (THParameter* p = THParameterManager::find(address))
        p->resetStringListMinMaxValue(choices, 0, int(choices.size()) - 1, value);
}

std::string Utf8(const juce::String& text) { return text.toStdString(); }
std::string PrefWinLocalized(const char* key) { return Utf8(MiscUtil::getLocalizedString(key)); }

// Runs the work on the message thread: at once when called there, else posted (in order).
void OnMessageThread(std::function<void()> work)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        work();
    else
        juce::MessageManager::callAsync(std::move(work));
}

// ---- refreshes ----------------------------------------------------------------------------

void RefreshSampleRateList()
{
    // The list holds the device's rates in their order, then "Auto" at position k. With 44100,
    // 48000 and 96000, an ideal rate of 48000 selects 1, synchronizing selects 3, and an ideal of
    // 88200 matches nothing and gives -1. SampleRateChosen and PrefWinOk read positions by the
    // same layout, so change all three together.
    CTHAudioDeviceManager* devices = Devices();
    if (devices == nullptr || devices->getCurrentDeviceName(false).isEmpty()) {
        Publish(P::kID_SampleRate, {}, 0);
        return;
    }
    const juce::Array<double> rates = devices->getSampleRates();
    const int k = rates.size();
    const CTHHost* host = CTHHost::GetInstance();
    int value = -1;
    if (host != nullptr && host->getSynchronizeSampleRate()) {
        value = k;
    } else {
        const double ideal = host != nullptr ? host->getIdealAudioDeviceSampleRate() : 0.0;
        // The loop ends at the first match because value is then no longer negative. The
        // comparison is exact, so the ideal rate must be the very number the device lists.
        for (int i = 0; i < k && value < 0; ++i)
            if (rates[i] == ideal)
                value = i;
    }
    std::vector<std::string> choices;
    for (const double rate : rates)
        choices.push_back(std::string("1") + kFieldSeparator + Utf8(MiscUtil::convertSampleRateToString(rate, true)));
    // "Auto" is offered only beside real rates; a device without rates gets an empty list.
    if (k > 0)
        choices.push_back(std::string("1") + kFieldSeparator + "Auto");
    Publish(P::kID_SampleRate, choices, value);
}

// Rebuilds the device part of the window from the device manager's present state. Besides the
// general refresh, the reactions call it when the device refuses a choice, so that the lists go
// back to what is really in use.
void RefreshAudioParameters()
{
    CTHAudioDeviceManager* devices = Devices();
    if (devices == nullptr) {
        // Without a device manager each field still gets a defined state, so nothing from an
        // earlier device stays visible.
        THParameterManager::set(P::kID_ShowControlPanelVisible, 0);
        Publish(P::kID_DeviceType, {}, -1);
        Publish(P::kID_OutputDriverName, {"--"}, 0);
        Publish(P::kID_InputDriverName, {"--"}, 0);
        for (const std::string* address : {&P::kID_SampleRate, &P::kID_BufferSize, &P::kID_OutputChannel, &P::kID_InputChannel})
            Publish(*address, {}, 0);
        THParameterManager::set(P::kID_Latency, ParameterValue(""));
        return;
    }
    THParameterManager::set(P::kID_ShowControlPanelVisible, devices->hasControlPanel() ? 1 : 0);

    const juce::StringArray types = devices->getTypeNames();
    std::vector<std::string> typeChoices;
    for (const juce::String& type : types)
        typeChoices.push_back(Utf8(type));
    // indexOf gives -1 when the current type is not among the names, which leaves the list without
    // a selection.
    Publish(P::kID_DeviceType, typeChoices, types.indexOf(devices->getCurrentTypeName()));

    const auto publishNames = [](const std::string& address, const juce::StringArray& names, const juce::String& current) {
        std::vector<std::string> choices{"--"};
        for (const juce::String& name : names)
            choices.push_back(Utf8(name));
        // Position 0 is "--", so the device at index i of the names is shown at i + 1: the second
        // name is position 2. An open device missing from the names gives 1 + -1 = 0 and shows as
        // "--". OutputChosen and InputChosen undo the shift with v - 1.
        Publish(address, choices, current.isEmpty() ? 0 : 1 + names.indexOf(current));
    };
    const juce::String output = devices->getCurrentDeviceName(false);
    const juce::String input = devices->getCurrentDeviceName(true);
    publishNames(P::kID_OutputDriverName, devices->getOutputDeviceNames(), output);
    publishNames(P::kID_InputDriverName, devices->getInputDeviceNames(), input);

    RefreshSampleRateList();

    juce::AudioIODevice* device = devices->getCurrentDevice();
    if (output.isEmpty()) {
        Publish(P::kID_BufferSize, {}, 0);
    } else {
        const int current = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
        // A device may run at a size the prepared list does not contain. The list is then rebuilt
        // and read again below, since the selection is found by looking the current size up in it;
        // if it is still absent the value is -1.
        if (!devices->getBufferSizes().contains(current))
            devices->buildBufferSizes();
        const juce::Array<int> sizes = devices->getBufferSizes();
        const std::string samples = PrefWinLocalized("Pref_Samples");
        std::vector<std::string> choices;
        for (const int size : sizes)
            choices.push_back(std::to_string(size) + " " + samples);
        Publish(P::kID_BufferSize, choices, sizes.indexOf(current));
    }

    // Output pairs depend on the output device's name and input pairs on the input device's, so
    // one list can be empty while the other is filled.
    const auto publishPairs = [](const std::string& address, bool empty, const juce::StringArray& names, int current) {
        if (empty) {
            Publish(address, {}, 0);
            return;
        }
        std::vector<std::string> choices;
        for (const juce::String& name : names)
            choices.push_back(Utf8(name));
        Publish(address, choices, current);
    };
    publishPairs(P::kID_OutputChannel, output.isEmpty(), devices->getOutputPairNames(), devices->getOutputPairIndex());
    publishPairs(P::kID_InputChannel, input.isEmpty(), devices->getInputPairNames(), devices->getInputPairIndex());

    // The text is blank without an output; latencyText gives "--" when there is an output name but
    // no usable rate.
    if (output.isEmpty())
        THParameterManager::set(P::kID_Latency, ParameterValue(""));
    else
        THParameterManager::set(P::kID_Latency,
            ParameterValue(PreferencesWindow::latencyText(device != nullptr ? device->getCurrentBufferSizeSamples() : 0,
                                                          device != nullptr ? device->getCurrentSampleRate() : 0.0)
                               .toRawUTF8()));
}

void RefreshPlayerQuarity()
{
    CTHAudioDeviceManager* devices = Devices();
    juce::AudioIODevice* device = devices != nullptr ? devices->getCurrentDevice() : nullptr;
    const bool dsd = device != nullptr && int(device->getCurrentSampleRate()) >= kPrefWinDsdRate;
    // The list has a single choice whose wording depends on whether the open device runs at a DSD
    // rate. No device counts as PCM.
    Publish(P::kID_PlayerQuality, {PrefWinLocalized(dsd ? "Pref_PlayerQualityDsdOutput" : "Pref_PlayerQualityPcmOutput")}, 0);
}

void RefreshRateMenu()
{
    CTHAudioDeviceManager* devices = Devices();
    juce::AudioIODevice* device = devices != nullptr ? devices->getCurrentDevice() : nullptr;
    // A device that was unplugged stays open (and flagged running) until something else is
    // chosen, but it has no rate any more: it is no longer among the outputs, as the device
    // lists show.
    const bool present = device != nullptr && devices->getCurrentDeviceName(false).isNotEmpty();
    // The rate is read only when present is true, which also guarantees that devices and device
    // are not null here.
    const juce::String text = present && devices->isRunning()
                                  ? MiscUtil::convertSampleRateToString(device->getCurrentSampleRate(), true)
                                  : juce::String("No Device");
    THParameterManager::set(DeviceSampleRateMenuParameter::kID_SampleRate, ParameterValue(text.toRawUTF8()));
}

// The temporary-folder history as the list shows it (position 0 selected).
void PublishTempFolderList(const juce::StringArray& history)
{
    std::vector<std::string> choices;
    for (const juce::String& path : history)
        choices.push_back(Utf8(path));
    Publish(P::kID_TempFolderList, choices, 0);
}

// Returns a copy made under the holder's lock, so the caller can publish it without keeping the
// lock. A null holder gives an empty history.
juce::StringArray TempFolderHistory(ExportParameterHolder* holder)
{
    if (holder == nullptr)
        return {};
    const juce::ScopedLock lock(holder->getLock());
    return holder->m_tempFolderList;
}

void PrefWinRefresh()
{
    RefreshAudioParameters();
    ExportParameterHolder* holder = PrefWinCurrent();
    PublishTempFolderList(TempFolderHistory(holder));
    if (holder != nullptr) {
        juce::String folder;
        {
            // The text is copied inside this scope and set after the lock is released, so the
            // parameter change does not run with the holder locked.
            const juce::ScopedLock lock(holder->getLock());
            folder = holder->getCommonParameter()->getParameterText(CommonExportParameter::kTempDirectory);
        }
        THParameterManager::set(P::kID_SelectedTempFolder, ParameterValue(folder.toRawUTF8()));
    }
    CTHHost* host = CTHHost::GetInstance();
    if (host != nullptr)
        THParameterManager::set(P::kID_AutoUpdate, host->getAutoUpdate() ? 1 : 0);
    RefreshPlayerQuarity();
    if (host != nullptr)
        host->readRecentReplayGain();
}

// ---- reactions ----------------------------------------------------------------------------

void StopPlayerAndRecorder()
{
    if (CTHHost* host = CTHHost::GetInstance()) {
        host->SetPlayerStatus(2);
        host->SetRecorderStatus(0);
    }
}

// True when no device is open or the open one is not running. The pointer must not be null; both
// callers test it first.
bool DeviceStopped(const CTHAudioDeviceManager* devices)
{
    return devices->getCurrentDevice() == nullptr || !devices->isRunning();
}

void ShowWindowChanged(int v)
{
    // Opening the window saves the device and host settings as they are, and this is the state
    // PrefWinCancel reads back. The common set goes the other way and is read from its stored
    // preferences. Any other value, such as 0 on closing, only refreshes.
    if (v == 1) {
        if (CTHAudioDeviceManager* devices = Devices())
            devices->writePreferences();
        if (ExportParameterHolder* holder = PrefWinCurrent()) {
            const juce::ScopedLock lock(holder->getLock());
            holder->getCommonParameter()->readPreferences();
        }
        if (CTHHost* host = CTHHost::GetInstance())
            host->WritePreferences();
    }
    PrefWinRefresh();
}

// Saves the device settings, the common set and then the host's, and closes the window last. The
// device steps are skipped without a device manager and the host steps without a host, but the
// window closes in either case.
void PrefWinOk()
{
    CTHAudioDeviceManager* devices = Devices();
    CTHHost* host = CTHHost::GetInstance();
    if (devices != nullptr) {
        devices->writePreferences();
        // Position k, one past the last rate, is "Auto": with three rates a list value of 3 turns
        // synchronizing on and 0 to 2 turn it off. The fallback of -1 can equal no list size, so a
        // missing parameter does not read as "Auto".
        if (host != nullptr)
            host->setSynchronizeSampleRate(PrefWinIntOf(P::kID_SampleRate, -1) == devices->getSampleRates().size());
        // A running device is left alone. For a stopped one, restart returns an error text on
        // failure, and then the player and the recorder are stopped too.
        if (DeviceStopped(devices) && devices->restart(false).isNotEmpty())
            StopPlayerAndRecorder();
    }
    if (ExportParameterHolder* holder = PrefWinCurrent()) {
        const juce::ScopedLock lock(holder->getLock());
        // The history lives in the holder while the window is used; it has to be copied into the
        // common set before that set is written, or the stored history would lag behind.
        holder->getCommonParameter()->setTempDirectoryHistory(holder->m_tempFolderList);
        holder->getCommonParameter()->writePreferences();
    }
    if (host != nullptr) {
        const bool autoUpdate = PrefWinIntOf(P::kID_AutoUpdate) == 1;
        // Only a switch from off to on starts a check. The comparison needs the old setting, so it
        // must come before setAutoUpdate.
        if (!host->getAutoUpdate() && autoUpdate)
            CheckForUpdates(false);
        host->setAutoUpdate(autoUpdate);

        // The interface and the DAC open next time as they are now.
        const juce::String name = devices != nullptr ? devices->getCurrentDeviceName(false) : juce::String();
        juce::AudioIODevice* device = devices != nullptr ? devices->getCurrentDevice() : nullptr;
        const int rate = device != nullptr ? int(device->getCurrentSampleRate()) : 0;
        const int frames = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
        // The name only has to contain the known device name, so extra text around it still
        // matches. A rate and size of 0 are stored if no device is open at this point.
        if (name.contains(THTEVODeviceUtil::TevoIlo1DeviceName)) {
            host->SetIloISampleRate(rate);
            host->SetIloIBufferSize(frames);
        } else if (name.contains(THTEVODeviceUtil::TevoConv7DeviceName)) {
            host->SetPXCONV7SampleRate(rate);
            host->SetPXCONV7BufferSize(frames);
        }
    }
    RecSettingParameter::refreshTotalRecTime();
    // Written after the synchronize flag, the update setting and the device's rate and size have
    // been set on the host, so that one write covers them all.
    if (host != nullptr)
        host->WritePreferences();
    THParameterManager::set(P::kID_ShowPreferencesWindow, 0);
}

// Goes back to the stored preferences, which ShowWindowChanged wrote when the window opened.
void PrefWinCancel()
{
    CTHHost* host = CTHHost::GetInstance();
    if (host != nullptr)
        host->ReadPreferences();
    CTHAudioDeviceManager* devices = Devices();
    if (devices != nullptr)
        devices->readPreferences();
    // Checked only after the device settings have been read back, because reading them can change
    // which device is open and whether it runs.
    if (devices == nullptr || DeviceStopped(devices))
        StopPlayerAndRecorder();
    THParameterManager::set(P::kID_ShowPreferencesWindow, 0);
}

void DeviceTypeChosen(CTHAudioDeviceManager* devices, int v)
{
    const juce::StringArray types = devices->getTypeNames();
    // A position outside the list is passed on as an empty type name. Everything is refreshed
    // afterwards because the device names belong to the type.
    devices->setDeviceType(v >= 0 && v < types.size() ? types[v] : juce::String());
    RefreshAudioParameters();
}

// After an open: the host's ideal rate follows the rate it last chose (output) or the device's
// (input); a refused open republishes the real state.
void AfterOpen(const juce::String& error, double rate)
{
    bool idealChanged = false;
    if (CTHHost* host = CTHHost::GetInstance(); host != nullptr && host->getIdealAudioDeviceSampleRate() != rate) {
        host->setIdealAudioDeviceSampleRate(rate);
        idealChanged = true;
    }
    // RefreshAudioParameters rebuilds the rate list as well, so a refused open needs no second
    // call even when the ideal rate changed.
    if (error.isNotEmpty())
        RefreshAudioParameters();
    else if (idealChanged)
        RefreshSampleRateList();
}

double CurrentRate(const CTHAudioDeviceManager* devices)
{
    const juce::AudioIODevice* device = devices->getCurrentDevice();
    // The cast is needed because JUCE declares getCurrentSampleRate as non-const; the call only
    // reads the rate.
    return device != nullptr ? const_cast<juce::AudioIODevice*>(device)->getCurrentSampleRate() : 0.0;
}

// A position outside the list names no device: nothing is opened or closed, the lists show
// what is open.
bool OutsideNames(int v, const juce::StringArray& names)
{
    // The upper bound is inclusive because "--" takes position 0: with three names, 0 to 3 are
    // valid and 3 is the last name.
    if (v >= 0 && v <= names.size())
        return false;
    RefreshAudioParameters();
    return true;
}

// Opens the chosen output together with the input of the same name when there is one, otherwise
// without an input. The input pair is kept, while the output pair and buffer size are passed as 0.
void OutputChosen(CTHAudioDeviceManager* devices, int v)
{
    const juce::StringArray outputs = devices->getOutputDeviceNames();
    if (OutsideNames(v, outputs))
        return;
    const juce::String output = v == 0 ? juce::String("--") : outputs[v - 1];
    // With outputs A and C and inputs A and B, position 1 opens A for both, position 2 opens C
    // with "--" as input, and position 0 gives "--" for both.
    const juce::String input = v > 0 && !devices->getInputDeviceNames().contains(output) ? juce::String("--") : output;
    const juce::String error =
        devices->open(output, input, CurrentRate(devices), devices->getInputPairIndex(), 0, 0);
    const CTHHost* host = CTHHost::GetInstance();
    // The target rate is asked for after the open, as AfterOpen is to compare the host's ideal
    // with the rate chosen for the new device.
    AfterOpen(error, host != nullptr ? host->getTargetDeviceRate() : 0.0);
}

// The mirror of OutputChosen, but one name goes to both directions without looking it up among the
// outputs. Here the output pair and the buffer size are carried over and the input pair starts at
// 0.
void InputChosen(CTHAudioDeviceManager* devices, int v)
{
    const juce::StringArray inputs = devices->getInputDeviceNames();
    if (OutsideNames(v, inputs))
        return;
    const juce::String name = v == 0 ? juce::String("--") : inputs[v - 1];
    juce::AudioIODevice* device = devices->getCurrentDevice();
    const juce::String error = devices->open(name, name, CurrentRate(devices), 0, devices->getOutputPairIndex(),
                                             device != nullptr ? device->getCurrentBufferSizeSamples() : 0);
    // CurrentRate is called a second time on purpose: the call above gave the rate before the
    // open, this one gives the rate after it, or 0.0 when no device is open.
    AfterOpen(error, CurrentRate(devices));
}

void SampleRateChosen(CTHAudioDeviceManager* devices, int v)
{
    const juce::Array<double> rates = devices->getSampleRates();
    const int k = rates.size();
    const double rate = v >= 0 && v < k ? rates[v] : 0.0;
    CTHHost* host = CTHHost::GetInstance();
    // "Auto" sets the flag and leaves the device's rate untouched here, so this return must stay
    // ahead of the code that treats v as a fixed rate.
    if (v == k) {
        if (host != nullptr)
            host->setSynchronizeSampleRate(true);
        return;
    }
    if (host != nullptr && int(rate) >= kPrefWinDsdRate) {
        const std::shared_ptr<const Tonehaven::TrackInfo> song = host->getCurrentSongModel();
        const double songRate = song != nullptr ? song->getSampleRate() : 0.0;
        const CAudioFilePlayerBase* player = host->getCurrentPlayer();
        // All conditions must hold: with a 2822400 song playing, choosing 5644800 is refused,
        // while 2822400 passes because it equals the song's rate. Choosing 96000 does not reach
        // this test, as it is below the DSD limit.
        if (int(songRate) >= kPrefWinDsdRate && songRate != rate && player != nullptr && player->IsPlaying()) {
            // A DSD stream cannot switch to another DSD rate under the player's feet.
            RefreshAudioParameters();
            DialogManager::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               MiscUtil::getLocalizedString("Pref_CannotChangeSampleRate"),
                                               MiscUtil::getLocalizedString("Pref_CannotChangeSampleRateMessage"));
            return;
        }
    }
    if (host != nullptr) {
        // A fixed rate ends "Auto". This must precede RefreshSampleRateList, which would otherwise
        // still find synchronizing on and select "Auto" again.
        host->setSynchronizeSampleRate(false);
        if (rate != host->getIdealAudioDeviceSampleRate()) {
            host->setIdealAudioDeviceSampleRate(rate);
            RefreshSampleRateList();
        }
    }
    // A returned text means the device refused the rate; the refresh then shows the rate in use.
    if (devices->setSampleRate(rate, false).isNotEmpty())
        RefreshAudioParameters();
}

// Takes a folder in three steps: decide whether the text is acceptable, store it and reorder the
// history under the lock, then publish copies after unlocking. The folder field reaches it for
// typed text, for history picks and for folders from the dialog alike.
void TempFolderChosen(ExportParameterHolder* holder, const std::string& text)
{
    if (holder == nullptr)
        return;
    juce::String path;
    {
        // The holder echoes the set's own folder into the parameter: that one needs no check.
        const juce::ScopedLock lock(holder->getLock());
        const juce::String own = holder->getCommonParameter()->getParameterText(CommonExportParameter::kTempDirectory);
        if (own.toStdString() == text)
            path = own;
    }
    if (path.isEmpty())
        path = ExportWindows::acceptableFolder(text);
    juce::StringArray history;
    juce::String current;
    {
        const juce::ScopedLock lock(holder->getLock());
        if (path.isNotEmpty()) {
            // Skipping an unchanged folder keeps an echo from setting the same text again and
            // causing another echo.
            if (holder->getCommonParameter()->getParameterText(CommonExportParameter::kTempDirectory) != path)
                holder->setText(PrefWinHolder::kCommonSet, CommonExportParameter::kTempDirectory, path);
            // Removing before inserting moves a known folder to the front without a duplicate: A,
            // B, C with B chosen becomes B, A, C.
            holder->m_tempFolderList.removeString(path);
            holder->m_tempFolderList.insert(0, path);
        }
        history = holder->m_tempFolderList;
        current = holder->getCommonParameter()->getParameterText(CommonExportParameter::kTempDirectory);
    }
    if (path.isEmpty()) {
        juce::Logger::writeToLog("Preferences: refused temporary folder (not an existing writable folder)");
        THParameterManager::set(P::kID_SelectedTempFolder, ParameterValue(current.toRawUTF8()));  // what the settings kept
    }
    // Also done after a refusal: the history is unchanged then, but the list returns to position
    // 0.
    PublishTempFolderList(history);
}

// Only puts the entry into the folder field; checking it, storing it and moving it to the front
// are TempFolderChosen's work. A position outside the history gives an empty text.
void TempFolderPicked(ExportParameterHolder* holder, int i)
{
    const juce::StringArray history = TempFolderHistory(holder);
    const juce::String entry = i >= 0 && i < history.size() ? history[i] : juce::String();
    THParameterManager::set(P::kID_SelectedTempFolder, ParameterValue(entry.toRawUTF8()));
}

void ResetWarnings(ExportParameterHolder* holder)
{
    if (holder != nullptr) {
        const juce::ScopedLock lock(holder->getLock());
        // With a live disc-burn set the list is cleared through that object. Without a holder, or
        // without such a set in it, the stored list is cleared directly.
        if (DiscBurnParameter* disc = holder->getDiscBurnParameter()) {
            disc->clearDrivesWhichHidesWarnings();
            return;
        }
    }
    DiscBurnParameter::clearStoredDrivesWhichHideWarnings();
}

void ReplayGainChosen(int mode)
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr)
        return;
    TonehavenPlaylistRecord record;
    // Without a current record the gain is computed from a default one, so the player still gets a
    // value that fits the new mode.
    if (!host->GetCurrentRecord(record))
        record = TonehavenPlaylistRecord();
    // The same gain a song gets when it is loaded: a gain without a stored peak plays unlimited.
    const float gain = CTHHost::replayGainFor(mode, record);
    if (CAudioFilePlayerBase* player = host->getCurrentPlayer())
        player->SetReplayGain(gain);
}

// Sends a changed parameter to its reaction; install makes sure it runs on the message thread. A
// value that is not an integer counts as 0.
void PrefWinChanged(const std::string& address, const ParameterValue& value)
{
    const int v = value.tag == ParameterValue::VALUE_INTEGER ? value.intValue : 0;
    ExportParameterHolder* holder = PrefWinCurrent();
    if (address == P::kID_ShowPreferencesWindow)
        return ShowWindowChanged(v);
    if (address == P::kID_Ok)
        return PrefWinOk();
    if (address == P::kID_Cancel)
        return PrefWinCancel();
    if (address == P::kID_SelectedTempFolder)
        return TempFolderChosen(holder, value.tag == ParameterValue::VALUE_STRING ? std::string(value.stringValue) : "");
    if (address == P::kID_TempFolderList)
        return TempFolderPicked(holder, v);
    if (address == P::kID_ResetWarnings)
        return ResetWarnings(holder);
    if (address == P::kID_ReplayGain)
        return ReplayGainChosen(v);
    // The reactions above must work without a device manager, so that OK and Cancel can still
    // close the window. Those below use the pointer unchecked, so a new device reaction belongs
    // after this test.
    CTHAudioDeviceManager* devices = Devices();
    if (devices == nullptr)
        return;
    if (address == P::kID_ShowControlPanel)
        devices->showControlPanel();
    else if (address == P::kID_DeviceType)
        DeviceTypeChosen(devices, v);
    else if (address == P::kID_OutputDriverName)
        OutputChosen(devices, v);
    else if (address == P::kID_InputDriverName)
        InputChosen(devices, v);
    else if (address == P::kID_SampleRate)
        SampleRateChosen(devices, v);
    else if (address == P::kID_BufferSize) {
        const juce::Array<int> sizes = devices->getBufferSizes();
        if (devices->setBufferSize(v >= 0 && v < sizes.size() ? sizes[v] : 0).isNotEmpty())
            RefreshAudioParameters();
    } else if (address == P::kID_OutputChannel) {
        if (devices->setOutputPairIndex(v).isNotEmpty())
            RefreshAudioParameters();
    } else if (address == P::kID_InputChannel) {
        if (devices->setInputPairIndex(v).isNotEmpty())
            RefreshAudioParameters();
    } else if (address == P::kID_PlayerQuality) {
        CTHHost* host = CTHHost::GetInstance();
        // The device is restarted only when setHighQualityMode returns true, so other choices do
        // not interrupt the sound.
        if (host != nullptr && host->setHighQualityMode(v == 1))
            devices->restart(false);
    }
}

// Hears the device manager's start, stop and failure reports and refreshes once per burst.
class DeviceListener : public CTHAudioDeviceManagerListener, public juce::AsyncUpdater {
public:
    // An update may still be queued when the listener goes; cancelling it keeps handleAsyncUpdate
    // from being called on a destroyed object.
    ~DeviceListener() override { cancelPendingUpdate(); }
    // Reports may come from a thread other than the message thread. The async update moves the
    // work there and merges reports that arrive before it has run.
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { triggerAsyncUpdate(); }
    void audioDeviceStopped() override { triggerAsyncUpdate(); }
    void audioDeviceReopenFailed() override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override
    {
        RefreshAudioParameters();
        RefreshRateMenu();
    }
};

std::mutex s_listenerMutex;
std::unique_ptr<DeviceListener> s_listener;            // under s_listenerMutex
// Remembered so that uninstall can tell whether the existing manager is the one that received the
// listener. It is compared, not dereferenced, since that manager may be gone.
CTHAudioDeviceManager* s_listenedDevices = nullptr;    // under s_listenerMutex

}  // namespace

// The time one buffer lasts, in milliseconds with one decimal: 512 frames at 48000 Hz are 512 *
// 1000 / 48000 = 10.67, shown as "10.7 ms" after the localized label.
juce::String PreferencesWindow::latencyText(int bufferSize, double sampleRate)
{
    // A device that reports no rate has no latency to show.
    if (!(sampleRate > 0.0))
        return "--";
    char number[64];
    std::snprintf(number, sizeof number, " : %.1f ms", bufferSize * 1000.0 / sampleRate);
    return MiscUtil::getLocalizedString("Pref_Latency") + juce::String(number);
}

void PreferencesWindow::install(ExportParameterHolder* holder)
{
    // Stored before the handlers are set, so that the first change they deliver already finds the
    // holder.
    s_prefWinHolder = holder;
    P::setBackend({[](const std::string& address, const ParameterValue& value) {
                       // The address and value are captured by value because the work may run
                       // after this call has returned and the references have ended.
                       OnMessageThread([address, value] { PrefWinChanged(address, value); });
                   },
                   [] { OnMessageThread(&PrefWinRefresh); }, [] { OnMessageThread(&RefreshSampleRateList); }});
    P::setAudioParametersHandler([] { OnMessageThread(&RefreshAudioParameters); });
    P::setPlayerQuarityHandler([] { OnMessageThread(&RefreshPlayerQuarity); });
    DeviceSampleRateMenuParameter::setRefreshHandler([] { OnMessageThread(&RefreshRateMenu); });
    std::lock_guard<std::mutex> guard(s_listenerMutex);
    if (s_listener == nullptr)
        s_listener = std::make_unique<DeviceListener>();
    // The manager is looked up without being created. If there is none yet, the listener object
    // exists but is attached to nothing.
    if (CTHAudioDeviceManager* devices = Devices()) {
        devices->AddListener(s_listener.get());
        s_listenedDevices = devices;
    }
}

void PreferencesWindow::uninstall(ExportParameterHolder* holder)
{
    // compare_exchange_strong overwrites its first argument on failure, hence the copy. Only the
    // installed holder gets past it, so a late uninstall of an earlier holder does not remove a
    // newer one's handlers.
    ExportParameterHolder* expected = holder;
    if (!s_prefWinHolder.compare_exchange_strong(expected, nullptr))
        return;
    // Work posted earlier can still run after this. It finds no current holder, and the reactions
    // and refreshes test for that before using one.
    P::setBackend({});
    P::setAudioParametersHandler(nullptr);
    P::setPlayerQuarityHandler(nullptr);
    DeviceSampleRateMenuParameter::setRefreshHandler(nullptr);
    std::lock_guard<std::mutex> guard(s_listenerMutex);
    // Only the manager it was given to, and only while that one still exists.
    if (CTHAudioDeviceManager* devices = Devices(); devices != nullptr && devices == s_listenedDevices)
        devices->RemoveListener(s_listener.get());
    s_listenedDevices = nullptr;
    // Destroyed only after RemoveListener, because the manager holds a plain pointer to it and
    // could otherwise report to a deleted object.
    s_listener.reset();
}

}  // namespace Tonehaven
