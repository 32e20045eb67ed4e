#include "ProcessControlQuit.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

#include "THParameterManager.h"
#include "WebSocketRequestHandler.h"
#include "commands/CommandManager.h"
#include "devices/THAudioDeviceManager.h"
#include "dialogs/DialogManager.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

namespace {

// Every 500 ms: once no connection has "ProcessControl/QuitReply" registered (the interface
// has closed its pages), it stops and posts the quit. No time limit: the last connection's
// close posts the quit on its own as well.
class QuitTimer : public juce::Timer {
public:
    void timerCallback() override
    {
        if (WebSocketRequestHandler::isRegisteredParameter(ProcessControlParameter::kID_QuitReply))
            return;
        stopTimer();
        if (auto* commands = CommandManager::GetInstance())
            commands->invokeInMessageThread(kFrameworkQuitCommand);
    }
};

// Message thread only.
std::vector<std::unique_ptr<QuitTimer>>& QuitTimers()
{
    static std::vector<std::unique_ptr<QuitTimer>> timers;
    return timers;
}

}  // namespace

int numRunningQuitTimers()
{
    int running = 0;
    for (const auto& timer : QuitTimers())
        running += timer->isTimerRunning() ? 1 : 0;
    return running;
}

void deleteQuitTimers() { QuitTimers().clear(); }

}  // namespace Tonehaven

void ProcessControlParameter::aboutToQuit()
{
    if (CTHAudioDeviceManager* devices = CTHAudioDeviceManager::getInstanceWithoutCreating()) {
        devices->writePreferences();
        devices->uninitialize();
    }
    if (THParameterManager::hasInstance()) {
        auto* registry = THParameterManager::getInstance();
        if (THParameter* reply = registry->GetParameter(THParameterManager::addressToID(kID_QuitReply)))
            reply->SetValue(ParameterValue(1));
    }
    WebSocketRequestHandler::enableSocket = false;
    // No box can be answered from here on.
    Tonehaven::DialogManager::cancelWaits(true);
    auto& timers = Tonehaven::QuitTimers();
    timers.push_back(std::make_unique<Tonehaven::QuitTimer>());
    timers.back()->startTimer(500);
}
