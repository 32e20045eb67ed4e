/*
 * Keeps one process-wide map from address hash to parameter, and runs the modules' set-up and
 * refresh tables. The Create calls build a parameter and pass it to RegistParameter, which files
 * it and takes ownership; find hashes the address again and reads the same map. One mutex guards
 * the instance pointer, a shared mutex guards the containers and a third guards the step observer.
 * No step, observer or SetValue call is made from here with one of these locks held, so such code
 * may look up parameters itself.
 */
#include "THParameterManager.h"

#include <Poco/Types.h>

#include <juce_core/juce_core.h>

#include <memory>

#include "application/MiscUtil.h"
#include "module/LocalizableStringParameter.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "module/SongListControlParameter.h"
#include "MasterVolumeParameter.h"
#include "RecSettingParameter.h"

namespace {

// A function-local static is built on the first call, so the lock also works for code that runs
// during static initialisation of another source file.
std::mutex& InstanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

THParameterManager*& Instance()
{
    static THParameterManager* instance = nullptr;
    return instance;
}

}  // namespace

THParameterManager* THParameterManager::getInstance()
{
    // The constructor runs with this non-recursive mutex held, so nothing it calls may use
    // getInstance, hasInstance or find: the same thread would lock the mutex twice.
    std::lock_guard<std::mutex> guard(InstanceMutex());
    if (!Instance())
        Instance() = new THParameterManager();
    return Instance();
}

bool THParameterManager::hasInstance()
{
    std::lock_guard<std::mutex> guard(InstanceMutex());
    return Instance() != nullptr;
}

THParameter* THParameterManager::find(const std::string& address)
{
    THParameterManager* manager = nullptr;
    {
        // The lock covers only the read of the pointer and is released before GetParameter takes
        // the map's lock, so the two are not nested. Nothing keeps the registry alive after this
        // block, which is why deleteInstance has to wait for the last user.
        std::lock_guard<std::mutex> guard(InstanceMutex());
        manager = Instance();
    }
    return manager != nullptr ? manager->GetParameter(addressToID(address)) : nullptr;
}

void THParameterManager::set(const std::string& address, const ParameterValue& value)
{
    // An address that is not filed is ignored without a message. SetValue runs after the look-up
    // locks are released.
    if (THParameter* parameter = find(address))
        parameter->SetValue(value);
}

void THParameterManager::deleteInstance()
{
    THParameterManager* instance = nullptr;
    {
        std::lock_guard<std::mutex> guard(InstanceMutex());
        // The pointer is cleared under the lock but the registry is deleted after it. Destructors
        // that call find or hasInstance therefore do not deadlock; they see no registry. A second
        // call swaps null with null and deletes nothing.
        std::swap(instance, Instance());
    }
    delete instance;
}

THParameterManager::THParameterManager()
{
    // Made one after the other; if a later one throws, the earlier ones are released.
    auto descriptor = std::make_unique<PrecomposedTextDescriptor>();
    auto preferences = std::make_unique<PreferencesParameter>();
    auto rateMenu = std::make_unique<DeviceSampleRateMenuParameter>();
    // A destructor does not run for an object whose constructor threw, so the raw members take
    // ownership only once all three objects exist; release itself cannot throw.
    textDescriptor = descriptor.release();
    preferencesModule = preferences.release();
    deviceSampleRateMenuModule = rateMenu.release();
}

THParameterManager::~THParameterManager()
{
    // In ascending ID order, then those no longer filed.
    for (auto& [id, parameter] : m_parameters) {
        // A filed parameter is in both containers. Taking it out of m_owned first leaves only the
        // replaced ones for the second loop, so none is deleted twice.
        m_owned.erase(parameter);
        delete parameter;
    }
    for (THParameter* parameter : m_owned)
        delete parameter;
    // The modules and the descriptor go after the parameters, in the reverse order of their
    // making, so a parameter that points at the descriptor never outlives it.
    delete deviceSampleRateMenuModule;
    delete preferencesModule;
    delete textDescriptor;
}

void PrecomposedTextDescriptor::ValidateValue(ParameterValue& value)
{
    if (value.tag != ParameterValue::VALUE_STRING)
        return;
    const std::string composed = MiscUtil::convertToPrecomposedUnicode(std::string(value.stringValue));
    // The temporary holds its own copy of the composed text and Set makes another, so value ends
    // with a buffer of its own after the old text is freed.
    value.Set(ParameterValue(composed.c_str()));
}

void PrecomposedTextDescriptor::ValidateStringList(std::vector<std::string>& texts)
{
    for (std::string& text : texts)
        text = MiscUtil::convertToPrecomposedUnicode(text);
}

