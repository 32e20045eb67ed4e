/*
 * Registers the parameters of the context menus, the side bar, several windows and some small
 * modules, and attaches the listeners that act on them. A change or execution runs a listener,
 * which calls the song list's hooks, posts a command, or calls a backend or handler held in a
 * slot. The slots are function-local statics filled through the set functions, which hand back the
 * previous occupant; no setup fills them, so they can be filled before or after it. Where a setup
 * looks a parameter up to attach a listener, it has registered its rows first. The menu refreshes
 * go the other way and publish the current state as lines and choices.
 */
#include "ParameterModules.h"

#include <juce_core/juce_core.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <utility>

#include "HandlerSlot.h"
#include "MenuModuleSupport.h"
#include "ModuleSetup.h"
#include "PlayerControlHooks.h"
#include "SongListControlParameter.h"
#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"

using namespace ParameterRows;

namespace {

using Tonehaven::MenuListUtil;
using ModulesSLCP = SongListControlParameter;

using MenuModule::CallListener;
using MenuModule::CommandListener;
using MenuModule::CommandLine;
using MenuModule::NewBurnDiscListener;
using MenuModule::OpenWindowListener;
using MenuModule::Retain;
using MenuModule::SetupMenu;

// The text is looked up on each call, so a menu rebuilt later shows the strings of that moment.
std::string ModulesLocalized(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

// "SongContextMenu/AddToPlaylist": the choice adds the selection to the library playlist it
// names. The choices leave out the library's own table and the current playlist.
class AddToPlaylistMenuListener : public ParameterBase::Listener {
public:
    // Turns the chosen position back into a playlist index. This has to mirror how
    // SongContextMenuParameter::refreshMenuList builds the choices: from index 1 on, without the
    // current playlist.
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks();
        if (hooks == nullptr)
            return;
        const std::vector<std::string> names = hooks->playlistNames(0);
        const ParameterValue chosen = parameter->GetValue();
        const int c = chosen.tag == ParameterValue::VALUE_INTEGER ? chosen.intValue : -1;
        // A value that is not an integer has become -1 and ends here, as does the -1 the refresh
        // hands the list for no choice. The upper bound keeps c + 2 within an int for the cast
        // below.
        if (c < 0 || c >= INT_MAX - 2)
            return;
        TonehavenPlaylist* source = hooks->currentPlaylist();
        const std::string currentName = source != nullptr ? source->GetTableName() : std::string();
        // Choice 0 is the playlist at index 1, since index 0 is left out.
        long long target = (long long)c + 1;
        // If the current playlist lies at or before the target, its gap in the choices shifts the
        // target by one. With names Library, A, B, C and B current, the choices are A and C:
        // choice 0 stays at index 1 (A), while choice 1 starts at 2, meets B there and becomes 3
        // (C).
        for (long long i = 1; i <= (long long)c + 1 && i < (long long)names.size(); ++i)
            if (names[std::size_t(i)] == currentName) {
                // One shift is enough, because a single name is left out of the choices. A target
                // past the end of the names yields a null playlist, with which addSongs is still
                // called.
                target = (long long)c + 2;
                break;
            }
        const std::shared_ptr<TonehavenPlaylist> list =
            target < (long long)names.size() ? hooks->playlist(0, int(target)) : nullptr;
        // A copy of the selection: other threads change the live set while the action reads it.
        hooks->addSongs(source, ModulesSLCP::getSelectedRecordIDs(), list.get(), "Action_AddAudioFiles");
    }
};

// "SongContextMenu/CreatePlaylist": a new playlist holding the songs selected now (two undo
// steps, the addition on top).
class CreatePlaylistMenuListener : public ParameterBase::Listener {
public:
    void ParameterExecuted(ParameterBase*) override
    {
        // Copied before the playlist is created, so that nothing the creation does to the
        // selection changes which songs are added. The source playlist is likewise fetched before
        // the creation.
        const std::set<Poco::UInt64> selected = ModulesSLCP::getSelectedRecordIDs();
        ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks();
        if (hooks == nullptr)
            return;
        TonehavenPlaylist* source = hooks->currentPlaylist();
        std::string created;
        // The hook reports the name it gave the playlist through the last argument. If the
        // creation fails nothing is added.
        if (!hooks->createPlaylist("Playlist", "Action_CreatePlaylist", &created))
            return;
        std::shared_ptr<TonehavenPlaylist> target;
        // The new playlist is found again by its name in a freshly read list, as the hook returns
        // no index. If the name is not there, the target stays null and is passed on as such.
        const std::vector<std::string> names = hooks->playlistNames(0);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == created)
                target = hooks->playlist(0, int(i));
        hooks->addSongs(source, selected, target.get(), "Action_AddAudioFiles");
    }
};

}  // namespace

