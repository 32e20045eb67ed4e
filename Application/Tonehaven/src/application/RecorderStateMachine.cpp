#include "application/RecorderStateMachine.h"

#include <juce_events/juce_events.h>

#include <cctype>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "CONV7Control.h"
#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/PlaylistActions.h"
#include "devices/THAudioDeviceManager.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "gui/dialogs/DialogManager.h"
#include "import/ImportJob.h"
#include "import/ImportManager.h"
#include "models/PlaylistGroup.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "parameter/RecSettingParameter.h"
#include "parameter/module/MarkParameter.h"
#include "parameter/module/ParameterModules.h"
#include "parameter/module/SongInformationParameter.h"

using RS = RecSettingParameter;
using RIP = RecorderInformationParameter;

namespace {

// A start that cannot go ahead: the localisation key of its message (and the text it stands
// for, when the message carries a value).
struct StartFailure {
    juce::String text;
};

[[noreturn]] void Fail(const char* key) { throw StartFailure{MiscUtil::getLocalizedString(key)}; }

std::string TextOf(const std::string& address)
{
    THParameter* p = THParameterManager::find(address);
    if (p == nullptr)
        return {};
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "";
}

int IntOf(const std::string& address)
{
    THParameter* p = THParameterManager::find(address);
    if (p == nullptr)
        return 0;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? int(v.intValue) : 0;
}

void SetStatus(int status)
{
    if (THParameter* p = THParameterManager::find(RIP::kID_RecorderStatus))
        p->SetValue(ParameterValue(status));
}

// What the user gave the recording, taken when it ends.
struct Recording {
    std::string path;
    std::string title, artist, album;
    int phonoEQType = 0;
    std::vector<uint64_t> marks;
};

// The recording in progress (its path; empty when none), and the finished recordings whose
// import was cancelled before it ran (a recording start stops the import manager): they are
// queued again by the next stop.
struct Files {
    std::mutex mutex;
    std::string recordingPath;
    // What the user gave the recording, taken before the stop refreshes the song panel.
    bool haveTexts = false;
    Recording texts;
    std::vector<Recording> unimported;
};

Files& State()
{
    static Files files;
    return files;
}

bool SendsToDac()
{
    CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstanceWithoutCreating();
    return devices != nullptr && RecorderStateMachine::namesDac(devices->getCurrentDeviceName(true).toStdString());
}

void SendToDac(bool dac, int status)
{
    if (dac)
        if (CONV7Control* control = Conv7ControlSingleton::GetInstance())
            control->sendRecordingStatus(status);
}

Tonehaven::PlaylistManager* Playlists() { return Tonehaven::PlaylistManager::getInstanceWithoutCreating(); }

TonehavenPlaylist* CurrentPlaylist(CTHHost& host)
{
    Tonehaven::PlaylistManager* playlists = Playlists();
    TonehavenPlaylist* current = playlists != nullptr ? playlists->getCurrentPlaylist() : nullptr;
    return current != nullptr ? current : host.GetCurrentPlaylist();
}

TonehavenPlaylist* RecordingPlaylist()
{
    Tonehaven::PlaylistManager* playlists = Playlists();
    Tonehaven::PlaylistGroup* library = playlists != nullptr ? playlists->getGroup(0) : nullptr;
    return library != nullptr ? library->getPlaylist(RecorderStateMachine::kRecordingPlaylistName) : nullptr;
}

// Makes the host's current song current again (on the thread that asks).
void ReselectCurrentSong()
{
    if (CTHHost* host = CTHHost::GetInstance())
        host->SetPlayerCurrentSong(CurrentPlaylist(*host), host->GetCurrentRecordID(), false);
}

void QueueImport(Recording recording);

// Imports one finished recording, then writes the user's texts, phono curve and marks into its
// row and makes it the host's current song. An import that a stop of the manager cancels
// before it added the song is kept for the next stop.
class RecordingImportJob : public Tonehaven::ImportJob {
public:
    RecordingImportJob(TonehavenPlaylist* target, Recording recording)
        : ImportJob(target, juce::StringArray(juce::String::fromUTF8(recording.path.c_str()))),
          m_target(target),
          m_recording(std::move(recording))
    {
    }
    ~RecordingImportJob() override
    {
        if (!m_done) {
            juce::Logger::writeToLog("Recorder: the import of a recording was cancelled; it is queued again at the "
                                     "next stop");
            const std::lock_guard<std::mutex> guard(State().mutex);
            State().unimported.push_back(std::move(m_recording));
        }
    }

