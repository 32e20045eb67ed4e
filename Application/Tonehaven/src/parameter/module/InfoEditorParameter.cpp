/*
 * Edits the details of one or many songs through a single set of parameters. Opening the window
 * captures the selected songs, publishes their common or mixed values, and from then on each field
 * write is kept as a pending edit. OK hands the pending edits to the installed hooks in one call;
 * cancelling or closing drops them. While the window is closed, a field write goes straight to the
 * one selected song instead. The captured songs and the pending edits are shared under one lock,
 * and setup must run before any of this works, since it creates the parameters and their
 * listeners.
 */
#include "InfoEditorParameter.h"

#include <Poco/Exception.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <optional>

#include "DatabaseRecordBase.h"
#include "MessageThreadHold.h"
#include "ModuleSetup.h"
#include "ParameterModules.h"
#include "SongListControlParameter.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"

using namespace ParameterRows;
using InfoEdIEP = InfoEditorParameter;
using InfoEdSI = SongInformationParameter;
using InfoEdEdit = InfoEdIEP::Edit;
using InfoEdField = InfoEdIEP::Field;
using InfoEdRecord = TonehavenPlaylistRecord;

// The position in this table is the stored equalisation number: setup builds the choice list from
// it and phonoEQText looks file values up in it. Entry 0 has to stay the "off" entry, because the
// code tests for 0 to mean that no curve is applied. The array has a fixed length, so a missing
// entry would be a null pointer.
const char* const InfoEditorParameter::kPhonoEQTypeKeys[kNumPhonoEQTypes] = {
    "Export_PhonoEQType_Off",      "Export_PhonoEQType_RIAA", "Export_PhonoEQType_RIAA_IEC", "Export_PhonoEQType_NAB",
    "Export_PhonoEQType_COLUMBIA", "Export_PhonoEQType_FFRR", "Export_PhonoEQType_AES",      "Export_PhonoEQType_EU78",
    "Export_PhonoEQType_AM78",     "Export_PhonoEQType_POSTWAR78"};

