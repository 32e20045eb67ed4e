// The recorder status driven as the interface and the transport drive it, on the simulated
// hardware: the host with its recorder, the device manager with a PX-CONV-7 that captures and
// answers over MIDI, the recording settings, the song library in a temporary "Tonehaven.db",
// the import manager and the alerts. The files are checked with ffprobe and sox, the library
// with sqlite3, and a python3-websockets client records through the web edit server.
#include <juce_gui_basics/juce_gui_basics.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "CONV7Control.h"
#include "ParameterJobManager.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/MiscUtil.h"
#include "application/RecorderStateMachine.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "commands/CommandManager.h"
#include "commands/ShortcutFunctions.h"
#include "daw/player/AudioFilePlayerDsdOutputX.h"
#include "daw/player/AudioFilePlayerPcmOutputX.h"
#include "daw/recorder/AudioFileInputMonitorDsdDynamicControl.h"
#include "daw/recorder/AudioFileInputMonitorPcmDynamicControl.h"
#include "daw/recorder/AudioFileRecorderDsdDynamicControl.h"
#include "daw/recorder/AudioFileRecorderPcmDynamicControl.h"
#include "devices/THAudioDeviceManager.h"
#include "dialogs/DialogManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "import/ImportManager.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "module/MarkParameter.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "module/SongListControlParameter.h"
#include "platform/hal/SimHal.h"
#include "platform/midi/MidiDeviceManager.h"
#include "platform/midi/SimMidi.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "platform/usb/SimUsb.h"
#include "support/JuceTestSupport.h"
#include "util/MakerIds.h"

namespace th_test_tonehaven_application_recorder_status {

using namespace Tonehaven;
using RS = RecSettingParameter;
using RIP = RecorderInformationParameter;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// One minute, the limit for a single wait. Waits return false when it runs out, and the callers
// turn that into a test failure; the storm test allows five times as much.
constexpr int kWaitMs = 60000;
const char* const kDac = "TEVO 2ch 1bit Audio Device";

// Turns the address into the manager's id and looks the parameter up. Int, Text and the tests
// dereference the result unchecked, so the address must belong to a parameter that already exists.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
int Int(const std::string& address) { return P(address)->GetValue().intValue; }
// A value that is not a string, or a null string, gives "", so the caller cannot tell an empty
// text from a parameter of another type. The characters are copied into the result while v is
// still alive.
std::string Text(const std::string& address)
{
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "";
}

// The DAC's recording-status message for the status.
// The recording-status messages among the frames the DAC received.
std::vector<Bytes> StatusFrames(const std::vector<Bytes>& frames)
{
    std::vector<Bytes> status;
    // The length is tested first, so bytes 6 and 7 can be read. Those two bytes mark the recording
    // status; the status itself is byte 9 and is not looked at here, so frames for every status
    // are kept in their order of arrival.
    for (const Bytes& f : frames)
        if (f.size() == 11 && f[6] == 0x41 && f[7] == 0x02)
            status.push_back(f);
    return status;
}

// Builds the complete 11-byte SysEx message expected for a status, so that tests can compare whole
// frames. StatusFrame(2) ends in 0x41, 0x02, 0x00, 0x02, 0xF7, with the status at index 9 just
// before the end byte.
Bytes StatusFrame(int status)
{
    return {0xF0, MakerIds::kMidiManufacturerId, 0x30, 0x00, 0x01, MakerIds::kMidiModelPxConv7, 0x41, 0x02, 0x00,
            uint8_t(status), 0xF7};
}

// The recorder status at every alert shown, taken when the alert appears.
struct AlertWatch : ParameterBase::Listener {
    // Called when the alert window's show parameter changes. It notes the alert and answers it at
    // once, so a test needs no user and can read the alert as soon as its SetStatus returns.
    void ParameterValueChanged(ParameterBase* p) override
    {
        // A change to any other value is passed over, so one alert adds one entry.
        if (p->GetValue().intValue != 1)
            return;
        {
            // The lock covers the push alone and is gone before the click is set. The mutex is not
            // recursive, so a click that led back into this listener, or into all(), on the same
            // thread would otherwise hang.
            std::lock_guard<std::mutex> lock(mutex);
            // The status has to be read here and not after the click, because the test for failed
            // starts uses it to prove that the stop came before the alert.
            shown.push_back(
                {Text(AlertParameter::kID_Title), Text(AlertParameter::kID_Message), Int(RIP::kID_RecorderStatus)});
        }
        // The user clicks OK: the message thread waits for it.
        P(AlertParameter::kID_ButtonClick)->SetValue(ParameterValue(0));
    }
    struct Shown {
        std::string title, message;
        int statusThen;
    };
    // Returns a copy made under the lock, so a test can walk through it while further alerts are
    // added.
    std::vector<Shown> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }
    std::mutex mutex;
    std::vector<Shown> shown;
};

