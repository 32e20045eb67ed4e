// What the export window's and the disc-burn window's parameters do: each choice goes to the
// export settings' holder at once, and every setting that changed comes back through refreshFor
// as the settings corrected it. Rebuilding a list replaces its choices and position without
// calling value listeners, so mirroring never loops.
#include "ExportWindows.h"
#include "FolderChoosers.h"
#include "PreferencesWindow.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "ExportManager.h"
#include "ExportParameterHolder.h"
#include "RecSettingWindow.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "burn/AudioDiscBurnProxy.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

namespace {

using EW = ExportWindowParameter;
using DW = DiscBurnWindowParameter;
using ExportWinHolder = ExportParameterHolder;

// In hertz. Songs are compared with it for equality, so a recording at twice this rate, 5644800,
// does not count as one.
constexpr int kExportWinDsdRate = 2822400;

// The holder the windows work on. Kept here rather than asked of the singleton: the windows'
// refreshes run inside the holder's lock, and the singleton's lock is held while the holder is
// destroyed (which takes the holder's lock), so asking it there could deadlock.
std::atomic<ExportParameterHolder*> s_exportWinHolder{nullptr};

// Null until install stores a holder and again once that holder is uninstalled. The pointer does
// not keep the holder alive. The six backend functions test it before using it; the small helpers
// below them rely on that test.
ExportParameterHolder* ExportWinCurrent() { return s_exportWinHolder.load(); }

// True when the parameter exists and holds the integer 1. A missing parameter, a text or a float
// 1.0 answers false, so a window whose show parameter is not registered counts as hidden.
bool IsOne(const std::string& address)
{
    const THParameter* p = THParameterManager::find(address);
    if (p == nullptr)
        return false;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER && v.intValue == 1;
}

// An integer value as a list position; anything else (a text, a float) is no position.
int ExportWinPositionOf(const ParameterValue& value)
{
    // The -1 matches no list entry. Comparisons with 1 fail on it, and the folder history takes it
    // as out of range.
    return value.tag == ParameterValue::VALUE_INTEGER ? value.intValue : -1;
}

// Empty for a value that is no text as well as for a null text pointer, since building a
// std::string from null is undefined. The folder check refuses an empty text; the album fields
// accept it.
std::string ExportWinTextOf(const ParameterValue& value)
{
    return value.tag == ParameterValue::VALUE_STRING && value.stringValue != nullptr ? std::string(value.stringValue)
                                                                                      : std::string();
}

// The list refresh: the setting's choice lines, the set's position as value, no value listener.
void ExportWinRefreshList(const std::string& address, int set, int index)
{
    THParameter* p = THParameterManager::find(address);
    ExportParameterHolder* holder = ExportWinCurrent();
    if (p == nullptr || holder == nullptr)
        return;
    // Held from reading the set until the list is replaced, so that choices and position describe
    // the same state. convertExportParameterToMenuList takes this lock again on the same thread,
    // which works because juce::CriticalSection is re-entrant.
    const juce::ScopedLock lock(holder->getLock());
    const ExportParameter* s = holder->getParameterSet(set);
    if (s == nullptr)
        return;
    // Three choices give the range 0 to 2. A setting that is no choice gives no lines, and the
    // upper bound becomes -1.
    const std::vector<std::string> lines = EW::convertExportParameterToMenuList(set, index);
    p->resetStringListMinMaxValue(lines, ParameterValue(0), ParameterValue(int(lines.size()) - 1),
                                  ParameterValue(s->getParameterIndex(index)));
}

// ---- export window ------------------------------------------------------------------------

// The longest folder text taken from the interface.
constexpr size_t kMaxFolderTextBytes = 4096;

// One on-screen field serves two settings, and this tells which of them it stands for now. The
// holder is used without a null test, so call it only after checking that one is installed.
int BitDepthIndex()
{
    ExportParameterHolder* holder = ExportWinCurrent();
    const juce::ScopedLock lock(holder->getLock());
    return holder->getFileExportParameter()->isQualityOptionsSelectable() ? FileExportParameter::kQualityOption
                                                                          : FileExportParameter::kBitDepth;
}

// The index is asked afresh on each call, because the field can switch between bit depths and
// quality options. List and label use the same answer, so they cannot disagree within one refresh.
void RefreshBitDepth()
{
    const int index = BitDepthIndex();
    ExportWinRefreshList(EW::kID_BitDepth, ExportWinHolder::kFileExportSet, index);
    // The field is labelled a bit rate while it lists quality options.
    if (THParameter* label = THParameterManager::find("Export_BitDepth")) {
        // A named local, because toRawUTF8 points into the string's own storage, which has to live
        // until SetValue returns.
        const juce::String text = MiscUtil::getLocalizedString(
            index == FileExportParameter::kQualityOption ? "Export_BitRate" : "Export_BitDepth");
        label->SetValue(ParameterValue(text.toRawUTF8()));
    }
}

// Dither is offered for 16 and 24 bits: with 24 the parameter becomes 1, with 32 it becomes 0. The
// DSD filter depends on sample rate, source and songs, which shouldShowDsdFilter works out.
void RefreshVisibilities()
{
    int bits = 0;
    {
        // The bit depth is copied out so that this lock is released before the parameters are set.
        ExportParameterHolder* holder = ExportWinCurrent();
        const juce::ScopedLock lock(holder->getLock());
        bits = holder->getFileExportParameter()->getBitDepth();
    }
    THParameterManager::set(EW::kID_DitherVisible, ParameterValue(bits == 16 || bits == 24 ? 1 : 0));
    THParameterManager::set(EW::kID_FilterVisible, ParameterValue(EW::shouldShowDsdFilter() ? 1 : 0));
}

// "Export/OutputFolderList" from a copy of the history, at the last entry equal to path.
void ExportWinPublishFolderList(const juce::StringArray& history, const juce::String& path)
{
    // Works on the caller's copies and therefore takes no lock. With the history {A, B} and path B
    // the list gets the range 0 to 1 and position 1. A path that is not in the history leaves the
    // position at 0.
    THParameter* p = THParameterManager::find(EW::kID_OutputFolderList);
    if (p == nullptr)
        return;
    std::vector<std::string> lines;
    int position = 0;
    for (int i = 0; i < history.size(); ++i) {
        lines.push_back(history[i].toStdString());
        if (history[i] == path)
            position = i;
    }
    p->resetStringListMinMaxValue(lines, ParameterValue(0), ParameterValue(int(lines.size()) - 1),
                                  ParameterValue(position));
}

// Brings the settings up to date from the preferences before the window's parameters are filled.
// The caller has already checked that a holder is installed.
void ExportShown()
{
    ExportParameterHolder* holder = ExportWinCurrent();
    {
        const juce::ScopedLock lock(holder->getLock());
        CommonExportParameter* common = holder->getCommonParameter();
        FileExportParameter* file = holder->getFileExportParameter();
        // The source's enablements are computed on demand; reading revalidates the choice.
        common->readPreferences();
        file->readPreferences();
        // The window's folder list starts again from the file set's own history each time the
        // window is shown, which replaces the order built up by earlier choices.
        holder->m_outputFolderList = file->getOutputPathHistory();
    }
    // Has to follow the block above, since the refresh publishes the settings and the folder list
    // just read. The lock taken there is already released.
    EW::refresh();
}

// Mirrors the settings into the window's parameters one by one. The lists are named here rather
// than taken from ExportListRows, so a new list needs an entry in both places. Without a holder
// nothing is touched.
void ExportRefresh()
{
    if (ExportWinCurrent() == nullptr)
        return;
    ExportWinRefreshList(EW::kID_Source, ExportWinHolder::kCommonSet, CommonExportParameter::kSource);
    EW::refreshOutputFolder();
    ExportWinRefreshList(EW::kID_FileFormat, ExportWinHolder::kFileExportSet, FileExportParameter::kFormat);
    ExportWinRefreshList(EW::kID_FileType, ExportWinHolder::kFileExportSet, FileExportParameter::kFileType);
    ExportWinRefreshList(EW::kID_SampleRate, ExportWinHolder::kFileExportSet, FileExportParameter::kSampleRate);
    RefreshBitDepth();
    ExportWinRefreshList(EW::kID_ConverterQuality, ExportWinHolder::kFileExportSet, FileExportParameter::kConverterQuality);
    ExportWinRefreshList(EW::kID_Normalize, ExportWinHolder::kCommonSet, CommonExportParameter::kNormalizeMode);
    ExportWinRefreshList(EW::kID_Dither, ExportWinHolder::kCommonSet, CommonExportParameter::kDitherType);
    ExportWinRefreshList(EW::kID_Filter, ExportWinHolder::kCommonSet, CommonExportParameter::kDsdFilter);
    RefreshVisibilities();
    EW::refreshExportEnable();
}

// Ties a window parameter to the setting behind it. The address is a pointer to the window class's
// own ID string, not a copy, so that string has to outlive the row.
struct ExportWinListRow {
    const std::string* address;
    int set;
    int index;  // -1: the bit depth or quality option
};

// Built on the first call and then shared. It is read in both directions: ExportRefreshFor looks
// up the setting to mirror for an address, and ExportChanged looks up the setting that a chosen
// position belongs to.
const std::vector<ExportWinListRow>& ExportListRows()
{
    static const std::vector<ExportWinListRow> rows = {
        {&EW::kID_Source, ExportWinHolder::kCommonSet, CommonExportParameter::kSource},
        {&EW::kID_FileFormat, ExportWinHolder::kFileExportSet, FileExportParameter::kFormat},
        {&EW::kID_FileType, ExportWinHolder::kFileExportSet, FileExportParameter::kFileType},
        {&EW::kID_SampleRate, ExportWinHolder::kFileExportSet, FileExportParameter::kSampleRate},
        {&EW::kID_BitDepth, ExportWinHolder::kFileExportSet, -1},
        {&EW::kID_ConverterQuality, ExportWinHolder::kFileExportSet, FileExportParameter::kConverterQuality},
        {&EW::kID_Normalize, ExportWinHolder::kCommonSet, CommonExportParameter::kNormalizeMode},
        {&EW::kID_Dither, ExportWinHolder::kCommonSet, CommonExportParameter::kDitherType},
        {&EW::kID_Filter, ExportWinHolder::kCommonSet, CommonExportParameter::kDsdFilter}};
    return rows;
}

// Mirrors a single parameter. The answer is true when the address is one of the list rows. The
// output folder is refreshed too but answers false, as does an address that is not found.
bool ExportRefreshFor(const std::string& address)
{
    if (ExportWinCurrent() == nullptr)
        return false;
    if (address == EW::kID_SelectedOutputFolder) {
        EW::refreshOutputFolder();
        return false;
    }
    for (const ExportWinListRow& row : ExportListRows()) {
        if (*row.address != address)
            continue;
        if (row.index < 0)
            RefreshBitDepth();
        else
            ExportWinRefreshList(address, row.set, row.index);
        // Done after whichever list changed, because several of them decide what is visible: bit
        // depth 16 brings up dither, and a sample rate of 176400 can bring up the DSD filter.
        RefreshVisibilities();
        return true;
    }
    return false;
}

// The history with path at the front: moved there when present (once), else inserted.
void MoveToFront(juce::StringArray& history, const juce::String& path)
{
    // Removes each occurrence, so {A, B, C} with B becomes {B, A, C} and no duplicate remains.
    // Pass a string of its own, not a reference to an element of the history: the removal would
    // destroy it before the insert.
    history.removeString(path);
    history.insert(0, path);
}

// Handles a folder arriving as text. takeOutputFolder checks and stores it and hands back copies,
// so the list is published after the holder's lock has been released.
void ExportWinFolderChosen(const std::string& text)
{
    juce::String current;
    juce::StringArray history;
    if (!ExportWindows::takeOutputFolder(ExportWinCurrent(), text, current, history)) {
        juce::Logger::writeToLog("Export window: refused output folder (not an existing writable folder)");
        EW::refreshOutputFolder();  // the interface shows the folder the set kept
        return;
    }
    ExportWinPublishFolderList(history, current);
}

// The position counts into m_outputFolderList. One outside the list, such as -1 from a value that
// is no integer, becomes an empty path and is left to the set to replace. The lock covers both the
// lookup and the change.
void ExportWinFolderFromHistory(int position)
{
    ExportParameterHolder* holder = ExportWinCurrent();
    const juce::ScopedLock lock(holder->getLock());
    const juce::String path =
        juce::isPositiveAndBelow(position, holder->m_outputFolderList.size()) ? holder->m_outputFolderList[position]
                                                                              : juce::String();
    // The set replaces an empty or vanished folder by a valid one.
    holder->setText(ExportWinHolder::kFileExportSet, FileExportParameter::kOutputPath, path);
}

bool ProgressWindowProcessing() { return IsOne("ProgressWindow/ShowProgressWindow"); }

// Takes a new parameter value to the matching action or setting. List choices go through the rows,
// and the window's lists are not rewritten here: they follow when the settings report the change.
// An address found nowhere is ignored.
void ExportChanged(const std::string& address, const ParameterValue& value)
{
    ExportParameterHolder* holder = ExportWinCurrent();
    if (holder == nullptr)
        return;
    if (address == EW::kID_ShowExportWindow) {
        // The value 0, which Cancel sets below, needs no work here.
        if (ExportWinPositionOf(value) == 1)
            ExportShown();
    } else if (address == EW::kID_Ok) {
        // A second press while the progress window is up would otherwise start another export.
        if (!ProgressWindowProcessing())
            holder->startExport();
    } else if (address == EW::kID_Cancel) {
        ExportManager::cancelCurrentSession();
        THParameterManager::set(EW::kID_ShowExportWindow, ParameterValue(0));
    } else if (address == EW::kID_SelectedOutputFolder) {
        ExportWinFolderChosen(ExportWinTextOf(value));
    } else if (address == EW::kID_OutputFolderList) {
        ExportWinFolderFromHistory(ExportWinPositionOf(value));
    } else {
        for (const ExportWinListRow& row : ExportListRows())
            if (*row.address == address) {
                // A row with index -1 is resolved at the moment of choice, so position 2 means the
                // third quality option or the third bit depth, depending on which of the two is
                // selectable now.
                holder->setValueUseListIndex(row.set, row.index < 0 ? BitDepthIndex() : row.index, ExportWinPositionOf(value));
                return;
            }
    }
}

// ---- disc-burn window ---------------------------------------------------------------------

CAudioDiscBurnBase* CurrentBurner()
{
    // Null when there is no export manager. The users of the burner test for null before calling
    // it.
    ExportManager* manager = ExportManager::GetInstance();
    return manager == nullptr ? nullptr : manager->getDiscBurner().GetInstance();
}

// Album title and artist are hidden for an audio CD when the burner cannot write CD text or there
// is no burner; other disc formats show them. Gap and dither belong to audio CDs. An audio CD
// without CD text thus gives 0, 0, 1, 1, and another format gives 1, 1, 0, 0.
void DiscVisibilities()
{
    ExportParameterHolder* holder = ExportWinCurrent();
    bool cd = false;
    {
        const juce::ScopedLock lock(holder->getLock());
        DiscBurnParameter* disc = holder->getDiscBurnParameter();
        if (disc == nullptr)
            return;
        // Copied out under the lock, so that the burner is asked after this lock is released.
        cd = disc->getDiscFormat() == DiscBurnParameter::kAudioCD;
    }
    bool text = true;
    if (cd) {
        CAudioDiscBurnBase* burner = ExportWindows::discBurner();
        text = burner != nullptr && burner->CanBurnCDText();
    }
    THParameterManager::set(DW::kID_AlbumTitleVisible, ParameterValue(text ? 1 : 0));
    THParameterManager::set(DW::kID_AlbumArtistVisible, ParameterValue(text ? 1 : 0));
    THParameterManager::set(DW::kID_GapBetweenSongsVislble, ParameterValue(cd ? 1 : 0));
    THParameterManager::set(DW::kID_DitherVisible, ParameterValue(cd ? 1 : 0));
}

// Returns a std::string of its own, made while the lock is held, so callers can use its characters
// after the lock is gone. Empty when there is no disc-burn set.
std::string DiscText(int index)
{
    ExportParameterHolder* holder = ExportWinCurrent();
    const juce::ScopedLock lock(holder->getLock());
    DiscBurnParameter* disc = holder->getDiscBurnParameter();
    return disc == nullptr ? std::string() : disc->getParameterText(index).toStdString();
}

// The order matters: DiscRefresh mirrors rows 0 to 3, then the album texts, then the rest, so a
// row inserted near the front moves that split. DiscChanged does not read these rows, so a new
// list needs a branch there too.
const std::vector<ExportWinListRow>& DiscListRows()
{
    static const std::vector<ExportWinListRow> rows = {
        {&DW::kID_Source, ExportWinHolder::kCommonSet, CommonExportParameter::kSource},
        {&DW::kID_DiscType, ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kDiscFormat},
        {&DW::kID_DiscDrive, ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kDrive},
        {&DW::kID_WriteSpeed, ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kWriteSpeed},
        {&DW::kID_GapBetweenSongs, ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kGap},
        {&DW::kID_Normalize, ExportWinHolder::kCommonSet, CommonExportParameter::kNormalizeMode},
        {&DW::kID_Dither, ExportWinHolder::kCommonSet, CommonExportParameter::kDitherType}};
    return rows;
}

// Does nothing while the window is hidden; DiscShown fills the parameters when it opens.
void DiscRefresh()
{
    if (ExportWinCurrent() == nullptr || !IsOne(DW::kID_ShowDiscBurnWindow))
        return;
    for (int i = 0; i < 4; ++i)
        ExportWinRefreshList(*DiscListRows()[size_t(i)].address, DiscListRows()[size_t(i)].set, DiscListRows()[size_t(i)].index);
    THParameterManager::set(DW::kID_AlbumTitle, ParameterValue(DiscText(DiscBurnParameter::kAlbumTitle).c_str()));
    THParameterManager::set(DW::kID_AlbumArtist, ParameterValue(DiscText(DiscBurnParameter::kAlbumArtist).c_str()));
    for (size_t i = 4; i < DiscListRows().size(); ++i)
        ExportWinRefreshList(*DiscListRows()[i].address, DiscListRows()[i].set, DiscListRows()[i].index);
    // Visibilities and the pre-gap warning are worked out from the disc-burn set, which exists
    // once createDiscBurnParameter has made it.
    if (ExportWinCurrent()->getDiscBurnParameter() != nullptr) {
        DiscVisibilities();
        DW::m_needtoShowPreGapWarning = ExportWinCurrent()->showPreGapWarningIfNeeded();
    }
}

// Mirrors one parameter while the window is shown and answers true if the address belongs to it. A
// hidden window answers false even for its own addresses.
bool DiscRefreshFor(const std::string& address)
{
    if (ExportWinCurrent() == nullptr || !IsOne(DW::kID_ShowDiscBurnWindow))
        return false;
    // The set stays -1 until the address is recognised, and that is what the test further down
    // reads as not found.
    int set = -1, index = -1;
    for (const ExportWinListRow& row : DiscListRows())
        if (*row.address == address) {
            ExportWinRefreshList(address, row.set, row.index);
            set = row.set;
            index = row.index;
            break;
        }
    // The album texts are no lists and so have no row. Their set and index are filled in here, so
    // the code below treats them like a row that was found.
    if (set < 0 && (address == DW::kID_AlbumTitle || address == DW::kID_AlbumArtist)) {
        set = ExportWinHolder::kDiscBurnSet;
        index = address == DW::kID_AlbumTitle ? DiscBurnParameter::kAlbumTitle : DiscBurnParameter::kAlbumArtist;
        THParameterManager::set(address, ParameterValue(DiscText(index).c_str()));
    }
    if (set < 0)
        return false;
    if (set == ExportWinHolder::kDiscBurnSet && ExportWinCurrent()->getDiscBurnParameter() != nullptr) {
        DiscVisibilities();
        // The pre-gap answer is asked again after a change of format or drive. A new write speed
        // or gap updates the visibilities alone, and a dither change, which belongs to the common
        // set, does neither.
        if (index == DiscBurnParameter::kDiscFormat || index == DiscBurnParameter::kDrive)
            DW::m_needtoShowPreGapWarning = ExportWinCurrent()->showPreGapWarningIfNeeded();
    }
    return true;
}

// Reads the source the set actually holds, not the position the user picked, so a choice corrected
// by the settings is respected. The holder must be installed.
bool CurrentSongOnly()
{
    ExportParameterHolder* holder = ExportWinCurrent();
    const juce::ScopedLock lock(holder->getLock());
    return holder->getCommonParameter()->getParameterValue(CommonExportParameter::kSource) ==
           CommonExportParameter::kSourceCurrentSong;
}

// Opens the disc-burn window's state in a fixed order: create the set, stop the polling, read the
// preferences, open the drive, start the polling again, then fill the parameters.
void DiscShown()
{
    ExportParameterHolder* holder = ExportWinCurrent();
    holder->createDiscBurnParameter();
    // Polling is halted before the drive list is rebuilt and the drive opened, so the two do not
    // work on the drive at the same time.
    holder->stopReload(ExportWinHolder::kStopPollingWaitMs, true);
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->getCommonParameter()->readPreferences();
    }
    DiscBurnParameter* disc = holder->getDiscBurnParameter();
    if (disc != nullptr) {
        int drive = 0;
        {
            const juce::ScopedLock lock(holder->getLock());
            disc->refreshDriveList();
            // Taken under the same lock as the refresh, so the index belongs to the list just
            // built. The drive is then opened without this lock.
            drive = disc->getDriveIndex();
        }
        CAudioDiscBurnBase* burner = ExportWindows::discBurner();
        // Zero counts as success. If the drive does not open, the disc preferences and the album
        // texts from the song list are left as they were, but the polling still restarts and the
        // window is still filled.
        if (burner != nullptr && burner->OpenDrive(drive) == 0) {
            const bool currentOnly = CurrentSongOnly();
            const juce::ScopedLock lock(holder->getLock());
            disc->readPreferences();
            disc->setMetaDataFromSonglist(currentOnly);
        }
    }
    // Stands outside the conditions so that the polling stopped above resumes on each path,
    // including the one without a disc-burn set.
    holder->startReload();
    DW::refresh();
}