namespace {

std::string InfoEdLocalized(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

void InfoEdLog(const std::string& text) { juce::Logger::writeToLog("Information editor: " + juce::String::fromUTF8(text.c_str())); }

// Not owned here. It is atomic because it can be replaced by setHooks while listeners read it;
// each user loads it once into a local and tests that copy for null.
std::atomic<InfoEdIEP::Hooks*> g_infoEdHooks{nullptr};
// Raised (counted) while an opening publishes the gathered values, so that the field listeners
// do not take them for the user's edits.
std::atomic<int> g_preparing{0};
// Set on the thread of a refused phono equalisation while it writes the refusal's 0 back, and
// until the check-box listener of the same write has run.
thread_local bool t_refusing = false;
// A refusal needs two flags because the write of 0 is nested in the write that is refused.
// t_refusing covers the nested notification, t_refused the rest of the outer one. Both belong to
// the thread, so a refusal on one thread does not swallow a write on another.
thread_local bool t_refused = false;

class MetaDataListenerBase;

// The module's state. Guarded by mutex, which is never held while a parameter is written or
// the hooks are called.
struct InfoEdState {
    std::mutex mutex;
    std::vector<Poco::UInt64> targetRecordIDs;
    // The playlist the targets are rows of, captured with them. Not kept alive: edits of a
    // playlist removed meanwhile are dropped.
    std::weak_ptr<TonehavenPlaylist> targetList;
    // Some captured song's file carries its own phono equalisation.
    bool targetsCarryOwnEQ = false;
    // The pending date and time edits: the parts written since the opening.
    std::optional<InfoEdEdit> recDateAction, recTimeAction;
};
InfoEdState g_state;

// Filled by setup; read afterwards. The listeners are owned by their parameters.
std::map<std::string, MetaDataListenerBase*> g_metaDataListenerMap;
// Maps the address of a field to the address of the check box that decides whether OK applies its
// edit. Two fields may share a box, and a field without an entry is applied without asking.
std::map<std::string, std::string> g_checkBoxMap;

// Decides for each field write whether it becomes pending or takes effect at once. A window
// parameter that is not registered counts as closed.
bool WindowOpen()
{
    const THParameter* window = THParameterManager::find(InfoEdIEP::kID_ShowInfoEditorWindow);
    return window != nullptr && IntOf(window) != 0;
}

// The one row; false when it is missing or cannot be read.
bool ReadRow(TonehavenPlaylist& list, Poco::UInt64 id, InfoEdRecord& record)
{
    try {
        return list.ReadRecord(&record, Poco::Int64(id));
    } catch (const Poco::Exception& e) {
        // A failed read is logged and reported like a missing row, so callers need to test only
        // the result. Only Poco exceptions are caught here; others pass through.
        InfoEdLog("row " + std::to_string(id) + " cannot be read: " + e.displayText());
        return false;
    }
}

// The record's text of a date or time with the parts of the edit written in.
std::string WithParts(const InfoEdRecord& record, const InfoEdEdit& edit)
{
    // The parts of the record are read first and the edited ones laid over them. With partMask 2
    // (binary 010) and parts[1] = 5, only the month becomes 5, while year and day stay the
    // record's. An edited part that is null replaces the record's part too. The text is formed in
    // a separate record, so the one passed in is not touched.
    InfoEdRecord copy;
    Poco::Nullable<int> parts[3];
    const bool date = edit.field == InfoEdField::RecDate;
    if (date)
        record.GetRecDate(&parts[0], &parts[1], &parts[2]);
    else
        record.GetRecTime(&parts[0], &parts[1], &parts[2]);
    for (int p = 0; p < 3; ++p)
        if ((edit.partMask & (1u << p)) != 0)
            parts[p] = edit.parts[p];
    if (date) {
        copy.SetRecDate(parts[0], parts[1], parts[2]);
        return copy.RecDate;
    }
    copy.SetRecTime(parts[0], parts[1], parts[2]);
    return copy.RecTime;
}

// The edit would leave the record as it is.
bool Unchanged(const InfoEdEdit& e, const InfoEdRecord& r)
{
    // Each case compares the member of the edit that the field's listener fills: text, index,
    // number or count. A new field needs a case here, or its edits are taken for changes even when
    // the value is the same.
    switch (e.field) {
    case InfoEdField::Title: return e.text == r.Title;
    case InfoEdField::Artist: return e.text == r.Artist;
    case InfoEdField::AlbumArtist: return e.text == r.AlbumArtist;
    case InfoEdField::Album: return e.text == r.Album;
    case InfoEdField::Genre: return e.text == r.Genre;
    case InfoEdField::Location: return e.text == r.Location;
    case InfoEdField::AttachedPicture: return e.text == r.AttachedPicturePath;
    case InfoEdField::RecDate: return WithParts(r, e) == r.RecDate;
    case InfoEdField::RecTime: return WithParts(r, e) == r.RecTime;
    case InfoEdField::FadeInType: return e.index == int(r.FadeInType);
    case InfoEdField::FadeOutType: return e.index == int(r.FadeOutType);
    case InfoEdField::PhonoEQType: return e.index == int(r.PhonoEQType);
    case InfoEdField::DCCut: return (e.index != 0) == r.DCCut;
    case InfoEdField::InvertPhase: return (e.index != 0) == r.InvertPhase;
    // Equality written with < and > only. Both comparisons are false for a NaN, so such an edit
    // counts as unchanged.
    case InfoEdField::FadeInTime: return !(e.number < r.FadeInTime || e.number > r.FadeInTime);
    case InfoEdField::FadeOutTime: return !(e.number < r.FadeOutTime || e.number > r.FadeOutTime);
    case InfoEdField::Gain: return !(e.number < r.Gain || e.number > r.Gain);
    case InfoEdField::Balance: return !(e.number < r.Balance || e.number > r.Balance);
    case InfoEdField::TrackNumber: return e.count == r.TrackNumber;
    case InfoEdField::TotalTracks: return e.count == r.TotalTracks;
    case InfoEdField::DiscNumber: return e.count == r.DiscNumber;
    case InfoEdField::TotalDiscs: return e.count == r.TotalDiscs;
    }
    return false;
}

// Window closed, exactly one song selected: the edit changes that song at once, in its own
// undo step (none when the value is the song's already).
void OneSongEdit(const InfoEdEdit& edit)
{
    // Any other number of selected songs, none included, makes the write do nothing. The hooks are
    // tested before the playlist is read, as without them the edit could not be handed on.
    const std::set<Poco::UInt64> selected = SongListControlParameter::getSelectedRecordIDs();
    InfoEdIEP::Hooks* hooks = g_infoEdHooks.load();
    if (selected.size() != 1 || hooks == nullptr)
        return;
    const std::shared_ptr<TonehavenPlaylist> list = SongListControlParameter::selectedSongList();
    InfoEdRecord record;
    if (list == nullptr || !ReadRow(*list, *selected.begin(), record) || Unchanged(edit, record))
        return;
    // The hold is a local object and stays in force until stackEdits has returned. When it is not
    // gained, the edit is logged and lost; nothing is kept for a later try.
    const MessageThreadHold hold;
    if (!hold.gained()) {
        InfoEdLog(std::string("the edit of ") + InfoEdSI::changeTargetKey(edit.field) + " was dropped: the job thread is stopping");
        return;
    }
    hooks->stackEdits(*list, {*selected.begin()}, {edit}, InfoEdSI::undoName(edit.field));
}

// ---- field listeners ----------------------------------------------------------------------

// A field whose writes become a pending edit (window open) or a one-song edit (window closed).
class MetaDataListenerBase : public ParameterBase::Listener {
public:
    explicit MetaDataListenerBase(InfoEdField field) : m_field(field) {}

    void ParameterValueChanged(ParameterBase* parameter) override
    {
        // Values published by an opening, and the 0 written back by a refused equalisation, are
        // not the user's edits. Without this test, opening the window would leave a pending edit
        // for nearly every field it fills.
        if (g_preparing.load() > 0 || t_refusing)
            return;
        InfoEdEdit edit;
        edit.field = m_field;
        if (!convertParameterToFieldValue(parameter, edit))
            return;
        write(edit);
    }
    // The pending edit, forgotten here (none: empty). Under the state's lock.
    std::optional<InfoEdEdit> releaseAction()
    {
        // The swap leaves m_pending empty, so an edit can be taken once only.
        std::optional<InfoEdEdit> pending;
        pending.swap(m_pending);
        return pending;
    }
    void clearAction() { m_pending.reset(); }
    const std::optional<InfoEdEdit>& pendingAction() const { return m_pending; }

protected:
    // The parameter's value into the edit; false (logged) for a value that is refused.
    virtual bool convertParameterToFieldValue(ParameterBase* parameter, InfoEdEdit& edit) = 0;

    void write(const InfoEdEdit& edit)
    {
        // The lock covers just the assignment. OneSongEdit reads the playlist and calls the hooks,
        // so it has to stay outside it.
        if (WindowOpen()) {
            const std::lock_guard<std::mutex> guard(g_state.mutex);
            m_pending = edit;  // a later write replaces the value of the one pending edit
            return;
        }
        OneSongEdit(edit);
    }

    const InfoEdField m_field;

private:
    std::optional<InfoEdEdit> m_pending;  // guarded by the state's lock
};

struct TextListener : MetaDataListenerBase {
    using MetaDataListenerBase::MetaDataListenerBase;
    bool convertParameterToFieldValue(ParameterBase* p, InfoEdEdit& e) override
    {
        e.text = TextOf(p);
        return true;
    }
};

struct NumberListener : MetaDataListenerBase {
    using MetaDataListenerBase::MetaDataListenerBase;
    bool convertParameterToFieldValue(ParameterBase* p, InfoEdEdit& e) override
    {
        const std::string text = TextOf(p);
        // An empty text is accepted and leaves the count null, which is how a number is removed.
        // On refusal no edit is written, and an earlier pending edit of the field stays as it was.
        // The log takes at most 64 bytes of the text.
        if (InfoEdIEP::readNumber(text, e.count))
            return true;
        InfoEdLog(std::string(InfoEdSI::changeTargetKey(m_field)) + ": not a number from 0 to 65535, refused: \"" +
            text.substr(0, 64) + "\"");
        return false;
    }
};

struct IndexListener : MetaDataListenerBase {
    using MetaDataListenerBase::MetaDataListenerBase;
    bool convertParameterToFieldValue(ParameterBase* p, InfoEdEdit& e) override
    {
        // The record keeps these types in one byte, so the value is cut to its low eight bits, and
        // Unchanged compares like with like: 257 becomes 1.
        e.index = IntOf(p) & 0xFF;
        return true;
    }
};

struct SwitchListener : MetaDataListenerBase {
    using MetaDataListenerBase::MetaDataListenerBase;
    bool convertParameterToFieldValue(ParameterBase* p, InfoEdEdit& e) override
    {
        e.index = IntOf(p) != 0 ? 1 : 0;
        return true;
    }
};

struct FloatListener : MetaDataListenerBase {
    using MetaDataListenerBase::MetaDataListenerBase;
    bool convertParameterToFieldValue(ParameterBase* p, InfoEdEdit& e) override
    {
        e.number = FloatOf(p);
        return true;
    }
};

// The balance text is kept in its canonical spelling ("r30" becomes "R30").
struct InfoEdBalanceListener : MetaDataListenerBase {
    InfoEdBalanceListener() : MetaDataListenerBase(InfoEdField::Balance) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const std::string text = TextOf(parameter);
        // The text is turned into a number and back. "r30" gives "R30", which differs, so SetValue
        // starts a second, nested call; there the text equals its canonical form and goes on to
        // the base class. This ends only because a canonical text converts to itself, a rule that
        // both conversion functions must keep.
        const std::string canonical = InfoEdSI::convertFloatToBalanceText(InfoEdSI::convertBalanceTextToFloat(text));
        if (canonical != text) {
            parameter->SetValue(ParameterValue(canonical.c_str()));  // heard again with the canonical text
            return;
        }
        MetaDataListenerBase::ParameterValueChanged(parameter);
    }
    bool convertParameterToFieldValue(ParameterBase* p, InfoEdEdit& e) override
    {
        e.number = InfoEdSI::convertBalanceTextToFloat(TextOf(p));
        return true;
    }
};

// The songs being edited: those captured (window open) or the one selected (window closed).
bool EditedSongsCarryOwnEQ()
{
    // With the window open the answer was worked out at the opening and is true if any one of the
    // captured songs carries its own equalisation, so a single such song refuses the curve for all
    // of them. With it closed, the row is read afresh, and a missing or unreadable one counts as
    // carrying none.
    if (WindowOpen()) {
        const std::lock_guard<std::mutex> guard(g_state.mutex);
        return g_state.targetsCarryOwnEQ;
    }
    const std::set<Poco::UInt64> selected = SongListControlParameter::getSelectedRecordIDs();
    if (selected.size() != 1)
        return false;
    const std::shared_ptr<TonehavenPlaylist> list = SongListControlParameter::selectedSongList();
    InfoEdRecord record;
    return list != nullptr && ReadRow(*list, *selected.begin(), record) && record.FilePhonoEQType != 0;
}

// A file written with a phono equalisation applied takes no second curve: a curve for such a
// song is refused before it becomes an edit, the field falls back to 0 and one warning is shown.
struct PhonoEQTypeFieldListener : IndexListener {
    PhonoEQTypeFieldListener() : IndexListener(InfoEdField::PhonoEQType) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        if (g_preparing.load() > 0 || t_refusing)
            return;
        // Writing 0 is let through without a look at the songs, so a curve can be switched off at
        // any time.
        if (IntOf(parameter) != 0 && EditedSongsCarryOwnEQ()) {
            // Suppose 3 is written for a song that may not have it. SetValue(0) notifies both
            // listeners of the parameter again, and both return because t_refusing is set. Then
            // t_refused is raised, and when the outer notification of the 3 reaches the check-box
            // listener, that one clears the flag and leaves the box alone. The flag must be raised
            // after the nested write, and this listener must be retained before the check-box
            // listener.
            t_refusing = true;
            parameter->SetValue(ParameterValue(0));
            t_refusing = false;
            t_refused = true;
            if (InfoEdIEP::Hooks* hooks = g_infoEdHooks.load())
                hooks->showAlertAsync(2, InfoEdLocalized("PhonoEq_PhonoEQType"), InfoEdLocalized("PhonoEq_CannotUse"));
            return;
        }
        IndexListener::ParameterValueChanged(parameter);
    }
};

