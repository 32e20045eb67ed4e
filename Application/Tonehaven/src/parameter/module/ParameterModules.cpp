#include "ParameterModules.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <utility>

#include "HandlerSlot.h"
#include "ModuleSetup.h"

using namespace ParameterRows;

namespace {

// The menu modules: the menu list and its refresh, and one execute parameter per entry.
void SetupMenu(const std::string& prefix, std::initializer_list<const char*> entries, void (*refresh)())
{
    RegisterMenuListRows(prefix, refresh);
    std::vector<ParameterRow> rows;
    for (const char* entry : entries)
        if (std::string(entry) != "RefreshMenuList")
            rows.push_back(Exec(prefix + entry));
    RegisterRows(rows);
}

THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

}  // namespace

void MarkParameter::setup()
{
    RegisterRows({Exec(kID_Add), Exec(kID_SelectAll), Exec(kID_LotateAll)});
}
void MarkParameter::refresh() {}

void FileMenuParameter::setup()
{
    SetupMenu("FileMenu/", {"AddAudioFiles", "OpenFolder", "ImportItunesSong", "RemoveSongs", "RemoveNonselectedSongs",
                            "Export", "BurnDisc"}, &FileMenuParameter::refreshMenuList);
}
void FileMenuParameter::refreshMenuList() {}

void EditMenuParameter::setup()
{
    SetupMenu("EditMenu/", {"Undo", "Redo", "SelectAllSongs", "InvertSongSelection", "SelectAllMarks",
                            "InvertMarkSelection", "RemoveAllMarks", "Divide", "DivideAtMarks", "Combine",
                            "ChannelLink", "BatchEditMetadata", "Preferences"}, &EditMenuParameter::refreshMenuList);
}
void EditMenuParameter::refreshMenuList() {}

void ControlMenuParameter::setup()
{
    SetupMenu("ControlMenu/", {"PlayPause", "Stop", "RecPause", "PlayFrom", "PlayTo", "PreviousSong", "NextSong",
                               "PreviousMark", "NextMark", "EjectDisc"}, &ControlMenuParameter::refreshMenuList);
}
void ControlMenuParameter::refreshMenuList() {}

void InformationMenuParameter::setup() { RegisterRows({Exec(kID_CheckLatestInformation)}); }

void HelpMenuParameter::setup()
{
    SetupMenu("HelpMenu/", {"AboutTonehaven", "CheckForUpdate", "ListOfShortcutKeys", "UsersGuide", "TonehavenWebSite",
                            "TonehavenTwitterAccount"}, &HelpMenuParameter::refreshMenuList);
}
void HelpMenuParameter::refreshMenuList() {}

void SongContextMenuParameter::setup()
{
    SetupMenu("SongContextMenu/", {"Play", "AddToPlaylist", "CreatePlaylist", "SelectAllSongs", "InvertSongSelection",
                                   "Combine", "ChannelLink", "BatchEditMetaData", "Property", "CropSongs", "Delete",
                                   "RefreshMenuList"}, &SongContextMenuParameter::refreshMenuList);
}
void SongContextMenuParameter::refreshMenuList() {}

void PlaylistContextMenuParameter::setup()
{
    SetupMenu("PlaylistContextMenu/", {"Export", "BurnDisc", "EjectDisc", "RemovePlaylist", "RefreshMenuList"}, &PlaylistContextMenuParameter::refreshMenuList);
}
void PlaylistContextMenuParameter::refreshMenuList() {}

namespace {

HandlerSlot<ShortcutKeyParameter::KeyCommandHandler>& KeyCommandSlot()
{
    static HandlerSlot<ShortcutKeyParameter::KeyCommandHandler> slot;
    return slot;
}

// Every text, also one equal to the last: the same key pressed twice runs its command twice.
struct KeyCommandListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const ParameterValue value = parameter->GetValue();
        if (value.tag == ParameterValue::VALUE_STRING)
            KeyCommandSlot().call(std::string(value.stringValue != nullptr ? value.stringValue : ""));
    }
};

}  // namespace

