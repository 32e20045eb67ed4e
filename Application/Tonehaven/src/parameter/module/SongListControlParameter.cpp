/*
 * Connects the "SongListControl/" parameters to the playlist tables: a changed parameter runs its
 * listener, which selects, searches, sorts or edits the chosen list and writes the visible rows
 * back as text into numbered line parameters. Listeners also drive one another through parameter
 * writes: choosing a list ends in setupForSongs, whose write of NumOfSong creates missing lines
 * and fills the window. The selection is kept as record IDs, not row numbers, so scrolling and
 * sorting leave it intact. It is shared static state under one mutex; work on tables and
 * parameters uses copies taken under that lock. setup registers the parameters, and without hooks
 * no list is found.
 */
#include "SongListControlParameter.h"

#include <Poco/Exception.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>
#include <thread>
#include <utility>

#include "HandlerSlot.h"
#include "ModuleSetup.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"

const std::string SongListControlParameter::kID_IsDiskPlayList = "SongListControl/IsDiskPlayList";
const std::string SongListControlParameter::kID_SelectedSongList = "SongListControl/SelectedSongList";
const std::string SongListControlParameter::kID_SelectedDiskPlayList = "SongListControl/SelectedDiskPlayList";
const std::string SongListControlParameter::kID_SearchKeyword = "SongListControl/SearchKeyword";
const std::string SongListControlParameter::idBaseStr = "SongListControl";
const std::string SongListControlParameter::idSongListLineStr = "SongListLine";
const std::string SongListControlParameter::idDiskPlayListLineStr = "DiskPlayListLine";
const std::string SongListControlParameter::idSongLineStr = "SongLine";

std::set<Poco::UInt64> SongListControlParameter::selectedRecordIDs;
// Tells MoveSelectedSong how a row number maps to a play order: 0 counts from the top, 2 refuses
// the move, and another value counts from the bottom. SortByListener stores it after a successful
// sort.
int SongListControlParameter::lastSort = 2;
bool SongListControlParameter::canCombine = false;
bool SongListControlParameter::canChannelLink = false;
// -1 equals no list index, so the first list chosen opens at its top instead of keeping an older
// scroll position.
int SongListControlParameter::SelectedSongListListener::recentSelectedSongList = -1;

using SongListSLCP = SongListControlParameter;
using Record = TonehavenPlaylistRecord;

