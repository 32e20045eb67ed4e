/*
 * Divides a recording into songs and shows them as blocks along the time axis. The songs are kept
 * sorted by position and end with a sentinel, a Song made without a title whose position is the
 * end of the last real song; a song lasts until the next one starts. Edits change positions first,
 * then bring durations and pixel bounds up to date, and then tell the listeners and recompute
 * canJoin. A mouse drag runs through beginDrag(), dragTo() and endDrag(), with DragInfo working
 * from the values saved at the press. The owner panel supplies length and zoom and may be null.
 */
#include "gui/controls/SongListBar.h"

#include <algorithm>
#include <limits>

#include "VelnaDocument.h"
#include "gui/controls/TimeScaleBar.h"

namespace Velna {

const char* const SongListBar::sSongBasename = "Song";

namespace {
constexpr int kDsdRate = 2822400;
// Widths of the zones at a block's two ends in which a press starts a drag. The title is inset by
// 11 pixels on both sides and so stays clear of them.
constexpr int kLeftGrip = 10;
constexpr int kRightGrip = 11;
constexpr int kTitleInset = 11;
constexpr int kTitleHeight = 18;
constexpr int64_t kMostLeft = -100;
// Digits read as a number; longer runs are taken as text (they cannot be counted on).
constexpr int kMaxNumberDigits = 9;

// Pixel positions of a long recording at high zoom can exceed an int. Limiting to half the range
// leaves room for adding two results, such as x and width, without overflow.
int toInt(int64_t v) {
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}
bool allDigits(const juce::String& s) { return s.isNotEmpty() && s.containsOnly("0123456789"); }
}  // namespace

// ---- the rules --------------------------------------------------------------------------------

juce::String SongListBar::createSplitName(const juce::String& previous, const juce::StringArray& existing) {
    const juce::String base(sSongBasename);
    // Nothing to count on from, as for the first song of a recording.
    if (previous.isEmpty()) return base + " 01";
    if (previous.startsWith(base)) {
        const juce::String rest = previous.substring(base.length()).trim();
        // "Songbird" is not a numbered song: it is named by the general rule below.
        if (allDigits(rest) && rest.length() <= kMaxNumberDigits) {
            // "Song 01" gives "Song 02", or "Song 03" if that is taken. The loop ends because the
            // list of names is finite, and nine digits at most leave plenty of room in an int64_t.
            for (int64_t n = rest.getLargeIntValue() + 1;; ++n) {
                const juce::String name = base + juce::String::formatted(" %02lld", (long long)n);
                if (!existing.contains(name)) return name;
            }
        }
    }
    // The general rule appends or raises a number after the last dot: "Ballad" becomes "Ballad.1"
    // and "Ballad.2" becomes "Ballad.3". "Song" with nothing after it also ends up here and gives
    // "Song.1".
    juce::String stem = previous;
    int64_t n = 0;
    const int dot = previous.lastIndexOfChar('.');
    if (dot >= 0) {
        stem = previous.substring(0, dot);
        const juce::String number = previous.substring(dot + 1);
        if (allDigits(number) && number.length() <= kMaxNumberDigits) n = number.getLargeIntValue();
    }
    for (++n;; ++n) {
        const juce::String name = stem + "." + juce::String(n);
        if (!existing.contains(name)) return name;
    }
}

// True for two or more selected songs that stand side by side. {no, yes, yes, no} can be joined;
// {yes, no, yes} fails at the third entry because a gap came before it, and a single selected song
// fails on the count.
bool SongListBar::computeCanJoin(const std::vector<bool>& selected) {
    int count = 0;
    bool gapAfterSelection = false;
    for (bool s : selected) {
        if (s) {
            if (gapAfterSelection) return false;
            ++count;
        } else if (count > 0) {
            gapAfterSelection = true;
        }
    }
    return count > 1;
}

// ---- the bar --------------------------------------------------------------------------------

SongListBar::SongListBar(Owner* owner) : ownerPanel(owner) { setOpaque(true); }

SongListBar::~SongListBar() {
    listeners.clear();
    songs.clear();
}

void SongListBar::removeListener(Listener* l) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

// Without an owner, or with a negative length from it, the recording counts as empty.
int64_t SongListBar::soundLength() const { return ownerPanel ? std::max<int64_t>(ownerPanel->getSoundLength(), 0) : 0; }

SongListBar::Song* SongListBar::getEntry(int index) const {
    return index >= 0 && index < int(songs.size()) ? songs[size_t(index)].get() : nullptr;
}

int SongListBar::indexOf(const Song* s) const {
    for (size_t i = 0; i < songs.size(); ++i)
        if (songs[i].get() == s) return int(i);
    return -1;
}

// The pointers stay owned by the bar and are dangling once clear() or join() has removed their
// song.
SongListBar::SongList SongListBar::getSongList() const {
    SongList list;
    for (auto& s : songs) list.push_back(s.get());
    return list;
}

// Appends at the end, even behind the sentinel, so the caller has to sort() unless the order is
// already right. A null title makes a sentinel.
SongListBar::Song* SongListBar::makeSong(const juce::String* title, const juce::String& artist, int64_t position) {
    songs.push_back(std::make_unique<Song>(*this, title, artist, position));
    Song* s = songs.back().get();
    addAndMakeVisible(s);
    return s;
}

void SongListBar::clear() {
    for (auto& s : songs) removeChildComponent(s.get());
    songs.clear();
    canJoin = false;
}

void SongListBar::notifySongListChanged() {
    const SongList list = getSongList();
    // The loop runs over a copy, so a listener may add or remove itself during the call. The song
    // list handed out lives only until this method returns.
    const auto told = listeners;
    for (Listener* l : told) l->songListChanged(&list);
}

void SongListBar::notifyPlayBackRange(int64_t begin, int64_t end) {
    const auto told = listeners;
    for (Listener* l : told) l->playBackRangeChanged(begin, end);
}

void SongListBar::requestUndoPoint() {
    if (ownerPanel) ownerPanel->makeUndoPoint();
}

void SongListBar::updateCanJoin() {
    std::vector<bool> selected;
    // The sentinel is left out; it is not a song that could be joined.
    for (auto& s : songs)
        if (!s->isSentinel()) selected.push_back(s->selected);
    canJoin = computeCanJoin(selected);
}

void SongListBar::setSelected(int index, bool selected) {
    if (Song* s = getEntry(index)) {
        s->setSelectedState(selected);
    }
    updateCanJoin();
}

void SongListBar::setInitialSong() {
    // Sentinel first, at the end of the sound; split(0) then adds the one song in front of it,
    // which gets the name "Song 01".
    makeSong(nullptr, {}, soundLength());
    split(0);
}

void SongListBar::setDocSongList(const std::vector<std::unique_ptr<VelnaDocumentData::Song>>& docSongs) {
    clear();
    for (size_t i = 0; i < docSongs.size(); ++i) {
        const auto& d = *docSongs[i];
        // The last entry of the document's list is the end mark: only its position is used and it
        // becomes the sentinel. An empty list leaves a lone sentinel at 0, made by checkSentinel()
        // during sort().
        if (i + 1 == docSongs.size())
            makeSong(nullptr, {}, d.position);
        else
            makeSong(&d.name, d.artist, d.position);
    }
    sort();
    relocateSongs();
    updateCanJoin();
    if (ownerPanel) ownerPanel->repaintPanel();
}

// Needs the songs in order. The sentinel gets what lies behind the last song: starts at 0 and 300
// with the sentinel at 500 and a length of 600 give durations of 300, 200 and 100.
void SongListBar::recomputeDurations() {
    for (size_t i = 0; i < songs.size(); ++i) {
        Song& s = *songs[i];
        s.duration = (i + 1 < songs.size() ? songs[i + 1]->position : soundLength()) - s.position;
    }
}

// Restores the rule that the list is never empty and ends with a sentinel, moving a misplaced one
// to the end or making a new one.
void SongListBar::checkSentinel() {
    if (songs.empty()) {
        makeSong(nullptr, {}, 0);
        return;
    }
    if (songs.back()->isSentinel()) return;
    std::unique_ptr<Song> sentinel;
    for (auto it = songs.begin(); it != songs.end(); ++it) {
        if ((*it)->isSentinel()) {
            sentinel = std::move(*it);
            songs.erase(it);
            break;
        }
    }
    // At least one song is left here, because the last entry was found not to be a sentinel. The
    // new end is read from its stored duration.
    const int64_t end = songs.back()->position + songs.back()->duration;
    if (!sentinel) {
        sentinel = std::make_unique<Song>(*this, nullptr, juce::String(), end);
        addAndMakeVisible(sentinel.get());
    }
    sentinel->position = end;
    songs.push_back(std::move(sentinel));
    notifySongListChanged();
    updateCanJoin();
}

void SongListBar::sort() {
    std::stable_sort(songs.begin(), songs.end(), [](const std::unique_ptr<Song>& a, const std::unique_ptr<Song>& b) {
        // The sentinel goes last whatever its position. Songs with equal positions keep their
        // order, so one just appended lands behind the older one.
        return !a->isSentinel() && (b->isSentinel() || a->position < b->position);
    });
    checkSentinel();
    recomputeDurations();
}

// Both parts must last at least a second. With 100 samples to the second, a song from 0 to 300 can
// be split from 100 to 200. While recording, the end is still moving on, so the right part is not
// checked and p may lie past the sentinel.
bool SongListBar::canSplit(int64_t p, bool recording) const {
    if (songs.empty() || p < songs.front()->position) return false;
    if (!recording && p > songs.back()->position) return false;
    for (auto& s : songs) {
        if (s->position <= p && p <= s->position + s->duration) {
            if (p - s->position < oneSecond()) return false;
            return recording || s->position + s->duration - p >= oneSecond();
        }
    }
    return false;
}

void SongListBar::split(int64_t p) {
    const juce::String placeholder("---");
    Song* added = makeSong(&placeholder, {}, p);
    sort();
    const int index = indexOf(added);
    Song* before = index > 0 ? songs[size_t(index - 1)].get() : nullptr;
    juce::StringArray titles;
    for (auto& s : songs)
        if (!s->isSentinel()) titles.add(s->getTitle());
    // No label notification, since labelTextChanged() would tell the listeners and ask for an undo
    // point as if the user had typed the name.
    added->title->setText(createSplitName(before ? before->getTitle() : juce::String(), titles),
                          juce::dontSendNotification);
    added->artist = before ? before->artist : juce::String();
    relocateSongs();
    if (ownerPanel) ownerPanel->repaintPanel();
    notifySongListChanged();
    updateCanJoin();
}

// Keeps the first song of each run of neighbouring selected songs and deletes the rest. The
// survivor grows when sort() recomputes durations: songs at 0, 100 and 250 with the first two
// selected become one of 250 samples and the third unchanged.
void SongListBar::join() {
    bool inRun = false;
    for (auto it = songs.begin(); it != songs.end();) {
        Song& s = **it;
        if (s.isSentinel() || !s.selected) {
            inRun = false;
            ++it;
        } else if (inRun) {
            removeChildComponent(it->get());
            // erase() returns the following song, so the iterator must not be advanced here; inRun
            // stays set for it.
            it = songs.erase(it);
        } else {
            inRun = true;
            ++it;
        }
    }
    sort();
    relocateSongs();
    if (ownerPanel) ownerPanel->repaintPanel();
    notifySongListChanged();
    updateCanJoin();
}

bool SongListBar::isIncludedFirstSong(int64_t p) const {
    if (songs.empty()) return false;
    const Song& s = *songs.front();
    // Both ends are excluded, so a boundary moved to p always leaves the song with some length.
    return s.position < p && p < s.position + s.duration;
}

bool SongListBar::isIncludedLastSong(int64_t p) const {
    if (songs.empty()) return false;
    // The entry before the sentinel is the last real song.
    const Song& s = songs.size() > 1 ? *songs[songs.size() - 2] : *songs.front();
    return s.position < p && p < s.position + s.duration;
}

// Shared end of the two trimming methods. Durations must be right before pixels are worked out
// from them, and the undo point comes last, when the list is consistent and the listeners know it.
void SongListBar::afterBoundaryChange(int64_t begin, int64_t end) {
    recomputeDurations();
    relocateSongs();
    notifySongListChanged();
    updateCanJoin();
    notifyPlayBackRange(begin, end);
    requestUndoPoint();
}

// Can only move the start later, within the first song; a position outside it is ignored.
void SongListBar::setStartOfFirstSong(int64_t p) {
    if (songs.size() < 2 || !isIncludedFirstSong(p)) return;
    songs.front()->position = p;
    recomputeDurations();
    afterBoundaryChange(p, songs.back()->position);
}

void SongListBar::setEndOfLastSong(int64_t p) {
    // Likewise only moves the end earlier, within the last song. The sentinel's position is that
    // end.
    if (songs.size() < 2 || !isIncludedLastSong(p)) return;
    songs.back()->position = p;
    afterBoundaryChange(songs.front()->position, p);
}

SongListBar::ISong* SongListBar::getFirstSong() const { return songs.size() < 2 ? nullptr : songs.front().get(); }
SongListBar::ISong* SongListBar::getLastSong() const {
    return songs.size() < 2 ? nullptr : songs[songs.size() - 2].get();
}
int64_t SongListBar::getBeginSample() const { return songs.empty() ? 0 : songs.front()->position; }
int64_t SongListBar::getEndSample() const { return songs.empty() ? 0 : songs.back()->position; }

// Goes to the start of the song around p, or to the song before when p is exactly on a start. With
// backFromNearStart, less than a second after the start counts as on it. For songs at 0 and 300
// and 100 samples to the second, 350 gives 300 without the flag and 0 with it.
int64_t SongListBar::prevSongPos(int64_t p, bool backFromNearStart) const {
    if (songs.size() < 2) return 0;
    if (p < songs.front()->position) return songs.front()->position;
    for (size_t i = 0; i < songs.size(); ++i) {
        const Song& s = *songs[i];
        if (s.position == p || (backFromNearStart && s.position < p && p - s.position < oneSecond()))
            return i > 0 ? songs[i - 1]->position : songs.front()->position;
        if (s.position < p && p < s.position + s.duration) return s.position;
    }
    return p;
}

// Returns -1 inside the last real song, as no song follows. Behind it, in the sentinel's stretch,
// the result is the end of the sound; a position past everything comes back unchanged.
int64_t SongListBar::nextSongPos(int64_t p) const {
    if (songs.empty()) return p;
    if (p < songs.front()->position) return songs.front()->position;
    for (size_t i = 0; i < songs.size(); ++i) {
        const Song& s = *songs[i];
        if (s.position <= p && p < s.position + s.duration) {
            if (s.isSentinel()) return soundLength();
            if (i + 1 < songs.size() && songs[i + 1]->isSentinel()) return -1;
            return i + 1 < songs.size() ? songs[i + 1]->position : p;
        }
    }
    return p;
}

void SongListBar::soundLengthChanged(bool notify) {
    const int64_t length = soundLength();
    // Has to run before recomputeDurations(), as the old duration tells whether the end mark stood
    // at the end of the sound. With a length growing from 500 to 700, a sentinel at 500 moves
    // along to 700, while one trimmed to 400 stays there.
    for (auto& s : songs)
        if (s->isSentinel() && s->duration == 0) s->position = length;
    recomputeDurations();
    relocateSongs();
    if (notify) {
        notifySongListChanged();
        updateCanJoin();
    }
}

// While recording, neither the bar nor its songs receive the mouse, so no drag, selection or title
// edit can start.
void SongListBar::setRecMode(bool recording) { setInterceptsMouseClicks(!recording, !recording); }

bool SongListBar::isSongDragging() const {
    return std::any_of(songs.begin(), songs.end(), [](const auto& s) { return s->isDragging(); });
}

void SongListBar::relocateSongs() {
    const int64_t begin = ownerPanel ? ownerPanel->getTimeScaleBar().getBeginSample() : 0;
    // At least 1, because the value is divided by below.
    const int64_t spp = ownerPanel ? std::max(ownerPanel->getTimeScaleBar().getSamplesPerPixel(), 1) : 1;
    for (auto& s : songs) {
        const int64_t x = (s->position - begin) / spp;
        const int64_t right = (s->position + s->duration - begin) / spp;
        s->cachedX = x;
        // The width is the difference of the two rounded edges, so neighbours meet without gap or
        // overlap. A song from 90 to 210 at 100 samples per pixel has edges 0 and 2 and a width of
        // 2, where 120 / 100 would give 1.
        s->cachedWidth = right - x;
        // The component starts no further left than -100, keeping its bounds small when the song
        // is scrolled far out, while cachedX keeps the true start. With x at -5000 and the right
        // edge at 300, the component sits at -100 and is 400 wide.
        const int64_t left = std::max(x, kMostLeft);
        s->placeComponent(left, right - left);
    }
    repaint();
}

void SongListBar::deselectOthers(Song* keep) {
    for (auto& s : songs)
        if (s.get() != keep && s->selected) s->setSelectedState(false);
    repaint();
}

void SongListBar::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xFF565656)); }

