// What the recording-settings window does: every choice goes to the export settings' holder at
// once and comes back through refreshFor as the settings corrected it (rebuilding a list calls
// no value listener, so mirroring never loops); the prefix, the total recording time and the
// DAC's input are the module's own. The getters tell the recorder where and how to write.
#include "RecSettingWindow.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <mutex>

#include "CONV7Control.h"
#include "ExportManager.h"
#include "ExportParameterHolder.h"
#include "ExportWindows.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "application/TimeTextUtil.h"
#include "devices/THAudioDeviceManager.h"
#include "file/AudioFileWriteFactory.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "platform/system/FileSystem.h"
#include "tevo_juce/FileSystemInfo.h"

namespace Tonehaven {

namespace {

using RecWinRS = RecSettingParameter;
using RecWinHolder = ExportParameterHolder;

// This is 64 × 44100. A device at this rate or above counts as DSD: recordings are one bit deep
// and take their format from the DSD choice.
constexpr int kRecWinDsdRate = 2822400;
constexpr int kDefaultRate = 44100;

// Set by install and cleared by uninstall. It is null outside that span, so code that starts from
// it tests for null first.
std::atomic<ExportParameterHolder*> s_recWinHolder{nullptr};

ExportParameterHolder* RecWinCurrent() { return s_recWinHolder.load(); }

// What Show keeps for Cancel.
struct Snapshot {
    std::mutex mutex;
    int inputType = 0;
    double totalRecTime = 0.0;
    int prefixType = 0;
    std::string userFileName;
};

// Built on the first call and shared from then on; whoever reads or writes the fields holds its
// mutex.
Snapshot& Previous()
{
    static Snapshot snapshot;
    return snapshot;
}

// Set when an unmeasurable output folder was reported; cleared by the next measurement.
std::atomic<bool> s_freeSpaceFailureLogged{false};

// The fallback covers both an unknown address and a parameter whose value is not an integer, so a
// caller cannot tell the two apart.
int RecWinIntOf(const std::string& address, int fallback = 0)
{
    const THParameter* p = THParameterManager::find(address);
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}

std::string RecWinTextOf(const ParameterValue& value)
{
    return value.tag == ParameterValue::VALUE_STRING && value.stringValue != nullptr ? std::string(value.stringValue)
                                                                                      : std::string();
}

std::string RecWinTextOf(const std::string& address)
{
    const THParameter* p = THParameterManager::find(address);
    return p == nullptr ? std::string() : RecWinTextOf(p->GetValue());
}

// A value that is not an integer becomes -1, which is no list position; RecWinFolderFromHistory,
// for one, turns it into an empty path.
int RecWinPositionOf(const ParameterValue& value) { return value.tag == ParameterValue::VALUE_INTEGER ? value.intValue : -1; }

// The current device's rate, truncated; 0 without a device.
int DeviceRate()
{
    // Asking for the rate must not bring a device manager into being, so a missing manager is
    // treated like a missing device.
    CTHAudioDeviceManager* manager = CTHAudioDeviceManager::getInstanceWithoutCreating();
    juce::AudioIODevice* device = manager == nullptr ? nullptr : manager->getCurrentDevice();
    if (device == nullptr)
        return 0;
    const double rate = device->getCurrentSampleRate();
    // The range test comes before the cast because converting a double outside int's range is
    // undefined. A NaN fails both comparisons and also gives 0.
    return rate > 0.0 && rate < double(INT_MAX) ? int(rate) : 0;
}

// The list refresh: the setting's choice lines, the set's position as value, no value listener.
int RecWinRefreshList(const std::string& address, int set, int index)
{
    THParameter* p = THParameterManager::find(address);
    ExportParameterHolder* holder = RecWinCurrent();
    if (p == nullptr || holder == nullptr)
        return 0;
    // The lock is held over both the choice lines and the position, so the position belongs to the
    // list it is published with.
    const juce::ScopedLock lock(holder->getLock());
    const ExportParameter* s = holder->getParameterSet(set);
    if (s == nullptr)
        return 0;
    const std::vector<std::string> lines = ExportWindowParameter::convertExportParameterToMenuList(set, index);
    const int position = s->getParameterIndex(index);
    // The bounds are positions, not counts: five lines give a range of 0 to 4.
    p->resetStringListMinMaxValue(lines, ParameterValue(0), ParameterValue(int(lines.size()) - 1),
                                  ParameterValue(position));
    return position;
}

void RefreshBitDepthLabel()
{
    THParameterManager::set("Export_BitDepth", ParameterValue(MiscUtil::getLocalizedString("Export_BitDepth").toRawUTF8()));
}

// Rebuilding the list calls no value listener, so RecWinChanged does not pass the position on; the
// host has to be told here. The position is 0 when the list could not be rebuilt.
void RefreshPhonoEQ()
{
    const int position = RecWinRefreshList(RecWinRS::kID_PhonoEQType, RecWinHolder::kCommonSet, CommonExportParameter::kPhonoEQType);
    if (CTHHost* host = CTHHost::GetInstance())
        host->SetInputPhonoEQ(position);
}

struct RecWinListRow {
    const std::string* address;
    int index;  // of the recording set
};

// One table ties each list's address to its place in the recording set, and the bulk refresh,
// RecWinRefreshFor and RecWinChanged all walk it. A new list of the recording set needs a row here
// to be both shown and stored. The rows point at the identifiers instead of copying them.
const std::vector<RecWinListRow>& RecordingRows()
{
    static const std::vector<RecWinListRow> rows = {{&RecWinRS::kID_FileFormat, RecordingParameter::kPcmFormat},
                                              {&RecWinRS::kID_FileFormatDsd, RecordingParameter::kDsdFormat},
                                              {&RecWinRS::kID_FileType, RecordingParameter::kFileType},
                                              {&RecWinRS::kID_SampleRate, RecordingParameter::kSampleRate},
                                              {&RecWinRS::kID_BitDepth, RecordingParameter::kBitDepth}};
    return rows;
}

// "RecSetting/OutputFolderList" from a copy of the history, at the last entry equal to path.
void RecWinPublishFolderList(const juce::StringArray& history, const juce::String& path)
{
    THParameter* p = THParameterManager::find(RecWinRS::kID_OutputFolderList);
    if (p == nullptr)
        return;
    std::vector<std::string> lines;
    // The position stays 0 when the path is not in the history. With the entries A, B, A and the
    // path A, the loop ends at position 2.
    int position = 0;
    for (int i = 0; i < history.size(); ++i) {
        lines.push_back(history[i].toStdString());
        if (history[i] == path)
            position = i;
    }
    p->resetStringListMinMaxValue(lines, ParameterValue(0), ParameterValue(int(lines.size()) - 1),
                                  ParameterValue(position));
}

// The time text of a count of seconds, style 0 ("hh:mm:ss.fff"); never below zero.
std::string RecWinTimeText(double seconds)
{
    return TimeTextUtil::convertTimeToString(std::max(0.0, seconds), 0).toStdString();
}

// A time text in seconds; 0 when it is not a time (or not UTF-8).
double ParseTime(const std::string& text)
{
    // The bytes are checked before fromUTF8 sees them, since that call expects valid UTF-8. The
    // length is held to INT_MAX because the check takes an int.
    if (!juce::CharPointer_UTF8::isValidString(text.c_str(), int(std::min<size_t>(text.size(), INT_MAX))))
        return 0.0;
    double seconds = 0.0;
    // Written as "not greater than zero" so that a NaN is refused along with zero and negative
    // times.
    if (!TimeTextUtil::convertStringToTime(juce::String::fromUTF8(text.c_str(), int(text.size())), seconds) ||
        !(seconds > 0.0))
        return 0.0;
    return seconds;
}

// ---- reactions ----------------------------------------------------------------------------

bool IsDacName(const juce::String& name) { return THTEVODeviceUtil::namesPxConv7Device(name); }

// Refreshes the parameters before taking the snapshot, so that Cancel returns to the stored
// settings and not to leftovers of an earlier edit. The values are read before the mutex is taken,
// which keeps parameter calls outside it.
void RecWinShown()
{
    CTHAudioDeviceManager* manager = CTHAudioDeviceManager::getInstanceWithoutCreating();
    const bool dac = manager != nullptr && IsDacName(manager->getCurrentDeviceName(true));
    THParameterManager::set(RecWinRS::kID_InputTypeVisible, ParameterValue(dac ? 1 : 0));
    RecWinRS::refresh();
    Snapshot& previous = Previous();
    const int inputType = RecWinIntOf(RecWinRS::kID_InputType);
    const double total = RecWinRS::getTotalRecTimeSecond();
    const int prefixType = RecWinIntOf(RecWinRS::kID_FileNamePrefixType);
    const std::string user = RecWinTextOf(RecWinRS::kID_FileNameUserPrefix);
    std::lock_guard<std::mutex> guard(previous.mutex);
    // Without the DAC the input choice is hidden, and the input type kept from an earlier showing
    // stays as it is.
    if (dac)
        previous.inputType = inputType;
    previous.totalRecTime = total;
    previous.prefixType = prefixType;
    previous.userFileName = user;
}

// Loads the three parameter sets and the prefix from the preferences, then publishes them to the
// window. Edits that were never stored are replaced by this.
void RecWinRefresh()
{
    ExportParameterHolder* holder = RecWinCurrent();
    if (holder == nullptr)
        return;
    {
        const juce::ScopedLock lock(holder->getLock());
        // Reading revalidates the source's enablements as well.
        holder->getCommonParameter()->readPreferences();
        holder->getFileExportParameter()->readPreferences();
        holder->getRecordingParameter()->readPreferences();
        // A working copy of the folder history: RecWinFolderFromHistory looks positions up in it
        // and RecWinOk writes it back.
        holder->m_outputFolderList = holder->getFileExportParameter()->getOutputPathHistory();
    }
    int prefixType = 0;
    juce::String user;
    {
        // Each CreateInstance is paired with a ReleaseInstance, so an early return must not be put
        // between them.
        CTHPreferences* preferences = CTHPreferences::CreateInstance();
        user = preferences->ReadString("RecUserFileName", juce::String());
        prefixType = preferences->ReadInteger("RecFileNamePrefixIndex", 0);
        CTHPreferences::ReleaseInstance();
    }
    // A stored prefix is held to the same rule as a typed one.
    std::string legal = RecWinRS::legalFileName(user.toStdString());
    // A stored prefix that is empty, or has nothing legal in it, falls back to the default user
    // prefix.
    if (legal.empty())
        legal = RecWinRS::kDefaultUserPrefix;
    // The user's prefix goes first because choosing type 1 makes PrefixTypeChosen read it. The
    // shown prefix comes last and is left alone for types other than 0 and 1.
    THParameterManager::set(RecWinRS::kID_FileNameUserPrefix, ParameterValue(legal.c_str()));
    THParameterManager::set(RecWinRS::kID_FileNamePrefixType, ParameterValue(prefixType));
    if (prefixType == 1)
        THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(legal.c_str()));
    else if (prefixType == 0)
        THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(RecWinRS::kDefaultPrefix));
    RecWinRS::refreshFileFormatParameters();
    // The folder must be published before the total time is refreshed: the maximum is worked out
    // from the free space of the folder held in that parameter.
    RecWinRS::refreshOutputFolder();
    RefreshPhonoEQ();
    RecWinRS::refreshTotalRecTime();
}