void SongContextMenuParameter::setup()
{
    // This also registers the menu list and its refresh parameter, ahead of the entries named
    // here.
    SetupMenu("SongContextMenu/", {"Play", "SelectAllSongs", "InvertSongSelection", "Delete", "CropSongs",
                                   "CreatePlaylist"}, &SongContextMenuParameter::refreshMenuList);
    RegisterRows({Pending(kID_AddToPlaylist), Exec("SongContextMenu/Combine"), Exec("SongContextMenu/ChannelLink"),
                  Exec("SongContextMenu/BatchEditMetaData"), Exec("SongContextMenu/Property")});
    // The four selection edits run directly in the thread that executes the parameter. Combine and
    // ChannelLink further down are posted as commands to the message thread instead.
    Retain("SongContextMenu/SelectAllSongs", new CallListener([] { ModulesSLCP::selectAllSongs(); }));
    Retain("SongContextMenu/InvertSongSelection", new CallListener([] { ModulesSLCP::invertSelectedSongs(); }));
    Retain("SongContextMenu/Delete", new CallListener([] { ModulesSLCP::deleteSelectedSongs(); }));
    Retain("SongContextMenu/CropSongs", new CallListener([] { ModulesSLCP::cropSelectedSongs(); }));
    Retain("SongContextMenu/CreatePlaylist", new CreatePlaylistMenuListener);
    Retain(kID_AddToPlaylist, new AddToPlaylistMenuListener);
    Retain("SongContextMenu/Combine", new CommandListener(Tonehaven::kCommandCombine));
    Retain("SongContextMenu/ChannelLink", new CommandListener(Tonehaven::kCommandChannelLink));
    // This entry opens its window by setting the window's on/off parameter to 1.
    Retain("SongContextMenu/BatchEditMetaData", new OpenWindowListener(InfoEditorParameter::kID_ShowInfoEditorWindow));
}

// Publishes the menu lines first and then the choices of the playlist submenu. It works without
// hooks too: the group then counts as no disc and the submenu gets no choices.
void SongContextMenuParameter::refreshMenuList()
{
    ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks();
    // Group index 1 is the disc group. Its songs can't go into a new or existing playlist from
    // here, so those two entries are disabled and the submenu is left empty.
    const bool disc = hooks != nullptr && hooks->currentGroupIndex() == 1;
    std::vector<std::string> lines;
    lines.push_back(MenuListUtil::convertToMenuListLine(true, ModulesLocalized("Menu_Item_Play"), "SongContextMenu/Play", 'e'));
    // CommandLine takes text and state from the command table and returns an empty string when no
    // target answers. The empty string is pushed all the same, so the number of lines does not
    // vary.
    lines.push_back(CommandLine(Tonehaven::kCommandSelectAll, "SongContextMenu/SelectAllSongs"));
    lines.push_back(CommandLine(Tonehaven::kCommandInvertSongSelection, "SongContextMenu/InvertSongSelection"));
    lines.push_back(CommandLine(Tonehaven::kCommandRemoveSongs, "SongContextMenu/Delete"));
    lines.push_back(CommandLine(Tonehaven::kCommandCropSongs, "SongContextMenu/CropSongs"));
    lines.push_back(MenuListUtil::convertToMenuListLine(!disc, ModulesLocalized("Menu_Item_CreatePlaylist"),
                                                        "SongContextMenu/CreatePlaylist", 'e'));
    // The kind is 'l' here because this entry leads to a list parameter, not to one that is
    // executed.
    lines.push_back(MenuListUtil::convertToMenuListLine(!disc, ModulesLocalized("Menu_Item_AddToPlaylist"), kID_AddToPlaylist, 'l'));
    lines.push_back(CommandLine(Tonehaven::kCommandCombine, "SongContextMenu/Combine"));
    lines.push_back(CommandLine(Tonehaven::kCommandChannelLink, "SongContextMenu/ChannelLink"));
    lines.push_back(CommandLine(Tonehaven::kCommandBatchEditMetaData, InfoEditorParameter::kID_ShowInfoEditorWindow));
    PublishMenuList(kID_MenuList, lines);

    // The order and the omissions here are what AddToPlaylistMenuListener relies on to map a
    // choice back to an index. Change both together, or songs land in the wrong playlist.
    std::vector<std::string> choices;
    TonehavenPlaylist* current = hooks != nullptr ? hooks->currentPlaylist() : nullptr;
    // A current playlist exists only when there are hooks, so the hooks can be used inside without
    // another check.
    if (!disc && current != nullptr) {
        const std::string currentName = current->GetTableName();
        const std::vector<std::string> names = hooks->playlistNames(0);
        for (std::size_t i = 1; i < names.size(); ++i)
            if (names[i] != currentName)
                choices.push_back(ModulesSLCP::publishedText(names[i]));
    }
    // The list is handed -1, which is no choice's index. Its row does not notify on an equal
    // value, so with 0 stored a pick of the first playlist would go unnoticed.
    if (THParameter* list = THParameterManager::find(kID_AddToPlaylist))
        list->resetStringListMinMaxValue(choices, ParameterValue(0), ParameterValue(int(choices.size()) - 1),
                                         ParameterValue(-1));
}

