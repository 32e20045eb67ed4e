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

// The message thread's timer and the job thread's requests (a new clock or set-up) share these.
// Each is a value of its own (no invariant spans two of them), so relaxed order is enough and
// costs the timer nothing over plain variables.
constexpr auto kMeterRelaxed = std::memory_order_relaxed;
std::atomic<LM::Clock> s_clock{&SystemClock};
std::atomic<int64_t> s_lastPeakTime[2] = {0, 0};
std::atomic<int64_t> s_lastClipTime{0};
// The parameters the timer sets, found once by setup: a change then costs no registry lookup.
// What each shows is read from the parameter itself (one atomic word), whoever set it last:
// the timer, a clear or the interface; the module keeps no copy, so it needs no listener of
// its own and a new index costs its store and the interface's listeners only. Each is filed
// by a keepsake that its parameter owns and cleared when the parameter (and with it the
// keepsake) goes, so the timer never reaches a deleted parameter; null means "not set up",
// and the timer then sets nothing.
std::atomic<THParameter*> s_meterParameter[2] = {nullptr, nullptr};
std::atomic<THParameter*> s_peakParameter[2] = {nullptr, nullptr};
std::atomic<THParameter*> s_clipParameter{nullptr};

int64_t Now() { return s_clock.load(kMeterRelaxed)(); }

int IntOf(const std::string& address, int fallback)
{
    const THParameter* p = THParameterManager::find(address);
    return p != nullptr ? p->GetIntOr(fallback) : fallback;
}

void SetInt(const std::string& address, int value)
{
    if (THParameter* p = THParameterManager::find(address))
        p->SetValue(ParameterValue(value));
}

// Files its parameter for the timer while the parameter lives.
class Filed : public ParameterBase::Keepsake {
public:
    Filed(std::atomic<THParameter*>& slot, THParameter* parameter) : m_slot(slot), m_parameter(parameter)
    {
        m_slot.store(parameter);
    }
    ~Filed() override
    {
        // A later setup may have filed another parameter meanwhile: leave that one.
        THParameter* mine = m_parameter;
        m_slot.compare_exchange_strong(mine, nullptr);
    }

private:
    std::atomic<THParameter*>& m_slot;
    THParameter* const m_parameter;
};

void File(std::atomic<THParameter*>& slot, THParameter* parameter)
{
    parameter->RetainKeepsake(std::make_unique<Filed>(slot, parameter));
}

// What a filed parameter shows (its index, or -1 for a value of another kind); an empty slot
// shows `empty`.
inline int Shown(const THParameter* p, int empty) { return p != nullptr ? p->GetIntOr(-1) : empty; }

// segmentdB of every index a meter parameter can show (-1 to 21, its bounds clamp the rest),
// read without a branch on every tick.
struct ShownLevels {
    float dB[LM::kNumSegments + 2];
    ShownLevels()
    {
        for (int i = -1; i <= LM::kNumSegments; ++i)
            dB[i + 1] = LM::segmentdB(i);
    }
};
const ShownLevels s_shownLevels;

inline float ShowndB(int index)
{
    const unsigned i = unsigned(index + 1);
    return i < unsigned(LM::kNumSegments + 2) ? s_shownLevels.dB[i] : LM::segmentdB(index);
}