// Takes a new value of the disc-burn window to its setting or action. Common settings such as
// source, normalisation and dither are shared with the export window, so changing them here
// changes them there.
void DiscChanged(const std::string& address, const ParameterValue& value)
{
    ExportParameterHolder* holder = ExportWinCurrent();
    if (holder == nullptr)
        return;
    const int position = ExportWinPositionOf(value);
    if (address == DW::kID_ShowDiscBurnWindow) {
        if (position == 1)
            DiscShown();
    } else if (address == DW::kID_Source) {
        // The source has to be set first: CurrentSongOnly then reads the choice as the settings
        // accepted it, and the album texts are rebuilt to match.
        holder->setValueUseListIndex(ExportWinHolder::kCommonSet, CommonExportParameter::kSource, position);
        const bool currentOnly = CurrentSongOnly();
        const juce::ScopedLock lock(holder->getLock());
        if (DiscBurnParameter* disc = holder->getDiscBurnParameter())
            disc->setMetaDataFromSonglist(currentOnly);
    } else if (address == DW::kID_DiscType) {
        holder->setValueUseListIndex(ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kDiscFormat, position);
        holder->startTimerforShowPreGapWarning();
        DW::refresh();
        // After a change of disc type the write speed goes back to the first entry of its list
        // instead of keeping the position chosen for the former type.
        holder->setValueUseListIndex(ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kWriteSpeed, 0);
    } else if (address == DW::kID_DiscDrive) {
        holder->setValueUseListIndex(ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kDrive, position);
        holder->startTimerforShowPreGapWarning();
    } else if (address == DW::kID_WriteSpeed) {
        holder->setValueUseListIndex(ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kWriteSpeed, position);
    } else if (address == DW::kID_GapBetweenSongs) {
        holder->setValueUseListIndex(ExportWinHolder::kDiscBurnSet, DiscBurnParameter::kGap, position);
    } else if (address == DW::kID_Normalize) {
        holder->setValueUseListIndex(ExportWinHolder::kCommonSet, CommonExportParameter::kNormalizeMode, position);
    } else if (address == DW::kID_Dither) {
        holder->setValueUseListIndex(ExportWinHolder::kCommonSet, CommonExportParameter::kDitherType, position);
    } else if (address == DW::kID_AlbumTitle || address == DW::kID_AlbumArtist) {
        const std::string text = ExportWinTextOf(value);
        // Checked before the conversion because juce::String::fromUTF8 expects valid UTF-8. An
        // empty text passes and is stored as an empty title or artist.
        if (!juce::CharPointer_UTF8::isValidString(text.c_str(), int(text.size()))) {
            juce::Logger::writeToLog("Disc-burn window: refused an album text that is not UTF-8");
            return;
        }
        const juce::ScopedLock lock(holder->getLock());
        if (DiscBurnParameter* disc = holder->getDiscBurnParameter())
            disc->setParameterText(address == DW::kID_AlbumTitle ? DiscBurnParameter::kAlbumTitle
                                                                 : DiscBurnParameter::kAlbumArtist,
                                   juce::String::fromUTF8(text.c_str(), int(text.size())), true);
    } else if (address == DW::kID_Cancel) {
        // The polling stops before the drive is closed, and the window is hidden last. The next
        // opening starts the polling again through DiscShown.
        holder->stopReload(ExportWinHolder::kStopPollingWaitMs, true);
        if (CAudioDiscBurnBase* burner = ExportWindows::discBurner())
            burner->CloseDrive();
        THParameterManager::set(DW::kID_ShowDiscBurnWindow, ParameterValue(0));
    } else if (address == DW::kID_Burn) {
        if (!ProgressWindowProcessing())
            holder->startBurnDisc();
    } else if (address == DW::kID_Erase) {
        // As Burn: a press while a session's progress window is up starts nothing.
        if (!ProgressWindowProcessing())
            holder->startEraseDisc();
    } else if (address == DW::kID_Eject) {
        if (CAudioDiscBurnBase* burner = ExportWindows::discBurner())
            burner->EjectDisc();
    }
}

}  // namespace

