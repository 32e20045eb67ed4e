#include "WebBrowserProcess.h"

#include <unistd.h>

#include <string>

#include "PortScanner.h"
#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "platform/system/Launcher.h"

WebBrowserProcess::WebBrowserProcess()
{
    const int id = THParameterManager::addressToID(ProcessControlParameter::kID_TonehavenPID);
    if (THParameter* pid = THParameterManager::getInstance()->GetParameter(id))
        pid->SetValue(ParameterValue(int(::getpid())));
}

bool WebBrowserProcess::launch()
{
    // The whole argument: the port without sign or padding. Launcher::launch reports a
    // missing program and a failed exec alike (a fork-and-exec that only forked is no start).
    const std::string port = std::to_string(unsigned(PortScanner::getInstance()->port()));
    return platform::Launcher::launch(kBrowserProgram, {port});
}
