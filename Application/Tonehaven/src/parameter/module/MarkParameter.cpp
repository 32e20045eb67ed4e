/*
 * Turns parameter changes and commands into a mark selection and mark edits, and publishes the
 * resulting list as text lines. A listener typically asks the installed hooks for the current
 * state, changes the shared store under its lock or passes an edit to the hooks, and then has
 * refresh rebuild the list. refresh also keeps the positions it publishes; removing or moving a
 * stored song's marks sends those positions along, so that a change made in between is noticed.
 * setup has to run first, since it registers the list parameter that refresh fills and attaches
 * the listeners.
 */
#include "MarkParameter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>

#include "ModuleSetup.h"
#include "application/TimeTextUtil.h"
#include "util/DataUtil.h"

using namespace ParameterRows;
using MP = MarkParameter;

namespace {

// Loaded once at the start of a request and used through that local pointer, so that the null test
// and the later calls concern the same object even if the hooks are exchanged meanwhile.
std::atomic<MP::Hooks*> g_markHooks{nullptr};

// The selection, the recording's marks and the marks the list showed last (the positions the
// selected indexes stand for), under one lock.
struct Marks {
    // Not recursive: code that holds it must not call refresh, addSelectedMark or another function
    // here that locks, or the thread blocks on itself.
    std::mutex mutex;
    std::set<uint64_t> selection;
    std::vector<uint64_t> recording;
    std::vector<uint64_t> shown;
    // What the last song change showed.
    struct Subject {
        // known is false until the first song change after setup, so that first call differs from
        // the stored subject even when the other fields are still at their defaults.
        bool known = false, recording = false, monitoring = false;
        uintptr_t playlist = 0;
        uint64_t recordID = 0;
        bool operator==(const Subject&) const = default;
    } subject;
};

// A local static is built on first use, and the language makes that first use safe when several
// threads arrive together.
Marks& MarkStore()
{
    static Marks marks;
    return marks;
}

using Lock = std::lock_guard<std::mutex>;

// A null parameter or a value that is not an integer gives the fallback. The listeners pass -1,
// which addSelectedMark and delSelectedMark ignore, so a wrongly typed value selects nothing.
int MarkIntValue(const ParameterBase* p, int fallback = 0)
{
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}

std::string TextValue(const ParameterBase* p)
{
    // The value object is kept in a local so that its text pointer is copied into a std::string
    // while the object still exists.
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? std::string(v.stringValue) : std::string();
}

// Without hooks the default state has neither a recording nor a record, which CurrentMarks reports
// as not known and refresh shows as an empty list.
MP::Hooks::State MarkNow(bool reloadModel = false)
{
    MP::Hooks* hooks = g_markHooks.load();
    return hooks != nullptr ? hooks->state(reloadModel) : MP::Hooks::State();
}

// The current marks with the rate and total time they are shown at; known is false when there
// is neither a recording nor a current record.
struct MarkCurrent {
    bool known = false;
    std::vector<uint64_t> marks;
    double rate = 0.0;
    double total = 0.0;
};

// Takes the marks from the store during a recording and from the hooks' state otherwise. The
// state's marks are moved out, not copied, so a caller must not read state.marks after this call.
MarkCurrent CurrentMarks(MP::Hooks::State& state)
{
    MarkCurrent c;
    if (state.recording) {
        c.known = true;
        {
            const Lock lock(MarkStore().mutex);
            c.marks = MarkStore().recording;
        }
        c.rate = state.recordingRate;
        c.total = state.recordingTotalSeconds;
    } else if (state.hasRecord) {
        c.known = true;
        c.marks = std::move(state.marks);
        // Marks belong to the record and can be present before its model is loaded; a rate and
        // total of 0 then make markLine avoid both divisions.
        c.rate = state.hasModel ? state.songRate : 0.0;
        c.total = state.hasModel ? state.songTotalSeconds : 0.0;
    }
    return c;
}

// Seconds to a sample position at the rate, rounded to the nearest sample; 0 for a negative or
// undefined time, the largest position for a time beyond any file.
uint64_t ToSamples(double seconds, double rate)
{
    // The comparisons are negated so that a NaN, which fails every comparison, ends here too. The
    // upper limit on the rate keeps the later cast to uint32_t in range.
    if (!(seconds > 0.0) || !(rate > 0.0) || rate > double(UINT32_MAX))
        return 0;
    // 9.0e18 lies below the largest signed 64-bit value, about 9.22e18, so the conversion cannot
    // overflow. An ordinary time passes: 1.5 seconds at 48000 gives 72000.
    if (!(rate * seconds + 0.5 < 9.0e18))
        return uint64_t(9.0e18);
    return uint64_t(CDataUtil::SecondToSample(seconds, uint32_t(rate)));
}

// The list's range follows its size: three lines give 0 to 2, an empty list has the maximum -1.
// The store's lock must be free here, because setting a parameter can call listeners that take it.
void Publish(const std::vector<std::string>& lines, int value)
{
    if (THParameter* list = THParameterManager::find(MP::kID_MarkList))
        list->resetStringListMinMaxValue(lines, ParameterValue(0), ParameterValue(int(lines.size()) - 1),
                                         ParameterValue(value));
}

void MarkLog(const std::string& what)
{
    juce::Logger::writeToLog(juce::String::fromUTF8(("Mark: " + what).c_str()));
}

// At most the first characters of a text the interface sent, for a log line.
std::string Excerpt(const std::string& text)
{
    // The cut counts bytes and can split a UTF-8 character. Replacing bytes outside printable
    // ASCII with '?' keeps such a fragment, and control characters such as line breaks, out of the
    // log.
    std::string shown = text.substr(0, 40);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return text.size() > 40 ? shown + "..." : shown;
}

// The integer a selection text starts with: 0 for a text without one; false for one beyond
// any index.
bool LeadingIndex(const std::string& text, long long& index)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // cannot overflow a long long however many digits follow.
        if (value > INT_MAX)
            return false;
    }
    index = negative ? -value : value;
    return true;
}