// An accepted phono equalisation ticks its check box.
struct InfoEdPhonoEQTypeListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override
    {
        if (t_refusing)
            return;
        // Clearing the flag here limits a refusal to the one write that caused it; the next
        // accepted value ticks the box again.
        if (t_refused) {
            t_refused = false;
            return;
        }
        THParameterManager::set(InfoEdIEP::kID_PhonoEQTypeCheckBoxState, ParameterValue(1));
    }
};

// Every phase write ticks its check box.
struct InfoEdInvertPhaseListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { THParameterManager::set(InfoEdIEP::kID_InvertPhaseCheckBoxState, ParameterValue(1)); }
};

// One part of the recording date or time.
struct RecDateTimeListener : ParameterBase::Listener {
    RecDateTimeListener(bool time, int part) : m_time(time), m_part(part) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        // The opening writes all six parts itself, and those writes must not become edits.
        if (g_preparing.load() > 0)
            return;
        const std::string text = TextOf(parameter);
        Poco::Nullable<int> value;
        if (!InfoEdIEP::readPart(text, m_time, m_part, value)) {
            InfoEdLog(std::string(m_time ? "time" : "date") + " part " + std::to_string(m_part) + " refused: \"" +
                text.substr(0, 64) + "\"");
            return;
        }
        if (WindowOpen()) {
            const std::lock_guard<std::mutex> guard(g_state.mutex);
            // The three parts of a date, or of a time, gather in one edit, so that they are
            // applied together. Writing the month and then the day gives partMask 2, then 2 | 4 =
            // 6; the year's bit stays clear and marks it as not edited. Writing the same part
            // again replaces its value.
            std::optional<InfoEdEdit>& pending = m_time ? g_state.recTimeAction : g_state.recDateAction;
            if (!pending) {
                pending.emplace();
                pending->field = m_time ? InfoEdField::RecTime : InfoEdField::RecDate;
                pending->partMask = 0;
            }
            pending->parts[m_part] = value;
            pending->partMask |= 1u << m_part;
            return;
        }
        InfoEdEdit edit;
        edit.field = m_time ? InfoEdField::RecTime : InfoEdField::RecDate;
        // With the window closed there is nothing to gather in, so each part is an edit of its own
        // with a single bit set.
        edit.partMask = 1u << m_part;
        edit.parts[m_part] = value;
        OneSongEdit(edit);
    }
    const bool m_time;
    const int m_part;
};

