// The preferences window over the simulated hardware: its lists show the device as it really
// is after every choice, refusal and device arrival or removal; Show, Ok and Cancel keep and
// restore the stored settings; ReplayGain, the temporary-folder history and the burner
// warnings.
#include <climits>
#include <future>
#include <filesystem>
#include <random>

#include "HostFixture.h"
#include "AlsaHal.h"
#include "file/DsfFileWrite.h"
#include "RecSettingParameter.h"
#include "gui/dialogs/DialogManager.h"
#include "ParameterJobManager.h"
#include "PortScanner.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/MiscUtil.h"
#include "application/THPreferences.h"
#include "export/ExportParameterHolder.h"
#include "export/PreferencesWindow.h"
#include "export/parameters/CommonExportParameter.h"
#include "parameter/AudioRefreshParameters.h"
#include "platform/system/Launcher.h"
#include "platform/system/Preferences.h"

using namespace hosttest;
using P = PreferencesParameter;

namespace {

// Separates the leading "1" from the label in a sample-rate row, so the 44.1 kHz row is expected
// as "1", this character, then "44.1 kHz".
const std::string S = "\x1e";

// Finds a parameter through the manager's ID for its address. The callers below use the result
// without a null check, so the parameter must have been registered by a setup() call first.
THParameter* Param(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// Reads the list anew on each call, so a result kept in a variable is a snapshot and does not
// follow later changes of the device.
std::vector<std::string> Choices(const std::string& address)
{
    std::vector<std::string> choices;
    Param(address)->GetTextChoices(choices);
    return choices;
}

std::string Text(const std::string& address) { return Param(address)->GetValue().stringValue; }

// Expected texts come from the same lookup as the shown ones, so the tests hold in whatever
// language is active.
std::string Localized(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

// Adds the preferences window's parameters and a settings folder of its own to the host fixture.
// The tests drive the window only through parameter addresses, as an interface would, and compare
// the result with the device manager.
class PreferencesWindowTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // The folder is redirected before the parameters are registered and the holder is created,
        // so that whatever these read or store lands in this test's folder.
        platform::Preferences::setFolder(preferenceFolder.path());
        P::setup();
        DeviceSampleRateMenuParameter::setup();
        RecSettingParameter::setup();
        holder = Tonehaven::ExportParameterHolder::CreateInstance();
    }
    void TearDown() override
    {
        Tonehaven::ExportParameterHolder::ReleaseInstance();
        // The preferences instance is counted by reference. A test that stops at a failed ASSERT
        // between CreateInstance and ReleaseInstance leaves a reference behind, and this loop
        // drops such leftovers before the folder is reset.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        platform::Preferences::setFolder("");
        // Recording is process-wide state. Left on, or with requests still stored, it would spoil
        // the count of update checks in a later test.
        platform::Launcher::setRecording(false);
        platform::Launcher::clearRecordedRequests();
        HostTest::TearDown();
    }
    void SetText(const std::string& address, const std::string& text) { Param(address)->SetValue(ParameterValue(text.c_str())); }

    // What the lists must show for the device manager's state.
    void ExpectListsMatchTheManager()
    {
        // The expected lists are worked out from the manager at the time of the call, so this
        // holds for any number of devices. Call Settle() first when device reports may still be
        // waiting.
        const juce::String output = manager->getCurrentDeviceName(false);
        std::vector<std::string> outputs{"--"};
        for (const auto& name : manager->getOutputDeviceNames())
            outputs.push_back(name.toStdString());
        EXPECT_EQ(Choices(P::kID_OutputDriverName), outputs);
        // Row 0 is "--", so the device at index i of the manager's list sits at row i + 1: a
        // single device at index 0 must show the value 1, and no output the value 0.
        EXPECT_EQ(Value(P::kID_OutputDriverName),
                  output.isEmpty() ? 0 : 1 + manager->getOutputDeviceNames().indexOf(output));
        const int rates = manager->getSampleRates().size();
        // One "Auto" row follows the rates, but only when there is at least one: four rates give
        // five rows, none gives an empty list.
        EXPECT_EQ(int(Choices(P::kID_SampleRate).size()), output.isEmpty() ? 0 : rates + (rates > 0 ? 1 : 0));
        juce::AudioIODevice* device = manager->getCurrentDevice();
        if (device != nullptr && !output.isEmpty()) {
            // Buffer sizes have no extra row, so row and index are the same. A size the device
            // does not list gives -1 on both sides.
            EXPECT_EQ(Value(P::kID_BufferSize), manager->getBufferSizes().indexOf(device->getCurrentBufferSizeSamples()));
        }
        // The rate menu needs an open device, an output name and a running device at once. An
        // unplugged device can still be open for a while, which is why the name is tested as well
        // as the pointer.
        EXPECT_EQ(Text(DeviceSampleRateMenuParameter::kID_SampleRate),
                  device != nullptr && !output.isEmpty() && manager->isRunning()
                      ? MiscUtil::convertSampleRateToString(device->getCurrentSampleRate(), true).toStdString()
                      : std::string("No Device"));
    }
    // Device reports arrive as asynchronous updates: let them run.
    void Settle()
    {
        // The order matters: the flush delivers the hardware's reports, and the pump then runs the
        // updates they posted. The other way round those updates would still be queued when the
        // test looks.
        hal->flushNotifications();
        testsupport::pumpMessages(50);
    }

    // A member, so the folder exists before SetUp points the preferences at it and is removed only
    // after TearDown has pointed them elsewhere.
    testsupport::TempDir preferenceFolder;
    // Obtained from CreateInstance and given back through ReleaseInstance in TearDown; it must not
    // be deleted here.
    Tonehaven::ExportParameterHolder* holder = nullptr;
};

TEST_F(PreferencesWindowTest, TheTwentyFourRowsAndTheRateMenu)
{
    // The table holds pointers to the address constants, and the loop below checks each for being
    // registered and for its type. A new row needs its entry here and a new count in the assertion
    // that follows.
    const std::vector<std::pair<const std::string*, ParameterDescriptor::ParameterType>> rows = {
        {&P::kID_ShowPreferencesWindow, ParameterDescriptor::TYPE_ONOFF},
        {&P::kID_Ok, ParameterDescriptor::TYPE_EXECUTE},
        {&P::kID_Cancel, ParameterDescriptor::TYPE_EXECUTE},
        {&P::kID_ShowControlPanel, ParameterDescriptor::TYPE_EXECUTE},
        {&P::kID_ShowControlPanelVisible, ParameterDescriptor::TYPE_ONOFF},
        {&P::kID_DeviceType, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_OutputDriverName, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_InputDriverName, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_SampleRate, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_BufferSize, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_OutputChannel, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_InputChannel, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_Latency, ParameterDescriptor::TYPE_STRING},
        {&P::kID_ShowSettingTool, ParameterDescriptor::TYPE_EXECUTE},
        {&P::kID_ShowSettingToolVisible, ParameterDescriptor::TYPE_ONOFF},
        {&P::kID_SelectTempFolder, ParameterDescriptor::TYPE_EXECUTE},
        {&P::kID_SelectedTempFolder, ParameterDescriptor::TYPE_STRING},
        {&P::kID_TempFolderList, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_AutoRestore, ParameterDescriptor::TYPE_ONOFF},
        {&P::kID_AutoUpdate, ParameterDescriptor::TYPE_ONOFF},
        {&P::kID_ResetWarnings, ParameterDescriptor::TYPE_EXECUTE},
        {&P::kID_PlayerQuality, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_ReplayGain, ParameterDescriptor::TYPE_STRINGLIST},
        {&P::kID_GaplessPlayback, ParameterDescriptor::TYPE_STRINGLIST}};
    ASSERT_EQ(rows.size(), 24u);
    // These two addresses lack the "Output" of their constants' names. The literal text is pinned
    // because clients reach a parameter by its address, so a tidy-up of the strings would break
    // them.
    EXPECT_EQ(P::kID_OutputDriverName, "Preferences/DriverName");
    EXPECT_EQ(P::kID_OutputChannel, "Preferences/Channel");
    for (const auto& [address, type] : rows) {
        ASSERT_NE(Param(*address), nullptr) << *address;
        EXPECT_EQ(Param(*address)->type, type) << *address;
    }
    // No device has been opened by this test, so there is no latency to show.
    EXPECT_EQ(Text(P::kID_Latency), "--");
    EXPECT_EQ(Choices(P::kID_ReplayGain).size(), 3u);
    // Row 1 is the one that applies the title's gain in the ReplayGain test below, so its place in
    // the list matters as well as its label.
    EXPECT_EQ(Choices(P::kID_ReplayGain)[1], Localized("Pref_AutoAdjustPlaybackVolumeAll"));
    ASSERT_NE(Param(DeviceSampleRateMenuParameter::kID_SampleRate), nullptr);
}

// The lists over two devices with several rates and buffer sizes, as a table of states.
TEST_F(PreferencesWindowTest, TheListsShowTheDeviceAsItIs)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    AddUsb(*hal->addDevice(DeviceSpec::Dac()), MakerIds::kUsbProductIdPxConv7);
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 512), "");
    Settle();
    // Rebuilds the lists after the reports have run, so that the checks below see the opened
    // device rather than an earlier state.
    P::refresh();

    const auto outputs = Choices(P::kID_OutputDriverName);
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs[0], "--");
    EXPECT_EQ(outputs[Value(P::kID_OutputDriverName)], "Built-in Audio");
    const auto rates = Choices(P::kID_SampleRate);
    // Four rates and the "Auto" row, which is therefore row 4; the cases further down rely on
    // these positions.
    ASSERT_EQ(rates.size(), 5u);
    EXPECT_EQ(rates[0], "1" + S + "44.1 kHz");
    EXPECT_EQ(rates[1], "1" + S + MiscUtil::convertSampleRateToString(48000, true).toStdString());
    EXPECT_EQ(rates[4], "1" + S + "Auto");
    const auto sizes = Choices(P::kID_BufferSize);
    // Guards the indexing on the next line: the value is -1 when the current size is not in the
    // list.
    ASSERT_GE(Value(P::kID_BufferSize), 0);
    EXPECT_EQ(sizes[Value(P::kID_BufferSize)], "512 " + Localized("Pref_Samples"));
    // 512 samples at 44100 Hz last 512 / 44100 = 0.01161 s, shown as 11.6 ms.
    EXPECT_EQ(Text(P::kID_Latency), Localized("Pref_Latency") + " : 11.6 ms");
    EXPECT_EQ(Choices(P::kID_PlayerQuality), std::vector<std::string>{Localized("Pref_PlayerQualityPcmOutput")});
    EXPECT_EQ(Text(DeviceSampleRateMenuParameter::kID_SampleRate), "44.1 kHz");

    // The selected rate: "Auto" with synchronisation, else the ideal rate's exact match.
    struct Case {
        bool sync;
        double ideal;
        int value;
    };
    // With synchronisation on, "Auto" (row 4) wins whatever the ideal rate is. With it off, 48000
    // is row 1 and 88200 row 2, while 88201 selects nothing (-1) instead of the nearest rate.
    for (const Case c : {Case{true, 48000, 4}, Case{false, 48000, 1}, Case{false, 88200, 2}, Case{false, 88201, -1}}) {
        host->setSynchronizeSampleRate(c.sync);
        host->setIdealAudioDeviceSampleRate(c.ideal);
        // Publishes the selection for the values just set on the host, without rebuilding the
        // other lists' expectations.
        P::refreshSampleRateList();
        EXPECT_EQ(Value(P::kID_SampleRate), c.value) << c.sync << " " << c.ideal;
    }
    // Keeps the part below independent of which case comes last in the table.
    host->setSynchronizeSampleRate(false);

    // The DAC at a DSD rate: the DSD-output label.
    const int dac = 1 + manager->getOutputDeviceNames().indexOf("TEVO 2ch 1bit Audio Device");
    // The first row is "--", hence the 1 added to the manager's index. Were the device missing,
    // indexOf would give -1 and the row would be 0, which the assertion on the name then catches.
    Set(P::kID_OutputDriverName, dac);
    ASSERT_EQ(manager->getCurrentDeviceName(false), "TEVO 2ch 1bit Audio Device");
    // Set on the manager directly, not through the list, so the new label has to come from the
    // device's report. An empty string means success.
    ASSERT_EQ(manager->setSampleRate(2822400, false), "");
    Settle();
    EXPECT_EQ(Choices(P::kID_PlayerQuality), std::vector<std::string>{Localized("Pref_PlayerQualityDsdOutput")});
    ExpectListsMatchTheManager();

    // Open but stopped: "No Device".
    manager->stop(false);
    // Read straight after the stop, with neither Settle() nor a refresh between: the menu has to
    // change as part of stopping.
    EXPECT_EQ(Text(DeviceSampleRateMenuParameter::kID_SampleRate), "No Device");
    // No rate, no latency: never a division by zero.
    EXPECT_EQ(Tonehaven::PreferencesWindow::latencyText(512, 0.0).toStdString(), "--");
    EXPECT_EQ(Tonehaven::PreferencesWindow::latencyText(512, 44100.0).toStdString(), Localized("Pref_Latency") + " : 11.6 ms");
}

