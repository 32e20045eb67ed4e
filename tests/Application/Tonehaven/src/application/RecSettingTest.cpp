// The recording-settings window driven as the interface drives it: its rows, the mirrored
// lists of the export settings, the longest recording the output volume allows (free space
// and file-system type simulated, devices simulated), the total time and prefix rules, the
// recording file, the DAC's input reports (answered by the simulated PX-CONV-7), and a
// python3-websockets client that edits and cancels the window.
#include <juce_gui_basics/juce_gui_basics.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "CONV7Control.h"
#include "ParameterJobManager.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "WebServerTestSupport.h"
#include "WsPlan.h"
#include "WebSocketRequestHandler.h"
#include "application/THPreferences.h"
#include "devices/THAudioDeviceManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "module/ParameterModules.h"
#include "platform/hal/SimHal.h"
#include "platform/usb/SimUsb.h"
#include "util/MakerIds.h"
#include "platform/midi/MidiDeviceManager.h"
#include "platform/midi/SimMidi.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"

namespace th_test_tonehaven_application_rec_setting {

using namespace Tonehaven;
using RS = RecSettingParameter;
using Strings = std::vector<std::string>;

namespace {

// An upper bound for slow machines: the waits end as soon as their condition holds, so a large
// value costs time only on failure.
constexpr int kWaitMs = 30000;

// The parameter is looked up afresh on each call, because a test may delete the manager and set it
// up again, which would leave a kept pointer dangling. Callers use the result unchecked, so the
// address must be registered.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}
// Reads the integer member without looking at the tag, so it is meant for list, on/off and other
// integer parameters.
int Int(const std::string& address) { return P(address)->GetValue().intValue; }
std::string Text(const std::string& address)
{
    // The tag is checked before the string member is read; a value of another kind gives an empty
    // text.
    const ParameterValue v = P(address)->GetValue();
    return v.tag == ParameterValue::VALUE_STRING ? v.stringValue : "";
}
Strings Choices(const std::string& address)
{
    Strings choices;
    P(address)->GetTextChoices(choices);
    return choices;
}
// These two set the parameter directly on the calling thread, whereas jobs->setValue queues the
// change as a client's request and needs waitUntilIdle before the result is read. Through c_str()
// a text ends at its first NUL.
void SetText(const std::string& address, const std::string& text) { P(address)->SetValue(ParameterValue(text.c_str())); }
void SetInt(const std::string& address, int value) { P(address)->SetValue(ParameterValue(value)); }

// Counts value and meaning notifications of one parameter.
struct Counter : ParameterBase::Listener {
    // The counters are atomic, so a notification may come from another thread than the one that
    // reads them. A Counter on the stack has to be removed from its parameter before it goes out
    // of scope.
    void ParameterValueChanged(ParameterBase*) override { ++values; }
    void ParameterMeaningChanged(ParameterBase*) override { ++meanings; }
    std::atomic<int> values{0}, meanings{0};
};

// Collects what the framework's logger writes.
struct LogCapture : juce::Logger {
    // The current logger is one global pointer to this object, so the destructor must clear it.
    // Two captures at once would not nest: the first to go clears the pointer for both.
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override
    {
        // Messages can be logged from worker threads while a test counts, so both methods take the
        // mutex.
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(message.toStdString());
    }
    // Gives the number of lines that contain the part; a line holding it twice counts once.
    int count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    std::mutex mutex;
    Strings lines;
};

// Volume sizes are given in decimal gigabytes, while limits near the reserve use binary megabytes:
// the 9437184 bytes that recur below are 9 * kMiB.
constexpr uint64_t kGB = 1000000000ull;
constexpr uint64_t kMiB = 1048576ull;

// Each test starts with empty preferences, a 1 GB output volume and the lowest-level settings
// untouched. Devices are added by OpenDevice just where a test needs them.
class RecSettingTest : public webtest::ServerFixture {
protected:
    void SetUp() override
    {
        // The calling thread has to count as the message thread before any framework object is
        // created below.
        testsupport::useAsMessageThread();
        platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
        // A folder inside the temporary directory keeps the tests away from the user's own
        // preferences and lets each test start with nothing stored.
        platform::Preferences::setFolder(temp.file("preferences"));
        WebSocketRequestHandler::install();
        ServerFixture::SetUp();
        ExportWindowParameter::setup();
        RS::setup();
        jobs = ParameterJobManager::getInstance();
        exports = ExportManager::CreateInstance();
        holder = ExportParameterHolder::CreateInstance();
        // The blank and the accented letter carry through to the path, list and file-name checks,
        // which thus cover non-ASCII folders too.
        out = temp.file("Aufnahmen é");
        // The folder must exist before ChooseFolder, since the export set accepts existing folders
        // only.
        ASSERT_TRUE(std::filesystem::create_directories(out));
        // This volume is the source of the 5615 s that many tests expect: (1000000000 - 9437184) /
        // 176400 = 5615.4, cut to 5615, which reads 01:33:35.
        Volume(platform::kExtMagic, kGB);
        ChooseFolder(out);
    }
    void TearDown() override
    {
        // Clients and queued jobs have to be finished before the objects they use are released:
        // first the server, then its connections, then the jobs.
        server.reset();
        EXPECT_TRUE(webtest::WaitFor([] { return WebSocketRequestHandler::numConnections() == 0; }));
        EXPECT_TRUE(jobs->waitUntilIdle(kWaitMs));
        // The DAC's control uses the device manager's MIDI ports: it goes first, or its timer
        // would reach the deleted ports in a later test of this process.
        Conv7ControlSingleton::DestroyInstance();
        if (devices != nullptr)
            delete devices;
        // Still null unless OpenDevice ran, so tests without a device leave the simulated hardware
        // alone.
        if (hal != nullptr) {
            hal->reset();
            platform::sim::SimUsb::instance().reset();
        }
        ExportParameterHolder::ReleaseInstance();
        ExportManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        // A test that stops between CreateInstance and ReleaseInstance leaves a reference behind.
        // The loop drops whatever is left, so the next test reads its own preferences folder.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        // Simulated volumes and both folders are process-wide settings and would otherwise carry
        // over into the next test.
        platform::clearSimulatedVolumes();
        platform::Preferences::setFolder("");
        platform::setResourcesFolder("");
    }