// Answers true when a list was rebuilt from the settings here. The output folder is republished as
// well but answers false, as does an address that is not handled or a call without a holder.
bool RecWinRefreshFor(const std::string& address)
{
    if (RecWinCurrent() == nullptr)
        return false;
    if (address == RecWinRS::kID_SelectedOutputFolder) {
        RecWinRS::refreshOutputFolder();
        return false;
    }
    for (const RecWinListRow& row : RecordingRows()) {
        if (*row.address != address)
            continue;
        // A bit depth change also republishes the label beside the list, which is a parameter of
        // its own.
        if (row.index == RecordingParameter::kBitDepth)
            RefreshBitDepthLabel();
        RecWinRefreshList(address, RecWinHolder::kRecordingSet, row.index);
        return true;
    }
    if (address == RecWinRS::kID_PhonoEQType) {
        RecWinRefreshList(address, RecWinHolder::kCommonSet, CommonExportParameter::kPhonoEQType);
        return true;
    }
    return false;
}

// Takes a folder that was picked or typed. A refused one changes nothing in the set, and the
// window goes back to the folder the set still holds.
void RecWinFolderChosen(const std::string& text)
{
    juce::String current;
    juce::StringArray history;
    if (!ExportWindows::takeOutputFolder(RecWinCurrent(), text, current, history)) {
        juce::Logger::writeToLog("Recording settings: refused output folder (not an existing writable folder)");
        RecWinRS::refreshOutputFolder();  // the interface shows the folder the set kept
        return;
    }
    // A folder taken in its resolved form is shown in that form (the set did not change when
    // it already held it, so nothing else republishes it).
    if (current.toStdString() != text)
        THParameterManager::set(RecWinRS::kID_SelectedOutputFolder, ParameterValue(current.toRawUTF8()));
    RecWinPublishFolderList(history, current);
    // The new folder may lie on another volume, with other free space and another file size limit,
    // so the longest recording is worked out again.
    RecWinRS::refreshTotalRecTime();
}