void PlaylistContextMenuParameter::setup()
{
    // SetupMenu skips the "RefreshMenuList" entry, because it has already registered that
    // parameter together with the menu list.
    SetupMenu("PlaylistContextMenu/", {"RemovePlaylist", "Export", "BurnDisc", "EjectDisc", "RefreshMenuList"},
              &PlaylistContextMenuParameter::refreshMenuList);
    Retain("PlaylistContextMenu/RemovePlaylist", new CommandListener(Tonehaven::kCommandRemovePlaylist));
    Retain("PlaylistContextMenu/Export", new OpenWindowListener("Export/ShowExportWindow"));
    // Beyond opening the disc-burn window, this listener arms its pre-gap warning, also when the
    // window was open before.
    Retain("PlaylistContextMenu/BurnDisc", NewBurnDiscListener());
    Retain("PlaylistContextMenu/EjectDisc", new CommandListener(Tonehaven::kCommandEjectDisc));
}

// Builds a shorter menu for the disc group than for the others, and disables export and burning
// where there is nothing suitable to write.
void PlaylistContextMenuParameter::refreshMenuList()
{
    ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks();
    TonehavenPlaylist* current = hooks != nullptr ? hooks->currentPlaylist() : nullptr;
    // No current playlist counts as empty, and so does one whose record count can't be read, so a
    // database error disables entries and does not escape from the menu refresh.
    bool empty = current == nullptr;
    if (current != nullptr) {
        try {
            empty = current->GetNumRecords() == 0;
        } catch (const Poco::Exception&) {
            empty = true;
        }
    }
    std::vector<std::string> lines;
    // For a disc, export depends only on there being songs, and ejecting takes the place of
    // removing and burning.
    if (hooks != nullptr && hooks->currentGroupIndex() == 1) {
        lines.push_back(CommandLine(Tonehaven::kCommandExport, "PlaylistContextMenu/Export", empty));
        lines.push_back(CommandLine(Tonehaven::kCommandEjectDisc, "PlaylistContextMenu/EjectDisc"));
    } else {
        // The order of the test matters: isAllSongsList is reached only with a current playlist,
        // which implies that hooks are installed. Export and burning stay disabled for the whole
        // library, even when it holds songs.
        const bool wholeLibrary = current == nullptr || hooks->isAllSongsList(current);
        lines.push_back(CommandLine(Tonehaven::kCommandRemovePlaylist, "PlaylistContextMenu/RemovePlaylist"));
        lines.push_back(CommandLine(Tonehaven::kCommandExport, "PlaylistContextMenu/Export", wholeLibrary || empty));
        lines.push_back(CommandLine(Tonehaven::kCommandBurnDisc, "PlaylistContextMenu/BurnDisc", wholeLibrary || empty));
    }
    PublishMenuList(kID_MenuList, lines);
}