// Builds the application around simulated hardware for each test and takes it down again. A test
// usually calls AddDevices, then Open, then SetStatus, with Record while a recording runs. The
// opened devices have stepped clocks, so samples move only when the test steps them, unless it
// switches a clock to real time.
class RecorderStatusTest : public webtest::ServerFixture {
protected:
    void SetUp() override
    {
        // The test's own thread acts as the message thread. It therefore has to pump messages
        // while it waits, or work posted to it would not run.
        testsupport::useAsMessageThread();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        // The preferences live in the test's temporary folder, so the user's own are neither read
        // nor changed.
        platform::Preferences::setFolder(temp.file("preferences"));
        WebSocketRequestHandler::install();
        ServerFixture::SetUp();
        // The parameters have to be set up before P() can look them up, as the end of SetUp
        // already does for the alert window.
        ExportWindowParameter::setup();
        RS::setup();
        RIP::setup();
        AlertParameter::setup();
        ImportParameter::setup();
        PlayerInformationParameter::setup();
        SongListControlParameter::setup();
        SongInformationParameter::setup();
        MarkParameter::setup();
        jobs = ParameterJobManager::getInstance();
        exports = ExportManager::CreateInstance();
        holder = ExportParameterHolder::CreateInstance();
        // The space and the accented letter send a path that is not plain ASCII through the
        // settings, the file system, the library and the command line tools.
        out = temp.file("Aufnahmen é");
        ASSERT_TRUE(fs::create_directories(out));
        // Gives the folder a simulated volume with 1000000000 bytes, so a start does not depend on
        // the real disk. The disk-full tests call this again with 10485760 for the same folder.
        platform::simulateVolume(out, platform::kExtMagic, 1000000000ull);
        {
            const juce::ScopedLock lock(holder->getLock());
            holder->setText(ExportParameterHolder::kFileExportSet, FileExportParameter::kOutputPath,
                            juce::String::fromUTF8(out.c_str()));
        }

        // The simulators are installed and emptied before the device manager and the host are
        // fetched below, so that these meet simulated hardware without leftovers from an earlier
        // test.
        hal = &platform::sim::SimHal::Install();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        midi = &platform::sim::SimMidi::Install();
        midi->reset();
        // The control keeps static state that outlives a test. AddDevices waits for the static
        // m_isRightDevice, so a value left over from the test before would end that wait too
        // early.
        CONV7Control::ResetSharedState();
        dacMidi = midi->addPxConv7();

        devices = CTHAudioDeviceManager::getInstance();
        // The folder is set before the playlist manager is fetched and the database loaded, so the
        // library is the one in the temporary folder that sqlite3 reads later.
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = CommandManager::CreateInstance();
        playlists = PlaylistManager::getInstance();
        playlists->loadDatabase();
        dialogs = DialogManager::CreateInstance();
        importer = ImportManager::getInstance();
        P(AlertParameter::kID_ShowAlertWindow)->AddListener(&alerts);
    }
    void TearDown() override
    {
        LetClocksRun();  // the devices are stopped and closed below
        // The listener is a member of the fixture, so the parameter has to let go of it before the
        // fixture is destroyed.
        P(AlertParameter::kID_ShowAlertWindow)->RemoveListener(&alerts);
        // The server goes first and its connections must have ended before the objects below are
        // released, since a connected client could still set parameters on them.
        server.reset();
        EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
        EXPECT_TRUE(Idle());
        // A test that ended early may leave a recording open. It is stopped directly at the host
        // while the library, the importer and the devices still exist, and the second Idle lets
        // whatever the stop set off finish.
        if (host->getRecorderOutputFile() != nullptr)
            host->SetRecorderStatus(0);
        EXPECT_TRUE(Idle());
        // The import manager is deleted while the playlists are still there, and a few messages
        // are pumped so that those already posted arrive before their receivers are gone.
        ImportManager::deleteInstance();
        testsupport::pumpMessages(5);
        DialogManager::ReleaseInstance();
        // The undo history is emptied while the playlists still exist, ahead of both the playlist
        // manager and the command manager that owns the history.
        commands->getUndoManager().clearUndoHistory();
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        CommandManager::ReleaseInstance();
        // The DAC's control uses the device manager's MIDI ports: it goes first.
        Conv7ControlSingleton::DestroyInstance();
        // Fetched without creating, so the teardown does not build a new manager merely to delete
        // it; deleting null does nothing.
        delete CTHAudioDeviceManager::getInstanceWithoutCreating();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        midi->reset();
        CONV7Control::ResetSharedState();
        ExportParameterHolder::ReleaseInstance();
        ExportManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        // The preferences are reference counted and several owners may have taken a reference.
        // Releasing down to zero keeps the instance from reaching the next test.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        // These settings are global to the process. Left as they were, they would point the next
        // test at this test's temporary folders and volumes.
        PlaylistManager::setDatabaseFolder(juce::File());
        platform::clearSimulatedVolumes();
        platform::Preferences::setFolder("");
        platform::setResourcesFolder("");
    }

    // The parameter thread, the import pool and the messages they post have all run.
    bool Idle()
    {
        // Polls with a wait of 0 and pumps messages between the polls, since blocking here would
        // hold up the very messages it waits for. The importer pointer is used only while an
        // instance exists, because it dangles once the manager is deleted. Returns false when the
        // limit runs out.
        return testsupport::pumpUntil(
            [&] {
                return jobs->waitUntilIdle(0) &&
                       (ImportManager::getInstanceWithoutCreating() == nullptr ||
                        (importer->getNumImportJobs() == 0 && importer->getNumAnalysisJobs() == 0));
            },
            kWaitMs);
    }
    // The interface sets the status (its text as sent), and everything it started has run.
    void SetStatus(const std::string& text)
    {
        // Goes through the job manager with the value as text, so a test can also send texts that
        // are no number, as the test with "x" and "" does.
        jobs->setValue(P(RIP::kID_RecorderStatus), RIP::kID_RecorderStatus, text);
        // A failed ASSERT leaves only this helper and not the calling test, which goes on unless
        // it checks HasFatalFailure itself.
        ASSERT_TRUE(Idle());
    }
    void SetStatus(int status) { SetStatus(std::to_string(status)); }
    // Works like SetStatus for any other parameter: the text is queued and everything it started
    // has run on return, so the new setting can be read at once.
    void SetSetting(const std::string& address, const std::string& text)
    {
        jobs->setValue(P(address), address, text);
        ASSERT_TRUE(Idle());
    }

    // The recording settings' output folder.
    void SetOutputFolder(const std::string& folder)
    {
        {
            const juce::ScopedLock lock(holder->getLock());
            holder->setText(ExportParameterHolder::kFileExportSet, FileExportParameter::kOutputPath,
                            juce::String::fromUTF8(folder.c_str()));
        }
        // Writing to the holder is not enough. The recording settings take the folder over in this
        // refresh, and the check below proves that they did before the test relies on it.
        RS::refreshOutputFolder();
        ASSERT_TRUE(Idle());
        ASSERT_EQ(RS::getOutputFolder(), folder);
    }