namespace {

// Strings share their text through a reference count. The copies handed out of the holder's
// lock get text of their own, so a copy released on one thread never frees text that the set
// or the history still reads on another; and ThreadSanitizer, which does not see the count
// (the framework is built without it), sees no shared text either.
juce::String OwnText(const juce::String& text)
{
    // The length is in bytes, not characters: "é" counts 2. Building from the raw characters
    // allocates new storage, where plain copying of a juce::String would merely raise the shared
    // count.
    return juce::String::fromUTF8(text.toRawUTF8(), int(text.getNumBytesAsUTF8()));
}

// Copying the array itself would still share the text of its elements, so they are rebuilt one at
// a time. For the holder's own list, call this with its lock held.
juce::StringArray OwnTexts(const juce::StringArray& texts)
{
    juce::StringArray copy;
    copy.ensureStorageAllocated(texts.size());
    for (const juce::String& text : texts)
        copy.add(OwnText(text));
    return copy;
}

}  // namespace

// Gives the set's folder and the list to show with it. A folder missing from the list is put at
// the front; one already there keeps its place, unlike in takeOutputFolder. Both results are
// copied before the lock is released. The holder must not be null.
juce::String ExportWindows::outputFolderWithHistory(ExportParameterHolder* holder, juce::StringArray& history)
{
    const juce::ScopedLock lock(holder->getLock());
    const juce::String path = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath);
    if (!holder->m_outputFolderList.contains(path))
        holder->m_outputFolderList.insert(0, path);
    history = OwnTexts(holder->m_outputFolderList);
    return OwnText(path);
}