// Forgets every pending edit. Under the state's lock.
void DiscardPendingLocked()
{
    // The listeners hold the pending edits of the single fields and the state those of date and
    // time, so both places must be cleared. The target songs are left as they are.
    for (auto& entry : g_metaDataListenerMap)
        entry.second->clearAction();
    g_state.recDateAction.reset();
    g_state.recTimeAction.reset();
}

void DiscardPending()
{
    // Takes the lock itself and std::mutex is not recursive, so code that already holds the lock
    // must call DiscardPendingLocked instead.
    const std::lock_guard<std::mutex> guard(g_state.mutex);
    DiscardPendingLocked();
}

// Applies the pending edits to the songs captured at the opening, not to what is selected now. The
// work has two halves: everything needed is moved out under the lock, then the hooks are called
// and the window closed without it.
struct OkListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        std::vector<InfoEdEdit> edits;
        std::shared_ptr<TonehavenPlaylist> list;
        std::vector<Poco::UInt64> targets;
        {
            const std::lock_guard<std::mutex> guard(g_state.mutex);
            // In byte order of the addresses; an edit whose check box is off is dropped.
            for (auto& [address, listener] : g_metaDataListenerMap) {
                // The edit is taken out before its check box is looked at, so a dropped edit is
                // gone too and cannot turn up at a later OK.
                std::optional<InfoEdEdit> edit = listener->releaseAction();
                if (!edit)
                    continue;
                // The two fade-in fields share one box: when it is 0, both a pending fade-in time
                // and a pending fade-in type are dropped. Title and the other text fields have no
                // box, so their edits go through. A box whose parameter is missing does not hold
                // an edit back either.
                const auto box = g_checkBoxMap.find(address);
                const THParameter* boxParameter = box != g_checkBoxMap.end() ? THParameterManager::find(box->second) : nullptr;
                if (boxParameter != nullptr && IntOf(boxParameter) == 0)
                    continue;
                edits.push_back(std::move(*edit));
            }
            // Date and time have no check box and come after the other fields, in this fixed
            // order. getPendingEdits lists them the same way.
            for (std::optional<InfoEdEdit>* pending : {&g_state.recDateAction, &g_state.recTimeAction})
                if (*pending) {
                    edits.push_back(std::move(**pending));
                    pending->reset();
                }
            // Locking the weak pointer keeps the playlist alive until this function ends. It gives
            // null when the playlist is gone, and then the edits are dropped below.
            list = g_state.targetList.lock();
            targets = g_state.targetRecordIDs;
        }
        InfoEdIEP::Hooks* hooks = g_infoEdHooks.load();
        // All edits go to the hooks in a single call under one name, unlike the one-song edit,
        // which is named after its field. With nothing to apply, the call is left out and the
        // window just closes.
        if (!edits.empty() && list != nullptr && !targets.empty() && hooks != nullptr) {
            const MessageThreadHold hold;
            if (hold.gained())
                hooks->stackEdits(*list, targets, edits, InfoEdLocalized("Action_EditInfo"));
            else
                InfoEdLog("the edits were dropped: the job thread is stopping");
        }
        // This write runs the window listener, which locks the state's mutex to discard what is
        // pending. The lock above must therefore be released by now, or the thread would wait for
        // itself.
        THParameterManager::set(InfoEdIEP::kID_ShowInfoEditorWindow, ParameterValue(0));
    }
};

struct InfoEdCancelListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        // Closing the window discards the edits as well; doing it first means none is left when
        // the write below is heard.
        DiscardPending();
        THParameterManager::set(InfoEdIEP::kID_ShowInfoEditorWindow, ParameterValue(0));
    }
};

// ---- the opening ---------------------------------------------------------------------------

ParameterValue ToValue(const std::string& v) { return ParameterValue(v.c_str()); }
// A null number is shown as an empty text, the same spelling that readNumber turns back into null.
ParameterValue ToValue(const Poco::Nullable<Poco::UInt16>& v)
{
    return ParameterValue(v.isNull() ? "" : std::to_string(unsigned(v.value())).c_str());
}
ParameterValue ToValue(Poco::UInt8 v) { return ParameterValue(int(v)); }
ParameterValue ToValue(bool v) { return ParameterValue(v ? 1 : 0); }
ParameterValue ToValue(float v) { return ParameterValue(v); }

bool Differs(const std::string& a, const std::string& b) { return a != b; }
// Two numbers differ only when both are set: 5 and 7 do, 5 and an empty one do not. The field then
// goes on showing the first song's number.
bool Differs(const Poco::Nullable<Poco::UInt16>& a, const Poco::Nullable<Poco::UInt16>& b)
{
    return !a.isNull() && !b.isNull() && a.value() != b.value();
}
bool Differs(Poco::UInt8 a, Poco::UInt8 b) { return a != b; }
bool Differs(bool a, bool b) { return a != b; }
bool Differs(float a, float b) { return a < b || a > b; }

