#include "ProcessControlQuit.h"

#include <juce_events/juce_events.h>

#include <memory>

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

// The one quit timer, made by the first aboutToQuit: a later call (the interface's request and
// the end of an export both reaching the quit) finds it and never leaves a second one ticking.
// Message thread only.
std::unique_ptr<QuitTimer>& TheQuitTimer()
{
    static std::unique_ptr<QuitTimer> timer;
    return timer;
}

}  // namespace

int numRunningQuitTimers()
{
    const auto& timer = TheQuitTimer();
    return timer != nullptr && timer->isTimerRunning() ? 1 : 0;
}

void deleteQuitTimers() { TheQuitTimer().reset(); }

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
    auto& timer = Tonehaven::TheQuitTimer();
    if (timer == nullptr)
        timer = std::make_unique<Tonehaven::QuitTimer>();
    if (!timer->isTimerRunning())
        timer->startTimer(500);
}
