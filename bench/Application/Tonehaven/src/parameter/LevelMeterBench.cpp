// The host timer's meter work: updateLevelMeter for both channels and updateClipLevel over
// 10^6 ticks of two level sequences shaped like the host's meter values (fixed seeds), beside
// the same rules written as a plain loop over plain variables (segment search, the skip of an
// unchanged level or segment, the peak and clip holds) in the same run.
//   moving: a peak every tick with a 1.5 dB-per-tick fall, quiet passages and clips; almost
//     every tick shows a new segment, which must reach the interface through its parameter.
//     Run twice: with nobody listening (the module's own work, against the plain loop), and
//     with an interface's listener on each of the five parameters, against the plain loop
//     that sets a parameter of its own with the same listener on every new index (the same
//     work), and against the plain loop (the listeners' own cost included: no target).
//   steady: held tones and silence (the stopped player's -200 dB), each for a few seconds to
//     a few minutes: the unchanged-level path, which takes no lock and tells nobody.
// Each prints the median of 5 runs with min and max and ours / reference (below 1 = faster;
// target <= 2), and checks that ours shows what the plain loop computed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "module/ParameterModules.h"

namespace {

using LM = LevelMeterParameter;
constexpr int kTicks = 1000000;
constexpr int kRuns = 5;

int64_t g_now = 0;
int64_t BenchClock() { return g_now; }

struct Tick {
    float left, right;
    int clip;
};

std::vector<Tick> MovingSequence()
{
    std::mt19937 random(20261215);
    std::normal_distribution<float> peak(-12.0f, 6.0f);
    std::uniform_real_distribution<float> chance(0.0f, 1.0f);
    std::vector<Tick> ticks(kTicks);
    float left = -200.0f, right = -200.0f;
    for (Tick& t : ticks) {
        const bool quiet = chance(random) < 0.1f;
        const float p = quiet ? -200.0f : std::min(peak(random), 3.0f);
        left = std::max(p, left - 1.5f);
        right = std::max(p - 1.0f, right - 1.5f);
        t = {left, right, left >= 3.0f ? 2 : left > 0.0f ? 1 : 0};
    }
    return ticks;
}

// Stretches of 5 s to 5 min (100 to 6000 ticks): silence, or a tone held at one level per
// channel with the clip state the host derives from it.
std::vector<Tick> SteadySequence()
{
    std::mt19937 random(20261216);
    std::normal_distribution<float> level(-12.0f, 6.0f);
    std::uniform_int_distribution<int> length(100, 6000);
    std::vector<Tick> ticks;
    ticks.reserve(kTicks);
    bool silent = true;
    while (ticks.size() < size_t(kTicks)) {
        const float left = silent ? -200.0f : std::min(level(random), 3.0f);
        const float right = silent ? -200.0f : left - 1.0f;
        const Tick t{left, right, left >= 3.0f ? 2 : left > 0.0f ? 1 : 0};
        ticks.insert(ticks.end(), std::min<size_t>(size_t(length(random)), kTicks - ticks.size()), t);
        silent = !silent;
    }
    return ticks;
}

// An interface's listener: it reads the new value back.
struct Reader : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override { index = p->GetValue().intValue; }
    int index = 21;
};

// A parameter of the reference's own, not filed with the manager, with an interface's
// listener.
struct Published {
    Published() : parameter("Bench/Index", ParameterDescriptor::TYPE_INTEGER, 0, 21, 21) { parameter.AddListener(&reader); }
    ~Published() { parameter.RemoveListener(&reader); }
    void Set(int index) { parameter.SetValue(ParameterValue(index)); }
    THParameter parameter;
    Reader reader;
};

// The reference: the same rules over plain variables; with kPublish, every new meter index,
// peak index and clip state also goes through a parameter of its own.
template <bool kPublish>
struct PlainMeter {
    Published meterOut[2], peakOut[2], clipOut;
    float lastMeter[2] = {-200.0f, -200.0f}, lastPeak[2] = {-200.0f, -200.0f};
    int meter[2] = {21, 21}, peakIndex[2] = {21, 21}, clip = 0;
    int64_t peakTime[2] = {0, 0}, clipTime = 0;
    int hold = 2000, clipHold = 2000;
    int64_t m_now = 0;
    static int Segment(float dB)
    {
        for (int i = 0; i < LM::kNumSegments; ++i)
            if (dB > LM::kMeterGain[i])
                return i;
        return LM::kNumSegments;
    }
    static float dBOf(int i) { return i < 0 ? 2.0f : i < LM::kNumSegments ? LM::kMeterGain[i] : -200.0f; }
    void level(int c, float dB)
    {
        if (dB != lastMeter[c]) {
            const int i = Segment(dB);
            if (i != meter[c]) {
                meter[c] = i;
                lastMeter[c] = dBOf(i);
                if constexpr (kPublish)
                    meterOut[c].Set(i);
            }
        }
        const int64_t now = m_now;
        if (dB >= lastPeak[c])
            peakTime[c] = now;
        bool publish = dB > lastPeak[c];
        if (!publish && hold >= 0 && dB != lastPeak[c])
            publish = now - peakTime[c] >= hold;
        if (publish) {
            const int i = Segment(dB);
            if (i != peakIndex[c]) {
                peakIndex[c] = i;
                lastPeak[c] = dBOf(i);
                if constexpr (kPublish)
                    peakOut[c].Set(i);
            }
        }
    }
    void tick(const Tick& t)
    {
        level(0, t.left);
        level(1, t.right);
        clipLevel(t.clip);
        m_now += 50;
    }
    void clipLevel(int c)
    {
        const int64_t now = m_now;
        if (c > 0)
            clipTime = now;
        if (clip < c || (clipHold >= 0 && c != clip && now - clipTime >= clipHold)) {
            clip = c;
            if constexpr (kPublish)
                clipOut.Set(c);
        }
    }
};