void SongListBar::resized() {
    recomputeDurations();
    relocateSongs();
}

// ---- one song ---------------------------------------------------------------------------------

SongListBar::Song::Title::Title(Song& s) : juce::Label({}, {}), song(s) {
    setFont(juce::Font(12.0f, juce::Font::plain));
    setJustificationType(juce::Justification::centredLeft);
    // The label's own click-to-edit is off: titleClicked() has to select the song before it opens
    // the editor.
    setEditable(false, false, false);
    setColour(juce::Label::textColourId, juce::Colour(0xFF3C3C3C));
    setColour(juce::Label::textWhenEditingColourId, juce::Colour(0xFF000000));
    setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    setColour(juce::Label::outlineWhenEditingColourId, juce::Colour(0xFF303050));
}

void SongListBar::Song::Title::mouseDown(const juce::MouseEvent&) { song.titleClicked(); }

SongListBar::Song::Song(SongListBar& b, const juce::String* t, const juce::String& a, int64_t p)
    : bar(b), artist(a), position(p) {
    // A sentinel has no title component, so every use of the title has to allow for null.
    if (t != nullptr) {
        title = std::make_unique<Title>(*this);
        title->setText(*t, juce::dontSendNotification);
        title->addListener(this);
        addAndMakeVisible(title.get());
    }
}

