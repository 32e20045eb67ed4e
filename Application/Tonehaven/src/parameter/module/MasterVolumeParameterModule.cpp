// The volume slider's parameters, its two laws and the switch between them (the DAC's report
// handler lives in MasterVolumeParameter.cpp, which the DAC's control links alone).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MasterVolumeParameter.h"
#include "ModuleSetup.h"

using namespace ParameterRows;

std::atomic<float> MasterVolumeParameter::playbackVolume{1.0f};
std::atomic<float> MasterVolumeParameter::inputVolume{1.0f};
std::atomic<float> MasterVolumeParameter::skewFactor{2.5f};
std::atomic<bool> MasterVolumeParameter::playbackSliderMode{true};
std::atomic<bool> MasterVolumeParameter::enableSendVolume{true};
std::atomic<bool> MasterVolumeParameter::enableUpdateInputVolume{false};

namespace {

std::atomic<MasterVolumeParameter::Hooks*> g_masterVolHooks{nullptr};

float FloatValue(const ParameterBase* p)
{
    const ParameterValue v = p->GetValue();
    if (v.tag == ParameterValue::VALUE_FLOAT)
        return v.floatValue;
    if (v.tag == ParameterValue::VALUE_INTEGER)
        return float(v.intValue);
    return 0.0f;
}

void MasterVolSetText(const std::string& text)
{
    if (THParameter* p = THParameterManager::find(MasterVolumeParameter::kID_VolumeText))
        p->SetValue(ParameterValue(text.c_str()));
}

void SetVolume(float v)
{
    if (THParameter* p = THParameterManager::find(MasterVolumeParameter::kID_Volume))
        p->SetValue(ParameterValue(v));
}

void SetInputVisible(bool on)
{
    if (THParameter* p = THParameterManager::find(MasterVolumeParameter::kID_InputVisible))
        p->SetValue(ParameterValue(on ? 1 : 0));
}

std::string dBText(double dB)
{
    char text[64];
    std::snprintf(text, sizeof text, "%3.1fdB", dB);
    return text;
}

// The slider: in its playback meaning the host's master gain, in its DAC-input meaning the
// gain sent to the DAC (unless the change came from the DAC itself).
class VolumeListener : public ParameterBase::Listener {
public:
    static constexpr float kdBRange = 30.0f;
    static constexpr float kdBOffset = -30.0f;

    void ParameterValueChanged(ParameterBase* p) override
    {
        using MV = MasterVolumeParameter;
        const float v = FloatValue(p);
        MV::Hooks* hooks = g_masterVolHooks.load();
        if (MV::playbackSliderMode.load()) {
            MV::playbackVolume = v;
            if (hooks != nullptr)
                hooks->setMasterVolume(MV::playbackGaindB(v));
            MasterVolSetText(MV::playbackText(v));
        } else {
            const int gain = MV::inputGainCode(v);
            // The flag is consumed by this change whichever way it goes.
            if (MV::enableSendVolume.exchange(true) && hooks != nullptr)
                hooks->sendInputGain(gain);
            MasterVolSetText(MV::inputText(v));
        }
    }
};

}  // namespace

void MasterVolumeParameter::setup()
{
    playbackSliderMode = true;
    enableSendVolume = true;
    enableUpdateInputVolume = false;
    ParameterRow volume = Float(kID_Volume, 0.0f, 1.0f, playbackVolume.load());
    volume.alwaysNotify = true;
    RegisterRows({volume, Text(kID_VolumeText, "--"), OnOff(kID_InputVisible)});
    if (THParameter* p = THParameterManager::find(kID_Volume))
        p->RetainListener(new VolumeListener());
    setInputGainHandler(&MasterVolumeParameter::applyInputGainReport);
}

MasterVolumeParameter::Hooks* MasterVolumeParameter::setHooks(Hooks* hooks) { return g_masterVolHooks.exchange(hooks); }
MasterVolumeParameter::Hooks* MasterVolumeParameter::hooks() { return g_masterVolHooks.load(); }