namespace {

// The module's one lock. It guards the static state and is held only for short steps that
// neither write a parameter nor read a table, so it can never be part of a lock cycle.
std::mutex& stateMutex()
{
    // A function-local static is built on first use and its initialisation is thread-safe, so the
    // lock is usable however early a caller arrives.
    static std::mutex m;
    return m;
}
using Guard = std::lock_guard<std::mutex>;

// Held while a refresh reads the selection for its lines and writes them, so that refreshes on
// different threads (the job thread after a selection change, the message thread after the
// library changed) write their lines in the order they read the selection: a refresh that read
// it before a change can no longer write its lines over those of the refresh that follows the
// change. Taken before stateMutex; the line parameters' listeners only queue messages.
std::mutex& lineMutex()
{
    static std::mutex m;
    return m;
}

// State besides the public members, all under stateMutex.
struct SongListState {
    // Raised by setupForSongs around its own write of LineOffset, together with the id of the
    // writing thread. LineOffsetListener skips its refresh on that thread alone, so a scroll made
    // on another thread at the same moment is still shown.
    bool skipSetupSongs = false;
    std::thread::id skipSetupSongsThread;
    // Created line parameters: SongListLine, DiskPlayListLine and SongLine 0 .. n - 1.
    int listLines[2] = {0, 0};
    // A high-water mark: it grows when a larger window needs more lines and does not shrink with a
    // smaller one. Surplus lines stay registered and are reused when the window grows again.
    int songLines = 0;
    // Raised by every change of the selection, so that flags computed for an older selection
    // are not stored over a newer one.
    std::uint64_t selectionGeneration = 0;
};
SongListState& songListState()
{
    static SongListState s;
    return s;
}

// The hooks object is not owned here; setHooks swaps the pointer and returns the previous one. The
// release in the exchange pairs with the acquire in the load, so a thread that sees the new
// pointer also sees the object behind it fully built.
std::atomic<SongListSLCP::Hooks*>& hooksPointer()
{
    static std::atomic<SongListSLCP::Hooks*> p{nullptr};
    return p;
}
SongListSLCP::Hooks* songListHooks() { return hooksPointer().load(std::memory_order_acquire); }

HandlerSlot<SongListSLCP::RefreshObserver>& observerSlot()
{
    static HandlerSlot<SongListSLCP::RefreshObserver> s;
    return s;
}
// Called first thing in the refreshes that report themselves, before a list is looked up, so the
// observer hears of a refresh even if it then finds nothing to write. The refresh overloads that
// take arguments do not report.
void observe(SongListSLCP::Refresh what) { observerSlot().call(what); }

// Returns the fallback when the parameter is not registered or does not hold an integer, so
// callers need no check of their own. A caller for which 0 is a real value must pass another
// fallback, as selectedSongList does with -1.
int SongListReadInt(const std::string& address, int fallback = 0)
{
    if (const THParameter* p = THParameterManager::find(address)) {
        const ParameterValue v = p->GetValue();
        if (v.tag == ParameterValue::VALUE_INTEGER)
            return v.intValue;
    }
    return fallback;
}

// A missing parameter is passed over silently. Since a write can run listeners that take
// stateMutex, and std::mutex is not recursive, the caller must not hold that lock here.
void SongListWriteInt(const std::string& address, int value)
{
    if (THParameter* p = THParameterManager::find(address))
        p->SetValue(ParameterValue(value));
}

void WriteText(const std::string& address, const std::string& text)
{
    if (THParameter* p = THParameterManager::find(address))
        p->SetValue(ParameterValue(text.c_str()));
}

void LogReadFailure(const Poco::Exception& e)
{
    juce::Logger::writeToLog("Song list: a playlist cannot be read: " + juce::String::fromUTF8(e.displayText().c_str()));
}

// Reads at most count rows of the view from song number offset on; false when the table cannot
// be read.
bool ReadPage(TonehavenPlaylist& list, std::vector<Record>& rows, int count, int offset)
{
    // An empty request is a success with no rows, so callers that need a row must test
    // rows.empty() as well as the result. The check also keeps a negative offset from turning into
    // a huge unsigned one.
    if (count <= 0 || offset < 0)
        return true;
    try {
        list.ReadRecords(&rows, Poco::UInt64(count), Poco::UInt64(offset));
        return true;
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return false;
    }
}

int SearchCount(TonehavenPlaylist& list)
{
    try {
        const Poco::UInt64 n = list.GetNumSearchResults();
        // Song counts travel through int parameters, so a larger count is held at INT_MAX instead
        // of wrapping to a negative number.
        return n > Poco::UInt64(INT_MAX) ? INT_MAX : int(n);
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return 0;
    }
}

// Reads a decimal integer as the interface's texts are read: leading blanks skipped, an
// optional sign, then digits; a text that does not start with a number is 0. Values beyond the
// int range stay beyond every song number.
long long ParseSongNumber(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    // Once the value passes LLONG_MAX / 100, further digits are consumed but not added. The
    // multiplication by 10 therefore cannot overflow, and the result is still far above the int
    // range. "12abc" gives 12, and "-3" gives -3, which the caller drops as outside the view.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (value <= LLONG_MAX / 100)
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The minimum of the requested number of lines and what can ever show a list entry.
int LineCap(int wanted, int entries)
{
    // Computed in long long because entries can be INT_MAX. With 10 entries and 40 lines wanted,
    // the result is 40 or 10 + kMaxLinesBeyondList, whichever is smaller; a negative request gives
    // 0.
    const long long cap = (long long)std::max(entries, 0) + SongListSLCP::kMaxLinesBeyondList;
    return int(std::min<long long>(std::max(wanted, 0), cap));
}

// Creates SongLine parameters up to (not including) n.
void EnsureSongLines(int n)
{
    int from = 0;
    {
        Guard guard(stateMutex());
        from = songListState().songLines;
        if (n <= from)
            return;
        // The numbers from .. n - 1 are claimed under the lock before the parameters exist. Two
        // threads that ask at once thus create different lines, and the creation itself runs
        // without the lock.
        songListState().songLines = n;
    }
    for (int i = from; i < n; ++i)
        SongListSLCP::createSongLineParameter(i);
}

int CreatedSongLines()
{
    Guard guard(stateMutex());
    return songListState().songLines;
}

// LineOffset's maximum: NumOfSong - WindowSize, or 0 when the window holds every song.
void SetLineOffsetMaximum(int numOfSongs, int windowSize)
{
    // With 100 songs and a window of 20 the maximum is 80, so the last page shows songs 80 to 99.
    const int top = windowSize < numOfSongs ? numOfSongs - windowSize : 0;
    if (THParameter* offset = THParameterManager::find(SongListSLCP::kID_LineOffset)) {
        const ParameterValue max = offset->GetMaxValue();
        if (max.tag != ParameterValue::VALUE_INTEGER || max.intValue != top)
            offset->SetMaxValue(ParameterValue(top));
    }
}

// Finds the sort parameter that belongs to a table's sort column, so that a newly chosen list can
// show the order it already has. A column outside the listed ones is shown as play order.
const char* SortParameterOf(int sortFieldIndex)
{
    switch (sortFieldIndex) {
    case TonehavenPlaylist::kPlayOrderColumn: return "SongListControl/SortByPlayOrder";
    case TonehavenPlaylist::kFileFormatColumn: return "SongListControl/SortByFormat";
    case TonehavenPlaylist::kTotalTimeColumn: return "SongListControl/SortByTime";
    case TonehavenPlaylist::kInternalSortTitleColumn: return "SongListControl/SortByTitle";
    case TonehavenPlaylist::kInternalSortArtistColumn: return "SongListControl/SortByArtist";
    case TonehavenPlaylist::kInternalSortAlbumColumn: return "SongListControl/SortByAlbum";
    case TonehavenPlaylist::kGenreColumn: return "SongListControl/SortByGenre";
    default: return "SongListControl/SortByPlayOrder";
    }
}

}  // namespace

// ---- addresses ----

std::string SongListSLCP::kID_SongListLine(int n) { return idBaseStr + "/" + idSongListLineStr + std::to_string(n); }
std::string SongListSLCP::kID_DiskPlayListLine(int n) { return idBaseStr + "/" + idDiskPlayListLineStr + std::to_string(n); }
std::string SongListSLCP::kID_SongLine(int n) { return idBaseStr + "/" + idSongLineStr + std::to_string(n); }

SongListSLCP::Hooks* SongListSLCP::setHooks(Hooks* h) { return hooksPointer().exchange(h, std::memory_order_acq_rel); }
SongListSLCP::Hooks* SongListSLCP::getHooks() { return songListHooks(); }

SongListSLCP::RefreshObserver SongListSLCP::setRefreshObserver(RefreshObserver observer)
{
    return observerSlot().exchange(std::move(observer));
}

// ---- state under the lock ----

std::set<Poco::UInt64> SongListSLCP::getSelectedRecordIDs()
{
    // Hands out a copy, so the caller can walk the set without the lock while other threads change
    // the selection.
    Guard guard(stateMutex());
    return selectedRecordIDs;
}

// The set and its generation change in one locked step, which marks any flag computation already
// under way as outdated. refreshCommandAvailability takes the same lock, so it has to run after
// the block ends. Rewriting the song lines is left to the caller.
void SongListSLCP::setSelectedRecordIDs(std::set<Poco::UInt64> ids)
{
    {
        Guard guard(stateMutex());
        selectedRecordIDs = std::move(ids);
        ++songListState().selectionGeneration;
    }
    refreshCommandAvailability();
}

int SongListSLCP::getLastSort()
{
    Guard guard(stateMutex());
    return lastSort;
}

void SongListSLCP::setLastSort(int sort)
{
    Guard guard(stateMutex());
    lastSort = sort;
}

bool SongListSLCP::canCombineSelectedSongs()
{
    Guard guard(stateMutex());
    return canCombine;
}

bool SongListSLCP::canChannelLinkSelectedSongs()
{
    Guard guard(stateMutex());
    return canChannelLink;
}

// ---- set-up ----

void SongListSLCP::setup()
{
    {
        Guard guard(stateMutex());
        // Resetting the line counters to 0 makes the listeners create their line parameters again.
        // This happens before the rows are registered, so the listeners start from a clear state.
        songListState() = SongListState();
        selectedRecordIDs.clear();
        canCombine = canChannelLink = false;
        lastSort = 2;
        SelectedSongListListener::recentSelectedSongList = -1;
    }
    THParameterManager* manager = THParameterManager::getInstance();
    auto add = [&](const ParameterRow& row, ParameterBase::Listener* listener) {
        RegisterRows({row});
        THParameter* p = manager->GetParameter(THParameterManager::addressToID(row.address));
        // The listener arrives as a plain new: it is handed to the parameter, or deleted here when
        // the address yields no parameter, so it does not leak.
        if (p != nullptr && listener != nullptr)
            p->RetainListener(listener);
        else
            delete listener;
        return p;
    };
    using namespace ParameterRows;
    add(OnOff(kID_IsDiskPlayList), new IsDiskPlayListListener);
    add(Int(kID_NumOfSongList, 1, INT_MAX, 0, true), new NumOfSongListListener);
    add(Int(kID_SelectedSongList, 0, INT_MAX, 0, true), new SelectedSongListListener);
    add(Int(kID_NumOfDiskPlayList, 0, INT_MAX, 0, true), new NumOfDiskPlayListListener);
    add(Int(kID_SelectedDiskPlayList, 0, INT_MAX, 0, true), new SelectedDiskPlayListListener);
    add(Int(kID_NumOfSong, 0, INT_MAX, 0, true), new NumOfSongListener);
    // The upper bound given here is a starting value. SetLineOffsetMaximum replaces it as soon as
    // the number of songs or the window size changes.
    add(Int(kID_LineOffset, 0, INT_MAX, 0), new LineOffsetListener);
    add(Int(kID_WindowSize, 0, INT_MAX, 0), new WindowSizeListener);
    // -1 means no song: CurrentSongListener returns on a negative number, and songNumToDataID
    // finds no record for one.
    add(Int(kID_CurrentSong, -1, INT_MAX, -1, true), new CurrentSongListener);
    add(Int(kID_SetSelectedSong, -1, INT_MAX, -1, true), new SetSelectedSongListener);
    add(Int(kID_AddSelectedSong, -1, INT_MAX, -1, true), new AddSelectedSongListener);
    add(StringSet(kID_AddSelectedSongSet, true), new AddSelectedSongSetListener);
    add(Int(kID_DelSelectedSong, -1, INT_MAX, -1, true), new DelSelectedSongListener);
    add(Int(kID_MoveSelectedSong, -1, INT_MAX, -1, true), new MoveSelectedSongListener);
    add(Int(kID_SortByPlayOrder, 0, 1, 0, true), new SortByPlayOrderListener);
    add(Int(kID_SortByTitle, 0, 1, 0, true), new SortByTitleListener);
    add(Int(kID_SortByArtist, 0, 1, 0, true), new SortByArtistListener);
    add(Int(kID_SortByAlbum, 0, 1, 0, true), new SortByAlbumListener);
    add(Int(kID_SortByTime, 0, 1, 0, true), new SortByTimeListener);
    add(Int(kID_SortByGenre, 0, 1, 0, true), new SortByGenreListener);
    add(Int(kID_SortByFormat, 0, 1, 0, true), new SortByFormatListener);
    add(Text(kID_SearchKeyword, "", true), new SearchKeywordListener);
    add(Int(kID_AddToPlaylist, 0, INT_MAX, 0, true), new AddToPlaylistListener);
    add(Choice(kID_SearchType, {"All", "Title", "Artist", "Album"}, 0, true), new SearchKindListener);
}

// Creates the parameter but does not count it. listLines is raised by NumOfSongListListener before
// it calls this, and RefreshNames writes no line beyond that count, so a line created directly
// gets no name from it.
void SongListSLCP::createSongListLineParameter(int n)
{
    THParameter* p = THParameterManager::getInstance()->CreateStringParameter(kID_SongListLine(n), "");
    p->alwaysNotify = true;
    p->RetainListener(new SongListLineListener(n));
}

void SongListSLCP::createDiskPlayListLineParameter(int n)
{
    THParameter* p = THParameterManager::getInstance()->CreateStringParameter(kID_DiskPlayListLine(n), "");
    p->alwaysNotify = true;
    p->RetainListener(new DiskPlayListLineListener(n));
}

void SongListSLCP::createSongLineParameter(int n)
{
    THParameter* p = THParameterManager::getInstance()->CreateStringParameter(kID_SongLine(n), "");
    p->RetainListener(new SongLineListener(n));
}

// ---- the selected list ----

bool SongListSLCP::isCurrentAllSong() { return SongListReadInt(kID_IsDiskPlayList) == 0 && SongListReadInt(kID_SelectedSongList) == 0; }

// The shared pointer keeps the table alive while the caller works on it, even if another list is
// selected meanwhile. The result is null without hooks, with a negative index, or when the hooks
// return no list, so callers test it first.
std::shared_ptr<TonehavenPlaylist> SongListSLCP::selectedSongList()
{
    Hooks* h = songListHooks();
    if (h == nullptr)
        return nullptr;
    const int group = SongListReadInt(kID_IsDiskPlayList) == 1 ? 1 : 0;
    // IsDiskPlayList decides which of the two index parameters counts. The fallback -1 keeps a
    // missing parameter from being taken for list 0.
    const int index = SongListReadInt(group == 1 ? kID_SelectedDiskPlayList : kID_SelectedSongList, -1);
    return index < 0 ? nullptr : h->playlist(group, index);
}

// ---- texts ----

std::string SongListSLCP::publishedText(std::string text)
{
    // 0x1e separates the fields of a song line, so a title that contained it would shift the
    // fields after it. Both bytes are below 0x80 and do not occur inside a multi-byte UTF-8
    // character, so replacing them leaves such characters whole.
    std::replace(text.begin(), text.end(), '\x1e', ' ');
    std::replace(text.begin(), text.end(), '\x1f', ' ');
    return text;
}

// Drops the hours when they are 0 and the leading zero of the first number: "00:04:07" gives
// "4:07" and "01:02:03" gives "1:02:03". An empty text gives "0:00". Nothing is carried over, so
// "00:75:00" gives "75:00".
std::string SongListSLCP::shortTimeText(const std::string& totalTime)
{
    // "hh:mm:ss": the numbers between the colons (a part that is not a number counts 0), so
    // that lengths of 100 hours and more keep every digit of their hours.
    long long part[3] = {0, 0, 0};
    int parts = 0;
    std::size_t start = 0;
    while (parts < 3) {
        const std::size_t colon = totalTime.find(':', start);
        // A text that ends in a colon leaves start at its end, where substr still returns an empty
        // piece that counts 0: "5:" is read as 5 minutes and 0 seconds and gives "5:00".
        const std::string piece = totalTime.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        long long v = 0;
        bool digits = !piece.empty();
        for (char c : piece)
            digits = digits && std::isdigit(static_cast<unsigned char>(c));
        // The cap of 1000000000 after every digit keeps v * 10 + 9 within long long, however many
        // digits the piece has.
        if (digits)
            for (char c : piece)
                v = std::min<long long>(v * 10 + (c - '0'), 1000000000LL);
        part[parts++] = v;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // The parts fill from the right: a single number is seconds, two are minutes and seconds,
    // three are hours, minutes and seconds. A fourth part is not read.
    long long h = 0, m = 0, s = 0;
    if (parts == 3)
        h = part[0], m = part[1], s = part[2];
    else if (parts == 2)
        m = part[0], s = part[1];
    else
        s = part[0];
    // The cap limits a number to ten digits, so the longest text is 32 characters and fits with
    // its terminating zero.
    char text[64];
    if (h == 0)
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    return text;
}

// Joins ten fields with 0x1e and no trailing separator: selected, current, link error, play order,
// title, time, artist, album, genre, format. With | for the separator, a selected song of play
// order 3 starts "1|0|0|3|". A reader can tell the fields apart by position alone, so their order
// and number are a contract.
std::string SongListSLCP::songLineString(const Record& r, bool inAllSongsView, bool selected, bool current)
{
    static const char sep = '\x1e';
    std::string line;
    line.reserve(64 + r.Title.size() + r.Artist.size() + r.Album.size() + r.Genre.size() + r.FileFormat.size());
    line += selected ? '1' : '0';
    line += sep;
    line += current ? '1' : '0';
    line += sep;
    line += r.LinkError ? '1' : '0';
    line += sep;
    // The all-songs view shows a blank instead of a play order, but the field itself stays, so
    // those behind it keep their positions.
    line += inAllSongsView ? std::string(" ") : std::to_string(r.PlayOrder);
    line += sep;
    line += publishedText(r.Title);
    line += sep;
    line += shortTimeText(r.TotalTime);
    line += sep;
    line += publishedText(r.Artist);
    line += sep;
    line += publishedText(r.Album);
    line += sep;
    line += publishedText(r.Genre);
    line += sep;
    line += publishedText(r.FileFormat);
    return line;
}

// ---- the song window ----

void SongListSLCP::refreshSongs()
{
    observe(Refresh::SongLines);
    refreshSongs(SongListReadInt(kID_LineOffset), SongListReadInt(kID_WindowSize));
}

// Publishes one page: row lineOffset + k goes to SongLine k. The listeners pass in the value they
// were just given. Lines beyond the last row read keep their old text, so a line means something
// only while its song number is below NumOfSong.
void SongListSLCP::refreshSongs(int lineOffset, int windowSize)
{
    const bool allSongs = isCurrentAllSong();
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    // Only lines that exist can show a row.
    const int count = std::min(windowSize, CreatedSongLines());
    std::vector<Record> rows;
    if (count <= 0 || !ReadPage(*list, rows, count, lineOffset))
        return;
    const TonehavenPlaylist* currentList = nullptr;
    Poco::UInt64 currentID = 0;
    Hooks* h = songListHooks();
    // Both the table and the ID must match, since the same ID in another list does not make that
    // row the current song. The hook is called before either lock is taken, so host code does not
    // run under them.
    const bool hasCurrent = h != nullptr && h->currentSong(&currentList, &currentID) && currentList == list.get();
    std::vector<char> selected(rows.size(), 0);
    Guard lines(lineMutex());
    {
        // The selection marks are copied out under stateMutex, which is released before the first
        // line is written; lineMutex alone stays held across the writes.
        Guard guard(stateMutex());
        for (std::size_t k = 0; k < rows.size(); ++k)
            selected[k] = selectedRecordIDs.count(Poco::UInt64(rows[k].Id)) != 0;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const bool current = hasCurrent && Poco::UInt64(rows[k].Id) == currentID;
        WriteText(kID_SongLine(int(k)), songLineString(rows[k], allSongs, selected[k] != 0, current));
    }
}

void SongListSLCP::refreshSong(int songNumber)
{
    const int offset = SongListReadInt(kID_LineOffset);
    const int window = SongListReadInt(kID_WindowSize);
    // The sum is formed in long long because offset and window can each be as large as INT_MAX. A
    // song number of -1 is below the offset and ends here too.
    if (songNumber < offset || (long long)songNumber >= (long long)offset + window)
        return;
    const int line = songNumber - offset;
    if (line >= CreatedSongLines())
        return;
    const bool allSongs = isCurrentAllSong();
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    std::vector<Record> rows;
    if (list == nullptr || !ReadPage(*list, rows, 1, songNumber) || rows.empty())
        return;
    const TonehavenPlaylist* currentList = nullptr;
    Poco::UInt64 currentID = 0;
    Hooks* h = songListHooks();
    const bool current = h != nullptr && h->currentSong(&currentList, &currentID) && currentList == list.get() &&
                         currentID == Poco::UInt64(rows[0].Id);
    bool selected = false;
    Guard lines(lineMutex());
    {
        Guard guard(stateMutex());
        selected = selectedRecordIDs.count(Poco::UInt64(rows[0].Id)) != 0;
    }
    WriteText(kID_SongLine(line), songLineString(rows[0], allSongs, selected, current));
}

void SongListSLCP::numOfSongChanged()
{
    observe(Refresh::SongCount);
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    const int count = SearchCount(*list);
    // An unchanged count leaves the window as it is. A caller whose rows may differ at the same
    // count has to refresh them itself, as searchChanged does.
    if (count == SongListReadInt(kID_NumOfSong))
        return;
    setupForSongs(count, SongListReadInt(kID_LineOffset));
}

// Re-pages the window for a new count. The order matters: the maximum first, so that the new
// offset is within range, then the offset with its refresh held back, then NumOfSong, whose
// listener publishes the page once. With a window of 20 and offset 80, a search that leaves 30
// songs gives a top of 10, so the offset becomes 10.
void SongListSLCP::setupForSongs(int numOfSongs, int wantedOffset)
{
    numOfSongs = std::max(numOfSongs, 0);
    const int window = SongListReadInt(kID_WindowSize);
    const int top = window < numOfSongs ? numOfSongs - window : 0;
    SetLineOffsetMaximum(numOfSongs, window);
    const int offset = std::max(0, std::min(wantedOffset, top));
    if (SongListReadInt(kID_LineOffset) != offset) {
        {
            Guard guard(stateMutex());
            songListState().skipSetupSongs = true;
            songListState().skipSetupSongsThread = std::this_thread::get_id();
        }
        SongListWriteInt(kID_LineOffset, offset);
        // This guard ends with the enclosing block, before NumOfSong is written; that write's
        // listener takes the same mutex and would deadlock otherwise.
        Guard guard(stateMutex());
        songListState().skipSetupSongs = false;
    }
    SongListWriteInt(kID_NumOfSong, numOfSongs);
}

void SongListSLCP::NumOfSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int n = parameter->GetValue().intValue;
    const int window = SongListReadInt(kID_WindowSize);
    SetLineOffsetMaximum(n, window);
    // Lines must exist before the refresh, since refreshSongs fills no more rows than there are
    // created lines.
    EnsureSongLines(LineCap(window, n));
    refreshSongs(SongListReadInt(kID_LineOffset), window);
}

void SongListSLCP::LineOffsetListener::ParameterValueChanged(ParameterBase* parameter)
{
    {
        // The thread id is compared as well as the flag: only the write made inside setupForSongs
        // is silent, because the write of NumOfSong after it fills the page.
        Guard guard(stateMutex());
        if (songListState().skipSetupSongs && songListState().skipSetupSongsThread == std::this_thread::get_id())
            return;
    }
    refreshSongs(parameter->GetValue().intValue, SongListReadInt(kID_WindowSize));
}

void SongListSLCP::WindowSizeListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int window = std::max(parameter->GetValue().intValue, 0);
    const int n = SongListReadInt(kID_NumOfSong);
    // The lines the window asks for, but never far more than the list can fill: a window of
    // 2^31 - 1 lines must not create that many parameters.
    EnsureSongLines(LineCap(window, n));
    SetLineOffsetMaximum(n, window);
    // The host gets its turn before LineOffset is read for the refresh, so if it moves the offset
    // in this call, the page shown is the new one.
    if (Hooks* h = songListHooks())
        h->adjustCurSongOnSongList();
    refreshSongs(SongListReadInt(kID_LineOffset), window);
}

