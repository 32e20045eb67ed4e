// The recording-settings window's rows and the parts of the module that need nothing but the
// parameters: the DAC's input report, the recording file name the recorder publishes, and the
// legal file names of prefixes. The rest is the backend the export settings install.
#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>

#include "ModuleSetup.h"
#include "RecSettingParameter.h"

using namespace ParameterRows;
using RecModuleRS = RecSettingParameter;

std::atomic<bool> RecSettingParameter::useMaxTotalRecTime{false};
std::atomic<bool> RecSettingParameter::enableUpdateInputType{false};

namespace {

// The longest prefix text looked at; longer texts are no file name.
constexpr size_t kMaxNameTextBytes = 4096;

struct RecModuleBackendSlot {
    std::mutex mutex;
    RecModuleRS::Backend backend;
};

RecModuleBackendSlot& RecModuleSlot()
{
    static RecModuleBackendSlot slot;
    return slot;
}

RecModuleRS::Backend CurrentBackend()
{
    std::lock_guard<std::mutex> guard(RecModuleSlot().mutex);
    return RecModuleSlot().backend;
}

// The name of the file being recorded, as the recorder set it.
struct RecordingName {
    std::mutex mutex;
    std::string name;
};

RecordingName& RecModuleRecording()
{
    static RecordingName name;
    return name;
}

// Hands a window parameter's changes and executions to the backend.
class RecModuleForwardingListener : public ParameterBase::Listener {
public:
    explicit RecModuleForwardingListener(std::string address) : m_address(std::move(address)) {}
    void ParameterValueChanged(ParameterBase* p) override
    {
        if (p->type != ParameterDescriptor::TYPE_EXECUTE)
            forward(p);
    }
    void ParameterExecuted(ParameterBase* p) override { forward(p); }

private:
    void forward(ParameterBase* p)
    {
        const RecModuleRS::Backend backend = CurrentBackend();
        if (backend.changed)
            backend.changed(m_address, p->GetValue());
    }
    const std::string m_address;
};

// A new input selection goes to the DAC.
class InputTypeListener : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase* p) override
    {
        const ParameterValue v = p->GetValue();
        if (v.tag != ParameterValue::VALUE_INTEGER)
            return;
        const RecModuleRS::Backend backend = CurrentBackend();
        if (backend.sendInputSelect)
            backend.sendInputSelect(v.intValue);
    }
};

// The recording file name is the module's output: a differing value written from outside is
// reported and replaced by the name being recorded, so nothing else can choose the file.
class RecordingFileNameListener : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase* p) override
    {
        const ParameterValue v = p->GetValue();
        const std::string text = v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "";
        const std::string name = RecModuleRS::getRecordingFileName();
        if (text == name)
            return;
        juce::Logger::writeToLog("Recording settings: the recording file name is set by the recorder; refused a "
                                 "name written from outside");
        p->SetValue(ParameterValue(name.c_str()));
    }
};

// The module's own reaction to the DAC's reports: the first after start is ignored (it only
// tells what the DAC came up with); later ones select the reported input when it differs.
void InputReported(int inputIndex)
{
    if (!RecModuleRS::enableUpdateInputType.exchange(true))
        return;
    if (inputIndex != 0 && inputIndex != 1) {
        juce::Logger::writeToLog("Recording settings: ignored an input report outside line and phono");
        return;
    }
    THParameter* p = THParameterManager::find(RecModuleRS::kID_InputType);
    if (p == nullptr)
        return;
    const ParameterValue current = p->GetValue();
    if (current.tag != ParameterValue::VALUE_INTEGER || current.intValue != inputIndex)
        p->SetValue(ParameterValue(inputIndex));
}

ParameterRow RecModuleTimeText(std::string address)
{
    // The recording time texts run from "--:--:--.---" up to "99:59:59.999"; every refresh is
    // heard.
    return {std::move(address), ParameterDescriptor::TYPE_STRING, "--:--:--.---", "99:59:59.999", "--:--:--.---", {},
            true};
}

}  // namespace