// Stores a folder if it is the set's own or passes acceptableFolder. On false, current and history
// are left untouched. The lock is taken twice, with the disk checks in between, so slow file
// access does not happen under this function's lock.
bool ExportWindows::takeOutputFolder(ExportParameterHolder* holder, const std::string& text, juce::String& current,
                                     juce::StringArray& history)
{
    if (holder == nullptr)
        return false;
    juce::String path;
    {
        // The holder echoes the set's own folder into the parameter: that one needs no check.
        const juce::ScopedLock lock(holder->getLock());
        const juce::String own = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath);
        if (own.toStdString() == text)
            path = OwnText(own);
    }
    // An empty path means that the text was not the set's own folder, or that this folder is
    // itself empty. Either way the text has to pass the full check.
    if (path.isEmpty())
        path = acceptableFolder(text);
    if (path.isEmpty())
        return false;
    const juce::ScopedLock lock(holder->getLock());
    // Taking the set's own folder again would echo it back once more: a loop.
    if (holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath) != path)
        holder->setText(ExportWinHolder::kFileExportSet, FileExportParameter::kOutputPath, path);
    // Read back rather than assumed, since the set may have corrected the folder. The history and
    // the caller get what was really kept.
    const juce::String taken = holder->getFileExportParameter()->getParameterText(FileExportParameter::kOutputPath);
    MoveToFront(holder->m_outputFolderList, taken);
    current = OwnText(taken);
    history = OwnTexts(holder->m_outputFolderList);
    return true;
}