    // Applies to the output folder alone. A later call for it replaces the earlier figures, which
    // the tables below rely on.
    void Volume(uint64_t type, uint64_t freeBytes) { platform::simulateVolume(out, type, freeBytes); }
    void ChooseFolder(const std::string& folder)
    {
        // The holder's lock is held around each direct access to its sets, here as in the tests
        // below. The path is converted from UTF-8 explicitly because it has an accented letter.
        const juce::ScopedLock lock(holder->getLock());
        holder->setText(ExportParameterHolder::kFileExportSet, FileExportParameter::kOutputPath,
                        juce::String::fromUTF8(folder.c_str()));
    }
    // The simulated DAC (DSD over its PCM carriers), opened at the rate.
    void OpenDevice(double rate)
    {
        const juce::String name("TEVO 2ch 1bit Audio Device");
        // The first call builds the simulated hardware and the device manager; later calls keep
        // both and merely reopen the device at another rate.
        if (hal == nullptr) {
            hal = &platform::sim::SimHal::Install();
            hal->reset();
            platform::sim::SimUsb::instance().reset();
            auto dac = hal->addDevice(platform::sim::DeviceSpec::Dac());
            // The DAC's USB device lets it run at the DSD rates.
            platform::sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7,
                                                        dac->uid(), 2);
            devices = CTHAudioDeviceManager::getInstance();
            devices->initialize();
        }
        // An empty text from open means success. A failed ASSERT leaves only this helper, not the
        // calling test, which then goes on with the wrong rate or no device.
        ASSERT_EQ(devices->open(name, "", rate, 0, 0, 0), "");
        ASSERT_EQ(int(devices->getCurrentDevice()->getCurrentSampleRate()), int(rate));
    }
    void TypeTime(const std::string& text)
    {
        // Takes the queued route of a client's edit and waits, so callers can read the normalised
        // time at once.
        jobs->setValue(P(RS::kID_ChangeTotalRecTime), RS::kID_ChangeTotalRecTime, text);
        ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    }
    std::string PreferenceFile()
    {
        // Matches on a part of the file name and returns the first hit, or an empty text if there
        // is none. The folder itself must exist, or the iterator throws.
        for (const auto& entry : std::filesystem::directory_iterator(temp.file("preferences")))
            if (entry.path().filename().string().find("org.tonehaven.Tonehaven") != std::string::npos)
                return entry.path().string();
        return {};
    }

    ParameterJobManager* jobs = nullptr;
    ExportManager* exports = nullptr;
    ExportParameterHolder* holder = nullptr;
    // Both this pointer and the next stay null until OpenDevice runs, and TearDown decides by them
    // what it has to undo.
    platform::sim::SimHal* hal = nullptr;
    CTHAudioDeviceManager* devices = nullptr;
    std::string out;
};

// ---- rows and mirrors ---------------------------------------------------------------------

TEST_F(RecSettingTest, TwentyRowsInTableOrderWithTheirChoicesAndStartValues)
{
    const Strings table = {RS::kID_Ok, RS::kID_Cancel, RS::kID_ShowRecSettingWindow, RS::kID_SelectOutputFolder,
                           RS::kID_SelectedOutputFolder, RS::kID_OutputFolderList, RS::kID_FileNamePrefix,
                           RS::kID_FileFormat, RS::kID_FileFormatDsd, RS::kID_FileType, RS::kID_SampleRate,
                           RS::kID_BitDepth, RS::kID_PhonoEQType, RS::kID_ChangeTotalRecTime, RS::kID_TotalRecTime,
                           RS::kID_InputType, RS::kID_InputTypeVisible, RS::kID_FileNamePrefixType,
                           RS::kID_FileNameUserPrefix, RS::kID_RecordingFileName};
    // This counts the list above; the prefix search further down then finds any row that was
    // registered but is missing here.
    ASSERT_EQ(table.size(), 20u);
    EXPECT_EQ(RS::kID_FileNamePrefix, "RecSetting/FileName");
    for (const auto& address : table)
        EXPECT_NE(P(address), nullptr) << address;
    // Those twenty and no other.
    int registered = 0;
    for (const THParameter* p : THParameterManager::getInstance()->GetParameters())
        registered += p->address.rfind("RecSetting/", 0) == 0;
    EXPECT_EQ(registered, 20);
    // An input choice is a "1", the separator byte 0x1E and the text, while the prefix types are
    // plain texts.
    EXPECT_EQ(Choices(RS::kID_InputType), (Strings{"1\x1eLine", "1\x1ePhono"}));
    EXPECT_EQ(Choices(RS::kID_FileNamePrefixType), (Strings{"Default Prefix", "User Prefix"}));
    EXPECT_EQ(P(RS::kID_InputType)->GetMaxValue().intValue, 1);
    EXPECT_EQ(Int(RS::kID_InputTypeVisible), 1);
    EXPECT_EQ(P(RS::kID_Ok)->type, ParameterDescriptor::TYPE_EXECUTE);
    EXPECT_EQ(P(RS::kID_ShowRecSettingWindow)->type, ParameterDescriptor::TYPE_ONOFF);
    for (const auto* address : {&RS::kID_TotalRecTime, &RS::kID_ChangeTotalRecTime}) {
        EXPECT_TRUE(P(*address)->alwaysNotify);
        EXPECT_STREQ(P(*address)->GetMaxValue().stringValue, "99:59:59.999");
    }
    // Nothing refreshed yet: the first text parses to no time.
    THParameterManager::deleteInstance();
    // Setting up anew without a refresh shows the registered start values. TearDown later deletes
    // this second manager.
    RS::setup();
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "--:--:--.---");
    EXPECT_EQ(RS::getTotalRecTimeSecond(), 0.0);
}

