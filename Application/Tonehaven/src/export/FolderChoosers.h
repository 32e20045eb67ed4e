#pragma once
// The folder choosers behind the windows' "Choose…" buttons: executing "Export/SelectOutputFolder"
// (the recording settings' button executes it as well) or "Preferences/SelectTempFolder" opens the
// desktop's folder dialog (platform::FolderChooser) on a thread of its own, so neither the
// parameter job thread nor the message thread waits for the person. A chosen folder goes back as
// the new text of the window's folder field ("Export/SelectedOutputFolder",
// "Preferences/SelectedTempFolder") through the parameter job thread, exactly as if typed into
// the field: the module's own check then takes or refuses it. A cancelled dialog changes nothing;
// where no dialog exists, the refusal is logged. One dialog at a time.
#include <string>

namespace Tonehaven {

class ExportParameterHolder;

class FolderChoosers {
public:
    // Listens to the execute parameters (which must exist by then; missing ones are skipped).
    static void install(ExportParameterHolder* holder);
    // Stops listening, closes an open dialog and waits for its thread; a folder chosen after
    // this is dropped. Nothing when holder is not the installed one.
    static void uninstall(ExportParameterHolder* holder);
};

}  // namespace Tonehaven