void RecSettingParameter::setup()
{
    useMaxTotalRecTime = false;
    enableUpdateInputType = false;
    {
        std::lock_guard<std::mutex> guard(RecModuleRecording().mutex);
        RecModuleRecording().name.clear();
    }
    RegisterRows({Exec(kID_Ok), Exec(kID_Cancel), OnOff(kID_ShowRecSettingWindow), Exec(kID_SelectOutputFolder),
                  Text(kID_SelectedOutputFolder), Pending(kID_OutputFolderList), Text(kID_FileNamePrefix),
                  Pending(kID_FileFormat), Pending(kID_FileFormatDsd), Pending(kID_FileType), Pending(kID_SampleRate),
                  Pending(kID_BitDepth), Pending(kID_PhonoEQType), RecModuleTimeText(kID_ChangeTotalRecTime),
                  RecModuleTimeText(kID_TotalRecTime), Choice(kID_InputType, {"1\x1eLine", "1\x1ePhono"}),
                  OnOff(kID_InputTypeVisible, true), Choice(kID_FileNamePrefixType, {"Default Prefix", "User Prefix"}),
                  Text(kID_FileNameUserPrefix), Text(kID_RecordingFileName)});
    for (const std::string* address :
         {&kID_Ok, &kID_Cancel, &kID_ShowRecSettingWindow, &kID_SelectOutputFolder, &kID_SelectedOutputFolder,
          &kID_OutputFolderList, &kID_FileNamePrefix, &kID_FileFormat, &kID_FileFormatDsd, &kID_FileType,
          &kID_SampleRate, &kID_BitDepth, &kID_PhonoEQType, &kID_ChangeTotalRecTime, &kID_FileNamePrefixType})
        if (THParameter* p = THParameterManager::find(*address))
            p->RetainListener(new RecModuleForwardingListener(*address));
    if (THParameter* p = THParameterManager::find(kID_InputType))
        p->RetainListener(new InputTypeListener);
    if (THParameter* p = THParameterManager::find(kID_RecordingFileName))
        p->RetainListener(new RecordingFileNameListener);
    setInputTypeHandler(&InputReported);
}

void RecSettingParameter::refresh()
{
    if (const auto refresh = CurrentBackend().refresh)
        refresh();
}

bool RecSettingParameter::refreshFor(const std::string& address)
{
    const auto refreshFor = CurrentBackend().refreshFor;
    return refreshFor ? refreshFor(address) : false;
}

RecSettingParameter::Backend RecSettingParameter::setBackend(Backend backend)
{
    std::lock_guard<std::mutex> guard(RecModuleSlot().mutex);
    return std::exchange(RecModuleSlot().backend, std::move(backend));
}

std::string RecSettingParameter::legalFileName(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (const char c : text)
        if (c != '\0')
            bytes.push_back(c);
    if (bytes.size() > kMaxNameTextBytes || !juce::CharPointer_UTF8::isValidString(bytes.c_str(), int(bytes.size())))
        return {};
    juce::String name = juce::File::createLegalFileName(juce::String::fromUTF8(bytes.c_str(), int(bytes.size())));
    // Control characters have no place in a file name either.
    juce::String printable;
    for (auto p = name.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        if (c >= 0x20 && c != 0x7f)
            printable += juce::String::charToString(c);
    }
    name = printable.trim();
    if (name.containsOnly("."))
        return {};
    return name.toStdString();
}

void RecSettingParameter::setRecordingFileName(const std::string& name)
{
    const std::string legal = legalFileName(name);
    {
        std::lock_guard<std::mutex> guard(RecModuleRecording().mutex);
        RecModuleRecording().name = legal;
    }
    if (THParameter* p = THParameterManager::find(kID_RecordingFileName))
        p->SetValue(ParameterValue(legal.c_str()));
}

std::string RecSettingParameter::getRecordingFileName()
{
    std::lock_guard<std::mutex> guard(RecModuleRecording().mutex);
    return RecModuleRecording().name;
}