// ---- the playlist names ----

void SongListSLCP::numOfSongListChanged()
{
    observe(Refresh::SongListCount);
    Hooks* h = songListHooks();
    // Without hooks the count is 0. The write runs the listener below, which creates missing lines
    // and fills in the names, so this is enough after playlists were added or removed.
    SongListWriteInt(kID_NumOfSongList, h ? int(h->playlistNames(0).size()) : 0);
}

void SongListSLCP::numOfDiskPlayListChanged()
{
    observe(Refresh::DiskPlayListCount);
    Hooks* h = songListHooks();
    SongListWriteInt(kID_NumOfDiskPlayList, h ? int(h->playlistNames(1).size()) : 0);
}

void SongListSLCP::NumOfSongListListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int n = parameter->GetValue().intValue;
    Hooks* h = songListHooks();
    const int entries = h ? int(h->playlistNames(group()).size()) : 0;
    // Bounded by the names there really are, because the parameter can be set to a number far
    // above them.
    const int wanted = LineCap(n, entries);
    int from = 0;
    {
        // As for the song lines, the new numbers are claimed under the lock and the parameters
        // created after it. When wanted is not above from, the loop below does not run and
        // existing lines are kept.
        Guard guard(stateMutex());
        from = songListState().listLines[group()];
        if (wanted > from)
            songListState().listLines[group()] = wanted;
    }
    for (int i = from; i < wanted; ++i)
        createLine(i);
    refreshLists(n);
}