void WaveFormParameter::setup()
{
    // One empty choice until the first waveform rebuild replaces the choices.
    RegisterRows({Pending("WaveForm/WaveFormFilePath"), Exec("WaveForm/WaveFormChanged")});
}

namespace {

// Creates an empty playlist. Unlike the context menu's entry it adds no songs, so it passes null
// for the created name.
class CreatePlaylistSideBarListener : public ParameterBase::Listener {
public:
    void ParameterExecuted(ParameterBase*) override
    {
        if (ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks())
            hooks->createPlaylist("Playlist", "Action_CreatePlaylist", nullptr);
    }
};

class RemovePlaylistSideBarListener : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const ParameterValue v = parameter->GetValue();
        ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks();
        // The library's own table (index 0) is never removed.
        if (hooks == nullptr || v.tag != ParameterValue::VALUE_INTEGER || v.intValue <= 0)
            return;
        // The interface sends an index, but the hook removes by name. The names are read at the
        // time of the change, and an index past their end is ignored.
        const std::vector<std::string> names = hooks->playlistNames(0);
        if (std::size_t(v.intValue) >= names.size())
            return;
        hooks->removePlaylist(names[std::size_t(v.intValue)], "Action_RemovePlaylist");
    }
};

// Every edit of the name restarts the host's delay: only the last text of a burst is applied.
class RenamePlaylistSideBarListener : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase*) override
    {
        if (ModulesSLCP::Hooks* hooks = ModulesSLCP::getHooks())
            hooks->renamePlaylistLater();
    }
};

}  // namespace

void SideBarParameter::setup()
{
    // The remove and rename parameters notify on equal values too. After playlist 2 is removed
    // another one may have index 2, and a second request with the same number must still be heard.
    RegisterRows({OnOff(kID_ShowSideBar), Exec(kID_CreatePlaylist), Int(kID_RemovePlaylist, 0, INT_MAX, 0, true),
                  Text(kID_RenamePlaylist, "", true)});
    // The rename text takes the manager's shared text descriptor in place of its own. The found
    // parameter is used directly, so its row has to be registered before this line.
    THParameterManager::find(kID_RenamePlaylist)->descriptor = THParameterManager::getInstance()->textDescriptor;
    Retain(kID_CreatePlaylist, new CreatePlaylistSideBarListener);
    Retain(kID_RemovePlaylist, new RemovePlaylistSideBarListener);
    Retain(kID_RenamePlaylist, new RenamePlaylistSideBarListener);
}

namespace {

// One window's installed backend, copied out under the lock and called without it.
struct ModulesBackendSlot {
    // The mutex guards only the copying and swapping of the backend. Since it is not held during a
    // call, a backend function may itself install another backend without deadlocking.
    std::mutex mutex;
    ExportWindowBackend backend;

    // The previous backend is returned, so the caller can put it back later.
    ExportWindowBackend exchange(ExportWindowBackend b)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(backend, std::move(b));
    }
    // Returns a copy, whose functions stay valid for the caller even if another thread replaces
    // the backend meanwhile.
    ExportWindowBackend get()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return backend;
    }
};

// The slot is created at first use and lives until the program ends, so the listeners can keep a
// reference to it.
ModulesBackendSlot& ExportSlot()
{
    static ModulesBackendSlot slot;
    return slot;
}

ModulesBackendSlot& DiscBurnSlot()
{
    static ModulesBackendSlot slot;
    return slot;
}

// Hands a window parameter's changes and executions to the window's backend, with the value
// read under the parameter's read lock.
class ModulesForwardingListener : public ParameterBase::Listener {
public:
    // The listener keeps its own copy of the address, which tells the backend which parameter of
    // the window changed.
    ModulesForwardingListener(ModulesBackendSlot& slot, std::string address) : m_slot(slot), m_address(std::move(address)) {}
    // An execute parameter acts when executed; a value written into it (the disc window's
    // erase mode) is no press.
    void ParameterValueChanged(ParameterBase* p) override
    {
        if (p->type != ParameterDescriptor::TYPE_EXECUTE)
            forward(p);
    }
    void ParameterExecuted(ParameterBase* p) override { forward(p); }

private:
    void forward(ParameterBase* p)
    {
        // One backend copy serves both the test and the call, so a replacement in between can't
        // leave an empty function to be called. With no backend installed the change is dropped.
        const ExportWindowBackend backend = m_slot.get();
        if (backend.changed)
            backend.changed(m_address, p->GetValue());
    }
    ModulesBackendSlot& m_slot;
    const std::string m_address;
};