// ---- listeners -----------------------------------------------------------------------------

struct SelectSingleListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override
    {
        // A negative index leaves the selection empty, because the old one is cleared first and
        // addSelectedMark then ignores the new value.
        const int index = MarkIntValue(p, -1);
        {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection.clear();
        }
        MP::addSelectedMark(index);
        MP::refresh();
    }
};

struct SelectAllListener : ParameterBase::Listener {
    // No refresh is needed here; selectAllMarks does it itself.
    void ParameterExecuted(ParameterBase*) override { MP::selectAllMarks(); }
};

struct AddSelectListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override
    {
        MP::addSelectedMark(MarkIntValue(p, -1));
        MP::refresh();
    }
};

struct AddSelectSetListener : ParameterBase::Listener {
    void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>& texts) override
    {
        // The texts are parsed before the lock is taken and inserted together, so the list is
        // rebuilt once for the whole set. Negative indexes are dropped silently, those beyond
        // INT_MAX are counted for one log line, and a text without digits selects mark 0.
        std::vector<uint64_t> indexes;
        indexes.reserve(texts.size());
        std::size_t beyond = 0;
        for (const std::string& text : texts) {
            long long index = 0;
            if (!LeadingIndex(text, index))
                ++beyond;
            else if (index >= 0)
                indexes.push_back(uint64_t(index));
        }
        if (beyond > 0)
            MarkLog(std::to_string(beyond) + " selection texts beyond any mark index are ignored");
        {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection.insert(indexes.begin(), indexes.end());
        }
        MP::refresh();
    }
};

struct DeselectListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override
    {
        MP::delSelectedMark(MarkIntValue(p, -1));
        MP::refresh();
    }
};