    // The PX-CONV-7 as capture and playback device (its USB device lets it run at DSD rates),
    // and the built-in device; the DAC's MIDI control confirmed.
    void AddDevices(bool dacCaptures = true)
    {
        platform::sim::DeviceSpec dac = platform::sim::DeviceSpec::Dac();
        // With the output streams copied to the input side the DAC can also capture. Passing false
        // leaves it playback only, which the failure test uses for a device pair without an input.
        if (dacCaptures)
            dac.inputStreams = dac.outputStreams;
        dacDevice = hal->addDevice(dac);
        // The USB entry is tied to the audio device by its uid, so it can be added only after
        // addDevice has returned the device.
        platform::sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7,
                                                    dacDevice->uid(), 2);
        builtIn = hal->addDevice(platform::sim::DeviceSpec::BuiltIn());
        // A second DSD-capable capture device: a pair that is not one device.
        platform::sim::DeviceSpec capture = platform::sim::DeviceSpec::Dac();
        capture.name = "DSD Capture";
        capture.uid = "DSD-CAPTURE-0002";
        capture.inputStreams = capture.outputStreams;
        capture.outputStreams.clear();
        otherCapture = hal->addDevice(capture);
        platform::sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7,
                                                    otherCapture->uid(), 3);
        // All devices are in place before the manager initializes and scans, so one scan finds the
        // whole set.
        devices->initialize();
        devices->scanAllDevices();
        midi->waitIdle();
        // The flag is set from the DAC's side of the MIDI exchange, which runs on its own. Waiting
        // for it keeps a test from counting status messages before the DAC is recognised.
        ASSERT_TRUE(testsupport::pumpUntil([] { return CONV7Control::m_isRightDevice.load(); }, kWaitMs));
    }
    void Open(const std::string& output, const std::string& input, double rate)
    {
        // The reopen stops the running device first. A stepped clock that nobody steps never
        // answers the maker's muted stop, which would then wait out its whole bound.
        LetClocksRun();
        // Output comes before input, and an empty input name opens the pair without capture. open
        // returns an error text, so "" means success. The last argument, 512, is the block length
        // in frames that the step counts in these tests rely on.
        ASSERT_EQ(devices->open(juce::String::fromUTF8(output.c_str()), juce::String::fromUTF8(input.c_str()), rate, 0,
                                0, 512),
                  "");
        // Only the devices that this open started are switched to stepping. From here on, the test
        // decides how many blocks a recording gets.
        for (auto* device : {dacDevice.get(), builtIn.get(), otherCapture.get()})
            if (device != nullptr && device->isRunning())
                device->setClockMode(platform::sim::ClockMode::Stepped);
        // Brings the recording settings in line with the pair just opened. The choice between PCM
        // and DSD formats and the sample rate that the tests read back depend on it.
        RS::refresh();
    }
    void LetClocksRun()
    {
        // The null checks allow the call before AddDevices has made the devices, and in TearDown
        // after a test that stopped early.
        for (auto* device : {dacDevice.get(), builtIn.get(), otherCapture.get()})
            if (device != nullptr)
                device->setClockMode(platform::sim::ClockMode::RealTime);
    }
    // The DAC is chosen whenever it runs, also when the built-in device captures beside it. The
    // second capture device is never returned.
    platform::sim::SimDevice& Running() { return dacDevice->isRunning() ? *dacDevice : *builtIn; }
    // Some blocks reach the recorder's file.
    void Record()
    {
        // The host makes the recorder its current transport when a recording starts, so the
        // assertion below means that SetStatus(2) has to come before Record.
        CAudioFileTransport* recorder = host->getCurrentTransport();
        ASSERT_TRUE(recorder == host->getPcmRecorder() || recorder == host->getDsdRecorder());
        // The count is taken before stepping and the wait asks for growth, not merely for a count
        // above zero. That way a call after a pause and resume also proves that new samples
        // arrived.
        const uint64_t before = recorder == host->getPcmRecorder() ? host->getPcmRecorder()->GetSamplesWritten()
                                                                    : host->getDsdRecorder()->GetSamplesWritten();
        // Eight blocks of 512 frames are 4096 frames, about 0.09 seconds at 44100.
        ASSERT_TRUE(Running().step(8));
        // Stepping the device does not mean the samples are written yet, so the recorder's own
        // counter is polled until it moves.
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] {
                const uint64_t now = recorder == host->getPcmRecorder() ? host->getPcmRecorder()->GetSamplesWritten()
                                                                         : host->getDsdRecorder()->GetSamplesWritten();
                return now > before;
            },
            kWaitMs));
    }

    std::string LibraryFile() const { return folder.getChildFile("Tonehaven.db").getFullPathName().toStdString(); }
    // Columns of the "Recording" song list, one line a row, as sqlite3 reads them.
    std::vector<std::string> RecordingRows(const std::string& columns)
    {
        // The library is read by a separate sqlite3 process, so the rows are what really reached
        // the database file. Each row must fit on one line, which is why callers replace the line
        // breaks within FilePaths by spaces.
        const auto r = managertest::Sqlite3(LibraryFile(), "SELECT " + columns + " FROM \"Recording\" ORDER BY Id");
        // An error comes back as a row of its own, so a failed query shows up in the comparison
        // and cannot pass for an empty list.
        if (r.exitCode != 0)
            return {"sqlite3: " + r.output};
        return managertest::Lines(r.output);
    }
    // The list may not exist yet, in which case the result can be null; the first recording start
    // creates it.
    TonehavenPlaylist* RecordingList() const { return playlists->getGroup(0)->getPlaylist("Recording"); }
    std::vector<std::string> Recordings() const
    {
        std::vector<std::string> files;
        // Counts every entry in the folder whatever its extension, so a stray or half-made file
        // shows up too. The order of a directory listing is not defined, hence the sort.
        for (const auto& entry : fs::directory_iterator(out))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    ParameterJobManager* jobs = nullptr;
    ExportManager* exports = nullptr;
    ExportParameterHolder* holder = nullptr;
    platform::sim::SimHal* hal = nullptr;
    platform::sim::SimMidi* midi = nullptr;
    std::shared_ptr<platform::sim::SimPxConv7> dacMidi;
    std::shared_ptr<platform::sim::SimDevice> dacDevice, builtIn, otherCapture;
    CTHAudioDeviceManager* devices = nullptr;
    CTHHost* host = nullptr;
    CommandManager* commands = nullptr;
    PlaylistManager* playlists = nullptr;
    DialogManager* dialogs = nullptr;
    ImportManager* importer = nullptr;
    // Filled by the listener that SetUp attaches, and emptied with the fixture, so each test
    // starts with no alerts.
    AlertWatch alerts;
    std::string out;
    // The base class is constructed first, so temp is ready when this initializer runs. Like the
    // output folder, the name holds a letter outside ASCII.
    juce::File folder{juce::String::fromUTF8(temp.file("Bibliothèque").c_str())};
};

// ---- transitions --------------------------------------------------------------------------