// Answers the resolved path of an existing, writable folder, or an empty string when the text is
// refused. The result can differ from the text: "/a/b/../c" comes back as "/a/c", and symbolic
// links are replaced by their targets.
juce::String ExportWindows::acceptableFolder(const std::string& text)
{
    // The limit counts bytes: 4096 pass, 4097 do not. These tests come first, so unsuitable text
    // never reaches the file system.
    if (text.empty() || text.size() > kMaxFolderTextBytes ||
        !juce::CharPointer_UTF8::isValidString(text.c_str(), int(text.size())))
        return {};
    std::error_code error;
    // canonical fails on a path that does not exist. With the error_code argument that failure is
    // reported in error instead of being thrown.
    const std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(text), error);
    if (error || !std::filesystem::is_directory(resolved, error) || error)
        return {};
    // Asks the system about write permission for the process's real user. It describes this
    // moment; the permission can change before an export writes there.
    if (::access(resolved.c_str(), W_OK) != 0)
        return {};
    return juce::String::fromUTF8(resolved.string().c_str());
}

// The holder is stored before the backends are set, because they look it up as soon as they are
// called. The other windows are then given the same holder.
void ExportWindows::install(ExportParameterHolder* holder)
{
    s_exportWinHolder = holder;
    EW::setBackend({&ExportChanged, &ExportRefresh, &ExportRefreshFor});
    DW::setBackend({&DiscChanged, &DiscRefresh, &DiscRefreshFor});
    RecSettingWindow::install(holder);
    FolderChoosers::install(holder);
    PreferencesWindow::install(holder);
}