struct DeselectAllListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection.clear();
        }
        MP::refresh();
    }
};

struct LotateAllListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        MP::rotateSelectedAll();
        MP::refresh();
    }
};

struct AddMarkListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        // Two paths: a recording's mark goes into the store, a stored song's mark goes through the
        // hooks as an edit. While monitoring, or without hooks, nothing happens.
        MP::Hooks* hooks = g_markHooks.load();
        if (hooks == nullptr)
            return;
        const MP::Hooks::State state = hooks->state(false);
        if (state.monitoring)
            return;
        if (state.recording) {
            const uint64_t position = ToSamples(state.transportSeconds, state.recordingRate);
            {
                const Lock lock(MarkStore().mutex);
                std::vector<uint64_t>& marks = MarkStore().recording;
                // The search keeps the list ascending and finds duplicates in one step. With marks
                // 100 and 300 and a position of 200, the mark is inserted at index 1 and becomes
                // the selection; a position of 300 changes nothing, not even the selection.
                const auto at = std::lower_bound(marks.begin(), marks.end(), position);
                if (at != marks.end() && *at == position)
                    return;
                const uint64_t index = uint64_t(at - marks.begin());
                marks.insert(at, position);
                MarkStore().selection = {index};
            }
            MP::refresh();
            return;
        }
        if (!state.hasModel || !state.hasRecord)
            return;
        int index = -1;
        // The hook is called without the store's lock. It takes the message-manager lock, and the
        // message thread may be waiting for the store's lock in refresh, so holding both could
        // block the two threads for good. A refused edit leaves the selection as it was.
        if (hooks->addMark(ToSamples(state.transportSeconds, state.songRate), index) && index >= 0) {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection = {uint64_t(index)};
        }
        MP::refresh();
    }
};

struct RemoveMarkListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        MP::Hooks* hooks = g_markHooks.load();
        if (hooks == nullptr)
            return;
        const MP::Hooks::State state = hooks->state(false);
        if (state.monitoring)
            return;
        if (state.recording) {
            {
                const Lock lock(MarkStore().mutex);
                std::set<uint64_t>& selection = MarkStore().selection;
                // The set is ordered, so its last element is the largest index. If that one is
                // outside the list the whole removal is dropped, rather than removing part of the
                // selection.
                if (selection.empty() || *selection.rbegin() >= MarkStore().recording.size())
                    return;
                std::vector<uint64_t> marks = MarkStore().recording;
                // Erasing from the highest index down keeps the lower ones valid. With indexes 1
                // and 3 of five marks, removing 3 first leaves mark 1 in place; removing 1 first
                // would shift the mark meant by 3 to index 2.
                for (auto index = selection.rbegin(); index != selection.rend(); ++index)
                    marks.erase(marks.begin() + std::ptrdiff_t(*index));
                MarkStore().recording.swap(marks);
                selection.clear();
            }
            MP::refresh();
            return;
        }
        if (!state.hasRecord)
            return;
        // The selected indexes name the marks as the list showed them: each must be one of
        // those, and must still hold the position shown when the edit is made.
        std::vector<std::pair<uint64_t, uint64_t>> chosen;
        {
            const Lock lock(MarkStore().mutex);
            const std::set<uint64_t>& selection = MarkStore().selection;
            if (!selection.empty() && *selection.rbegin() < MarkStore().shown.size())
                for (const uint64_t index : selection)
                    chosen.emplace_back(index, MarkStore().shown[std::size_t(index)]);
        }
        if (chosen.empty()) {
            MarkLog("no selected mark to remove; nothing is removed");
            return;
        }
        // After a refusal the selection is cleared as well, and the refresh shows the current
        // marks, so the next choice is made from an up-to-date list.
        if (!hooks->removeMarks(chosen))
            MarkLog("the selected marks changed before the removal; nothing is removed");
        {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection.clear();
        }
        MP::refresh();
    }
};