SongListBar::Song::~Song() {
    if (title) title->removeListener(this);
}

juce::String SongListBar::Song::getTitle() const { return title ? title->getText() : juce::String(); }

juce::Rectangle<int> SongListBar::Song::getSongBounds() const {
    return {toInt(cachedX), getY(), toInt(cachedWidth), getHeight()};
}

void SongListBar::Song::placeComponent(int64_t x, int64_t width) {
    // A song that ends left of the cut-off gives a negative width, which becomes 0 here.
    setBounds(toInt(x), 0, toInt(std::max<int64_t>(width, 0)), bar.getHeight());
    resizeTitle();
}

void SongListBar::Song::resizeTitle() {
    if (!title) return;
    const int64_t compX = getX();
    // Once the song's start is scrolled out, the title stops at the bar's left edge and stays
    // readable. With cachedX at -300 and a width of 500 it begins at 0 and has up to 189 pixels;
    // in a component placed at -100 that is local x 100.
    const int64_t titleBarX = cachedX < -kTitleInset ? 0 : cachedX + kTitleInset;
    int64_t width;
    if (title->isBeingEdited()) {
        // The editor gets the whole block between the grips instead of just the text's width, so
        // there is room to type.
        width = cachedWidth - 2 * kTitleInset;
    } else {
        const int64_t textWidth = title->getFont().getStringWidth(title->getText()) + 10;
        width = std::min(textWidth, cachedX + cachedWidth - kTitleInset - titleBarX);
    }
    title->setBounds(toInt(titleBarX - compX), (getHeight() - kTitleHeight) / 2, toInt(std::max<int64_t>(width, 0)),
                     kTitleHeight);
}