int THParameterManager::addressToID(const std::string& address)
{
    // An empty address gives ID 0. For "A" (0x41) the shifts of h are still 0, so h becomes
    // 0x9e3779b9 + 0x41 = 0x9e3779fa, which as a signed 32-bit number is -1640531462; IDs can thus
    // be negative. All 64 bits must be kept until the end, because h >> 2 brings high bits down
    // into the low half. The cast to signed char gives the same ID whether plain char is signed or
    // not: byte 0xC3 adds -61.
    Poco::UInt64 h = 0;
    for (const char c : address)
        h ^= (h << 6) + (h >> 2) + 0x9e3779b9ULL + Poco::UInt64(Poco::Int64(static_cast<signed char>(c)));
    return int(Poco::Int32(Poco::UInt32(h)));
}

// The parameter must be non-null and made with new, because the registry deletes it later. Its id
// must not change after this call, as it is the map key.
THParameter* THParameterManager::RegistParameter(THParameter* parameter)
{
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    // The reference is to the map's own slot, which starts as null for a new ID, so the assignment
    // below files the parameter without a second search. Registering the same address again
    // replaces the entry without a log line.
    THParameter*& entry = m_parameters[parameter->id];
    if (entry && entry != parameter && entry->address != parameter->address)
        juce::Logger::writeToLog("Parameter ID " + juce::String(parameter->id) + " of \"" + parameter->address +
                                 "\" collides with \"" + entry->address + "\"; the later one is filed");
    entry = parameter;
    // A set holds each pointer once, so filing the same object again does not lead to a second
    // delete.
    m_owned.insert(parameter);
    return parameter;
}

THParameter* THParameterManager::GetParameter(int id) const
{
    // Readers share the lock and only a registration excludes them. The pointer stays valid after
    // the lock is released, since replaced parameters are kept until the registry goes.
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    const auto found = m_parameters.find(id);
    return found == m_parameters.end() ? nullptr : found->second;
}

// Returns a snapshot, so the caller can walk it and set values without holding the lock;
// parameters filed later are not in it.
std::vector<THParameter*> THParameterManager::GetParameters() const
{
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    std::vector<THParameter*> filed;
    filed.reserve(m_parameters.size());
    for (const auto& entry : m_parameters)
        filed.push_back(entry.second);
    return filed;
}

THParameter* THParameterManager::CreateFloatParameter(const std::string& address, float min, float max, float value)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_FLOAT, min, max, value));
}

THParameter* THParameterManager::CreateStringParameter(const std::string& address, const char* text)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_STRING, "", "", text));
}

THParameter* THParameterManager::CreateStringSetParameter(const std::string& address)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_STRINGSET, 0, 0, 0));
}

THParameter* THParameterManager::CreateOnOffParameter(const std::string& address, bool on)
{
    // The state is kept as the integer 1 or 0 within the bounds 0 and 1.
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_ONOFF, 0, 1, on ? 1 : 0));
}

THParameter* THParameterManager::CreateExecuteParameter(const std::string& address)
{
    return RegistParameter(new THParameter(address, ParameterDescriptor::TYPE_EXECUTE, 0, 1, 0));
}