struct RemoveAllMarksListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        MP::Hooks* hooks = g_markHooks.load();
        if (hooks == nullptr)
            return;
        const MP::Hooks::State state = hooks->state(false);
        if (state.monitoring)
            return;
        if (state.recording) {
            const Lock lock(MarkStore().mutex);
            MarkStore().recording.clear();
            MarkStore().selection.clear();
        } else {
            if (!state.hasRecord)
                return;
            // The edit comes before the lock is taken, so that the hook does not run while the
            // store is held.
            hooks->removeAllMarks();
            const Lock lock(MarkStore().mutex);
            MarkStore().selection.clear();
        }
        MP::refresh();
    }
};

struct ChangeCurrentMarkTimeListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override
    {
        MP::Hooks* hooks = g_markHooks.load();
        if (hooks == nullptr)
            return;
        const std::string text = TextValue(p);
        // The model is reloaded first if it is marked for that, since the song's rate converts the
        // typed time and its length limits it.
        const MP::Hooks::State state = hooks->state(true);
        if (state.monitoring)
            return;
        // refresh sets the list's value to the index of the selected mark when exactly one is
        // selected and to -1 otherwise, so this is the mark to move.
        const int k = MarkIntValue(THParameterManager::find(MP::kID_MarkList), -1);
        bool valid = false;
        const double rate = state.recording ? state.recordingRate : state.songRate;
        // SecondsOf sets valid while the argument is evaluated, so valid can be tested only after
        // this line.
        const uint64_t typed = ToSamples(SecondsOf(text, valid), rate);
        if (!valid) {
            // Not a time: the mark stays where it is (rather than moving to the song's start).
            MarkLog("\"" + Excerpt(text) + "\" is no time; no mark is moved");
            return;
        }
        if (state.recording) {
            // A time past what has been recorded so far is pulled back to the current end.
            const uint64_t q = std::min(typed, ToSamples(state.recordingTotalSeconds, state.recordingRate));
            {
                const Lock lock(MarkStore().mutex);
                std::vector<uint64_t> marks = MarkStore().recording;
                if (k < 0 || std::size_t(k) >= marks.size())
                    return;
                // The mark is taken out before its new place is searched, so it is not compared
                // with itself. Moving index 0 of 100, 200, 300 to 250 leaves 200, 300, finds place
                // 1 and gives 200, 250, 300 with index 1 selected.
                marks.erase(marks.begin() + k);
                uint64_t index = uint64_t(k);
                if (marks.empty()) {
                    marks.push_back(q);
                    index = 0;
                } else {
                    const auto at = std::lower_bound(marks.begin(), marks.end(), q);
                    if (at == marks.end() || *at != q) {
                        index = uint64_t(at - marks.begin());
                        marks.insert(at, q);
                    }
                }
                MarkStore().recording.swap(marks);
                MarkStore().selection = {index};
            }
            MP::refresh();
            return;
        }
        if (!state.hasModel || !state.hasRecord)
            return;
        const uint64_t q = std::min(typed, state.songLengthSamples);
        // One selected mark, as the list showed it.
        uint64_t expected = 0;
        bool one = false;
        {
            const Lock lock(MarkStore().mutex);
            const std::set<uint64_t>& selection = MarkStore().selection;
            // The list's value and the selection are read at different moments, so both must name
            // the same single mark, and that mark must have a shown position to send as the
            // expected one.
            one = k >= 0 && selection.size() == 1 && *selection.begin() == uint64_t(k) &&
                  std::size_t(k) < MarkStore().shown.size();
            if (one)
                expected = MarkStore().shown[std::size_t(k)];
        }
        if (!one) {
            MarkLog("no single selected mark to move; no mark is moved");
            return;
        }
        int index = k;
        // The hook reports where the mark landed, because passing a neighbour changes its index;
        // the selection follows it there.
        if (hooks->moveMark(k, expected, q, index)) {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection = {uint64_t(std::max(index, 0))};
        } else {
            MarkLog("the selected mark changed before the move; no mark is moved");
        }
        MP::refresh();
    }

    // Skips leading field separators and parses the rest as a time. A text of nothing but
    // separators makes the search return npos, which the minimum turns into the text's length, so
    // an empty text is parsed instead of reading past the end.
    static double SecondsOf(const std::string& text, bool& valid)
    {
        const std::size_t start = std::min(text.find_first_not_of(MP::kFieldSeparator), text.size());
        double seconds = 0.0;
        valid = TimeTextUtil::convertStringToTime(
            juce::String::fromUTF8(text.data() + start, int(std::min<std::size_t>(text.size() - start, INT_MAX))),
            seconds);
        return valid ? seconds : 0.0;
    }
};