TEST_F(RecorderStatusTest, TheTransitionTableHoldsOnTheSimulatedDevices)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    // Noted before the first status, as the transport that each stop has to bring back. At 44100
    // the PCM player, monitor and recorder are the ones in use.
    auto* player = host->getPcmPlayer();

    // Standby while stopped: nothing happens at the host, the parameter shows Standby.
    SetStatus(1);
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 1);
    EXPECT_EQ(host->getCurrentTransport(), player);
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
    SetStatus(0);
    EXPECT_EQ(host->getCurrentTransport(), player);

    // Monitoring, then Standby: still monitoring; Stop returns to the player.
    SetStatus(3);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmMonitor());
    SetStatus(1);
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 1);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmMonitor());
    SetStatus(3);
    SetStatus(0);
    EXPECT_EQ(host->getCurrentTransport(), player);
    // Monitoring must not leave a file, so the folder is still empty after two rounds of it.
    EXPECT_TRUE(Recordings().empty());

    // Recording into a new file, paused, resumed into the same file.
    SetStatus(2);
    ASSERT_EQ(host->getCurrentTransport(), host->getPcmRecorder());
    // The path is set for as long as the recording's file is open, and the end of this test checks
    // that a stop empties it. It is kept here to compare with the path after the pause.
    const std::string path = RecorderStateMachine::recordingPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path().string(), out);
    // The panel shows the file name without folder and extension.
    EXPECT_EQ(Text(RS::kID_RecordingFileName), fs::path(path).stem().string());
    Record();
    SetStatus(1);
    // Standby during a recording pauses it: the recorder stays the current transport with its file
    // open and only its state changes.
    EXPECT_EQ(host->getPcmRecorder()->GetState(), CAudioFileTransport::kStateRecorderReady);
    SetStatus(2);
    EXPECT_EQ(host->getPcmRecorder()->GetState(), CAudioFileTransport::kStateRecording);
    EXPECT_EQ(RecorderStateMachine::recordingPath(), path) << "a resume continues the file";
    Record();

    // Recording → Input Monitor: the file is closed and left out of the library.
    SetStatus(3);
    EXPECT_EQ(host->getCurrentTransport(), host->getPcmMonitor());
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
    // The switch to the monitor closes the file but does not delete it. The song list that the
    // start created stays without rows, so the user keeps the file outside the library.
    EXPECT_TRUE(fs::exists(path));
    ASSERT_NE(RecordingList(), nullptr) << "the start made the song list";
    EXPECT_EQ(playlists->getCurrentPlaylist(), RecordingList());
    EXPECT_TRUE(RecordingRows("Id").empty());

    // Input Monitor → Recording: a new file; Standby → Stop imports it.
    SetStatus(2);
    const std::string second = RecorderStateMachine::recordingPath();
    EXPECT_NE(second, path);
    Record();
    SetStatus(1);
    SetStatus(0);
    EXPECT_EQ(host->getCurrentTransport(), player);
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
    EXPECT_TRUE(RecorderStateMachine::recordingPath().empty());
    const auto rows = RecordingRows("replace(FilePaths, char(10), char(32))");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(fs::path(second).filename().string()), std::string::npos) << rows[0];
    // The imported song became the host's current song.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->GetCurrentRecordID() != 0; }, kWaitMs));
    EXPECT_EQ(host->GetCurrentPlaylist(), RecordingList());
}

// A name is the prefix, an underscore and fourteen digits of time; a name already taken gets " -
// 1", then " - 2". The "%d" in the prefix has to come out unchanged, which it would not if the
// prefix were used as a printf format.
TEST_F(RecorderStatusTest, NamesCarryTheTimeThenANumberAndThePrefixAsTyped)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    // Type 1 makes the typed prefix count. Without it names begin with "Recording", as the web
    // client test shows.
    SetSetting(RS::kID_FileNamePrefixType, "1");
    SetSetting(RS::kID_FileNamePrefix, "Take 100%d");
    const std::string prefix = Text(RS::kID_FileNamePrefix);
    ASSERT_EQ(prefix, "Take 100%d");
    // Group 1 is the time, group 2 the whole suffix and group 3 its number; the suffix is optional
    // because the first file of a second has none.
    const std::regex stamped("Take 100%d_(\\d{14})( - (\\d+))?");
    // Three recordings within one second (tried again while the second turns in between).
    std::vector<std::string> names;
    // Numbers appear only among files of the same second. A round whose first and third stamps
    // differ is repeated, up to ten times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        names.clear();
        for (int i = 0; i < 3; ++i) {
            SetStatus(2);
            names.push_back(Text(RS::kID_RecordingFileName));
            Record();
            SetStatus(0);
        }
        std::smatch first, last;
        ASSERT_TRUE(std::regex_match(names[0], first, stamped)) << names[0];
        ASSERT_TRUE(std::regex_match(names[2], last, stamped)) << names[2];
        if (first[1] == last[1])
            break;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(names[0], m, stamped));
    const std::string base = names[0].substr(0, names[0].find(" - "));
    // After a repeated round even the first name may carry a number. If the second turned after a
    // round's first file, its other two took the bare name and " - 1", and the next round may
    // begin with " - 2". The fixed numbers are therefore checked only when the first name is bare.
    if (names[0] == base) {
        EXPECT_EQ(names[1], base + " - 1");
        EXPECT_EQ(names[2], base + " - 2");
    }
    // Matches the local time of the start (within the minute the test took).
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char year[16];
    // tm_year counts from 1900. Only the year, the first four digits of the stamp, is compared.
    std::snprintf(year, sizeof year, "%d", local.tm_year + 1900);
    EXPECT_EQ(m[1].str().substr(0, 4), year);
    for (const auto& name : names)
        EXPECT_TRUE(fs::exists(out + "/" + name + ".wav")) << name;
    // Repeated rounds leave their files as well, so the rows are compared with the folder and not
    // with 3.
    EXPECT_EQ(RecordingRows("Id").size(), Recordings().size()) << "each finished file imported once";
}

// ---- failures -----------------------------------------------------------------------------