// Takes a folder by its place in the history. A position outside the list, such as -1 for a value
// that was no integer, becomes an empty path, which the set then replaces.
void RecWinFolderFromHistory(int position)
{
    ExportParameterHolder* holder = RecWinCurrent();
    {
        const juce::ScopedLock lock(holder->getLock());
        const juce::String path = juce::isPositiveAndBelow(position, holder->m_outputFolderList.size())
                                      ? holder->m_outputFolderList[position]
                                      : juce::String();
        // The set replaces an empty or vanished folder by a valid one.
        holder->setText(RecWinHolder::kFileExportSet, FileExportParameter::kOutputPath, path);
    }
    // Runs after the lock is released: it measures the volume and sets parameters, which need not
    // hold up other users of the holder.
    RecWinRS::refreshTotalRecTime();
}

// Shows the name that belongs to the chosen type: the user's own for 1, the fixed default for 0.
// Other types leave the shown name as it is.
void PrefixTypeChosen(int type)
{
    if (type == 1)
        THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(RecWinTextOf(RecWinRS::kID_FileNameUserPrefix).c_str()));
    else if (type == 0)
        THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(RecWinRS::kDefaultPrefix));
}

// Keeps the shown prefix in line with its type. Type 0 allows just the default text, so anything
// else is overwritten; type 1 stores the text as the user's prefix once it is legal; for other
// types nothing is stored.
void PrefixTyped(const std::string& text)
{
    const int type = RecWinIntOf(RecWinRS::kID_FileNamePrefixType);
    if (type == 0) {
        if (text != RecWinRS::kDefaultPrefix)
            THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(RecWinRS::kDefaultPrefix));
        return;
    }
    if (type != 1)
        return;
    std::string legal = RecWinRS::legalFileName(text);
    if (legal.empty()) {
        // Nothing of the text can name a file: the prefix stays what it was.
        legal = RecWinTextOf(RecWinRS::kID_FileNameUserPrefix);
        // The stored prefix is used only if the legality rule leaves it unchanged. Otherwise the
        // name set below would be corrected again on every pass and the listener would not come to
        // rest.
        if (RecWinRS::legalFileName(legal) != legal || legal.empty())
            legal = RecWinRS::kDefaultUserPrefix;
    }
    if (legal != text) {
        THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(legal.c_str()));
        return;  // the listener runs again with the legal name and stores it
    }
    THParameterManager::set(RecWinRS::kID_FileNameUserPrefix, ParameterValue(legal.c_str()));
}

