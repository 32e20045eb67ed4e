// The windows' folder choosers; see FolderChoosers.h.
#include "FolderChoosers.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <vector>

#include "FolderChooser.h"
#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "application/MiscUtil.h"

namespace Tonehaven {

namespace {

// One button: the parameter it executes, the field that receives the folder, the dialog's title.
struct Target {
    const char* execute;
    const char* field;
    const char* titleKey;
};

// Listeners and dialog callbacks keep references to these entries, so the table must outlive both;
// as a namespace constant it lasts until the process ends.
constexpr Target kTargets[] = {
    {"Export/SelectOutputFolder", "Export/SelectedOutputFolder", "ExportDirectory"},
    {"Preferences/SelectTempFolder", "Preferences/SelectedTempFolder", "UI_Field_TempFolder"},
};

void Open(const Target& target);

class ExecuteListener : public ParameterBase::Listener {
public:
    explicit ExecuteListener(const Target& target) : m_target(target) {}
    void ParameterExecuted(ParameterBase*) override { Open(m_target); }

private:
    const Target& m_target;
};

struct State {
    std::mutex mutex;  // guards holder and the listeners; held by a callback that hands a folder on
    ExportParameterHolder* holder = nullptr;
    std::vector<std::pair<THParameter*, std::unique_ptr<ExecuteListener>>> listeners;
    platform::FolderChooser chooser;
};

State& Shared()
{
    static State* state = new State;  // never destroyed: a late callback may still look at it
    return *state;
}

// Gives the parameter's text, or an empty string when the parameter is missing or holds something
// other than a string. Open uses it as the folder the dialog starts in.
std::string TextOf(const char* address)
{
    const THParameter* p = THParameterManager::find(address);
    if (p == nullptr)
        return {};
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_STRING ? std::string(v.stringValue) : std::string();
}

void Answered(const Target& target, const platform::FolderChooser::Answer& answer)
{
    using Outcome = platform::FolderChooser::Outcome;
    if (answer.outcome == Outcome::unavailable) {
        juce::Logger::writeToLog(juce::String("Folder chooser: no folder chooser on this desktop (") +
                                 juce::String::fromUTF8(answer.detail.c_str()) + ")");
        return;
    }
    if (answer.outcome != Outcome::chosen)
        return;  // cancelled: nothing changes
    State& state = Shared();
    // uninstall clears the holder under this same mutex, so an answer is either handed on
    // completely before uninstall goes further, or it finds no holder and is dropped.
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.holder == nullptr)
        return;  // the windows are gone
    // The field is looked up when the answer arrives, which can be long after the button was
    // pressed.
    if (THParameter* field = THParameterManager::find(target.field))
        ParameterJobManager::getInstance()->setValue(field, target.field, answer.path);
}

void Open(const Target& target)
{
    State& state = Shared();
    platform::FolderChooser::Request request;
    request.title = MiscUtil::getLocalizedString(target.titleKey).toStdString();
    request.startFolder = TextOf(target.field);
    if (!state.chooser.start(std::move(request),
                             [&target](const platform::FolderChooser::Answer& answer) { Answered(target, answer); }))
        juce::Logger::writeToLog("Folder chooser: a folder dialog is open already");
}

}  // namespace

void FolderChoosers::install(ExportParameterHolder* holder)
{
    State& state = Shared();
    const std::lock_guard<std::mutex> lock(state.mutex);
    // The first holder stays installed until its own uninstall; another install in between changes
    // nothing, so the parameters get no duplicate listeners.
    if (state.holder != nullptr)
        return;
    state.holder = holder;
    for (const Target& target : kTargets)
        if (THParameter* p = THParameterManager::find(target.execute)) {
            auto listener = std::make_unique<ExecuteListener>(target);
            p->AddListener(listener.get());
            state.listeners.emplace_back(p, std::move(listener));
        }
}

void FolderChoosers::uninstall(ExportParameterHolder* holder)
{
    State& state = Shared();
    std::vector<std::pair<THParameter*, std::unique_ptr<ExecuteListener>>> listeners;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        // The null test matters when nothing is installed: a null holder would then equal the
        // stored one and pass the first test.
        if (state.holder != holder || holder == nullptr)
            return;
        state.holder = nullptr;
        // Swapping keeps the listener objects alive in the local vector until each has been
        // removed from its parameter.
        listeners.swap(state.listeners);
    }
    // Outside the lock: a removal waits for a listener running on another thread.
    for (auto& [parameter, listener] : listeners)
        parameter->RemoveListener(listener.get());
    // Must come after the mutex is released: closing waits for the dialog's thread, and that
    // thread may be in Answered waiting for the mutex. Holding it here would deadlock.
    state.chooser.close();
}

}  // namespace Tonehaven
