// PX-CONV-7 Setting Tool: the program over the tool's library.
#include "PXCONV7ControlPanelApplication.h"
#include "platform/system/ProcessSignals.h"

juce::JUCEApplicationBase* juce_CreateApplication() { return new PXCONV7ControlPanelApplication(); }

int main(int argc, char* argv[])
{
    // A file-size limit makes a write fail (and be reported) instead of ending the program.
    platform::ignoreFileSizeLimitSignal();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