// Corrects a typed total time and stores it. With a maximum of 3600 s, a typed 5000 s becomes 3600
// s and turns the "use maximum" flag on, while 90 s stays 90 s and turns it off. Text that is no
// time, or a time of zero, means the maximum.
void TotalTimeTyped(const std::string& text)
{
    const int maximum = RecWinRS::getMaxTotalTimeSec();
    const double typed = ParseTime(text);
    const double chosen = typed > 0.0 ? std::min(typed, double(maximum)) : double(maximum);
    RecWinRS::useMaxTotalRecTime = int(chosen) == maximum;
    // Anything up to one second is shown as one second: 0.4 s becomes 1 s. If the maximum itself
    // is zero or below, the smaller value wins and the text shows zero.
    const std::string normalised = RecWinTimeText(chosen > 1.0 ? chosen : double(std::min(maximum, 1)));
    // Setting the corrected text runs this function again. The second pass finds the text already
    // in its normal form and goes on to store it, so the correction ends after one round.
    if (text != normalised) {
        THParameterManager::set(RecWinRS::kID_ChangeTotalRecTime, ParameterValue(normalised.c_str()));
        return;
    }
    THParameterManager::set(RecWinRS::kID_TotalRecTime, ParameterValue(normalised.c_str()));
    SongInformationParameter::refresh();
}