TEST_F(RecSettingTest, ListsMirrorTheRecordingSetWithoutValueListenersAndRefreshForAnswersItsOwn)
{
    RS::refresh();
    // Some literals are split after \x1e because B, A and D are hex digits and would be taken into
    // the escape. W is none, so "WAV" and "WSD" need no split.
    EXPECT_EQ(Choices(RS::kID_FileFormat), (Strings{"1\x1eWAV", "1\x1e" "BWF", "1\x1e" "AIFF"}));
    EXPECT_EQ(Choices(RS::kID_FileFormatDsd), (Strings{"1\x1e" "DSDIFF", "1\x1e" "DSF", "1\x1eWSD"}));
    EXPECT_EQ(Choices(RS::kID_SampleRate).size(), 11u);
    EXPECT_EQ(Text(RS::kID_SelectedOutputFolder), out);
    EXPECT_EQ(Choices(RS::kID_OutputFolderList).front(), out);

    // The listener sits on the mirrored row while the change below is made in the recording set,
    // so whatever it counts came through the mirroring.
    Counter counter;
    P(RS::kID_FileFormat)->AddListener(&counter);
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->setValueUseListIndex(ExportParameterHolder::kRecordingSet, RecordingParameter::kPcmFormat, 2);
    }
    // Removed before the checks because the counter lives on this test's stack.
    P(RS::kID_FileFormat)->RemoveListener(&counter);
    EXPECT_EQ(Int(RS::kID_FileFormat), 2);
    // The row moved to position 2 without a value notification. Listeners learn of it through the
    // meaning notification instead, and may get more than one.
    EXPECT_EQ(counter.values, 0);
    EXPECT_GE(counter.meanings, 1);

    // The interface's choice goes to the set and comes back as the set's position.
    jobs->setValue(P(RS::kID_FileFormatDsd), RS::kID_FileFormatDsd, "1");
    // The choice reaches the set from the job queue, so the set is read only after the queue has
    // drained.
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    {
        const juce::ScopedLock lock(holder->getLock());
        EXPECT_EQ(holder->getRecordingParameter()->getFormatUniqueID(true), "DSF");
    }

    struct Case {
        std::string address;
        bool rebuilt;
    };
    // True comes back for the six lists copied from the recording set. The folder row, the export
    // window's own addresses, a button and an empty address give false.
    const std::vector<Case> cases = {{RS::kID_FileFormat, true},          {RS::kID_FileFormatDsd, true},
                                     {RS::kID_FileType, true},            {RS::kID_SampleRate, true},
                                     {RS::kID_BitDepth, true},            {RS::kID_PhonoEQType, true},
                                     {RS::kID_SelectedOutputFolder, false}, {"Export/FileFormat", false},
                                     {"Export/SelectedOutputFolder", false}, {RS::kID_Ok, false},
                                     {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(RS::refreshFor(c.address), c.rebuilt) << c.address;
}

// ---- the longest recording ----------------------------------------------------------------

TEST_F(RecSettingTest, TheLongestRecordingFollowsFreeSpaceAndFormatToTheSecond)
{
    RS::refresh();
    EXPECT_EQ(RS::getSampleRate(), 44100);
    EXPECT_EQ(RS::getBitDepth(), 16);
    // Two channels of 2 bytes at 44100 Hz take 176400 bytes per second, and 9437184 bytes of the
    // volume are held back.
    EXPECT_EQ(RS::getMaxTotalTimeSec(), 5615);
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "01:33:35.000");
    EXPECT_TRUE(RS::hasRequiredFreeSpace());

    struct Case {
        uint64_t type, freeBytes;
        int seconds;
    };
    // Division cuts towards zero, so one byte under the reserve still gives 0, while an empty
    // volume gives -9437184 / 176400 = -53. Ten MiB leave 1048576 bytes, 5.9 s, hence 5. FAT
    // limits the file to 4293918720 bytes, but at this rate the six hours are reached first.
    const std::vector<Case> pcm = {
        {platform::kExtMagic, 100 * kGB, 21600},                          // the six-hour cap
        {platform::kMsdosMagic, 100 * kGB, 21600},                        // 4293918720 / 176400 = 24341
        {platform::kExtMagic, 9437184 + 176400ull * 100, 100},            // exactly 100 s
        {platform::kExtMagic, 9437184 + 176400ull * 100 - 1, 99},         // one byte short
        {platform::kExtMagic, 10 * kMiB, 5},
        {platform::kExtMagic, 9 * kMiB - 1, 0},                           // below the reserve: -1 / 176400
        {platform::kExtMagic, 0, -53}};
    for (const auto& c : pcm) {
        Volume(c.type, c.freeBytes);
        EXPECT_EQ(RS::getMaxTotalTimeSec(), c.seconds) << c.freeBytes;
    }
    // Checked with the table's last volume, which has no free byte.
    EXPECT_FALSE(RS::hasRequiredFreeSpace());
    // The limit is exclusive: 10485760 bytes, exactly 10 MiB, are not enough, and one more byte
    // is.
    Volume(platform::kExtMagic, 10485761);
    EXPECT_TRUE(RS::hasRequiredFreeSpace());
    Volume(platform::kExtMagic, 10485760);
    EXPECT_FALSE(RS::hasRequiredFreeSpace());

    // 24-bit PCM halves nothing but the bytes per second: 264600.
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->setValueUseListIndex(ExportParameterHolder::kRecordingSet, RecordingParameter::kBitDepth, 2);
    }
    ASSERT_EQ(RS::getBitDepth(), 24);
    Volume(platform::kExtMagic, kGB);
    // 990562816 / 264600 is 3743.6, so 3743 s are expected.
    EXPECT_EQ(RS::getMaxTotalTimeSec(), (1000000000 - 9437184) / 264600);
}