// Attaches one forwarding listener per address. An address that is not registered is passed over.
void Forward(ModulesBackendSlot& slot, std::initializer_list<std::string> addresses)
{
    for (const std::string& address : addresses)
        if (THParameter* p = THParameterManager::find(address))
            p->RetainListener(new ModulesForwardingListener(slot, address));
}

}  // namespace

std::atomic<bool> DiscBurnWindowParameter::m_needtoShowPreGapWarning{false};

void DiscBurnWindowParameter::setup()
{
    // Cleared here so that a repeated setup does not start with a warning still pending.
    m_needtoShowPreGapWarning = false;
    // The lists start with one empty choice each until their real choices are set.
    RegisterRows({OnOff(kID_ShowDiscBurnWindow), Pending(kID_Source), Pending(kID_DiscType), Pending(kID_DiscDrive),
                  Pending(kID_WriteSpeed), Text(kID_IsBlancDisc), Text(kID_AlbumTitle), OnOff(kID_AlbumTitleVisible),
                  Text(kID_AlbumArtist), OnOff(kID_AlbumArtistVisible), Pending(kID_GapBetweenSongs),
                  OnOff(kID_GapBetweenSongsVislble), Pending(kID_Normalize), Pending(kID_Dither), OnOff(kID_DitherVisible),
                  Exec(kID_Cancel), Exec(kID_Burn), Exec(kID_Erase), Exec(kID_Eject)});
    // The four visibility flags and kID_IsBlancDisc are not forwarded: changes to them do not
    // reach the backend.
    Forward(DiscBurnSlot(), {kID_ShowDiscBurnWindow, kID_Source, kID_DiscType, kID_DiscDrive, kID_WriteSpeed,
                             kID_AlbumTitle, kID_AlbumArtist, kID_GapBetweenSongs, kID_Normalize, kID_Dither, kID_Cancel,
                             kID_Burn, kID_Erase, kID_Eject});
}

void DiscBurnWindowParameter::refresh()
{
    // The function is copied out of the slot before it runs, so it is called without the lock.
    // Without a backend the refresh does nothing.
    if (const auto refresh = DiscBurnSlot().get().refresh)
        refresh();
}

bool DiscBurnWindowParameter::refreshFor(const std::string& address)
{
    const auto refreshFor = DiscBurnSlot().get().refreshFor;
    // With no backend function installed the answer is false, the same as when the function itself
    // returns false.
    return refreshFor ? refreshFor(address) : false;
}

ExportWindowBackend DiscBurnWindowParameter::setBackend(ExportWindowBackend backend)
{
    return DiscBurnSlot().exchange(std::move(backend));
}

void ExportWindowParameter::setup()
{
    RegisterRows({Exec(kID_Ok), Exec(kID_Cancel), OnOff(kID_ShowExportWindow), Pending(kID_Source),
                  Exec(kID_SelectOutputFolder), Text(kID_SelectedOutputFolder), Pending(kID_OutputFolderList),
                  Pending(kID_FileFormat), Pending(kID_FileType), Pending(kID_SampleRate), Pending(kID_BitDepth),
                  Pending(kID_ConverterQuality), Pending(kID_Normalize), Pending(kID_Dither), OnOff(kID_DitherVisible),
                  Pending(kID_Filter), OnOff(kID_FilterVisible), OnOff(kID_ExportEnable)});
    // Changes to the visibility flags and to kID_ExportEnable are not passed to the backend.
    Forward(ExportSlot(), {kID_Ok, kID_Cancel, kID_ShowExportWindow, kID_Source, kID_SelectedOutputFolder,
                           kID_OutputFolderList, kID_FileFormat, kID_FileType, kID_SampleRate, kID_BitDepth,
                           kID_ConverterQuality, kID_Normalize, kID_Dither, kID_Filter});
}

void ExportWindowParameter::refresh()
{
    if (const auto refresh = ExportSlot().get().refresh)
        refresh();
}

bool ExportWindowParameter::refreshFor(const std::string& address)
{
    const auto refreshFor = ExportSlot().get().refreshFor;
    return refreshFor ? refreshFor(address) : false;
}