void ShortcutKeyParameter::setup()
{
    RegisterRows({OnOff(kID_ShowListOfShortcutKeysWindow), Choice(kID_ShortcutKeys, {}), Text(kID_KeyCommand, "", true)});
    Find(kID_KeyCommand)->RetainListener(new KeyCommandListener());
}

ShortcutKeyParameter::KeyCommandHandler ShortcutKeyParameter::setKeyCommandHandler(KeyCommandHandler handler)
{
    return KeyCommandSlot().exchange(std::move(handler));
}
void ShortcutKeyParameter::refresh() {}

void InfoEditorParameter::setup() { RegisterRows({OnOff(kID_ShowInfoEditorWindow), Exec(kID_Ok)}); }

void WaveFormParameter::setup()
{
    // A file path: its bytes are the file system's, so no precomposition.
    RegisterRows({Text("WaveForm/WaveFormFilePath"), Exec("WaveForm/WaveFormChanged")});
}

void SideBarParameter::setup()
{
    RegisterRows({OnOff(kID_ShowSideBar), Exec("SideBar/CreatePlaylist"), Int("SideBar/RemovePlaylist", 0, INT_MAX, 0, true),
                  Text(kID_RenamePlaylist, "", true)});
    Find(kID_RenamePlaylist)->descriptor = THParameterManager::getInstance()->textDescriptor;
}

namespace {

// One window's installed backend, copied out under the lock and called without it.
struct BackendSlot {
    std::mutex mutex;
    ExportWindowBackend backend;

    ExportWindowBackend exchange(ExportWindowBackend b)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(backend, std::move(b));
    }
    ExportWindowBackend get()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return backend;
    }
};

BackendSlot& ExportSlot()
{
    static BackendSlot slot;
    return slot;
}

BackendSlot& DiscBurnSlot()
{
    static BackendSlot slot;
    return slot;
}

// Hands a window parameter's changes and executions to the window's backend, with the value
// read under the parameter's read lock.
class ForwardingListener : public ParameterBase::Listener {
public:
    ForwardingListener(BackendSlot& slot, std::string address) : m_slot(slot), m_address(std::move(address)) {}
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
        const ExportWindowBackend backend = m_slot.get();
        if (backend.changed)
            backend.changed(m_address, p->GetValue());
    }
    BackendSlot& m_slot;
    const std::string m_address;
};

void Forward(BackendSlot& slot, std::initializer_list<std::string> addresses)
{
    for (const std::string& address : addresses)
        if (THParameter* p = Find(address))
            p->RetainListener(new ForwardingListener(slot, address));
}

}  // namespace

std::atomic<bool> DiscBurnWindowParameter::m_needtoShowPreGapWarning{false};

void DiscBurnWindowParameter::setup()
{
    m_needtoShowPreGapWarning = false;
    RegisterRows({OnOff(kID_ShowDiscBurnWindow), Pending(kID_Source), Pending(kID_DiscType), Pending(kID_DiscDrive),
                  Pending(kID_WriteSpeed), Text(kID_IsBlancDisc), Text(kID_AlbumTitle), OnOff(kID_AlbumTitleVisible),
                  Text(kID_AlbumArtist), OnOff(kID_AlbumArtistVisible), Pending(kID_GapBetweenSongs),
                  OnOff(kID_GapBetweenSongsVislble), Pending(kID_Normalize), Pending(kID_Dither), OnOff(kID_DitherVisible),
                  Exec(kID_Cancel), Exec(kID_Burn), Exec(kID_Erase), Exec(kID_Eject)});
    Forward(DiscBurnSlot(), {kID_ShowDiscBurnWindow, kID_Source, kID_DiscType, kID_DiscDrive, kID_WriteSpeed,
                             kID_AlbumTitle, kID_AlbumArtist, kID_GapBetweenSongs, kID_Normalize, kID_Dither, kID_Cancel,
                             kID_Burn, kID_Erase, kID_Eject});
}

void DiscBurnWindowParameter::refresh()
{
    if (const auto refresh = DiscBurnSlot().get().refresh)
        refresh();
}