TEST_F(RecSettingTest, OnDsdDevicesTheCapIsSixHoursExceptOnFatAndTheSpaceCountsInBytes)
{
    OpenDevice(2822400);
    // The open device decides the rate and bit depth here, not the choices in the recording set.
    // With two channels of one bit, 2822400 Hz take 705600 bytes per second and 11289600 Hz take
    // 2822400.
    EXPECT_EQ(RS::getSampleRate(), 2822400);
    EXPECT_EQ(RS::getBitDepth(), 1);
    struct Case {
        double rate;
        uint64_t type, freeBytes;
        int seconds;
        std::string shown;
    };
    // On FAT 4293918720 / 705600 gives 6085 s, well under six hours, so here the file limit
    // decides. Eleven MiB leave 2097152 bytes, less than one second at the higher rate. Rows are
    // grouped by rate, so the device is reopened once.
    const std::vector<Case> cases = {
        {2822400, platform::kExtMagic, 1000 * kGB, 21600, "06:00:00.000"},
        {2822400, platform::kMsdosMagic, 1000 * kGB, 6085, "01:41:25.000"},  // 4293918720 / 705600
        {11289600, platform::kExtMagic, 10 * kMiB, 0, "00:00:00.000"},
        {11289600, platform::kExtMagic, 11 * kMiB, 0, "00:00:00.000"},
        // 20000 s less one byte: a single-precision count rounds this up to 20000 s.
        {11289600, platform::kExtMagic, 9437184 + 2822400ull * 20000 - 1, 19999, "05:33:19.000"},
        {11289600, platform::kExtMagic, 9437184 + 2822400ull * 20000, 20000, "05:33:20.000"}};
    for (const auto& c : cases) {
        if (int(devices->getCurrentDevice()->getCurrentSampleRate()) != int(c.rate))
            OpenDevice(c.rate);
        Volume(c.type, c.freeBytes);
        // The flag is shared static state. Setting it makes the shown time follow each new
        // maximum, whatever an earlier case or test left in it.
        RS::useMaxTotalRecTime = true;
        RS::refreshTotalRecTime();
        EXPECT_EQ(RS::getMaxTotalTimeSec(), c.seconds) << c.rate << " " << c.freeBytes;
        EXPECT_EQ(Text(RS::kID_TotalRecTime), c.shown) << c.rate << " " << c.freeBytes;
    }
}

TEST_F(RecSettingTest, AFolderNotMadeYetIsMeasuredWhereItWillBeMadeAndOneThatCannotBeMadeIsReportedOnce)
{
    LogCapture log;
    // Without the simulated volume the real file system is measured, so the checks ask for more
    // than zero and not for a fixed figure.
    platform::clearSimulatedVolumes();
    // Not made yet (a first start, or a folder removed since): measured on its nearest
    // existing parent's volume, without a word. The set takes only an existing folder, so the
    // deep one is made, chosen, then removed.
    const std::string deep = out + "/deeper \xc3\xa9/still deeper";
    ASSERT_TRUE(std::filesystem::create_directories(deep));
    ChooseFolder(deep);
    ASSERT_EQ(RS::getOutputFolder(), deep);
    // Three entries go: the output folder and the two nested inside it. The nearest folder left is
    // then the temporary one.
    ASSERT_EQ(std::filesystem::remove_all(out), 3u);
    EXPECT_GT(RS::getFreeSpaceByte(), 0);
    EXPECT_TRUE(RS::hasRequiredFreeSpace());
    EXPECT_EQ(log.count("cannot be measured"), 0);

    // A file where the folder should be: it can never be made, so it has no room, and the
    // user hears of it once.
    ASSERT_TRUE(testsupport::writeFile(out, std::string("a file, not a folder")));
    EXPECT_EQ(RS::getFreeSpaceByte(), 0);
    // No room counts like a volume with zero free bytes, which gives the same -53 as in the table
    // above.
    EXPECT_EQ(RS::getMaxTotalTimeSec(), -53);
    EXPECT_FALSE(RS::hasRequiredFreeSpace());
    RS::useMaxTotalRecTime = true;
    RS::refreshTotalRecTime();
    // A negative maximum is shown as zero time.
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "00:00:00.000");
    // Several calls have measured the folder by now, yet one line was logged: the report is held
    // back until a measurement succeeds again.
    EXPECT_EQ(log.count("cannot be measured"), 1);
    // Measurable again, then lost again: reported again.
    ASSERT_TRUE(std::filesystem::remove(out));
    ASSERT_TRUE(std::filesystem::create_directory(out));
    // This successful measurement is what re-arms the report, so leaving it out would keep the
    // count below at 1.
    EXPECT_GT(RS::getFreeSpaceByte(), 0);
    ASSERT_TRUE(std::filesystem::remove(out));
    ASSERT_TRUE(testsupport::writeFile(out, std::string("again a file")));
    EXPECT_EQ(RS::getFreeSpaceByte(), 0);
    EXPECT_EQ(log.count("cannot be measured"), 2);
    ASSERT_TRUE(std::filesystem::remove(out));
    ASSERT_TRUE(std::filesystem::create_directory(out));
}