ExportWindowBackend ExportWindowParameter::setBackend(ExportWindowBackend backend)
{
    return ExportSlot().exchange(std::move(backend));
}

namespace {

HandlerSlot<ImportParameter::ImportHandler>& ImportSlot()
{
    static HandlerSlot<ImportParameter::ImportHandler> slot;
    return slot;
}

HandlerSlot<std::function<void()>>& ImportCancelSlot()
{
    static HandlerSlot<std::function<void()>> slot;
    return slot;
}

struct ModulesFilePathListener : ParameterBase::Listener {
    void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>& texts) override
    {
        // The texts arrive by a reference that can be written through. The handler gets a constant
        // copy, so it can't change the sender's vector.
        const std::vector<std::string> paths = texts;
        ImportSlot().call(paths);
    }
};

struct ModulesCancelListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override { ImportCancelSlot().call(); }
};

}  // namespace

void ImportParameter::setup()
{
    RegisterRows({OnOff(kID_IsProcessing), Text(kID_Message), Float(kID_Progress, 0.0f, 1.0f, 0.0f), Exec(kID_Cancel),
                  StringSet(kID_FilePath), Text(kID_AudioFileExtensions), Text(kID_ImageFileExtensions)});
    // These lookups are used without a test, so the rows above have to be registered first.
    THParameterManager::find(kID_FilePath)->RetainListener(new ModulesFilePathListener());
    THParameterManager::find(kID_Cancel)->RetainListener(new ModulesCancelListener());
}

ImportParameter::ImportHandler ImportParameter::setImportHandler(ImportHandler handler)
{
    return ImportSlot().exchange(std::move(handler));
}

std::function<void()> ImportParameter::setCancelHandler(std::function<void()> handler)
{
    return ImportCancelSlot().exchange(std::move(handler));
}

namespace {

// Hiding the window clears what it showed; showing it keeps what the writer set before.
struct ShowProgressWindowListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* p) override
    {
        const ParameterValue v = p->GetValue();
        // Only an integer 0, which is hiding, goes on to the clearing. A writer can therefore set
        // title, message and progress first and show the window afterwards without losing them.
        if (v.tag != ParameterValue::VALUE_INTEGER || v.intValue != 0)
            return;
        if (THParameter* title = THParameterManager::find(ProgressWindowParameter::kID_Title))
            title->SetValue(ParameterValue(""));
        if (THParameter* message = THParameterManager::find(ProgressWindowParameter::kID_Message))
            message->SetValue(ParameterValue(""));
        if (THParameter* progress = THParameterManager::find(ProgressWindowParameter::kID_Progress))
            progress->SetValue(ParameterValue(0.0f));
    }
};

}  // namespace

void ProgressWindowParameter::setup()
{
    const std::string cancel = MiscUtil::getLocalizedString("Button_Cancel").toStdString();
    // The click parameter notifies on equal values: it starts at 0, so a first click on button 0
    // would otherwise bring no change, nor would the same button pressed twice.
    RegisterRows({OnOff(kID_ShowProgressWindow), Text(kID_Title), Text(kID_Message), Float(kID_Progress, 0.0f, 1.0f, 0.0f),
                  Choice(kID_ButtonText, {cancel}), Int(kID_ButtonClick, 0, 2, 0, true)});
    THParameterManager::find(kID_ShowProgressWindow)->RetainListener(new ShowProgressWindowListener());
}

namespace {

struct ShowAboutWindowListener : ParameterBase::Listener {
    // Runs on showing and on hiding alike, as the value is not looked at.
    void ParameterValueChanged(ParameterBase*) override { AboutWindowParameter::refreshVersion(); }
};

}  // namespace

// Drops every trailing M from the build text before composing the label: a build of "12MM" would
// appear as "(build 12)". An M elsewhere in the text stays, and a text of nothing but M ends up
// empty, which also ends the loop.
std::string AboutWindowParameter::versionLabel()
{
    juce::String build(kBuild);
    while (build.endsWithChar('M'))
        build = build.dropLastCharacters(1);
    return (MiscUtil::getLocalizedString("Common_Version") + " : " + kVersion + " (build " + build + ")").toStdString();
}