    int doJob() override
    {
        const int result = ImportJob::doJob();
        if (result != 0)
            return result;
        std::vector<TonehavenPlaylistRecord> rows;
        const bool found = findRows(rows);
        if (!found && shouldExit())
            return 0;  // cancelled before the song was added: kept by the destructor
        m_done = true;
        if (!found) {
            juce::Logger::writeToLog("Recorder: the recording was not added to the song list; the file stays at " +
                                     juce::String::fromUTF8(m_recording.path.c_str()));
            return 0;
        }
        TonehavenPlaylistRecord& row = rows.front();
        row.Title = m_recording.title;
        row.Artist = m_recording.artist;
        row.Album = m_recording.album;
        row.FilePhonoEQType = Poco::UInt8(m_recording.phonoEQType & 0xff);
        row.DataContainerToColumnString(m_recording.marks, &row.Markers);
        if (Tonehaven::PlaylistManager* playlists = Playlists())
            playlists->writeMetadata(m_target, row, true);
        m_target->WriteRecords(rows);
        const Poco::UInt64 rowID = Poco::UInt64(row.Id);
        TonehavenPlaylist* target = m_target;
        // The host's song changes on the message thread.
        juce::MessageManager::callAsync([target, rowID] {
            if (CTHHost* host = CTHHost::GetInstance())
                host->SetPlayerCurrentSong(target, rowID, false);
        });
        return 0;
    }

private:
    bool findRows(std::vector<TonehavenPlaylistRecord>& rows) const
    {
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(
            juce::String::fromUTF8(m_recording.path.c_str()).toWideCharPointer(), false));
        if (reader == nullptr)
            return false;
        TonehavenPlaylistRecord record;
        Tonehaven::TrackInfo(reader.get()).copyTo(record);
        return m_target->GetRecordsWithFilePaths(record.FilePaths, &rows) && !rows.empty();
    }

    TonehavenPlaylist* const m_target;
    Recording m_recording;
    bool m_done = false;
};

void QueueImport(Recording recording)
{
    Tonehaven::ImportManager* imports = Tonehaven::ImportManager::getInstance();
    TonehavenPlaylist* target = RecordingPlaylist();
    if (target == nullptr)
        if (Tonehaven::PlaylistManager* playlists = Playlists())
            target = playlists->getCurrentPlaylist();
    // Only a recording's start stops the manager, and that recording has ended.
    if (imports != nullptr && imports->isStopped() && !imports->isShutdown())
        imports->restart();
    if (imports == nullptr || imports->isShutdown() || imports->isStopped() || target == nullptr) {
        juce::Logger::writeToLog("Recorder: the import of the recording was refused; the file stays at " +
                                 juce::String::fromUTF8(recording.path.c_str()));
        return;
    }
    imports->queueImportJob(new RecordingImportJob(target, std::move(recording)));
}

// The recordings whose imports were cancelled, queued again.
void QueueUnimported()
{
    std::vector<Recording> again;
    {
        const std::lock_guard<std::mutex> guard(State().mutex);
        again.swap(State().unimported);
    }
    for (Recording& recording : again)
        if (juce::File(juce::String::fromUTF8(recording.path.c_str())).existsAsFile())
            QueueImport(std::move(recording));
}

// The checks a recording and the input monitor share: an input pair, the device at the
// recording rate, one device for input and output at a DSD rate.
void CheckDevice(CTHAudioDeviceManager* devices)
{
    if (devices == nullptr || devices->getInputPairNames().isEmpty())
        Fail("Recording_InvalidInputChannel");
    const int rate = RS::getSampleRate();
    const juce::String error = devices->setSampleRate(rate, false);
    juce::AudioIODevice* device = devices->getCurrentDevice();
    const int deviceRate = device != nullptr ? int(device->getCurrentSampleRate()) : 0;
    if (deviceRate != rate || error.isNotEmpty())
        Fail("Recording_SetSampleRateFailed");
    if (rate >= int(CTHAudioDeviceManager::kDsdRate) &&
        !devices->getCurrentDeviceName(true).equalsIgnoreCase(devices->getCurrentDeviceName(false)))
        Fail("Recording_InvalidDevicePair");
}