// Stores the three sets, the folder history and the prefix, then closes the window. The total
// recording time is not among the values written here.
void RecWinOk()
{
    ExportParameterHolder* holder = RecWinCurrent();
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->writePreferences();
        // The history is handed to the set before the set writes its preferences, so that both are
        // stored in the same pass.
        holder->getFileExportParameter()->setOutputPathHistory(holder->m_outputFolderList);
        holder->getFileExportParameter()->writePreferences();
        holder->getRecordingParameter()->writePreferences();
    }
    CTHPreferences* preferences = CTHPreferences::CreateInstance();
    preferences->WriteInteger("RecFileNamePrefixIndex", RecWinIntOf(RecWinRS::kID_FileNamePrefixType));
    preferences->WriteString("RecUserFileName", juce::String::fromUTF8(RecWinTextOf(RecWinRS::kID_FileNameUserPrefix).c_str()));
    // A failed write is logged and the window closes all the same; the choices stay in force in
    // the running program.
    if (!preferences->Synchronize())
        juce::Logger::writeToLog("Recording settings: the preferences could not be written");
    CTHPreferences::ReleaseInstance();
    THParameterManager::set(RecWinRS::kID_ShowRecSettingWindow, ParameterValue(0));
}

// Cancels the current session and puts back what RecWinShown kept. The format, rate and bit depth
// lists are not part of the snapshot; RecWinRefresh reads those from the preferences.
void RecWinCancel()
{
    ExportManager::cancelCurrentSession();
    // The fields are copied one by one because a Snapshot holds a mutex and cannot be copied.
    // Working from the copy lets the mutex go before the sets below, which run listeners.
    Snapshot previous;
    {
        std::lock_guard<std::mutex> guard(Previous().mutex);
        previous.inputType = Previous().inputType;
        previous.totalRecTime = Previous().totalRecTime;
        previous.prefixType = Previous().prefixType;
        previous.userFileName = Previous().userFileName;
    }
    THParameterManager::set(RecWinRS::kID_InputType, ParameterValue(previous.inputType));
    THParameterManager::set(RecWinRS::kID_TotalRecTime, ParameterValue(RecWinTimeText(previous.totalRecTime).c_str()));
    // The name goes before the type: while type 1 is still chosen, PrefixTyped stores it as the
    // user's prefix. The type set next then decides which name is shown.
    THParameterManager::set(RecWinRS::kID_FileNamePrefix, ParameterValue(previous.userFileName.c_str()));
    THParameterManager::set(RecWinRS::kID_FileNamePrefixType, ParameterValue(previous.prefixType));
    THParameterManager::set(RecWinRS::kID_ShowRecSettingWindow, ParameterValue(0));
}