// A hold-time choice sets the hold time and keeps the View menu's copy in step (whose
// listener sets this list back; the equal value ends the exchange).
class HoldDurationListener : public ParameterBase::Listener {
public:
    HoldDurationListener(bool peak, std::string mirror) : m_peak(peak), m_mirror(std::move(mirror)) {}
    void ParameterValueChanged(ParameterBase* p) override
    {
        const int index = p->GetIntOr(-1);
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
    THParameterManager::find(kID_PeakHoldDuration)->RetainListener(new HoldDurationListener(true, ViewMenuParameter::kID_PeakHoldDuration));
    THParameterManager::find(kID_ClipHoldDuration)->RetainListener(new HoldDurationListener(false, ViewMenuParameter::kID_ClipHoldDuration));
    const std::string* const meters[2] = {&kID_LevelMeterValueLch, &kID_LevelMeterValueRch};
    const std::string* const peaks[2] = {&kID_PeakHoldIndexLch, &kID_PeakHoldIndexRch};
    for (int c = 0; c < 2; ++c) {
        File(s_meterParameter[c], THParameterManager::find(*meters[c]));
        File(s_peakParameter[c], THParameterManager::find(*peaks[c]));
    }
    File(s_clipParameter, THParameterManager::find(kID_ClipStatus));
    THParameterManager::find(kID_ClearPeakHold)->RetainListener(new ClearPeakHoldListener);
    const int64_t now = Now();
    for (int c = 0; c < 2; ++c)
        s_lastPeakTime[c].store(now, kMeterRelaxed);
    s_lastClipTime.store(now, kMeterRelaxed);
}

void LevelMeterParameter::refresh()
{
    const std::vector<std::string> texts = HoldTimeTexts();
    const int last = int(texts.size()) - 1;
    if (THParameter* p = THParameterManager::find(kID_PeakHoldDuration))
        p->resetStringListMinMaxValue(texts, ParameterValue(0), ParameterValue(last),
                                      ParameterValue(holdTimeIndex(getPeakHoldTime())));
    if (THParameter* p = THParameterManager::find(kID_ClipHoldDuration))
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
    // The first segment whose bound the level exceeds. The bounds fall from the top, so every
    // segment before that one is a bound the level does not exceed, and every one from it on a
    // bound it does: counting the former gives the index without a search (and without a
    // branch; the timer asks twice per channel and tick). A NaN exceeds none: 21.
    int below = 0;
    for (const float bound : kMeterGain)
        below += dB > bound ? 0 : 1;
    return below;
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
    // Twenty times a second per channel: an unchanged level or segment takes no lock, builds
    // nothing and tells no listener; only a new index goes through its parameter. A level equal
    // to the shown segment's own bound (silence above all) is not even searched.
    const int c = channel == 0 ? 0 : 1;
    // The meter and a rising peak ask for the same segment: found once.
    int segment = -1;
    const auto segmentOfLevel = [&segment, dB] { return segment >= 0 ? segment : (segment = segmentIndex(dB)); };
    if (THParameter* const meter = s_meterParameter[c].load(kMeterRelaxed)) {
        const int shown = meter->GetIntOr(-1);
        if (dB != ShowndB(shown) && segmentOfLevel() != shown)
            meter->SetValue(ParameterValue(segment));
    }
    THParameter* const peak = s_peakParameter[c].load(kMeterRelaxed);
    const int peakShown = Shown(peak, kNumSegments);
    const float held = ShowndB(peakShown);
    bool publish = dB > held;
    if (dB >= held) {
        s_lastPeakTime[c].store(Now(), kMeterRelaxed);
    } else {
        // Below the held segment: the peak falls once the hold time has passed (never when it
        // holds forever).
        const int hold = getPeakHoldTime();
        publish = hold >= 0 && Now() - s_lastPeakTime[c].load(kMeterRelaxed) >= hold;
    }
    if (publish && peak != nullptr && segmentOfLevel() != peakShown)
        peak->SetValue(ParameterValue(segment));
}

void LevelMeterParameter::updateClipLevel(int clipState)
{
    THParameter* const clip = s_clipParameter.load(kMeterRelaxed);
    const int shown = Shown(clip, 0);
    int64_t now = 0;
    if (clipState > 0) {
        now = Now();
        s_lastClipTime.store(now, kMeterRelaxed);
    }
    if (clipState == shown)
        return;
    bool publish = shown < clipState;
    if (!publish) {
        const int hold = getClipHoldTime();
        publish = hold >= 0 && (clipState > 0 ? now : Now()) - s_lastClipTime.load(kMeterRelaxed) >= hold;
    }
    if (publish && clip != nullptr)
        clip->SetValue(ParameterValue(clipState));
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