TEST_F(RecorderStatusTest, EveryFailedStartStopsFirstThenShowsOneAlert)
{
    struct Case {
        std::string name;
        int status;
        // Brings about the failure after the loop has opened a working device pair. The status
        // decides which start is tried: 2 records, 3 monitors.
        std::function<void()> arrange;
        std::string message;
    };
    // Builds the expected text the way the message is made up, with %1 replaced by the size in
    // words. The size is the 10485760 bytes, ten times 1024 times 1024, that the first case gives
    // the volume.
    const std::string diskFull = MiscUtil::getLocalizedString("Export_DiskFull")
                                     .replace("%1", MiscUtil::descriptionOfSizeInBytes(10485760, false, 2))
                                     .toStdString();
    auto text = [](const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); };
    const std::vector<Case> cases = {
        {"disk full", 2, [&] { platform::simulateVolume(out, platform::kExtMagic, 10485760); }, diskFull},
        {"no input (recording)", 2, [&] { Open(kDac, "", 44100); }, text("Recording_InvalidInputChannel")},
        {"no input (monitor)", 3, [&] { Open(kDac, "", 44100); }, text("Recording_InvalidInputChannel")},
        // The chosen folder replaced by a file: nothing can be created in it (whoever runs
        // the test).
        {"file not created", 2,
         [&] {
             // The order matters. The folder must exist and have room while it is chosen, so that
             // the settings accept it and the space check passes. Only then does a plain file take
             // its place, which leaves the creation of the recording as the step that fails.
             const std::string gone = temp.file("gone");
             ASSERT_TRUE(fs::create_directories(gone));
             platform::simulateVolume(gone, platform::kExtMagic, 1000000000ull);
             SetOutputFolder(gone);
             fs::remove(gone);
             ASSERT_TRUE(testsupport::writeFile(gone, std::string("x")));
         },
         text("Recording_CreateOutputFileFailed")},
    };
    AddDevices(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a pair that could record and a volume with room, which undoes what
        // the case before arranged.
        Open("Built-in Audio", "Built-in Audio", 44100);
        platform::simulateVolume(out, platform::kExtMagic, 1000000000ull);
        c.arrange();
        // The assertions inside arrange and Open only leave those functions, so the test has to
        // stop here itself when one of them failed.
        if (HasFatalFailure())
            return;
        const size_t before = alerts.all().size();
        dacMidi->clearFrames();
        SetStatus(c.status);
        EXPECT_EQ(Int(RIP::kID_RecorderStatus), 0)
            << devices->getCurrentDeviceName(true) << " / " << devices->getCurrentDeviceName(false) << " at "
            << RS::getSampleRate();
        EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
        // Both sides are compared as pointers to the common base class. The host must be back at
        // its player and not left on a recorder or monitor.
        EXPECT_EQ(static_cast<CAudioFileTransport*>(host->getCurrentPlayer()), host->getCurrentTransport());
        const auto shown = alerts.all();
        // Alerts add up over the cases, so one alert per case means one more than before the
        // start.
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().statusThen, 0) << "stopped before the alert";
        // The title names what was tried, so a failed monitor start differs from a failed
        // recording even though the two share a message for the missing input.
        EXPECT_EQ(shown.back().title, text(c.status == 2 ? "Recording_Recording" : "Recording_InputMonitor"));
        EXPECT_EQ(shown.back().message, c.message);
        std::vector<std::string> buttons;
        P(AlertParameter::kID_ButtonText)->GetTextChoices(buttons);
        EXPECT_EQ(buttons, std::vector<std::string>{text("Button_Ok")});
        EXPECT_FALSE(importer->isStopped()) << "a stopped import manager is restarted";
        // Puts the usual folder back, since the last case moved the output elsewhere.
        SetOutputFolder(out);
    }
    midi->waitIdle();
    EXPECT_TRUE(Recordings().empty());
}

// ---- the DAC ------------------------------------------------------------------------------

TEST_F(RecorderStatusTest, OnlyTheDacAsInputHearsTheRecordingStatusAndNeverTheMonitor)
{
    AddDevices();
    for (const bool dacInput : {true, false}) {
        SCOPED_TRACE(dacInput ? "PX-CONV-7 capture" : "built-in capture");
        // The DAC plays in both rounds and only the capture side changes, so a difference in the
        // frames can come only from the input.
        Open(kDac, dacInput ? kDac : "Built-in Audio", 44100);
        midi->waitIdle();
        // Waits first and clears afterwards, so that messages sent on opening do not count as
        // recording statuses.
        dacMidi->clearFrames();
        SetStatus(3);
        midi->waitIdle();
        EXPECT_EQ(StatusFrames(dacMidi->frames()), std::vector<Bytes>{}) << "monitoring sends nothing";
        // The stop that ends it tells a DAC that is the input that nothing records.
        SetStatus(0);
        midi->waitIdle();
        EXPECT_EQ(StatusFrames(dacMidi->frames()), dacInput ? std::vector<Bytes>{StatusFrame(0)} : std::vector<Bytes>{});
        dacMidi->clearFrames();
        SetStatus(2);
        Record();
        SetStatus(1);
        SetStatus(2);
        SetStatus(0);
        midi->waitIdle();
        // With the DAC as input, start, pause, resume and stop each send one frame, giving 2, 1,
        // 2, 0. With the built-in input the expected list stays empty although the DAC is still
        // the output.
        std::vector<Bytes> expected;
        if (dacInput)
            expected = {StatusFrame(2), StatusFrame(1), StatusFrame(2), StatusFrame(0)};
        EXPECT_EQ(StatusFrames(dacMidi->frames()), expected);
    }
}

// Needs no devices, because only the name is tested. " (2)" may follow, since a space ends the
// word, and "USB: " may precede. "Devices" and "XTEVO" fail because a letter touches the name, and
// a shortened name fails because the whole phrase is required.
TEST(RecorderStateMachineNames, TheDacIsFoundAsAWholeWordIgnoringCase)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"TEVO 2ch 1bit Audio Device", true},     {"tevo 2CH 1BIT audio device", true},
        {"TEVO 2ch 1bit Audio Device (2)", true}, {"USB: TEVO 2ch 1bit Audio Device", true},
        {"TEVO 2ch 1bit Audio Devices", false},   {"XTEVO 2ch 1bit Audio Device", false},
        {"TEVO 2ch 1bit Audio", false},           {"", false},
        {"Built-in Audio", false}};
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(RecorderStateMachine::namesDac(name), expected) << name;
}

// ---- stop, import and the time check -------------------------------------------------------