// Refusals, positions outside every list and a storm of arrivals and removals: the lists end
// as the manager is and the device stays open.
TEST_F(PreferencesWindowTest, RefusedChoicesAndDeviceStormsRepublishTheRealState)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 512), "");
    Settle();
    P::refresh();
    Set(P::kID_OutputDriverName, 0);  // "--" is refused: the device stays
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");
    ExpectListsMatchTheManager();

    for (const std::string* address : {&P::kID_DeviceType, &P::kID_OutputDriverName, &P::kID_InputDriverName,
                                       &P::kID_SampleRate, &P::kID_BufferSize, &P::kID_OutputChannel,
                                       &P::kID_InputChannel, &P::kID_TempFolderList, &P::kID_PlayerQuality,
                                       &P::kID_ReplayGain, &P::kID_GaplessPlayback})
        for (const int position : {-1, INT_MAX}) {
            // Written as the interface would, past the bounds.
            Param(*address)->resetStringListMinMaxValue(Choices(*address), -1, INT_MAX, Value(*address));
            // The bounds were widened above so that the bad position arrives as it is. A handler
            // that used -1 or INT_MAX as an index without checking it would fail here.
            Set(*address, position);
            Settle();
            // Republishes the lists from the manager before the next address is tried. The open
            // device is checked in every round, so a failure names the address and position that
            // caused it.
            P::refresh();
            ASSERT_NE(manager->getCurrentDevice(), nullptr) << *address << " " << position;
            EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio") << *address << " " << position;
        }
    Settle();
    ExpectListsMatchTheManager();

    // 100 arrivals and removals of a second device.
    std::mt19937 random(92);
    // The generator has a fixed seed, so each run makes the same sequence of arrivals and removals
    // and a failure can be repeated.
    std::vector<std::shared_ptr<SimDevice>> added;
    for (int i = 0; i < 100; ++i) {
        // An empty list forces an arrival, so back() and pop_back() below are never called without
        // an element. Nothing settles inside the loop, which lets the reports pile up as in a real
        // storm.
        if (added.empty() || random() % 2 == 0) {
            added.push_back(hal->addDevice(DeviceSpec::DopDac()));
        } else {
            added.back()->unplug();
            added.pop_back();
        }
    }
    Settle();
    // Tells the manager directly that the list changed; the second Settle() then runs the updates
    // this call posts. Some of the added devices may still be plugged in, which the final check
    // allows for.
    manager->audioDeviceListChanged();
    Settle();
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");
    ExpectListsMatchTheManager();

    // The device goes: the lists show no output, and no rate is shown for it while it is still
    // open (until the device manager gives up reopening it).
    hal->deviceNamed("Built-in Audio")->unplug();
    manager->audioDeviceListChanged();
    Settle();
    // The name is already empty while the device object may still exist, so name, rate text and
    // rate list are checked before the wait for the object to go.
    EXPECT_EQ(manager->getCurrentDeviceName(false), "");
    EXPECT_EQ(Text(DeviceSampleRateMenuParameter::kID_SampleRate), "No Device");
    EXPECT_TRUE(Choices(P::kID_SampleRate).empty());
    // Messages are pumped during the wait, since this thread is the message thread and a plain
    // sleep would hold up the work being waited for.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return manager->getCurrentDevice() == nullptr; }, 8000));
    Settle();
    ExpectListsMatchTheManager();
}