// Gathers one field over the songs: the first song's value, or the mixed value once a song
// differs.
class FieldCheckerBase {
public:
    virtual ~FieldCheckerBase() = default;
    virtual void checkRecord(const InfoEdRecord& record) = 0;
    virtual void applyToParameter() = 0;
};

// T is the type kept and G the type the getter returns, which may be a reference. The first value
// is copied at construction, so the checker does not depend on the lifetime of the record it was
// built from.
template <class T, class G>
class FieldChecker : public FieldCheckerBase {
public:
    using Getter = G (InfoEdRecord::*)() const;
    FieldChecker(Getter getter, const InfoEdRecord& first, T mixedValue, std::string target)
        : m_getter(getter), m_firstValue((first.*getter)()), m_mixedValue(std::move(mixedValue)),
          m_target(std::move(target))
    {
    }
    void checkRecord(const InfoEdRecord& record) override
    {
        // Once a difference is found the result is settled and later records are not read. Each
        // song is compared with the first one only, which is enough to find out whether the values
        // are all equal.
        if (!m_mixed && Differs(m_firstValue, (record.*m_getter)()))
            m_mixed = true;
    }
    void applyToParameter() override { THParameterManager::set(m_target, ToValue(m_mixed ? m_mixedValue : m_firstValue)); }

protected:
    Getter m_getter;
    T m_firstValue;
    T m_mixedValue;
    std::string m_target;
    bool m_mixed = false;
};

using TextChecker = FieldChecker<std::string, const std::string&>;
using NumberChecker = FieldChecker<Poco::Nullable<Poco::UInt16>, const Poco::Nullable<Poco::UInt16>&>;
using ByteChecker = FieldChecker<Poco::UInt8, Poco::UInt8>;
using SwitchChecker = FieldChecker<bool, bool>;
using FloatChecker = FieldChecker<float, float>;

// The date or the time: compared as the whole text, shown as three parts.
class DateTimeFieldChecker : public TextChecker {
public:
    DateTimeFieldChecker(Getter getter, const InfoEdRecord& first, bool time, const std::string* parts[3])
        : TextChecker(getter, first, std::string(), *parts[0]), m_time(time), m_parts{*parts[0], *parts[1], *parts[2]}
    {
    }
    void applyToParameter() override
    {
        // The three values start as null, so mixed dates empty all three boxes, even if only the
        // day differs between the songs.
        Poco::Nullable<int> values[3];
        if (!m_mixed) {
            if (m_time)
                DatabaseRecordBase::StringToTime(m_firstValue, &values[0], &values[1], &values[2]);
            else
                DatabaseRecordBase::StringToDate(m_firstValue, &values[0], &values[1], &values[2]);
        }
        for (int p = 0; p < 3; ++p)
            THParameterManager::set(m_parts[p], ParameterValue(values[p].isNull() ? "" : std::to_string(values[p].value()).c_str()));
    }

private:
    const bool m_time;
    const std::string m_parts[3];
};

// The balance parameter holds a text, so the number is converted here. Mixed songs show the text
// for 0, and since it comes from the same function that the field listener uses, it is already in
// canonical form.
class BalanceFieldChecker : public FloatChecker {
public:
    BalanceFieldChecker(const InfoEdRecord& first, std::string target) : FloatChecker(&InfoEdRecord::GetBalance, first, 0.0f, std::move(target)) {}
    void applyToParameter() override
    {
        THParameterManager::set(m_target, ParameterValue(InfoEdSI::convertFloatToBalanceText(m_mixed ? 0.0f : m_firstValue).c_str()));
    }
};

// The 22 checkers of an opening, in the order they are checked and published.
std::vector<std::unique_ptr<FieldCheckerBase>> MakeCheckers(const InfoEdRecord& first)
{
    // The lambdas differ only in the value type and in what a mixed field shows: an empty text, a
    // null number, 0 or false. They capture by reference and are used only within this function.
    std::vector<std::unique_ptr<FieldCheckerBase>> c;
    const auto text = [&](const std::string& (InfoEdRecord::*get)() const, const std::string& target) {
        c.push_back(std::make_unique<TextChecker>(get, first, std::string(), target));
    };
    const auto number = [&](const Poco::Nullable<Poco::UInt16>& (InfoEdRecord::*get)() const, const std::string& target) {
        c.push_back(std::make_unique<NumberChecker>(get, first, Poco::Nullable<Poco::UInt16>(), target));
    };
    const auto byte = [&](Poco::UInt8 (InfoEdRecord::*get)() const, const std::string& target) {
        c.push_back(std::make_unique<ByteChecker>(get, first, Poco::UInt8(0), target));
    };
    const auto decimal = [&](float (InfoEdRecord::*get)() const, const std::string& target) {
        c.push_back(std::make_unique<FloatChecker>(get, first, 0.0f, target));
    };
    const auto flag = [&](bool (InfoEdRecord::*get)() const, const std::string& target) {
        c.push_back(std::make_unique<SwitchChecker>(get, first, false, target));
    };
    // The record's picture goes to the parameter that displays it, whose listener loads the image.
    // kID_Artwork, which keeps the pending edit of the picture, is not written by an opening.
    text(&InfoEdRecord::GetAttachedPicturePath, InfoEdIEP::kID_SelectedArtwork);
    text(&InfoEdRecord::GetTitle, InfoEdIEP::kID_Title);
    text(&InfoEdRecord::GetArtist, InfoEdIEP::kID_Artist);
    text(&InfoEdRecord::GetAlbumArtist, InfoEdIEP::kID_AlbumArtist);
    text(&InfoEdRecord::GetAlbum, InfoEdIEP::kID_Album);
    number(&InfoEdRecord::GetTrackNumber, InfoEdIEP::kID_TrackNumber);
    number(&InfoEdRecord::GetTotalTracks, InfoEdIEP::kID_TotalTracks);
    number(&InfoEdRecord::GetDiscNumber, InfoEdIEP::kID_DiscNumber);
    number(&InfoEdRecord::GetTotalDiscs, InfoEdIEP::kID_TotalDiscs);
    text(&InfoEdRecord::GetGenre, InfoEdIEP::kID_Genre);
    text(&InfoEdRecord::GetLocation, InfoEdIEP::kID_Location);
    const std::string* dateParts[3] = {&InfoEdIEP::kID_RecDateYear, &InfoEdIEP::kID_RecDateMonth, &InfoEdIEP::kID_RecDateDay};
    const std::string* timeParts[3] = {&InfoEdIEP::kID_RecTimeHour, &InfoEdIEP::kID_RecTimeMin, &InfoEdIEP::kID_RecTimeSec};
    using TextGetter = const std::string& (InfoEdRecord::*)() const;
    // GetRecDate and GetRecTime also have overloads that return three parts. make_unique cannot
    // choose among overloads, so the cast picks the one that returns the whole text.
    c.push_back(std::make_unique<DateTimeFieldChecker>(static_cast<TextGetter>(&InfoEdRecord::GetRecDate), first, false, dateParts));
    c.push_back(std::make_unique<DateTimeFieldChecker>(static_cast<TextGetter>(&InfoEdRecord::GetRecTime), first, true, timeParts));
    byte(&InfoEdRecord::GetFadeInType, InfoEdIEP::kID_FadeInType);
    byte(&InfoEdRecord::GetFadeOutType, InfoEdIEP::kID_FadeOutType);
    decimal(&InfoEdRecord::GetFadeInTime, InfoEdIEP::kID_FadeInTimeSec);
    decimal(&InfoEdRecord::GetFadeOutTime, InfoEdIEP::kID_FadeOutTimeSec);
    decimal(&InfoEdRecord::GetGain, InfoEdIEP::kID_GaindB);
    c.push_back(std::make_unique<BalanceFieldChecker>(first, InfoEdIEP::kID_Balance));
    flag(&InfoEdRecord::GetDCCut, InfoEdIEP::kID_DCCut);
    byte(&InfoEdRecord::GetPhonoEQType, InfoEdIEP::kID_PhonoEQType);
    flag(&InfoEdRecord::GetInvertPhase, InfoEdIEP::kID_InvertPhase);
    return c;
}