// Sends each changed parameter to its reaction. The holder is tested once here, and reactions such
// as RecWinOk and RecWinFolderFromHistory use it without testing again, so they must be reached
// through this function.
void RecWinChanged(const std::string& address, const ParameterValue& value)
{
    ExportParameterHolder* holder = RecWinCurrent();
    if (holder == nullptr)
        return;
    if (address == RecWinRS::kID_ShowRecSettingWindow) {
        // Only 1 has an effect. Ok and Cancel set 0 to close the window, and that must not take a
        // new snapshot.
        if (RecWinPositionOf(value) == 1)
            RecWinShown();
    } else if (address == RecWinRS::kID_Ok) {
        RecWinOk();
    } else if (address == RecWinRS::kID_Cancel) {
        RecWinCancel();
    } else if (address == RecWinRS::kID_SelectOutputFolder) {
        if (THParameter* p = THParameterManager::find(ExportWindowParameter::kID_SelectOutputFolder))
            p->Execute();
    } else if (address == RecWinRS::kID_SelectedOutputFolder) {
        RecWinFolderChosen(RecWinTextOf(value));
    } else if (address == RecWinRS::kID_OutputFolderList) {
        RecWinFolderFromHistory(RecWinPositionOf(value));
    } else if (address == RecWinRS::kID_FileNamePrefix) {
        PrefixTyped(RecWinTextOf(value));
    } else if (address == RecWinRS::kID_FileNamePrefixType) {
        PrefixTypeChosen(RecWinPositionOf(value));
    } else if (address == RecWinRS::kID_ChangeTotalRecTime) {
        TotalTimeTyped(RecWinTextOf(value));
    } else if (address == RecWinRS::kID_PhonoEQType) {
        const int position = RecWinPositionOf(value);
        if (CTHHost* host = CTHHost::GetInstance())
            host->SetInputPhonoEQ(position);
        holder->setValueUseListIndex(RecWinHolder::kCommonSet, CommonExportParameter::kPhonoEQType, position);
        SongInformationParameter::refresh();
    } else {
        for (const RecWinListRow& row : RecordingRows())
            if (*row.address == address) {
                holder->setValueUseListIndex(RecWinHolder::kRecordingSet, row.index, RecWinPositionOf(value));
                // The bytes written per second decide how long a recording can be, so these two
                // lists bring the total time up to date.
                if (row.index == RecordingParameter::kSampleRate || row.index == RecordingParameter::kBitDepth)
                    RecWinRS::refreshTotalRecTime();
                SongInformationParameter::refresh();
                return;
            }
    }
}

// Does nothing while no DAC control exists.
void SendInputSelect(int inputIndex)
{
    if (CONV7Control* control = Conv7ControlSingleton::m_pInstance)
        control->sendInputSelect(inputIndex);
}

}  // namespace

// The holder is stored before the functions are handed over, so a reaction that runs at once
// already finds it.
void RecSettingWindow::install(ExportParameterHolder* holder)
{
    s_recWinHolder = holder;
    RecWinRS::setBackend({&RecWinChanged, &RecWinRefresh, &RecWinRefreshFor, &SendInputSelect});
}

// Clears the pointer only if it still names this holder; one installed in the meantime stays. The
// functions remain set, and those that need the holder return early without it.
void RecSettingWindow::uninstall(ExportParameterHolder* holder)
{
    ExportParameterHolder* expected = holder;
    s_recWinHolder.compare_exchange_strong(expected, nullptr);
}

}  // namespace Tonehaven


void RecSettingParameter::refreshFileFormatParameters()
{
    if (Tonehaven::RecWinCurrent() == nullptr)
        return;
    for (const Tonehaven::RecWinListRow& row : Tonehaven::RecordingRows())
        Tonehaven::RecWinRefreshList(*row.address, Tonehaven::RecWinHolder::kRecordingSet, row.index);
    Tonehaven::RefreshBitDepthLabel();
}