void SongListSLCP::NumOfSongListListener::createLine(int n) { createSongListLineParameter(n); }
void SongListSLCP::NumOfSongListListener::refreshLists(int count) { refreshSongLists(count); }
void SongListSLCP::NumOfDiskPlayListListener::createLine(int n) { createDiskPlayListLineParameter(n); }
void SongListSLCP::NumOfDiskPlayListListener::refreshLists(int count) { refreshDiskPlayLists(count); }

namespace {

void RefreshNames(int group, int count)
{
    SongListSLCP::Hooks* h = songListHooks();
    if (h == nullptr)
        return;
    const std::vector<std::string> names = h->playlistNames(group);
    int lines = 0;
    {
        Guard guard(stateMutex());
        lines = songListState().listLines[group];
    }
    // The smallest of the three limits wins: with a count of 5, 3 names and 8 created lines, 3
    // lines are written. This keeps the index inside names even if the playlists changed after
    // count was read.
    const int n = std::min({count, int(names.size()), lines});
    for (int i = 0; i < n; ++i)
        WriteText(group == 0 ? SongListSLCP::kID_SongListLine(i) : SongListSLCP::kID_DiskPlayListLine(i),
                  SongListSLCP::publishedText(names[std::size_t(i)]));
}

}  // namespace

void SongListSLCP::refreshSongLists()
{
    observe(Refresh::SongListNames);
    RefreshNames(0, SongListReadInt(kID_NumOfSongList));
}