// Lowers the count on every way out of the scope, exceptions included. Because it is a count, an
// opening that ends while another is still publishing does not let the other's values through as
// edits.
struct PreparingGuard {
    PreparingGuard() { ++g_preparing; }
    ~PreparingGuard() { --g_preparing; }
};

struct ShowInfoEditorWindowListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const int v = IntOf(parameter);
        if (v == 0) {
            // However the window closed, nothing it left pending may reach later songs.
            DiscardPending();
            return;
        }
        const std::set<Poco::UInt64> selected = SongListControlParameter::getSelectedRecordIDs();
        if (selected.empty()) {
            // Writing 0 calls this listener again, which discards what is pending, and the window
            // is not left open without songs to edit.
            parameter->SetValue(ParameterValue(0));
            return;
        }
        const std::vector<Poco::UInt64> ids(selected.begin(), selected.end());
        const std::shared_ptr<TonehavenPlaylist> list = SongListControlParameter::selectedSongList();
        // Stays a default record when no row could be read; the fields are then published from its
        // values and the file facts below are left empty.
        InfoEdRecord first;
        {
            // Must be in force before the first value is published and end only after the last
            // one.
            const PreparingGuard preparing;
            // The rows in ascending ID order; rows that cannot be read are passed over.
            std::vector<InfoEdRecord> records;
            if (list != nullptr) {
                try {
                    list->GetRecordsWithAnyID(ids, &records);
                } catch (const Poco::Exception& e) {
                    InfoEdLog("the selected songs cannot be read: " + e.displayText());
                    records.clear();
                }
            }
            bool ownEQ = false;
            for (const InfoEdRecord& r : records)
                ownEQ = ownEQ || r.FilePhonoEQType != 0;
            {
                // The songs, their playlist and the equalisation flag change together under one
                // lock, so that no reader pairs the IDs of one selection with the playlist of
                // another. Edits left from an earlier opening go at the same moment, as they were
                // meant for other songs.
                const std::lock_guard<std::mutex> guard(g_state.mutex);
                g_state.targetRecordIDs = ids;
                g_state.targetList = list;
                g_state.targetsCarryOwnEQ = ownEQ;
                DiscardPendingLocked();
            }
            if (!records.empty())
                first = records.front();
            // The first record seeds the checkers, so the loop below starts at 1. Publishing waits
            // until all songs have been compared, and each parameter is written once with its
            // final value.
            const std::vector<std::unique_ptr<FieldCheckerBase>> checkers = MakeCheckers(first);
            for (size_t i = 1; i < records.size(); ++i)
                for (const auto& checker : checkers)
                    checker->checkRecord(records[i]);
            for (const auto& checker : checkers)
                checker->applyToParameter();
        }
        // From here on edits count again. The file facts can be written outside the guard because
        // their parameters have no listener that keeps an edit.
        THParameterManager::set(ViewMenuParameter::kID_ShowFileInfoWindow, ParameterValue(v));
        InfoEdIEP::Hooks* hooks = g_infoEdHooks.load();
        // The file facts describe a single file, so they are shown only for one selected song with
        // known file paths. In the other case all three are cleared, so that nothing of an earlier
        // song stays visible.
        if (ids.size() == 1 && !first.FilePaths.empty()) {
            THParameterManager::set(InfoEdIEP::kID_FilePath, ParameterValue(hooks != nullptr ? hooks->primaryAudioFile(first.FilePaths).c_str() : ""));
            THParameterManager::set(InfoEdIEP::kID_FilePhonoEQTypeVisible, ParameterValue(first.FilePhonoEQType != 0 ? 1 : 0));
            THParameterManager::set(InfoEdIEP::kID_FilePhonoEQType, ParameterValue(InfoEdIEP::phonoEQText(first.FilePhonoEQType).c_str()));
        } else {
            THParameterManager::set(InfoEdIEP::kID_FilePath, ParameterValue(""));
            THParameterManager::set(InfoEdIEP::kID_FilePhonoEQType, ParameterValue(""));
            THParameterManager::set(InfoEdIEP::kID_FilePhonoEQTypeVisible, ParameterValue(0));
        }
    }
};