// Show keeps the stored settings, Cancel reads exactly those back (the files compared by
// xmllint); Ok keeps the choices, the device's memory and one silent update check.
TEST_F(PreferencesWindowTest, ShowCancelAndOk)
{
    hal->addDevice(DeviceSpec::BuiltIn());
    auto dac = hal->addDevice(DeviceSpec::Dac());
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 512), "");
    Settle();
    const std::string file = platform::Preferences::fileOf(CTHPreferences::kDomain);
    // Reads the stored file anew at each call and brings it to canonical XML, so that only
    // differences in content count, not the order of attributes. An error text of xmllint is part
    // of the output and shows up in the failure.
    const auto canonical = [&] {
        const auto out = testsupport::run("xmllint --c14n " + testsupport::shellQuote(file) + " 2>&1");
        EXPECT_EQ(out.exitCode, 0) << out.output;
        return out.output;
    };
    Set(P::kID_ShowPreferencesWindow, 1);
    // The reference for the comparison after Cancel. It is taken before any change, right after
    // showing the window has stored the settings.
    const std::string shown = canonical();
    // Meanwhile: another rate and buffer size, synchronisation on.
    Set(P::kID_SampleRate, 1);
    Set(P::kID_BufferSize, Value(P::kID_BufferSize) + 1);
    host->setSynchronizeSampleRate(true);
    Settle();
    // Proves that the changes reached the device; otherwise the checks after Cancel would pass
    // without anything having been restored.
    ASSERT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 48000.0);
    Param(P::kID_Cancel)->Execute();
    Settle();
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentBufferSizeSamples(), 512);
    EXPECT_FALSE(host->getSynchronizeSampleRate());
    EXPECT_EQ(Value(P::kID_ShowPreferencesWindow), 0);
    // Showing the window stores the current settings again, so an equal file means that Cancel
    // brought back all that is stored, not just the three values checked above.
    Set(P::kID_ShowPreferencesWindow, 1);
    EXPECT_EQ(canonical(), shown);

    // Ok: synchronisation exactly for "Auto"; the DAC's memory; one silent check off -> on.
    platform::Launcher::setRecording(true);
    // Turned off first, so that the 1 set next is a real change from off to on, which is what
    // triggers the update check at Ok.
    host->setAutoUpdate(false);
    Set(P::kID_AutoUpdate, 1);
    const int dacRow = 1 + manager->getOutputDeviceNames().indexOf("TEVO 2ch 1bit Audio Device");
    Set(P::kID_OutputDriverName, dacRow);
    ASSERT_EQ(manager->getCurrentDeviceName(false), "TEVO 2ch 1bit Audio Device");
    // The number of rates is the row just after the last rate, that is "Auto": with four rates,
    // rows 0 to 3 are rates and row 4 is "Auto".
    Set(P::kID_SampleRate, int(manager->getSampleRates().size()));
    // Kept to show that Ok stores the rate and buffer size only for the chosen device and leaves
    // this other device's memory alone.
    const int iloRate = host->GetIloISampleRate();
    Param(P::kID_Ok)->Execute();
    EXPECT_TRUE(host->getSynchronizeSampleRate());
    EXPECT_EQ(host->GetPXCONV7SampleRate(), int(manager->getCurrentDevice()->getCurrentSampleRate()));
    EXPECT_EQ(host->GetPXCONV7BufferSize(), manager->getCurrentDevice()->getCurrentBufferSizeSamples());
    EXPECT_EQ(host->GetIloISampleRate(), iloRate);
    EXPECT_TRUE(host->getAutoUpdate());
    auto requests = platform::Launcher::recordedRequests();
    // An assertion that ends the test, as the next lines index the first request and its last
    // argument.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_FALSE(requests[0].arguments.empty());
    EXPECT_NE(requests[0].arguments.back().find("/silent"), std::string::npos) << requests[0].arguments.back();
    // Row 0 is an ordinary rate, so this Ok has to turn synchronisation off again.
    Set(P::kID_SampleRate, 0);
    Param(P::kID_Ok)->Execute();
    EXPECT_FALSE(host->getSynchronizeSampleRate());
    EXPECT_EQ(platform::Launcher::recordedRequests().size(), 1u);  // already on: no second check
    CTHPreferences* preferences = CTHPreferences::CreateInstance();
    // Read from the preferences themselves, to show that the value was stored and not only kept in
    // the host.
    EXPECT_EQ(preferences->ReadInteger("PXCONV7SampleRate", 0), host->GetPXCONV7SampleRate());
    CTHPreferences::ReleaseInstance();
}