void SongListSLCP::refreshSongLists(int count) { RefreshNames(0, count); }

void SongListSLCP::refreshDiskPlayLists()
{
    observe(Refresh::DiskPlayListNames);
    RefreshNames(1, SongListReadInt(kID_NumOfDiskPlayList));
}

void SongListSLCP::refreshDiskPlayLists(int count) { RefreshNames(1, count); }

// ---- selecting a list ----

void SongListSLCP::SelectedSongListListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int value = parameter->GetValue().intValue;
    const int group = isDisk() ? 1 : 0;
    bool groupChanged = false;
    // The group must be right before selectedSongList is called below, since that function reads
    // it to decide which index parameter to follow.
    if (THParameter* shown = THParameterManager::find(kID_IsDiskPlayList); shown && shown->GetValue().intValue != group) {
        shown->SetValue(ParameterValue(group));
        groupChanged = true;
    }
    // The keyword goes first, so that its text matches the unfiltered view. The table is then
    // searched with an empty text as well, so that the count below covers the whole list whichever
    // search kind is set.
    WriteText(kID_SearchKeyword, "");
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    int count = 0;
    if (list != nullptr) {
        try {
            list->Search("");
        } catch (const Poco::Exception& e) {
            LogReadFailure(e);
        }
        count = SearchCount(*list);
    }
    int recent = -1;
    {
        Guard guard(stateMutex());
        // The IDs belong to the list that was left; kept, they could mark unrelated songs in the
        // new one. The command flags were computed from them and go too.
        selectedRecordIDs.clear();
        ++songListState().selectionGeneration;
        canCombine = canChannelLink = false;
        recent = recentSelectedSongList;
    }
    // Choosing the same list again keeps the scroll position; another list starts at the top. The
    // index alone does not tell them apart, since both groups count from 0: going from song list 2
    // to disk list 2 leaves value equal to recent, and groupChanged catches it.
    const int offset = !groupChanged && value == recent ? SongListReadInt(kID_LineOffset) : 0;
    setupForSongs(count, offset);
    if (list != nullptr) {
        int field = TonehavenPlaylist::kPlayOrderColumn;
        int order = 0;
        try {
            field = list->SortFieldIndex();
            order = list->GetSortOrder() == TonehavenPlaylist::SortOrderDescending ? 1 : 0;
        } catch (const Poco::Exception& e) {
            LogReadFailure(e);
        }
        // Shows the list's own sort order. SortByListener reacts to this write by storing the
        // matching lastSort, which MoveSelectedSong relies on. If the order could not be read,
        // ascending play order is written.
        SongListWriteInt(SortParameterOf(field), order);
    }
    Guard guard(stateMutex());
    recentSelectedSongList = value;
}