void SongListBar::Song::paint(juce::Graphics& g) {
    if (isSentinel()) {
        g.fillAll(juce::Colour(0xFF565656));
        return;
    }
    g.fillAll(juce::Colour(selected ? 0xFF487D99 : 0xFFE6E6E6));
    // Zero or negative: for a block cut off at the left, the start line and the left grip dots
    // fall outside the component.
    const float left = float(cachedX - getX());
    g.setColour(juce::Colour(0xFFBFBFBF));
    g.fillRect(left, 0.0f, 1.0f, float(getHeight()));
    g.setColour(juce::Colour(selected ? 0xFFE6E6E6 : 0xFF3C3C3C));
    for (float y : {2.5f, 8.5f, 14.5f}) {
        g.fillRect(left + 5.0f, y, 3.5f, 3.5f);
        g.fillRect(float(getWidth()) - 8.5f, y, 3.5f, 3.5f);
    }
}

void SongListBar::Song::setSelectedState(bool on) {
    selected = on;
    if (title) {
        title->setColour(juce::Label::textColourId, juce::Colour(on ? 0xFFE6E6E6 : 0xFF3C3C3C));
        title->setColour(juce::Label::textWhenEditingColourId, juce::Colour(on ? 0xFFEEEEEE : 0xFF000000));
    }
    repaint();
}