TEST_F(RecorderStatusTest, TheTimeCheckStopsAtTheLimitAndAtOnceWithoutOne)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    SetSetting(RS::kID_ChangeTotalRecTime, "00:00:01");
    ASSERT_EQ(RS::getTotalRecTimeSecond(), 1.0);
    SetStatus(2);
    Record();
    // The check is called by hand, so the test picks the moment. Only the eight blocks of Record,
    // about 0.09 seconds, have been captured by now.
    RIP::checkRecordingTime();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 2) << "below the limit";
    // One second of blocks (512 frames each).
    ASSERT_TRUE(Running().step(44100 / 512 + 2));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->GetCurTimeSecond() >= 1.0; }, kWaitMs));
    RIP::checkRecordingTime();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 0);
    // A stop by the time check imports the file just as a stop by the user does.
    EXPECT_EQ(RecordingRows("Id").size(), 1u);

    // No valid total time: the first check stops.
    SetStatus(2);
    Record();
    // The dashes cannot be read as a time, so the total becomes 0.0. The time recorded is then
    // never below the limit and the first check ends the recording.
    P(RS::kID_TotalRecTime)->SetValue(ParameterValue("--:--:--.---"));
    ASSERT_EQ(RS::getTotalRecTimeSecond(), 0.0);
    RIP::checkRecordingTime();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 0);
    EXPECT_EQ(RecordingRows("Id").size(), 2u);
}

// The record/pause and stop keys go through the status and its checks: a start that cannot
// succeed is refused with its alert, a recording gets a file and is imported at the stop.
TEST_F(RecorderStatusTest, KeyShortcutsTakeTheCheckedPath)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    // 10485760 bytes are too few for a start, so the first key press must be refused.
    platform::simulateVolume(out, platform::kExtMagic, 10485760);
    RecPause();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 0);
    EXPECT_EQ(host->getRecorderOutputFile(), nullptr);
    ASSERT_EQ(alerts.all().size(), 1u);
    EXPECT_EQ(alerts.all()[0].title, MiscUtil::getLocalizedString("Recording_Recording").toStdString());

    platform::simulateVolume(out, platform::kExtMagic, 1000000000ull);
    // The same key starts a recording from stop and, pressed again below, pauses it; the status
    // shows which of the two happened.
    RecPause();
    ASSERT_TRUE(Idle());
    ASSERT_EQ(host->getCurrentTransport(), host->getPcmRecorder());
    const std::string path = RecorderStateMachine::recordingPath();
    ASSERT_FALSE(path.empty());
    Record();
    RecPause();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 1);
    EXPECT_EQ(host->getPcmRecorder()->GetState(), CAudioFileTransport::kStateRecorderReady);
    // The recording is paused at this point, so the stop key has to finish and import a paused
    // recording too.
    Tonehaven::Stop();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 0);
    const auto rows = RecordingRows("replace(FilePaths, char(10), char(32))");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(fs::path(path).filename().string()), std::string::npos) << rows[0];
    // Still the single alert of the refused start: the recording, the pause and the stop raised
    // none.
    EXPECT_EQ(alerts.all().size(), 1u);
}

// The path is fixed when the recording starts. Folder and format are changed while it runs, and
// the stop must still import the file that was opened and not a name put together from the new
// settings.
TEST_F(RecorderStatusTest, TheFileOpenedAtTheStartIsImportedWhateverChangedMeanwhile)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    SetStatus(2);
    const std::string path = RecorderStateMachine::recordingPath();
    Record();
    // Another output folder and another format while recording.
    const std::string other = temp.file("other");
    fs::create_directories(other);
    SetOutputFolder(other);
    // Position 2 is AIFF, as the table in the format test shows, while the open file keeps the
    // name it got at the start.
    SetSetting(RS::kID_FileFormat, "2");
    SetStatus(0);
    const auto rows = RecordingRows("replace(FilePaths, char(10), char(32))");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(fs::path(path).filename().string()), std::string::npos) << rows[0];
}

// A refused import (the manager shut down) leaves the file where it is and blocks nobody.
TEST_F(RecorderStatusTest, ARefusedImportLeavesTheFileAndReturns)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    SetStatus(2);
    const std::string path = RecorderStateMachine::recordingPath();
    Record();
    // The shutdown comes while the file is still open, so the stop that follows meets an import
    // manager that takes no more work. SetStatus fails if the stop then waits for it without end.
    importer->shutdown();
    SetStatus(0);
    EXPECT_EQ(Int(RIP::kID_RecorderStatus), 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(RecordingRows("Id").empty());
}

// ---- the files ----------------------------------------------------------------------------

TEST_F(RecorderStatusTest, EveryRecordingFormatIsReadBackByFfprobeOrSox)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe missing";
    AddDevices();
    struct Case {
        // The name that the settings must report for the format. The rate decides whether the PCM
        // or the DSD setting applies, and the position picks the entry within that setting.
        std::string format;
        double rate;
        std::string setting;
        std::string position;
        std::string extension;
    };
    const std::vector<Case> cases = {
        {"WAV", 48000, RS::kID_FileFormat, "0", ".wav"},        {"BWF", 48000, RS::kID_FileFormat, "1", ".wav"},
        {"AIFF", 48000, RS::kID_FileFormat, "2", ".aif"},       {"DSDIFF", 2822400, RS::kID_FileFormatDsd, "0", ".dff"},
        {"DSF", 2822400, RS::kID_FileFormatDsd, "1", ".dsf"},   {"WSD", 2822400, RS::kID_FileFormatDsd, "2", ".wsd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Opened before the format is set, because the rate of the open device decides which of
        // the two format settings counts.
        Open(kDac, kDac, c.rate);
        SetSetting(c.setting, c.position);
        ASSERT_EQ(RS::getFileFormat(), c.format);
        SetStatus(2);
        const std::string path = RecorderStateMachine::recordingPath();
        // Compares the dot and two letters only, so ".aif" and ".aiff" both fit while ".dff" and
        // ".dsf" are still told apart.
        EXPECT_EQ(fs::path(path).extension().string().substr(0, 3), c.extension.substr(0, 3));
        Record();
        SetStatus(0);
        ASSERT_TRUE(fs::exists(path)) << path;
        // PCM files are read by sox and DSD files by ffprobe. Both programs are independent of the
        // code that wrote the file.
        if (c.rate < CTHAudioDeviceManager::kDsdRate) {
            const auto info = testsupport::run("sox --i " + testsupport::shellQuote(path));
            ASSERT_EQ(info.exitCode, 0) << info.output;
            EXPECT_NE(info.output.find("Channels       : 2"), std::string::npos) << info.output;
            EXPECT_NE(info.output.find("Sample Rate    : 48000"), std::string::npos) << info.output;
            // The depth comes from the settings and not from a fixed number, so the file is held
            // to whatever depth is in force.
            EXPECT_NE(info.output.find("Precision      : " + std::to_string(RS::getBitDepth()) + "-bit"),
                      std::string::npos)
                << info.output;
        } else {
            const auto probe = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries "
                                                "stream=channels,sample_rate,bits_per_sample -of default=nw=1 " +
                                                testsupport::shellQuote(path));
            ASSERT_EQ(probe.exitCode, 0) << probe.output;
            EXPECT_NE(probe.output.find("channels=2"), std::string::npos) << probe.output;
            // ffprobe counts DSD in bytes: 2822400 bits a second are 352800 samples of 8 bits.
            EXPECT_NE(probe.output.find("sample_rate=352800"), std::string::npos) << probe.output;
        }
    }
    // One row for each format: the stop imported all six files.
    EXPECT_EQ(RecordingRows("Id").size(), cases.size());
}