// The song's gain reaches the player limited by its peak; a missing gain plays at 0 dB and a
// gain without a peak unlimited. Then the temporary-folder history and the burner warnings.
TEST_F(PreferencesWindowTest, ReplayGainTempFoldersAndWarnings)
{
    OpenBuiltIn();
    const std::string wav = Wav("gain.wav", 44100);
    // The lambda fills in the record's gain fields. The album gain is left unset on purpose, for
    // the row 2 check below.
    const Poco::UInt64 id = AddSong(wav, 44100, [](TonehavenPlaylistRecord& r) {
        r.TitleReplayGain = 6.0f;
        r.TitlePeakLevel = 0.8f;
    });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), id, false));
    Set(P::kID_ReplayGain, 1);
    // A peak of 0.8 leaves room for 20 * log10(1 / 0.8) = 1.94 dB before full scale, so the
    // title's 6 dB is cut to that.
    EXPECT_NEAR(host->getPcmPlayer()->GetDynamicControl()->GetReplayGain(), 1.94, 0.01);
    Set(P::kID_ReplayGain, 2);  // no album gain: 0 dB
    EXPECT_NEAR(host->getPcmPlayer()->GetDynamicControl()->GetReplayGain(), 0.0, 1e-6);
    // The same audio file under a second record, this time without a peak.
    const Poco::UInt64 noPeak = AddSong(wav, 44100, [](TonehavenPlaylistRecord& r) { r.TitleReplayGain = 6.0f; });
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), noPeak, false));
    Set(P::kID_ReplayGain, 0);
    Set(P::kID_ReplayGain, 1);
    // Without a peak there is nothing to limit by, so the whole 6 dB arrives, where the first song
    // got 1.94 dB.
    EXPECT_NEAR(host->getPcmPlayer()->GetDynamicControl()->GetReplayGain(), 6.0, 1e-6);

    // The history: a chosen folder goes to the front once; a missing folder is refused.
    testsupport::TempDir a, b;
    SetText(P::kID_SelectedTempFolder, a.path());
    SetText(P::kID_SelectedTempFolder, b.path());
    SetText(P::kID_SelectedTempFolder, a.path());
    // The history holds resolved paths. The temporary folder may be reached through a symbolic
    // link, so the expected paths are resolved too.
    const auto real = [](const std::string& p) { return std::filesystem::canonical(p).string(); };
    // Choosing a, b and then a again gives a, b: the repeated folder moves to the front and is not
    // listed twice.
    EXPECT_EQ(Choices(P::kID_TempFolderList), (std::vector<std::string>{real(a.path()), real(b.path())}));
    // Picking from the history counts as a choice too, so b moves from row 1 to the front and
    // becomes the selected folder.
    Set(P::kID_TempFolderList, 1);
    EXPECT_EQ(Choices(P::kID_TempFolderList)[0], real(b.path()));
    EXPECT_EQ(Text(P::kID_SelectedTempFolder), real(b.path()));
    // This path does not exist. The refusal has to leave both the selected folder and the length
    // of the history as they were.
    SetText(P::kID_SelectedTempFolder, a.file("missing"));
    EXPECT_EQ(Text(P::kID_SelectedTempFolder), real(b.path()));
    EXPECT_EQ(Choices(P::kID_TempFolderList).size(), 2u);

    // Forgotten warnings: none stored any more.
    {
        // The inner block gives its reference back before the reset runs, so the command does not
        // work alongside a reference held by the test.
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        preferences->WriteInteger("Export_Num_Drives_Hides_Warnings", 1);
        CTHPreferences::ReleaseInstance();
    }
    Param(P::kID_ResetWarnings)->Execute();
    CTHPreferences* preferences = CTHPreferences::CreateInstance();
    // The default of -1 tells a stored 0 from a missing entry: the reset is expected to write 0,
    // not to remove the key.
    EXPECT_EQ(preferences->ReadInteger("Export_Num_Drives_Hides_Warnings", -1), 0);
    CTHPreferences::ReleaseInstance();
}