// Publishes the set's folder first and then the history list placed on it, both from the same
// reading.
void RecSettingParameter::refreshOutputFolder()
{
    Tonehaven::ExportParameterHolder* holder = Tonehaven::RecWinCurrent();
    if (holder == nullptr)
        return;
    juce::StringArray history;
    const juce::String path = Tonehaven::ExportWindows::outputFolderWithHistory(holder, history);
    THParameterManager::set(kID_SelectedOutputFolder, ParameterValue(path.toRawUTF8()));
    Tonehaven::RecWinPublishFolderList(history, path);
}

// Fits the total time to the present maximum. Once a chosen time is cut it follows the maximum:
// 600 s chosen with a maximum of 400 s shows 400 s and sets the flag, and if the maximum later
// grows to 5000 s, 5000 s is shown.
void RecSettingParameter::refreshTotalRecTime()
{
    const int maximum = getMaxTotalTimeSec();
    double total = maximum;
    if (!useMaxTotalRecTime) {
        const double chosen = getTotalRecTimeSecond();
        total = chosen > 0.0 ? std::min(chosen, double(maximum)) : double(maximum);
    }
    useMaxTotalRecTime = int(total) == maximum;
    const double shown = total > 1.0 ? total : double(std::min(maximum, 1));
    THParameterManager::set(kID_TotalRecTime, ParameterValue(Tonehaven::RecWinTimeText(shown).c_str()));
}

std::string RecSettingParameter::getOutputFolder() { return Tonehaven::RecWinTextOf(kID_SelectedOutputFolder); }

// Joins folder, name and extension. No dot is added between the last two, so the extension has to
// bring its own.
std::string RecSettingParameter::getOutputFilePath()
{
    std::wstring extension;
    HighcrestFileUtil::FormatUniqueIDToFileExtension(getFileFormat().c_str(), extension);
    const juce::String ext(extension.c_str());
    return getOutputFolder() + "/" + getRecordingFileName() + ext.toStdString();
}

std::string RecSettingParameter::getFileFormat()
{
    Tonehaven::ExportParameterHolder* holder = Tonehaven::RecWinCurrent();
    if (holder == nullptr)
        return {};
    // The device's rate, not a list, decides between the DSD and the PCM format. It is read before
    // the holder's lock is taken.
    const bool dsd = Tonehaven::DeviceRate() >= Tonehaven::kRecWinDsdRate;
    const juce::ScopedLock lock(holder->getLock());
    return holder->getRecordingParameter()->getFormatUniqueID(dsd).toStdString();
}

// A recording runs at the device's rate, so the sample rate list is not consulted.
int RecSettingParameter::getSampleRate()
{
    const int rate = Tonehaven::DeviceRate();
    return rate > 0 ? rate : Tonehaven::kDefaultRate;
}

// DSD is one bit whatever the list says. Without a holder the answer is 16.
int RecSettingParameter::getBitDepth()
{
    if (Tonehaven::DeviceRate() >= Tonehaven::kRecWinDsdRate)
        return 1;
    Tonehaven::ExportParameterHolder* holder = Tonehaven::RecWinCurrent();
    if (holder == nullptr)
        return 16;
    const juce::ScopedLock lock(holder->getLock());
    return holder->getRecordingParameter()->getBitDepth();
}

// The position comes from the parameter and the names from the set. A position outside the names
// gives an empty string.
std::string RecSettingParameter::getPhonoEQType()
{
    Tonehaven::ExportParameterHolder* holder = Tonehaven::RecWinCurrent();
    if (holder == nullptr)
        return {};
    const int position = Tonehaven::RecWinIntOf(kID_PhonoEQType);
    const juce::ScopedLock lock(holder->getLock());
    const juce::StringArray choices = holder->getCommonParameter()->getStringChoices(Tonehaven::CommonExportParameter::kPhonoEQType);
    return juce::isPositiveAndBelow(position, choices.size()) ? choices[position].toStdString() : std::string();
}

