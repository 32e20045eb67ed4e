// The level meters: segment indexes from the host's levels, peak-hold indexes and the clip
// indicator held for the chosen times, the hold-time lists and the meter's context menu.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>

#include "ModuleSetup.h"
#include "ParameterModules.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"

using namespace ParameterRows;
using LM = LevelMeterParameter;

const float LevelMeterParameter::kMeterGain[kNumSegments] = {
    1.5f,   0.0f,   -1.5f,  -3.0f,  -4.5f,  -6.0f,  -7.5f,  -9.0f,  -10.5f, -12.0f, -13.5f,
    -15.0f, -16.5f, -18.0f, -19.5f, -21.0f, -22.5f, -24.0f, -27.0f, -30.0f, -33.0f};

const uint32_t LevelMeterParameter::kHoldTimeMilliseconds[kNumHoldTimes] = {0, 500, 1000, 2000, 3000, 4000, 10000,
                                                                            4294967295u};

std::atomic<int> LevelMeterParameter::sm_peakHoldMs{2000};
std::atomic<int> LevelMeterParameter::sm_clipHoldMs{2000};

namespace {

constexpr float kNoLevel = -200.0f;
const char* const kClipStatus[3] = {"ClipIndicatorOff", "ClipIndicatorYellow", "ClipIndicatorRed"};

int64_t SystemClock() { return juce::Time::currentTimeMillis(); }

// The message thread's timer and the job thread's listeners share these.
std::atomic<LM::Clock> s_clock{&SystemClock};
std::atomic<float> s_lastMeterdB[2] = {kNoLevel, kNoLevel};
std::atomic<float> s_lastPeakdB[2] = {kNoLevel, kNoLevel};
std::atomic<int64_t> s_lastPeakTime[2] = {0, 0};
std::atomic<int64_t> s_lastClipTime{0};
// The published indexes and clip state, kept by their listeners: a tick whose index is already
// shown touches no parameter at all.
std::atomic<int> s_meterIndex[2] = {LM::kNumSegments, LM::kNumSegments};
std::atomic<int> s_peakIndex[2] = {LM::kNumSegments, LM::kNumSegments};
std::atomic<int> s_clipStatus{0};

int64_t Now() { return s_clock.load()(); }

THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// The timer's parameters by ID, hashed once.
THParameter* FindID(int id) { return THParameterManager::getInstance()->GetParameter(id); }
const int kMeterID[2] = {THParameterManager::addressToID(LM::kID_LevelMeterValueLch),
                         THParameterManager::addressToID(LM::kID_LevelMeterValueRch)};
const int kPeakID[2] = {THParameterManager::addressToID(LM::kID_PeakHoldIndexLch),
                        THParameterManager::addressToID(LM::kID_PeakHoldIndexRch)};

int IntOf(const std::string& address, int fallback)
{
    const THParameter* p = Find(address);
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}

void SetInt(const std::string& address, int value)
{
    if (THParameter* p = Find(address))
        p->SetValue(ParameterValue(value));
}

int IndexOf(ParameterBase* p)
{
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : -1;
}

// A segment or peak index stores the dB value it stands for.
class IndexListener : public ParameterBase::Listener {
public:
    IndexListener(std::atomic<float>& dB, std::atomic<int>& index) : m_dB(dB), m_index(index) {}
    void ParameterValueChanged(ParameterBase* p) override
    {
        const int index = IndexOf(p);
        m_index = index;
        m_dB = LM::segmentdB(index);
    }

private:
    std::atomic<float>& m_dB;
    std::atomic<int>& m_index;
};

class ClipStatusListener : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase* p) override { s_clipStatus = IndexOf(p); }
};

