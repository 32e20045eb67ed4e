// The "Mark/MarkList" refresh of a song with 10,000 marks (a 3-hour song at 44100 Hz, marks at
// fixed-seed random positions, every tenth selected), beside the same 10,000 lines formatted with
// plain snprintf into a vector of strings, in the same run. Ours includes reading the marks
// through the hooks and publishing the lines on the parameter. Each run repeats the job 20
// times; prints the median of 5 runs with min and max, and ours / reference (below 1 = faster;
// target <= 3). The lines of both are compared once.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "module/MarkParameter.h"

namespace {

using MP = MarkParameter;
constexpr int kMarks = 10000;
constexpr int kRepeats = 20;
constexpr int kRuns = 5;
constexpr double kRate = 44100.0;
constexpr double kTotal = 3.0 * 3600.0;

struct SongHooks : MP::Hooks {
    State s;
    State state(bool) override { return s; }
    bool addMark(uint64_t, int&) override { return false; }
    bool removeMarks(const std::vector<std::pair<uint64_t, uint64_t>>&) override { return false; }
    bool removeAllMarks() override { return false; }
    bool moveMark(int, uint64_t, uint64_t, int&) override { return false; }
    void setPlayerSeconds(double) override {}
};

// The reference: the four fields of each line with one snprintf, the time split by integer
// arithmetic after rounding to the millisecond.
std::vector<std::string> PlainLines(const std::vector<uint64_t>& marks, const std::vector<bool>& selected)
{
    std::vector<std::string> lines;
    lines.reserve(marks.size());
    char text[128];
    for (size_t i = 0; i < marks.size(); ++i) {
        const double seconds = double(marks[i]) / kRate;
        const long long ms = std::llround(seconds * 1000.0);
        const int n = std::snprintf(text, sizeof text, "%1.3f\x1e%c\x1eM%03d\x1e%02lld:%02lld:%02lld.%03lld",
                                    seconds / kTotal, selected[i] ? '1' : '0', int(i + 1), ms / 3600000,
                                    ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        lines.emplace_back(text, size_t(n));
    }
    return lines;
}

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

void Print(const char* name, const std::vector<double>& v)
{
    std::printf("  %-10s %8.2f ms (%.2f-%.2f)\n", name, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main()
{
    std::mt19937_64 random(20261215);
    std::uniform_int_distribution<uint64_t> position(0, uint64_t(kRate * kTotal));
    std::vector<uint64_t> marks(kMarks);
    for (uint64_t& m : marks)
        m = position(random);
    std::sort(marks.begin(), marks.end());
    marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
    std::vector<bool> selected(marks.size());

    SongHooks hooks;
    hooks.s.hasRecord = hooks.s.hasModel = hooks.s.filePlayer = true;
    hooks.s.songRate = kRate;
    hooks.s.songTotalSeconds = kTotal;
    hooks.s.marks = marks;
    MP::setup();
    MP::setHooks(&hooks);
    for (size_t i = 0; i < marks.size(); i += 10) {
        MP::addSelectedMark(int(i));
        selected[i] = true;
    }

    THParameter* list = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(MP::kID_MarkList));
    MP::refresh();
    std::vector<std::string> shown;
    list->GetTextChoices(shown);
    const std::vector<std::string> plain = PlainLines(marks, selected);
    size_t differ = shown.size() == plain.size() ? 0 : std::max(shown.size(), plain.size());
    for (size_t i = 0; i < std::min(shown.size(), plain.size()); ++i)
        if (shown[i] != plain[i] && ++differ <= 3)
            std::printf("  differs: %s | %s\n", shown[i].c_str(), plain[i].c_str());

    std::vector<double> ours, reference, ratios;
    size_t checksum = 0;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(TimeMs([&] {
            for (int r = 0; r < kRepeats; ++r)
                MP::refresh();
        }));
        reference.push_back(TimeMs([&] {
            for (int r = 0; r < kRepeats; ++r)
                checksum += PlainLines(marks, selected).back().size();
        }));
        ratios.push_back(ours.back() / reference.back());
    }
    std::printf("Mark/MarkList refresh of %zu marks x %d, median of %d runs (min-max):\n", marks.size(), kRepeats,
                kRuns);
    Print("ours", ours);
    Print("reference", reference);
    std::printf("  ours / reference %.2f (%.2f-%.2f), target <= 3; lines differing: %zu [checksum %zu]\n",
                Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), differ, checksum);
    MP::setHooks(nullptr);
    THParameterManager::deleteInstance();
    return differ == 0 ? 0 : 1;
}