// ---- total time ---------------------------------------------------------------------------

TEST_F(RecSettingTest, TypedTimesAreNormalisedToTheMaximumOrTheirOwnLength)
{
    // The refresh sets the maximum to 5615 s, on which the table's "01:33:35.000" rests.
    RS::refresh();
    ASSERT_EQ(RS::getMaxTotalTimeSec(), 5615);
    struct Case {
        std::string typed, total;
        bool followsMaximum;
    };
    // Text that is no time, including one with a sign or a trailing line break, and times above
    // the maximum both end at the maximum and follow it from then on. A shorter time is kept and
    // stops following. Half a second is rounded up to 1 s.
    const std::vector<Case> cases = {
        {"99:00:00", "01:33:35.000", true},
        {"00:10:00", "00:10:00.000", false},
        {"", "01:33:35.000", true},
        {"abc", "01:33:35.000", true},
        {"--:--:--.---", "01:33:35.000", true},
        {"00:00:00.5", "00:00:01.000", false},   // a part of a second shows one second
        {"99999:00:00", "01:33:35.000", true},
        {std::string(10000, '9'), "01:33:35.000", true},
        {"12:" + std::string(10000, '0') + "1:00", "01:33:35.000", true},
        {"\xff\xfe:10:00", "01:33:35.000", true},
        {"00:10:00\n", "01:33:35.000", true},
        {"-00:10:00", "01:33:35.000", true}};
    for (const auto& c : cases) {
        TypeTime(c.typed);
        EXPECT_EQ(Text(RS::kID_TotalRecTime), c.total) << c.typed.substr(0, 40);
        // The typed field is rewritten as well, so after an edit both rows show the same
        // normalised time.
        EXPECT_EQ(Text(RS::kID_ChangeTotalRecTime), c.total) << c.typed.substr(0, 40);
        EXPECT_EQ(RS::useMaxTotalRecTime.load(), c.followsMaximum) << c.typed.substr(0, 40);
    }

    // Ten minutes stay ten minutes when the room grows or shrinks above them...
    TypeTime("00:10:00");
    // With 2 GB the maximum grows, but the time was typed and does not follow it.
    Volume(platform::kExtMagic, 2 * kGB);
    RS::refreshTotalRecTime();
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "00:10:00.000");
    // ...and shrink with a maximum below them.
    Volume(platform::kExtMagic, 9437184 + 176400ull * 60);
    RS::refreshTotalRecTime();
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "00:01:00.000");
    // Being cut to 60 s switches the flag back on. The typed ten minutes are forgotten, which is
    // why the next refresh with more room goes to the full 01:33:35.
    EXPECT_TRUE(RS::useMaxTotalRecTime);
    // Following the maximum again, it grows with the room.
    Volume(platform::kExtMagic, kGB);
    RS::refreshTotalRecTime();
    EXPECT_EQ(Text(RS::kID_TotalRecTime), "01:33:35.000");
}

// ---- prefix, Ok and Cancel ----------------------------------------------------------------

TEST_F(RecSettingTest, PrefixRulesOkStoresAndCancelRestores)
{
    // Opening the window loads the stored settings and keeps them as the snapshot for Cancel. With
    // empty preferences the defaults appear.
    SetInt(RS::kID_ShowRecSettingWindow, 1);
    EXPECT_EQ(Text(RS::kID_FileNameUserPrefix), "ALBUM");
    EXPECT_EQ(Int(RS::kID_FileNamePrefixType), 0);
    EXPECT_EQ(Text(RS::kID_FileNamePrefix), "Recording");
    // The row starts at 1 when registered, so this 0 shows that opening the window updated it.
    EXPECT_EQ(Int(RS::kID_InputTypeVisible), 0);  // no DAC as input

    // Default Prefix: an edit snaps back.
    SetText(RS::kID_FileNamePrefix, "Mine");
    EXPECT_EQ(Text(RS::kID_FileNamePrefix), "Recording");
    // User Prefix: the stored user prefix, then legal names only.
    SetInt(RS::kID_FileNamePrefixType, 1);
    EXPECT_EQ(Text(RS::kID_FileNamePrefix), "ALBUM");
    struct Case {
        std::string typed, prefix;
    };
    // The order of the rows matters: a refused text leaves the result of the row before it. After
    // "../../etc/passwd" has lost its slashes, ".." and "/" therefore still expect
    // "....etcpasswd". A long name is cut to 128 characters, not refused.
    const std::vector<Case> cases = {{"a/b:c", "abc"},
                                     {"Konzert März", "Konzert März"},
                                     {"../../etc/passwd", "....etcpasswd"},
                                     {"..", "....etcpasswd"},  // nothing left: the prefix stays
                                     {"/", "....etcpasswd"},
                                     {std::string("x\0y", 3), "x"},  // the framework's texts end at NUL
                                     {"\xc3\x28", "x"},  // not UTF-8: the prefix stays
                                     {"tab\there", "tabhere"},
                                     {std::string(300, 'k'), std::string(128, 'k')}};
    for (const auto& c : cases) {
        jobs->setValue(P(RS::kID_FileNamePrefix), RS::kID_FileNamePrefix, c.typed);
        ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
        EXPECT_EQ(Text(RS::kID_FileNamePrefix), c.prefix) << c.typed.substr(0, 20);
        EXPECT_EQ(Text(RS::kID_FileNameUserPrefix), c.prefix) << c.typed.substr(0, 20);
    }
    // The same rule applies when the parameter is set directly and not through the job queue.
    SetText(RS::kID_FileNamePrefix, "a/b:c");
    EXPECT_EQ(Text(RS::kID_FileNameUserPrefix), "abc");

    // Nothing stored before Ok.
    {
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        // The fallbacks -7 and "none" differ from anything the window would store here, so getting
        // them back proves that the keys are absent.
        EXPECT_EQ(preferences->ReadInteger("RecFileNamePrefixIndex", -7), -7);
        EXPECT_EQ(preferences->ReadString("RecUserFileName", "none"), "none");
        // Each CreateInstance in this test is paired with a release, so the reference count
        // returns to its former value.
        CTHPreferences::ReleaseInstance();
    }
    // Cancel: back to the snapshot of the show.
    P(RS::kID_Cancel)->Execute();
    // Cancel also closes the window, and the prefix type and name return together.
    EXPECT_EQ(Int(RS::kID_ShowRecSettingWindow), 0);
    EXPECT_EQ(Int(RS::kID_FileNamePrefixType), 0);
    EXPECT_EQ(Text(RS::kID_FileNamePrefix), "Recording");

    // Show again, choose, Ok: both keys written, read back by the next show.
    SetInt(RS::kID_ShowRecSettingWindow, 1);
    SetInt(RS::kID_FileNamePrefixType, 1);
    SetText(RS::kID_FileNamePrefix, "Live:Set");
    P(RS::kID_Ok)->Execute();
    EXPECT_EQ(Int(RS::kID_ShowRecSettingWindow), 0);
    {
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        EXPECT_EQ(preferences->ReadInteger("RecFileNamePrefixIndex", -7), 1);
        // The stored text is the cleaned one, without the colon.
        EXPECT_EQ(preferences->ReadString("RecUserFileName", "none"), "LiveSet");
        CTHPreferences::ReleaseInstance();
    }
    // An edit made after Ok is not stored. Hiding and showing the window reads the preferences
    // again, so "LiveSet" replaces it.
    SetText(RS::kID_FileNamePrefix, "Other");
    SetInt(RS::kID_ShowRecSettingWindow, 0);
    SetInt(RS::kID_ShowRecSettingWindow, 1);
    EXPECT_EQ(Text(RS::kID_FileNamePrefix), "LiveSet");
    EXPECT_EQ(Int(RS::kID_FileNamePrefixType), 1);
}