// Makes "Recording" the current song list, creating it as an undoable step when it is missing.
void SelectRecordingPlaylist()
{
    Tonehaven::PlaylistManager* playlists = Tonehaven::PlaylistManager::getInstance();
    if (TonehavenPlaylist* existing = RecordingPlaylist()) {
        playlists->setCurrentPlaylist(existing);
        return;
    }
    Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
    if (commands == nullptr ||
        !commands->stackActionInUndoList(new Tonehaven::CreatePlaylistAction(RecorderStateMachine::kRecordingPlaylistName),
                                         true, MiscUtil::getLocalizedString("Action_CreatePlaylist"), false))
        Fail("Recording_CreateOutputFileFailed");
}

// The first free path of "<prefix>_YYYYMMDDhhmmss", then " - 1", " - 2", ...; the name chosen
// is published as the recording file name.
std::string ChooseOutputPath()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "_%d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    // The prefix is appended as it is: a "%" in it is no format.
    const std::string base = TextOf(RS::kID_FileNamePrefix) + stamp;
    RS::setRecordingFileName(base);
    std::string path = RS::getOutputFilePath();
    for (int n = 1; juce::File(juce::String::fromUTF8(path.c_str())).exists(); ++n) {
        RS::setRecordingFileName(base + " - " + std::to_string(n));
        path = RS::getOutputFilePath();
    }
    return path;
}

bool IsRecording(CTHHost& host)
{
    bool recording = false;
    host.GetCaptureState(&recording, nullptr);
    return recording;
}

void StartRecording(CTHHost& host, bool dac)
{
    RS::refreshTotalRecTime();
    // A folder that can never be made has no free space either: the file is what fails.
    if (!RS::outputFolderCanBeMade())
        Fail("Recording_CreateOutputFileFailed");
    if (!RS::hasRequiredFreeSpace()) {
        const juce::String size = MiscUtil::descriptionOfSizeInBytes(RS::getRequiredFreeSpaceByte(), false, 2);
        throw StartFailure{MiscUtil::getLocalizedString("Export_DiskFull").replace("%1", size)};
    }
    CheckDevice(CTHAudioDeviceManager::getInstanceWithoutCreating());
    SelectRecordingPlaylist();
    if (Tonehaven::ImportManager* imports = Tonehaven::ImportManager::getInstanceWithoutCreating())
        if (imports->getNumImportJobs() + imports->getNumAnalysisJobs() > 0)
            imports->stop();
    const std::string path = ChooseOutputPath();
    if (!host.setRecorderOutputFile(juce::String::fromUTF8(path.c_str()), RS::getFileFormat().c_str(),
                                    unsigned(RS::getSampleRate()), (unsigned short)RS::getBitDepth(),
                                    RS::getTotalRecTimeSecond()))
        Fail("Recording_CreateOutputFileFailed");
    {
        const std::lock_guard<std::mutex> guard(State().mutex);
        State().recordingPath = path;
    }
    host.SetRecorderStatus(2);
    SendToDac(dac, 2);
}

void Stop(CTHHost& host, bool dac)
{
    if (Tonehaven::ImportManager* imports = Tonehaven::ImportManager::getInstanceWithoutCreating())
        if (imports->isStopped())
            imports->restart();
    const bool hadFile = host.getRecorderOutputFile() != nullptr;
    // Closing the file imports it (RecorderStateMachine::outputFileClosed).
    host.SetRecorderStatus(0);
    SendToDac(dac, 0);
    if (!hadFile)
        ReselectCurrentSong();
    QueueUnimported();
}

void Transition(int status)
{
    CTHHost* host = CTHHost::GetInstance();
    // The host's own writes of the status follow what it already did.
    if (host == nullptr || CTHHost::isWritingRecorderStatus())
        return;
    const bool dac = SendsToDac();
    switch (status) {
        case 0:
            Stop(*host, dac);
            return;
        case 1:
            if (IsRecording(*host)) {
                host->SetRecorderStatus(1);
                SendToDac(dac, 1);
            }
            return;
        case 2:
        case 3:
            break;
        default:
            return;
    }
    if (status == 2 && IsRecording(*host)) {
        host->SetRecorderStatus(2);
        SendToDac(dac, 2);
        return;
    }
    juce::String message;
    try {
        if (status == 2) {
            StartRecording(*host, dac);
        } else {
            CheckDevice(CTHAudioDeviceManager::getInstanceWithoutCreating());
            host->SetRecorderStatus(3);
        }
        return;
    } catch (const StartFailure& failure) {
        message = failure.text;
    } catch (const std::exception& e) {
        message = juce::String::fromUTF8(e.what());
    } catch (...) {
        message = "Unknown error";
    }
    juce::Logger::writeToLog("Recorder: the " + juce::String(status == 2 ? "recording" : "input monitor") +
                             " did not start: " + message);
    // Stopped first (this runs the stop on this thread), then told.
    SetStatus(0);
    if (Tonehaven::DialogManager* dialogs = Tonehaven::DialogManager::GetInstance())
        dialogs->showMessageBoxAndWaitInThread(
            juce::MessageBoxIconType::WarningIcon,
            MiscUtil::getLocalizedString(status == 2 ? "Recording_Recording" : "Recording_InputMonitor"), message, {},
            {});
}

}  // namespace