// ---- from outside -------------------------------------------------------------------------

TEST_F(RecorderStatusTest, APythonWebSocketClientRecordsAndSqlite3ReadsTheSongBack)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    // Four files keep client and test in step. The client touches started once the recording runs;
    // the test writes marked when blocks are recorded, so the mark cannot land at 0. The client
    // touches told after sending mark and texts, and the test writes checked when it has looked at
    // the panel and the client may stop.
    const std::string started = temp.file("started"), marked = temp.file("marked"), told = temp.file("told"),
                      checked = temp.file("checked");
    const std::string plan = R"([
      {"op":"connect"},
      {"op":"send","fields":["registparam","RecoderInformation/RecorderStatus"]},
      {"op":"send","fields":["registparam","Mark/Add"]},
      {"op":"send","fields":["registparam","SongInformation/Title"]},
      {"op":"send","fields":["registparam","SongInformation/Artist"]},
      {"op":"send","fields":["registparam","SongInformation/Album"]},
      {"op":"send","fields":["setvalue","RecoderInformation/RecorderStatus","l","2"]},
      {"op":"recv_until","fields":["value","RecoderInformation/RecorderStatus","l","2"]},
      {"op":"touch","path":")" + started + R"("},
      {"op":"wait_file","path":")" + marked + R"("},
      {"op":"send","fields":["setvalue","Mark/Add","e","1"]},
      {"op":"send","fields":["setvalue","SongInformation/Title","s","Take \u00d6 one"]},
      {"op":"send","fields":["setvalue","SongInformation/Artist","s","Ensemble \u00e9"]},
      {"op":"send","fields":["setvalue","SongInformation/Album","s","Sessions"]},
      {"op":"touch","path":")" + told + R"("},
      {"op":"wait_file","path":")" + checked + R"("},
      {"op":"send","fields":["setvalue","RecoderInformation/RecorderStatus","l","0"]},
      {"op":"recv_until","fields":["value","RecoderInformation/RecorderStatus","l","0"]},
      {"op":"close"}])";
    const std::string file = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(file, plan));
    std::atomic<bool> done{false};
    testsupport::CommandResult result;
    // The client needs a thread of its own, because this one has to pump messages for the server
    // to answer. The result is complete before done is set, so whoever has seen done can read it.
    std::thread client([&] {
        result = webtest::RunPlan(port, file);
        done = true;
    });
    // Whatever fails below, the client is let go and joined.
    struct Join {
        std::thread& t;
        std::string go;
        ~Join()
        {
            // Writing the file releases a client that waits for it, so the join can end. After the
            // normal join further down the thread is no longer joinable and nothing is left to
            // wait for.
            testsupport::writeFile(go, std::string("go"));
            if (t.joinable())
                t.join();
        }
    } join{client, checked};
    // done also ends the wait, so a client that failed early is reported with its output and not
    // only after a minute.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fs::exists(started) || done; }, kWaitMs));
    ASSERT_TRUE(fs::exists(started)) << result.output;
    Record();
    ASSERT_TRUE(testsupport::writeFile(marked, std::string("go")));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return fs::exists(told) || done; }, kWaitMs));
    // The texts and the mark reach the panel and the recording's marks (the server's thread
    // takes them one after the other).
    const bool given = testsupport::pumpUntil(
        [&] {
            return Text(SongInformationParameter::kID_Album) == "Sessions" && MarkParameter::getRecordingMarkers().size() == 1;
        },
        kWaitMs);
    EXPECT_TRUE(given) << Text(SongInformationParameter::kID_Album) << " / " << MarkParameter::getRecordingMarkers().size();
    // Kept for two comparisons: with the marks after the refresh, and with the row in the library
    // once the recording is over.
    const std::vector<uint64_t> marks = MarkParameter::getRecordingMarkers();
    // A refresh of the panel while recording keeps what the user gave, and the marks.
    SongInformationParameter::refresh();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text(SongInformationParameter::kID_Title), "Take \u00d6 one");
    EXPECT_EQ(Text(SongInformationParameter::kID_Artist), "Ensemble \u00e9");
    EXPECT_EQ(MarkParameter::getRecordingMarkers(), marks);
    Record();
    ASSERT_TRUE(testsupport::writeFile(checked, std::string("go")));
    const bool finished = testsupport::pumpUntil([&] { return done.load(); }, kWaitMs);
    // Joined here so that the result can be read, and only after pumping until the client was
    // done, since join itself pumps no messages.
    client.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    ASSERT_TRUE(Idle());
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_GT(marks[0], 0u) << "marked after some blocks";
    // The recording is the one row of "Recording", with the client's texts and mark.
    const auto rows = RecordingRows("Title || '|' || Artist || '|' || Album || '|' || Markers");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "Take \u00d6 one|Ensemble \u00e9|Sessions|" + std::to_string(marks[0]) + ";");
    const auto paths = RecordingRows("replace(FilePaths, char(10), char(32))");
    ASSERT_EQ(paths.size(), 1u);
    // The path is preceded by a slash and followed by "<" in the column, so the pattern covers the
    // whole file name: the default prefix, fourteen digits and no number.
    EXPECT_TRUE(std::regex_search(paths[0], std::regex("/Recording_[0-9]{14}\\.wav<"))) << paths[0];
    // The panel shows the new song with those texts and its mark.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->GetCurrentRecordID() != 0; }, kWaitMs));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text(SongInformationParameter::kID_Title), "Take \u00d6 one");
    std::vector<std::string> lines;
    P(MarkParameter::kID_MarkList)->GetTextChoices(lines);
    EXPECT_EQ(lines.size(), 1u);
}