void AboutWindowParameter::setup()
{
    // The strings are kept in locals because Text takes plain character pointers, which have to
    // stay valid until RegisterRows has run.
    const std::string name = MiscUtil::getLocalizedString("Common_ApplicationName").toStdString();
    const std::string label = versionLabel();
    RegisterRows({OnOff(kID_ShowAboutWindow), Text(kID_ApplicationName, name.c_str()), Text(kID_VersionLabel, label.c_str()),
                  Text(kID_Description), Text(kID_Copyright, kCopyright)});
    THParameterManager::find(kID_ShowAboutWindow)->RetainListener(new ShowAboutWindowListener());
}

void AboutWindowParameter::refreshVersion()
{
    // Tested first, so that a refresh without a parameter manager ends here and looks nothing up.
    if (!THParameterManager::hasInstance())
        return;
    // The label is composed anew, so it follows a version word whose localized text has changed
    // since setup.
    if (THParameter* label = THParameterManager::find(kID_VersionLabel))
        label->SetValue(ParameterValue(versionLabel().c_str()));
}

namespace {

// The icon map, filled by setup; read from any thread that shows a box.
std::mutex& IconMapMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Both the filling in setup and the lookup in getIconTypeIndex hold IconMapMutex while they use
// this map.
std::map<int, int>& IconTypeToIndex()
{
    static std::map<int, int> map;
    return map;
}

// The handler takes no argument, so the button's index is not passed along; it is the value held
// by "Alert/ButtonClick".
HandlerSlot<std::function<void()>>& ButtonClickSlot()
{
    static HandlerSlot<std::function<void()>> slot;
    return slot;
}

HandlerSlot<std::function<void(int)>>& CommandPosterSlot()
{
    static HandlerSlot<std::function<void(int)>> slot;
    return slot;
}

// "Alert/ButtonClick": a click names a button by its index. A value the interface could not
// have meant (5, -1, a float, a text) is dropped, so it neither answers a box nor is clamped
// into an answer.
class ButtonClickParameter : public THParameter {
public:
    ButtonClickParameter()
        : THParameter(AlertParameter::kID_ButtonClick, TYPE_INTEGER, 0, AlertParameter::kMaxButtonIndex, 0)
    {
        // The value starts at 0, which is also the first button's index. Without this flag, a
        // first click on that button or a repeated click on any other would not be heard.
        alwaysNotify = true;
    }
    void SetValue(ParameterValue newValue) override
    {
        if (newValue.tag != ParameterValue::VALUE_INTEGER || newValue.intValue < 0 ||
            newValue.intValue > AlertParameter::kMaxButtonIndex) {
            juce::Logger::writeToLog("Alert: a click on button \"" + juce::String(newValue.ToString()) +
                                     "\" is not a button and is ignored");
            return;
        }
        // Only integers from 0 to kMaxButtonIndex get here, so the stored value always names a
        // button when the click listener runs.
        THParameter::SetValue(newValue);
    }
};

struct ButtonClickListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { ButtonClickSlot().call(); }
};

// The quit is handed on as a command through the installed poster, so the thread that executes the
// parameter does not carry it out here.
struct QuitRequestListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        CommandPosterSlot().call(ProcessControlParameter::kQuitSafelyCommand);
    }
};

}  // namespace

void AlertParameter::setup()
{
    {
        // The framework's icon types no icon, question, warning and information.
        std::lock_guard<std::mutex> guard(IconMapMutex());
        // The indices on the right are positions in the choices of kID_IconType registered below,
        // so 2 selects "WarningIcon". Reordering those choices means changing this map too.
        IconTypeToIndex() = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    }
    RegisterRows({OnOff(kID_ShowAlertWindow), Text(kID_Title, "", true), Text(kID_Message, "", true),
                  Choice(kID_IconType, {"NoIcon", "QuestionIcon", "WarningIcon", "InfoIcon"}),
                  Choice(kID_ButtonText, {"Ok", "Cancel"})});
    // Built by hand because RegisterRows makes plain THParameter objects, which lack the check in
    // SetValue. The listener is attached before registration, so no click can arrive while it is
    // missing.
    auto* click = new ButtonClickParameter();
    click->RetainListener(new ButtonClickListener());
    THParameterManager::getInstance()->RegistParameter(click);
    // A second call keeps the registration order: the click parameter comes between the button
    // texts and the check box.
    RegisterRows({Text(kID_CheckBoxText), OnOff(kID_CheckBoxVisible), OnOff(kID_CheckBoxState)});
}