// A DSD song playing keeps its DSD rate: a change to another DSD rate is refused, republished
// and answered with an alert; a PCM rate is allowed, and any rate once the player stops.
TEST_F(PreferencesWindowTest, AChangeBetweenDsdRatesIsRefusedWhileADsdSongPlays)
{
    // The refusal is read back from the alert's title and message, so that parameter and the
    // dialog manager have to exist before the rate is changed.
    AlertParameter::setup();
    Tonehaven::DialogManager::CreateInstance();
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    manager->scanAllDevices();
    ASSERT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 2822400, 0, 0, 0), "");
    // From here the device's clock moves only when PlayUntil steps it, so the song cannot run out
    // while the test makes its checks.
    dac->setClockMode(ClockMode::Stepped);
    const std::string dsf = songs.file("ton.dsf");
    {
        const std::vector<uint8_t> tone = dsdplayertest::DsdTone(dsdplayertest::kDsd64, 1.0, 1000.0, 0.5);
        CDsfFileWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(dsf), dsdplayertest::kDsd64, 1, 2, 0), 0);
        const uint8_t* channels[2] = {tone.data(), tone.data()};
        // One byte holds eight one-bit samples, so the length passed in, and the count returned,
        // is the number of bytes times 8 per channel. Both channels share the same tone.
        ASSERT_EQ(writer.WriteAudioData(channels, uint32_t(tone.size() * 8)), tone.size() * 8);
        writer.CloseFile();
    }
    const Poco::UInt64 id = AddSong(dsf, 2822400, [](TonehavenPlaylistRecord& r) {
        r.FileFormat = "DSF";
        r.BitsPerSample = Poco::UInt16(1);
    });
    // The user's rate is the song's: it plays without a rate switch.
    host->setIdealAudioDeviceSampleRate(2822400);
    ASSERT_TRUE(host->SetPlayerCurrentSong(list.get(), id, false));
    host->SetPlayerStatus(CTHHost::kPlaying);
    ASSERT_FALSE(host->isRateSwitchPending());
    ASSERT_NE(host->getCurrentPlayer(), nullptr);
    // Taken only after the null check above, and after the status was set to playing.
    CAudioFilePlayerBase& player = *host->getCurrentPlayer();
    // Steps the clock until the player really plays; setting the status alone does not show that,
    // and the refusal tested below applies to a song being played.
    ASSERT_TRUE(PlayUntil(*dac, player, [&] { return player.IsPlaying(); })) << host->GetPlayerStatus();
    Settle();
    P::refresh();
    const auto rates = manager->getSampleRates();
    const int dsd128 = rates.indexOf(5644800.0), pcm = rates.indexOf(44100.0);
    ASSERT_GE(dsd128, 0);
    ASSERT_GE(pcm, 0);
    // Saved so that the refused choice can be shown to leave the user's rate unchanged too.
    const double ideal = host->getIdealAudioDeviceSampleRate();

    Set(P::kID_SampleRate, dsd128);
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 2822400.0);
    EXPECT_EQ(host->getIdealAudioDeviceSampleRate(), ideal);
    // The list was set to this row by the choice itself, so a different value now means that the
    // real state was published again after the refusal.
    EXPECT_NE(Value(P::kID_SampleRate), dsd128);
    EXPECT_EQ(Text(AlertParameter::kID_Title), Localized("Pref_CannotChangeSampleRate"));
    EXPECT_EQ(Text(AlertParameter::kID_Message), Localized("Pref_CannotChangeSampleRateMessage"));

    // The switches below stop the device: its stop handshake needs the IO proc to run, which a
    // stepped clock only does when the test steps it (else each stop waits out the handshake's
    // 3 s bound).
    dac->setClockMode(ClockMode::RealTime);
    // The DSD song is still the current one here: leaving DSD for a PCM rate is allowed, only a
    // move between DSD rates is not.
    Set(P::kID_SampleRate, pcm);
    Settle();
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 44100.0);
    host->SetPlayerStatus(CTHHost::kStopped);
    // The same row that was refused above is accepted once the player has stopped. The row number
    // was found earlier, so this relies on the device's rate list staying the same.
    Set(P::kID_SampleRate, dsd128);
    Settle();
    EXPECT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 5644800.0);
    Tonehaven::DialogManager::ReleaseInstance();
}