void SongListBar::Song::select(bool keepOthers) {
    // A click normally toggles the song. The first one after an edit selects it in any case, as
    // the song was selected for that edit and a toggle would switch it off.
    setSelectedState(selectOnNextClick ? true : !selected);
    selectOnNextClick = false;
    if (!keepOthers) bar.deselectOthers(this);
    bar.updateCanJoin();
}

void SongListBar::Song::titleClicked() {
    if (title == nullptr || title->isBeingEdited()) return;
    setSelectedState(true);
    selectOnNextClick = false;
    const auto mods = juce::ModifierKeys::currentModifiers;
    // A click without modifiers leaves just this song selected; with one, the others keep their
    // state.
    if (!(mods.isShiftDown() || mods.isCommandDown() || mods.isCtrlDown())) bar.deselectOthers(this);
    bar.updateCanJoin();
    title->showEditor();
    resizeTitle();
}

// Sorts out which two neighbours share the dragged boundary. The right edge of one song and the
// left edge of the next give the same pair. Mode 1 is the start of the first song and mode 2 the
// end of the last; these also change the playback range, while an inner boundary (0) does not.
bool SongListBar::Song::beginDrag(bool leftEdge) {
    if (isSentinel()) return false;
    const int index = bar.indexOf(this);
    if (index < 0) return false;
    Song* previous = nullptr;
    Song* next = nullptr;
    if (leftEdge) {
        previous = bar.getEntry(index - 1);
        next = this;
        dragMode = index == 0 ? 1 : 0;
    } else {
        previous = this;
        next = bar.getEntry(index + 1);
        dragMode = next != nullptr && next->isSentinel() ? 2 : 0;
    }
    drag = std::make_unique<DragInfo>(previous, next, bar.soundLength());
    dragMoved = false;
    return true;
}