// The backends stay set. They find no holder from then on and return at once.
void ExportWindows::uninstall(ExportParameterHolder* holder)
{
    ExportParameterHolder* expected = holder;
    // Clears the pointer only if it still names this holder, so a late uninstall does not remove a
    // newer one. On a mismatch the call overwrites expected, which is why it is a copy.
    s_exportWinHolder.compare_exchange_strong(expected, nullptr);
    FolderChoosers::uninstall(holder);
    RecSettingWindow::uninstall(holder);
    PreferencesWindow::uninstall(holder);
}

CAudioDiscBurnBase* ExportWindows::discBurner() { return CurrentBurner(); }

}  // namespace Tonehaven


// Shows the folder the set holds, which also undoes a refused text in the interface. Text and list
// are copies, so nothing here needs the holder's lock.
void ExportWindowParameter::refreshOutputFolder()
{
    Tonehaven::ExportParameterHolder* holder = Tonehaven::ExportWinCurrent();
    if (holder == nullptr)
        return;
    juce::StringArray history;
    const juce::String path = Tonehaven::ExportWindows::outputFolderWithHistory(holder, history);
    THParameterManager::set(kID_SelectedOutputFolder, ParameterValue(path.toRawUTF8()));
    Tonehaven::ExportWinPublishFolderList(history, path);
}