bool DiscBurnWindowParameter::refreshFor(const std::string& address)
{
    const auto refreshFor = DiscBurnSlot().get().refreshFor;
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

struct FilePathListener : ParameterBase::Listener {
    void ParameterReceiveStringSet(ParameterBase*, std::vector<std::string>& texts) override
    {
        const std::vector<std::string> paths = texts;
        ImportSlot().call(paths);
    }
};

struct CancelListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override { ImportCancelSlot().call(); }
};

}  // namespace

void ImportParameter::setup()
{
    RegisterRows({OnOff(kID_IsProcessing), Text(kID_Message), Float(kID_Progress, 0.0f, 1.0f, 0.0f), Exec(kID_Cancel),
                  StringSet(kID_FilePath), Text(kID_AudioFileExtensions), Text(kID_ImageFileExtensions)});
    Find(kID_FilePath)->RetainListener(new FilePathListener());
    Find(kID_Cancel)->RetainListener(new CancelListener());
}

ImportParameter::ImportHandler ImportParameter::setImportHandler(ImportHandler handler)
{
    return ImportSlot().exchange(std::move(handler));
}

std::function<void()> ImportParameter::setCancelHandler(std::function<void()> handler)
{
    return ImportCancelSlot().exchange(std::move(handler));
}

void ProgressWindowParameter::setup()
{
    RegisterRows({OnOff(kID_ShowProgressWindow), Text(kID_Title), Text(kID_Message), Float(kID_Progress, 0.0f, 1.0f, 0.0f),
                  Pending(kID_ButtonText), Int(kID_ButtonClick, 0, INT_MAX, 0, true)});
}

void AboutWindowParameter::setup()
{
    RegisterRows({OnOff(kID_ShowAboutWindow), Text("AboutWindow/ApplicationName"), Text("AboutWindow/VersionLabel"),
                  Text("AboutWindow/Copyright"), Text("AboutWindow/Description")});
}

namespace {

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
        THParameter::SetValue(newValue);
    }
};

struct ButtonClickListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { ButtonClickSlot().call(); }
};

struct QuitRequestListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        CommandPosterSlot().call(ProcessControlParameter::kQuitSafelyCommand);
    }
};

}  // namespace

void AlertParameter::setup()
{
    RegisterRows({OnOff(kID_ShowAlertWindow), Text(kID_Title, "", true), Text(kID_Message, "", true),
                  Choice(kID_IconType, {"NoIcon", "QuestionIcon", "WarningIcon", "InfoIcon"}),
                  Choice(kID_ButtonText, {"Ok", "Cancel"})});
    auto* click = new ButtonClickParameter();
    click->RetainListener(new ButtonClickListener());
    THParameterManager::getInstance()->RegistParameter(click);
    RegisterRows({Text(kID_CheckBoxText), OnOff(kID_CheckBoxVisible), OnOff(kID_CheckBoxState)});
}

int AlertParameter::getIconTypeIndex(int iconType) { return iconType >= 0 && iconType <= 3 ? iconType : 0; }

std::function<void()> AlertParameter::setButtonClickHandler(std::function<void()> handler)
{
    return ButtonClickSlot().exchange(std::move(handler));
}

void BackgroundImageParameter::setup()
{
    RegisterRows({Choice(kID_Image, {"0", "1", "2", "3", "4", "5", "6", "7"})});
}

void ProcessControlParameter::setup()
{
    RegisterRows({Int(kID_TonehavenPID, 0, INT_MAX, 0), Exec(kID_QuitRequest), Int(kID_QuitReply, 0, 1, 0)});
    Find(kID_QuitRequest)->RetainListener(new QuitRequestListener());
}

std::function<void(int)> ProcessControlParameter::setCommandPoster(std::function<void(int)> poster)
{
    return CommandPosterSlot().exchange(std::move(poster));
}

void SystemInformationParameter::setup()
{
    RegisterRows({Text("SystemInformation/CommonLanguage"), Text("SystemInformation/OS")});
}

void TextFieldParameter::setup() { RegisterRows({OnOff("TextField/IsFocused")}); }

void RecorderInformationParameter::setup()
{
    RegisterRows({Choice(kID_RecorderStatus, {"Stop", "Standby", "Recording", "Input Monitor"})});
}
