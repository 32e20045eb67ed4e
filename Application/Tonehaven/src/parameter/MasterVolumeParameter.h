#pragma once
// The interface's single volume slider and its text. Normally the slider is the playback
// volume, a master gain in dB that the host applies to the player; while the application
// records or monitors the input of the PX-CONV-7 it is the DAC's analogue input gain, which is
// sent to the DAC over MIDI and which the DAC reports back when it is changed on the device.
// "MasterVolume/Input/Visible" tells the interface which meaning the slider has.
//
// Threads: the listener runs on the thread that sets "MasterVolume/Volume" (the parameter job
// thread, the message thread for the preferences and the DAC's reports, the recorder's state
// machine for switchVolume). Every piece of static state is atomic.
//
// This file (with MasterVolumeParameter.cpp) is all that the DAC's control links: a report
// goes to an installable handler; setup() installs the module's own (applyInputGainReport).
#include <atomic>
#include <functional>
#include <string>

class MasterVolumeParameter {
public:
    static inline const std::string kID_Volume = "MasterVolume/Volume";
    static inline const std::string kID_VolumeText = "MasterVolume/VolumeText";
    static inline const std::string kID_InputVisible = "MasterVolume/Input/Visible";

    // The DAC's gain codes: the slider's bottom and top, and the steps between them.
    static constexpr int kMinInputGain = 71;
    static constexpr int kMaxInputGain = 254;
    static constexpr float kInputGainSteps = 183.0f;

    // The slider positions (0 to 1) of the playback volume and of the DAC's input gain, read
    // and written with the preferences.
    static std::atomic<float> playbackVolume;
    static std::atomic<float> inputVolume;
    static std::atomic<float> skewFactor;
    // True: the slider is the playback volume; false: the DAC's input gain.
    static std::atomic<bool> playbackSliderMode;
    // False for exactly one slider change that must not be sent back to the DAC.
    static std::atomic<bool> enableSendVolume;
    // False until the DAC's first gain report (sent at connection, not by the user) is skipped.
    static std::atomic<bool> enableUpdateInputVolume;

    // Registers the three parameters with THParameterManager, resets the meaning and the one-shot
    // flags to their start values and installs the module's handler of the DAC's reports.
    static void setup();

    // Gives the slider its playback meaning (true) or its DAC-input meaning (false); on any
    // device other than the DAC the slider stays a playback slider.
    static void switchVolume(bool toPlayback);

    // The DAC reported a new input gain code (0…255). Message thread.
    static void updateInputGainValue(int gainCode);
    // What the module does with a report (the handler setup() installs).
    static void applyInputGainReport(int gainCode);

    using InputGainHandler = std::function<void(int gainCode)>;
    // Installs who hears the reports (none: they are dropped); returns the previous one.
    static InputGainHandler setInputGainHandler(InputGainHandler handler);

    // The slider laws.
    // v^(1/skew) for v > 0; v itself for v <= 0 (or a skew of 1).
    static float skewedPosition(float v);
    // Playback: 30 × v′ − 30 dB, −200 dB (mute) at the bottom.
    static float playbackGaindB(float v);
    static std::string playbackText(float v);
    // DAC input: the gain code sent (71 at the bottom, 254 at the top) and its text.
    static int inputGainCode(float v);
    static std::string inputText(float v);
    // The slider position of a reported gain code: the inverse of inputGainCode, 0 below 71,
    // at most 1.
    static float inputPositionOfGain(int gainCode);

    // What the module asks of the rest of the application: the host's master volume, the
    // current input device, the DAC's control and the host's transport. The host installs the
    // real one; without one the listener only updates the text.
    class Hooks {
    public:
        virtual ~Hooks() = default;
        virtual void setMasterVolume(float dB) = 0;
        // The current input device is the PX-CONV-7 ("TEVO 2ch 1bit Audio Device").
        virtual bool inputIsDac() const = 0;
        virtual void sendInputGain(int gainCode) = 0;
        // The host's current transport records.
        virtual bool recording() const = 0;
    };
    // Installs the hooks (null: none) and returns the previous ones. Any thread.
    static Hooks* setHooks(Hooks* hooks);
    static Hooks* hooks();

private:
    MasterVolumeParameter() = delete;
};