namespace {

using Step = std::pair<const char*, void (*)()>;

// The order matters: a module may look up parameters that an earlier one registered.
const Step kSetupSteps[] = {
    {"TransportParameter::setup", &TransportParameter::setup},
    {"LevelMeterParameter::setup", &LevelMeterParameter::setup},
    {"MarkParameter::setup", &MarkParameter::setup},
    {"PreferencesParameter::setup", &PreferencesParameter::setup},
    {"DiscBurnWindowParameter::setup", &DiscBurnWindowParameter::setup},
    {"ExportWindowParameter::setup", &ExportWindowParameter::setup},
    {"MasterVolumeParameter::setup", &MasterVolumeParameter::setup},
    {"InfoEditorParameter::setup", &InfoEditorParameter::setup},
    {"SongListControlParameter::setup", &SongListControlParameter::setup},
    {"WaveFormParameter::setup", &WaveFormParameter::setup},
    {"SongInformationParameter::setup", &SongInformationParameter::setup},
    {"PlayerInformationParameter::setup", &PlayerInformationParameter::setup},
    {"DeviceSampleRateMenuParameter::setup", &DeviceSampleRateMenuParameter::setup},
    {"ImportParameter::setup", &ImportParameter::setup},
    {"ProgressWindowParameter::setup", &ProgressWindowParameter::setup},
    {"AboutWindowParameter::setup", &AboutWindowParameter::setup},
    {"SideBarParameter::setup", &SideBarParameter::setup},
    {"AlertParameter::setup", &AlertParameter::setup},
    {"BackgroundImageParameter::setup", &BackgroundImageParameter::setup},
    {"ProcessControlParameter::setup", &ProcessControlParameter::setup},
    {"SystemInformationParameter::setup", &SystemInformationParameter::setup},
    {"TextFieldParameter::setup", &TextFieldParameter::setup},
    {"RecSettingParameter::setup", &RecSettingParameter::setup},
    {"RecorderInformationParameter::setup", &RecorderInformationParameter::setup},
    {"FileMenuParameter::setup", &FileMenuParameter::setup},
    {"EditMenuParameter::setup", &EditMenuParameter::setup},
    {"ViewMenuParameter::setup", &ViewMenuParameter::setup},
    {"ControlMenuParameter::setup", &ControlMenuParameter::setup},
    {"InformationMenuParameter::setup", &InformationMenuParameter::setup},
    {"HelpMenuParameter::setup", &HelpMenuParameter::setup},
    {"SongContextMenuParameter::setup", &SongContextMenuParameter::setup},
    {"ShortcutKeyParameter::setup", &ShortcutKeyParameter::setup},
    {"PlaylistContextMenuParameter::setup", &PlaylistContextMenuParameter::setup},
    {"LocalizableStringParameter::setup", &LocalizableStringParameter::setup},
};

// All the refresh entries come before the refreshMenuList entries, so the menu lines are built
// after the modules have reloaded their state. LevelMeterParameter and ViewMenuParameter appear in
// both groups.
const Step kRefreshSteps[] = {
    {"LevelMeterParameter::refresh", &LevelMeterParameter::refresh},
    {"PreferencesParameter::refresh", &PreferencesParameter::refresh},
    {"ViewMenuParameter::refresh", &ViewMenuParameter::refresh},
    {"SongInformationParameter::refresh", &SongInformationParameter::refresh},
    {"PlayerInformationParameter::refresh", &PlayerInformationParameter::refresh},
    {"DeviceSampleRateMenuParameter::refresh", &DeviceSampleRateMenuParameter::refresh},
    {"MarkParameter::refresh", &MarkParameter::refresh},
    {"ExportWindowParameter::refresh", &ExportWindowParameter::refresh},
    {"DiscBurnWindowParameter::refresh", &DiscBurnWindowParameter::refresh},
    {"ShortcutKeyParameter::refresh", &ShortcutKeyParameter::refresh},
    {"RecSettingParameter::refresh", &RecSettingParameter::refresh},
    {"FileMenuParameter::refreshMenuList", &FileMenuParameter::refreshMenuList},
    {"EditMenuParameter::refreshMenuList", &EditMenuParameter::refreshMenuList},
    {"ViewMenuParameter::refreshMenuList", &ViewMenuParameter::refreshMenuList},
    {"ControlMenuParameter::refreshMenuList", &ControlMenuParameter::refreshMenuList},
    {"HelpMenuParameter::refreshMenuList", &HelpMenuParameter::refreshMenuList},
    {"SongContextMenuParameter::refreshMenuList", &SongContextMenuParameter::refreshMenuList},
    {"PlaylistContextMenuParameter::refreshMenuList", &PlaylistContextMenuParameter::refreshMenuList},
    {"LevelMeterParameter::refreshMenuList", &LevelMeterParameter::refreshMenuList},
};

std::mutex& ObserverMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns the slot itself, so callers must hold ObserverMutex while they read or replace it.
THParameterManager::StepObserver& Observer()
{
    static THParameterManager::StepObserver observer;
    return observer;
}

// Taking the table by reference lets the compiler supply its length, so a step added to either
// table is run without a count to update.
template <std::size_t N>
void RunSteps(const Step (&steps)[N])
{
    THParameterManager::StepObserver observer;
    {
        std::lock_guard<std::mutex> guard(ObserverMutex());
        // The copy lets the observer run without the lock, so it may call setStepObserver itself.
        // A replacement takes effect from the next run, not in the middle of this one.
        observer = Observer();
    }
    // Steps run one after the other on the calling thread. If one throws, the rest are skipped and
    // the last name the observer was told is the step that failed.
    for (const auto& [name, step] : steps) {
        if (observer)
            observer(name);
        step();
    }
}

}  // namespace

void THParameterManager::setupParameters()
{
    // Makes the registry before the first step, because find and set do not create it and would
    // find nothing.
    getInstance();
    RunSteps(kSetupSteps);
}

void THParameterManager::refreshParameters() { RunSteps(kRefreshSteps); }

// An empty function turns the reports off.
THParameterManager::StepObserver THParameterManager::setStepObserver(StepObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverMutex());
    return std::exchange(Observer(), std::move(observer));
}