// ---- selection ----

std::optional<Poco::UInt64> SongListSLCP::songNumToDataID(int songNumber)
{
    // Song numbers count from 0 in the view as it is searched and sorted now, so a number is
    // turned into an ID at once and not stored: after another sort the same number names another
    // record.
    if (songNumber < 0)
        return std::nullopt;
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    std::vector<Record> rows;
    if (list == nullptr || !ReadPage(*list, rows, 1, songNumber) || rows.empty())
        return std::nullopt;
    return Poco::UInt64(rows[0].Id);
}

void SongListSLCP::addSelectedSong(int songNumber)
{
    const std::optional<Poco::UInt64> id = songNumToDataID(songNumber);
    if (!id)
        return;
    {
        Guard guard(stateMutex());
        // A song that is already selected leaves the generation and the flags alone, which spares
        // the row reads of a new computation.
        if (!selectedRecordIDs.insert(*id).second)
            return;
        ++songListState().selectionGeneration;
    }
    refreshCommandAvailability();
}

void SongListSLCP::delSelectedSong(int songNumber)
{
    const std::optional<Poco::UInt64> id = songNumToDataID(songNumber);
    if (!id)
        return;
    Guard guard(stateMutex());
    if (selectedRecordIDs.erase(*id) != 0)
        ++songListState().selectionGeneration;
}

// Walks the view in its order, so the index of an ID is its song number: IDs 7, 3, 9 with 3 and 9
// selected give "1" and "2". The numbers are appended, and what the vector already holds is kept.
void SongListSLCP::getSelectedSongSet(std::vector<std::string>& songNumbers)
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    std::vector<Poco::UInt64> ids;
    try {
        list->GetSortedIDs(ids, true);
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return;
    }
    Guard guard(stateMutex());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (selectedRecordIDs.count(ids[i]) != 0)
            songNumbers.push_back(std::to_string(i));
}

// Works in three steps: copy the selection and its generation under the lock, read the rows
// without it, then store the flags if the generation is still the same. The flags are cleared
// first, so every early return leaves both commands off. Fewer than two songs need no reads.
void SongListSLCP::refreshCommandAvailability()
{
    std::set<Poco::UInt64> ids;
    std::uint64_t generation = 0;
    {
        Guard guard(stateMutex());
        canCombine = canChannelLink = false;
        if (selectedRecordIDs.size() < 2)
            return;
        ids = selectedRecordIDs;
        generation = songListState().selectionGeneration;
    }
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    bool combine = false, link = false;
    try {
        Record first;
        if (!list->ReadRecord(&first, Poco::Int64(*ids.begin())))
            return;
        combine = true;
        // The first song is the measure: the others are compared with it and not with one another.
        // The loop ends at the first song that does not fit or cannot be read.
        for (auto it = std::next(ids.begin()); it != ids.end() && combine; ++it) {
            Record other;
            if (!list->ReadRecord(&other, Poco::Int64(*it))) {
                combine = false;
                break;
            }
            combine = first.CanCombineWith(other);
        }
        // Channel linking needs more than combining: a first song with one channel and an even
        // number of songs. Four such songs allow both commands, three allow combining alone.
        link = combine && first.NumChannels == 1 && ids.size() % 2 == 0;
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return;
    }
    Guard guard(stateMutex());
    // A selection changed meanwhile has its own computation.
    if (songListState().selectionGeneration == generation) {
        canCombine = combine;
        canChannelLink = link;
    }
}

void SongListSLCP::SetSelectedSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    {
        Guard guard(stateMutex());
        // The flags are cleared here as well, because a negative or unknown song number makes
        // addSelectedSong return before it recomputes them. Such a number thus simply empties the
        // selection.
        canCombine = canChannelLink = false;
        selectedRecordIDs.clear();
        ++songListState().selectionGeneration;
    }
    addSelectedSong(parameter->GetValue().intValue);
    // The whole page is rewritten, since rows that lost their mark can be anywhere in it.
    refreshSongs(SongListReadInt(kID_LineOffset), SongListReadInt(kID_WindowSize));
}