// The picture of the window, served at "/InfoEditorArtwork.img"; heard only when the path changes.
struct SelectedArtworkListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        MiscUtil::setWebExImage(InfoEdIEP::kArtworkImagePath, TextOf(parameter));
    }
};

// The file facts are for reading only.
struct ReadOnlyListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override {}
};

}  // namespace

// Returns the hooks that were installed before, so a caller can put them back. Passing null
// removes them, after which edits are dropped and refusals show no warning.
InfoEdIEP::Hooks* InfoEditorParameter::setHooks(Hooks* hooks) { return g_infoEdHooks.exchange(hooks); }

std::string InfoEditorParameter::phonoEQText(int index)
{
    // The number may come from a file's record, so it is checked before it is used as an index;
    // outside the table the text is empty.
    if (index < 0 || index >= kNumPhonoEQTypes)
        return {};
    return InfoEdLocalized(kPhonoEQTypeKeys[index]);
}

bool InfoEditorParameter::readNumber(const std::string& text, Poco::Nullable<Poco::UInt16>& value)
{
    if (text.empty()) {
        value.clear();
        return true;
    }
    // One leading plus sign is allowed: "+12" gives 12, while "+" alone has no digit and is
    // refused. Spaces and minus signs fail the digit test below.
    size_t i = text[0] == '+' ? 1 : 0;
    if (i == text.size())
        return false;
    unsigned long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + unsigned(text[i] - '0');
        // Testing after each digit keeps v small however long the text is. For "65536" the last
        // step gives 6553 * 10 + 6 = 65536, which is refused. The caller's value is not touched by
        // a refusal.
        if (v > 65535)
            return false;
    }
    value = Poco::UInt16(v);
    return true;
}

bool InfoEditorParameter::readPart(const std::string& text, bool time, int part, Poco::Nullable<int>& value)
{
    if (text.empty()) {
        value.clear();
        return true;
    }
    size_t i = text[0] == '+' ? 1 : 0;
    // The part is used as an index into the limits below, so it has to be checked first.
    if (i == text.size() || part < 0 || part > 2)
        return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        if (v > 9999)
            return false;
    }
    // The first row holds the limits of year, month and day, the second those of hour, minute and
    // second; time, as 0 or 1, picks the row. Month "13" is above 12 and refused, hour "0" is
    // accepted, and month "0" is below 1 and refused.
    static const int kLow[2][3] = {{0, 1, 1}, {0, 0, 0}};
    static const int kHigh[2][3] = {{9999, 12, 31}, {23, 59, 59}};
    if (v < kLow[time][part] || v > kHigh[time][part])
        return false;
    value = int(v);
    return true;
}

std::vector<Poco::UInt64> InfoEditorParameter::getTargetRecordIDs()
{
    const std::lock_guard<std::mutex> guard(g_state.mutex);
    return g_state.targetRecordIDs;
}

// Gives copies and leaves the edits pending. The check boxes are not consulted, so an edit that OK
// would drop because its box is off is still listed.
std::vector<InfoEdEdit> InfoEditorParameter::getPendingEdits()
{
    const std::lock_guard<std::mutex> guard(g_state.mutex);
    std::vector<InfoEdEdit> edits;
    for (const auto& entry : g_metaDataListenerMap)
        if (entry.second->pendingAction())
            edits.push_back(*entry.second->pendingAction());
    for (const std::optional<InfoEdEdit>* pending : {&g_state.recDateAction, &g_state.recTimeAction})
        if (*pending)
            edits.push_back(**pending);
    return edits;
}

int InfoEditorParameter::numMetaDataListeners() { return int(g_metaDataListenerMap.size()); }
int InfoEditorParameter::numCheckBoxes() { return int(g_checkBoxMap.size()); }

