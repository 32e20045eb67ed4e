#pragma once
// What the preferences window's parameters do with the device manager, the host and the export
// settings: the device lists always show the device as it really is (every refusal republishes
// the real state), Show keeps a snapshot of the stored settings that Cancel reads back, Ok
// stores what the user chose. Installed into PreferencesParameter and
// DeviceSampleRateMenuParameter by the export settings' holder (with the export windows).
//
// Threads: the device manager is configured on the message thread only, so the reactions run
// there: a change made on another thread (the interface's job thread) is posted to it, in
// order. The device manager's start, stop and failure reports arrive as one asynchronous
// update per burst.
#include <juce_core/juce_core.h>

#include <string>

namespace Tonehaven {

class ExportParameterHolder;

class PreferencesWindow {
public:
    static void install(ExportParameterHolder* holder);
    static void uninstall(ExportParameterHolder* holder);

    // The texts the lists show (exposed for the tests' tables).
    static juce::String latencyText(int bufferSize, double sampleRate);
};

}  // namespace Tonehaven