// On an ALSA device of the file plug-in writing WAV, the rate chosen through the list is the
// rate the written file's header reports (read by python3).
TEST_F(PreferencesWindowTest, ARateChosenHereIsTheRateTheAlsaFileReports)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The space and the non-ASCII letter are deliberate: the path has to survive the quoting in
    // the ALSA configuration.
    const std::string wav = songs.file("gespielt ä.wav");
    platform::alsa::PcmDevice file;
    file.name = "File WAV";
    file.uid = "file:wav";
    file.transport = platform::kAudioDeviceTransportTypeVirtual;
    // Has to match the name defined after "pcm." in the configuration below, or ALSA would not
    // find the definition.
    file.playback.name = "tonehaven_wav";
    // The null slave discards the sound, so no sound card is needed; the file plug-in writes what
    // passes through as WAV.
    file.playback.configuration =
        "pcm.tonehaven_wav { type file slave.pcm { type null } file \"" + wav + "\" format wav }";
    std::string error;
    auto device = platform::alsa::AddPcmDevice(*hal, file, &error);
    ASSERT_NE(device, nullptr) << error;
    device->setClockMode(ClockMode::Stepped);
    manager->scanAllDevices();
    Settle();
    P::refresh();
    const int row = 1 + manager->getOutputDeviceNames().indexOf("File WAV");
    // A missing device gives -1 + 1 = 0, the "--" row, so anything above 0 means that it was
    // found.
    ASSERT_GT(row, 0);
    Set(P::kID_OutputDriverName, row);
    ASSERT_EQ(manager->getCurrentDeviceName(false), "File WAV");
    const int rate = manager->getSampleRates().indexOf(48000.0);
    ASSERT_GE(rate, 0);
    Set(P::kID_SampleRate, rate);
    ASSERT_EQ(manager->getCurrentDevice()->getCurrentSampleRate(), 48000.0);
    // A few cycles, so that the device really runs at the chosen rate before it is closed.
    ASSERT_TRUE(device->step(4));
    // Closed before the file is read, so that what is read is the finished file.
    manager->close();
    // The script checks the RIFF and WAVE marks, then reads bytes 24 to 27, where a WAV header
    // keeps the sample rate as a little-endian 32-bit number.
    const auto reported = testsupport::runPython(
        "import struct, sys\nh = open(sys.argv[1], 'rb').read(28)\nassert h[:4] == b'RIFF' and h[8:12] == b'WAVE', h\n"
        "print(struct.unpack('<I', h[24:28])[0])\n",
        {wav});
    ASSERT_EQ(reported.exitCode, 0) << reported.output;
    EXPECT_EQ(reported.output, "48000\n");
}