template <class F>
double TimeMs(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

THParameter* ParameterAt(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

int Shown(const std::string& address) { return ParameterAt(address)->GetValue().intValue; }

const std::string* const kOurs[5] = {&LM::kID_LevelMeterValueLch, &LM::kID_LevelMeterValueRch, &LM::kID_PeakHoldIndexLch,
                                     &LM::kID_PeakHoldIndexRch, &LM::kID_ClipStatus};

// An interface's listener on each of the module's five parameters while it lives.
struct Interface {
    Interface()
    {
        for (int i = 0; i < 5; ++i)
            ParameterAt(*kOurs[i])->AddListener(&readers[i]);
    }
    ~Interface()
    {
        for (int i = 0; i < 5; ++i)
            ParameterAt(*kOurs[i])->RemoveListener(&readers[i]);
    }
    Reader readers[5];
};

struct Figures {
    std::vector<double> ms;
    double median() const { return Median(ms); }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

void Print(const char* name, const Figures& f) { std::printf("  %-34s %8.2f ms (%.2f-%.2f)\n", name, f.median(), f.min(), f.max()); }

void PrintRatio(const char* name, const Figures& ours, const Figures& reference, const char* target = "target <= 2")
{
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.ms.size(); ++i)
        ratios.push_back(ours.ms[i] / reference.ms[i]);
    std::printf("  ours / %-27s %8.2f (%.2f-%.2f), %s\n", name, Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), target);
}

// One sequence: ours (the module, set up afresh, on the bench clock) and the references, in
// turns, each keeping its state from run to run as the host's timer does. With an interface,
// ours and the publishing reference have the same listener on each parameter.
bool Case(const char* name, const std::vector<Tick>& ticks, bool withInterface)
{
    const bool withPublishing = withInterface;
    g_now = 0;
    LM::setup();
    std::unique_ptr<Interface> listening(withInterface ? new Interface : nullptr);
    PlainMeter<false> plain;
    PlainMeter<true> publishing;
    Figures ours, reference, same;
    for (int run = 0; run < kRuns; ++run) {
        ours.ms.push_back(TimeMs([&] {
            for (const Tick& t : ticks) {
                LM::updateLevelMeter(0, t.left);
                LM::updateLevelMeter(1, t.right);
                LM::updateClipLevel(t.clip);
                g_now += 50;
            }
        }));
        reference.ms.push_back(TimeMs([&] {
            for (const Tick& t : ticks)
                plain.tick(t);
        }));
        if (withPublishing)
            same.ms.push_back(TimeMs([&] {
                for (const Tick& t : ticks)
                    publishing.tick(t);
            }));
    }
    std::printf("LevelMeter, %s: %d ticks (both channels + clip), median of %d runs (min-max):\n", name, kTicks, kRuns);
    Print("ours", ours);
    Print("plain loop", reference);
    if (withPublishing)
        Print("plain loop + parameters", same);
    if (withPublishing) {
        PrintRatio("plain loop + parameters", ours, same);
        PrintRatio("plain loop", ours, reference, "listeners included, no target");
    } else {
        PrintRatio("plain loop", ours, reference);
    }
    // Ours shows what the plain loop computed.
    const int shown[5] = {Shown(LM::kID_LevelMeterValueLch), Shown(LM::kID_LevelMeterValueRch),
                          Shown(LM::kID_PeakHoldIndexLch), Shown(LM::kID_PeakHoldIndexRch), Shown(LM::kID_ClipStatus)};
    const int expected[5] = {plain.meter[0], plain.meter[1], plain.peakIndex[0], plain.peakIndex[1], plain.clip};
    const bool matches = std::equal(shown, shown + 5, expected) &&
                         (!withPublishing || publishing.meterOut[0].reader.index == plain.meter[0]) &&
                         (!listening || listening->readers[0].index == plain.meter[0]);
    if (!matches)
        std::printf("  MISMATCH: ours shows %d %d %d %d %d, the plain loop %d %d %d %d %d\n", shown[0], shown[1], shown[2],
                    shown[3], shown[4], expected[0], expected[1], expected[2], expected[3], expected[4]);
    return matches;
}

}  // namespace

int main()
{
    LM::setClock(&BenchClock);
    const std::vector<Tick> movingTicks = MovingSequence();
    const bool moving = Case("moving", movingTicks, false);
    const bool listened = Case("moving, an interface listening", movingTicks, true);
    const bool steady = Case("steady", SteadySequence(), false);
    THParameterManager::deleteInstance();
    return moving && listened && steady ? 0 : 1;
}
