// The Edit menu. Undo and redo show the command table's descriptions of the next steps; the
// selections call the song list and the mark module in the listener's thread; the edits post
// their commands; the information editor and the preferences open their windows.
#include "AudioRefreshParameters.h"
#include "MenuModuleSupport.h"
#include "ParameterModules.h"
#include "SongListControlParameter.h"
#include "commands/MenuListUtil.h"

using namespace MenuModule;
using EM = EditMenuParameter;

void EditMenuParameter::setup()
{
    SetupMenu("EditMenu/", {"Undo", "Redo", "SelectAllSongs", "SelectAllMarks", "InvertSongSelection",
                            "InvertMarkSelection", "Divide", "DivideAtMarks", "RemoveAllMarks", "Combine", "ChannelLink",
                            "BatchEditMetadata", "Preferences"}, &EM::refreshMenuList);
    Retain(kID_Undo, new CommandListener(Tonehaven::kCommandUndo));
    Retain(kID_Redo, new CommandListener(Tonehaven::kCommandRedo));
    Retain(kID_SelectAllSongs, new CallListener([] { SongListControlParameter::selectAllSongs(); }));
    Retain(kID_SelectAllMarks, new CallListener([] { MarkParameter::selectAllMarks(); }));
    Retain(kID_InvertSongSelection, new CallListener([] { SongListControlParameter::invertSelectedSongs(); }));
    Retain(kID_InvertMarkSelection, new CallListener([] { MarkParameter::invertSelectedMarks(); }));
    Retain(kID_Divide, new CommandListener(Tonehaven::kCommandDivide));
    Retain(kID_DivideAtMarks, new CommandListener(Tonehaven::kCommandDivideAtMarks));
    Retain(kID_RemoveAllMarks, new CommandListener(Tonehaven::kCommandRemoveAllMarks));
    Retain(kID_Combine, new CommandListener(Tonehaven::kCommandCombine));
    Retain(kID_ChannelLink, new CommandListener(Tonehaven::kCommandChannelLink));
    Retain(kID_BatchEditMetadata, new OpenWindowListener(InfoEditorParameter::kID_ShowInfoEditorWindow));
    Retain(kID_Preferences, new OpenWindowListener(PreferencesParameter::kID_ShowPreferencesWindow));
}

void EditMenuParameter::refreshMenuList()
{
    using Tonehaven::MenuListUtil;
    std::vector<std::string> lines;
    // The command table names undo and redo with the next steps' descriptions.
    lines.push_back(CommandLine(Tonehaven::kCommandUndo, kID_Undo));
    lines.push_back(CommandLine(Tonehaven::kCommandRedo, kID_Redo));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandSelectAll, kID_SelectAllSongs));
    lines.push_back(CommandLine(Tonehaven::kCommandInvertSongSelection, kID_InvertSongSelection));
    lines.push_back(CommandLine(Tonehaven::kCommandSelectAllMarks, kID_SelectAllMarks));
    lines.push_back(CommandLine(Tonehaven::kCommandInvertMarkSelection, kID_InvertMarkSelection));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandDivide, kID_Divide));
    lines.push_back(CommandLine(Tonehaven::kCommandDivideAtMarks, kID_DivideAtMarks));
    lines.push_back(CommandLine(Tonehaven::kCommandRemoveAllMarks, kID_RemoveAllMarks));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandCombine, kID_Combine));
    lines.push_back(CommandLine(Tonehaven::kCommandChannelLink, kID_ChannelLink));
    MenuListUtil::insertLineBarStringAtLast(lines);
    // The interface sets the window's on/off parameter itself from this line.
    lines.push_back(CommandLine(Tonehaven::kCommandBatchEditMetaData, InfoEditorParameter::kID_ShowInfoEditorWindow));
    lines.push_back(CommandLine(Tonehaven::kCommandPreferences, kID_Preferences));
    MenuListUtil::removeLineBarStringIfThereIsAtLast(lines);
    PublishMenuList(kID_MenuList, lines);
}