// Without a title of the user's the song keeps the recording's file name; a second recording
// starts without the first one's texts and marks.
TEST_F(RecorderStatusTest, ARecordingWithoutTextsIsNamedAsItsFileAndTheNextStartsEmpty)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    SetStatus(2);
    Record();
    // The artist and the mark are set during the first recording, as the leftovers that must not
    // turn up in the second.
    SetSetting(SongInformationParameter::kID_Artist, "Left over");
    ASSERT_TRUE(Idle());
    P(MarkParameter::kID_Add)->Execute();
    ASSERT_EQ(MarkParameter::getRecordingMarkers().size(), 1u);
    // Switching to the monitor forgets the file, its texts and marks.
    SetStatus(3);
    SetStatus(2);
    const std::string name = Text(RS::kID_RecordingFileName);
    // A new recording fills in its file name as title, which is how a song gets a title when the
    // user types none.
    EXPECT_EQ(Text(SongInformationParameter::kID_Title), name);
    EXPECT_EQ(Text(SongInformationParameter::kID_Artist), "");
    EXPECT_TRUE(MarkParameter::getRecordingMarkers().empty());
    Record();
    SetStatus(0);
    const auto rows = RecordingRows("Title || '|' || Artist || '|' || Markers");
    ASSERT_EQ(rows.size(), 1u);
    // Both bars with nothing after them mean an empty artist and no marks. The single row belongs
    // to the second recording, since the first ended in the monitor and was not imported.
    EXPECT_EQ(rows[0], name + "||");
}

// ---- hostile statuses and storms ------------------------------------------------------------

TEST_F(RecorderStatusTest, StatusesOutsideTheListChangeNothing)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    // -1 and 4 lie just outside the valid range of 0 to 3, 2147483647 is the largest int, and the
    // last two texts are no numbers at all.
    for (const char* text : {"-1", "4", "2147483647", "x", ""}) {
        SCOPED_TRACE(text);
        SetStatus(text);
        const int status = Int(RIP::kID_RecorderStatus);
        EXPECT_TRUE(status >= 0 && status <= 3) << status;
        // Each round starts from stop, so a file may be open only if the status says recording or
        // paused.
        EXPECT_EQ(host->getRecorderOutputFile() != nullptr, status == 2 || status == 1);
        SetStatus(0);
    }
    EXPECT_TRUE(alerts.all().empty());
}

// Two clients send 1000 statuses in turn: even steps start a recording from connection a, odd
// steps stop it from b. Starts and stops may meet in any order at the recorder, yet every file
// must be imported exactly once. After that the device vanishes during one more recording, whose
// file must be imported as well.
TEST_F(RecorderStatusTest, TwoConnectionsStormingAndTheDeviceRemovedImportEveryFileOnce)
{
    AddDevices();
    Open("Built-in Audio", "Built-in Audio", 44100);
    // Open left the device stepping. Nobody steps it during the storm, so its clock has to run by
    // itself.
    builtIn->setClockMode(platform::sim::ClockMode::RealTime);
    std::string plan = R"([{"op":"connect","conn":"a"},{"op":"connect","conn":"b"},)"
                       R"({"op":"send","conn":"a","fields":["registparam","RecoderInformation/RecorderStatus"]},)"
                       R"({"op":"send","conn":"b","fields":["registparam","RecoderInformation/RecorderStatus"]})";
    for (int i = 0; i < 1000; ++i)
        plan += std::string(R"(,{"op":"send","conn":")") + (i % 2 == 0 ? "a" : "b") +
                R"(","fields":["setvalue","RecoderInformation/RecorderStatus","l",")" + (i % 2 == 0 ? "2" : "0") +
                R"("]})";
    plan += R"(,{"op":"close","conn":"a"},{"op":"close","conn":"b"}])";
    const std::string file = temp.file("storm.json");
    ASSERT_TRUE(testsupport::writeFile(file, plan));
    std::atomic<bool> done{false};
    testsupport::CommandResult result;
    std::thread client([&] {
        result = webtest::RunPlan(port, file);
        done = true;
    });
    // The pumping has to go on during the whole storm, since the statuses are worked off while the
    // client is still sending.
    const bool finished = testsupport::pumpUntil([&] { return done.load(); }, 5 * kWaitMs);
    client.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    ASSERT_TRUE(Idle());

    // Recording again, then the device goes away.
    SetStatus(2);
    const std::string last = RecorderStateMachine::recordingPath();
    // Waits until some samples are in the file, so the device disappears from a recording with
    // content. Record is not used here because the clock runs in real time.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->getPcmRecorder()->GetSamplesWritten() > 0; }, kWaitMs));
    builtIn->unplug();
    // No stop has been sent yet: the host has to close the file on its own once the device is
    // gone. The stop afterwards must not import it a second time.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return host->getRecorderOutputFile() == nullptr; }, kWaitMs));
    ASSERT_TRUE(Idle());
    SetStatus(0);
    ASSERT_TRUE(Idle());

    // Every file left in the folder is in the song list exactly once, the last one too.
    const auto rows = RecordingRows("replace(FilePaths, char(10), char(32))");
    // Counts the rows that hold each file name. The slash before and the "<" after the name pin
    // down both ends, so a name cannot be found inside a longer one.
    std::map<std::string, int> imported;
    for (const auto& row : rows)
        for (const auto& name : Recordings())
            if (row.find("/" + name + "<") != std::string::npos)
                ++imported[name];
    // A file without a row gets a new entry of 0 from the map and fails here, as does one that was
    // imported twice.
    for (const auto& name : Recordings())
        EXPECT_EQ(imported[name], 1) << name;
    // The equal numbers rule out rows that belong to no file in the folder, which the counts by
    // name would not notice.
    EXPECT_EQ(rows.size(), Recordings().size());
    EXPECT_TRUE(fs::exists(last));
}

}  // namespace

}  // namespace th_test_tonehaven_application_recorder_status