void installRecorderStateMachine()
{
    RIP::setTransitionHandler([](int status) {
        try {
            Transition(status);
        } catch (...) {
            // Nothing of a transition escapes into whoever set the status.
            juce::Logger::writeToLog("Recorder: a status change failed");
        }
    });
}

void RecorderInformationParameter::checkRecordingTime()
{
    CTHHost* host = CTHHost::GetInstance();
    if (host == nullptr)
        return;
    const double seconds = host->GetCurTimeSecond();
    const double limit = RS::getTotalRecTimeSecond();
    if (seconds < limit)
        return;
    THParameter* status = THParameterManager::find(kID_RecorderStatus);
    if (status == nullptr)
        return;
    const ParameterValue current = status->GetValue();
    if (current.tag == ParameterValue::VALUE_INTEGER && current.intValue == 0)
        return;
    // The stop runs on the parameter thread, like the interface's: the timer never waits
    // for a transition there.
    Tonehaven::ParameterJobManager::getInstance()->setValue(status, kID_RecorderStatus, "0");
}

namespace RecorderStateMachine {

bool namesDac(const std::string& deviceName)
{
    const juce::String name = juce::String::fromUTF8(deviceName.c_str()).toLowerCase();
    const juce::String word = juce::String(kDacDeviceName).toLowerCase();
    auto isWordChar = [](juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit(c) || c == '_'; };
    for (int at = name.indexOf(word); at >= 0; at = name.indexOf(at + 1, word)) {
        const bool startOk = at == 0 || !isWordChar(name[at - 1]);
        const int end = at + word.length();
        const bool endOk = end >= name.length() || !isWordChar(name[end]);
        if (startOk && endOk)
            return true;
    }
    return false;
}

bool outputFileClosed(bool import)
{
    Recording recording;
    {
        const std::lock_guard<std::mutex> guard(State().mutex);
        if (State().recordingPath.empty())
            return false;
        recording.path = std::move(State().recordingPath);
        State().recordingPath.clear();
        if (!import)
            State().haveTexts = false;
    }
    if (!import)
        return true;
    // Earlier recordings whose imports this one's start cancelled go first: a take that ends
    // without a stop of the user's (its device removed) must not leave them out of the list.
    QueueUnimported();
    if (!juce::File(juce::String::fromUTF8(recording.path.c_str())).existsAsFile()) {
        ReselectCurrentSong();
        return true;
    }
    {
        const std::lock_guard<std::mutex> guard(State().mutex);
        if (State().haveTexts) {
            std::string path = std::move(recording.path);
            recording = std::move(State().texts);
            recording.path = std::move(path);
            State().haveTexts = false;
        }
    }
    QueueImport(std::move(recording));
    return true;
}

void recordingEnding()
{
    // The panel lets go of the recording's texts whoever ends it.
    SongInformationParameter::RecordingTexts given = SongInformationParameter::takeRecordingTexts();
    {
        const std::lock_guard<std::mutex> guard(State().mutex);
        if (State().recordingPath.empty())
            return;
    }
    Recording texts;
    if (given.active) {
        texts.title = std::move(given.title);
        texts.artist = std::move(given.artist);
        texts.album = std::move(given.album);
    } else {
        texts.title = TextOf(SongInformationParameter::kID_Title);
        texts.artist = TextOf(SongInformationParameter::kID_Artist);
        texts.album = TextOf(SongInformationParameter::kID_Album);
    }
    texts.phonoEQType = IntOf(RS::kID_PhonoEQType);
    texts.marks = MarkParameter::getRecordingMarkers();
    const std::lock_guard<std::mutex> guard(State().mutex);
    State().texts = std::move(texts);
    State().haveTexts = true;
}

std::string recordingPath()
{
    const std::lock_guard<std::mutex> guard(State().mutex);
    return State().recordingPath;
}

}  // namespace RecorderStateMachine
