// The File menu. Adding files and folders has no listener: the interface hears the execution
// and opens its own file chooser. The two remove commands and the windows follow the command
// table; the iTunes entry imports the library file or says that there is none.
#include "MenuActionHooks.h"
#include "MenuModuleSupport.h"
#include "ParameterModules.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"

using namespace MenuModule;
using FM = FileMenuParameter;

namespace {

juce::String FileMenuText(const char* key) { return MiscUtil::getLocalizedString(key); }

class ImportItunesSongListener : public ParameterBase::Listener {
public:
    void ParameterExecuted(ParameterBase*) override
    {
        MenuActionHooks* hooks = menuActionHooks();
        if (hooks == nullptr)
            return;
        if (hooks->existsItunesLibraryFile()) {
            hooks->importFromItunes();
            return;
        }
        // The framework's warning icon.
        constexpr int kWarningIcon = 2;
        hooks->showMessageBox(kWarningIcon, FileMenuText("Menu_Item_ImportItunesSongs").toStdString(),
                              FileMenuText("Import_ItunesLibraryFileNotFound").toStdString());
    }
};

}  // namespace

void MenuModule::ArmPreGapWarning()
{
    if (MenuActionHooks* hooks = menuActionHooks())
        hooks->armPreGapWarning();
}

void FileMenuParameter::setup()
{
    SetupMenu("FileMenu/", {"AddAudioFiles", "OpenFolder", "ImportItunesSong", "RemoveSongs", "RemoveNonselectedSongs",
                            "Export", "BurnDisc"}, &FM::refreshMenuList);
    Retain(kID_ImportItunesSong, new ImportItunesSongListener);
    Retain(kID_RemoveSongs, new CommandListener(Tonehaven::kCommandRemoveSongs));
    Retain(kID_RemoveNonselectedSongs, new CommandListener(Tonehaven::kCommandCropSongs));
    Retain(kID_Export, new OpenWindowListener(ExportWindowParameter::kID_ShowExportWindow));
    Retain(kID_BurnDisc, NewBurnDiscListener());
}

void FileMenuParameter::refreshMenuList()
{
    using Tonehaven::MenuListUtil;
    std::vector<std::string> lines;
    lines.push_back(CommandLine(Tonehaven::kCommandAdd, kID_AddAudioFiles));
    lines.push_back(CommandLine(Tonehaven::kCommandOpenFolder, kID_OpenFolder));
    lines.push_back(CommandLine(Tonehaven::kCommandImportItunesSongs, kID_ImportItunesSong));
    lines.push_back(CommandLine(Tonehaven::kCommandRemoveSongs, kID_RemoveSongs));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandExport, kID_Export));
    lines.push_back(CommandLine(Tonehaven::kCommandBurnDisc, kID_BurnDisc));
    MenuListUtil::removeLineBarStringIfThereIsAtLast(lines);
    PublishMenuList(kID_MenuList, lines);
}