// Export is enabled when the host has a current song, whatever source is selected. A record ID of
// 0 stands for no song.
void ExportWindowParameter::refreshExportEnable()
{
    CTHHost* host = CTHHost::GetInstance();
    THParameterManager::set(kID_ExportEnable, ParameterValue(host != nullptr && host->GetCurrentRecordID() != 0 ? 1 : 0));
}

// The filter is shown for output at 176400 or 192000 when the songs to export are DSD at 2822400.
// For the selected playlist that means the whole list, otherwise the current song. At 96000 the
// answer is false without a look at the songs.
bool ExportWindowParameter::shouldShowDsdFilter()
{
    Tonehaven::ExportParameterHolder* holder = Tonehaven::ExportWinCurrent();
    if (holder == nullptr)
        return false;
    // Both are copied out under one lock, so they belong together, and the playlist is read after
    // this lock is released.
    int rate = 0, source = 0;
    {
        const juce::ScopedLock lock(holder->getLock());
        rate = holder->getFileExportParameter()->getSampleRate();
        source = holder->getCommonParameter()->getParameterValue(Tonehaven::CommonExportParameter::kSource);
    }
    if (rate != 176400 && rate != 192000)
        return false;
    if (source == Tonehaven::CommonExportParameter::kSourceSelectedPlaylist) {
        Tonehaven::PlaylistManager* manager = Tonehaven::PlaylistManager::getInstanceWithoutCreating();
        if (manager == nullptr)
            return true;
        // Every song of the list (an empty list too) must be DSD 2.8 MHz: one count over the
        // table, rather than a read of each song, keeps a library of 100,000 songs quick.
        TonehavenPlaylist* list = manager->getCurrentPlaylist();
        // One 44100 song among DSD songs makes the count 1 and hides the filter. A missing list
        // counts like an empty one and shows it.
        return list == nullptr || list->GetNumRecordsWithSampleRateOtherThan(Tonehaven::kExportWinDsdRate) == 0;
    }
    CTHHost* host = CTHHost::GetInstance();
    // With a single song there has to be a record to judge: no host, song or playlist means no
    // filter, the opposite of the missing playlist above.
    if (host == nullptr || host->GetCurrentRecordID() == 0 || host->GetCurrentPlaylist() == nullptr)
        return false;
    TonehavenPlaylistRecord record;
    return host->GetCurrentPlaylist()->ReadRecord(&record, static_cast<Poco::Int64>(host->GetCurrentRecordID())) &&
           int(record.SampleRate) == Tonehaven::kExportWinDsdRate;
}