struct MarkListListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override
    {
        MP::Hooks* hooks = g_markHooks.load();
        if (hooks == nullptr)
            return;
        // Read before refresh, which publishes the list anew and sets this same parameter's value.
        const int clicked = MarkIntValue(p, -1);
        if (hooks->state(false).monitoring)
            return;
        {
            const Lock lock(MarkStore().mutex);
            MarkStore().selection.clear();
        }
        MP::addSelectedMark(clicked);
        MP::refresh();
        // The state is fetched again so that the jump uses the marks as they are after the
        // refresh. It is skipped during a recording, without a file player, or without a model
        // whose rate can be divided by.
        MP::Hooks::State state = hooks->state(false);
        if (state.recording || !state.filePlayer || !state.hasModel || !(state.songRate > 0.0))
            return;
        const int index = MarkIntValue(p, -1);
        // An index of -1, or one past the current marks, moves nothing. A mark at sample 96000
        // with a rate of 48000 sends the player to 2 seconds.
        if (index >= 0 && std::size_t(index) < state.marks.size())
            hooks->setPlayerSeconds(double(state.marks[std::size_t(index)]) / state.songRate);
    }
};

}  // namespace

void MarkParameter::setup()
{
    {
        // Starts from an empty store, and resetting the subject makes the next onSongChanged count
        // as a change.
        const Lock lock(MarkStore().mutex);
        MarkStore().selection.clear();
        MarkStore().recording.clear();
        MarkStore().shown.clear();
        MarkStore().subject = {};
    }
    const ParameterRow time{kID_ChangeCurrentMarkTime, ParameterDescriptor::TYPE_STRING, "--:--:--.---",
                            "99:59:59.999", "--:--:--.---", {}, false};
    // The rows are registered before the listeners are attached below, because find looks the
    // parameters up by these addresses.
    RegisterRows({Int(kID_SelectSingle, -1, INT_MAX, -1, true), Exec(kID_SelectAll), Int(kID_AddSelect, -1, INT_MAX, -1),
                  StringSet(kID_AddSelectSet, true), Int(kID_Deselect, -1, INT_MAX, -1), Exec(kID_DeselectAll),
                  Exec(kID_LotateAll), Exec(kID_Add), Exec(kID_Remove), Exec(kID_RemoveAll), time,
                  Pending(kID_MarkList, true)});
    const std::pair<const std::string*, ParameterBase::Listener*> listeners[] = {
        {&kID_SelectSingle, new SelectSingleListener},
        {&kID_SelectAll, new SelectAllListener},
        {&kID_AddSelect, new AddSelectListener},
        {&kID_AddSelectSet, new AddSelectSetListener},
        {&kID_Deselect, new DeselectListener},
        {&kID_DeselectAll, new DeselectAllListener},
        {&kID_LotateAll, new LotateAllListener},
        {&kID_Add, new AddMarkListener},
        {&kID_Remove, new RemoveMarkListener},
        {&kID_RemoveAll, new RemoveAllMarksListener},
        {&kID_ChangeCurrentMarkTime, new ChangeCurrentMarkTimeListener},
        {&kID_MarkList, new MarkListListener},
    };
    // A listener whose parameter is not found is attached to nothing and is deleted here, or it
    // would leak.
    for (const auto& [address, listener] : listeners) {
        if (THParameter* p = THParameterManager::find(*address))
            p->RetainListener(listener);
        else
            delete listener;
    }
}