// Ok and Cancel pressed at once from two threads: both run on the message thread one after the
// other, and the lists end as the manager is.
TEST_F(PreferencesWindowTest, OkAndCancelRacingEndAsTheManagerIs)
{
    OpenBuiltIn();
    Settle();
    Set(P::kID_ShowPreferencesWindow, 1);
    // The two threads press the buttons 20 times each, so the order in which the presses arrive
    // differs from run to run. The checks below therefore expect only what holds for any order.
    std::thread ok([] {
        for (int i = 0; i < 20; ++i)
            Param(P::kID_Ok)->Execute();
    });
    std::thread cancel([] {
        for (int i = 0; i < 20; ++i)
            Param(P::kID_Cancel)->Execute();
    });
    // This thread handles the messages, and it is blocked while it joins. Execute() must therefore
    // post its work and return; if it waited for the result, the test would hang here.
    ok.join();
    cancel.join();
    // Whatever was posted before this runs before it.
    std::atomic<bool> drained{false};
    juce::MessageManager::callAsync([&] { drained = true; });
    ASSERT_TRUE(testsupport::pumpUntil([&] { return drained.load(); }, 30000));
    Settle();
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");
    // Both Ok and Cancel close the window, so this holds whichever came last.
    EXPECT_EQ(Value(P::kID_ShowPreferencesWindow), 0);
    ExpectListsMatchTheManager();
}