// Each line is the enabled flag, the separator character 0x1E and the text, so an enabled "WAV"
// starts with 1 and a disabled one with 0. Disabled choices are kept, because a line's position
// has to equal the choice's index in the setting.
std::vector<std::string> ExportWindowParameter::convertToMenuList(const juce::StringArray& texts,
                                                                  const juce::BigInteger& enabled)
{
    std::vector<std::string> lines;
    lines.reserve(size_t(texts.size()));
    for (int i = 0; i < texts.size(); ++i)
        lines.push_back(std::string(enabled[i] ? "1" : "0") + '\x1e' + texts[i].toStdString());
    return lines;
}

// Empty when there is no holder, no such set, or the setting is not a choice. The lock covers
// texts and enablements together, so the flags match the choices they are paired with.
std::vector<std::string> ExportWindowParameter::convertExportParameterToMenuList(int set, int index)
{
    Tonehaven::ExportParameterHolder* holder = Tonehaven::ExportWinCurrent();
    if (holder == nullptr)
        return {};
    const juce::ScopedLock lock(holder->getLock());
    const Tonehaven::ExportParameter* s = holder->getParameterSet(set);
    if (s == nullptr || s->getParameterType(index) != Tonehaven::ExportParameter::kChoice)
        return {};
    return convertToMenuList(s->getStringChoices(index), s->getEnablements(index));
}