void SongListSLCP::AddSelectedSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int n = parameter->GetValue().intValue;
    addSelectedSong(n);
    refreshSong(n);
    // A one-shot request: it reads -1 afterwards, without telling anyone.
    parameter->resetSilently(ParameterValue(-1), ParameterValue(-1), ParameterValue(INT_MAX));
}

void SongListSLCP::DelSelectedSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int n = parameter->GetValue().intValue;
    delSelectedSong(n);
    refreshSong(n);
}

void SongListSLCP::AddSelectedSongSetListener::ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>& texts)
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list != nullptr) {
        // Song numbers outside the view select nothing: drop them (and repeats) before any
        // row is read, so a huge set costs no more than the list is long.
        const int count = SearchCount(*list);
        // The set drops repeats and keeps the numbers in ascending order.
        std::set<int> numbers;
        for (const std::string& text : texts) {
            // The range is checked in long long before the cast, so a text such as "4294967297" is
            // rejected and does not become song 1.
            const long long n = ParseSongNumber(text);
            if (n >= 0 && n < count)
                numbers.insert(int(n));
        }
        std::vector<Poco::UInt64> found;
        // Up to 16 numbers cost one row read apiece; beyond that the ID list is fetched once and
        // indexed.
        if (numbers.size() <= 16) {
            for (int n : numbers)
                if (const std::optional<Poco::UInt64> id = songNumToDataID(n))
                    found.push_back(*id);
        } else {
            std::vector<Poco::UInt64> ids;
            try {
                list->GetSortedIDs(ids, true);
            } catch (const Poco::Exception& e) {
                LogReadFailure(e);
            }
            // The list can have changed since it was counted, and after a failed read ids is
            // empty, so the index is checked again; numbers without an ID select nothing.
            for (int n : numbers)
                if (std::size_t(n) < ids.size())
                    found.push_back(ids[std::size_t(n)]);
        }
        bool changed = false;
        {
            Guard guard(stateMutex());
            // insert stands on the left of ||, so it runs for every ID. The other way round, the
            // first new ID would make the rest be skipped.
            for (Poco::UInt64 id : found)
                changed = selectedRecordIDs.insert(id).second || changed;
            if (changed)
                ++songListState().selectionGeneration;
        }
        if (changed)
            refreshCommandAvailability();
    }
    refreshSongs(SongListReadInt(kID_LineOffset), SongListReadInt(kID_WindowSize));
}

void SongListSLCP::AddSelectedSongSetListener::ParameterGetStringSet(ParameterBase*, std::vector<std::string>& texts)
{
    getSelectedSongSet(texts);
}

// ---- the current song ----

namespace {
// Set while the host shows its current song: the value is a report, not a click.
thread_local bool t_showingCurrentSong = false;
}  // namespace

void SongListSLCP::showCurrentSong(int songNumber)
{
    THParameter* p = THParameterManager::find(kID_CurrentSong);
    if (p == nullptr)
        return;
    // The previous value is put back instead of false, so a nested call does not end the outer
    // one's protection early. This relies on the listener running on this thread before SetValue
    // returns.
    const bool outer = t_showingCurrentSong;
    t_showingCurrentSong = true;
    p->SetValue(ParameterValue(songNumber < 0 ? -1 : songNumber));
    t_showingCurrentSong = outer;
}

void SongListSLCP::CurrentSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    if (t_showingCurrentSong)
        return;
    const int n = parameter->GetValue().intValue;
    if (n < 0)
        return;
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    const std::optional<Poco::UInt64> id = songNumToDataID(n);
    if (list == nullptr || !id)
        return;
    // A click makes the song the player's current one and then, through SetSelectedSong, the sole
    // selected song. The ID was read before either step, because the number is tied to the present
    // view.
    if (Hooks* h = songListHooks())
        h->setPlayerCurrentSong(list.get(), *id);
    SongListWriteInt(kID_SetSelectedSong, n);
}

// ---- sorting and searching ----

void SongListSLCP::SortByListener::ParameterValueChanged(ParameterBase* parameter)
{
    // Shared by the seven sort parameters, whose classes supply the column through sort and the
    // stored value through sortKind. A value of 0 sorts ascending, another value descending.
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    const bool descending = parameter->GetValue().intValue != 0;
    try {
        sort(*list, descending);
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return;
    }
    // Sorting changes the order but not the count, so the page is rewritten directly. lastSort is
    // stored after the sort has succeeded; a failed one returns above and keeps the old value.
    refreshSongs();
    setLastSort(sortKind(descending));
}

namespace {
TonehavenPlaylist::SortOrder OrderOf(bool descending)
{
    return descending ? TonehavenPlaylist::SortOrderDescending : TonehavenPlaylist::SortOrderAscending;
}
}  // namespace

void SongListSLCP::SortByPlayOrderListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByPlayOrder(OrderOf(d)); }
void SongListSLCP::SortByTitleListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByTitle(OrderOf(d)); }
void SongListSLCP::SortByArtistListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByArtist(OrderOf(d)); }
void SongListSLCP::SortByAlbumListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByAlbum(OrderOf(d)); }
void SongListSLCP::SortByTimeListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByTotalTime(OrderOf(d)); }
void SongListSLCP::SortByGenreListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByGenre(OrderOf(d)); }
void SongListSLCP::SortByFormatListener::sort(TonehavenPlaylist& l, bool d) const { l.SortByFileFormat(OrderOf(d)); }

namespace {

// The search of kind t (1 Title, 2 Artist, 3 Album, anything else every searchable field) for
// the keyword; the keyword is a bound value matched literally inside the field.
bool Search(TonehavenPlaylist& list, int kind, const std::string& keyword)
{
    try {
        switch (kind) {
        case 1: list.SearchTitle(keyword); break;
        case 2: list.SearchArtist(keyword); break;
        case 3: list.SearchAlbum(keyword); break;
        default: list.Search(keyword); break;
        }
        return true;
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return false;
    }
}

std::string ReadText(const std::string& address)
{
    if (const THParameter* p = THParameterManager::find(address)) {
        const ParameterValue v = p->GetValue();
        // The text is copied into the returned string while v still exists. A missing parameter,
        // another type or a null pointer reads as an empty keyword.
        if (v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr)
            return v.stringValue;
    }
    return {};
}

}  // namespace