void SongListBar::Song::dragTo(int dx) {
    if (!drag || dx == 0) return;
    // dx is the whole distance since the press, and DragInfo applies it to its saved values, so
    // repeated calls do not add up.
    drag->drag(dx);
    dragMoved = true;
    bar.notifySongListChanged();
    bar.updateCanJoin();
    if (dragMode == 2)
        bar.notifyPlayBackRange(bar.getBeginSample(), position + duration);
    else if (dragMode == 1)
        bar.notifyPlayBackRange(position, bar.getEndSample());
}

void SongListBar::Song::endDrag() {
    if (!drag) return;
    drag.reset();
    const bool moved = dragMoved;
    dragMoved = false;
    const int mode = dragMode;
    dragMode = 0;
    // A press on a grip without movement has changed nothing, so neither the listeners nor the
    // undo history hear of it.
    if (!moved) return;
    // The drag moved blocks by pixels; this brings them back in line with the sample positions.
    bar.recomputeDurations();
    bar.relocateSongs();
    bar.notifySongListChanged();
    bar.updateCanJoin();
    if (mode == 2)
        bar.notifyPlayBackRange(bar.getBeginSample(), position + duration);
    else if (mode == 1)
        bar.notifyPlayBackRange(position, bar.getEndSample());
    // Asked for once per drag, not at each step.
    bar.requestUndoPoint();
}

// Saves both neighbours as they are at the press. Either may be null: the first song has no
// previous one.
SongListBar::Song::DragInfo::DragInfo(Song* p, Song* n, int64_t length) : previous(p), next(n), soundLength(length) {
    if (previous) {
        previousDuration = previous->duration;
        previousWidth = previous->cachedWidth;
        previousComponentWidth = previous->getWidth();
    }
    if (next) {
        nextPosition = next->position;
        nextDuration = next->duration;
        nextX = next->cachedX;
        nextWidth = next->cachedWidth;
        nextComponentX = next->getX();
        nextComponentWidth = next->getWidth();
    }
}