// A type that is not in the map gives 0, "NoIcon"; type 7 does, and so does every type before
// setup has filled the map.
int AlertParameter::getIconTypeIndex(int iconType)
{
    std::lock_guard<std::mutex> guard(IconMapMutex());
    const auto& map = IconTypeToIndex();
    const auto found = map.find(iconType);
    return found == map.end() ? 0 : found->second;
}

std::function<void()> AlertParameter::setButtonClickHandler(std::function<void()> handler)
{
    return ButtonClickSlot().exchange(std::move(handler));
}

// Joins three fields with the record separator character 0x1E, so none of them may contain it.
// Empty fields keep their separators: the line for "default" is its name followed by two of them.
std::string BackgroundImageParameter::convertToBackGroundListLine(const std::string& name, const std::string& credit,
                                                                  const std::string& path)
{
    return name + '\x1e' + credit + '\x1e' + path;
}

std::vector<std::string> BackgroundImageParameter::backgroundList()
{
    // An array element without a name would be a null pointer, so raising kNumImages needs a name
    // here and a numbered image for each new entry.
    static const char* const names[kNumImages] = {"default", "blue", "letters", "parking", "sky and road", "sky",
                                                  "sunset lake", "waterfall"};
    std::vector<std::string> lines{convertToBackGroundListLine(names[0], "", "")};
    // Starts at 1 because the default background has no credit and no path. The index is the
    // file's number: "blue" is 1 and gets "/img/background/1.jpg".
    for (int i = 1; i < kNumImages; ++i)
        lines.push_back(convertToBackGroundListLine(names[i], kPhotoCredit,
                                                    "/img/background/" + std::to_string(i) + ".jpg"));
    return lines;
}

void BackgroundImageParameter::setup()
{
    RegisterRows({Choice(kID_Image, backgroundList())});
}

void ProcessControlParameter::setup()
{
    // The program's own process ID from the start: an interface connected to a program that
    // started no browser shell (launched by the shell, or headless) must still learn it.
    RegisterRows({Int(kID_TonehavenPID, 0, INT_MAX, int(::getpid())), Exec(kID_QuitRequest), Int(kID_QuitReply, 0, 1, 0)});
    THParameterManager::find(kID_QuitRequest)->RetainListener(new QuitRequestListener());
}

std::function<void(int)> ProcessControlParameter::setCommandPoster(std::function<void(int)> poster)
{
    return CommandPosterSlot().exchange(std::move(poster));
}

void SystemInformationParameter::setup()
{
    // Held in a local so that the pointer given to Text stays valid until the row is registered.
    const std::string language = MiscUtil::getLocalizedString("Common_Language").toStdString();
    RegisterRows({Text(kID_CommonLanguage, language.c_str()), Text(kID_OS, kOSName)});
}

// Written by the interface; nothing here reads it.
void TextFieldParameter::setup() { RegisterRows({OnOff(kID_IsFocused)}); }

namespace {

HandlerSlot<std::function<void(int)>>& TransitionSlot()
{
    static HandlerSlot<std::function<void(int)>> slot;
    return slot;
}

}  // namespace

void RecorderInformationParameter::setup()
{
    // The choices come straight from the status array, so a status number is the position of its
    // text there and the range follows the array's length.
    RegisterRows({Choice(kID_RecorderStatus, std::vector<std::string>(std::begin(kRecorderStatusString),
                                                                      std::end(kRecorderStatusString)))});
    if (THParameter* p = THParameterManager::find(kID_RecorderStatus))
        p->RetainListener(new RecorderStatusListener());
}

// Passes each new status number to the installed transition handler. A value of another kind is
// dropped, since it could not name a status.
void RecorderInformationParameter::RecorderStatusListener::ParameterValueChanged(ParameterBase* parameter)
{
    const ParameterValue value = parameter->GetValue();
    if (value.tag != ParameterValue::VALUE_INTEGER)
        return;
    TransitionSlot().call(int(value.intValue));
}

// Returns the handler that was installed before, so that a temporary one can be undone.
std::function<void(int)> RecorderInformationParameter::setTransitionHandler(std::function<void(int)> handler)
{
    return TransitionSlot().exchange(std::move(handler));
}