// Applies the search the parameters describe without touching the count or the page.
// MoveSelectedSong uses it to put back the filter it removed.
void SongListSLCP::execSearch()
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list != nullptr)
        Search(*list, SongListReadInt(kID_SearchType), ReadText(kID_SearchKeyword));
}

namespace {

// A new search that matches as many rows as the last one shows other songs all the same: the
// window is republished then, where a changed count re-pages it.
void searchChanged()
{
    const int before = SongListReadInt(SongListSLCP::kID_NumOfSong);
    SongListSLCP::numOfSongChanged();
    if (SongListReadInt(SongListSLCP::kID_NumOfSong) == before)
        SongListSLCP::refreshSongs();
}

}  // namespace

void SongListSLCP::SearchKeywordListener::ParameterValueChanged(ParameterBase* parameter)
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    std::string keyword;
    {
        const ParameterValue v = parameter->GetValue();
        if (v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr)
            keyword = v.stringValue;
    }
    // A failed search leaves the count and the page as they were.
    if (Search(*list, SongListReadInt(kID_SearchType), keyword))
        searchChanged();
}

void SongListSLCP::SearchKindListener::ParameterValueChanged(ParameterBase* parameter)
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    // The new kind comes from the parameter that changed, while the keyword is read from its own
    // parameter, so switching the kind repeats the present search in other fields.
    if (Search(*list, parameter->GetValue().intValue, ReadText(kID_SearchKeyword)))
        searchChanged();
}

// ---- selecting all, inverting ----

void SongListSLCP::selectAllSongs()
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    std::set<Poco::UInt64> all;
    try {
        list->GetIDs(all, true);
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return;
    }
    // The set is moved in as a whole, which replaces the old selection and recomputes the command
    // flags. The lines are refreshed afterwards, because they read the selection.
    setSelectedRecordIDs(std::move(all));
    refreshSongs();
}

void SongListSLCP::invertSelectedSongs()
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    if (list == nullptr)
        return;
    std::set<Poco::UInt64> all;
    try {
        list->GetIDs(all, true);
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return;
    }
    {
        // Comparing and replacing happen in one locked step, so a selection made on another thread
        // cannot slip in between and be lost. With IDs 1, 2, 3 and 2 selected, 1 and 3 remain; a
        // selected ID that is not among them is dropped.
        Guard guard(stateMutex());
        for (auto it = all.begin(); it != all.end();)
            it = selectedRecordIDs.count(*it) != 0 ? all.erase(it) : std::next(it);
        selectedRecordIDs = std::move(all);
        ++songListState().selectionGeneration;
    }
    refreshCommandAvailability();
    refreshSongs();
}

// ---- the library's edits ----

bool SongListSLCP::deleteSelectedSongs()
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    Hooks* h = songListHooks();
    if (list == nullptr || h == nullptr)
        return false;
    const std::set<Poco::UInt64> selected = getSelectedRecordIDs();
    const bool done = h->removeSongs(*list, std::vector<Poco::UInt64>(selected.begin(), selected.end()), "Action_RemoveSongs");
    // The selection is emptied whatever removeSongs returned, which also switches the combine and
    // link flags off.
    setSelectedRecordIDs({});
    return done;
}

bool SongListSLCP::cropSelectedSongs()
{
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    Hooks* h = songListHooks();
    if (list == nullptr || h == nullptr)
        return false;
    std::set<Poco::UInt64> all;
    try {
        list->GetIDs(all, false);
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        return false;
    }
    const std::set<Poco::UInt64> selected = getSelectedRecordIDs();
    // Collects the complement of the selection: of 1, 2, 3 with 2 selected, 1 and 3 are handed
    // over for removal. The selection itself is not changed, and an empty one hands over the full
    // set.
    std::vector<Poco::UInt64> others;
    for (Poco::UInt64 id : all)
        if (selected.count(id) == 0)
            others.push_back(id);
    return h->removeSongs(*list, others, "Menu_Item_CropSongs");
}

void SongListSLCP::MoveSelectedSongListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int p = parameter->GetValue().intValue;
    const std::shared_ptr<TonehavenPlaylist> list = selectedSongList();
    Hooks* h = songListHooks();
    if (list == nullptr || h == nullptr)
        return;
    const int sort = getLastSort();
    const std::set<Poco::UInt64> selected = getSelectedRecordIDs();
    // Moving needs a playlist with an order of its own, shown in that order: the all-songs list, a
    // lastSort of 2, an empty selection and a list of fewer than two songs are turned away before
    // anything changes.
    if (isCurrentAllSong() || h->isAllSongsList(list.get()) || sort == 2 || selected.empty() || SearchCount(*list) < 2)
        return;
    Poco::UInt64 a = 0;
    try {
        // The play orders count over the whole list: the search goes while the songs move.
        list->Search("");
        a = list->GetNumRecords();
    } catch (const Poco::Exception& e) {
        LogReadFailure(e);
        // The filter may already be gone when the count fails, so the search is put back on this
        // path as well.
        execSearch();
        return;
    }
    // A negative song number counts as beyond the end.
    const Poco::UInt64 m = std::min<Poco::UInt64>(a, Poco::UInt64(Poco::Int64(p)));
    // Positions count from 1. For 10 songs and a drop at 3, the position is 4 when counting from
    // the top, or 10 - 3 + 1 = 8 when counting from the bottom. Since m is at most a, the
    // subtraction cannot wrap.
    const Poco::UInt64 position = sort == 0 ? m + 1 : a - m + 1;
    h->moveSongs(*list, selected, position, "Action_RearrangeSongs");
    execSearch();
}

void SongListSLCP::AddToPlaylistListener::ParameterValueChanged(ParameterBase* parameter)
{
    const int n = parameter->GetValue().intValue;
    Hooks* h = songListHooks();
    // INT_MAX is turned away because n + 1 below would overflow. A value of 0 addresses list 1 of
    // group 0.
    if (h == nullptr || n < 0 || n == INT_MAX)
        return;
    // n counts the user playlists: the library's own table is never a target.
    const std::shared_ptr<TonehavenPlaylist> target = h->playlist(0, n + 1);
    if (target == nullptr)
        return;
    h->addSongs(h->currentPlaylist(), getSelectedRecordIDs(), target.get(), "Action_AddAudioFiles");
}