// A request already running may still use the previous hooks through the pointer it loaded, so the
// caller must not destroy them until such requests have ended.
MarkParameter::Hooks* MarkParameter::setHooks(Hooks* hooks) { return g_markHooks.exchange(hooks); }

std::string MarkParameter::markLine(std::size_t index, uint64_t position, double sampleRate, double totalSeconds,
                                    bool selected)
{
    // Position 48000 at a rate of 48000 in a song of 4 seconds is 1 second and the fraction 0.250.
    // As index 0 it is numbered M001, followed by the time text.
    const double seconds = sampleRate > 0.0 ? double(position) / sampleRate : 0.0;
    const double fraction = totalSeconds > 0.0 ? seconds / totalSeconds : 0.0;
    char head[512];
    const int n = std::snprintf(head, sizeof head, "%1.3f%c%c%cM%03d%c", fraction, kFieldSeparator, selected ? '1' : '0',
                                kFieldSeparator, int(std::min<std::size_t>(index + 1, INT_MAX)), kFieldSeparator);
    // snprintf returns a negative number on failure and the untruncated length when the buffer is
    // too small; the clamp keeps the copied length inside head in both cases.
    std::string line(head, std::size_t(std::clamp(n, 0, int(sizeof head) - 1)));
    line += TimeTextUtil::convertTimeToString(seconds, 0).toStdString();
    return line;
}

void MarkParameter::refresh()
{
    // Three outcomes: monitoring empties the store and the list, no current song empties the list
    // and the shown positions but keeps the selection, and otherwise one line is built per mark.
    Hooks::State state = MarkNow();
    if (state.monitoring) {
        {
            const Lock lock(MarkStore().mutex);
            MarkStore().recording.clear();
            MarkStore().selection.clear();
            MarkStore().shown.clear();
        }
        Publish({}, -1);
        return;
    }
    MarkCurrent current = CurrentMarks(state);
    if (!current.known) {
        {
            const Lock lock(MarkStore().mutex);
            // With no shown positions left, a later removal or move finds no mark to name and does
            // not act on a song that is gone.
            MarkStore().shown.clear();
        }
        Publish({}, 0);
        return;
    }
    std::set<uint64_t> selection;
    {
        // The selection is copied and the shown positions are replaced under one lock, then the
        // lines are built from local copies, so formatting and publishing run without it.
        const Lock lock(MarkStore().mutex);
        selection = MarkStore().selection;
        MarkStore().shown = current.marks;
    }
    std::vector<std::string> lines;
    lines.reserve(current.marks.size());
    for (std::size_t i = 0; i < current.marks.size(); ++i)
        lines.push_back(markLine(i, current.marks[i], current.rate, current.total, selection.count(i) != 0));
    // The list parameter can name one index, so it holds that of a single selected mark; for none
    // or several it is -1, and the "1" fields in the lines tell which are selected.
    const int value = selection.size() == 1 ? int(std::min<uint64_t>(*selection.begin(), INT_MAX)) : -1;
    Publish(lines, value);
}

void MarkParameter::onSongChanged()
{
    // Every refresh of the song panel comes here, also after an edit of the same song (the
    // mark just added is selected then) and during a recording (whose marks must stay).
    const Hooks::State state = MarkNow();
    Marks::Subject subject;
    subject.known = true;
    subject.recording = state.recording;
    subject.monitoring = state.monitoring;
    subject.playlist = state.playlist;
    subject.recordID = state.recordID;
    {
        const Lock lock(MarkStore().mutex);
        // The marks themselves are not part of the comparison, so editing the same song compares
        // equal and the selection set by the edit survives.
        if (!(subject == MarkStore().subject)) {
            MarkStore().subject = subject;
            MarkStore().selection = {0};
            // A recording's marks are emptied when its file opens (beginRecording). A panel
            // refresh posted from another thread can arrive after the first marks were set,
            // and must not drop them.
            if (!state.recording)
                MarkStore().recording.clear();
        }
    }
    refresh();
}

