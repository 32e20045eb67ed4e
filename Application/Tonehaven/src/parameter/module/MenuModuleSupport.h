#pragma once
// What the menu modules' sources share: finding a registered parameter, handing a listener to
// it, and the listener families of the menu entries (a command posted to the message thread, a
// window opened through its on/off parameter, a function called in the listener's thread).
#include <functional>
#include <string>
#include <vector>

#include "ModuleSetup.h"
#include "PlayerControlHooks.h"
#include "THParameterManager.h"

namespace MenuModule {

inline THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// A menu module's parameters: the menu list and its refresh, then one execute parameter per
// entry, in the order given.
inline void SetupMenu(const std::string& prefix, std::initializer_list<const char*> entries, void (*refresh)())
{
    RegisterMenuListRows(prefix, refresh);
    std::vector<ParameterRow> rows;
    for (const char* entry : entries)
        if (std::string(entry) != "RefreshMenuList")
            rows.push_back(ParameterRows::Exec(prefix + entry));
    RegisterRows(rows);
}

// Gives the listener to the parameter, which owns it from then on; without the parameter the
// listener is freed.
inline void Retain(const std::string& address, ParameterBase::Listener* listener)
{
    if (THParameter* p = Find(address))
        p->RetainListener(listener);
    else
        delete listener;
}

// A menu entry that posts its command to the message thread.
class CommandListener : public ParameterBase::Listener {
public:
    explicit CommandListener(int command) : m_command(command) {}
    void ParameterExecuted(ParameterBase*) override
    {
        if (PlayerControlHooks* hooks = playerControlHooks())
            hooks->postCommand(m_command);
    }

private:
    const int m_command;
};

// A menu entry that opens a window by setting its on/off parameter to 1 (and then runs `after`,
// also when the window was open already).
class OpenWindowListener : public ParameterBase::Listener {
public:
    OpenWindowListener(std::string window, void (*after)() = nullptr) : m_window(std::move(window)), m_after(after) {}
    void ParameterExecuted(ParameterBase*) override
    {
        if (THParameter* window = Find(m_window))
            window->SetValue(ParameterValue(1));
        if (m_after != nullptr)
            m_after();
    }

private:
    const std::string m_window;
    void (*const m_after)();
};

// Arms the disc-burn window's pre-gap warning through the menu action hooks.
void ArmPreGapWarning();

// A burn-disc entry (File menu and playlist context menu alike): opens the disc-burn window and
// arms its pre-gap warning, whether or not the window was open.
inline OpenWindowListener* NewBurnDiscListener()
{
    return new OpenWindowListener("DiscBurn/ShowDiscBurnWindow", &ArmPreGapWarning);
}

// A menu entry that calls a function in the listener's thread.
class CallListener : public ParameterBase::Listener {
public:
    explicit CallListener(std::function<void()> call) : m_call(std::move(call)) {}
    void ParameterExecuted(ParameterBase*) override { m_call(); }

private:
    const std::function<void()> m_call;
};

// The command's line (short name and state from the command table); empty when no target
// answers it or no hooks are installed.
inline std::string CommandLine(int command, const std::string& address, bool forceDisabled = false)
{
    const PlayerControlHooks* hooks = playerControlHooks();
    return hooks != nullptr ? hooks->commandMenuLine(command, address, 'e', forceDisabled) : std::string();
}

}  // namespace MenuModule