double RecSettingParameter::getTotalRecTimeSecond() { return Tonehaven::ParseTime(Tonehaven::RecWinTextOf(kID_TotalRecTime)); }

namespace {

// The folder itself, or the nearest of its parents that exists (where a recording would make it).
std::filesystem::path NearestExisting(const std::string& folder)
{
    std::filesystem::path found(folder);
    std::error_code ec;
    while (!std::filesystem::exists(found, ec) && found.has_relative_path() && found != found.parent_path())
        found = found.parent_path();
    return found;
}

}  // namespace

// An empty folder answers true, so nothing is reported before the user has chosen one.
bool RecSettingParameter::outputFolderCanBeMade()
{
    const std::string folder = getOutputFolder();
    std::error_code ec;
    return folder.empty() || std::filesystem::is_directory(NearestExisting(folder), ec);
}

int64_t RecSettingParameter::getFreeSpaceByte()
{
    const std::string folder = getOutputFolder();
    // No folder chosen yet: nothing to measure and nothing for the user to do.
    if (folder.empty())
        return 0;
    // A folder the first recording will make is measured where it will be made: its nearest
    // existing parent lies on the same volume.
    // A parent that is no folder (a file of that name) means the folder can never be made:
    // that the user must hear about.
    const std::filesystem::path measured = NearestExisting(folder);
    std::error_code ec;
    const bool canHoldFolder = std::filesystem::is_directory(measured, ec);
    const std::optional<uint64_t> free = canHoldFolder ? platform::freeSpace(measured.string()) : std::nullopt;
    if (!free) {
        // The exchange returns the old flag, so a run of failed measurements is logged once; the
        // next success arms the message again.
        if (!Tonehaven::s_freeSpaceFailureLogged.exchange(true))
            juce::Logger::writeToLog("Recording settings: the free space of the output folder cannot be measured; "
                                     "counted as none");
        return 0;
    }
    Tonehaven::s_freeSpaceFailureLogged = false;
    // The count is unsigned, so it is held to the largest signed value before the cast; a larger
    // one would otherwise turn negative.
    return int64_t(std::min<uint64_t>(*free, uint64_t(INT64_MAX)));
}

bool RecSettingParameter::hasRequiredFreeSpace() { return getFreeSpaceByte() > kRequiredFreeSpaceBytes; }

// The longest recording in seconds: the least of the fixed limit, the file size limit where it
// applies, and what the free space allows after the reserve. The result is zero or negative when
// the reserve is not covered, and callers must expect that.
int RecSettingParameter::getMaxTotalTimeSec()
{
    const int deviceRate = Tonehaven::DeviceRate();
    const bool dsd = deviceRate >= Tonehaven::kRecWinDsdRate;
    const uint32_t rate = uint32_t(deviceRate > 0 ? deviceRate : Tonehaven::kDefaultRate);
    const uint32_t bits = uint32_t(std::max(1, getBitDepth()));
    // Two channels: rate × bits × 2 / 8 bytes a second.
    const uint32_t bytesPerSecond = std::max<uint32_t>(1u, uint32_t(uint64_t(rate) * bits / 4u));
    const std::string folder = getOutputFolder();
    const bool fat = !folder.empty() && FileSystemInfo(folder.c_str()).m_isMsdos;
    // DSD on a volume that is not FAT is bound by the fixed time limit alone. Every other case
    // must also fit into kMaxFileBytes.
    const int64_t cap = dsd && !fat ? int64_t(kMaxTotalRecTimeSec)
                                    : std::min<int64_t>(kMaxTotalRecTimeSec, kMaxFileBytes / bytesPerSecond);
    const int64_t space = (getFreeSpaceByte() - kReservedFreeSpaceBytes) / int64_t(bytesPerSecond);
    return int(std::max<int64_t>(INT_MIN, std::min(cap, space)));
}