void SongListBar::Song::DragInfo::drag(int dxIn) {
    if (dxIn == 0) return;
    SongListBar& bar = (previous ? previous : next)->bar;
    const int64_t oneSecond = bar.oneSecond();
    const int64_t spp = bar.ownerPanel ? std::max(bar.ownerPanel->getTimeScaleBar().getSamplesPerPixel(), 1) : 1;
    int64_t dx = dxIn;
    // Pixel limits first: neither neighbour gets narrower than kMinSongPixels, except the
    // sentinel, which may shrink to nothing so that the last song can reach the end of the sound.
    if (previous) dx = std::max<int64_t>(dx, kMinSongPixels - previousWidth);
    if (next && dx > nextWidth - kMinSongPixels) dx = next->isSentinel() ? std::min(dx, nextWidth) : nextWidth - kMinSongPixels;
    int64_t delta = dx * spp;
    // Rounds down to a multiple of 8 samples, for negative values too: 13 becomes 8 and -13
    // becomes -16. The plain remainder of -13 would be -5, hence the added 8.
    if (bar.sampleRate >= kDsdRate) delta -= ((delta % 8) + 8) % 8;
    if (previous) {
        delta = std::max(delta, -previousDuration);
        // The previous song keeps at least a second: with 100 samples to the second and a duration
        // of 300, a delta of -250 becomes -200. The pixel distance is then worked out again to
        // match.
        if (previousDuration + delta < oneSecond) {
            delta = oneSecond - previousDuration;
            dx = delta / spp;
        }
    }
    if (next) {
        delta = std::max(delta, -nextPosition);
        // The same limit for the song on the right: a duration of 150 and a delta of 80 would
        // leave 70, so delta becomes 50.
        if (nextDuration - delta < oneSecond && !next->isSentinel()) delta = nextDuration - oneSecond;
        // With a song already shorter than a second (a take of a few samples) the two limits
        // disagree: the boundary still never passes the take's start or either neighbour's
        // other end.
        delta = std::clamp<int64_t>(delta, std::max(-nextPosition, previous ? -previousDuration : -nextPosition),
                                    std::max<int64_t>(nextDuration, 0));
    }
    if (previous) {
        previous->duration = std::min(previousDuration + delta, soundLength);
        previous->cachedWidth = previousWidth + dx;
        previous->setSize(toInt(std::max<int64_t>(previousComponentWidth + dx, 0)), previous->getHeight());
    }
    if (next) {
        // Start and duration change by the same delta in opposite directions, so the end of this
        // song stays put, on screen as well.
        next->position = nextPosition + delta;
        next->duration = nextDuration - delta;
        next->cachedX = nextX + dx;
        next->cachedWidth = nextWidth - dx;
        next->setBounds(toInt(nextComponentX + dx), next->getY(),
                        toInt(std::max<int64_t>(nextComponentWidth - dx, 0)), next->getHeight());
    }
}

void SongListBar::Song::mouseDown(const juce::MouseEvent& e) {
    const int x = e.getPosition().x;
    const int64_t leftLocal = cachedX - getX();
    // The grip is measured from the song's true start, so one scrolled out of the component cannot
    // be caught. In a block too narrow for both grips the left one wins, being tested first.
    if (!isSentinel() && x >= leftLocal && x < leftLocal + kLeftGrip) {
        beginDrag(true);
        return;
    }
    if (!isSentinel() && x >= getWidth() - kRightGrip) {
        beginDrag(false);
        return;
    }
    if (isSentinel()) return;
    const auto mods = e.mods;
    select(mods.isShiftDown() || mods.isCommandDown() || mods.isCtrlDown());
}

void SongListBar::Song::mouseDrag(const juce::MouseEvent& e) {
    // Without a drag begun at a grip, moving the mouse over a song does nothing.
    if (drag) dragTo(e.getDistanceFromDragStartX());
}

void SongListBar::Song::mouseUp(const juce::MouseEvent&) { endDrag(); }

void SongListBar::Song::labelTextChanged(juce::Label*) {
    // The new text may be longer or shorter than the old one, and the label is as wide as its
    // text.
    resizeTitle();
    bar.notifySongListChanged();
    bar.updateCanJoin();
    bar.requestUndoPoint();
}

void SongListBar::Song::editorShown(juce::Label*, juce::TextEditor&) { resizeTitle(); }

void SongListBar::Song::editorHidden(juce::Label*, juce::TextEditor&) {
    resizeTitle();
    // Makes the next click in select() select this song instead of toggling it off.
    selectOnNextClick = true;
}

}  // namespace Velna