TEST_F(RecSettingTest, LegalFileNamesStayInsideOneFolder)
{
    struct Case {
        std::string text, legal;
    };
    // Here the whole std::string is seen, so a NUL inside is dropped and "xy" remains, whereas the
    // parameter's text ended at it. Nothing usable gives an empty result: dots and blanks alone,
    // bytes that are not UTF-8, or a name of 100000 characters. Dots within other text stay.
    const std::vector<Case> cases = {{"a/b:c", "abc"},
                                     {std::string("x\0y", 3), "xy"},
                                     {".", ""},
                                     {"..", ""},
                                     {" ... ", ""},
                                     {"/", ""},
                                     {"\xc3\x28", ""},
                                     {"\xf0\x9f\x8e\xb5 Take", "\xf0\x9f\x8e\xb5 Take"},
                                     {"a\x01\x7f" "b", "ab"},
                                     {std::string(100000, 'z'), ""},
                                     {"C:\\Windows", "CWindows"}};
    for (const auto& c : cases)
        EXPECT_EQ(RS::legalFileName(c.text), c.legal) << c.text.substr(0, 20);
}

// ---- the recording file -------------------------------------------------------------------

TEST_F(RecSettingTest, TheOutputFileTakesTheFormatsExtensionAndOnlyTheRecordersName)
{
    RS::refresh();
    RS::setRecordingFileName("Recording 001");
    EXPECT_EQ(Text(RS::kID_RecordingFileName), "Recording 001");
    // Positions follow the format list WAV, BWF, AIFF, and the first two share an extension. The
    // loop ends on position 2, which is why the later paths expect ".aif".
    const std::vector<std::pair<int, std::string>> pcm = {{0, ".wav"}, {1, ".wav"}, {2, ".aif"}};
    for (const auto& [position, extension] : pcm) {
        {
            const juce::ScopedLock lock(holder->getLock());
            holder->setValueUseListIndex(ExportParameterHolder::kRecordingSet, RecordingParameter::kPcmFormat, position);
        }
        EXPECT_EQ(RS::getOutputFilePath(), out + "/Recording 001" + extension);
    }

    // The interface cannot choose the file: its name is refused and replaced.
    LogCapture log;
    jobs->setValue(P(RS::kID_RecordingFileName), RS::kID_RecordingFileName, "../../victim");
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    // The row shows the recorder's name again after the refusal, so the client is not left with
    // its own text.
    EXPECT_EQ(Text(RS::kID_RecordingFileName), "Recording 001");
    EXPECT_EQ(RS::getOutputFilePath(), out + "/Recording 001.aif");
    EXPECT_EQ(log.count("refused a name"), 1);
    // Nor can a name the recorder is handed leave the folder.
    RS::setRecordingFileName("../up/and away");
    // The slashes go and the dots stay: "../up/and away" becomes "..upand away", a plain name
    // within the folder.
    EXPECT_EQ(RS::getOutputFilePath(), out + "/..upand away.aif");

    // Opening a DSD rate switches the format, and with it the extension, from the PCM choice to
    // the DSD choice.
    OpenDevice(5644800);
    const std::vector<std::pair<int, std::string>> dsd = {{0, ".dff"}, {1, ".dsf"}, {2, ".wsd"}};
    for (const auto& [position, extension] : dsd) {
        {
            const juce::ScopedLock lock(holder->getLock());
            holder->setValueUseListIndex(ExportParameterHolder::kRecordingSet, RecordingParameter::kDsdFormat, position);
        }
        EXPECT_EQ(RS::getFileFormat(), std::vector<std::string>({"DSDIFF", "DSF", "WSD"})[size_t(position)]);
        EXPECT_EQ(RS::getOutputFilePath(), out + "/..upand away" + extension);
    }
    EXPECT_EQ(RS::getBitDepth(), 1);
    EXPECT_EQ(RS::getSampleRate(), 5644800);
    OpenDevice(48000);
    // The two format choices are kept apart: position 2 of the PCM list, set before the DSD part,
    // applies again at 48000 Hz.
    EXPECT_EQ(RS::getFileFormat(), "AIFF");
    EXPECT_EQ(RS::getBitDepth(), 16);
}