void InfoEditorParameter::setup()
{
    THParameterManager* manager = THParameterManager::getInstance();
    {
        // A new set of parameters owns new listeners: nothing of an earlier set-up is kept.
        const std::lock_guard<std::mutex> guard(g_state.mutex);
        // The map holds plain pointers to listeners that belong to their parameters, so pointers
        // from an earlier set-up could outlive what they point to.
        g_metaDataListenerMap.clear();
        g_checkBoxMap.clear();
        g_state.targetRecordIDs.clear();
        g_state.targetList.reset();
        g_state.targetsCarryOwnEQ = false;
        g_state.recDateAction.reset();
        g_state.recTimeAction.reset();
    }
    std::vector<std::string> phono;
    for (const char* key : kPhonoEQTypeKeys)
        phono.push_back(InfoEdLocalized(key));

    // One table row per parameter: its description, the listeners in the order they are to be
    // heard, and two marks. nfc gives the parameter the manager's text descriptor, and field puts
    // its first listener into the map of pending edits.
    struct Row {
        ParameterRow row;
        std::vector<ParameterBase::Listener*> listeners;
        bool nfc = false;
        bool field = false;  // the first listener keeps a pending edit
    };
    const auto text = [](const std::string& a) { return Text(a, "", true); };
    const auto onOff = [](const std::string& a) { return ParameterRow{a, ParameterDescriptor::TYPE_ONOFF, 0, 1, 0, {}, true}; };
    const auto seconds = [](const std::string& a) { return ParameterRow{a, ParameterDescriptor::TYPE_FLOAT, 0.0f, 20.0f, 0.0f, {}, true}; };
    // The order of the listeners within a row matters for the phono equalisation, where the field
    // listener must decide on a refusal before the other one ticks the box. The date and time rows
    // are not marked as fields, because their pending edits live in the state and not in a
    // listener.
    const std::vector<Row> rows = {
        {Exec(kID_Ok), {new OkListener}},
        {Exec(kID_Cancel), {new InfoEdCancelListener}},
        {Exec(kID_SelectArtwork), {}},
        {Text(kID_SelectedArtwork), {new SelectedArtworkListener}, true},
        {onOff(kID_ShowInfoEditorWindow), {new ShowInfoEditorWindowListener}},
        {text(kID_Artwork), {new TextListener(InfoEdField::AttachedPicture)}, true, true},
        {text(kID_Title), {new TextListener(InfoEdField::Title)}, false, true},
        {text(kID_Artist), {new TextListener(InfoEdField::Artist)}, false, true},
        {text(kID_AlbumArtist), {new TextListener(InfoEdField::AlbumArtist)}, false, true},
        {text(kID_Album), {new TextListener(InfoEdField::Album)}, false, true},
        {text(kID_TrackNumber), {new NumberListener(InfoEdField::TrackNumber)}, false, true},
        {text(kID_TotalTracks), {new NumberListener(InfoEdField::TotalTracks)}, false, true},
        {text(kID_DiscNumber), {new NumberListener(InfoEdField::DiscNumber)}, false, true},
        {text(kID_TotalDiscs), {new NumberListener(InfoEdField::TotalDiscs)}, false, true},
        {text(kID_Genre), {new TextListener(InfoEdField::Genre)}, false, true},
        {text(kID_Location), {new TextListener(InfoEdField::Location)}, false, true},
        {text(kID_RecDateYear), {new RecDateTimeListener(false, 0)}},
        {text(kID_RecDateMonth), {new RecDateTimeListener(false, 1)}},
        {text(kID_RecDateDay), {new RecDateTimeListener(false, 2)}},
        {text(kID_RecTimeHour), {new RecDateTimeListener(true, 0)}},
        {text(kID_RecTimeMin), {new RecDateTimeListener(true, 1)}},
        {text(kID_RecTimeSec), {new RecDateTimeListener(true, 2)}},
        {Choice(kID_FadeInType, {"FadeInOff", "FadeInType1", "FadeInType2"}, 0, true), {new IndexListener(InfoEdField::FadeInType)}, false, true},
        {Choice(kID_FadeOutType, {"FadeOutOff", "FadeOutType1", "FadeOutType2"}, 0, true), {new IndexListener(InfoEdField::FadeOutType)}, false, true},
        {seconds(kID_FadeInTimeSec), {new FloatListener(InfoEdField::FadeInTime)}, false, true},
        {seconds(kID_FadeOutTimeSec), {new FloatListener(InfoEdField::FadeOutTime)}, false, true},
        {onOff(kID_FadeInCheckBoxState), {}},
        {onOff(kID_FadeOutCheckBoxState), {}},
        {{kID_GaindB, ParameterDescriptor::TYPE_FLOAT, -60.0f, 60.0f, 0.0f, {}, true}, {new FloatListener(InfoEdField::Gain)}, false, true},
        {onOff(kID_GaindBCheckBoxState), {}},
        {text(kID_Balance), {new InfoEdBalanceListener}, false, true},
        {onOff(kID_BalanceCheckBoxState), {}},
        {onOff(kID_DCCut), {new SwitchListener(InfoEdField::DCCut)}, false, true},
        {onOff(kID_DCCutCheckBoxState), {}},
        {Choice(kID_PhonoEQType, phono), {new PhonoEQTypeFieldListener, new InfoEdPhonoEQTypeListener}, false, true},
        {onOff(kID_PhonoEQTypeCheckBoxState), {}},
        {onOff(kID_InvertPhase), {new SwitchListener(InfoEdField::InvertPhase), new InfoEdInvertPhaseListener}, false, true},
        {onOff(kID_InvertPhaseCheckBoxState), {}},
        {Text(kID_FilePath), {new ReadOnlyListener}},
        {Text(kID_FilePhonoEQType), {new ReadOnlyListener}},
        {OnOff(kID_FilePhonoEQTypeVisible, true), {}},
    };
    for (const Row& r : rows) {
        THParameter* parameter =
            r.row.type == ParameterDescriptor::TYPE_STRINGLIST
                ? new THParameter(r.row.address, r.row.choices, r.row.min, r.row.max, r.row.value)
                : new THParameter(r.row.address, r.row.type, r.row.min, r.row.max, r.row.value);
        parameter->alwaysNotify = r.row.alwaysNotify;
        if (r.nfc)
            parameter->descriptor = manager->textDescriptor;
        // The parameter takes over the listeners and gets them before it is registered, so whoever
        // finds it through the manager finds it complete.
        for (ParameterBase::Listener* listener : r.listeners)
            parameter->RetainListener(listener);
        manager->RegistParameter(parameter);
        if (r.field) {
            const std::lock_guard<std::mutex> guard(g_state.mutex);
            // The cast is not checked at run time. A row may be marked as a field only if its
            // first listener derives from MetaDataListenerBase; otherwise the behaviour is
            // undefined.
            g_metaDataListenerMap[r.row.address] = static_cast<MetaDataListenerBase*>(r.listeners.front());
        }
    }
    const std::lock_guard<std::mutex> guard(g_state.mutex);
    // Fade time and fade type point to the same box, so nine fields share seven boxes. A field
    // that is to be applied only when ticked needs an entry here besides its row above.
    g_checkBoxMap = {{kID_FadeInTimeSec, kID_FadeInCheckBoxState},   {kID_FadeInType, kID_FadeInCheckBoxState},
                     {kID_FadeOutTimeSec, kID_FadeOutCheckBoxState}, {kID_FadeOutType, kID_FadeOutCheckBoxState},
                     {kID_GaindB, kID_GaindBCheckBoxState},          {kID_Balance, kID_BalanceCheckBoxState},
                     {kID_DCCut, kID_DCCutCheckBoxState},            {kID_PhonoEQType, kID_PhonoEQTypeCheckBoxState},
                     {kID_InvertPhase, kID_InvertPhaseCheckBoxState}};
}