void MarkParameter::beginRecording()
{
    // The song panel's refresh that follows the file's opening shows the empty list.
    const Lock lock(MarkStore().mutex);
    MarkStore().recording.clear();
    MarkStore().selection.clear();
}

void MarkParameter::onCurrentMarkChanged(int markIndex)
{
    {
        const Lock lock(MarkStore().mutex);
        // Replaces the selection without moving the player, so a jump that has already happened is
        // only shown.
        MarkStore().selection.clear();
        if (markIndex >= 0)
            MarkStore().selection.insert(uint64_t(markIndex));
    }
    refresh();
}

void MarkParameter::addSelectedMark(int index)
{
    if (index < 0)
        return;
    const Lock lock(MarkStore().mutex);
    MarkStore().selection.insert(uint64_t(index));
}

void MarkParameter::delSelectedMark(int index)
{
    if (index < 0)
        return;
    const Lock lock(MarkStore().mutex);
    MarkStore().selection.erase(uint64_t(index));
}

void MarkParameter::selectAllMarks()
{
    Hooks::State state = MarkNow();
    if (state.monitoring)
        return;
    // The count is taken before the lock, because CurrentMarks locks the store itself during a
    // recording.
    const std::size_t count = CurrentMarks(state).marks.size();
    {
        const Lock lock(MarkStore().mutex);
        MarkStore().selection.clear();
        // The indexes arrive in ascending order, so the end of the set is the right hint and each
        // insertion avoids a search.
        for (std::size_t i = 0; i < count; ++i)
            MarkStore().selection.insert(MarkStore().selection.end(), uint64_t(i));
    }
    refresh();
}

void MarkParameter::rotateSelectedAll()
{
    Hooks::State state = MarkNow();
    if (state.monitoring)
        return;
    const std::size_t count = CurrentMarks(state).marks.size();
    {
        const Lock lock(MarkStore().mutex);
        std::set<uint64_t>& selection = MarkStore().selection;
        // erase returns 0 when the index was not selected, and it is then inserted. With four
        // marks, a selection of 0 and 2 becomes 1 and 3; indexes at or beyond the count are left
        // alone.
        for (std::size_t i = 0; i < count; ++i)
            if (selection.erase(uint64_t(i)) == 0)
                selection.insert(uint64_t(i));
    }
    refresh();
}

void MarkParameter::invertSelectedMarks()
{
    rotateSelectedAll();
    refresh();
}

uint64_t MarkParameter::convertMarkLineToMarkValue(const std::string& text, bool* valid)
{
    // The rate comes from the recording while one runs and from the song otherwise, without
    // reloading the model. At 48000, "00:00:02.000" gives 96000; a typed zero and an invalid text
    // both give 0, and valid tells them apart.
    const Hooks::State state = MarkNow();
    bool ok = false;
    const double seconds = ChangeCurrentMarkTimeListener::SecondsOf(text, ok);
    if (valid != nullptr)
        *valid = ok;
    return ToSamples(seconds, state.recording ? state.recordingRate : state.songRate);
}

std::vector<uint64_t> MarkParameter::getRecordingMarkers()
{
    // The copy is finished before the lock is released, so the caller can walk it while listeners
    // go on changing the store.
    const Lock lock(MarkStore().mutex);
    return MarkStore().recording;
}

std::set<uint64_t> MarkParameter::getSelectedMarks()
{
    const Lock lock(MarkStore().mutex);
    return MarkStore().selection;
}