// A hold-time choice sets the hold time and keeps the View menu's copy in step (whose
// listener sets this list back; the equal value ends the exchange).
class HoldDurationListener : public ParameterBase::Listener {
public:
    HoldDurationListener(bool peak, std::string mirror) : m_peak(peak), m_mirror(std::move(mirror)) {}
    void ParameterValueChanged(ParameterBase* p) override
    {
        const int index = IndexOf(p);
        if (index < 0 || index >= LM::kNumHoldTimes)
            return;
        const int milliseconds = int(LM::kHoldTimeMilliseconds[index]);  // the last reads -1
        if (m_peak)
            LM::setPeakHoldTime(milliseconds);
        else
            LM::setClipHoldTime(milliseconds);
        SetInt(m_mirror, index);
    }

private:
    const bool m_peak;
    const std::string m_mirror;
};

class ClearPeakHoldListener : public ParameterBase::Listener {
public:
    void ParameterExecuted(ParameterBase*) override
    {
        SetInt(LM::kID_PeakHoldIndexLch, IntOf(LM::kID_LevelMeterValueLch, 21));
        SetInt(LM::kID_PeakHoldIndexRch, IntOf(LM::kID_LevelMeterValueRch, 21));
        SetInt(LM::kID_ClipStatus, 0);
    }
};

std::vector<std::string> HoldTimeTexts()
{
    const juce::String second = MiscUtil::getLocalizedString("Unit_Second");
    std::vector<std::string> texts;
    for (int i = 0; i < LM::kNumHoldTimes - 1; ++i)
        texts.push_back(
            (juce::String::formatted("%4.1f ", double(float(LM::kHoldTimeMilliseconds[i]) * 0.001f)) + second).toStdString());
    texts.push_back(MiscUtil::getLocalizedString("Symbol_Infinity").toStdString());
    return texts;
}

}  // namespace

// The hold-time choice lines of both modules.
std::vector<std::string> LevelMeterHoldTimeTexts() { return HoldTimeTexts(); }

void LevelMeterParameter::setup()
{
    RegisterRows({OnOff(kID_ShowLevelMeterMenu), Pending(kID_PeakHoldDuration), Pending(kID_ClipHoldDuration),
                  Int(kID_LevelMeterValueLch, 0, 21, 21), Int(kID_LevelMeterValueRch, 0, 21, 21),
                  Choice(kID_ClipStatus, {kClipStatus[0], kClipStatus[1], kClipStatus[2]}),
                  Int(kID_PeakHoldIndexLch, 0, 21, 21), Int(kID_PeakHoldIndexRch, 0, 21, 21), Exec(kID_ClearPeakHold)});
    RegisterMenuListRows("LevelMeter/", &LevelMeterParameter::refreshMenuList);
    Find(kID_PeakHoldDuration)->RetainListener(new HoldDurationListener(true, ViewMenuParameter::kID_PeakHoldDuration));
    Find(kID_ClipHoldDuration)->RetainListener(new HoldDurationListener(false, ViewMenuParameter::kID_ClipHoldDuration));
    Find(kID_LevelMeterValueLch)->RetainListener(new IndexListener(s_lastMeterdB[0], s_meterIndex[0]));
    Find(kID_LevelMeterValueRch)->RetainListener(new IndexListener(s_lastMeterdB[1], s_meterIndex[1]));
    Find(kID_PeakHoldIndexLch)->RetainListener(new IndexListener(s_lastPeakdB[0], s_peakIndex[0]));
    Find(kID_PeakHoldIndexRch)->RetainListener(new IndexListener(s_lastPeakdB[1], s_peakIndex[1]));
    Find(kID_ClipStatus)->RetainListener(new ClipStatusListener);
    Find(kID_ClearPeakHold)->RetainListener(new ClearPeakHoldListener);
    const int64_t now = Now();
    s_clipStatus = 0;
    for (int c = 0; c < 2; ++c) {
        s_meterIndex[c] = kNumSegments;
        s_peakIndex[c] = kNumSegments;
        s_lastMeterdB[c] = kNoLevel;
        s_lastPeakdB[c] = kNoLevel;
        s_lastPeakTime[c] = now;
    }
    s_lastClipTime = now;
}