TEST_F(RecSettingTest, FoldersFromTheInterfaceMustBeExistingWritableFolders)
{
    RS::refresh();
    LogCapture log;
    const std::string other = temp.file("other");
    ASSERT_TRUE(std::filesystem::create_directories(other + "/inner"));
    const std::string link = temp.file("link");
    // The link points to a folder that may be chosen; the expected result is its target, not the
    // link's own path.
    std::filesystem::create_directory_symlink(other, link);
    const std::string readOnly = temp.file("read only");
    ASSERT_TRUE(std::filesystem::create_directories(readOnly));
    ::chmod(readOnly.c_str(), 0555);
    ASSERT_TRUE(testsupport::writeFile(temp.file("a file"), std::string("x")));
    struct Case {
        std::string typed, folder;
    };
    // The first five texts are refused and leave the folder as it was. The next two name the same
    // folder in a roundabout way and give its plain path. The last row returns to the first
    // folder, which the read-only check below expects to find.
    const std::vector<Case> cases = {{temp.file("missing"), out},
                                     {temp.file("a file"), out},
                                     {"", out},
                                     {"\xff\xfe", out},
                                     {std::string(5000, 'd'), out},
                                     {other + "/inner/..", other},
                                     {link, other},
                                     {out, out}};
    for (const auto& c : cases) {
        jobs->setValue(P(RS::kID_SelectedOutputFolder), RS::kID_SelectedOutputFolder, c.typed);
        ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
        EXPECT_EQ(Text(RS::kID_SelectedOutputFolder), c.folder) << c.typed.substr(0, 40);
        EXPECT_EQ(RS::getOutputFolder(), c.folder);
    }
    // Permission bits do not stop root, so the refusal can be tested only where the folder really
    // is not writable.
    if (::access(readOnly.c_str(), W_OK) != 0) {  // root writes everywhere
        jobs->setValue(P(RS::kID_SelectedOutputFolder), RS::kID_SelectedOutputFolder, readOnly);
        ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
        EXPECT_EQ(RS::getOutputFolder(), out);
    }
    // Five refusals come from the table, and a sixth from the read-only folder when the test does
    // not run as root.
    EXPECT_GE(log.count("refused output folder"), 5);
    // The history holds the folders taken, the last first; a history choice takes its folder.
    const Strings history = Choices(RS::kID_OutputFolderList);
    // The folders were taken in the order first, other, other, first, and the list puts the latest
    // on top, so position 1 is the other folder.
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[0], out);
    EXPECT_EQ(history[1], other);
    jobs->setValue(P(RS::kID_OutputFolderList), RS::kID_OutputFolderList, "1");
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    EXPECT_EQ(RS::getOutputFolder(), other);
    ::chmod(readOnly.c_str(), 0755);
}

// ---- the DAC's input ----------------------------------------------------------------------

TEST_F(RecSettingTest, TheFirstInputReportIsIgnoredAndLaterOnesAreSentBack)
{
    platform::Preferences::setFolder(temp.file("preferences"));
    auto& midi = platform::sim::SimMidi::Install();
    midi.reset();
    // The control keeps static state that outlives an object, so it is reset here and again at the
    // end.
    CONV7Control::ResetSharedState();
    auto dac = midi.addPxConv7();
    platform::MidiDeviceManager ports;
    auto control = std::make_unique<CONV7Control>();
    ASSERT_TRUE(control->initialize(&ports));
    // The control recognises the DAC from its MIDI traffic, so the flag is checked after that
    // traffic has settled.
    midi.waitIdle();
    ASSERT_TRUE(CONV7Control::m_isRightDevice);
    // The singleton pointer is lent an object owned by the unique_ptr, for the time of this test
    // only.
    Conv7ControlSingleton::m_pInstance = control.get();
    // Dropping the frames of the start-up exchange leaves just the input selections for the
    // comparisons below.
    dac->clearFrames();
    // F0 and F7 enclose a MIDI system-exclusive message. The two differ in the byte before F7: 1
    // selects phono and 0 line.
    const std::vector<uint8_t> selectPhono = {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x41, 0x00, 0x00, 0x01, 0xF7};
    const std::vector<uint8_t> selectLine = {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x41, 0x00, 0x00, 0x00, 0xF7};

    RS::updateInputType(1);  // the first: what the DAC came up with
    EXPECT_EQ(Int(RS::kID_InputType), 0);
    // The row is already at 0, so nothing is sent. The first report with 1 was dropped too, hence
    // no frame at all so far.
    RS::updateInputType(0);  // equal: nothing
    midi.waitIdle();
    EXPECT_TRUE(dac->frames().empty());
    // The same value as the ignored first report now takes effect, changing the row and sending
    // one frame.
    RS::updateInputType(1);
    midi.waitIdle();
    EXPECT_EQ(Int(RS::kID_InputType), 1);
    EXPECT_EQ(dac->frames(), std::vector<std::vector<uint8_t>>{selectPhono});
    EXPECT_EQ(dac->input(), 1);
    // The list has the positions 0 and 1. Other numbers, up to the limits of int, leave the row as
    // it is.
    for (int hostile : {-1, 2, INT_MIN, INT_MAX})
        RS::updateInputType(hostile);
    EXPECT_EQ(Int(RS::kID_InputType), 1);
    // The interface's choice goes to the DAC as well.
    jobs->setValue(P(RS::kID_InputType), RS::kID_InputType, "0");
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));
    // Two waits are needed: the job queue first, because it sends the MIDI message, then the
    // simulated port that delivers it.
    midi.waitIdle();
    EXPECT_EQ(dac->frames().back(), selectLine);
    EXPECT_EQ(dac->input(), 0);

    // The pointer is cleared before the object is deleted, as TearDown's DestroyInstance would
    // otherwise find a control that is already gone.
    Conv7ControlSingleton::m_pInstance = nullptr;
    control.reset();
    midi.reset();
    CONV7Control::ResetSharedState();
}

