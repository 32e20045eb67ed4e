// The child of the import crash test: fills the library and the playlist "Mix" with 100
// songs, imports 1,000 more into "Mix" as one import, then undoes and redoes the import
// without end until it is killed.
#include <juce_events/juce_events.h>

#include <cstdio>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "Application/Tonehaven/src/commands/CrashChildSupport.h"
#include "commands/UndoableAction/ImportAction.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    try {
        auto* commands = crashtest::OpenLibrary(argv[1]);
        auto* manager = Tonehaven::PlaylistManager::getInstance();
        TonehavenPlaylist* mix = manager->getGroup(0)->create("Mix");
        auto old = managertest::Songs("old", 100);
        manager->addSongs(mix, old, nullptr);
        auto* import = new Tonehaven::ImportAction(mix);
        if (!commands->stackActionInUndoList(import, true, "Action_AddAudioFiles", false))
            return 1;
        auto songs = managertest::Songs("new", 1000);
        if (!import->importSongs(songs))
            return 1;
        import->notifyImportCompletion();
        for (;;) {
            if (!commands->getUndoManager().undo() || !commands->getUndoManager().redo())
                return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        return 1;
    }
}