float MasterVolumeParameter::skewedPosition(float v)
{
    const float skew = skewFactor.load();
    if (!(v > 0.0f) || skew == 1.0f)
        return v;
    return std::exp(std::log(v) / skew);
}

float MasterVolumeParameter::playbackGaindB(float v)
{
    const float skewed = skewedPosition(v);
    return skewed > 0.0f ? VolumeListener::kdBRange * skewed + VolumeListener::kdBOffset : -200.0f;
}

std::string MasterVolumeParameter::playbackText(float v)
{
    return skewedPosition(v) > 0.0f ? dBText(playbackGaindB(v)) : std::string("Mute");
}

namespace {

// The scaled value c of the DAC law: 254 at the top, 183 × v′ inside, 0 at the bottom.
float InputScaled(float v)
{
    if (v >= 1.0f)
        return float(MasterVolumeParameter::kMaxInputGain);
    if (v > 0.0f)
        return MasterVolumeParameter::kInputGainSteps * MasterVolumeParameter::skewedPosition(v);
    return 0.0f;
}

}  // namespace

int MasterVolumeParameter::inputGainCode(float v)
{
    // A position made from a reported gain lands on the gain's step up to rounding: the
    // allowance keeps 96.9999 (from gain 167) on step 96, so the DAC gets the gain shown.
    const int gain = int(InputScaled(v) + 1e-3f) + kMinInputGain;
    return gain >= 255 ? kMaxInputGain : gain;
}

std::string MasterVolumeParameter::inputText(float v)
{
    // At the bottom the DAC still gets 71 (-60 dB), yet the slider reads "Mute".
    if (!(InputScaled(v) > 0.0f))
        return "Mute";
    return dBText(double(inputGainCode(v) - 1) * 0.5 - 95.0);
}

float MasterVolumeParameter::inputPositionOfGain(int gainCode)
{
    if (gainCode < kMinInputGain)
        return 0.0f;
    // ((g - 71) / 183)^skew, divided exactly: the rounded factors 0.0054644807 and 0.38797814
    // put the top gain 254 just below the top of the slider, where it reads as 253.
    const double base = double(gainCode - kMinInputGain) / double(kInputGainSteps);
    const double position = std::pow(std::max(base, 0.0), double(skewFactor.load()));
    // A report of 255 lies just above the top; the stored position (and the preference made
    // of it) stays on the slider.
    return float(std::min(position, 1.0));
}

void MasterVolumeParameter::applyInputGainReport(int gainCode)
{
    // The DAC reports its gain when it connects: that first report is not the user's.
    if (!enableUpdateInputVolume.exchange(true))
        return;
    const float position = inputPositionOfGain(gainCode);
    inputVolume = position;
    Hooks* hooks = g_masterVolHooks.load();
    // Only a slider that shows the DAC's gain moves; the change is not sent back.
    if (hooks != nullptr && !playbackSliderMode.load() && hooks->inputIsDac() && hooks->recording()) {
        enableSendVolume = false;
        SetVolume(position);
    }
}

void MasterVolumeParameter::switchVolume(bool toPlayback)
{
    if (toPlayback == playbackSliderMode.load())
        return;
    const THParameter* volume = THParameterManager::find(kID_Volume);
    const float current = volume != nullptr ? FloatValue(volume) : 0.0f;
    Hooks* hooks = g_masterVolHooks.load();
    if (hooks != nullptr && hooks->inputIsDac()) {
        // The new meaning first, so that the listener already acts in it.
        playbackSliderMode = toPlayback;
        if (toPlayback) {
            inputVolume = current;
            SetVolume(playbackVolume.load());
            SetInputVisible(false);
        } else {
            playbackVolume = current;
            SetVolume(inputVolume.load());
            SetInputVisible(true);
        }
        return;
    }
    SetVolume(playbackVolume.load());
    SetInputVisible(false);
    playbackSliderMode = true;
}