// ---- a real interface ---------------------------------------------------------------------

TEST_F(RecSettingTest, APythonWebSocketClientEditsCancelsAndReadsTheSnapshotBack)
{
    // With the window closed first, the client's "1" is a real change that opens it and takes the
    // snapshot.
    SetInt(RS::kID_ShowRecSettingWindow, 0);
    // Waiting for the reply to Ok, the last registration sent, puts the others behind it. The
    // first round edits and cancels, which must bring back the default prefix and the full time;
    // the second edits and confirms. Waiting for the window to close keeps the connection open
    // until Cancel or Ok has taken effect.
    const std::string plan = R"([
      {"op":"connect"},
      {"op":"send","fields":["registparam","RecSetting/ShowRecSettingWindow"]},
      {"op":"send","fields":["registparam","RecSetting/FileNamePrefixType"]},
      {"op":"send","fields":["registparam","RecSetting/FileName"]},
      {"op":"send","fields":["registparam","RecSetting/TotalRecTime"]},
      {"op":"send","fields":["registparam","RecSetting/ChangeTotalRecTime"]},
      {"op":"send","fields":["registparam","RecSetting/Cancel"]},
      {"op":"send","fields":["registparam","RecSetting/Ok"]},
      {"op":"recv_until","fields":["registered","RecSetting/Ok","e","0"]},
      {"op":"send","fields":["setvalue","RecSetting/ShowRecSettingWindow","o","1"]},
      {"op":"recv_until","fields":["value","RecSetting/TotalRecTime","s","01:33:35.000"]},
      {"op":"send","fields":["setvalue","RecSetting/FileNamePrefixType","l","1"]},
      {"op":"recv_until","fields":["value","RecSetting/FileName","s","ALBUM"]},
      {"op":"send","fields":["setvalue","RecSetting/FileName","s","Take:2/b"]},
      {"op":"recv_until","fields":["value","RecSetting/FileName","s","Take2b"]},
      {"op":"send","fields":["setvalue","RecSetting/ChangeTotalRecTime","s","00:10:00"]},
      {"op":"recv_until","fields":["value","RecSetting/TotalRecTime","s","00:10:00.000"]},
      {"op":"send","fields":["setvalue","RecSetting/Cancel","e","1"]},
      {"op":"recv_until","fields":["value","RecSetting/ShowRecSettingWindow","o","0"]},
      {"op":"send","fields":["getvalue","RecSetting/FileNamePrefixType"]},
      {"op":"recv_until","fields":["value","RecSetting/FileNamePrefixType","l","0"]},
      {"op":"send","fields":["getvalue","RecSetting/FileName"]},
      {"op":"recv_until","fields":["value","RecSetting/FileName","s","Recording"]},
      {"op":"send","fields":["getvalue","RecSetting/TotalRecTime"]},
      {"op":"recv_until","fields":["value","RecSetting/TotalRecTime","s","01:33:35.000"]},
      {"op":"send","fields":["setvalue","RecSetting/ShowRecSettingWindow","o","1"]},
      {"op":"send","fields":["setvalue","RecSetting/FileNamePrefixType","l","1"]},
      {"op":"send","fields":["setvalue","RecSetting/FileName","s","Session 5"]},
      {"op":"recv_until","fields":["value","RecSetting/FileName","s","Session 5"]},
      {"op":"send","fields":["setvalue","RecSetting/Ok","e","1"]},
      {"op":"recv_until","fields":["value","RecSetting/ShowRecSettingWindow","o","0"]},
      {"op":"close"}])";
    const std::string file = temp.file("plan.json");
    ASSERT_TRUE(testsupport::writeFile(file, plan));
    const auto result = webtest::RunPlan(port, file);
    ASSERT_EQ(result.exitCode, 0) << result.output.substr(0, 4000);
    // The client has left, but work it started may still be queued. The file is read after that is
    // done.
    ASSERT_TRUE(jobs->waitUntilIdle(kWaitMs));

    // What Ok wrote is on disk, a well-formed file that xmllint reads.
    const std::string preferences = PreferenceFile();
    // Stops here if no file was found, as the commands below would otherwise run on an empty path.
    ASSERT_FALSE(preferences.empty());
    const auto lint = testsupport::run("xmllint --noout " + testsupport::shellQuote(preferences));
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    const auto name = testsupport::run("xmllint --xpath 'string(/preferences/string[@key=\"RecUserFileName\"])' " +
                                       testsupport::shellQuote(preferences));
    // The line break comes from xmllint, which ends its output with one; it is not part of the
    // stored name.
    EXPECT_EQ(name.output, "Session 5\n");
    const auto index = testsupport::run(
        "xmllint --xpath 'string(/preferences/integer[@key=\"RecFileNamePrefixIndex\"])' " +
        testsupport::shellQuote(preferences));
    // Position 1 is "User Prefix", stored as an integer element apart from the name.
    EXPECT_EQ(index.output, "1\n");
}

}  // namespace

}  // namespace th_test_tonehaven_application_rec_setting