// Turns a UTF-8 text into a quoted JSON string with its special characters escaped, so that paths
// and labels can be put into the plan as they are.
std::string Json(const std::string& text)
{
    return juce::JSON::toString(juce::var(juce::String::fromUTF8(text.c_str()))).toStdString();
}

// Builds a JSON array of strings: a and b become ["a","b"], and an empty list becomes []. The
// comma goes before each element but the first.
std::string Fields(const std::vector<std::string>& fields)
{
    std::string out = "[";
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i ? "," : "") + Json(fields[i]);
    return out + "]";
}

// A python3-websockets client registers the device parameters and receives the type, min, max
// and value pushes while a device arrives and goes.
TEST_F(PreferencesWindowTest, AWebSocketClientSeesADeviceArriveAndGo)
{
    if (!testsupport::haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    OpenBuiltIn();
    Settle();
    testsupport::TempDir temp;
    uint16_t port = 0;
    auto server = webtest::StartServer(temp, port);
    ASSERT_TRUE(server);

    // Marker files keep the two sides in step: the client creates the first after registering and
    // the second after seeing the arrival, and the test creates the third once the device is
    // unplugged.
    const std::string registered = temp.file("registered"), seen = temp.file("seen"), gone = temp.file("gone");
    const std::string& driver = P::kID_OutputDriverName;
    std::string plan = "[{\"op\":\"connect\"}";
    for (const std::string* address : {&P::kID_OutputDriverName, &P::kID_SampleRate, &P::kID_BufferSize})
        plan += ",{\"op\":\"send\",\"fields\":" + Fields({"registparam", *address}) + "}";
    plan += ",{\"op\":\"touch\",\"path\":" + Json(registered) + "}";
    plan += ",{\"op\":\"recv_until\",\"fields\":" + Fields({"type", driver, "l", "--", "Built-in Audio", "DoP USB DAC"}) + "}";
    plan += ",{\"op\":\"recv_until\",\"fields\":" + Fields({"min", driver, "l", "0"}) + "}";
    // Three rows, "--" and two devices, have positions 0 to 2, hence the maximum 2. The value
    // stays 1, as the arrival must not change the chosen device.
    plan += ",{\"op\":\"recv_until\",\"fields\":" + Fields({"max", driver, "l", "2"}) + "}";
    plan += ",{\"op\":\"recv_until\",\"fields\":" + Fields({"value", driver, "l", "1"}) + "}";
    plan += ",{\"op\":\"touch\",\"path\":" + Json(seen) + "},{\"op\":\"wait_file\",\"path\":" + Json(gone) + "}";
    plan += ",{\"op\":\"recv_until\",\"fields\":" + Fields({"type", driver, "l", "--", "Built-in Audio"}) + "}";
    // Back to two rows, so the maximum drops to 1.
    plan += ",{\"op\":\"recv_until\",\"fields\":" + Fields({"max", driver, "l", "1"}) + "},{\"op\":\"close\"}]";
    const std::string planFile = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(planFile, plan));
    // The client runs on a thread of its own because this one has to keep pumping messages;
    // waiting here for the client would hold up the very pushes it is waiting for.
    auto peer = std::async(std::launch::async, [&] {
        return webtest::RunPlan(port, planFile);
    });
    std::shared_ptr<SimDevice> dop;
    bool removed = false;
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] {
            // The file shows only that the client has sent its registrations. The idle check,
            // which does not wait, makes sure that the queued jobs are done too before the device
            // is added.
            if (dop == nullptr && std::filesystem::exists(registered) &&
                Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(0)) {
                dop = hal->addDevice(DeviceSpec::DopDac());
                hal->flushNotifications();
                manager->audioDeviceListChanged();
            }
            if (dop != nullptr && !removed && std::filesystem::exists(seen)) {
                dop->unplug();
                hal->flushNotifications();
                manager->audioDeviceListChanged();
                removed = true;
                // Written last, so the client goes on to look for the shorter list only once the
                // removal has been reported.
                testsupport::writeFile(gone, std::string("1"));
            }
            // A wait of zero only asks whether the client has finished, so the loop goes on
            // pumping messages until it has.
            return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        },
        60000));
    const auto result = peer.get();
    EXPECT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    EXPECT_TRUE(removed);
    // The server is closed before the wait for its connections and jobs to end, so that none of
    // them is still running when the fixture is taken down.
    server.reset();
    EXPECT_TRUE(testsupport::pumpUntil([] { return WebSocketRequestHandler::numConnections() == 0; }, 30000));
    EXPECT_TRUE(Tonehaven::ParameterJobManager::getInstance()->waitUntilIdle(30000));
}

}  // namespace