void LevelMeterParameter::refresh()
{
    const std::vector<std::string> texts = HoldTimeTexts();
    const int last = int(texts.size()) - 1;
    if (THParameter* p = Find(kID_PeakHoldDuration))
        p->resetStringListMinMaxValue(texts, ParameterValue(0), ParameterValue(last),
                                      ParameterValue(holdTimeIndex(getPeakHoldTime())));
    if (THParameter* p = Find(kID_ClipHoldDuration))
        p->resetStringListMinMaxValue(texts, ParameterValue(0), ParameterValue(last),
                                      ParameterValue(holdTimeIndex(getClipHoldTime())));
}

void LevelMeterParameter::refreshMenuList()
{
    using Tonehaven::MenuListUtil;
    std::vector<std::string> lines{MenuListUtil::convertToMenuListLine(
        true, MiscUtil::getLocalizedString("Menu_Item_PeakHold"), kID_PeakHoldDuration, 'l')};
    if (ViewMenuParameter::isEditView())
        lines.push_back(MenuListUtil::convertToMenuListLine(true, MiscUtil::getLocalizedString("Menu_Item_ClipHold"),
                                                            kID_ClipHoldDuration, 'l'));
    PublishMenuList(kID_MenuList, lines);
}

int LevelMeterParameter::segmentIndex(float dB)
{
    for (int i = 0; i < kNumSegments; ++i)
        if (dB > kMeterGain[i])
            return i;
    return kNumSegments;
}

float LevelMeterParameter::segmentdB(int index)
{
    if (index < 0)
        return 2.0f;
    return index < kNumSegments ? kMeterGain[index] : kNoLevel;
}

int LevelMeterParameter::holdTimeIndex(int milliseconds)
{
    for (int i = 0; i < kNumHoldTimes; ++i)
        if (int(kHoldTimeMilliseconds[i]) == milliseconds)
            return i;
    return kNumHoldTimes;
}

void LevelMeterParameter::updateLevelMeter(int channel, float dB)
{
    const int c = channel == 0 ? 0 : 1;
    // An equal level is skipped, and so is a level whose segment is already shown (setting it
    // would notify nobody).
    if (dB != s_lastMeterdB[c].load()) {
        const int index = segmentIndex(dB);
        if (index != s_meterIndex[c].load())
            if (THParameter* p = FindID(kMeterID[c]))
                p->SetValue(ParameterValue(index));
    }
    const int hold = getPeakHoldTime();
    const float held = s_lastPeakdB[c].load();
    const int64_t now = Now();
    if (dB >= held)
        s_lastPeakTime[c] = now;
    bool publish = dB > held;
    if (!publish && hold >= 0 && dB != held)
        publish = now - s_lastPeakTime[c].load() >= hold;
    if (publish) {
        const int index = segmentIndex(dB);
        if (index != s_peakIndex[c].load())
            if (THParameter* p = FindID(kPeakID[c]))
                p->SetValue(ParameterValue(index));
    }
}

void LevelMeterParameter::updateClipLevel(int clipState)
{
    const int64_t now = Now();
    if (clipState > 0)
        s_lastClipTime = now;
    const int shown = s_clipStatus.load();
    const int hold = getClipHoldTime();
    if (shown < clipState || (hold >= 0 && clipState != shown && now - s_lastClipTime.load() >= hold))
        SetInt(kID_ClipStatus, clipState);
}

void LevelMeterParameter::clearLevelAndClip()
{
    if (getClipHoldTime() > 0)
        SetInt(kID_ClipStatus, 0);
    SetInt(kID_LevelMeterValueLch, kNumSegments);
    SetInt(kID_LevelMeterValueRch, kNumSegments);
    if (getPeakHoldTime() > 0) {
        SetInt(kID_PeakHoldIndexLch, kNumSegments);
        SetInt(kID_PeakHoldIndexRch, kNumSegments);
    }
}

LevelMeterParameter::Clock LevelMeterParameter::setClock(Clock clock)
{
    return s_clock.exchange(clock != nullptr ? clock : &SystemClock);
}
